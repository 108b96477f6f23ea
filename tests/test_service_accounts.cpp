// The local journal service's account creation, owner setup, password reset and Google hand-off routes,
// driven through the app's client.
#include "accounts/accounts.h"
#include "accounts/auth.h"
#include "accounts/google_sign_in.h"
#include "auth/google_access.h"
#include "core/api.h"
#include "core/json.h"
#include "core/service_config.h"
#include "demo/demo_seed.h"
#include "store/store.h"
#include "support/service_fixture.h"
#include "support/signed_in_user.h"
#include "support/task_helpers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace ambrel;
using namespace std::chrono_literals;

namespace {

using test::kFastHashing;

// Both passwords are 28 characters long, well inside the rule of 15 to 128, so a refusal in a test
// that uses them has some other cause.
const QString kAlicePassword = QStringLiteral("correct horse battery staple");
const QString kNewPassword = QStringLiteral("a brand new journal password");
// The shape that session tokens, setup codes and reset tokens are checked against here: 43
// letters, digits, underscores or hyphens.
const QRegularExpression kToken(QStringLiteral("^[A-Za-z0-9_-]{43}$"));

// Parses an expected answer, so that comparisons are between JSON values and neither spacing nor
// the order of members matters. Malformed text throws.
boost::json::value json(const char *text)
{
    return boost::json::parse(text);
}

// A body that the register route accepts as it stands. Refusal tests change or erase one field, so
// the answer can be put down to that field; the setup tests add a setup_code.
boost::json::object registration(const QString &email, const QString &password, bool acknowledged = true)
{
    return {{"email", email.toStdString()},
            {"display_name", "Dana Okafor"},
            {"password", password.toStdString()},
            {"owner_access_acknowledged", acknowledged}};
}

// Throws when the key is missing or does not hold a string, so a malformed answer ends the test at
// this point.
QString text(const boost::json::value &value, const char *key)
{
    return toQString(value.at(key).as_string());
}

// Gives an empty array when the file cannot be opened, so a missing file looks like an empty one.
// The caller has to make sure it read the right files.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Found relative to the test binary, not the working directory, so it depends on the layout of the
// build folder.
QString serviceExecutable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../service/ambrel-service");
}

} // namespace

// Most tests prepare their state by calling the service's functions on its store, then drive the
// route under test through JournalApi, as the app does. post() is for requests that must succeed
// and refusal() for those that must fail; count() then looks into the same store to see what was
// or was not written. Every test starts with one user, Alice, and no sessions, which is why a
// refused registration leaves a user count of 1. The create-user, reset-token and setup-code tests
// start the service's executable instead.
class TestServiceAccounts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The service has to be running first, because the client is built from its address. Alice is
    // created directly in the store with the cheap hashing setting, which keeps this step quick
    // although it runs before every data row.
    void init()
    {
        service_ = std::make_unique<test::ServiceFixture>();
        // Routes that hash a password at full strength take seconds under a sanitizer on a busy
        // machine; no test here is about the client's deadline.
        api_ = std::make_unique<JournalApi>(service_->baseUrl(), 60s, builtInTrustAnchors());
        alice_ = service::createUser(store(), "alice@example.test", "Alice Reyes", "member",
                                     kAlicePassword.toStdString(), kFastHashing);
    }

    // The client goes before the service it talks to.
    void cleanup()
    {
        api_.reset();
        service_.reset();
    }

    // The password has exactly 15 characters, the shortest allowed. The spaces around the address
    // and the name must be gone in the answer.
    void registerSignsIn()
    {
        boost::json::object body = registration("  dana@example.test ", "fifteen chars!!");
        body["display_name"] = "  Dana Okafor ";
        const JsonDocument answer = post("/auth/register", body);
        // Pins the number of members, so that adding or dropping one has to be a deliberate
        // change.
        QCOMPARE(answer->as_object().size(), 4u);
        QVERIFY(kToken.match(text(*answer, "session_token")).hasMatch());
        QCOMPARE(answer->at("remembered"), boost::json::value(false));
        const boost::json::value &user = answer->at("user");
        QCOMPARE(user.at("email"), boost::json::value("dana@example.test"));
        QCOMPARE(user.at("display_name"), boost::json::value("Dana Okafor"));
        QCOMPARE(user.at("role"), boost::json::value("member"));
        // The user in the answer must be the same one that the new session and a later login
        // report.
        QCOMPARE(*test::waitFor(api_->me(text(*answer, "session_token"))), user);
        QCOMPARE(test::waitFor(api_->login("dana@example.test", "fifteen chars!!", false))->at("user"), user);
    }

    // Each row spoils one thing in an otherwise good registration and names the exact message for
    // it. The limits are tested one step outside: 14 and 129 characters for the password, 81 for
    // the display name.
    void registerRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        // Bodies travel as serialised text, because that is a type the test data table can hold.
        const auto row = [](const char *name, const boost::json::object &body, int status,
                            const char *detail) {
            QTest::newRow(name) << QByteArray::fromStdString(boost::json::serialize(body)) << status
                                << QString::fromUtf8(detail);
        };
        const QString good = QStringLiteral("fifteen chars!!");
        const char *ack = "Read and acknowledge the data and owner-access policy.";
        const char *rule = "Choose a password between 15 and 128 characters.";
        boost::json::object noAck = registration("dana@example.test", good);
        noAck.erase("owner_access_acknowledged");
        // The text "true" must not pass for the boolean: the acknowledgement counts only as a real
        // true.
        boost::json::object textAck = registration("dana@example.test", good);
        textAck["owner_access_acknowledged"] = "true";
        boost::json::object noName = registration("dana@example.test", good);
        noName["display_name"] = "   ";
        boost::json::object longName = registration("dana@example.test", good);
        longName["display_name"] = std::string(81, 'n');
        row("not acknowledged", registration("dana@example.test", good, false), 422, ack);
        row("acknowledgement missing", noAck, 422, ack);
        row("acknowledgement as text", textAck, 422, ack);
        row("14-character password", registration("dana@example.test", good.left(14)), 422, rule);
        row("129-character password", registration("dana@example.test", QString(129, 'p')), 422, rule);
        row("no at sign", registration("dana.example.test", good), 422, "Enter a valid email address.");
        row("no domain dot", registration("dana@example", good), 422, "Enter a valid email address.");
        row("space inside", registration("da na@example.test", good), 422, "Enter a valid email address.");
        row("two at signs", registration("dana@x@example.test", good), 422, "Enter a valid email address.");
        row("empty display name", noName, 422, "Enter a display name.");
        row("81-character display name", longName, 422, "Keep the display name within 80 characters.");
        // Alice is stored in lower case, so this is a conflict only if addresses are compared
        // without regard to case.
        row("taken e-mail in other case", registration("ALICE@example.test", good), 409,
            "A user with this e-mail address already exists.");
        // Written as raw JSON because registration() always gives the password as text.
        row("password a number",
            boost::json::parse(R"({"email":"dana@example.test","display_name":"D",)"
                               R"("password":5,"owner_access_acknowledged":true})")
                .as_object(),
            422, "The field \"password\" is required and must be text.");
    }

    void registerRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const ApiFailure failure = refusal("/auth/register", boost::json::parse(toJsonView(body)));
        QCOMPARE(failure.status, std::optional<int>(status));
        QCOMPARE(failure.message, detail);
        // Alice is the one user and nobody has signed in, so a refused registration has left
        // neither a user nor a session behind.
        QCOMPARE(count("SELECT COUNT(*) FROM users"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM sessions"), 0);
    }

    // Names reach the owner's users list, the export and the account menus: nothing in one may hide
    // or reorder the text shown around it.
    void displayNameRefusesHiddenCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("NUL") << QStringLiteral("Dana") + QChar(0) + QStringLiteral("Okafor") << false;
        QTest::newRow("line feed inside") << QStringLiteral("Dana\nOkafor") << false;
        QTest::newRow("carriage return inside") << QStringLiteral("Dana\rOkafor") << false;
        QTest::newRow("tab inside") << QStringLiteral("Dana\tOkafor") << false;
        QTest::newRow("ANSI escape") << QStringLiteral("\x1b[31mDana") << false;
        QTest::newRow("DEL") << QStringLiteral("Dana\x7f") << false;
        // The control character is joined on separately because a hex escape takes in every hex
        // digit that follows: "\x9b31m" would be read as the single character 0x9b31 and an "m".
        QTest::newRow("C1 control") << QStringLiteral("Dana") + QChar(0x9b) + QStringLiteral("31m") << false;
        QTest::newRow("right-to-left override")
            << QStringLiteral("Dana ") + QChar(0x202e) + QStringLiteral("cod.exe") << false;
        QTest::newRow("left-to-right embedding") << QChar(0x202a) + QStringLiteral("Dana") << false;
        QTest::newRow("first strong isolate") << QStringLiteral("Dana") + QChar(0x2068) << false;
        QTest::newRow("pop directional isolate") << QStringLiteral("Dana") + QChar(0x2069) << false;
        QTest::newRow("right-to-left mark") << QStringLiteral("Dana") + QChar(0x200f) << false;
        QTest::newRow("line separator")
            << QStringLiteral("Dana") + QChar(0x2028) + QStringLiteral("Okafor") << false;
        // The rule is aimed at control and direction characters, not at other scripts, so letters
        // outside ASCII and ordinary Arabic text have to pass.
        QTest::newRow("accents and scripts") << QStringLiteral("Dána Ōkafor 李") << true;
        QTest::newRow("Arabic letters") << QString::fromUtf8("\u062f\u0627\u0646\u0627") << true;
        // Trimming comes before the check, so line feeds at the ends are removed and the name is
        // stored as "Dana Okafor"; the same character inside a name is refused.
        QTest::newRow("line feed at the ends, trimmed") << QStringLiteral("\nDana Okafor\n") << true;
    }

    // Puts the same name through both routes that can set one, registration and the profile
    // change, so that the two cannot drift apart in what they accept.
    void displayNameRefusesHiddenCharacters()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const QString detail =
            QStringLiteral("The display name cannot hold control characters or text-direction marks.");

        boost::json::object body = registration("dana@example.test", "fifteen chars!!");
        // The conversion keeps an embedded NUL, because the string carries its own length; the
        // service sees the whole name and not just the part before it.
        body["display_name"] = name.toStdString();
        auto registered = api_->request("POST", "/auth/register", std::nullopt, boost::json::value(body));
        if (accepted) {
            QCOMPARE(test::waitFor(std::move(registered))->at("user").at("display_name").as_string(),
                     QString(name.trimmed()).toStdString());
        } else {
            const ApiFailure failure = test::failureOf(std::move(registered));
            QCOMPARE(failure.status, std::optional<int>(422));
            QCOMPARE(failure.message, detail);
            QCOMPARE(count("SELECT COUNT(*) FROM users"), 1);
        }

        // Alice signs in here because changing the name needs a session.
        const QString token =
            text(*test::waitFor(api_->login("alice@example.test", kAlicePassword, false)), "session_token");
        auto renamed =
            api_->request("PATCH", "/auth/me", token,
                          boost::json::value(boost::json::object{{"display_name", name.toStdString()}}));
        if (accepted) {
            test::waitFor(std::move(renamed));
        } else {
            const ApiFailure failure = test::failureOf(std::move(renamed));
            QCOMPARE(failure.status, std::optional<int>(422));
            QCOMPARE(failure.message, detail);
            // Read back from the store: a refused change leaves the old name in place.
            QCOMPARE(service::findUser(store(), "alice@example.test")->displayName,
                     std::string("Alice Reyes"));
        }
    }

    // Counted as the app counts (UTF-16 code units): an emoji is two.
    void passwordRule_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        // One character outside the basic plane, stored as a surrogate pair. Eight of them are 8
        // code points, 16 UTF-16 units and 32 UTF-8 bytes, so the rows tell the three ways of
        // counting apart: by code points the eight would be too short, yet they are accepted.
        const QString emoji = QStringLiteral("\U0001F4C8");
        QTest::newRow("15") << QString(15, 'p') << true;
        QTest::newRow("128") << QString(128, 'p') << true;
        QTest::newRow("14") << QString(14, 'p') << false;
        QTest::newRow("129") << QString(129, 'p') << false;
        QTest::newRow("8 emoji are 16 units") << emoji.repeated(8) << true;
        QTest::newRow("7 emoji and one letter are 15 units") << emoji.repeated(7) + "p" << true;
        QTest::newRow("64 emoji and one letter are 129 units") << emoji.repeated(64) + "p" << false;
    }

    // The rule receives UTF-8 but has to count UTF-16 units, so it cannot go by the length of its
    // argument. In the accepted case there is nothing to compare; an exception leaving the call is
    // what would fail the test.
    void passwordRule()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        const std::string utf8 = password.toStdString();
        if (accepted)
            service::checkPasswordRule(utf8);
        else
            QVERIFY_THROWS_EXCEPTION(service::AccountError, service::checkPasswordRule(utf8));
    }

    void ownerSetup()
    {
        const std::optional<std::string> code = service_->server().takeNewSetupCode();
        QVERIFY(code && kToken.match(QString::fromStdString(*code)).hasMatch());
        // Taking the code hands it over: a second call gives nothing, so it cannot be shown twice.
        QCOMPARE(service_->server().takeNewSetupCode(), std::nullopt);

        boost::json::object body = registration("owner@example.test", "the owner's long password");
        // A code that was copied with spaces or a line break around it must still work.
        body["setup_code"] = "  " + *code + "\n";
        const JsonDocument answer = post("/auth/setup", body);
        QCOMPARE(answer->at("user").at("role"), boost::json::value("owner"));
        QCOMPARE(test::waitFor(api_->me(text(*answer, "session_token")))->at("email"),
                 boost::json::value("owner@example.test"));

        // With a new address the refusal cannot come from a duplicate e-mail; it has to be the
        // existing owner.
        body["email"] = "second@example.test";
        const ApiFailure again = refusal("/auth/setup", body);
        QCOMPARE(again.status, std::optional<int>(409));
        QCOMPARE(again.message, "The platform owner has already been set up.");
        QCOMPARE(count("SELECT COUNT(*) FROM users WHERE role = 'owner'"), 1);
    }

    // The kind picks what setupRefusals() changes in a body that would otherwise succeed.
    void setupRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("wrong code") << "wrong code" << 403 << "The owner setup code is not correct.";
        QTest::newRow("no code") << "no code" << 422
                                 << "The field \"setup_code\" is required and must be text.";
        QTest::newRow("not acknowledged")
            << "not acknowledged" << 422 << "Read and acknowledge the data and owner-access policy.";
        QTest::newRow("taken e-mail")
            << "taken e-mail" << 409 << "A user with this e-mail address already exists.";
        QTest::newRow("an owner made otherwise")
            << "owner exists" << 409 << "The platform owner has already been set up.";
    }

    void setupRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const std::string code = *service_->server().takeNewSetupCode();
        boost::json::object body = registration("owner@example.test", "the owner's long password");
        body["setup_code"] = code;
        // A fresh random token is a plausible code with the wrong value, so it is the comparison
        // that refuses it.
        if (kind == "wrong code") body["setup_code"] = service::randomToken();
        if (kind == "no code") body.erase("setup_code");
        if (kind == "not acknowledged") body["owner_access_acknowledged"] = false;
        if (kind == "taken e-mail") body["email"] = "alice@example.test";
        // The owner is made directly in the store, without spending the setup code, so the route
        // must look for an owner and not rely on the code being gone.
        if (kind == "owner exists")
            service::createUser(store(), "boss@example.test", "Boss", "owner", "the boss's long password",
                                kFastHashing);

        const ApiFailure failure = refusal("/auth/setup", body);
        QCOMPARE(failure.status, std::optional<int>(status));
        QCOMPARE(failure.message, detail);
        // With an owner already present the second attempt below could not succeed, so this case
        // ends here.
        if (kind == "owner exists") return;
        // A refused setup does not spend the code.
        QCOMPARE(count("SELECT COUNT(*) FROM users WHERE role = 'owner'"), 0);
        // The same code with a correct body now works, which shows that the refusal above left it
        // usable.
        body = registration("owner@example.test", "the owner's long password");
        body["setup_code"] = code;
        QCOMPARE(post("/auth/setup", body)->at("user").at("role"), boost::json::value("owner"));
    }

    // Plays several service starts against one store. A start without a chosen code makes one the
    // first time and returns it for display; a later one finds it already there and returns
    // nothing.
    void setupCodeAcrossStarts()
    {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        service::Store first(folder);
        const std::optional<std::string> made = service::prepareOwnerSetup(first, std::nullopt);
        QVERIFY(made);
        QCOMPARE(service::prepareOwnerSetup(first, std::nullopt), std::nullopt); // a later start
        // A chosen code that is too short is refused, and the start fails with it.
        QVERIFY_THROWS_EXCEPTION(service::AccountError, service::prepareOwnerSetup(first, "too short"));

        const std::string chosen = "the code the owner chose";
        // A chosen code replaces the generated one. Nothing is returned, because the owner already
        // knows this code and it need not be shown.
        QCOMPARE(service::prepareOwnerSetup(first, chosen), std::nullopt);
        // The generated code stopped working when the chosen one took its place.
        QVERIFY_THROWS_EXCEPTION(service::OwnerSetupError,
                                 service::setUpOwner(first, *made, "o@example.test", "Owner",
                                                     "the owner's long password", kFastHashing));
        service::setUpOwner(first, chosen, "o@example.test", "Owner", "the owner's long password",
                            kFastHashing);
        // Once the owner exists, no start makes or takes a code again.
        QCOMPARE(service::prepareOwnerSetup(first, std::nullopt), std::nullopt);
        // The stored hash is removed together with the code's use, so the chosen code is refused
        // below even though it was correct before.
        QCOMPARE(service::setting(first, "setup_code_hash"), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(service::OwnerSetupError,
                                 service::setUpOwner(first, chosen, "p@example.test", "Other",
                                                     "another long password", kFastHashing));
    }

    void resetPassword()
    {
        // Opened before the reset so that the test can see it end.
        const QString oldSession =
            text(*test::waitFor(api_->login("alice@example.test", kAlicePassword, true)), "session_token");
        // The address is given with a leading space and mixed case, and must still find Alice.
        const std::string token = service::createResetToken(store(), " Alice@Example.test");
        QVERIFY(kToken.match(QString::fromStdString(token)).hasMatch());

        const JsonDocument answer =
            post("/auth/reset-password", {{"token", token}, {"password", kNewPassword.toStdString()}});
        QCOMPARE(*answer,
                 json(R"({"message":"Your password has been changed. Sign in with your new password."})"));
        // Changing the password signs out the sessions opened before it, and the old password
        // stops working as well.
        QCOMPARE(test::failureOf(api_->me(oldSession)).status, std::optional<int>(401));
        QCOMPARE(test::failureOf(api_->login("alice@example.test", kAlicePassword, false)).status,
                 std::optional<int>(401));
        test::waitFor(api_->login("alice@example.test", kNewPassword, false));

        // A token works once. The second password is long enough, so the refusal is about the
        // token.
        const ApiFailure reused =
            refusal("/auth/reset-password", {{"token", token}, {"password", "yet another long password"}});
        QCOMPARE(reused.status, std::optional<int>(400));
        QCOMPARE(reused.message, "This reset link is not valid or has expired. Ask for a new one.");
    }

    // A token that cannot be used gives 400, whatever the reason; a body that is wrong in itself
    // gives 422.
    void resetRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("expired") << "expired" << 400;
        QTest::newRow("unknown") << "unknown" << 400;
        QTest::newRow("another token of the user was used") << "spent sibling" << 400;
        QTest::newRow("short password") << "short password" << 422;
        QTest::newRow("no token") << "no token" << 422;
    }

    void resetRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        const auto now = service::Clock::now();
        // Made before any of the changes below. In the "spent sibling" case this is the older
        // token, still unused, which must die when the newer one is redeemed.
        boost::json::object body{{"token", service::createResetToken(store(), "alice@example.test")},
                                 {"password", kNewPassword.toStdString()}};
        if (kind == "expired")
            body["token"] = service::createResetToken(store(), "alice@example.test", now - 16min);
        if (kind == "unknown") body["token"] = service::randomToken();
        if (kind == "spent sibling")
            service::redeemResetToken(store(), service::createResetToken(store(), "alice@example.test"),
                                      "changed by the other link", kFastHashing);
        if (kind == "short password") body["password"] = "too short";
        if (kind == "no token") body.erase("token");

        const ApiFailure failure = refusal("/auth/reset-password", body);
        QCOMPARE(failure.status, std::optional<int>(status));
        QVERIFY(!failure.message.isEmpty());
        // Whatever the reason for the refusal, the requested password must not have been set. The
        // sibling case changes the password too, but to a different one, so this holds there as
        // well.
        QCOMPARE(test::failureOf(api_->login("alice@example.test", kNewPassword, false)).status,
                 std::optional<int>(401));
    }

    // Runs the command as a separate process on the data folder of the running service, then
    // redeems the printed link through the route. A token written by one process must therefore be
    // usable by the other.
    void resetTokenCommand()
    {
        QVERIFY2(QFileInfo::exists(serviceExecutable()), qPrintable(serviceExecutable()));
        QProcess command;
        command.start(serviceExecutable(), {"reset-token", "--data", service_->dataDir(), "--email",
                                            "alice@example.test", "--site", "https://journal.example/"});
        QVERIFY(command.waitForFinished(10000));
        QCOMPARE(command.exitCode(), 0);
        const QString link = QString::fromUtf8(command.readAllStandardOutput()).trimmed();
        // The site was given with a trailing slash, and the link must not double it. The token
        // sits in the fragment, which a browser does not send to the server.
        const QRegularExpressionMatch match =
            QRegularExpression(
                QStringLiteral("^https://journal\\.example/reset-password#token=([A-Za-z0-9_-]{43})$"))
                .match(link);
        QVERIFY2(match.hasMatch(), qPrintable(link));
        post("/auth/reset-password",
             {{"token", match.captured(1).toStdString()}, {"password", kNewPassword.toStdString()}});
        test::waitFor(api_->login("alice@example.test", kNewPassword, false));

        command.start(serviceExecutable(),
                      {"reset-token", "--data", service_->dataDir(), "--email", "nobody@example.test"});
        QVERIFY(command.waitForFinished(10000));
        QCOMPARE(command.exitCode(), 1);
        // For an unknown address nothing may appear on standard output, so a script that reads it
        // cannot mistake a message for a link.
        QCOMPARE(command.readAllStandardOutput(), QByteArray());
    }

    // Registration, owner setup and the create-user command each give the new user one TradingView
    // paper account, which the TradingView import offers.
    void newUsersStartWithATradingViewPaperAccount_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("registration") << "register";
        QTest::newRow("owner setup") << "setup";
        QTest::newRow("create-user") << "command";
    }

    // Creates the user in one of three ways, then checks the result the same way for all of them.
    void newUsersStartWithATradingViewPaperAccount()
    {
        QFETCH(QString, how);
        const std::string email = "new@example.test";
        if (how == QLatin1String("command")) {
            QProcess command;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The command takes the password from its environment, so it does not appear among the
            // arguments.
            environment.insert(QStringLiteral("AMBREL_USER_PASSWORD"), QStringLiteral("fifteen chars!!"));
            command.setProcessEnvironment(environment);
            command.start(serviceExecutable(), {"create-user", "--data", service_->dataDir(), "--email",
                                                QString::fromStdString(email), "--display-name", "New"});
            QVERIFY(command.waitForFinished(30000));
            QCOMPARE(command.exitCode(), 0);
        } else {
            boost::json::object body = registration(QString::fromStdString(email), "fifteen chars!!");
            if (how == QLatin1String("setup")) body["setup_code"] = *service_->server().takeNewSetupCode();
            // The row's value is also the end of the path: "register" and "setup" lead to
            // "/auth/register" and "/auth/setup".
            post("/auth/" + how, body);
        }
        const std::optional<service::User> user = service::findUser(store(), email);
        QVERIFY(user);
        // The session is opened in the store because the command returns none; this way all three
        // cases take the same path from here.
        const QString token = QString::fromStdString(service::openSession(store(), user->id, false).token);
        const JsonDocument answer = test::waitFor(api_->accounts(token));
        const boost::json::array &accounts = answer->as_array();
        QCOMPARE(accounts.size(), 1u);
        QCOMPARE(accounts[0].at("name"), boost::json::value("TradingView Paper Trading"));
        QCOMPARE(accounts[0].at("environment"), boost::json::value("paper"));
        QCOMPARE(accounts[0].at("provider"), boost::json::value("tradingview"));
        QCOMPARE(accounts[0].at("source"), boost::json::value("tradingview"));
    }

    // The demo journal takes over a new user's empty starter account as its paper account; a user
    // whose starter account holds trades keeps the journal as it is.
    void demoSeedTakesOverTheEmptyStarterAccount()
    {
        // Uses registerUser because the test needs the starter account that comes with a
        // registration.
        const service::User fresh = service::registerUser(store(), "fresh@example.test", "Fresh", "member",
                                                          "fifteen chars!!", kFastHashing);
        // Here count() reads an id: it returns the first column of the first row, whatever the
        // query selects.
        const std::int64_t starter = count(
            "SELECT id FROM accounts WHERE user_id = ? AND name = 'TradingView Paper Trading'", fresh.id);
        QVERIFY(service::seedDemoJournal(store(), fresh.id).created);
        QCOMPARE(
            count("SELECT COUNT(*) FROM accounts WHERE user_id = ? AND name = 'TradingView Paper Trading'",
                  fresh.id),
            0);
        // The account called "Paper Lab" has the starter's id, so the seed renamed the existing
        // account and did not delete it and add another.
        QCOMPARE(count("SELECT id FROM accounts WHERE user_id = ? AND name = 'Paper Lab'", fresh.id),
                 starter);
        QCOMPARE(count("SELECT COUNT(*) FROM accounts WHERE user_id = ? AND environment = 'paper' AND "
                       "provider LIKE 'tradingview%'",
                       fresh.id),
                 1);
        // Seeding again changes nothing, as the journal is no longer empty.
        QVERIFY(!service::seedDemoJournal(store(), fresh.id).created);
    }

    // Starts the real executable twice on the same folder. The first run must print the code and
    // the second must not, and the code from the first must still be the valid one afterwards.
    void executablePrintsSetupCodeOnce()
    {
        QTemporaryDir dir;
        const QRegularExpression line(
            QStringLiteral("Owner setup code \\(shown only this once\\): ([A-Za-z0-9_-]{43})"));
        QString firstCode;
        for (int start = 0; start < 2; ++start) {
            QProcess server;
            // Port 0 lets the system pick a free port, so the test cannot collide with another
            // service.
            server.start(serviceExecutable(), {"--data", dir.path(), "--port", "0"});
            QVERIFY(server.waitForStarted(5000));
            QByteArray output;
            // Reading drains the pipe, so the output is gathered piece by piece; a line may arrive
            // in parts.
            QTRY_VERIFY_WITH_TIMEOUT((output += server.readAllStandardOutput()).contains("listening on"),
                                     10000);
            // Waits a little longer for anything printed after the listening line, so that a code
            // shown late in the second run would be noticed.
            QTest::qWait(100);
            output += server.readAllStandardOutput();
            server.terminate();
            QVERIFY(server.waitForFinished(5000));
            output += server.readAllStandardOutput();
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(output));
            QCOMPARE(match.hasMatch(), start == 0);
            if (start == 0) firstCode = match.captured(1);
        }
        // Opened only after both processes have ended. The call below throws if the code is not
        // accepted, and that would fail the test.
        service::Store reopened(dir.path().toStdString());
        service::setUpOwner(reopened, firstCode.toStdString(), "o@example.test", "Owner",
                            "the owner's long password", kFastHashing);
    }

    // Without any setting the feature is off, yet the link status still asks for a session first.
    void googleOffByDefault()
    {
        QCOMPARE(*test::waitFor(api_->request("GET", "/auth/google/status")), json(R"({"enabled":false})"));
        QCOMPARE(*test::waitFor(api_->request("GET", "/auth/google/link-status", aliceToken())),
                 json(R"({"enabled":false})"));
        QCOMPARE(test::failureOf(api_->request("GET", "/auth/google/link-status")).status,
                 std::optional<int>(401));
        // The secret "x" belongs to no hand-off, but the answer is 403 and not 400: whether the
        // feature is on is checked before the secret is.
        const char *disabled = "Google sign-in has not been enabled by the platform owner yet.";
        for (const auto &[path, body] :
             {std::pair{"/auth/google/start",
                        json(R"({"client":"desktop","purpose":"login","remember_device":false})")},
              std::pair{"/auth/google/poll", json(R"({"poll_secret":"x"})")},
              std::pair{"/auth/google/finish",
                        json(R"({"poll_secret":"x","owner_access_acknowledged":true})")}}) {
            const ApiFailure failure = refusal(path, body);
            QCOMPARE(failure.status, std::optional<int>(403));
            QCOMPARE(failure.message, disabled);
        }
    }

    // The flags are what the app is told after the browser step: whether it must ask for the
    // Ambrel password or for the acknowledgement. An identity that is already linked needs
    // neither.
    void googleSignIn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("needsLink");
        QTest::addColumn<bool>("needsRegistration");
        QTest::newRow("new account") << "new" << true << false << true;
        QTest::newRow("existing e-mail, confirmed by password") << "existing" << false << true << false;
        QTest::newRow("identity linked before") << "linked" << true << false << false;
    }

    // Follows one hand-off from start to finish. It is pending until the identity is reported,
    // then ready, and finishing it opens a session and spends it. The state is used by the browser
    // side and the secret by the app side.
    void googleSignIn()
    {
        QFETCH(QString, kind);
        QFETCH(bool, remember);
        QFETCH(bool, needsLink);
        QFETCH(bool, needsRegistration);
        service::setGoogleSignInEnabled(store(), true);
        QCOMPARE(*test::waitFor(api_->request("GET", "/auth/google/status")), json(R"({"enabled":true})"));
        // Only the "new" row has an address without a user; the others use Alice's, so the service
        // must decide between linking and signing in.
        service::GoogleIdentity identity{
            "google-sub-7", kind == "new" ? "erin@example.test" : "alice@example.test", "Erin from Google"};
        if (kind == "linked") linkAliceBefore(identity);

        const auto [state, secret] = startHandOff("login", remember);
        QCOMPARE(*post("/auth/google/poll", {{"poll_secret", secret}}), json(R"({"status":"pending"})"));
        QVERIFY(service::completeGoogleHandOff(store(), state, identity));
        QVERIFY(!service::completeGoogleHandOff(store(), state, identity)); // reported once
        const JsonDocument ready = post("/auth/google/poll", {{"poll_secret", secret}});
        QCOMPARE(*ready, boost::json::value(boost::json::object{{"status", "ready"},
                                                                {"display_name", identity.displayName},
                                                                {"email", identity.email},
                                                                {"needs_link", needsLink},
                                                                {"needs_registration", needsRegistration}}));

        // For an existing account the acknowledgement stays false throughout, since only a new
        // registration needs it.
        boost::json::object finish{{"poll_secret", secret}, {"owner_access_acknowledged", false}};
        if (needsRegistration) {
            const ApiFailure unacknowledged = refusal("/auth/google/finish", finish);
            QCOMPARE(unacknowledged.status, std::optional<int>(422));
            // The same hand-off is finished later with the corrected body, so a refusal must not
            // have spent it.
            finish["owner_access_acknowledged"] = true;
        }
        if (needsLink) {
            finish["existing_password"] = "not alice's password at all";
            const ApiFailure wrong = refusal("/auth/google/finish", finish);
            QCOMPARE(wrong.status, std::optional<int>(403));
            QCOMPARE(wrong.message, "The Ambrel password is not correct.");
            finish["existing_password"] = kAlicePassword.toStdString();
        }
        const JsonDocument answer = post("/auth/google/finish", finish);
        QCOMPARE(answer->as_object().size(), 4u);
        // The choice was made when the hand-off began and is carried along by the service; the
        // finish request does not repeat it.
        QCOMPARE(answer->at("remembered"), boost::json::value(remember));
        const boost::json::value me = *test::waitFor(api_->me(text(*answer, "session_token")));
        QCOMPARE(me, answer->at("user"));
        QCOMPARE(me.at("email"), boost::json::value(identity.email));
        QCOMPARE(me.at("role"), boost::json::value("member"));
        if (kind == "new") {
            QCOMPARE(me.at("display_name"), boost::json::value("Erin from Google"));
            // Like any other new user, with the TradingView paper account the first import goes into.
            QCOMPARE(count("SELECT COUNT(*) FROM accounts WHERE user_id = ? AND provider = 'tradingview' AND "
                           "environment = 'paper'",
                           text(me, "id").toStdString()),
                     1);
        }
        // Signing in with Google must lead to Alice's own account and not to a second one.
        if (kind != "new") QCOMPARE(me.at("id"), boost::json::value(alice_.id));
        QCOMPARE(service::linkedGoogleEmail(store(), text(me, "id").toStdString()), identity.email);

        // Once finished, the secret is worthless for polling as well as for finishing again.
        const ApiFailure spent = refusal("/auth/google/poll", {{"poll_secret", secret}});
        QCOMPARE(spent.status, std::optional<int>(400));
        QCOMPARE(refusal("/auth/google/finish", finish).status, std::optional<int>(400));
    }

    // Linking needs a session twice: starting without one gives 401, and finishing without one
    // gives 403.
    void googleLink()
    {
        service::setGoogleSignInEnabled(store(), true);
        const QString token = aliceToken();
        QCOMPARE(*test::waitFor(api_->request("GET", "/auth/google/link-status", token)),
                 json(R"({"enabled":true,"linked":false,"email":null})"));
        QCOMPARE(test::failureOf(api_->request("POST", "/auth/google/start", std::nullopt,
                                               json(R"({"client":"desktop","purpose":"link"})")))
                     .status,
                 std::optional<int>(401));

        const auto [state, secret] = startHandOff("link", false, token);
        // The Google address differs from Alice's. That is allowed, because the session and not
        // the e-mail says whose account is being linked.
        QVERIFY(service::completeGoogleHandOff(store(), state,
                                               {"google-sub-9", "a.reyes@gmail.test", "Alice R"}));
        const JsonDocument ready = post("/auth/google/poll", {{"poll_secret", secret}});
        QCOMPARE(ready->at("needs_link"), boost::json::value(false));
        QCOMPARE(ready->at("needs_registration"), boost::json::value(false));

        const boost::json::object finish{{"poll_secret", secret}, {"owner_access_acknowledged", false}};
        QCOMPARE(refusal("/auth/google/finish", finish).status, std::optional<int>(403)); // no session
        // The same finish now succeeds with the session, so the refused attempt before it left the
        // hand-off intact.
        QCOMPARE(*post("/auth/google/finish", finish, token),
                 json(R"({"linked":true,"email":"a.reyes@gmail.test"})"));
        QCOMPARE(*test::waitFor(api_->request("GET", "/auth/google/link-status", token)),
                 json(R"({"enabled":true,"linked":true,"email":"a.reyes@gmail.test"})"));
    }

    // The finish checks a password that is correct when it is sent but is replaced before the
    // check is over. The outcome has to follow the password in force at the end; otherwise the old
    // one could still link an identity after a reset.
    void googleFinishDuringAPasswordResetLinksNothing()
    {
        // Hashing this strong takes long enough for the reset to land while the finish checks.
        const service::User dave = service::createUser(store(), "dave@example.test", "Dave", "member",
                                                       kAlicePassword.toStdString(), 3000000);
        service::setGoogleSignInEnabled(store(), true);
        const auto [state, secret] = startHandOff("login", false);
        QVERIFY(service::completeGoogleHandOff(store(), state,
                                               {"google-sub-5", "dave@example.test", "Dave from Google"}));
        const boost::json::object finish{{"poll_secret", secret},
                                         {"existing_password", kAlicePassword.toStdString()}};
        // The hash takes several seconds under a sanitizer, so this request may wait longer.
        JournalApi patient(service_->baseUrl(), 120s, builtInTrustAnchors());
        auto finishing =
            patient.request("POST", "/auth/google/finish", std::nullopt, boost::json::value(finish));
        // The request is in the log, so it has reached the service and the reset comes after it.
        // The wait also runs the event loop, which the client needs in order to send at all.
        QTRY_VERIFY_WITH_TIMEOUT(!service_->server().requestsTo("POST", "/auth/google/finish").empty(), 5000);
        // Resetting with cheap hashing is quick and so overtakes the slow check that is still
        // running.
        service::resetPassword(store(), "dave@example.test", kNewPassword.toStdString(), kFastHashing);

        const ApiFailure refused = test::failureOf(std::move(finishing));
        QCOMPARE(refused.status, std::optional<int>(403));
        QCOMPARE(refused.message, "The Ambrel password is not correct.");
        // Neither a session nor a link may remain from the refused attempt.
        QCOMPARE(count("SELECT COUNT(*) FROM sessions"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM google_identities"), 0);
        QCOMPARE(service::linkedGoogleEmail(store(), dave.id), std::nullopt);
        // Refused, the hand-off is left as it was: the new password finishes it.
        QCOMPARE(post("/auth/google/poll", {{"poll_secret", secret}})->at("status"),
                 boost::json::value("ready"));
        boost::json::object again = finish;
        again["existing_password"] = kNewPassword.toStdString();
        const JsonDocument answer = post("/auth/google/finish", again);
        QCOMPARE(answer->at("user").at("id"), boost::json::value(dave.id));
        QCOMPARE(service::linkedGoogleEmail(store(), dave.id),
                 std::optional<std::string>("dave@example.test"));
    }

    // 422 stands for a malformed request, 400 for a secret that leads nowhere, and 409 for a
    // request that does not fit the present state.
    void googleRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("client not desktop") << "web client" << 422;
        QTest::newRow("unknown purpose") << "bad purpose" << 422;
        QTest::newRow("poll with an unknown secret") << "unknown secret" << 400;
        QTest::newRow("poll after ten minutes") << "expired" << 400;
        QTest::newRow("finish before the browser step") << "early finish" << 409;
        QTest::newRow("identity linked to another account") << "taken identity" << 409;
    }

    // Each kind runs exactly one of the branches below, and the status is compared once at the
    // end.
    void googleRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        service::setGoogleSignInEnabled(store(), true);
        ApiFailure failure(QString{});
        if (kind == "web client" || kind == "bad purpose") {
            // Each of the two requests has one wrong field: "web" comes with a valid purpose, and
            // "signup" with a valid client.
            const bool web = kind == "web client";
            failure = refusal("/auth/google/start",
                              {{"client", web ? "web" : "desktop"}, {"purpose", web ? "login" : "signup"}});
        }
        if (kind == "unknown secret")
            failure = refusal("/auth/google/poll", {{"poll_secret", service::randomToken()}});
        if (kind == "expired") {
            // The start time is given as 601 seconds ago, one second past the ten minutes, so no
            // waiting is needed.
            const service::HandOff old =
                service::startGoogleHandOff(store(), std::nullopt, false, service::Clock::now() - 601s);
            failure = refusal("/auth/google/poll", {{"poll_secret", old.pollSecret}});
        }
        if (kind == "early finish") {
            // No identity has been reported yet, so the hand-off is known but not ready: a
            // conflict, not an unknown secret.
            const auto [state, secret] = startHandOff("login", false);
            failure = refusal("/auth/google/finish",
                              {{"poll_secret", secret}, {"owner_access_acknowledged", true}});
        }
        if (kind == "taken identity") {
            const service::GoogleIdentity identity{"google-sub-1", "alice@example.test", "Alice"};
            // The identity belongs to Alice before Bob tries to link it to his own account.
            linkAliceBefore(identity);
            const service::User bob = service::createUser(store(), "bob@example.test", "Bob", "member",
                                                          "bob's long enough password", kFastHashing);
            const QString bobToken =
                QString::fromStdString(service::openSession(store(), bob.id, false).token);
            const auto [state, secret] = startHandOff("link", false, bobToken);
            QVERIFY(service::completeGoogleHandOff(store(), state, identity));
            failure = refusal("/auth/google/finish", {{"poll_secret", secret}}, bobToken);
            QCOMPARE(failure.message, "This Google account is linked to another Ambrel account.");
            // The refused finish keeps the hand-off.
            QCOMPARE(post("/auth/google/poll", {{"poll_secret", secret}})->at("status"),
                     boost::json::value("ready"));
        }
        QCOMPARE(failure.status, std::optional<int>(status));
        QVERIFY(!failure.message.isEmpty());
    }

    // Creates a setup code, a reset token and a hand-off, then searches the raw database files for
    // their plain text.
    void secretsAreStoredOnlyAsHashes()
    {
        const std::string setupCode = *service_->server().takeNewSetupCode();
        const std::string resetToken = service::createResetToken(store(), "alice@example.test");
        const service::HandOff handOff = service::startGoogleHandOff(store(), std::nullopt, false);
        QCOMPARE(*service::setting(store(), "setup_code_hash"), service::tokenHash(setupCode));
        QCOMPARE(
            count("SELECT COUNT(*) FROM reset_tokens WHERE token_hash = ?", service::tokenHash(resetToken)),
            1);
        const QString file = QString::fromStdString(store().file().string());
        // In WAL mode recent writes may still be in the "-wal" file and not yet in the main one,
        // so both are searched.
        const QByteArray bytes = fileBytes(file) + fileBytes(file + "-wal");
        // Without this check the search below would also pass on files that could not be read, as
        // those count as empty.
        QVERIFY(bytes.contains("alice@example.test")); // the files are the right ones
        for (const std::string &secret : {setupCode, resetToken, handOff.state, handOff.pollSecret})
            QVERIFY(!bytes.contains(QByteArray::fromStdString(secret)));
    }

private:
    service::Store &store() { return service_->store(); }

    // For requests that must succeed. The token is left out for routes that are used before
    // signing in.
    JsonDocument post(const QString &path, const boost::json::object &body,
                      const std::optional<QString> &token = std::nullopt)
    {
        return test::waitFor(api_->request("POST", path, token, boost::json::value(body)));
    }

    // The counterpart of post() for requests that must fail; it gives the status and message that
    // the app would see.
    ApiFailure refusal(const QString &path, const boost::json::value &body,
                       const std::optional<QString> &token = std::nullopt)
    {
        return test::failureOf(api_->request("POST", path, token, body));
    }

    // sql counts rows; a "?" in it takes the value.
    std::int64_t count(const char *sql, const std::string &value = {})
    {
        auto db = store().lock();
        auto statement = db.prepare(sql);
        // An empty value means that the query has no placeholder, so this helper cannot be used to
        // look for an empty string.
        if (!value.empty()) statement.bind(1, value);
        statement.step();
        return statement.int64(0);
    }

    // Opens a new session directly in the store, which avoids hashing a password. Each call adds a
    // row to the sessions table.
    QString aliceToken()
    {
        return QString::fromStdString(service::openSession(store(), alice_.id, false).token);
    }

    // Starts a hand-off through the route and checks its answer as the app does; gives the state
    // (which the browser would carry) and the poll secret.
    std::pair<std::string, std::string> startHandOff(const char *purpose, bool remember,
                                                     const std::optional<QString> &token = std::nullopt)
    {
        const JsonDocument answer =
            post("/auth/google/start",
                 {{"client", "desktop"}, {"purpose", purpose}, {"remember_device", remember}}, token);
        const std::optional<QUrl> address =
            expectedAuthorizeAddress(text(*answer, "authorize_url"), api_->base().host());
        // The test macros leave the function with a plain return, which does not fit one that
        // returns a pair, so a failed check ends the program here.
        if (!address) qFatal("the authorize address fails the app's check");
        if (!isHandOffToken(text(*answer, "poll_secret"))) qFatal("the poll secret fails the app's check");
        return {QUrlQuery(*address).queryItemValue("state").toStdString(),
                text(*answer, "poll_secret").toStdString()};
    }

    // Goes through a whole hand-off on the store, without the routes: started for Alice, completed
    // with the identity and finished as Alice. Afterwards the identity is linked to her, and the
    // hand-off is spent.
    void linkAliceBefore(const service::GoogleIdentity &identity)
    {
        const service::HandOff handOff = service::startGoogleHandOff(store(), alice_.id, false);
        service::completeGoogleHandOff(store(), handOff.state, identity);
        service::finishGoogleHandOff(store(), {handOff.pollSecret, false, std::nullopt, alice_},
                                     kFastHashing);
    }

    // Declared before the client, so that it is also destroyed after it.
    std::unique_ptr<test::ServiceFixture> service_;
    std::unique_ptr<JournalApi> api_;
    // A copy taken when init() created her; later changes in the store do not show here, so tests
    // look her up again when they need the current values.
    service::User alice_;
};

// The client and the event loop need the application object that this macro creates. As the test
// class is declared in a .cpp file, moc's output is included after it.
QTEST_MAIN(TestServiceAccounts)
#include "test_service_accounts.moc"
