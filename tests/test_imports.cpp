/*
 * Drives the TradingView CSV form and the MetaTrader 5 report form against an in-process service,
 * and tests the report decoding and body encoding on their own. A form test signs in a real user,
 * opens the form in a window, fills fields or answers the fake file dialog, scripts the service's
 * next reply and clicks. Results are read from the form's state, the visible widgets and the
 * request bodies recorded by the server. The fixture, window and user id are shared members, so
 * signIn must run before a form is opened, and cleanup takes the fixture and window down again.
 * Functions ending in _data supply the rows for the test of the same name.
 */
#include "accounts/auth.h"
#include "connections/import_screen.h"
#include "connections/metatrader5_screen.h"
#include "connections/report_file.h"
#include "core/controller.h"
#include "platform/plugin_registry.h"
#include "properties.h"
#include "store/statement.h"
#include "store/store.h"
#include "support/controller_fixture.h"
#include "support/fuzz_regressions.h"
#include "support/screen_queries.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"
#include "ui/data_grid.h"
#include "ui/expansion_tile.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "ui/workspace_controls.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace ambrel;
using namespace ambrel::test;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");
const QString kPassword = QStringLiteral("a long password!");
// The MT5 form shows this one text for the decoder's format errors, whatever wording the decoder
// itself used; only the size limit keeps its own message.
const QString kWrongFile = QStringLiteral("Use the original UTF-8 or UTF-16 HTML report exported by MT5.");

// Takes ints because a value such as 0xFF in a braced list of char would be a narrowing error
// where char is signed; the cast keeps the low eight bits.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int value : values)
        bytes.append(static_cast<char>(value));
    return bytes;
}

// Builds text one UTF-16 unit at a time, so that expected values can hold a zero unit or a
// surrogate without its partner, neither of which a plain literal converts to reliably.
QString unitsOf(std::initializer_list<char16_t> units)
{
    QString text;
    for (char16_t unit : units)
        text.append(QChar(unit));
    return text;
}

// The registry hands out the FileDialogs interface; the cast reaches the fake's openAnswer and
// openRequests. A cast to a reference throws std::bad_cast if some other implementation is
// registered, so a test cannot go on with a real dialog.
FakeFileDialogs &dialogs()
{
    return dynamic_cast<FakeFileDialogs &>(PluginRegistry::shared().get<FileDialogs>());
}

} // namespace

// One object runs all the tests: the fixture and window are made anew by the tests that need them,
// while the temporary folder lasts for the whole run. Tests reuse file names in it, which works
// because writeFile opens with WriteOnly and so replaces the old content.
class TestImports : public QObject {
    Q_OBJECT

    std::unique_ptr<ControllerFixture> f_;
    // Holds the window around the current form, and button() searches only here. Showing another
    // form destroys the previous window, so a state reference taken from the earlier form must not
    // be used afterwards.
    std::unique_ptr<QWidget> window_;
    QTemporaryDir files_;
    // Set by signIn and bound by addAccount, so the user has to exist before the first account is
    // added.
    std::string userId_;

    JournalController &controller() { return f_->controller(); }
    service::Server &server() { return f_->service().server(); }

    // Writes the row straight into the service's database instead of going through a request.
    // signIn does this before the login, so forms opened afterwards can offer the accounts. The
    // currency and creation time are the same for all of them, as the tests tell accounts apart by
    // name, environment and provider.
    void addAccount(const char *name, const char *environment, const char *provider)
    {
        auto db = f_->service().store().lock();
        db.prepare("INSERT INTO accounts (user_id, name, environment, provider, currency, created_at) "
                   "VALUES (?, ?, ?, ?, 'USD', '2026-01-01T00:00:00Z')")
            .bindAll(userId_, std::string(name), std::string(environment), std::string(provider))
            .run();
    }

    // A real user of the in-process service with the given accounts, signed in.
    void signIn(bool tradingView = true)
    {
        // A new fixture brings a new controller and service, so scripted replies and stored
        // accounts from an earlier test cannot leak into this one.
        f_ = std::make_unique<ControllerFixture>();
        userId_ = service::createUser(f_->service().store(), kEmail.toStdString(), "Ada", "member",
                                      kPassword.toStdString(), 1000)
                      .id;
        // This live account is present in every signed-in test but is not one the CSV form offers,
        // which lets signIn(false) produce an empty choice.
        addAccount("Live desk", "live", "coinbase");
        if (tradingView) {
            addAccount("TV paper", "paper", "tradingview");
            addAccount("TV paper two", "paper", "tradingview");
        }
        test::waitFor(controller().login(kEmail, kPassword, true));
        QVERIFY(controller().session().isSignedIn());
        // Forgets the requests made by the login, so the counts and indexes that tests read later
        // cover only what the test itself caused.
        server().clearRequests();
    }

    // Puts the screen into a new window and returns it by its own type, so that openCsv and
    // openMt5 can go straight on to its state. The new window is built before the assignment
    // destroys the old one.
    template <typename Screen> Screen &show(Screen *screen)
    {
        window_ = windowHolding(screen, QSize(900, 1200));
        return *screen;
    }

    ImportState &openCsv() { return show(new ImportScreen(controller())).state(); }

    Metatrader5State &openMt5() { return show(new Metatrader5Screen(controller(), true)).state(); }

    // Finds a button by its object name and gives null when there is none. Tests rely on that:
    // !button("commitImport") means that the import button is gone, so a use that dereferences the
    // result needs the button to be present.
    QPushButton *button(const char *name) { return window_->findChild<QPushButton *>(name); }

    // Returns a null path when the file cannot be opened. The QFile closes when it leaves scope,
    // which flushes the bytes before the caller hands the path to the dialog.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(bytes);
        return path;
    }

    // Queues one reply for one later POST to the path, so it has to be called before the click
    // that sends the request, and again for every further request that needs a chosen reply.
    void script(const char *path, const QByteArray &body, int status = 200)
    {
        f_->service().scriptOnce("POST", path, status, body);
    }

    std::vector<service::RecordedRequest> sent(const char *path) { return server().requestsTo("POST", path); }

    // Loads a report into the MT5 form through the file dialog.
    void loadReport(Metatrader5State &state, const QByteArray &bytes)
    {
        // The name matters: mt5ChooseReport expects to see report.html as the form's file name
        // after a good choice.
        dialogs().openAnswer = writeFile("report.html", bytes);
        test::waitFor(state.choose());
    }

    // Brings the MT5 form to a visible preview. The reply is queued first, then the click sends
    // the request, and the waits follow the result from the state to the widgets. The preview
    // button must already be enabled, which takes a report, a server name and a currency; a
    // disabled button ignores the click and the first wait would time out.
    void previewMt5(Metatrader5State &state, const QByteArray &reply)
    {
        script("/imports/metatrader5/preview", reply);
        QTest::mouseClick(button("previewImport"), Qt::LeftButton);
        QTRY_VERIFY(state.preview().has_value());
        QTRY_VERIFY(!state.busy());
        // Views added to a shown form appear from the event loop.
        QTRY_VERIFY(window_->findChild<QWidget *>("importPreview")->isVisible());
    }

    // Does the same for the CSV form, with its own path. Here the button needs an available
    // account and content that is more than white space.
    void previewCsv(ImportState &state, const QByteArray &reply)
    {
        script("/imports/tradingview/preview", reply);
        QTest::mouseClick(button("previewImport"), Qt::LeftButton);
        QTRY_VERIFY(state.preview().has_value());
        QTRY_VERIFY(!state.busy());
        // Views added to a shown form appear from the event loop.
        QTRY_VERIFY(window_->findChild<QWidget *>("importPreview")->isVisible());
    }

    // Builds a reply with one entry in each list: a row, a skipped row and an error. Both
    // arguments are pasted in as raw JSON, so pass true or 2 without quotes. The counts are
    // independent of the lists: the default says two new fills but carries one row, which lets
    // csvPreviewShown tell whether a text comes from the count.
    static QByteArray csvPreview(const char *canImport = "true", const char *newCount = "2")
    {
        QByteArray reply = "{\"new_count\":" + QByteArray(newCount) +
                           ",\"duplicate_count\":1,\"can_import\":" + canImport +
                           ",\"rows\":[{\"source_event_id\":\"o-1\",\"occurred_at\":\"2026-02-09T21:40:00Z\","
                           "\"symbol\":\"BINANCE:TRXUSDT.P\",\"side\":\"buy\",\"quantity\":10,\"price\":\"0."
                           "25\",\"commission\":\"0.01\",\"status\":\"new\"}],"
                           "\"skipped\":[{\"row\":4,\"reason\":\"Cancelled\"}],\"errors\":[{\"row\":7,"
                           "\"message\":\"Bad price\"}]}";
        return reply;
    }

    // The figures of the row add up: 12.00 profit - 0.70 commission + 0 swap + 0 fee = 11.30 net.
    // The second warning is a number on purpose, to see how the form shows a warning that is not
    // text.
    static QByteArray mt5Preview(const char *environment = "paper")
    {
        QByteArray reply = "{\"account_name\":\"MT5 12345 on Broker-Demo\",\"environment\":\"ENV\","
                           "\"currency\":\"USD\",\"report_position_result\":\"3 "
                           "000.00\",\"new_count\":2,\"duplicate_count\":0,\"can_import\":true,"
                           "\"rows\":[{\"source_event_id\":\"p-1\",\"symbol\":\"EURUSD.Z\",\"direction\":"
                           "\"buy\",\"quantity\":\"0.10\",\"opened_at\":\"2026-01-02T10:00:00Z\",\"closed_"
                           "at\":\"2026-01-02T12:00:00Z\",\"profit\":\"12.00\",\"commission\":\"-0.70\","
                           "\"swap\":\"0\",\"fee\":\"0\",\"net_pnl\":\"11.30\",\"status\":\"new\"}],"
                           "\"warnings\":[\"Check the server time "
                           "zone\",42],\"errors\":[{\"row\":9,\"message\":\"No close time\"}]}";
        // The replacement is case-sensitive, so it changes the upper-case placeholder and leaves
        // the "environment" key alone.
        return reply.replace("ENV", environment);
    }

private Q_SLOTS:
    // Runs once before all tests. Without a usable temporary folder the file choices would have
    // nothing to read, so the whole run stops here.
    void initTestCase()
    {
        QVERIFY(files_.isValid());
        applyJournalTheme(Brightness::light);
    }

    // Runs after every test and every data row, failed ones included. The order matters: the
    // window goes first because its form works on the controller owned by the fixture, then
    // outstanding work finishes while controller and service still exist, and only then is the
    // fixture destroyed. Tests without a form pass through with null pointers, on which reset does
    // nothing.
    void cleanup()
    {
        window_.reset();
        finishPendingWork();
        f_.reset();
    }

    // ---- the report decoder

    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // An empty error means that decoding must succeed. In failing rows the text column is
        // filled with this null string and is not compared.
        const QString none;
        // FF FE announces little-endian units, so 41 00 is U+0041 and 42 00 is U+0042. In the next
        // row FE FF announces big-endian, where the same letter is 00 41.
        QTest::newRow("FF FE, even") << bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}) << "AB" << none;
        QTest::newRow("FE FF, even") << bytesOf({0xFE, 0xFF, 0x00, 0x41}) << "A" << none;
        // A mark with nothing behind it is a valid, empty report and not an error.
        QTest::newRow("FF FE alone") << bytesOf({0xFF, 0xFE}) << "" << none;
        // Three bytes follow the mark: one whole unit and half of another, so the report counts as
        // cut off.
        QTest::newRow("FF FE, odd") << bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x42}) << none
                                    << "Incomplete UTF-16 report.";
        QTest::newRow("FE FF, odd") << bytesOf({0xFE, 0xFF, 0x00}) << none << "Incomplete UTF-16 report.";
        // 3D D8 00 DE reads as the units D83D and DE00. Together they give 0x10000 + 0x3D * 0x400
        // + 0x200 = U+1F600, the expected character.
        QTest::newRow("surrogate pair LE")
            << bytesOf({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}) << QString::fromUtf8("😀") << none;
        QTest::newRow("surrogate pair BE")
            << bytesOf({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}) << QString::fromUtf8("😀") << none;
        // An unpaired surrogate passes the decoder unchanged. It is replaced only when the text is
        // turned into a request body, which bodyTextReplacesUnpairedSurrogates covers.
        QTest::newRow("unpaired high")
            << bytesOf({0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}) << unitsOf({0xD83D, u'A'}) << none;
        QTest::newRow("unpaired low") << bytesOf({0xFE, 0xFF, 0xDC, 0x00}) << unitsOf({0xDC00}) << none;
        // A zero unit is ordinary content: the text must keep all three units and not end at the
        // zero.
        QTest::newRow("zero units") << bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x00, 0x00, 0x42, 0x00})
                                    << unitsOf({u'A', 0, u'B'}) << none;
        // Only the first mark is removed; a second one is content and stays as U+FEFF.
        QTest::newRow("UTF-8 mark dropped once")
            << bytesOf({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x41}) << unitsOf({0xFEFF, u'A'}) << none;
        QTest::newRow("UTF-8") << QString::fromUtf8("<html>3 000.00 €</html>").toUtf8()
                               << QString::fromUtf8("<html>3 000.00 €</html>") << none;
        // C3 opens a two-byte sequence and needs a continuation byte from 80 to BF; 28 is not one.
        QTest::newRow("malformed UTF-8")
            << bytesOf({0x41, 0xC3, 0x28}) << none << "The report is not valid UTF-8.";
        // E2 promises three bytes, but the input ends after two.
        QTest::newRow("incomplete UTF-8")
            << bytesOf({0x41, 0xE2, 0x82}) << none << "The report is not valid UTF-8.";
        // C0 AF spells U+002F, the slash, in two bytes where one is enough; UTF-8 forbids such
        // longer forms.
        QTest::newRow("overlong UTF-8") << bytesOf({0xC0, 0xAF}) << none << "The report is not valid UTF-8.";
        // ED A0 80 works out to U+D800. Surrogates are legal units in UTF-16 input but may not be
        // encoded in UTF-8.
        QTest::newRow("encoded surrogate")
            << bytesOf({0xED, 0xA0, 0x80}) << none << "The report is not valid UTF-8.";
        // F4 90 80 80 works out to U+110000, the first value beyond the Unicode range.
        QTest::newRow("past U+10FFFF")
            << bytesOf({0xF4, 0x90, 0x80, 0x80}) << none << "The report is not valid UTF-8.";
        // Byte by byte this would pass as UTF-8 with zero characters between the letters, yet it
        // has to be refused and not turned into text full of zeros.
        QTest::newRow("UTF-16 without a mark")
            << bytesOf({0x3C, 0x00, 0x68, 0x00}) << none << "The report is not valid UTF-8.";
        QTest::newRow("empty") << QByteArray() << "" << none;
        QTest::newRow("one byte") << QByteArray("A") << "A" << none;
        // A single FF is not taken as half a UTF-16 mark; it is read as UTF-8, where the byte FF
        // cannot occur.
        QTest::newRow("one byte FF") << bytesOf({0xFF}) << none << "The report is not valid UTF-8.";
        // The limit is 2,000,000 bytes and includes that size; the next row adds one byte and
        // fails.
        QTest::newRow("exactly the limit")
            << QByteArray(2'000'000, 'a') << QString(2'000'000, QChar('a')) << none;
        QTest::newRow("over the limit")
            << QByteArray(2'000'001, 'a') << none << "Choose a report smaller than 2 MB.";
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, error);
        // Both outcomes are checked. If decoding returns, the row must have no error and the text
        // must match. If it throws, the message must match, so a row that should succeed fails by
        // comparing the message with an empty one.
        try {
            const QString decoded = decodeMt5Report(bytes);
            QVERIFY2(error.isEmpty(), "decoded although it should fail");
            QCOMPARE(decoded, text);
        } catch (const ReportFormatError &failure) {
            QCOMPARE(failure.message(), error);
        }
    }

    // A UTF-8 body cannot carry an unpaired surrogate: each goes as U+FFFD, pairs stay whole.
    void bodyTextReplacesUnpairedSurrogates()
    {
        // EF BF BD is U+FFFD in UTF-8, expected once for D83D and once for DC00. The literal is
        // split before the B because B is a hex digit and would otherwise be read as part of the
        // escape \xBD.
        QCOMPARE(jsonBodyText(unitsOf({u'A', 0xD83D, u'B', 0xDC00})), std::string("A\xEF\xBF\xBD"
                                                                                  "B\xEF\xBF\xBD"));
        QCOMPARE(jsonBodyText(QString::fromUtf8("😀")), std::string("\xF0\x9F\x98\x80"));
        // The length is given because a std::string made from the literal alone would end at the
        // zero byte.
        QCOMPARE(jsonBodyText(unitsOf({u'A', 0, u'B'})), std::string("A\0B", 3));
    }

    // Inputs the report-file fuzz harness starts from or once failed on, through its property.
    void reportFileRegressions_data() { test::addFuzzRegressionRows(QStringLiteral("report_file")); }
    void reportFileRegressions()
    {
        QFETCH(QByteArray, input);
        // The check returns an empty text when the property holds and a description of the failure
        // otherwise, which becomes the test's message.
        const QString failure = fuzz::checkReportFile(input);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // ---- TradingView CSV

    void csvWithoutAccount()
    {
        signIn(false);
        ImportState &state = openCsv();
        QVERIFY(
            noticeTexts(*window_, false)
                .contains(
                    "No TradingView paper account is available. Ask the owner to check your account setup."));
        QCOMPARE(window_->findChild<PdfSelect *>("importAccount")->count(), 0);
        // The content alone would be enough to enable the preview, so the button stays disabled
        // here only for want of an account.
        state.contentField()->setPlainText("Symbol,Side\nA,Buy\n");
        QVERIFY(!button("previewImport")->isEnabled());
        QVERIFY(!state.selectedAccount());
    }

    void csvOfferedAccounts()
    {
        signIn();
        // Four accounts pin down the rule: the environment must be paper, and either source or
        // provider must name tradingview. Account 1 qualifies by its source, 2 by its provider, 3
        // fails as live, and 4 names another provider and has no source. The id of the first is a
        // JSON number, so its appearance as "1" shows that numeric ids become text.
        f_->service().server().scriptOnce(
            "GET", "/accounts",
            service::Fault{
                200,
                "[{\"id\":1,\"name\":\"By "
                "source\",\"environment\":\"paper\",\"source\":\"tradingview\",\"provider\":\"x\"},"
                "{\"id\":\"2\",\"name\":\"By "
                "provider\",\"environment\":\"paper\",\"source\":\"other\",\"provider\":\"tradingview\"},"
                "{\"id\":\"3\",\"name\":\"Live\",\"environment\":\"live\",\"source\":\"tradingview\","
                "\"provider\":\"tradingview\"},"
                "{\"id\":\"4\",\"name\":\"Other\",\"environment\":\"paper\",\"provider\":\"coinbase\"}]"});
        // The refresh asks for the accounts again and receives the scripted list; the form is
        // opened afterwards and so starts with it.
        test::waitFor(controller().refresh());
        ImportState &state = openCsv();
        const auto offered = state.accounts();
        QCOMPARE(offered.size(), std::size_t(2));
        QCOMPARE(offered[0], std::make_pair(QStringLiteral("1"), QStringLiteral("By source")));
        QCOMPARE(offered[1], std::make_pair(QStringLiteral("2"), QStringLiteral("By provider")));
        // Without any choice by the user, the first offered account is selected.
        QCOMPARE(state.selectedAccount(), std::optional<QString>("1"));
        QVERIFY(noticeTexts(*window_, false).filter("No TradingView").isEmpty());
    }

    // A notify from the controller updates the form in place: text, cursor, focus and preview stay.
    void csvFormSurvivesNotifies()
    {
        signIn();
        ImportState &state = openCsv();
        window_->activateWindow();
        state.contentField()->setFocus();
        QTest::keyClicks(state.contentField(), "Symbol,Side");
        QTextCursor cursor = state.contentField()->textCursor();
        // Typing leaves the cursor at 11, the end of the text, and setting the text again would
        // move it to 0. Position 3 is neither, so it survives only if the field is left untouched.
        cursor.setPosition(3);
        state.contentField()->setTextCursor(cursor);
        previewCsv(state, csvPreview());
        QPlainTextEdit *field = state.contentField();
        test::waitFor(controller().refresh());
        // Comparing the pointers shows that the same widget is still in use, not a rebuilt one
        // with equal text.
        QCOMPARE(state.contentField(), field);
        QCOMPARE(field->toPlainText(), QStringLiteral("Symbol,Side"));
        QCOMPARE(field->textCursor().position(), 3);
        QVERIFY(state.preview().has_value());
        QVERIFY(button("commitImport"));
    }

    void csvPreviewEnabling_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false;
        // Content of nothing but white space counts as empty for the button, although csvBody
        // shows that spaces around real content are sent as they are.
        QTest::newRow("spaces and line breaks") << "  \n\t\r\n " << false;
        QTest::newRow("text") << "Symbol" << true;
    }

    void csvPreviewEnabling()
    {
        QFETCH(QString, content);
        QFETCH(bool, enabled);
        signIn();
        ImportState &state = openCsv();
        state.contentField()->setPlainText(content);
        QCOMPARE(button("previewImport")->isEnabled(), enabled);
    }

    // Keys in their order, the content untrimmed, the zone's value (not its label).
    void csvBody()
    {
        signIn();
        ImportState &state = openCsv();
        chooseOption(*window_->findChild<PdfSelect *>("importTimeZone"), "New York (daylight saving)");
        chooseOption(*window_->findChild<PdfSelect *>("importAccount"), "TV paper two");
        state.contentField()->setPlainText("  Symbol,Side\n\"A\",\"1,415.61 USD\"\n ");
        previewCsv(state, csvPreview());
        const auto requests = sent("/imports/tradingview/preview");
        QCOMPARE(requests.size(), std::size_t(1));
        // The id is assigned by the database, so the expected body takes it from the form's
        // selection.
        const std::string id = state.selectedAccount()->toStdString();
        // The comparison covers the whole body, so it checks key order as well as values: quotes
        // are escaped, line breaks become \n, and the leading spaces and the trailing space
        // remain.
        QCOMPARE(requests[0].body, "{\"account_id\":\"" + id +
                                       "\",\"source_timezone\":\"America/New_York\",\"content\":\"  "
                                       "Symbol,Side\\n\\\"A\\\",\\\"1,415.61 USD\\\"\\n \"}");
    }

    void csvNothingSentOverTheLimit()
    {
        signIn();
        ImportState &state = openCsv();
        // U+00E9 takes two bytes in UTF-8, so 1,000,001 characters make 2,000,002 bytes, just over
        // the limit. A check that counted characters would let this through.
        state.contentField()->setPlainText(QString(1'000'001, QChar(0x00E9)));
        // The size does not affect the button; it is checked after the click, before anything is
        // sent. No reply is scripted because no request may arrive.
        QVERIFY(button("previewImport")->isEnabled());
        QTest::mouseClick(button("previewImport"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(state.error(), std::optional<QString>("Choose a CSV smaller than 2 MB."));
        QVERIFY(sent("/imports/tradingview/preview").empty());
    }

    void csvPreviewShown()
    {
        signIn();
        ImportState &state = openCsv();
        state.contentField()->setPlainText("Symbol\n");
        previewCsv(state, csvPreview());
        const QStringList texts = visibleTexts(*window_);
        // The numbers come from new_count and duplicate_count in the reply, not from the single
        // row it lists.
        QVERIFY(texts.contains("2 new fills · 1 already saved"));
        QVERIFY(texts.contains("Preview timestamps below are UTC."));
        QVERIFY(noticeTexts(*window_, true).contains("Row 7: Bad price"));
        auto *grid = window_->findChild<DataGrid *>("previewRows");
        QVERIFY(grid);
        QCOMPARE(grid->cellText(0, 0), QStringLiteral("o-1"));
        QCOMPARE(grid->cellText(0, 2), QStringLiteral("BINANCE:TRXUSDT.P"));
        auto *skipped = window_->findChild<ExpansionTile *>("skippedSection");
        QVERIFY(skipped);
        // Skipped rows are offered in a section that starts folded, while row errors are shown as
        // notices straight away.
        QVERIFY(!skipped->isExpanded());
        QCOMPARE(button("commitImport")->text(), QStringLiteral("Import 2 fills"));
        QVERIFY(button("commitImport")->isEnabled());
    }

    void csvSkippedRowsHidden_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("empty list") << QByteArray(
            "{\"new_count\":1,\"can_import\":true,\"rows\":[],\"skipped\":[]}");
        // A missing list is treated like an empty one. Neither reply has any rows, so in both
        // cases the skipped section is left out, while the grid still appears with its empty text.
        QTest::newRow("missing list") << QByteArray("{\"new_count\":1,\"can_import\":true}");
    }

    void csvSkippedRowsHidden()
    {
        QFETCH(QByteArray, reply);
        signIn();
        ImportState &state = openCsv();
        state.contentField()->setPlainText("Symbol\n");
        previewCsv(state, reply);
        QVERIFY(!window_->findChild<ExpansionTile *>("skippedSection"));
        QVERIFY(window_->findChild<DataGrid *>("previewRows"));
        QVERIFY(visibleTexts(*window_).contains(DataGrid::kEmptyText));
    }

    // Importing takes both can_import true and a new_count above zero. A missing flag counts as
    // false and a missing count as zero, so an incomplete reply leaves the button disabled.
    void importButtonRule_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("allowed") << QByteArray("{\"new_count\":3,\"can_import\":true}") << true;
        QTest::newRow("not allowed") << QByteArray("{\"new_count\":3,\"can_import\":false}") << false;
        QTest::newRow("nothing new") << QByteArray("{\"new_count\":0,\"can_import\":true}") << false;
        QTest::newRow("count absent") << QByteArray("{\"can_import\":true}") << false;
        QTest::newRow("flag absent") << QByteArray("{\"new_count\":3}") << false;
    }

    void importButtonRule()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, enabled);
        signIn();
        ImportState &csv = openCsv();
        csv.contentField()->setPlainText("Symbol\n");
        previewCsv(csv, reply);
        QCOMPARE(button("commitImport")->isEnabled(), enabled);

        // Opening the MT5 form replaces the window, so button() finds this form's buttons from
        // here on and csv must no longer be used. The same reply is played to both forms because
        // they share the rule.
        Metatrader5State &mt5 = openMt5();
        loadReport(mt5, "<html></html>");
        mt5.serverField()->setText("Broker-Demo");
        previewMt5(mt5, reply);
        QCOMPARE(button("commitImport")->isEnabled(), enabled);
    }

    void csvPreviewDroppedOnChange_data()
    {
        // The number selects one of the if statements in the test below, so the two lists have to
        // be kept in step.
        QTest::addColumn<int>("change");
        QTest::newRow("content edited") << 0;
        QTest::newRow("account chosen") << 1;
        QTest::newRow("zone chosen") << 2;
        QTest::newRow("file chosen") << 3;
    }

    void csvPreviewDroppedOnChange()
    {
        QFETCH(int, change);
        signIn();
        ImportState &state = openCsv();
        state.contentField()->setPlainText("Symbol\n");
        // A refused preview comes first: the service's detail text must become the form's error,
        // and a later preview must still work. The second reply is queued by previewCsv, since a
        // scripted reply serves one request.
        script("/imports/tradingview/preview", "{\"detail\":\"Row 1 is broken.\"}", 422);
        QTest::mouseClick(button("previewImport"), Qt::LeftButton);
        QTRY_COMPARE(state.error(), std::optional<QString>("Row 1 is broken."));
        previewCsv(state, csvPreview());
        QVERIFY(button("commitImport"));
        if (change == 0) QTest::keyClicks(state.contentField(), "x");
        if (change == 1) chooseOption(*window_->findChild<PdfSelect *>("importAccount"), "TV paper two");
        if (change == 2) chooseOption(*window_->findChild<PdfSelect *>("importTimeZone"), "UTC");
        if (change == 3) {
            dialogs().openAnswer = writeFile("orders.csv", "Symbol,Side\n");
            test::waitFor(state.choose());
        }
        // The state drops the preview at once, but the widgets disappear through the event loop,
        // which is why the button is waited for. Once it has gone, the rest of the preview must
        // have gone with it.
        QVERIFY(!state.preview());
        QTRY_VERIFY(!button("commitImport"));
        QVERIFY(!window_->findChild<QWidget *>("importPreview"));
    }

    void csvCommit()
    {
        signIn();
        ImportState &state = openCsv();
        state.contentField()->setPlainText("Symbol\n");
        previewCsv(state, csvPreview());
        // Earlier loads may already have asked for trades, so the count is taken before the click;
        // a higher one afterwards shows that the commit made the journal load again.
        const auto tradesBefore = server().requestsTo("GET", "/trades").size();
        // The preview lists one skipped row and this reply says three, so the notice can only have
        // taken its number from the commit.
        script("/imports/tradingview/commit", "{\"imported\":2,\"already_imported\":1,\"skipped\":3}");
        QTest::mouseClick(button("commitImport"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QCOMPARE(state.notice(),
                 std::optional<QString>("2 fills imported. 1 already saved. 3 rows skipped."));
        QTRY_VERIFY(
            noticeTexts(*window_, false).contains("2 fills imported. 1 already saved. 3 rows skipped."));
        QVERIFY(!state.preview());
        QVERIFY(!button("commitImport"));
        // The preview goes away after the import, but the text the user entered stays.
        QCOMPARE(state.contentField()->toPlainText(), QStringLiteral("Symbol\n"));
        QTRY_VERIFY(server().requestsTo("GET", "/trades").size() > tradesBefore);
        const auto commits = sent("/imports/tradingview/commit");
        QCOMPARE(commits.size(), std::size_t(1));
        // The commit repeats the previewed request byte for byte, so what is imported is what the
        // user was shown.
        QCOMPARE(commits[0].body, sent("/imports/tradingview/preview")[0].body);
    }

    void csvChooseFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("with a UTF-8 mark") << QByteArray("\xEF\xBB\xBFSymbol,Side\n") << "Symbol,Side\n"
                                           << "";
        // 20,000 lines of 100 bytes, as large an export as is read.
        const QByteArray limit = (QByteArray(99, 'a') + '\n').repeated(20'000);
        QTest::newRow("exactly the limit") << limit << QString(limit) << "";
        QTest::newRow("over the limit") << QByteArray(2'000'001, 'a') << ""
                                        << "Choose a CSV smaller than 2 MB.";
        // Unlike the MT5 form, this one answers undecodable bytes with a general message.
        QTest::newRow("not UTF-8") << QByteArray("Symbol\xC3\x28") << ""
                                   << "The request could not be completed. Please try again.";
    }

    void csvChooseFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, content);
        QFETCH(QString, error);
        signIn();
        ImportState &state = openCsv();
        // Rows that fail expect an empty field, so a file that cannot be used clears the earlier
        // text. csvChooseCancelled shows the other case, where the text is kept.
        state.contentField()->setPlainText("old text");
        dialogs().openAnswer = writeFile("orders.csv", bytes);
        // Emptied so that the count and index 0 below refer to the choice made by this test.
        dialogs().openRequests.clear();
        test::waitFor(state.choose());
        QCOMPARE(dialogs().openRequests.size(), 1);
        const FileTypeGroup &group = dialogs().openRequests[0].types.at(0);
        QCOMPARE(group.label, QStringLiteral("Order history CSV"));
        QCOMPARE(group.extensions, QStringList{"csv"});
        QCOMPARE(group.uniformTypes, QStringList{"public.comma-separated-values-text"});
        QCOMPARE(state.contentField()->toPlainText(), content);
        QCOMPARE(state.error().value_or(QString()), error);
        // The file name is set only when the file was accepted; after an error it stays empty.
        QCOMPARE(state.fileName(), error.isEmpty() ? QStringLiteral("orders.csv") : QString());
    }

    void csvChooseCancelled()
    {
        signIn();
        ImportState &state = openCsv();
        state.contentField()->setPlainText("kept");
        // A dialog without an answer stands for the user closing it without choosing a file.
        dialogs().openAnswer.reset();
        test::waitFor(state.choose());
        QCOMPARE(state.contentField()->toPlainText(), QStringLiteral("kept"));
    }

    // ---- MetaTrader 5 report

    void mt5Enabling_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<bool>("enabled");
        // Lengths are judged after trimming: " A " is one letter, and the server name needs at
        // least two.
        QTest::newRow("padded one letter") << " A "
                                           << "USD" << false;
        QTest::newRow("two letters") << "AB"
                                     << "USD" << true;
        // Lower case is accepted here because the request upper-cases the currency, as mt5Body
        // shows.
        QTest::newRow("lower-case currency") << "AB"
                                             << "eur" << true;
        QTest::newRow("two-letter currency") << "AB"
                                             << "EU" << false;
        // Three characters are typed, but only two remain after trimming, one short of a currency
        // code.
        QTest::newRow("padded currency") << "AB"
                                         << " EU" << false;
    }

    void mt5Enabling()
    {
        QFETCH(QString, server);
        QFETCH(QString, currency);
        QFETCH(bool, enabled);
        signIn();
        Metatrader5State &state = openMt5();
        // Both fields are filled before the report is loaded, so the first check fails only for
        // want of a report and the last one depends on the row's values.
        state.serverField()->setText(server);
        state.currencyField()->setText(currency);
        QVERIFY(!button("previewImport")->isEnabled()); // no report yet
        loadReport(state, "<html></html>");
        QCOMPARE(button("previewImport")->isEnabled(), enabled);
    }

    void mt5Fields()
    {
        signIn();
        Metatrader5State &state = openMt5();
        QCOMPARE(state.currencyField()->text(), QStringLiteral("USD"));
        QCOMPARE(state.timeZoneField()->text(), QStringLiteral("UTC"));
        QCOMPARE(state.serverField()->text(), QString());
        QCOMPARE(state.accountType(), QStringLiteral("paper"));
        state.currencyField()->clear();
        // Four letters are typed and the fourth is refused; the three that remain keep their lower
        // case in the field.
        QTest::keyClicks(state.currencyField(), "eurx");
        QCOMPARE(state.currencyField()->text(), QStringLiteral("eur"));
        QCOMPARE(state.serverField()->maxLength(), 100);
        QCOMPARE(state.timeZoneField()->maxLength(), 64);
    }

    void mt5ChooseReport_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("UTF-16LE") << bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}) << "AB"
                                  << "";
        // This file is accepted without an error and its name is kept, but its text is empty, so
        // the preview button still has to stay disabled.
        QTest::newRow("mark alone") << bytesOf({0xFF, 0xFE}) << ""
                                    << "";
        QTest::newRow("odd UTF-16") << bytesOf({0xFF, 0xFE, 0x41, 0x00, 0x42}) << "" << kWrongFile;
        QTest::newRow("UTF-16 without a mark") << bytesOf({0x3C, 0x00, 0x68, 0x00}) << "" << kWrongFile;
        QTest::newRow("invalid UTF-8") << bytesOf({0x3C, 0xC3, 0x28}) << "" << kWrongFile;
        QTest::newRow("exactly the limit")
            << QByteArray(2'000'000, 'a') << QString(2'000'000, QChar('a')) << "";
        QTest::newRow("over the limit") << QByteArray(2'000'001, 'a') << ""
                                        << "Choose a report smaller than 2 MB.";
    }

    void mt5ChooseReport()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, error);
        signIn();
        Metatrader5State &state = openMt5();
        // With a server name set and the currency at its default USD, the report text is all that
        // decides the button at the end of the test.
        state.serverField()->setText("Broker-Demo");
        dialogs().openRequests.clear();
        loadReport(state, bytes);
        const FileTypeGroup &group = dialogs().openRequests.at(0).types.at(0);
        QCOMPARE(group.label, QStringLiteral("MT5 History HTML"));
        QCOMPARE(group.extensions, QStringList({"html", "htm"}));
        QCOMPARE(group.uniformTypes, QStringList{"public.html"});
        QCOMPARE(state.reportText(), text);
        QCOMPARE(state.error().value_or(QString()), error);
        QCOMPARE(state.fileName(), error.isEmpty() ? QStringLiteral("report.html") : QString());
        QCOMPARE(button("previewImport")->isEnabled(), !text.isEmpty());
    }

    // Keys in order, trimmed and upper-cased fields, an empty zone as an empty text, unpaired surrogates as
    // U+FFFD.
    void mt5Body()
    {
        signIn();
        Metatrader5State &state = openMt5();
        // After the mark come the units 003C, D83D, 0000 and 003E. D83D is followed by a zero and
        // not by a low surrogate, so it is unpaired: the body must carry the opening bracket,
        // U+FFFD, an escaped zero and the closing bracket.
        loadReport(state, bytesOf({0xFF, 0xFE, 0x3C, 0x00, 0x3D, 0xD8, 0x00, 0x00, 0x3E, 0x00}));
        state.serverField()->setText("  Broker-Demo ");
        state.currencyField()->setText("eur");
        // A blank time zone is trimmed to an empty text and still sent under its key; the form
        // does not put UTC back in its place.
        state.timeZoneField()->setText("   ");
        chooseOption(*window_->findChild<PdfSelect *>("mt5AccountType"), "Real → Live journal");
        previewMt5(state, mt5Preview());
        const auto requests = sent("/imports/metatrader5/preview");
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(
            requests[0].body,
            std::string("{\"broker_server\":\"Broker-Demo\",\"environment\":\"live\",\"currency\":\"EUR\","
                        "\"source_timezone\":\"\",\"content\":\"<"
                        "\xEF\xBF\xBD"
                        "\\u0000>\"}"));
    }

    void mt5PreviewShown()
    {
        signIn();
        Metatrader5State &state = openMt5();
        loadReport(state, "<html></html>");
        state.serverField()->setText("Broker-Demo");
        // The form's account type is left at its default, paper, so the heading "Live / real"
        // below has to come from the reply.
        previewMt5(state, mt5Preview("live"));
        const QStringList texts = visibleTexts(*window_);
        QVERIFY(texts.contains("MT5 12345 on Broker-Demo"));
        QVERIFY(texts.contains("Live / real · 2 new · 0 already saved"));
        // The amount is shown just as the reply gives it, with the space between the thousands,
        // and the currency is added behind it.
        QVERIFY(texts.contains("Report position result: 3 000.00 USD"));
        QVERIFY(texts.contains(
            "Result = reported profit + signed commission + swap + fee. Times below are UTC."));
        const QStringList plain = noticeTexts(*window_, false);
        QVERIFY(plain.contains("Check the server time zone"));
        // The numeric warning is turned into text and shown, not dropped.
        QVERIFY(plain.contains("42"));
        QVERIFY(noticeTexts(*window_, true).contains("Row 9: No close time"));
        auto *grid = window_->findChild<DataGrid *>("previewRows");
        QCOMPARE(grid->cellText(0, 1), QStringLiteral("EURUSD.Z"));
        QCOMPARE(grid->cellText(0, 10), QStringLiteral("11.30"));
        QCOMPARE(button("commitImport")->text(), QStringLiteral("Import 2 closed positions"));
    }

    void mt5PreviewDroppedOnChange_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("server edited") << 0;
        QTest::newRow("currency edited") << 1;
        QTest::newRow("zone edited") << 2;
        QTest::newRow("account type chosen") << 3;
        QTest::newRow("report chosen") << 4;
    }

    void mt5PreviewDroppedOnChange()
    {
        QFETCH(int, change);
        signIn();
        Metatrader5State &state = openMt5();
        loadReport(state, "<html></html>");
        state.serverField()->setText("Broker-Demo");
        previewMt5(state, mt5Preview());
        QVERIFY(button("commitImport"));
        if (change == 0) QTest::keyClicks(state.serverField(), "x");
        // Removing one letter turns USD into US, which is also too short for a new preview; the
        // old preview has to go all the same.
        if (change == 1) QTest::keyClick(state.currencyField(), Qt::Key_Backspace);
        if (change == 2) QTest::keyClicks(state.timeZoneField(), "+2");
        if (change == 3)
            chooseOption(*window_->findChild<PdfSelect *>("mt5AccountType"), "Real → Live journal");
        // The new report has the same file name as the first, so only its content differs.
        if (change == 4) loadReport(state, "<html>other</html>");
        QVERIFY(!state.preview());
        QTRY_VERIFY(!button("commitImport"));
    }

    void mt5CommitSwitchesEnvironment_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("named");
        QTest::newRow("live") << "live"
                              << "Real → Live journal"
                              << "Live";
        QTest::newRow("paper") << "paper"
                               << "Demo → Paper journal"
                               << "Paper";
    }

    void mt5CommitSwitchesEnvironment()
    {
        QFETCH(QString, type);
        QFETCH(QString, option);
        QFETCH(QString, named);
        signIn();
        // Starts in the opposite environment, so that arriving at the expected one proves that the
        // commit made the switch.
        test::waitFor(controller().selectEnvironment(type == "live" ? "paper" : "live"));
        Metatrader5State &state = openMt5();
        loadReport(state, "<html></html>");
        state.serverField()->setText("Broker-Demo");
        chooseOption(*window_->findChild<PdfSelect *>("mt5AccountType"), option);
        // The reply says paper in both rows. The live row must still end in the live journal, so
        // the switch follows the account type chosen in the form and not the preview.
        previewMt5(state, mt5Preview());
        // Counted after the environment was selected above, so the requests made by that step are
        // not mistaken for those that follow the commit.
        const auto tradesBefore = server().requestsTo("GET", "/trades").size();
        script("/imports/metatrader5/commit", "{\"imported\":2,\"already_imported\":0}");
        QTest::mouseClick(button("commitImport"), Qt::LeftButton);
        QTRY_VERIFY(!state.busy());
        QTRY_COMPARE(controller().journalData().environment(), type);
        QCOMPARE(state.notice(),
                 std::optional<QString>("2 closed positions imported; 0 already saved. Open " + named +
                                        " to review them."));
        QVERIFY(!state.preview());
        // The loaded report stays in the form after the import; only the preview is removed.
        QCOMPARE(state.reportText(), QStringLiteral("<html></html>"));
        QTRY_VERIFY(server().requestsTo("GET", "/trades").size() >= tradesBefore + 2);
        QCOMPARE(sent("/imports/metatrader5/commit").at(0).body,
                 sent("/imports/metatrader5/preview").at(0).body);
    }

    void mt5ServiceFailureKeepsForm()
    {
        signIn();
        Metatrader5State &state = openMt5();
        loadReport(state, "<html></html>");
        state.serverField()->setText("Broker-Demo");
        // A refusal with status 422 carries its reason in detail, and the form must show that text
        // word for word.
        script(
            "/imports/metatrader5/preview",
            "{\"detail\":\"This is a strategy-tester report. Export the account history report instead.\"}",
            422);
        QTest::mouseClick(button("previewImport"), Qt::LeftButton);
        QTRY_VERIFY(state.error().has_value());
        QCOMPARE(
            *state.error(),
            QStringLiteral("This is a strategy-tester report. Export the account history report instead."));
        QCOMPARE(state.serverField()->text(), QStringLiteral("Broker-Demo"));
        QCOMPARE(state.reportText(), QStringLiteral("<html></html>"));
        // With the fields and report still in place the button is enabled again, so the user can
        // correct something and try once more without loading the file anew.
        QVERIFY(button("previewImport")->isEnabled());
    }
};

QTEST_MAIN(TestImports)
#include "test_imports.moc"
