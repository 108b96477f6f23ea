// The exchange key screen in both faces and the connection records, against the in-process service.
#include "accounts/auth.h"
#include "connections/broker_setup_screen.h"
#include "connections/connection_records.h"
#include "connections/connections_screen.h"
#include "connections/exchange_connections.h"
#include "connections/pdf_connections.h"
#include "core/controller.h"
#include "core/session_request.h"
#include "demo/demo_seed.h"
#include "platform/file_dialogs.h"
#include "platform/plugin_registry.h"
#include "store/secret_box.h"
#include "support/controller_fixture.h"
#include "support/exchange_keys.h"
#include "support/screen_queries.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/busy_indicator.h"
#include "ui/canvas_background.h"
#include "ui/data_grid.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/notice.h"
#include "ui/page_storage.h"
#include "ui/theme.h"
#include "workspace/workspace_panel.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// Used both to create the account and to sign in to it, so init() can only pass while both calls
// share this one value.
const std::string kPassword = "a password that is long enough";
// Holds no spaces at either end, because connectSendsTheKeyOnceAndForgetsIt() adds some around it
// and expects exactly this text in the request.
const QString kKeyName = QStringLiteral("orpzuxiqclsbr/4n4n1r1e-7l2u-3f2l/bhdSgdj/4o5d7d1p-1k09-2523");

// Returns the second line of a PEM text, the first line of key data, as the needle for leak
// searches. A whole PEM would be a poor needle: JSON writes its line breaks as escapes, so it
// would never match there. For "A\nB\nC" start is 2 and the result is "B". Without any line break,
// npos + 1 wraps to 0 and the whole text comes back.
std::string keyLine(const std::string &pem)
{
    const std::size_t start = pem.find('\n') + 1;
    return pem.substr(start, pem.find('\n', start) - start);
}

} // namespace

// Runs the key form, the connection cards and the record views against a service living in the
// same process. Most tests build a screen, wait until its first load is over, act through clicks
// or the state object, then compare the widgets with the requests the service received.
// Connections that a test needs beforehand are written straight into the store by addConnection(),
// before the screen that should list them is built.
class TestConnectionsScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the connections or requests of the one before.
    void init()
    {
        f_ = std::make_unique<ControllerFixture>();
        // Kept in a member because addConnection() and the stored key check need the user's id.
        // The account must exist before the login below.
        user_ = service::createUser(store(), "trader@example.test", "Trader", "member", kPassword, 1000);
        QVERIFY(test::waitFor(
            f_->controller().login("trader@example.test", QString::fromStdString(kPassword), false)));
        // A real key, since the service refuses text that is not a complete private key, as
        // aRefusedConnectStillForgetsTheKey() shows.
        pem_ = newEcPrivateKeyPem();
    }

    void cleanup()
    {
        // A failed check returns from a test early and can leave its dialog open. Dialogs are
        // closed one by one until none is found, while the controller they were opened with still
        // exists.
        while (QDialog *dialog = openDialog())
            dialog->reject();
        f_.reset();
        // Comes after the fixture is gone, so that work left over from this test is not carried
        // into the next one.
        finishPendingWork();
    }

    // Each row is the content of a key file and the error it should lead to. An empty error means
    // that the file is accepted.
    void chooseKey_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        // In this raw string the \n pairs reach the file as JSON escapes and become line breaks
        // only when parsed. The name has a space at both ends to show that choosing a file does
        // not trim.
        const QByteArray good =
            R"({"name":" organizations/o/apiKeys/k ","privateKey":"\n-----BEGIN-----\nabc\n"})";
        QByteArray exact = good;
        // JSON allows blanks after the value, so padding changes the size and nothing else. The
        // good text has 78 bytes, and 19922 spaces bring it to exactly 20000, the largest size
        // accepted.
        exact.append(QByteArray(20000 - good.size(), ' '));
        QTest::newRow("good file") << good << QString();
        QTest::newRow("exactly 20000 bytes") << exact << QString();
        // One more blank is still valid JSON, so only the size can be the reason for this refusal.
        QTest::newRow("20001 bytes") << exact + ' '
                                     << "Choose the small JSON key file downloaded from Coinbase.";
        QTest::newRow("not json") << QByteArray("name=x") << "Expected a Coinbase JSON key file.";
        // The byte 0xff never occurs in UTF-8. The hex escape ends at the backslash of the next
        // escape, so it does not swallow further characters.
        QTest::newRow("bad utf-8") << QByteArray("{\"name\":\"\xff\"}")
                                   << "Expected a Coinbase JSON key file.";
        // This is valid JSON and the object inside has both fields, but the top level must be an
        // object itself. The message therefore differs from the one for text that does not parse.
        QTest::newRow("a list") << QByteArray(R"([{"name":"a","privateKey":"b"}])")
                                << "Expected name and privateKey fields in the Coinbase key file.";
        // A number is not turned into text: a field of the wrong type counts the same as a missing
        // one.
        QTest::newRow("number key") << QByteArray(R"({"name":"a","privateKey":5})")
                                    << "Expected name and privateKey fields in the Coinbase key file.";
        QTest::newRow("no name") << QByteArray(R"({"privateKey":"b"})")
                                 << "Expected name and privateKey fields in the Coinbase key file.";
    }

    // Sends one file through the faked file dialog, then checks the form: an accepted file fills
    // both key fields, a refused one empties them, and neither touches the label or sends a
    // request.
    void chooseKey()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // The last part of this path is what keyFileName() and the button should show afterwards.
        const QString path = dir.filePath(QStringLiteral("cdp_api_key.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out what QFile still buffers. Without it the screen could read a shorter
        // file than the row describes.
        file.close();

        // The options are, in order: whether the key form starts open, whether the compact face is
        // used, the account id to filter by, and the function to call after a successful connect.
        ConnectionsScreen screen(f_->controller(), {true, true, std::nullopt, {}});
        ConnectionsState &state = screen.state();
        // The constructor starts loading the connections. Waiting for the end of that load keeps
        // its result from mixing with the steps below.
        QTRY_VERIFY(!state.busy());
        // All three fields get old values first, so that a kept, a replaced and an emptied field
        // can be told apart afterwards.
        state.labelInput()->setText(QStringLiteral("My label"));
        state.keyNameInput()->setText(QStringLiteral("old name"));
        state.privateKeyInput()->setText(QStringLiteral("old key"));
        // The fake dialog answers with this path, so it has to be set before chooseKey() asks.
        dialogs().openAnswer = path;
        test::waitFor(state.chooseKey());

        QCOMPARE(dialogs().openRequests.size(), 1);
        const OpenFileRequest &request = dialogs().openRequests.front();
        QCOMPARE(request.types.size(), 1);
        QCOMPARE(request.types.front().label, QStringLiteral("Coinbase key JSON"));
        QCOMPARE(request.types.front().extensions, QStringList{QStringLiteral("json")});
        // The type identifier that macOS uses for JSON files, given beside the plain extension.
        QCOMPARE(request.types.front().uniformTypes, QStringList{QStringLiteral("public.json")});
        QCOMPARE(state.labelInput()->text(), QStringLiteral("My label"));
        // Choosing a file only fills the form. The key leaves it when connect is pressed.
        QCOMPARE(f_->requestsTo("POST", "/connections/coinbase"), 0);
        if (error.isEmpty()) {
            QVERIFY(!state.error());
            // The spaces and line breaks of the file survive here. The name is trimmed later, when
            // the request is built.
            QCOMPARE(state.keyNameInput()->text(), QStringLiteral(" organizations/o/apiKeys/k "));
            QCOMPARE(state.privateKeyInput()->text(), QStringLiteral("\n-----BEGIN-----\nabc\n"));
            QCOMPARE(state.keyFileName(), QStringLiteral("cdp_api_key.json"));
            // After a good file the choose button carries the file's name in place of its prompt.
            QVERIFY(findByText<QPushButton>(screen, QStringLiteral("cdp_api_key.json")));
        } else {
            QCOMPARE(state.error(), std::optional<QString>(error));
            QCOMPARE(noticeTexts(screen, true), QStringList{error});
            // The old name and key go as well, so a refused file never leaves an earlier key in
            // the form beside the error.
            QVERIFY(state.keyNameInput()->text().isEmpty());
            QVERIFY(state.privateKeyInput()->text().isEmpty());
            QVERIFY(state.keyFileName().isEmpty());
        }
    }

    // An empty answer stands for a cancelled dialog. Unlike a refused file, it keeps what was
    // typed and shows no error.
    void aCancelledChoiceChangesNothing()
    {
        ConnectionsScreen screen(f_->controller(), {true, true, std::nullopt, {}});
        ConnectionsState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        state.keyNameInput()->setText(QStringLiteral("typed"));
        dialogs().openAnswer.reset();
        test::waitFor(state.chooseKey());
        QCOMPARE(state.keyNameInput()->text(), QStringLiteral("typed"));
        QVERIFY(!state.error());
    }

    // Follows a key through the full form: typed with blanks around it, sent once, stored sealed,
    // and then gone from the fields and from their undo history.
    void connectSendsTheKeyOnceAndForgetsIt()
    {
        // Declared before the screen, whose callback refers to it, so that it outlives the screen.
        int connected = 0;
        ConnectionsScreen screen(f_->controller(),
                                 {true, false, std::nullopt, [&connected] { ++connected; }});
        ConnectionsState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        QVERIFY(state.showForm());
        // The blanks around the key must reach the service untouched, unlike those around the
        // label and the key name.
        const std::string untrimmed = "\n  " + pem_ + "\n";
        state.labelInput()->setText(QStringLiteral("  Main spot  "));
        state.keyNameInput()->setText(QStringLiteral("  ") + kKeyName + QStringLiteral(" "));
        state.privateKeyInput()->setText(QString::fromStdString(untrimmed));
        // Makes sure the single-line field gives the line breaks back unchanged. Otherwise the
        // hash and the stored key below would be compared with a text that was never entered.
        QCOMPARE(state.privateKeyInput()->text().toStdString(), untrimmed);
        // Automatic sync is on by default, so switching it off proves that the request carries the
        // user's choice and not the default.
        screen.findChild<QCheckBox *>()->setChecked(false);
        QTest::mouseClick(findByText<QPushButton>(screen, QStringLiteral("Connect read-only Coinbase")),
                          Qt::LeftButton);
        // The callback marks a connect that went through, which is why the checks below can
        // compare at once without waiting.
        QTRY_COMPARE(connected, 1);

        const auto sent = f_->service().server().requestsTo("POST", "/connections/coinbase");
        QCOMPARE(sent.size(), std::size_t(1));
        const boost::json::object body = boost::json::parse(sent[0].body).as_object();
        QStringList keys;
        for (const auto &entry : body)
            keys << QString::fromStdString(std::string(entry.key()));
        // Boost.JSON keeps the members of an object in the order they were parsed, so this checks
        // the order of the fields as well as their names, and that no other field is sent.
        QCOMPARE(keys, (QStringList{"label", "api_key_name", "private_key", "auto_enabled"}));
        QCOMPARE(body.at("label").as_string(), "Main spot");
        QCOMPARE(QString::fromStdString(std::string(body.at("api_key_name").as_string())), kKeyName);
        // The recorded request holds a hash in place of the key. Comparing it with the hash of the
        // untrimmed text shows that the exact key arrived, without the log containing it.
        QCOMPARE(body.at("private_key").as_string(), "sha256:" + service::tokenHash(untrimmed));
        QCOMPARE(body.at("auto_enabled").as_bool(), false);
        QVERIFY(sent[0].body.find(keyLine(pem_)) == std::string::npos);

        // The service holds the key exactly as typed, sealed; nothing it keeps or answers shows it.
        QCOMPARE(state.connections().size(), std::size_t(1));
        const std::string id(state.connections().front().at("id").as_string());
        // Opens the box with the service's own key file, which lets the test unseal the stored key
        // and compare it in plain form.
        const service::SecretBox box(service::SecretBox::keyFileFor(f_->service().dataDir().toStdString()));
        QCOMPARE(service::connectionPrivateKey(store(), box, user_.id, id),
                 std::optional<std::string>(untrimmed));
        // Searches the raw bytes of the store, where a key saved unsealed would show up.
        QVERIFY(!f_->service().storeBytes().contains(QByteArray::fromStdString(keyLine(pem_))));
        QVERIFY(boost::json::serialize(state.connections().front()).find(keyLine(pem_)) == std::string::npos);

        QVERIFY(state.keyNameInput()->text().isEmpty());
        QVERIFY(state.privateKeyInput()->text().isEmpty());
        // Emptying a line edit can itself be undone, which would bring the key back, so the undo
        // history has to be empty too.
        QVERIFY(!state.privateKeyInput()->isUndoAvailable());
        // The label stays as typed, spaces included; only the copy in the request was trimmed.
        QCOMPARE(state.labelInput()->text(), QStringLiteral("  Main spot  "));
        QVERIFY(!state.showForm());
        QCOMPARE(state.notice(),
                 std::optional<QString>(QStringLiteral(
                     "Connected. History is syncing. If you use regular Coinbase Buy/Sell, enable "
                     "regular history below too.")));
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Main spot")));
        QVERIFY(f_->requestsTo("GET", "/trades") >= 1); // the journal was refreshed
    }

    // A failed connect empties the key fields just like a successful one, but keeps the label, the
    // automatic sync choice and the open form for another try. The callback belongs to success
    // alone.
    void aRefusedConnectStillForgetsTheKey()
    {
        int connected = 0;
        ConnectionsScreen screen(f_->controller(),
                                 {true, false, std::nullopt, [&connected] { ++connected; }});
        ConnectionsState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        state.keyNameInput()->setText(kKeyName);
        state.privateKeyInput()->setText(QStringLiteral("not a key"));
        test::waitFor(state.connect());
        QCOMPARE(state.error(),
                 std::optional<QString>(QStringLiteral(
                     "The private key must be the complete ECDSA private key of the Coinbase key "
                     "file, from its BEGIN line to its END line.")));
        QVERIFY(state.keyNameInput()->text().isEmpty());
        QVERIFY(state.privateKeyInput()->text().isEmpty());
        QCOMPARE(state.labelInput()->text(), QStringLiteral("Coinbase spot"));
        QVERIFY(state.autoEnabled());
        QVERIFY(state.showForm());
        QCOMPARE(connected, 0);
    }

    // The full face leaves its button enabled even with empty fields. The compact face enables it
    // only while both the key name and the private key hold more than blanks.
    void fullFormConnectsWhateverItHolds()
    {
        ConnectionsScreen full(f_->controller(), {true, false, std::nullopt, {}});
        QTRY_VERIFY(!full.state().busy());
        QVERIFY(findByText<QPushButton>(full, QStringLiteral("Connect read-only Coinbase"))->isEnabled());

        ConnectionsScreen compact(f_->controller(), {true, true, std::nullopt, {}});
        ConnectionsState &state = compact.state();
        QTRY_VERIFY(!state.busy());
        QPushButton *connectButton = findByText<QPushButton>(compact, QStringLiteral("Connect Coinbase"));
        QVERIFY(!connectButton->isEnabled());
        state.keyNameInput()->setText(kKeyName);
        QVERIFY(!connectButton->isEnabled());
        // Three spaces count as empty, so the test for content has to look past blanks.
        state.privateKeyInput()->setText(QStringLiteral("   "));
        QVERIFY(!connectButton->isEnabled());
        // One character is enough: the button does not judge whether the text is a usable key.
        state.privateKeyInput()->setText(QStringLiteral("k"));
        QVERIFY(connectButton->isEnabled());
        QVERIFY(!findByText<QPushButton>(compact, QStringLiteral("Refresh status")));
        // In the compact face this notice is not built at all, whereas the full face has it and
        // hides or shows it.
        QVERIFY(!compact.findChild<Notice *>(QStringLiteral("noConnections")));
    }

    // The compact form's button shows a progress circle while busy; the private key is masked with "•".
    void compactFormWhileBusyAndTheMask()
    {
        // An ordinary empty list, held back for 300 ms so that the busy state lasts long enough to
        // be looked at.
        service::Fault slow{200, "[]"};
        slow.delay = 300ms;
        // Must be set before the screen is built, because the constructor already sends this
        // request.
        f_->service().server().scriptOnce("GET", "/connections", slow);
        ConnectionsScreen compact(f_->controller(), {true, true, std::nullopt, {}});
        compact.resize(480, 700);
        compact.show();
        ConnectionsState &state = compact.state();
        QVERIFY(state.busy());
        // Looked up by object name, since the button's text changes with the busy state.
        auto *connectButton = compact.findChild<QPushButton *>(QStringLiteral("connectKey"));
        QVERIFY(connectButton);
        QCOMPARE(connectButton->text(), QStringLiteral("Connecting…"));
        auto *circle = connectButton->findChild<BusyIndicator *>();
        QVERIFY(circle);
        QVERIFY(circle->isVisible());
        // geometry() is given in the coordinates of the parent, here the button, so it can be
        // compared with the button's own rect().
        QVERIFY(connectButton->rect().contains(circle->geometry()));
        QTRY_VERIFY(!state.busy());
        QCOMPARE(connectButton->text(), QStringLiteral("Connect Coinbase"));
        QVERIFY(!circle->isVisible());

        state.privateKeyInput()->setText(QStringLiteral("key"));
        // The text has three characters, so three bullets (U+2022) are expected on display.
        QCOMPARE(state.privateKeyInput()->displayText(), QString(3, QChar(0x2022)));
    }

    // Once a field is edited by hand the form no longer matches the chosen file, so the file's
    // name must go from the state and from the button.
    void typingEmptiesTheFileName()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("key.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"name":"n","privateKey":"p"})");
        file.close();
        ConnectionsScreen screen(f_->controller(), {true, true, std::nullopt, {}});
        ConnectionsState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        dialogs().openAnswer = file.fileName();
        test::waitFor(state.chooseKey());
        QCOMPARE(state.keyFileName(), QStringLiteral("key.json"));
        screen.show();
        // The key fields sit in this collapsed section and cannot take the focus while it is
        // closed.
        state.findChild<ExpansionTile *>(ConnectionsState::kManualKeySection)->setExpanded(true);
        state.keyNameInput()->setFocus();
        // A real key press, because filling the fields from code, as chooseKey() does, must leave
        // the file name in place.
        QTest::keyClick(state.keyNameInput(), Qt::Key_X);
        QVERIFY(state.keyFileName().isEmpty());
        QVERIFY(findByText<QPushButton>(screen, QStringLiteral("Choose Coinbase key JSON")));
    }

    // The open or closed state of the manual section is kept by the page's storage and not by the
    // screen, so a new screen on the same page finds it again.
    void theManualSectionIsRememberedByThePage()
    {
        QWidget page;
        // Set up on the page before any screen is added, and still there after the first screen is
        // deleted.
        new PageStorage(page);
        auto *layout = new QVBoxLayout(&page);
        page.show();
        auto *first = new ConnectionsScreen(f_->controller(), {true, true, std::nullopt, {}});
        layout->addWidget(first);
        QTRY_VERIFY(first->isVisible());
        auto *section = first->findChild<ExpansionTile *>(ConnectionsState::kManualKeySection);
        // The section starts closed, so finding the second one open can only come from what was
        // remembered.
        QVERIFY(!section->isExpanded());
        section->setExpanded(true);
        delete first;
        auto *second = new ConnectionsScreen(f_->controller(), {true, true, std::nullopt, {}});
        layout->addWidget(second);
        QTRY_VERIFY(second->findChild<ExpansionTile *>(ConnectionsState::kManualKeySection)->isExpanded());
    }

    // A new user connects a key from the setup stand-in, which then opens the live journal.
    // The wizard's key step: a connected key leads to the done step in the live journal, then on.
    void setupConnectsAKeyAndFinishes()
    {
        int finished = 0;
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *setup = new BrokerSetupScreen(f_->controller(), [&finished] { ++finished; });
        layout->addWidget(setup);
        window.resize(1000, 1400);
        window.show();
        // Starting in paper makes the move to the live journal at the end visible.
        test::waitFor(f_->controller().selectEnvironment(QStringLiteral("paper")));
        setup->state().choose(QStringLiteral("coinbase"));
        // Jumps straight to the key step, number 2, with paper still as the target.
        setup->state().updateStep({std::nullopt, 2, QStringLiteral("paper")});
        // The wizard embeds the same state widget that the connections screen uses, in its compact
        // face.
        auto *screen = setup->findChild<ConnectionsState *>();
        QVERIFY(screen);
        QVERIFY(screen->options().compact);
        QTRY_VERIFY(!screen->busy());
        screen->keyNameInput()->setText(kKeyName);
        screen->privateKeyInput()->setText(QString::fromStdString(pem_));
        QTest::mouseClick(findByText<QPushButton>(*setup, QStringLiteral("Connect Coinbase")),
                          Qt::LeftButton);
        // The successful connect moves the wizard from step 2 to 3 and its target from paper to
        // live.
        QTRY_COMPARE(setup->state().step(), 3);
        QCOMPARE(setup->state().targetEnvironment(), QStringLiteral("live"));
        // Connecting alone does not end the setup; the callback waits for the button on the last
        // step.
        QCOMPARE(finished, 0);
        QTest::mouseClick(setup->findChild<QPushButton *>(QStringLiteral("openMyJournal")), Qt::LeftButton);
        QTRY_COMPARE(finished, 1);
        QCOMPARE(f_->controller().journalData().environment(), QStringLiteral("live"));
        QVERIFY(f_->controller().hasJournalSource());
    }

    // Closing the form by its toggle drops the key name and the private key, and keeps the label.
    void closingTheFormEmptiesTheKey()
    {
        ConnectionsScreen screen(f_->controller(), {false, false, std::nullopt, {}});
        ConnectionsState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        // The pointer is kept because the same button serves both states and is renamed once the
        // form opens.
        QPushButton *toggle = findByText<QPushButton>(screen, QStringLiteral("Connect Coinbase"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(state.showForm());
        QCOMPARE(toggle->text(), QStringLiteral("Close key form"));
        state.labelInput()->setText(QStringLiteral("Kept"));
        state.keyNameInput()->setText(QStringLiteral("name"));
        state.privateKeyInput()->setText(QStringLiteral("key"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!state.showForm());
        QVERIFY(state.keyNameInput()->text().isEmpty());
        QVERIFY(state.privateKeyInput()->text().isEmpty());
        QCOMPARE(state.labelInput()->text(), QStringLiteral("Kept"));
    }

    // A reload may replace the list of cards but must not rebuild the form: the field, its text,
    // its cursor and its focus all have to survive.
    void aReloadKeepsWhatIsBeingTyped()
    {
        addConnection();
        ConnectionsScreen screen(f_->controller(), {true, false, std::nullopt, {}});
        ConnectionsState &state = screen.state();
        screen.show();
        // Keyboard focus needs a window that is really on screen, hence the waits here and after
        // setFocus().
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTRY_VERIFY(!state.busy());
        QLineEdit *name = state.keyNameInput();
        screen.activateWindow();
        name->setFocus();
        QTRY_VERIFY(name->hasFocus());
        QTest::keyClicks(name, QStringLiteral("organizations"));
        // In the middle of the 13 letters on purpose: setting the text again would move the cursor
        // to the end, and the check for 4 would fail.
        name->setCursorPosition(4);
        test::waitFor(state.load());
        // Compares the pointers first, since a rebuilt field would leave name pointing at a
        // deleted widget.
        QCOMPARE(state.keyNameInput(), name);
        QCOMPARE(name->text(), QStringLiteral("organizations"));
        QCOMPARE(name->cursorPosition(), 4);
        QTRY_VERIFY(name->hasFocus());
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Spot")));
    }

    void accountFilterComparesIdTexts()
    {
        // Account ids come as a number, as text, and not at all, and the last entry is not an
        // object.
        f_->service().scriptOnce(
            "GET", "/connections", 200,
            R"([{"id":1,"account_id":7,"label":"Seven"},{"id":2,"account_id":"8","label":"Eight"},
                                     {"id":3,"label":"None"},4])");
        ConnectionsScreen screen(f_->controller(), {false, false, QStringLiteral("7"), {}});
        ConnectionsState &state = screen.state();
        QTRY_VERIFY(!state.busy());
        // The bare 4 is dropped, which leaves three. Of those only the first matches, because its
        // number 7 is compared as the text "7".
        QCOMPARE(state.connections().size(), std::size_t(3));
        QCOMPARE(state.shownConnections().size(), std::size_t(1));
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Seven")));
        QVERIFY(!findByText<QLabel>(screen, QStringLiteral("Eight")));
        QVERIFY(screen.findChild<Notice *>(QStringLiteral("noConnections"))->isHidden());
        // With an account id the header is only the refresh button.
        QVERIFY(!findByText<QPushButton>(screen, QStringLiteral("Connect Coinbase")));
        QVERIFY(!findByText<QPushButton>(screen, QStringLiteral("Step-by-step connection guide")));

        // The scripted answer was spent on the first screen. This one gets the service's own list,
        // which holds nothing for account 9, so the notice shows.
        ConnectionsScreen other(f_->controller(), {false, false, QStringLiteral("9"), {}});
        QTRY_VERIFY(!other.state().busy());
        QVERIFY(!other.findChild<Notice *>(QStringLiteral("noConnections"))->isHidden());
    }

    // An empty confirmTitle means the action runs without asking. The verb is the last part of the
    // request path, and the body is compared byte for byte.
    void cardActions_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("confirmTitle");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("notice");
        const QString synced = QStringLiteral("Sync requested. Use Refresh status to see progress.");
        const QString updated = QStringLiteral("Connection updated.");
        QTest::newRow("sync now") << "Sync now" << QString() << "sync"
                                  << QByteArray(R"({"full_rescan":false})") << synced;
        QTest::newRow("rescan") << "Rescan full history"
                                << "Rescan full history?"
                                << "sync" << QByteArray(R"({"full_rescan":true})") << synced;
        // addConnection() creates the connection with automatic sync on, so the button offers to
        // pause it and sends false.
        QTest::newRow("pause") << "Pause automatic sync" << QString() << "automatic"
                               << QByteArray(R"({"enabled":false})") << updated;
        QTest::newRow("regular") << "Enable regular Coinbase history" << QString() << "regular"
                                 << QByteArray(R"({"enabled":true})") << updated;
        // Disconnecting posts no body at all; the path says everything.
        QTest::newRow("disconnect") << "Disconnect key (keep trades)"
                                    << "Disconnect this key?"
                                    << "disconnect" << QByteArray() << updated;
    }

    // Clicks one action on a card and checks the single request it sends and the notice that
    // follows. Actions that ask first are also cancelled once.
    void cardActions()
    {
        QFETCH(QString, control);
        QFETCH(QString, confirmTitle);
        QFETCH(QString, verb);
        QFETCH(QByteArray, body);
        QFETCH(QString, notice);
        const std::string id = addConnection();
        const std::string path = "/connections/" + id + "/" + verb.toStdString();
        ConnectionsScreen screen(f_->controller());
        screen.show();
        ConnectionsState &state = screen.state();
        QTRY_VERIFY(!state.busy());

        if (!confirmTitle.isEmpty()) {
            // Cancelling sends nothing.
            QTest::mouseClick(findByText<QPushButton>(screen, control), Qt::LeftButton);
            QTRY_VERIFY(openDialog());
            QTest::mouseClick(findByText<QPushButton>(*openDialog(), QStringLiteral("Cancel")),
                              Qt::LeftButton);
            // The first dialog has to be gone before the button is clicked again, or the next
            // openDialog() could return the old one.
            QTRY_VERIFY(!openDialog());
            QVERIFY(f_->service().server().requestsTo("POST", path).empty());
        }
        QTest::mouseClick(findByText<QPushButton>(screen, control), Qt::LeftButton);
        if (!confirmTitle.isEmpty()) {
            QTRY_VERIFY(openDialog());
            QDialog *dialog = openDialog();
            QVERIFY(findByText<QLabel>(*dialog, confirmTitle));
            QTest::mouseClick(findByText<QPushButton>(*dialog, QStringLiteral("Continue")), Qt::LeftButton);
        }
        QTRY_COMPARE(state.notice(), std::optional<QString>(notice));
        const auto sent = f_->service().server().requestsTo("POST", path);
        // Still exactly one request, although a confirmed action was clicked twice, once to cancel
        // and once to continue.
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(QByteArray::fromStdString(sent[0].body), body);
        // The texts are joined with a bar, so a notice shown twice would fail the comparison as
        // well.
        QTRY_COMPARE(noticeTexts(screen, false).join("|"), notice);
    }

    // Each row names a button, the title its panel should carry and the type of page inside.
    void panelsOpenFromTheScreen_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("page");
        QTest::newRow("guide") << "Step-by-step connection guide"
                               << "Broker setup guide"
                               << "ambrel::BrokerSetupScreen";
        QTest::newRow("report") << "Import MetaTrader 5 report"
                                << "MetaTrader 5"
                                << "ambrel::Metatrader5Screen";
        QTest::newRow("history") << "Sync history"
                                 << "Sync history"
                                 << "ambrel::ConnectionRecords";
        QTest::newRow("review") << "Review excluded fills"
                                << "Fills needing review"
                                << "ambrel::ConnectionRecords";
    }

    void panelsOpenFromTheScreen()
    {
        QFETCH(QString, control);
        QFETCH(QString, title);
        QFETCH(QString, page);
        addConnection();
        // The panel is looked up among the children of the window, so the screen gets a host
        // window instead of being shown on its own.
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *screen = new ConnectionsScreen(f_->controller());
        layout->addWidget(screen);
        window.resize(1000, 900);
        window.show();
        QTRY_VERIFY(!screen->state().busy());
        QTest::mouseClick(findByText<QPushButton>(*screen, control), Qt::LeftButton);
        WorkspacePanel *panel = nullptr;
        // The assignment inside the check repeats the search until the panel has appeared, and
        // leaves the pointer ready for use.
        QTRY_VERIFY((panel = window.findChild<WorkspacePanel *>()) != nullptr);
        QCOMPARE(panel->topTitle(), title);
        QWidget *shown = panel->topPage();
        // The page may be known by its object name or by its class name; either one is accepted.
        QVERIFY(shown->objectName() == page || QString::fromLatin1(shown->metaObject()->className()) == page);
        if (page == "ambrel::ConnectionRecords") {
            auto *records = static_cast<ConnectionRecords *>(shown);
            // A newly added connection already has one sync run in its history and no fills to
            // review, hence 1 and 0.
            QTRY_COMPARE(records->state().rows().size(), std::size_t(title == "Sync history" ? 1 : 0));
            QCOMPARE(records->state().kind(), title == "Sync history" ? ConnectionRecordsState::kHistory
                                                                      : ConnectionRecordsState::kReview);
        }
        // The guide opens on its picker, with no finish callback.
        if (page == "ambrel::BrokerSetupScreen")
            QVERIFY(visibleTexts(*shown).contains("Where do you trade?"));
        panel->dismiss();
    }

    // After a disconnect the actions that need the key are disabled, while the two record views
    // can still be opened.
    void disconnectedCardsKeepOnlyTheRecords()
    {
        const std::string id = addConnection();
        // Sent as a plain request before the screen exists, so the screen's first load already
        // finds the connection disconnected.
        test::waitFor(sessionRequest(f_->controller(), HttpMethod::Post,
                                     QString::fromStdString("/connections/" + id + "/disconnect")));
        ConnectionsScreen screen(f_->controller());
        QTRY_VERIFY(!screen.state().busy());
        // The list says "Resume" because disconnecting also ended the automatic sync that
        // addConnection() had switched on. Each text must exist on the card, since the result of
        // the search is used without a null check.
        for (const char *name : {"Sync now", "Resume automatic sync", "Enable regular Coinbase history",
                                 "Rescan full history", "Disconnect key (keep trades)"})
            QVERIFY2(!findByText<QPushButton>(screen, QString::fromLatin1(name))->isEnabled(), name);
        for (const char *name : {"Sync history", "Review excluded fills"})
            QVERIFY2(findByText<QPushButton>(screen, QString::fromLatin1(name))->isEnabled(), name);
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("live · spot · disconnected")));
        // The service's last error shows on the card.
        QVERIFY(noticeTexts(screen, true).contains(QString::fromUtf8(service::kExchangeUnreachable.data())));
    }

    // A sync and a regular-history run that both failed for the same reason show it once.
    void oneReasonShowsOnce()
    {
        const std::string id = addConnection();
        const QString base = QString::fromStdString("/connections/" + id);
        // Regular history is switched on and then a sync is requested, so that two separate runs
        // can fail for the same reason.
        test::waitFor(sessionRequest(f_->controller(), HttpMethod::Post, base + "/regular",
                                     boost::json::value(boost::json::object{{"enabled", true}})));
        test::waitFor(sessionRequest(f_->controller(), HttpMethod::Post, base + "/sync",
                                     boost::json::value(boost::json::object{{"full_rescan", false}})));
        ConnectionsScreen screen(f_->controller());
        screen.show();
        QTRY_VERIFY(!screen.state().busy());
        const QString reason = QString::fromUtf8(service::kExchangeUnreachable.data());
        // Waited for: a rebuild on a part's change may still be replacing the card's notices.
        QTRY_COMPARE(noticeTexts(screen, true).count(reason), qsizetype(1));
    }

    // Opens both kinds of records for one connection: the history has a row with columns and a
    // details dialog, the review shows its empty text.
    void recordsShowTheKindsColumns()
    {
        const std::string id = addConnection();
        ConnectionRecords history(f_->controller(), QString::fromStdString(id),
                                  ConnectionRecordsState::kHistory);
        QTRY_COMPARE(history.state().rows().size(), std::size_t(1));
        QVERIFY(findByText<QLabel>(history, QStringLiteral("Latest 30 sync runs")));
        const QTableView *table = history.state().grid()->table();
        QVERIFY(table);
        QStringList titles;
        for (int c = 0; c < table->model()->columnCount(); ++c)
            titles << table->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, (QStringList{"Source", "Started (UTC)", "Status", "Imported", "Duplicates", "Review",
                                      "Message"}));
        // Column 2 is the status. The run failed because no exchange can be reached from the test.
        QCOMPARE(history.state().grid()->cellText(0, 2), QStringLiteral("unreachable"));
        // The view has to be laid out on screen before visualRect() can give a useful place to
        // click.
        history.show();
        // Mouse events of a table go to its viewport, and visualRect() uses the viewport's
        // coordinates as well.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(0, 0)).center());
        QTRY_VERIFY(openDialog());
        QVERIFY(findByText<QLabel>(*openDialog(), QStringLiteral("Record details")));
        QVERIFY(visibleTexts(*openDialog()).contains(QStringLiteral("Finished at")));
        openDialog()->reject();

        ConnectionRecords review(f_->controller(), QString::fromStdString(id),
                                 ConnectionRecordsState::kReview);
        QTRY_VERIFY(!review.state().busy());
        QVERIFY(findByText<QLabel>(review, QStringLiteral("Latest 100 excluded fills")));
        QVERIFY(visibleTexts(review).contains(DataGrid::kEmptyText));
    }

    // A failed refresh shows the error and leaves the old rows standing; a later answer that
    // succeeds clears the error and replaces the rows.
    void recordsKeepTheirRowsOnAFailure()
    {
        const std::string id = addConnection();
        const QString path = QString::fromStdString("/connections/" + id + "/history");
        ConnectionRecords records(f_->controller(), QString::fromStdString(id),
                                  ConnectionRecordsState::kHistory);
        ConnectionRecordsState &state = records.state();
        // The first load must be over before the 503 is scripted, or that load would use up the
        // failure.
        QTRY_COMPARE(state.rows().size(), std::size_t(1));
        f_->service().scriptOnce("GET", path, 503, R"({"detail":"Records are offline."})");
        QTest::mouseClick(findByText<QPushButton>(records, QStringLiteral("Refresh")), Qt::LeftButton);
        QTRY_COMPARE(state.error(), std::optional<QString>(QStringLiteral("Records are offline.")));
        QCOMPARE(state.rows().size(), std::size_t(1));
        QCOMPARE(noticeTexts(records, true), QStringList{QStringLiteral("Records are offline.")});
        // An object instead of a list is no rows and no error.
        f_->service().scriptOnce("GET", path, 200, R"({"runs":[]})");
        test::waitFor(state.load());
        QVERIFY(!state.error());
        QVERIFY(state.rows().empty());
    }

    // The view is deleted while its request is still open. The test has no final check: it passes
    // if the late answer does not touch the deleted widget.
    void aLateRecordsAnswerIsDropped()
    {
        const std::string id = addConnection();
        const std::string path = "/connections/" + id + "/review";
        f_->service().server().scriptOnce("GET", path, service::Fault{.delay = 300ms});
        auto *records = new ConnectionRecords(f_->controller(), QString::fromStdString(id),
                                              ConnectionRecordsState::kReview);
        // Waits until the request has reached the service, so that the deletion falls between the
        // request and its answer.
        QTRY_COMPARE(f_->service().server().requestsTo("GET", path).size(), std::size_t(1));
        delete records;
        // Longer than the 300 ms delay, so the answer comes in while this runs.
        QTest::qWait(500);
        finishPendingWork();
    }

    // Set AMBREL_SCREENSHOTS to a folder to look at both faces and both record views in both brightnesses.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("AMBREL_SCREENSHOTS");
        if (folder.isEmpty()) QSKIP("AMBREL_SCREENSHOTS names no folder");
        QDir().mkpath(folder);
        loadAppFonts();
        // The demo journal supplies a connection with rows in both the history and the review,
        // which addConnection() would not.
        QVERIFY(service::seedDemoJournal(store(), user_.id).created);
        const std::string id(test::waitFor(sessionRequest(f_->controller(), HttpMethod::Get, "/connections"))
                                 ->as_array()
                                 .at(0)
                                 .at("id")
                                 .as_string());
        QTemporaryDir dir;
        QFile key(dir.filePath(QStringLiteral("cdp_api_key.json")));
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(R"({"name":"organizations/o/apiKeys/k","privateKey":"p"})");
        key.close();
        for (const bool dark : {false, true}) {
            // Set before the widgets of this round are created, so that they are built in the
            // right brightness.
            applyJournalTheme(dark ? Brightness::dark : Brightness::light);
            const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
            // Shows a view in a window that lives only for this call, so a view is not used again
            // after it. "connections-full" in the dark round is saved as
            // "connections-full-dark.png".
            const auto shoot = [&](QWidget *view, QSize size, const QString &name) {
                CanvasBackground window(view);
                window.resize(size);
                window.show();
                // A failure here returns from the lambda only: the test is marked as failed, but
                // the remaining pictures are still attempted.
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                QTest::qWait(100);
                QVERIFY(window.grab().save(folder + "/" + name + suffix));
            };
            auto *full = new ConnectionsScreen(f_->controller(), {true, false, std::nullopt, {}});
            QTRY_VERIFY(!full->state().busy());
            shoot(full, QSize(980, 1280), QStringLiteral("connections-full"));
            auto *compact = new ConnectionsScreen(f_->controller(), {true, true, std::nullopt, {}});
            QTRY_VERIFY(!compact->state().busy());
            dialogs().openAnswer = key.fileName();
            test::waitFor(compact->state().chooseKey());
            compact->findChild<ExpansionTile *>(ConnectionsState::kManualKeySection)->setExpanded(true);
            shoot(compact, QSize(520, 520), QStringLiteral("connections-compact"));
            test::waitFor(f_->controller().selectEnvironment("live"));
            auto *page = new PdfConnections(f_->controller());
            shoot(page, QSize(1280, 1100), QStringLiteral("connections-page"));
            for (const QString &kind : {ConnectionRecordsState::kHistory, ConnectionRecordsState::kReview}) {
                auto *records = new ConnectionRecords(f_->controller(), QString::fromStdString(id), kind);
                // The picture is taken only after rows have arrived; an empty grid would time out
                // here.
                QTRY_VERIFY(!records->state().rows().empty());
                shoot(records, QSize(1100, 520), QStringLiteral("connection-records-") + kind);
            }
        }
        // The theme outlives the widgets, so light is put back after the dark round.
        applyJournalTheme(Brightness::light);
    }

private:
    // A reference into the fixture, valid only between init() and cleanup().
    service::Store &store() { return f_->service().store(); }
    // Returns the fake dialogs from the shared registry, where tests set the answer and read the
    // requests. The cast to a reference throws std::bad_cast if another implementation is
    // registered there.
    FakeFileDialogs &dialogs()
    {
        return dynamic_cast<FakeFileDialogs &>(PluginRegistry::shared().get<FileDialogs>());
    }

    // Stores a connection through the service's own function and returns its id for use in request
    // paths. It bypasses the HTTP server, so it adds nothing to the recorded requests. The label
    // is "Spot" and the last value switches automatic sync on. It needs the user and the key that
    // init() prepares.
    std::string addConnection()
    {
        const service::SecretBox box(service::SecretBox::keyFileFor(f_->service().dataDir().toStdString()));
        const boost::json::object row =
            service::connectCoinbase(store(), box, user_.id, {"Spot", kKeyName.toStdString(), pem_, true});
        return std::string(row.at("id").as_string());
    }

    // Owns the service and the controller that the screens refer to, so screens must be gone
    // before cleanup() resets it.
    std::unique_ptr<ControllerFixture> f_;
    service::User user_;
    std::string pem_;
};

// Supplies main() with the QApplication that widgets need. The include after it is required
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestConnectionsScreen)
#include "test_connections_screen.moc"
