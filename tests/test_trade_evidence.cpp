/*
 * Checks how chart evidence of a trade is captioned, fetched, shown and exported. Data-driven
 * tests at the top feed small JSON rows to pure functions. The panel tests then script HTTP
 * answers on the fixture's in-process service, build a panel that starts loading by itself, and
 * wait until its state or its widgets show the outcome. Answers therefore have to be scripted
 * before the panel is built, and replaced widgets have to be flushed before tiles are counted. The
 * last tests cover the chart dialog, the device folder panel and the classic notes view.
 */
#include "accounts/auth.h"
#include "core/device_notes.h"
#include "core/json.h"
#include "demo/demo_charts.h"
#include "demo/demo_seed.h"
#include "journal/classic_device_evidence.h"
#include "journal/device_storage_panel.h"
#include "journal/note_view.h"
#include "journal/trade_chart_dialog.h"
#include "journal/trade_charts.h"
#include "journal/trade_notes_scope.h"
#include "journal/trade_snapshot_panel.h"
#include "platform/plugin_registry.h"
#include "support/controller_fixture.h"
#include "support/task_helpers.h"
#include "support/widget_helpers.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace ambrel;
using namespace ambrel::test;
using namespace std::chrono_literals;

namespace {

// For fixture text written in these tests. The text has to be a JSON object: there is no error
// path for broken text, an array or a plain value.
boost::json::object object(const QByteArray &text)
{
    return parseJson(text).value().as_object();
}

// A one-colour picture compresses to few bytes, which leaves room to pad it up to the limits that
// the size tests probe. The bytes are a real PNG, so code that decodes them gets a drawable image.
QByteArray png(QColor colour = QColor(40, 120, 200), QSize size = QSize(90, 60))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture that still decodes, padded to exactly `size` bytes.
QByteArray pngOfSize(qsizetype size)
{
    // The zeros go after the end of the PNG data, where a decoder no longer reads. `size` must not
    // be below the length of the bare picture, because this can add bytes but not cut them.
    QByteArray bytes = png();
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// Wraps the bytes as the service answers an image request. Empty bytes give {"image_base64":""},
// which the empty case of previewSizeLimit relies on.
QByteArray imageAnswer(const QByteArray &bytes)
{
    return R"({"image_base64":")" + bytes.toBase64() + R"("})";
}

// A failed check in here returns from this helper, not from the test that called it, so the caller
// runs on with the file missing or incomplete although the test is already marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Widgets given to deleteLater() stay in the object tree until the event loop gets to them.
// Sending those events now, for every receiver, makes the next findChildren() see current widgets
// instead of replaced ones.
void processDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One string per tile, with its label texts joined by " | ", so that a whole tile can be compared
// at once. An entry tile without a chart reads "Entry | No saved Entry chart | ..." and so on.
QStringList tileTexts(QWidget &root)
{
    // Without this flush, tiles that were replaced but not yet deleted would be listed beside the
    // new ones and the tile counts would be too high.
    processDeletes();
    QStringList texts;
    for (QWidget *tile : root.findChildren<QWidget *>(QStringLiteral("chartTile"))) {
        QStringList parts;
        for (QLabel *label : tile->findChildren<QLabel *>())
            parts.append(label->text());
        texts.append(parts.join(QStringLiteral(" | ")));
    }
    return texts;
}

// The id goes into the path as it is given, so one with reserved characters has to be passed in
// already encoded. The temporary byte array lives until the call returns, which keeps the pointer
// from constData() valid long enough.
int imageRequests(ControllerFixture &f, const QString &id)
{
    return f.requestsTo("GET", ("/trade-snapshots/image/" + id).toUtf8().constData());
}

// Counts picture downloads for whatever id, so a test can show that no unexpected picture was
// asked for. rfind(prefix, 0) == 0 is a starts-with test: it looks at position 0 alone.
int imageRequestsInAll(ControllerFixture &f)
{
    int count = 0;
    for (const auto &request : f.service().server().requests()) {
        if (request.path.rfind("/trade-snapshots/image/", 0) == 0) ++count;
    }
    return count;
}

// Keeps the order of the server's request log, so a test can check which picture was asked for
// first and not just how many were.
QStringList imagePathsInOrder(ControllerFixture &f)
{
    QStringList paths;
    for (const auto &request : f.service().server().requests()) {
        if (request.path.rfind("/trade-snapshots/image/", 0) == 0)
            paths.append(QString::fromStdString(request.path));
    }
    return paths;
}

// The ids come in the order findChildren() walks the widget tree, which the tests compare with the
// expected order of the notes. Replaced views are flushed first so that a note is not listed
// twice.
QStringList noteIds(QWidget &root)
{
    processDeletes();
    QStringList ids;
    for (LocalNoteViewState *view : root.findChildren<LocalNoteViewState *>())
        ids.append(toQString(view->note().at("id").as_string()));
    return ids;
}

// The visibility test matters: a dialog that was closed but not yet deleted is still a top-level
// widget and would otherwise be found. Returns null when no such dialog is open, which the tests
// use to wait for closing.
QDialog *openDialog(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->objectName() == name && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// The same search as openDialog(), fixed to the chart dialog. It looks the dialog up afresh at
// each call, so a pointer from an earlier call should not be used after the dialog has closed.
QDialog *openChartDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->objectName() == u"tradeChartDialog" && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

// The trade lasts exactly one hour. Its two times are the bounds that deviceChartRows_data()
// repeats in milliseconds, its id 42 is in the scripted service paths, and the slash in its symbol
// is what the export test expects to see replaced.
const QByteArray kTrade = R"({"id":42,"symbol":"EUR/USD","account_id":7,"opened_at":"2025-03-03T14:00:00Z",
                              "closed_at":"2025-03-03T15:00:00Z"})";

// Six service rows: two entry charts, one exit chart, three older attachments.
const QByteArray kSixRows = R"([
 {"id":1,"has_image":true,"source_kind":"mt5_auto_chart","timeframe":16385,"captured_at":"2025-03-03T14:00:05Z",
  "document":{"capture":{"phase":"entry"}}},
 {"id":2,"has_image":true,"source_kind":"mt5_auto_chart","timeframe":5,"captured_at":"2025-03-03T14:01:00Z",
  "document":{"capture":{"phase":"entry","kind":"broker_candle_chart"}}},
 {"id":3,"has_image":true,"source_kind":"mt5_auto_chart","timeframe":16385,"captured_at":"2025-03-03T15:00:02Z",
  "document":{"capture":{"phase":"exit"}}},
 {"id":4,"has_image":true,"created_at":"2025-03-02T10:00:00Z","document_sha256":"0123456789abcdef0123"},
 {"id":5,"has_image":true,"created_at":"2025-03-01T10:00:00Z","document_sha256":"fedcba9876543210"},
 {"id":6,"has_image":true,"created_at":"2025-02-28T10:00:00Z"}
])";

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot named X_data
// before X to fill its table. The class has no fields, so a test hands nothing on to the next
// through it.
class TestTradeEvidence : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void snapshotLabel_data();
    void snapshotLabel();
    void positionEndpoint_data();
    void positionEndpoint();
    void deviceChartRows_data();
    void deviceChartRows();
    void deviceRowShape();
    void deviceRowsOpenBounds();
    void exportName_data();
    void exportName();

    void noRequestWithoutPath();
    void openingPhase();
    void previewsOnlyForCandidatesOneAtATime();
    void previewArrivalStylesNoOldTileAgain();
    void earlierChartsGetPreviews();
    void previewSizeLimit_data();
    void previewSizeLimit();
    void failedPreviewRetriedNextPass();
    void fullViewSizeLimit_data();
    void fullViewSizeLimit();
    void lateAnswersDropped_data();
    void lateAnswersDropped();
    void reloadStopsAfterSignOut();
    void tileStates();
    void olderSnapshots();
    void panelFollowsItsContent();
    void sourceLineAndHint();
    void exportWritesRecord();
    void deviceChartsBesideServiceCharts();
    void demoJournalCharts();

    void chartDialogZoomAndClose();
    void chartDialogUndecodable();

    void deviceFilesPanel();
    void deviceFilesPanelSignedOut();

    void classicUsesScopeStore();
    void classicOpensOwnStore();
    void classicSignedOut();
};

// ---- captions and rows

void TestTradeEvidence::snapshotLabel_data()
{
    // The table pairs a service or device row with the caption it must get. Which caption applies
    // depends on source_kind first, then on status, phase and timeframe.
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("caption");
    // The timeframe is pasted in as raw JSON, so a case can pass a number or, with its own quotes,
    // a string.
    const auto mt4 = [](const char *timeframe, const char *phase) {
        return QByteArray(R"({"source_kind":"mt4_auto_chart","timeframe":)") + timeframe +
               R"(,"document":{"capture":{"phase":")" + phase + R"("}}})";
    };
    // MT4 timeframes count minutes: 240 / 60 = 4 gives H4.
    QTest::newRow("mt4 240") << mt4("240", "entry") << "Exact MT4 chart · entry · H4";
    // The hours are whole: 90 / 60 = 1 with the rest dropped, so 90 minutes reads H1 and not M90.
    QTest::newRow("mt4 90") << mt4("90", "exit") << "Exact MT4 chart · exit · H1";
    QTest::newRow("mt4 15") << mt4("15", "entry") << "Exact MT4 chart · entry · M15";
    // From a day upwards the unit changes: 1440 minutes is one day, 10080 is 7 * 1440 and so a
    // week, and 43200 is 30 * 1440 and reads as a month.
    QTest::newRow("mt4 1440") << mt4("1440", "entry") << "Exact MT4 chart · entry · D1";
    QTest::newRow("mt4 10080") << mt4("10080", "entry") << "Exact MT4 chart · entry · W1";
    // The same value as a JSON string must give the same caption as a number would.
    QTest::newRow("mt4 43200 as text") << mt4("\"43200\"", "entry") << "Exact MT4 chart · entry · MN1";
    // Without a document there is no phase to read, and the caption falls back to "execution".
    QTest::newRow("mt4 no phase") << QByteArray(R"({"source_kind":"mt4_auto_chart","timeframe":60})")
                                  << "Exact MT4 chart · execution · H1";
    // Here the whole capture object is pasted in, so a case can leave out the phase or add a kind.
    const auto mt5 = [](const char *timeframe, const char *capture) {
        return QByteArray(R"({"source_kind":"mt5_auto_chart","timeframe":)") + timeframe +
               R"(,"document":{"capture":)" + capture + "}}";
    };
    // MT5 codes hours as 16384 plus the hour count: 16388 - 16384 = 4 gives H4. Read as minutes,
    // the way MT4 values are, the same number would give a wrong caption.
    QTest::newRow("mt5 16388") << mt5("16388", R"({"phase":"exit"})") << "Exact MT5 chart · exit · H4";
    QTest::newRow("mt5 16385") << mt5("16385", R"({"phase":"entry"})") << "Exact MT5 chart · entry · H1";
    QTest::newRow("mt5 16396") << mt5("16396", R"({"phase":"entry"})") << "Exact MT5 chart · entry · H12";
    // 16408 - 16384 = 24 hours, which reads D1 and not H24.
    QTest::newRow("mt5 16408") << mt5("16408", R"({"phase":"entry"})") << "Exact MT5 chart · entry · D1";
    // Weeks and months have their own bases: 32768 + 1 is one week, 49152 + 1 is one month.
    QTest::newRow("mt5 32769") << mt5("32769", R"({"phase":"entry"})") << "Exact MT5 chart · entry · W1";
    QTest::newRow("mt5 49153") << mt5("49153", R"({"phase":"entry"})") << "Exact MT5 chart · entry · MN1";
    // 60 means an hour in MT4 but is no MT5 code, so the caption says "Chart" instead of guessing
    // a period.
    QTest::newRow("mt5 60") << mt5("60", R"({"phase":"entry"})") << "Exact MT5 chart · entry · Chart";
    // The bare hour base, with zero hours added, is no timeframe either.
    QTest::newRow("mt5 16384") << mt5("16384", R"({"phase":"entry"})") << "Exact MT5 chart · entry · Chart";
    // The capture kind replaces the lead of the caption, since these candles are not a picture of
    // the user's own chart. The phase is missing here, so "execution" stands in, and 5 is read as
    // five minutes.
    QTest::newRow("mt5 candles") << mt5("5", R"({"kind":"broker_candle_chart"})")
                                 << "Broker candles (no indicators) · execution · M5";
    // The status decides before anything else: the timeframe is given but does not get into the
    // caption.
    QTest::newRow("mt5 no chart")
        << QByteArray(R"({"source_kind":"mt5_auto_chart","status":"no_chart","timeframe":5})")
        << "No matching MT5 chart was open";
    QTest::newRow("mt5 failed") << QByteArray(R"({"source_kind":"mt5_auto_chart","status":"failed"})")
                                << "MT5 could not capture this chart";
    // A row without a source kind is named by the first 12 characters of its document hash.
    QTest::newRow("saved hash")
        << QByteArray(
               R"({"document_sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"})")
        << "Saved record · 9f86d081884c";
    // A hash shorter than 12 characters is used whole.
    QTest::newRow("saved short hash") << QByteArray(R"({"document_sha256":"abc"})") << "Saved record · abc";
    // With no hash the caption ends after the separator, trailing space included.
    QTest::newRow("saved no hash") << QByteArray(R"({"id":3})") << "Saved record · ";
    // A device file without a source kind must not pass for a saved service record, which the
    // missing hash would otherwise make it.
    QTest::newRow("device without capture")
        << QByteArray(R"({"device_file":"/x/a.png","has_image":true})") << "Earlier device chart";
}

void TestTradeEvidence::snapshotLabel()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, caption);
    // The namespace is needed here: inside the class the plain name finds the test slot itself,
    // which hides the function under test.
    QCOMPARE(ambrel::snapshotLabel(object(row)), caption);
}

void TestTradeEvidence::positionEndpoint_data()
{
    QTest::addColumn<QByteArray>("position");
    QTest::addColumn<QString>("path"); // empty: none
    // The position id is text and keeps its leading zeros, as 00123 and 123 are different ids. The
    // space in the account becomes %20.
    QTest::newRow("leading zeros, spaced account")
        << QByteArray(R"({"source_position_id":"00123","account_id":"a b"})")
        << "/trade-snapshots/positions/a%20b/00123";
    // Numeric ids are accepted too and written out in plain decimal digits.
    QTest::newRow("numbers") << QByteArray(R"({"source_position_id":930000007,"account_id":7})")
                             << "/trade-snapshots/positions/7/930000007";
    // A raw slash would split the account into two path segments, so it is encoded as %2F. The
    // marks !*'()~ stay as they are.
    QTest::newRow("component marks kept")
        << QByteArray(R"({"source_position_id":"1","account_id":"a/b!*'()~"})")
        << "/trade-snapshots/positions/a%2Fb!*'()~/1";
    // Thirty digits is the longest id accepted; the next case, with one digit more, gets no path.
    // Both are far beyond 64 bits, so the id has to be handled as text.
    QTest::newRow("30 digits")
        << QByteArray(R"({"source_position_id":"123456789012345678901234567890","account_id":"1"})")
        << "/trade-snapshots/positions/1/123456789012345678901234567890";
    QTest::newRow("31 digits")
        << QByteArray(R"({"source_position_id":"1234567890123456789012345678901","account_id":"1"})") << "";
    QTest::newRow("letters") << QByteArray(R"({"source_position_id":"12a","account_id":"1"})") << "";
    // JSON turns the \n into a real line break. A pattern that ends in a plain $ can match just
    // before a final line break, so this case makes sure that the whole id is checked.
    QTest::newRow("trailing newline")
        << QByteArray(R"({"source_position_id":"12\n","account_id":"1"})") << "";
    // An empty account would leave an empty path segment, so it is refused just like a missing
    // one.
    QTest::newRow("empty account") << QByteArray(R"({"source_position_id":"12","account_id":""})") << "";
    QTest::newRow("no account") << QByteArray(R"({"source_position_id":"12"})") << "";
    QTest::newRow("no id") << QByteArray(R"({"account_id":"1"})") << "";
}

void TestTradeEvidence::positionEndpoint()
{
    QFETCH(QByteArray, position);
    QFETCH(QString, path);
    const std::optional<QString> endpoint = positionSnapshotsEndpoint(object(position));
    QCOMPARE(endpoint.value_or(QString()), path);
}

void TestTradeEvidence::deviceChartRows_data()
{
    // Image notes of trade 42 (opened 14:00:00.000, closed 15:00:00.000 UTC); the expected rows as id:phase.
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("expected");
    // kTrade's opening, 2025-03-03 14:00:00 UTC, in milliseconds; the closing is 3600 * 1000
    // later. The cases one millisecond outside the trade depend on these matching kTrade exactly.
    const qint64 opened = 1741010400000;
    const qint64 closed = opened + 3600000;
    // Closes the capture object but not the note around it, so a case can append more note fields.
    // deviceChartRows() adds the last brace.
    const auto capture = [](const QByteArray &inner) {
        return QByteArray(R"("kind":"image","saved":true,"file":"c.png","capture":{)") + inner + "}";
    };
    // The phase comes out in lower case, whatever case the capture used.
    QTest::newRow("phase from capture, any case")
        << capture(R"("phase":"Entry","deal_ticket":5)") << "n:entry";
    // The capture names no phase here, so the first word of the note's text supplies it.
    QTest::newRow("phase from the note text")
        << capture(R"("deal_ticket":5)") + R"(,"text":"Exit · H1 · EURUSD")"
        << "n:exit";
    // "execution" does not say which side of the trade it was, so the deal time decides: equal to
    // the closing time means exit.
    QTest::newRow("execution at the close is the exit")
        << capture(R"("phase":"execution","deal_ticket":5,"deal_time_msc":)" + QByteArray::number(closed))
        << "n:exit";
    // The deal time is given as a string this time and must still compare equal to the opening
    // time.
    QTest::newRow("reversal at the opening is the entry")
        << capture(R"("phase":"reversal","deal_ticket":5,"deal_time_msc":")" + QByteArray::number(opened) +
                   "\"")
        << "n:entry";
    // Five milliseconds after the opening matches neither end, so the chart belongs to the trade
    // but is neither its entry nor its exit.
    QTest::newRow("execution in between is attached")
        << capture(R"("phase":"execution","deal_time_msc":)" + QByteArray::number(opened + 5))
        << "n:attached";
    QTest::newRow("unknown phase is attached") << capture(R"("phase":"scale-in")") << "n:attached";
    // The bounds include the trade's own times: a deal at the closing time is kept above, one
    // millisecond later it is no longer part of this trade.
    QTest::newRow("one ms after the close is dropped")
        << capture(R"("phase":"exit","deal_time_msc":)" + QByteArray::number(closed + 1)) << "";
    QTest::newRow("one ms before the opening is dropped")
        << capture(R"("phase":"entry","deal_time_msc":)" + QByteArray::number(opened - 1)) << "";
    // A saved picture without a capture still gives a row, since there is no deal time that could
    // rule it out.
    QTest::newRow("no capture is attached")
        << QByteArray(R"("kind":"image","saved":true,"file":"c.png")") << "n:attached";
    QTest::newRow("unsaved") << QByteArray(R"("kind":"image","saved":false,"file":"c.png")") << "";
    // `saved` has to be the JSON value true; the string "true" does not count.
    QTest::newRow("saved as text") << QByteArray(R"("kind":"image","saved":"true","file":"c.png")") << "";
    QTest::newRow("audio") << QByteArray(R"("kind":"audio","saved":true,"file":"c.wav")") << "";
    QTest::newRow("no file") << QByteArray(R"("kind":"image","saved":true)") << "";
    // A name that climbs out of the notes folder gives no row, so a note cannot make the panel
    // show a file from elsewhere.
    QTest::newRow("refused file name")
        << QByteArray(R"("kind":"image","saved":true,"file":"../c.png")") << "";
}

// Puts one note on disk, loads it through a real DeviceNotes and flattens the resulting rows to
// "id:phase". An empty expected text therefore means that the note gave no row.
void TestTradeEvidence::deviceChartRows()
{
    QFETCH(QByteArray, fields);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    // The note names its trade with the string "42" while kTrade's id is the number 42; the two
    // have to match for a row to come out.
    writeFile(folder.filePath("n.json"),
              R"({"id":"n","trade":"42","created":"2025-03-03T14:30:00.000Z","version":2,)" + fields + "}");
    DeviceNotes notes(folder.path());
    test::waitFor(notes.refresh());
    QStringList rows;
    for (const boost::json::object &row : ambrel::deviceChartRows(&notes, object(kTrade)))
        rows.append(toQString(row.at("id").as_string()) + u':' + chartPhase(row));
    QCOMPARE(rows.join(u','), expected);
    // Without a store there are no rows, and the call must cope with the null pointer.
    QVERIFY(ambrel::deviceChartRows(nullptr, object(kTrade)).empty());
}

// Pins the exact row made from a device note, because the panel handles it like a row from the
// service. One note has a capture, the other has none.
void TestTradeEvidence::deviceRowShape()
{
    QTemporaryDir folder;
    writeFile(folder.filePath("n.json"),
              R"({"id":"n","trade":"42","created":"2025-03-03T14:30:00.000Z","kind":"image","saved":true,
                  "file":"c.png","capture":{"phase":"exit","timeframe":16385,"chart_origin":"broker_candles",
                  "deal_ticket":null,"symbol":"EURUSD"},"version":2})");
    writeFile(folder.filePath("m.json"),
              R"({"id":"m","trade":"42","created":"2025-03-03T14:20:00.000Z","kind":"image","saved":true,
                  "file":"d.png","version":2})");
    DeviceNotes notes(folder.path());
    test::waitFor(notes.refresh());
    // The newer note comes first: n was created at 14:30 and m at 14:20, so rows[0] is n although
    // m.json sorts before n.json.
    const std::vector<boost::json::object> rows = ambrel::deviceChartRows(&notes, object(kTrade));
    QCOMPARE(rows.size(), std::size_t(2));
    const QString file = QDir(folder.path()).filePath("c.png");
    // Comparing the JSON text checks the key order and the null ticket as well as the values. The
    // capture is copied in its own order, with the kind added at the end because chart_origin is
    // broker_candles.
    QCOMPARE(QString::fromStdString(toJsonText(rows[0])),
             QStringLiteral(
                 R"({"id":"n","device_file":"%1","has_image":true,"captured_at":"2025-03-03T14:30:00.000Z",)"
                 R"("status":"captured","timeframe":16385,"source_kind":"mt4_auto_chart","document":)"
                 R"({"capture":{"phase":"exit","timeframe":16385,"chart_origin":"broker_candles",)"
                 R"("deal_ticket":null,"symbol":"EURUSD","kind":"broker_candle_chart"}}})")
                 .arg(file));
    // The row's source kind is the MT4 one, so 16385 is taken as minutes: 16385 / 60 gives 273
    // whole hours.
    QCOMPARE(ambrel::snapshotLabel(rows[0]), QStringLiteral("Exact MT4 chart · exit · H273"));
    // Without a capture no source kind is claimed, while the timeframe key stays present with a
    // null value. The caption then falls to the one for earlier device charts.
    QVERIFY(!rows[1].contains("source_kind"));
    QVERIFY(rows[1].at("timeframe").is_null());
    QCOMPARE(ambrel::snapshotLabel(rows[1]), QStringLiteral("Earlier device chart"));
}

// A trade time that is missing or does not parse leaves that side open.
void TestTradeEvidence::deviceRowsOpenBounds()
{
    // The two deal times are extreme on purpose: one lies far after a real trade and the other far
    // before it. A bound that is wrongly applied would drop one of the notes.
    QTemporaryDir folder;
    writeFile(folder.filePath("n.json"),
              R"({"id":"n","trade":"42","created":"2025-03-03T14:30:00.000Z","kind":"image","saved":true,
                  "file":"c.png","capture":{"phase":"execution","deal_time_msc":99999999999999},"version":2})");
    writeFile(folder.filePath("m.json"),
              R"({"id":"m","trade":"42","created":"2025-03-03T14:20:00.000Z","kind":"image","saved":true,
                  "file":"d.png","capture":{"phase":"exit","deal_time_msc":1},"version":2})");
    DeviceNotes notes(folder.path());
    test::waitFor(notes.refresh());
    QStringList rows;
    for (const boost::json::object &row :
         ambrel::deviceChartRows(&notes, object(R"({"id":42,"opened_at":"not a time"})")))
        rows.append(toQString(row.at("id").as_string()) + u':' + chartPhase(row));
    // The first trade has an unreadable opening and no closing, so both notes stay, newest first.
    // The execution has no end to compare with and becomes attached; the named exit phase is kept.
    QCOMPARE(rows, QStringList({"n:attached", "m:exit"}));
    // With the opening known, the early deal goes; the close stays open.
    rows.clear();
    for (const boost::json::object &row :
         ambrel::deviceChartRows(&notes, object(R"({"id":42,"opened_at":"2025-03-03T14:00:00Z"})")))
        rows.append(toQString(row.at("id").as_string()));
    // The deal time 1 now lies before the known opening, so m is dropped. With no closing time the
    // far future deal of n is still accepted.
    QCOMPARE(rows, QStringList({"n"}));
}

void TestTradeEvidence::exportName_data()
{
    QTest::addColumn<QByteArray>("trade");
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("name");
    // Characters that could upset a file name are replaced by underscores, one for one; the id may
    // be a number or text.
    QTest::newRow("slash") << QByteArray(R"({"symbol":"EUR/USD"})") << QByteArray(R"({"id":42})")
                           << "Ambrel-EUR_USD-42.json";
    // Letters, digits, underscores and hyphens are kept, in the case they came in.
    QTest::newRow("kept marks") << QByteArray(R"({"symbol":"nas_100-x"})") << QByteArray(R"({"id":"a7"})")
                                << "Ambrel-nas_100-x-a7.json";
    QTest::newRow("spaces and dots") << QByteArray(R"({"symbol":"BTC USD.p"})") << QByteArray(R"({"id":1})")
                                     << "Ambrel-BTC_USD_p-1.json";
    // A missing symbol leaves its place empty, which is why two hyphens follow each other.
    QTest::newRow("no symbol") << QByteArray(R"({})") << QByteArray(R"({"id":1})") << "Ambrel--1.json";
}

void TestTradeEvidence::exportName()
{
    QFETCH(QByteArray, trade);
    QFETCH(QByteArray, row);
    QFETCH(QString, name);
    QCOMPARE(exportFileName(object(trade), object(row)), name);
}

// ---- the panel against the service

void TestTradeEvidence::noRequestWithoutPath()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    // Signing in has already made requests of its own; they are cleared so that the check below
    // sees just those of the panel.
    f.service().server().clearRequests();
    // This trade has no id and no other path is passed in, so there is nothing the panel could ask
    // the service for.
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(),
                             object(R"({"symbol":"EURUSD"})"), true);
    // Nothing signals that a request was not made, so the test gives a stray one time to reach the
    // server.
    QTest::qWait(100);
    for (const auto &request : f.service().server().requests())
        QVERIFY2(request.path.rfind("/trade-snapshots", 0) != 0, request.path.c_str());
    QVERIFY(!panel.snapshotState()->busy());
    // Without a path the panel must not stay in a loading state; it shows its empty entry tile
    // straight away.
    QVERIFY(tileTexts(panel).join(u'\n').contains("No saved Entry chart"));
}

void TestTradeEvidence::openingPhase()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    // Both answers are scripted first because the panels send their list requests without being
    // told to.
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, "[]");
    f.service().scriptOnce("GET", "/trade-snapshots/positions/7/930000007", 200, "[]");
    TradeSnapshotPanel trade(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    const auto position =
        object(R"({"id":"p1","symbol":"EURUSD","account_id":7,"source_position_id":"930000007"})");
    // The position has no trade id, so its path is passed in explicitly. The last argument opens
    // the panel on the entry phase, because an open position has no exit to compare with.
    TradeSnapshotPanel open(f.controller().journalData(), f.controller().session(), f.controller().requests(),
                            f.controller().api(), position, true, positionSnapshotsEndpoint(position),
                            nullptr, true);
    QCOMPARE(trade.snapshotState()->phase(), QStringLiteral("compare"));
    QCOMPARE(open.snapshotState()->phase(), QStringLiteral("entry"));
    QTRY_COMPARE(f.requestsTo("GET", "/trade-snapshots/positions/7/930000007"), 1);
    QTRY_COMPARE(f.requestsTo("GET", "/trade-snapshots/42"), 1);
    // The entry phase shows one tile, where compare shows an entry tile and an exit tile.
    QCOMPARE(tileTexts(open).size(), 1);
    QVERIFY(tileTexts(open).first().startsWith("Entry"));
}

// A preview that arrives puts new tiles in place of the old ones, which wait for their deletion where
// they were: none of their widgets is styled again.
void TestTradeEvidence::previewArrivalStylesNoOldTileAgain()
{
    const ScopedStyleSheet sheet(QStringLiteral("QWidget { color: #202020; }"));
    // A request deadline well past the late answer's delay.
    ControllerFixture f(60s, 30s);
    QVERIFY(f.signIn());
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200,
                           R"([{"id":2,"has_image":true},{"id":3,"has_image":true}])");
    f.service().scriptOnce("GET", "/trade-snapshots/image/2", 200, imageAnswer(png()));
    // A Fault with status 200 is an ordinary good answer; it is used here for its delay.
    service::Fault late;
    late.status = 200;
    late.body = imageAnswer(png()).toStdString();
    // Long enough that the first preview is taken in while this one is still on its way, on a busy
    // machine too.
    late.delay = 2s;
    f.service().server().scriptOnce("GET", "/trade-snapshots/image/3", late);
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    // Waits for the state between the two answers: the first picture is shown and the second is
    // still on its way.
    QTRY_COMPARE(state.previews().size(), 1);
    // Collects the visible tiles with everything inside them. Hidden tiles were already replaced
    // by the first picture and are not what the second one puts aside.
    QList<QWidget *> shown;
    for (QWidget *tile : panel.findChildren<QWidget *>("chartTile")) {
        if (tile->isHidden()) continue;
        shown.append(tile);
        shown.append(tile->findChildren<QWidget *>());
    }
    QVERIFY(!shown.isEmpty());
    StyleChanges changes;
    // A filter on the application sees the events of every widget. It is installed just for the
    // stretch in which the second picture arrives, so styling done while the panel was built is
    // not counted.
    qApp->installEventFilter(&changes);
    // The longer timeout leaves room for the two-second delay on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(state.previews().size(), 2, 20000);
    qApp->removeEventFilter(&changes);
    for (QWidget *widget : shown)
        QCOMPARE(changes.of(widget), 0);
    // The old tiles are removed after the style check, so that the count below covers the new
    // pictures alone.
    processDeletes();
    QCOMPARE(panel.findChildren<QWidget *>("chartPicture").size(), 2);
}

void TestTradeEvidence::previewsOnlyForCandidatesOneAtATime()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, kSixRows);
    // The 400 ms delay keeps a request open long enough for a second, parallel one to show up in
    // the log. Row 6 gets no answer because it should not be asked for.
    for (const char *id : {"1", "2", "3", "4", "5"}) {
        service::Fault answer;
        answer.status = 200;
        answer.body = imageAnswer(png()).toStdString();
        answer.delay = 400ms;
        f.service().server().scriptOnce("GET", std::string("/trade-snapshots/image/") + id, answer);
    }
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    QTRY_COMPARE(imageRequestsInAll(f), 1);
    QTest::qWait(150); // the first answer is still on its way: nothing else was asked for
    QCOMPARE(imageRequestsInAll(f), 1);
    QTRY_COMPARE_WITH_TIMEOUT(state.previews().size(), 4, 10000);
    // Compare shows the first entry chart (1), the exit chart (3) and two earlier attachments (4
    // and 5). Row 2 is a second entry chart and row 6 a third attachment, so neither is fetched
    // yet.
    QCOMPARE(imagePathsInOrder(f), QStringList({"/trade-snapshots/image/1", "/trade-snapshots/image/3",
                                                "/trade-snapshots/image/4", "/trade-snapshots/image/5"}));

    // The entry phase shows rows 1 and 2: only 2 is new. Back on compare nothing is fetched again.
    state.choosePhase(QStringLiteral("entry"));
    QTRY_COMPARE(state.previews().size(), 5);
    state.choosePhase(QStringLiteral("compare"));
    // Loading the list again must not drop the pictures already held, or they would all be
    // downloaded a second time.
    test::waitFor(state.load());
    QTest::qWait(100);
    for (const char *id : {"1", "2", "3", "4", "5"})
        QCOMPARE(imageRequests(f, id), 1);
    // Row 6 was not on view in either phase, so its picture was not worth a request.
    QCOMPARE(imageRequests(f, "6"), 0);
}

// The earlier-chart tiles pass over an attachment without a picture; the pictures they show are fetched.
void TestTradeEvidence::earlierChartsGetPreviews()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    // Row 1 has no picture and must not use up one of the two places: they go to rows 2 and 3, and
    // row 4 is left without a request.
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200,
                           R"([{"id":1,"has_image":false},{"id":2,"has_image":true},{"id":3,"has_image":true},
                               {"id":4,"has_image":true}])");
    for (const char *id : {"2", "3"})
        f.service().scriptOnce("GET", QString("/trade-snapshots/image/") + id, 200, imageAnswer(png()));
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    QTRY_COMPARE(state.previews().size(), 2);
    QTest::qWait(100);
    QCOMPARE(imagePathsInOrder(f), QStringList({"/trade-snapshots/image/2", "/trade-snapshots/image/3"}));
    processDeletes();
    QCOMPARE(panel.findChildren<QWidget *>("chartPicture").size(), 2);
}

void TestTradeEvidence::previewSizeLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("shown");
    // The limit is 2 * 1024 * 1024 bytes, counted on the decoded picture. The base64 text sent is
    // about a third longer and must not be what is measured.
    QTest::newRow("largest") << qsizetype(2097152) << true;
    QTest::newRow("one byte over") << qsizetype(2097153) << false;
    // An answer without bytes counts as a failed preview, not as an empty picture.
    QTest::newRow("empty") << qsizetype(0) << false;
}

void TestTradeEvidence::previewSizeLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, shown);
    ControllerFixture f;
    QVERIFY(f.signIn());
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200,
                           R"([{"id":9,"has_image":true,"document":{"capture":{"phase":"entry"}}}])");
    f.service().scriptOnce("GET", "/trade-snapshots/image/9", 200,
                           imageAnswer(size ? pngOfSize(size) : QByteArray()));
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    // Waits for either outcome, since the sum reaches 1 whether the picture was taken or refused.
    // The checks below then tell which it was.
    QTRY_COMPARE(state.previews().size() + state.failedPreviews().size(), 1);
    QCOMPARE(state.previews().contains("9"), shown);
    const QString entryTile = tileTexts(panel).first();
    // A refused picture leaves the tile in place with an offer to retry, so the user can still ask
    // for it.
    QCOMPARE(entryTile.contains("Preview unavailable / click to retry"), !shown);
    QCOMPARE(panel.findChildren<QWidget *>("chartPicture").size(), shown ? 1 : 0);
}

void TestTradeEvidence::failedPreviewRetriedNextPass()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    // The slash in the id shows that the two uses of it differ: the request path has it encoded as
    // %2F, while the state keeps the plain id as its key.
    const QByteArray rows = R"([{"id":"a/b","has_image":true,"document":{"capture":{"phase":"exit"}}}])";
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, rows);
    f.service().scriptOnce("GET", "/trade-snapshots/image/a%2Fb", 500, R"({"detail":"busy"})");
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    QTRY_VERIFY(state.failedPreviews().contains("a/b"));
    QVERIFY(tileTexts(panel).join(u'\n').contains("Preview unavailable / click to retry"));

    // The scripted answers are used up after one request, so the list has to be scripted again for
    // the second pass.
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, rows);
    f.service().scriptOnce("GET", "/trade-snapshots/image/a%2Fb", 200, imageAnswer(png()));
    test::waitFor(state.load());
    QTRY_VERIFY(state.previews().contains("a/b"));
    // Success has to clear the failure mark as well, or the tile would go on offering a retry
    // beside a picture that is there.
    QVERIFY(!state.failedPreviews().contains("a/b"));
    // One failed request and one retry: a failure is tried again on the next load, not in a loop
    // within the same one.
    QCOMPARE(f.requestsTo("GET", "/trade-snapshots/image/a%2Fb"), 2);
}

void TestTradeEvidence::fullViewSizeLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("opens");
    // The full view allows 6,000,000 bytes, a decimal figure and well above the 2 MiB for
    // previews, so a chart can open although its preview was refused.
    QTest::newRow("largest") << qsizetype(6000000) << true;
    QTest::newRow("one byte over") << qsizetype(6000001) << false;
}

void TestTradeEvidence::fullViewSizeLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, opens);
    ControllerFixture f;
    QVERIFY(f.signIn());
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, "[]");
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    // The first load has to be over, because `busy` is checked below as a sign of the full view
    // alone.
    QTRY_VERIFY(!state.busy());
    f.service().scriptOnce("GET", "/trade-snapshots/image/77", 200, imageAnswer(pngOfSize(size)));
    bool done = false;
    // The lambda captures nothing and takes references instead: captures live in the lambda
    // object, not in the coroutine, while these locals outlive the waiting call.
    auto view = [](TradeSnapshotState &state, bool &done) -> QCoro::Task<> {
        co_await state.viewImage(object(R"({"id":77,"has_image":true,"source_kind":"mt5_auto_chart",
                                             "document":{"capture":{"kind":"broker_candle_chart"}}})"));
        done = true;
    };
    // The call returns at its first wait, which lets the test go on and operate the dialog while
    // viewImage() is still pending.
    auto running = view(state, done);
    if (opens) {
        QTRY_VERIFY(openChartDialog());
        QDialog *dialog = openChartDialog();
        // The row carries no timeframe; broker candles are titled M5 all the same.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Broker candle chart · M5"));
        // The state stays busy for as long as the dialog is open, not just during the download.
        QVERIFY(state.busy());
        findByText<QPushButton>(*dialog, "Close")->click();
        QTRY_VERIFY(done);
        QVERIFY(!state.error());
    } else {
        QTRY_VERIFY(done);
        QVERIFY(!openChartDialog());
        // A picture over the limit must end in a message, with no dialog opened and the state free
        // again.
        QCOMPARE(state.error().value_or(QString()), QStringLiteral("This chart could not be opened."));
    }
    QVERIFY(!state.busy());
}

void TestTradeEvidence::lateAnswersDropped_data()
{
    QTest::addColumn<bool>("otherUser");
    // The second case matters on its own: with another user signed in there is a valid session
    // again, so a check for being signed in would not be enough to refuse the answer.
    QTest::newRow("signed out") << false;
    QTest::newRow("another user") << true;
}

void TestTradeEvidence::lateAnswersDropped()
{
    QFETCH(bool, otherUser);
    ControllerFixture f;
    QVERIFY(f.signIn());
    service::Fault late;
    late.status = 200;
    late.body = kSixRows.toStdString();
    late.delay = 800ms;
    f.service().server().scriptOnce("GET", "/trade-snapshots/42", late);
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    // The request must have reached the server before the logout. Otherwise there would be no late
    // answer and the test would prove nothing.
    QTRY_COMPARE(f.requestsTo("GET", "/trade-snapshots/42"), 1);
    f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
    test::waitFor(f.controller().logout());
    if (otherUser) QVERIFY(f.signIn(QStringLiteral("token-2"), QStringLiteral("usr_2")));
    QTRY_VERIFY_WITH_TIMEOUT(!state.busy(), 20000);
    // The six rows were sent for the first user's session, so they are discarded when they arrive,
    // and no picture of theirs is requested.
    QVERIFY(state.rows().empty());
    QTest::qWait(100);
    QCOMPARE(imageRequestsInAll(f), 0);
    // The panel stays tied to the user it was opened for, even after someone else has signed in.
    QCOMPARE(state.owner().value_or(QString()), QStringLiteral("usr_1"));
}

void TestTradeEvidence::reloadStopsAfterSignOut()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    TradeSnapshotTiming timing;
    // Shortens the reload interval so that several rounds fit into the test.
    timing.reload = 60ms;
    // Twenty empty lists are more than the test should use, so the requests counted are not cut
    // short by a missing answer.
    for (int i = 0; i < 20; ++i)
        f.service().scriptOnce("GET", "/trade-snapshots/42", 200, "[]");
    // The arguments before `timing` spell out what the shorter calls leave to default: no other
    // path, no device store, not an open position.
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true,
                             std::nullopt, nullptr, false, timing);
    // Three requests prove that the timer really repeats; without that the silence after signing
    // out would mean nothing.
    QTRY_VERIFY(f.requestsTo("GET", "/trade-snapshots/42") >= 3);
    f.service().scriptOnce("POST", "/auth/logout", 200, "{}");
    test::waitFor(f.controller().logout());
    // A reload already under way at the logout may still be logged, so the count is taken after it
    // has had time to settle.
    QTest::qWait(100);
    const int afterSignOut = f.requestsTo("GET", "/trade-snapshots/42");
    // More than four intervals of 60 ms, so a timer left running would be noticed.
    QTest::qWait(250);
    QCOMPARE(f.requestsTo("GET", "/trade-snapshots/42"), afterSignOut);
}

void TestTradeEvidence::tileStates()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    // No entry row; an exit row without a picture, then one with; a failed capture.
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, R"([
      {"id":10,"has_image":false,"status":"no_chart","source_kind":"mt5_auto_chart","created_at":"2025-03-03T15:00:01Z",
       "document":{"capture":{"phase":"exit"}}},
      {"id":11,"has_image":true,"source_kind":"mt5_auto_chart","timeframe":16385,"captured_at":"2025-03-03T15:00:03Z",
       "document":{"capture":{"phase":"exit"}}}
    ])");
    // The base64 is valid but its content is no image, which moves the failure from the download
    // to the drawing.
    f.service().scriptOnce("GET", "/trade-snapshots/image/11", 200, imageAnswer("not a picture"));
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    // The download counts as a success because the bytes arrived within the limits. That they
    // cannot be drawn shows up later, in the tile.
    QTRY_VERIFY(state.previews().contains("11"));
    const QStringList tiles = tileTexts(panel);
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[0],
             QStringLiteral("Entry | No saved Entry chart | Ambrel shows charts saved automatically by "
                            "your broker connection."));
    // The exit tile takes row 11, the one with a picture, although row 10 comes first. Its time
    // 15:00:03Z is shown as 10:00 at UTC−05:00.
    QVERIFY(tiles[1].startsWith("Exit / Mar 3, 2025 · 10:00 UTC−05:00"));
    QVERIFY(tiles[1].endsWith("Image could not be displayed."));

    state.choosePhase(QStringLiteral("exit"));
    QCOMPARE(tileTexts(panel).size(), 1);
    // The status lines: the shown exit rows, the one without a picture first.
    processDeletes();
    QStringList lines;
    for (QWidget *line : panel.findChildren<QWidget *>("evidenceStatus"))
        lines.append(line->findChild<QLabel *>()->text());
    // Row 10 has no captured_at, so its line uses created_at instead; both times fall into the
    // same displayed minute. The no_chart status replaces its usual caption.
    QCOMPARE(lines, QStringList({"Mar 3, 2025 · 10:00 / No matching MT5 chart was open",
                                 "Mar 3, 2025 · 10:00 / Exact MT5 chart · exit · H1"}));
}

void TestTradeEvidence::olderSnapshots()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    QByteArray rows = "[";
    // Builds seven plain rows as a JSON array, with a comma before each row but the first.
    for (int id = 1; id <= 7; ++id)
        rows +=
            (id > 1 ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(id) + R"(,"has_image":false})";
    rows += "]";
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, rows);
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    QTRY_COMPARE(state.rows().size(), std::size_t(7));
    // Relisting replaces the rows, so deleted ones are flushed before counting.
    const auto listed = [&panel] {
        processDeletes();
        return panel.findChildren<QWidget *>("evidenceDetail").size();
    };
    // The same button is used for both clicks, so relisting must keep it and not build a new one.
    QPushButton *older = findByText<QPushButton>(panel, "Show older snapshots");
    QCOMPARE(listed(), 2);
    older->click();
    // Two rows are listed at first and a click adds up to four more: 2, then 6, then the seventh
    // and last.
    QCOMPARE(listed(), 6);
    QVERIFY(!older->isHidden());
    older->click();
    QCOMPARE(listed(), 7);
    // With nothing left to list the button hides itself.
    QVERIFY(older->isHidden());
}

// Opening and closing "Original broker details" or listing older snapshots changes the panel's
// height with its content: no empty block stays below, nothing that fits is scrolled.
void TestTradeEvidence::panelFollowsItsContent()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    QByteArray rows = "[";
    for (int id = 1; id <= 7; ++id)
        rows +=
            (id > 1 ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(id) + R"(,"has_image":false})";
    rows += "]";
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, rows);
    QWidget host;
    auto *column = new QVBoxLayout(&host);
    auto *panel =
        new TradeSnapshotPanel(f.controller().journalData(), f.controller().session(),
                               f.controller().requests(), f.controller().api(), object(kTrade), true);
    // Top alignment and the stretch below leave the panel at the height it asks for. Without them
    // the tall host could stretch it and the height checks would say nothing about the content.
    column->addWidget(panel, 0, Qt::AlignTop);
    column->addStretch();
    host.resize(700, 3000);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QTRY_COMPARE(panel->snapshotState()->rows().size(), std::size_t(7));
    QTRY_VERIFY(!panel->snapshotState()->busy());
    // Settled: the status lines of the two attached rows are shown.
    const auto statusLines = [panel] {
        int shown = 0;
        for (QWidget *line : panel->findChildren<QWidget *>(QStringLiteral("evidenceStatus")))
            shown += line->isVisible() ? 1 : 0;
        return shown;
    };
    QTRY_COMPARE(statusLines(), 2);
    // No scroll of its own: the panel is as tall as its content at its width.
    QVERIFY(!panel->findChild<QScrollArea *>());
    // Wrapped text makes the wanted height depend on the width, so heightForWidth() is asked where
    // the layout supports it and the size hint is used otherwise.
    const auto fits = [panel] {
        const int wanted =
            panel->hasHeightForWidth() ? panel->heightForWidth(panel->width()) : panel->sizeHint().height();
        return panel->height() == wanted;
    };
    // Layout changes are carried out through posted events, so the height is polled here instead
    // of being read once.
    QTRY_VERIFY(fits());
    const int closed = panel->height();
    QToolButton *details = nullptr;
    // The heading may be held as the header's text or as its accessible name, so both are
    // searched.
    for (QToolButton *header : panel->findChildren<QToolButton *>(QStringLiteral("expansionTileHeader")))
        if (header->accessibleName().contains(QStringLiteral("Original broker details")) ||
            header->text().contains(QStringLiteral("Original broker details")))
            details = header;
    QVERIFY(details);
    details->click();
    QTRY_VERIFY(panel->height() > closed && fits());
    findByText<QPushButton>(*panel, "Show older snapshots")->click();
    QTRY_VERIFY(fits());
    details->click();
    // The older snapshots were listed in between, yet the height returns to the exact starting
    // value: that list belongs to the section being closed and takes no room once it is shut.
    QTRY_COMPARE(panel->height(), closed);
}

void TestTradeEvidence::sourceLineAndHint()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, "[]");
    TradeSnapshotPanel plain(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    QTRY_VERIFY(!plain.snapshotState()->busy());
    QCOMPARE(plain.findChild<QLabel *>("evidenceSource")->text(),
             QStringLiteral("Saved chart evidence / broker record preserved separately"));
    QCOMPARE(plain.findChild<QLabel *>("evidenceHint")->text(),
             QStringLiteral("No automatic chart is available for this trade."));
    QVERIFY(!plain.findChild<QLabel *>("evidenceHint")->isHidden());

    // The three panels use different trade ids, so that each has its own scripted list.
    f.service().scriptOnce("GET", "/trade-snapshots/43", 200,
                           R"([{"id":1,"source_kind":"mt4_auto_chart","has_image":false}])");
    // The trade's own basis says MT5 while its row is an MT4 capture. The source line must follow
    // the row that is really there.
    TradeSnapshotPanel mt4(f.controller().journalData(), f.controller().session(), f.controller().requests(),
                           f.controller().api(), object(R"({"id":43,"pnl_basis":"mt5_deals"})"), true);
    QTRY_COMPARE(mt4.snapshotState()->rows().size(), std::size_t(1));
    QCOMPARE(mt4.findChild<QLabel *>("evidenceSource")->text(),
             QStringLiteral("Exact MT4 screenshots / source details preserved"));
    // The hint is for an empty list, so a single row hides it, even one without a picture.
    QVERIFY(mt4.findChild<QLabel *>("evidenceHint")->isHidden());

    f.service().scriptOnce("GET", "/trade-snapshots/44", 200, "[]");
    TradeSnapshotPanel mt5(f.controller().journalData(), f.controller().session(), f.controller().requests(),
                           f.controller().api(), object(R"({"id":44,"pnl_basis":"mt5_deals"})"), true);
    QTRY_VERIFY(!mt5.snapshotState()->busy());
    // With no rows to go by, the trade's pnl_basis decides that this is an MT5 trade, which
    // selects the hint that a chart may still come.
    QVERIFY(mt5.snapshotState()->usesMt5());
    QVERIFY(mt5.findChild<QLabel *>("evidenceHint")->text().startsWith("No chart is saved yet."));
}

void TestTradeEvidence::exportWritesRecord()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, "[]");
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true);
    TradeSnapshotState &state = *panel.snapshotState();
    QTRY_VERIFY(!state.busy());
    // The tests run with a fake save dialog in the registry. The cast to a reference throws if
    // something else is registered, so a wrong setup shows up here at once.
    auto &dialogs = dynamic_cast<FakeFileDialogs &>(PluginRegistry::shared().get<FileDialogs>());
    QTemporaryDir out;
    dialogs.saveAnswer = out.filePath("record.json");
    // zeta stands before alpha and 1.0 is a whole number, so sorting the keys or shortening the
    // number would change the file. device_file is there to be left out.
    const auto row =
        object(R"({"id":42,"zeta":1.0,"device_file":"/x.png","alpha":{"b":[1,2],"a":{}},"has_image":true})");
    test::waitFor(state.exportRecord(row));
    QCOMPARE(dialogs.saveRequests.size(), 1);
    QCOMPARE(dialogs.saveRequests[0].suggestedName, QStringLiteral("Ambrel-EUR_USD-42.json"));
    QCOMPARE(dialogs.saveRequests[0].types.size(), 1);
    QCOMPARE(dialogs.saveRequests[0].types[0].label, QStringLiteral("Trade record"));
    QCOMPARE(dialogs.saveRequests[0].types[0].extensions, QStringList({"json"}));
    QFile file(out.filePath("record.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Two-space indentation, the original key order, 1.0 still with its fraction and the empty
    // object on one line. The local path is missing, and there is no line break at the end.
    QCOMPARE(file.readAll(),
             QByteArray("{\n  \"id\": 42,\n  \"zeta\": 1.0,\n  \"alpha\": {\n    \"b\": [\n      1,\n"
                        "      2\n    ],\n    \"a\": {}\n  },\n  \"has_image\": true\n}"));
    QCOMPARE(state.notice().value_or(QString()), QStringLiteral("Snapshot exported."));

    // No answer stands for a cancelled dialog. That is not an error, and the notice of the
    // previous export must not stay on show.
    dialogs.saveAnswer.reset();
    test::waitFor(state.exportRecord(row));
    QVERIFY(!state.notice());
    QVERIFY(!state.error());
}

void TestTradeEvidence::deviceChartsBesideServiceCharts()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    QTemporaryDir folder;
    writeFile(folder.filePath("cap.png"), png(Qt::darkGreen));
    writeFile(folder.filePath("n.json"),
              R"({"id":"n","trade":"42","created":"2025-03-03T14:00:30.000Z","kind":"image","saved":true,
                  "file":"cap.png","capture":{"phase":"entry","deal_ticket":9,"timeframe":16385},"version":2})");
    DeviceNotes notes(folder.path());
    test::waitFor(notes.refresh());
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, kSixRows);
    // Rows 1 and 2 get no scripted picture because the device capture should take the entry place
    // from them.
    for (const char *id : {"3", "4", "5"})
        f.service().scriptOnce("GET", QString("/trade-snapshots/image/") + id, 200, imageAnswer(png()));
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), true,
                             std::nullopt, &notes);
    TradeSnapshotState &state = *panel.snapshotState();
    // Just the downloaded pictures count as previews: the exit and two earlier charts. The device
    // picture is read from its file.
    QTRY_COMPARE(state.previews().size(), 3);
    // The device capture is the entry chart: it is shown from its file and never downloaded.
    QCOMPARE(state.candidates().front().at("id").as_string(), "n");
    QCOMPARE(imageRequests(f, "1"), 0);
    // Six service rows and the one device capture. Both sources are kept in the list, even though
    // the device chart wins the entry tile.
    QCOMPARE(state.charts().size(), std::size_t(7));
    processDeletes();
    QCOMPARE(panel.findChildren<QWidget *>("chartPicture").size(), 4); // entry, exit, two earlier

    // A capture removed from the folder leaves at the store's next change.
    QVERIFY(QFile::remove(folder.filePath("n.json")));
    // The panel is not reloaded here; it has to follow the store's own change.
    test::waitFor(notes.refresh());
    QCOMPARE(state.charts().size(), std::size_t(6));
    // With the device capture gone, the first service entry chart takes its place again. Service
    // ids are numbers here, whereas the device id above was text.
    QCOMPARE(state.candidates().front().at("id").as_int64(), 1);
}

// The real routes on the demo journal: the latest trade has exact MT5 charts of its entry and exit.
void TestTradeEvidence::demoJournalCharts()
{
    ControllerFixture f;
    const std::string password = "a demo password that is long";
    const service::User user =
        service::createUser(f.service().store(), "demo@example.test", "Demo", "member", password, 1000);
    QVERIFY(service::seedDemoJournal(f.service().store(), user.id).created);
    // The charts are seeded after the journal because they are made for trades that must already
    // exist.
    QVERIFY(service::seedDemoCharts(f.service().store(), user.id).trades > 0);
    QVERIFY(
        test::waitFor(f.controller().login("demo@example.test", QString::fromStdString(password), false)));

    std::int64_t tradeId = 0;
    boost::json::object position;
    {
        // The inner block ends the hold on the store before the panel is built, so that the
        // service's routes can use the store for the panel's requests.
        auto db = f.service().store().lock();
        // Picks a trade with exactly two captured snapshots that are not broker candles, which are
        // its entry and its exit.
        auto exact =
            db.prepare("SELECT trade_id FROM trade_snapshots WHERE user_id = ? AND status = 'captured' AND "
                       "source_kind = 'mt5_auto_chart' AND document NOT LIKE '%broker_candle%' AND "
                       "trade_id IS NOT NULL GROUP BY trade_id HAVING COUNT(*) = 2 LIMIT 1");
        exact.bind(1, user.id);
        QVERIFY(exact.step());
        tradeId = exact.int64(0);
        // Snapshots without a trade id belong to a position that is still open, and are looked up
        // by account and position id instead.
        auto open = db.prepare("SELECT account_id, source_position_id FROM trade_snapshots WHERE user_id = ? "
                               "AND trade_id IS NULL");
        open.bind(1, user.id);
        QVERIFY(open.step());
        position = {{"id", "p1"}, {"account_id", open.int64(0)}, {"source_position_id", open.text(1)}};
    }

    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(),
                             boost::json::object{{"id", tradeId}, {"symbol", "EURUSD"}}, true);
    TradeSnapshotState &state = *panel.snapshotState();
    // Two previews, one for each end of the trade, fetched through the real routes with nothing
    // scripted.
    QTRY_COMPARE_WITH_TIMEOUT(state.previews().size(), 2, 5000);
    processDeletes();
    QCOMPARE(panel.findChildren<QWidget *>("chartPicture").size(), 2);
    QVERIFY(tileTexts(panel)[0].startsWith("Entry / "));
    QVERIFY(tileTexts(panel)[1].startsWith("Exit / "));

    // Full size, from the service again, by tapping the entry tile's picture.
    QWidget *body = panel.findChildren<QWidget *>("chartTileBody").first();
    QTest::mouseClick(body, Qt::LeftButton, {}, body->rect().center());
    QTRY_VERIFY(openChartDialog());
    QCOMPARE(openChartDialog()->windowTitle(), QStringLiteral("Exact MT5 chart"));
    QVERIFY(openChartDialog()->findChild<TradeChartView *>());
    // The full-size view is still running while its dialog is open, and rejecting the dialog ends
    // it.
    QVERIFY(state.busy());
    openChartDialog()->reject();
    QTRY_VERIFY(!state.busy());

    TradeSnapshotPanel open(f.controller().journalData(), f.controller().session(), f.controller().requests(),
                            f.controller().api(), position, true, positionSnapshotsEndpoint(position),
                            nullptr, true);
    QTRY_COMPARE_WITH_TIMEOUT(open.snapshotState()->previews().size(), 1, 5000);
    // The position's route must return its own single snapshot and not those of the closed trades.
    QCOMPARE(open.snapshotState()->rows().size(), std::size_t(1));
}

// ---- the chart dialog

void TestTradeEvidence::chartDialogZoomAndClose()
{
    QWidget window;
    // The window is larger than the 900 x 650 view expected below, so the view is not limited by
    // the space around it.
    window.resize(1200, 1000);
    window.show();
    bool closed = false;
    auto show = [](QWidget *window, bool &closed) -> QCoro::Task<> {
        // A picture twice as wide as it is high, so that fitting is limited by the width: 1800 x
        // 900 becomes 900 x 450 inside the 900 x 650 view.
        co_await showTradeChart(window, QStringLiteral("Exact MT5 chart"), png(Qt::red, QSize(1800, 900)));
        closed = true;
    };
    auto running = show(&window, closed);
    QTRY_VERIFY(openChartDialog());
    QDialog *dialog = openChartDialog();
    auto *view = dialog->findChild<TradeChartView *>();
    QVERIFY(view);
    QCOMPARE(view->size(), QSize(900, 650));
    // Fitted whole: the wide picture fills the width.
    QCOMPARE(view->pictureRect().width(), 900.0);
    view->setZoom(10);
    // Zoom is limited to the range 0.5 to 5; 10 is cut to the upper end.
    QCOMPARE(view->zoom(), 5.0);
    view->panBy(QPointF(100000, 0));
    // Panning stops when the picture's left edge meets the left edge of the view, however far the
    // drag goes, so the picture cannot be lost off screen.
    QCOMPARE(view->pictureRect().left(), 0.0);
    view->setZoom(0.1);
    // 0.1 is raised to the lower end of the range.
    QCOMPARE(view->zoom(), 0.5);
    // A picture smaller than the view is centred again, so nothing of the earlier pan remains.
    QCOMPARE(view->pictureRect().center(), QRectF(view->rect()).center());
    findByText<QPushButton>(*dialog, "Close")->click();
    QTRY_VERIFY(closed);
}

void TestTradeEvidence::chartDialogUndecodable()
{
    bool closed = false;
    auto show = [](bool &closed) -> QCoro::Task<> {
        // There is no parent window here, and the dialog must open without one. The bytes are no
        // image at all.
        co_await showTradeChart(nullptr, QStringLiteral("Attached chart / screenshot"),
                                QByteArray("garbage"));
        closed = true;
    };
    auto running = show(closed);
    QTRY_VERIFY(openChartDialog());
    QDialog *dialog = openChartDialog();
    // With nothing to draw there is no chart view, just the message; the dialog still closes
    // normally and lets the waiting coroutine finish.
    QVERIFY(!dialog->findChild<TradeChartView *>());
    QVERIFY(visibleTexts(*dialog).contains("This chart could not be opened."));
    dialog->reject();
    QTRY_VERIFY(closed);
}

// ---- device files

void TestTradeEvidence::deviceFilesPanel()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    DeviceStoragePanel panel(f.controller().session(), f.controller().api());
    // The folder is not known at once after building the panel, so the test waits until it is
    // there.
    QTRY_VERIFY(panel.folder());
    const QString folder = *panel.folder();
    // The URL-safe alphabet and the dropped padding turn the service address into one folder name.
    // Plain base64 may contain a slash, which would split it into two folders.
    const QByteArray segment = f.controller().api().baseText().toUtf8().toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Files are separated by service and then by user, so two accounts on one device do not share
    // a folder.
    QVERIFY2(folder.endsWith("/DeviceData/" + QString::fromLatin1(segment) + "/usr_1"), qPrintable(folder));
    QCOMPARE(panel.findChild<QLabel *>("deviceFolderPath")->text(), folder);
    QVERIFY(panel.findChild<QLabel *>("deviceFolderPath")->textInteractionFlags() &
            Qt::TextSelectableByMouse);
    // Showing the path must not create the folder; that is left to the button below.
    QVERIFY(!QDir(folder).exists());

    auto &launcher = dynamic_cast<FakeUrlLauncher &>(PluginRegistry::shared().get<UrlLauncher>());
    findByText<QPushButton>(panel, "Open device files folder")->click();
    QTRY_COMPARE(launcher.launched.size(), 1);
    // The folder has to exist before it is handed to the system, as there would be nothing to open
    // otherwise.
    QVERIFY(QDir(folder).exists());
    QCOMPARE(launcher.launched[0], QUrl::fromLocalFile(folder));
    QVERIFY(launcher.launched[0].isLocalFile());
}

void TestTradeEvidence::deviceFilesPanelSignedOut()
{
    ControllerFixture f;
    DeviceStoragePanel panel(f.controller().session(), f.controller().api());
    // Gives a folder that is wrongly looked up without a user the time to appear before its
    // absence is checked.
    QTest::qWait(50);
    QVERIFY(!panel.folder());
    const QStringList texts = visibleTexts(panel);
    QVERIFY(texts.contains("Device files"));
    QVERIFY(texts.contains("Keep your own copy before changing devices or removing app data. Earlier server "
                           "attachments remain available in trade details."));
    QVERIFY(!texts.contains("Open device files folder"));
    // The path label exists but is hidden, since there is no user whose folder it could show. The
    // general advice above stays visible.
    QVERIFY(panel.findChild<QLabel *>("deviceFolderPath")->isHidden());
}

// ---- classic device evidence

void TestTradeEvidence::classicUsesScopeStore()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    QTemporaryDir folder;
    // Four kinds of note for the same trade: an unsaved text draft, a voice note, a chart picture
    // and a review. The draft is the newest.
    writeFile(folder.filePath("t.json"),
              R"({"id":"t","trade":"42","created":"2025-03-04T10:00:00.000Z","kind":"text",
                                            "text":"Draft idea","saved":false,"version":2})");
    writeFile(folder.filePath("a.json"),
              R"({"id":"a","trade":"42","created":"2025-03-03T10:00:00.000Z","kind":"audio",
                                            "text":"Voice","saved":true,"file":"a.wav","mime":"audio/wav",
                                            "seconds":1,"version":2})");
    writeFile(folder.filePath("i.json"),
              R"({"id":"i","trade":"42","created":"2025-03-03T11:00:00.000Z","kind":"image",
                                            "text":"Chart","saved":true,"file":"i.png","version":2})");
    writeFile(folder.filePath("r.json"),
              R"({"id":"r","trade":"42","created":"2025-03-03T12:00:00.000Z","kind":"review",
                                            "text":"Entry context: x","saved":true,"version":2})");
    DeviceNotes notes(folder.path());
    test::waitFor(notes.refresh());
    // The host is declared before the scope and the panel, so both are destroyed first. The panel
    // is a child of the host but lives on the stack, and the host must not be left to delete it.
    QWidget host;
    // The scope offers the store to widgets below the host, so it has to be in place before the
    // panel looks for one.
    TradeNotesScope scope(&notes, host);
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, "[]");
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), false,
                             std::nullopt, nullptr, false, TradeSnapshotTiming(), &host);
    ClassicDeviceEvidenceState &state = *panel.classicState();
    QCOMPARE(state.scopeStore(), &notes);
    // A store found in the scope is shared and not opened a second time. Its provider keeps it up
    // to date, so this view runs no refresh timer of its own.
    QVERIFY(!state.ownStore());
    QVERIFY(!state.opening());
    QVERIFY(!state.refreshTimer().isActive());
    QCOMPARE(state.charts()->notes(), &notes);
    // Text and voice notes, the unsaved draft included; the chart capture shows among the charts instead.
    QCOMPARE(noteIds(panel), QStringList({"t", "a"}));
    // The service sends no rows, so the one chart is the picture note i.
    QCOMPARE(state.charts()->snapshotState()->charts().size(), std::size_t(1));

    // A reload keeps each note's view and updates it in place.
    LocalNoteViewState *first = panel.findChildren<LocalNoteViewState *>().first();
    test::waitFor(notes.refresh());
    QCOMPARE(panel.findChildren<LocalNoteViewState *>().first(), first);

    findByText<QPushButton>(panel, "Add note")->click();
    QTRY_VERIFY(openDialog("noteComposerDialog"));
    // Opened for text, the composer must not start recording by itself.
    QVERIFY(!openDialog("noteComposerDialog")->findChild<QWidget *>("stopRecording")->isVisible());
    openDialog("noteComposerDialog")->reject();
    QTRY_VERIFY(!openDialog("noteComposerDialog"));

    findByText<QPushButton>(panel, "Record voice note")->click();
    QTRY_VERIFY(openDialog("noteComposerDialog"));
    // Recording starts some time after the dialog opens, so its stop button is waited for.
    QTRY_VERIFY(openDialog("noteComposerDialog")->findChild<QWidget *>("stopRecording")->isVisible());
    // The first close stops the recording, the second closes the composer.
    openDialog("noteComposerDialog")->reject();
    QTRY_VERIFY(!openDialog("noteComposerDialog")->findChild<QWidget *>("stopRecording")->isVisible());
    // The second close waits until the composer allows closing again after the recording has
    // ended.
    QTRY_VERIFY(openDialog("noteComposerDialog")->findChild<QWidget *>("composerClose")->isEnabled());
    openDialog("noteComposerDialog")->reject();
    QTRY_VERIFY(!openDialog("noteComposerDialog"));
    // The composer resumed the text draft; its recording makes it a voice note, shown in place.
    const auto kindOfFirst = [&panel] {
        processDeletes();
        const auto views = panel.findChildren<LocalNoteViewState *>();
        return views.isEmpty() ? QString() : toQString(views.first()->note().at("kind").as_string());
    };
    QTRY_COMPARE(kindOfFirst(), QStringLiteral("audio"));
    // The draft changed its kind but kept its id and its place, so no second note was added.
    QCOMPARE(noteIds(panel), QStringList({"t", "a"}));
}

void TestTradeEvidence::classicOpensOwnStore()
{
    ControllerFixture f;
    QVERIFY(f.signIn());
    TradeSnapshotTiming timing;
    timing.notesRefresh = 50ms;
    f.service().scriptOnce("GET", "/trade-snapshots/42", 200, "[]");
    // No parent is given and so no scope can be found, which makes the panel open a store for the
    // signed-in user itself.
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), false,
                             std::nullopt, nullptr, false, timing);
    ClassicDeviceEvidenceState &state = *panel.classicState();
    QTRY_VERIFY(state.ownStore());
    // Nobody else refreshes a store opened here, so this time the timer has to run.
    QVERIFY(state.refreshTimer().isActive());
    QVERIFY(state.ownStore()->folder().endsWith("/usr_1"));
    QVERIFY(findByText<QPushButton>(panel, "Add note")->isEnabled());
    // The charts and the notes read one and the same store; with two of them, a refresh of one
    // could leave the other behind.
    QCOMPARE(state.charts()->notes(), state.ownStore());

    // Another store's write shows at the next 15-second (here 50 ms) refresh.
    DeviceNotes writer(state.ownStore()->folder());
    boost::json::object note = DeviceNotes::newNote(object(kTrade));
    note["text"] = "Written elsewhere";
    test::waitFor(writer.save(note));
    // The note has to reach the panel through a timed refresh, as nothing in this test tells the
    // panel's store about the write.
    QTRY_COMPARE(noteIds(panel), QStringList({toQString(note.at("id").as_string())}));
}

void TestTradeEvidence::classicSignedOut()
{
    ControllerFixture f;
    // There is no sign-in, so there is no user whose folder could be opened.
    TradeSnapshotPanel panel(f.controller().journalData(), f.controller().session(),
                             f.controller().requests(), f.controller().api(), object(kTrade), false);
    ClassicDeviceEvidenceState &state = *panel.classicState();
    QTRY_VERIFY(state.error());
    QCOMPARE(*state.error(), QStringLiteral("The request could not be completed. Please try again."));
    // The message held in the state has to be the one the user sees.
    QCOMPARE(panel.findChild<QLabel *>("tradeNotesError")->text(), *state.error());
    // Both buttons stay in place but are disabled, because without a store a new note could not be
    // kept.
    QVERIFY(!findByText<QPushButton>(panel, "Record voice note")->isEnabled());
    QVERIFY(!findByText<QPushButton>(panel, "Add note")->isEnabled());
    QVERIFY(!state.ownStore());
}

// Supplies main() with a QApplication, which the widgets in these tests need. The moc file is
// included after it because a Q_OBJECT class defined in a .cpp file needs its generated code in
// the same unit.
QTEST_MAIN(TestTradeEvidence)
#include "test_trade_evidence.moc"
