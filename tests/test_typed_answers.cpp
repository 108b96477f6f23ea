// The decoders of the request modules: what a screen decides on, read once from an answer, and
// the one reader of the text under a key.
#include "core/bridge_requests.h"
#include "core/calendar_requests.h"
#include "core/connection_requests.h"
#include "core/import_requests.h"
#include "core/json.h"
#include "core/news_requests.h"
#include "core/notification.h"
#include "core/owner_requests.h"
#include "core/performance_records.h"
#include "core/snapshot_requests.h"
#include "core/trade_records.h"
#include "core/wallet_requests.h"
#include "core/workspace_records.h"

#include <QTest>

using namespace ambrel;

namespace {

// Stops the whole run on a fixture that doesn't parse or isn't an object, so a typing slip in a
// data row can't pass for a decoder's answer. The object is returned as a copy, independent of the
// parsed value.
boost::json::object object(const QByteArray &text)
{
    const auto value = parseJson(text);
    if (!value || !value->is_object()) qFatal("bad fixture %s", text.constData());
    return value->get_object();
}

} // namespace

class TestTypedAnswers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pins down two readers of the same key. They agree on everything but null, which the first
    // reads as empty text and the second as the word null.
    void textUnderKey_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textForm");
        QTest::newRow("text") << QByteArray(R"({"k":"Hi there"})") << "Hi there"
                              << "Hi there";
        // An absent key gives empty text in both forms, so neither reader can tell it from a key
        // that holds empty text.
        QTest::newRow("absent") << QByteArray(R"({"other":"x"})") << ""
                                << "";
        QTest::newRow("null") << QByteArray(R"({"k":null})") << ""
                              << "null";
        QTest::newRow("integer") << QByteArray(R"({"k":42})") << "42"
                                 << "42";
        // A real number keeps its decimal point: 12.0 becomes "12.0" and not "12", which would
        // make it look like the integer.
        QTest::newRow("real keeps its fraction") << QByteArray(R"({"k":12.0})") << "12.0"
                                                 << "12.0";
        QTest::newRow("real") << QByteArray(R"({"k":0.1})") << "0.1"
                              << "0.1";
        QTest::newRow("true") << QByteArray(R"({"k":true})") << "true"
                              << "true";
        // Lists come back as compact JSON text, with the quotes around inner strings kept and no
        // spaces added.
        QTest::newRow("list") << QByteArray(R"({"k":[1,"a"]})") << R"([1,"a"])"
                              << R"([1,"a"])";
        QTest::newRow("empty text") << QByteArray(R"({"k":""})") << ""
                                    << "";
    }

    void textUnderKey()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        QFETCH(QString, textForm);
        QCOMPARE(textUnder(object(record), "k"), text);
        QCOMPARE(textFormUnder(object(record), "k"), textForm);
        // The journal's compact records read the same way.
        const RecordDocument compact = recordDocumentOf(boost::json::value(object(record)));
        // The same expectations are run against the compact form, so a reader that handles only
        // one of the two record types fails here.
        QCOMPARE(textUnder(compact->as_object(), "k"), text);
        QCOMPARE(textFormUnder(compact->as_object(), "k"), textForm);
    }

    // The article column uses "none" for a missing id, because a column of plain text can't hold
    // an empty optional.
    void notification_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("article");
        QTest::addColumn<bool>("opensPanel");
        QTest::newRow("message") << QByteArray(R"({"id":"7","kind":"message","title":"Hi","body":"There"})")
                                 << "7"
                                 << "message"
                                 << "Hi"
                                 << "There"
                                 << "none" << false;
        // The article id arrives as a number and is kept as text, so 12 reads as "12". News alone
        // doesn't open the terminal panel.
        QTest::newRow("news with article") << QByteArray(R"({"id":"n","kind":"news","article_id":12})") << "n"
                                           << "news"
                                           << ""
                                           << ""
                                           << "12" << false;
        // A null article id counts as no article at all, not as an article whose id is the word
        // null.
        QTest::newRow("news, null article")
            << QByteArray(R"({"id":"n","kind":"news","article_id":null})") << "n"
            << "news"
            << ""
            << ""
            << "none" << false;
        // Title and body are taken in their text form, so null shows as "null" and 5 as "5", while
        // the absent kind stays empty.
        QTest::newRow("null title shown as sent") << QByteArray(R"({"id":"x","title":null,"body":5})") << "x"
                                                  << ""
                                                  << "null"
                                                  << "5"
                                                  << "none" << false;
        // The panel opens only when both conditions hold: the kind is sync and the broker is one
        // of the two terminals. The rows below break one condition at a time.
        QTest::newRow("sync MT4") << QByteArray(R"({"id":"s","kind":"sync","broker":"MT4"})") << "s"
                                  << "sync"
                                  << ""
                                  << ""
                                  << "none" << true;
        QTest::newRow("sync MT5") << QByteArray(R"({"id":"s","kind":"sync","broker":"MT5"})") << "s"
                                  << "sync"
                                  << ""
                                  << ""
                                  << "none" << true;
        // The broker is compared with its case, so the lower-case spelling does not open the
        // panel.
        QTest::newRow("sync lower case") << QByteArray(R"({"id":"s","kind":"sync","broker":"mt5"})") << "s"
                                         << "sync"
                                         << ""
                                         << ""
                                         << "none" << false;
        QTest::newRow("sync, no broker") << QByteArray(R"({"id":"s","kind":"sync"})") << "s"
                                         << "sync"
                                         << ""
                                         << ""
                                         << "none" << false;
        QTest::newRow("MT4 but not sync") << QByteArray(R"({"id":"u","kind":"update","broker":"MT4"})") << "u"
                                          << "update"
                                          << ""
                                          << ""
                                          << "none" << false;
        // A notification without an id still decodes; its id is empty, and the other fields are
        // read as usual.
        QTest::newRow("no id") << QByteArray(R"({"kind":"message"})") << ""
                               << "message"
                               << ""
                               << ""
                               << "none" << false;
    }

    void notification()
    {
        QFETCH(QByteArray, item);
        QFETCH(QString, id);
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, article);
        QFETCH(bool, opensPanel);
        const Notification decoded = decodeNotification(object(item));
        QCOMPARE(decoded.id, id);
        QCOMPARE(decoded.kind, kind);
        QCOMPARE(decoded.title, title);
        QCOMPARE(decoded.body, body);
        QCOMPARE(decoded.articleId.value_or(QStringLiteral("none")), article);
        QCOMPARE(decoded.opensTerminalPanel(), opensPanel);
    }

    // Each row pairs an answer with the total and the row types expected from it. An unreadable
    // total becomes 0 and an unreadable record list becomes empty, with neither affecting the
    // other.
    void activityPage_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QStringList>("types");
        QTest::newRow("page") << QByteArray(R"({"total":120,"records":[{"type":"buy"},{"type":"sell"}]})")
                              << qint64(120) << QStringList{"buy", "sell"};
        // Fields in the nested summary win over the record's own: the type buy is replaced by
        // convert in the row that comes out.
        QTest::newRow("summary laid over the record")
            << QByteArray(R"({"total":1,"records":[{"type":"buy","summary":{"type":"convert","fee":"1"}}]})")
            << qint64(1) << QStringList{"convert"};
        QTest::newRow("no total") << QByteArray(R"({"records":[{"type":"buy"}]})") << qint64(0)
                                  << QStringList{"buy"};
        QTest::newRow("null total") << QByteArray(R"({"total":null,"records":[]})") << qint64(0)
                                    << QStringList{};
        // A total sent as text isn't converted, even when it holds digits, so "12" gives 0.
        QTest::newRow("text total") << QByteArray(R"({"total":"12"})") << qint64(0) << QStringList{};
        // A real number is accepted as a count if it has no fraction: 12.0 gives 12, while 12.5 in
        // the next row gives 0 and is not rounded.
        QTest::newRow("whole real total") << QByteArray(R"({"total":12.0})") << qint64(12) << QStringList{};
        QTest::newRow("fractional total") << QByteArray(R"({"total":12.5})") << qint64(0) << QStringList{};
        // 1e30 is whole but far larger than a 64-bit integer can hold, so it gives 0 instead of an
        // overflowing conversion.
        QTest::newRow("total beyond range") << QByteArray(R"({"total":1e30})") << qint64(0) << QStringList{};
        // The total of 3 is kept although the records can't be listed, so the total may differ
        // from the number of rows.
        QTest::newRow("records not a list")
            << QByteArray(R"({"total":3,"records":{"type":"buy"}})") << qint64(3) << QStringList{};
        // Elements that aren't objects are dropped one by one, and the usable record after them
        // still comes through.
        QTest::newRow("items that are no objects skipped")
            << QByteArray(R"({"records":[1,null,{"type":"buy"}]})") << qint64(0) << QStringList{"buy"};
    }

    void activityPage()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, total);
        QFETCH(QStringList, types);
        const ActivityPage page = decodeActivityPage(*parseJson(reply));
        QCOMPARE(page.total, total);
        QStringList shown;
        // Collects the types in row order, so the comparison checks the order and the skipping as
        // well as the contents.
        for (const boost::json::object &row : page.rows)
            shown.append(textUnder(row, "type"));
        QCOMPARE(shown, types);
    }

    // Ids and times are compared as JSON text, so a text id appears with its quotes and a number
    // without them. That keeps the id "7" distinct from the id 7.
    void newsItem_data()
    {
        QTest::addColumn<QByteArray>("story");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("time");
        QTest::newRow("full")
            << QByteArray(R"({"id":"a","title":"T","source":"Wire","published_at":"p","detected_at":"d"})")
            << "\"a\""
            << "T"
            << "Wire"
            << "\"p\"";
        QTest::newRow("number id") << QByteArray(R"({"id":7,"title":"T"})") << "7"
                                   << "T"
                                   << "none"
                                   << "null";
        // Null counts as missing for the id and the source alike, so both optionals come back
        // empty.
        QTest::newRow("null id, null source")
            << QByteArray(R"({"id":null,"title":"T","source":null})") << "none"
            << "T"
            << "none"
            << "null";
        // An empty source is still a source: the optional holds empty text, unlike the null and
        // absent cases.
        QTest::newRow("empty source is a source") << QByteArray(R"({"title":"T","source":""})") << "none"
                                                  << "T"
                                                  << ""
                                                  << "null";
        // The fallback is taken when the publication time is null, not only when the key is
        // absent. In the first row, where both times are present, the publication time wins.
        QTest::newRow("detection time stands in for a null publication time")
            << QByteArray(R"({"title":"T","published_at":null,"detected_at":"d"})") << "none"
            << "T"
            << "none"
            << "\"d\"";
        // The title follows the text form and shows the word null, while the source and id treat
        // null as missing.
        QTest::newRow("null title in its text form") << QByteArray(R"({"title":null})") << "none"
                                                     << "null"
                                                     << "none"
                                                     << "null";
    }

    void newsItem()
    {
        QFETCH(QByteArray, story);
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, source);
        QFETCH(QString, time);
        const boost::json::object held = object(story);
        const NewsItem item(held);
        const auto jsonText = [](const boost::json::value &value) {
            return QString::fromStdString(toJsonText(value));
        };
        // Tests the optional before reading it, and writes a missing id as "none", which can't be
        // confused with the JSON text of a null.
        QCOMPARE(item.id() ? jsonText(*item.id()) : QStringLiteral("none"), id);
        QCOMPARE(item.title(), title);
        QCOMPARE(item.source().value_or(QStringLiteral("none")), source);
        QCOMPARE(jsonText(item.shownTime()), time);
    }

    // The shown column says whether the answer has a shape the screen can display. It is separate
    // from the counts, which fall to 0 when they can't be read.
    void reconciliationPage_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("missing");
        QTest::addColumn<int>("items");
        QTest::newRow("page") << QByteArray(
                                     R"({"total":250,"missing_count":3,"items":[{"kind":"a"},{"kind":"b"}]})")
                              << true << qint64(250) << qint64(3) << 2;
        // An absent total leaves the page showable with a count of 0, whereas a total that is
        // present but text or null, as in the next two rows, makes the page unshowable.
        QTest::newRow("no total is shown")
            << QByteArray(R"({"items":[]})") << true << qint64(0) << qint64(0) << 0;
        QTest::newRow("text total is not")
            << QByteArray(R"({"total":"250"})") << false << qint64(0) << qint64(0) << 0;
        QTest::newRow("null total is not")
            << QByteArray(R"({"total":null})") << false << qint64(0) << qint64(0) << 0;
        // A fractional total is still a number, so the page is shown, but neither 2.5 nor 1.5 is a
        // usable count and both read as 0.
        QTest::newRow("fractional counts read as none")
            << QByteArray(R"({"total":2.5,"missing_count":1.5})") << true << qint64(0) << qint64(0) << 0;
    }

    void reconciliationPage()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, shown);
        QFETCH(qint64, total);
        QFETCH(qint64, missing);
        QFETCH(int, items);
        const ReconciliationPage page = decodeReconciliationPage(*parseJson(reply));
        QCOMPARE(page.shownShape, shown);
        QCOMPARE(page.total, total);
        QCOMPARE(page.missingCount, missing);
        QCOMPARE(static_cast<int>(page.items.size()), items);
    }

    void reconciliationItem_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("entryShown");
        QTest::addColumn<bool>("canSet");
        // The kind becomes a title by turning the underscore into a space and raising the first
        // letter. The title's amount is the item's own 2 BTC, while the entry supplies the 10.5
        // EUR for editing.
        QTest::newRow("saved entry")
            << QByteArray(R"({"kind":"missing_cost","amount":{"amount":"2","currency":"BTC"},"can_set":true,)"
                          R"("entry":{"amount":"10.5","currency":"EUR","active":true}})")
            << "Missing cost · 2 BTC"
            << "EUR"
            << "10.5" << true << true;
        // The currency falls through in steps: the entry's is null, so the item's default GBP is
        // used. The null entry amount becomes empty text and not the word null, so an input field
        // starts blank.
        QTest::newRow("null entry currency falls back")
            << QByteArray(R"({"kind":"k","default_currency":"GBP","entry":{"amount":null,"currency":null}})")
            << "K · Unavailable"
            << "GBP"
            << "" << true << false;
        // With neither an entry nor a default currency, USD is the last resort. The permission to
        // set is the text "true", not the JSON value, and so counts as no.
        QTest::newRow("nothing falls back to USD")
            << QByteArray(R"({"kind":"k","entry":null,"can_set":"true"})") << "K · Unavailable"
            << "USD"
            << "" << true << false;
        // An entry that is present but neither null nor an object can't be shown; the null entry
        // in the row before can.
        QTest::newRow("an entry that is no object")
            << QByteArray(R"({"kind":"k","entry":"x"})") << "K · Unavailable"
            << "USD"
            << "" << false << false;
        // Without a kind the title begins directly with the separator. The entry amount keeps the
        // number's written form, 12.0.
        QTest::newRow("number amount") << QByteArray(R"({"entry":{"amount":12.0}})") << " · Unavailable"
                                       << "USD"
                                       << "12.0" << true << false;
    }

    void reconciliationItem()
    {
        QFETCH(QByteArray, item);
        QFETCH(QString, title);
        QFETCH(QString, currency);
        QFETCH(QString, amount);
        QFETCH(bool, entryShown);
        QFETCH(bool, canSet);
        const boost::json::object held = object(item);
        const ReconciliationItem view(held);
        QCOMPARE(view.title(), title);
        QCOMPARE(view.currency(), currency);
        QCOMPARE(view.entryAmount(), amount);
        // Kept apart from the amount, because an empty amount occurs both with an entry that can
        // be shown and with one that can't.
        QCOMPARE(view.entryShown(), entryShown);
        QCOMPARE(view.canSet(), canSet);
    }

    // Three answers that are read independently: how many reconciliations were applied, whether
    // the history is complete, and whether the portfolio has a shape that can be shown.
    void portfolioCounts_data()
    {
        QTest::addColumn<QByteArray>("portfolio");
        QTest::addColumn<qint64>("applied");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("shown");
        // Metrics and issues are both absent here and the portfolio is still shown; it is a wrong
        // type under either key that prevents it.
        QTest::newRow("counts") << QByteArray(
                                       R"({"reconciliations":{"applied_count":4},"history_complete":true})")
                                << qint64(4) << true << true;
        // Half a reconciliation is no count, so 0.5 reads as 0 without making the portfolio
        // unshowable.
        QTest::newRow("fractional count")
            << QByteArray(R"({"reconciliations":{"applied_count":0.5}})") << qint64(0) << false << true;
        // Completeness needs the JSON value true; the word in quotes leaves the history marked
        // incomplete.
        QTest::newRow("text true is not complete")
            << QByteArray(R"({"history_complete":"true"})") << qint64(0) << false << true;
        QTest::newRow("metrics no object") << QByteArray(R"({"metrics":[]})") << qint64(0) << false << false;
        QTest::newRow("issues no list") << QByteArray(R"({"issues":"x"})") << qint64(0) << false << false;
        // A null here isn't treated like an absent key: the portfolio counts as misshapen, just as
        // it does with a list.
        QTest::newRow("null metrics") << QByteArray(R"({"metrics":null})") << qint64(0) << false << false;
    }

    void portfolioCounts()
    {
        QFETCH(QByteArray, portfolio);
        QFETCH(qint64, applied);
        QFETCH(bool, complete);
        QFETCH(bool, shown);
        const boost::json::object held = object(portfolio);
        const PortfolioView view(held);
        QCOMPARE(view.appliedCount(), applied);
        QCOMPARE(view.historyComplete(), complete);
        QCOMPARE(view.shownShape(), shown);
    }

    // The same answer is filtered twice with different strictness. The names of the rows state the
    // rule, and the symbols list what must remain, in the order sent.
    void ownerRecords_data()
    {
        QTest::addColumn<bool>("exact");
        QTest::addColumn<QStringList>("symbols");
        QTest::newRow("exact: only that environment") << true << QStringList{"A", "D"};
        // B has no environment and C has a null one, so both join the two live records. E names
        // another environment and is left out either way, as is the bare number 7.
        QTest::newRow("otherwise also those naming none") << false << QStringList{"A", "B", "C", "D"};
    }

    void ownerRecords()
    {
        QFETCH(bool, exact);
        QFETCH(QStringList, symbols);
        // A null environment is a missing one; a number is compared in its text form.
        const JsonDocument reply = *parseJsonDocument(
            R"({"trades":[{"symbol":"A","environment":"live"},{"symbol":"B"},{"symbol":"C","environment":null},)"
            R"({"symbol":"D","environment":"live"},{"symbol":"E","environment":"paper"},7]})");
        std::size_t matched = 0;
        // The limit of 1 caps the records returned but not the count: with the exact rule, matched
        // is 2 although one record comes back. A caller can so show one page and still state the
        // full total.
        const auto shown = ownerRecordsOf(reply, "trades", QStringLiteral("live"), exact, 1, &matched);
        QCOMPARE(matched, static_cast<std::size_t>(symbols.size()));
        QCOMPARE(shown.size(), 1u);
        // The second call passes no limit and no counter, and so yields the full list to compare.
        QStringList all;
        for (const boost::json::object &record :
             ownerRecordsOf(reply, "trades", QStringLiteral("live"), exact))
            all.append(textUnder(record, "symbol"));
        QCOMPARE(all, symbols);
    }

    // Shows three readings on one row: a number id becomes text, a null name shows as the word
    // null, and an absent address is empty.
    void ownerUser()
    {
        const boost::json::object row = object(R"({"id":42,"display_name":null})");
        QCOMPARE(OwnerUser(row).id(), QStringLiteral("42"));
        QCOMPARE(OwnerUser(row).displayName(), QStringLiteral("null"));
        QCOMPARE(OwnerUser(row).email(), QString());
    }

    // An import is offered when it is allowed and the count of new fills is sent and isn't zero.
    // Each row varies one of those two conditions.
    void importOffered_data()
    {
        QTest::addColumn<QByteArray>("preview");
        QTest::addColumn<bool>("offered");
        QTest::newRow("new fills") << QByteArray(R"({"can_import":true,"new_count":3})") << true;
        QTest::newRow("none new") << QByteArray(R"({"can_import":true,"new_count":0})") << false;
        // The count is compared by its numeric value even when sent as text, so "0.00" is a zero
        // and withholds the offer.
        QTest::newRow("none new, as text")
            << QByteArray(R"({"can_import":true,"new_count":"0.00"})") << false;
        // An absent count withholds the offer just as a zero does, even though the import is
        // allowed; a null count is treated the same.
        QTest::newRow("count absent") << QByteArray(R"({"can_import":true})") << false;
        QTest::newRow("count null") << QByteArray(R"({"can_import":true,"new_count":null})") << false;
        // Text that is no number isn't zero either, so the import stays offered. Changing this to
        // a plain "greater than zero" test would flip this row.
        QTest::newRow("count no number") << QByteArray(R"({"can_import":true,"new_count":"many"})") << true;
        QTest::newRow("not allowed") << QByteArray(R"({"can_import":false,"new_count":3})") << false;
        // The permission must be the JSON value true; the same word as text is refused even with 3
        // new fills.
        QTest::newRow("allowed as text") << QByteArray(R"({"can_import":"true","new_count":3})") << false;
    }

    void importOffered()
    {
        QFETCH(QByteArray, preview);
        QFETCH(bool, offered);
        const boost::json::object held = object(preview);
        QCOMPARE(ImportPreview(held).canImport(), offered);
    }

    void importWarningsAndErrors()
    {
        // One fixture mixes good and odd elements. In the warnings, 5 becomes "5" and null becomes
        // "Unavailable"; in the errors, the missing row number is named as unavailable, and the
        // bare "x" is dropped because it isn't an object.
        const boost::json::object held = object(
            R"({"warnings":["Cut",5,null],"errors":[{"row":4,"message":"Bad"},{"message":"No row"},"x"]})");
        QCOMPARE(ImportPreview(held).warnings(), QStringList({"Cut", "5", "Unavailable"}));
        QCOMPARE(ImportPreview(held).rowErrors(), QStringList({"Row 4: Bad", "Row Unavailable: No row"}));
        // A single text in place of the list isn't wrapped into a list of one; it gives no
        // warnings.
        QVERIFY(ImportPreview(object(R"({"warnings":"Cut"})")).warnings().isEmpty());
    }

    // The account column holds "none" for a terminal that isn't linked. The mode, the enabled flag
    // and the link are read separately, so one odd value leaves the other two intact.
    void terminalAccount_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("real");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("account");
        QTest::newRow("real, linked")
            << QByteArray(R"({"trade_mode":2,"enabled":true,"account_id":"a1"})") << true << true << "a1";
        // The mode is compared as a number, so 2.0 counts the same as 2. The absent enabled flag
        // reads as off, and the numeric account id becomes "7".
        QTest::newRow("real as a real number")
            << QByteArray(R"({"trade_mode":2.0,"account_id":7})") << true << false << "7";
        // Mode 0 isn't the real mode, and the enabled flag sent as text is off.
        QTest::newRow("demo") << QByteArray(R"({"trade_mode":0,"enabled":"true"})") << false << false
                              << "none";
        // The digit in quotes doesn't match the real mode, and a null account id means no linked
        // account.
        QTest::newRow("mode as text")
            << QByteArray(R"({"trade_mode":"2","account_id":null})") << false << false << "none";
    }

    void terminalAccount()
    {
        QFETCH(QByteArray, row);
        QFETCH(bool, real);
        QFETCH(bool, enabled);
        QFETCH(QString, account);
        const boost::json::object held = object(row);
        QCOMPARE(isRealTradeMode(held), real);
        QCOMPARE(isBridgeEnabled(held), enabled);
        QCOMPARE(bridgeAccountId(held).value_or(QStringLiteral("none")), account);
    }

    // A connection is listed if it is connected, or if its regular side is switched on and has a
    // usable status.
    void exchangeListed_data()
    {
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<bool>("listed");
        QTest::newRow("connected") << QByteArray(R"({"status":"connected"})") << true;
        // A disconnected status overrules the regular side: this row would otherwise be listed, as
        // the next one is with the same regular fields.
        QTest::newRow("disconnected, regular on")
            << QByteArray(R"({"status":"disconnected","regular_enabled":true,"regular_status":"complete"})")
            << false;
        QTest::newRow("regular complete")
            << QByteArray(R"({"regular_enabled":true,"regular_status":"complete"})") << true;
        // An error in the main status doesn't hide the connection while the regular side is still
        // continuing.
        QTest::newRow("regular continuing")
            << QByteArray(R"({"status":"error","regular_enabled":true,"regular_status":"continuing"})")
            << true;
        // Being switched on isn't enough by itself; a failed regular status keeps the connection
        // off the list.
        QTest::newRow("regular failed")
            << QByteArray(R"({"regular_enabled":true,"regular_status":"failed"})") << false;
        // The switch must be the JSON value true, so its text form leaves a complete regular
        // status without effect.
        QTest::newRow("regular on as text")
            << QByteArray(R"({"regular_enabled":"true","regular_status":"complete"})") << false;
        QTest::newRow("nothing") << QByteArray("{}") << false;
    }

    void exchangeListed()
    {
        QFETCH(QByteArray, connection);
        QFETCH(bool, listed);
        QCOMPARE(isExchangeListed(object(connection)), listed);
    }

    // Separates a revision that was sent from one that can't be used. In rows marked false the 0
    // is only a filler and is never compared.
    void documentRevision_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<qint64>("revision");
        QTest::newRow("whole number") << QByteArray(R"({"revision":7})") << true << qint64(7);
        QTest::newRow("absent") << QByteArray(R"({"document_key":"k"})") << false << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"revision":null})") << false << qint64(0);
        QTest::newRow("text") << QByteArray(R"({"revision":"7"})") << false << qint64(0);
        // A whole real is accepted, so 7.0 gives revision 7, but the text "7" in the row before is
        // not converted.
        QTest::newRow("whole real") << QByteArray(R"({"revision":7.0})") << true << qint64(7);
        QTest::newRow("fraction") << QByteArray(R"({"revision":7.5})") << false << qint64(0);
        // A value no 64-bit integer can hold counts as not sent, rather than being clipped to the
        // largest revision.
        QTest::newRow("beyond range") << QByteArray(R"({"revision":1e30})") << false << qint64(0);
    }

    void documentRevision()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, sent);
        QFETCH(qint64, revision);
        // The namespace is spelled out because this test method has the same name and would
        // otherwise hide the function being tested.
        const std::optional<std::int64_t> read = ambrel::documentRevision(object(record));
        QCOMPARE(read.has_value(), sent);
        // The optional is read only when a revision is expected; reading an empty one would be
        // undefined behaviour.
        if (sent) QCOMPARE(*read, revision);
    }

    // Covers the day list, the blank cells before the first day and the filter currency. Each
    // falls back by itself: no days, 0 cells, no currency.
    void calendarMonth_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("dates");
        QTest::addColumn<int>("leading");
        QTest::addColumn<QString>("currency"); // "-" for none
        QTest::newRow("month") << QByteArray(
                                      R"({"filters":{"currency":"EUR"},"calendar":{"leading_empty_days":3,)"
                                      R"("days":[{"date":"2024-03-01"},{"date":"2024-03-02"}]}})")
                               << QStringList{"2024-03-01", "2024-03-02"} << 3 << "EUR";
        QTest::newRow("no calendar") << QByteArray(R"({"filters":{}})") << QStringList{} << 0 << "-";
        // A null currency means the month isn't filtered, so the result is none and not the word
        // null.
        QTest::newRow("null currency")
            << QByteArray(R"({"filters":{"currency":null},"calendar":{}})") << QStringList{} << 0 << "-";
        QTest::newRow("no filters object") << QByteArray(R"({"filters":"EUR"})") << QStringList{} << 0 << "-";
        // Unlike the totals and revisions above, this count is read from text as well: "2" gives
        // 2.
        QTest::newRow("leading as text")
            << QByteArray(R"({"calendar":{"leading_empty_days":"2"}})") << QStringList{} << 2 << "-";
        QTest::newRow("leading null")
            << QByteArray(R"({"calendar":{"leading_empty_days":null}})") << QStringList{} << 0 << "-";
        // The result is held between 0 and 6, since a week's first row can have at most six blanks
        // before its first day. So 9 becomes 6, and -4 in the next row becomes 0.
        QTest::newRow("leading above a week")
            << QByteArray(R"({"calendar":{"leading_empty_days":9}})") << QStringList{} << 6 << "-";
        QTest::newRow("leading below zero")
            << QByteArray(R"({"calendar":{"leading_empty_days":-4}})") << QStringList{} << 0 << "-";
        // Even a number beyond any integer is held at 6, so the limit has to apply before or
        // during the conversion and not after an overflow.
        QTest::newRow("leading far beyond range")
            << QByteArray(R"({"calendar":{"leading_empty_days":1e30}})") << QStringList{} << 6 << "-";
        QTest::newRow("days that are no objects skipped")
            << QByteArray(R"({"calendar":{"days":[1,null,{"date":"2024-03-05"}]}})")
            << QStringList{"2024-03-05"} << 0 << "-";
        QTest::newRow("days not a list")
            << QByteArray(R"({"calendar":{"days":{"date":"2024-03-05"}}})") << QStringList{} << 0 << "-";
        // An answer that is a list instead of an object gives all three fallbacks rather than an
        // error.
        QTest::newRow("answer no object") << QByteArray(R"([1])") << QStringList{} << 0 << "-";
    }

    void calendarMonth()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, dates);
        QFETCH(int, leading);
        QFETCH(QString, currency);
        const JsonDocument performance = *parseJsonDocument(reply);
        QStringList shown;
        for (const boost::json::object *day : calendarDays(performance))
            shown.append(textUnder(*day, "date"));
        QCOMPARE(shown, dates);
        QCOMPARE(leadingEmptyDays(performance), leading);
        QCOMPARE(monthCurrency(performance).value_or(QStringLiteral("-")), currency);
        // A default-made document stands for having no answer yet; asking it for days must give an
        // empty list.
        QCOMPARE(calendarDays(JsonDocument()).size(), std::size_t(0));
    }

    // This count is read leniently: numbers and numeric text are used, and whatever can't be read
    // gives 0.
    void dayClosedCount_data()
    {
        QTest::addColumn<QByteArray>("day");
        QTest::addColumn<qint64>("count");
        QTest::newRow("number") << QByteArray(R"({"closed_count":4})") << qint64(4);
        QTest::newRow("absent") << QByteArray(R"({})") << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"closed_count":null})") << qint64(0);
        QTest::newRow("text") << QByteArray(R"({"closed_count":"3"})") << qint64(3);
        // The fraction is cut, not rounded, so 2.9 gives 2. The activity total treats a fraction
        // differently and falls to 0.
        QTest::newRow("real cut to its whole part") << QByteArray(R"({"closed_count":2.9})") << qint64(2);
        QTest::newRow("no number") << QByteArray(R"({"closed_count":"many"})") << qint64(0);
    }

    void dayClosedCount()
    {
        QFETCH(QByteArray, day);
        QFETCH(qint64, count);
        // Qualified because the test method's own name would be found first inside the class.
        QCOMPARE(ambrel::dayClosedCount(object(day)), count);
    }

    // The note lies inside the record's document. When that is missing or isn't an object, the
    // result is an empty note and not a failure.
    void sessionNote_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("note") << QByteArray(R"({"document":{"notes":"Calm","tags":["a","b"]}})") << "Calm"
                              << QStringList{"a", "b"};
        QTest::newRow("no document") << QByteArray(R"({"revision":1})") << "" << QStringList{};
        QTest::newRow("document no object") << QByteArray(R"({"document":"Calm"})") << "" << QStringList{};
        // Null notes become empty text here, so an editor starts blank instead of showing the word
        // null.
        QTest::newRow("null notes") << QByteArray(R"({"document":{"notes":null}})") << "" << QStringList{};
        QTest::newRow("number notes")
            << QByteArray(R"({"document":{"notes":12.0}})") << "12.0" << QStringList{};
        // A lone text isn't taken as one tag; the tags must be sent as a list.
        QTest::newRow("tags not a list") << QByteArray(R"({"document":{"tags":"a"}})") << "" << QStringList{};
        // Each tag is turned into text, so the number 2 is kept as "2" and not dropped.
        QTest::newRow("tags in text form")
            << QByteArray(R"({"document":{"tags":["a",2]}})") << "" << QStringList{"a", "2"};
    }

    void sessionNote()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, notes);
        QFETCH(QStringList, tags);
        const SessionNote note = sessionNoteOf(object(record));
        QCOMPARE(note.notes, notes);
        QCOMPARE(note.tags, tags);
    }

    // Three outcomes rather than two: a result that wasn't sent is unreported, which is different
    // from a result that is there but isn't negative.
    void netIsLoss_data()
    {
        QTest::addColumn<QByteArray>("trade");
        QTest::addColumn<QString>("read"); // "loss", "no loss" or "unreported"
        QTest::newRow("loss") << QByteArray(R"({"net_pnl":-3.5})") << "loss";
        QTest::newRow("gain") << QByteArray(R"({"net_pnl":2})") << "no loss";
        QTest::newRow("zero") << QByteArray(R"({"net_pnl":0})") << "no loss";
        // The sign is found in numeric text too, so "-1.25" is a loss.
        QTest::newRow("loss as text") << QByteArray(R"({"net_pnl":"-1.25"})") << "loss";
        // The key is present, so the trade counts as reported, and null isn't below zero: the
        // outcome is no loss rather than unreported.
        QTest::newRow("null is no loss") << QByteArray(R"({"net_pnl":null})") << "no loss";
        QTest::newRow("no number is no loss") << QByteArray(R"({"net_pnl":"n/a"})") << "no loss";
        QTest::newRow("absent") << QByteArray(R"({"gross_pnl":-1})") << "unreported";
    }

    void netIsLoss()
    {
        QFETCH(QByteArray, trade);
        QFETCH(QString, read);
        const std::optional<bool> loss = ambrel::netIsLoss(object(trade));
        // The empty case is tested first, since the value may be dereferenced only once it is
        // known to be there.
        QCOMPARE(!loss   ? QStringLiteral("unreported")
                 : *loss ? QStringLiteral("loss")
                         : QStringLiteral("no loss"),
                 read);
    }

    // The listed column and the item ids are separate because the card's count and the usable
    // checklist items can differ.
    void playbookRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("itemIds");
        QTest::addColumn<int>("listed");  // the checklist's elements as the card counts them
        QTest::addColumn<QString>("key"); // "-" for none
        QTest::newRow("playbook")
            << QByteArray(R"({"document_key":"p1","document":{"tags":["a"],)"
                          R"("checklist":[{"id":"wait","text":"Wait"},{"id":"stop"}],"archived":false}})")
            << false << QStringList{"a"} << QStringList{"wait", "stop"} << 2 << "p1";
        QTest::newRow("archived") << QByteArray(R"({"document":{"archived":true}})") << true << QStringList{}
                                  << QStringList{} << 0 << "-";
        // Only the JSON value true archives a playbook, so a flag sent as text leaves it among the
        // listed ones.
        QTest::newRow("archived as text is listed") << QByteArray(R"({"document":{"archived":"true"}})")
                                                    << false << QStringList{} << QStringList{} << 0 << "-";
        QTest::newRow("no document") << QByteArray(R"({"document_key":"p2"})") << false << QStringList{}
                                     << QStringList{} << 0 << "p2";
        // A null key counts as no key, while the number 12 in the next row is a key and reads as
        // "12".
        QTest::newRow("null key") << QByteArray(R"({"document_key":null,"document":{}})") << false
                                  << QStringList{} << QStringList{} << 0 << "-";
        QTest::newRow("number key") << QByteArray(R"({"document_key":12})") << false << QStringList{}
                                    << QStringList{} << 0 << "12";
        // The checklist [1, {"id":"a"}] has a count of 2 but yields one item, a. Code that indexes
        // the items by this count would run past their end.
        QTest::newRow("checklist elements that are no objects counted, not listed")
            << QByteArray(R"({"document":{"checklist":[1,{"id":"a"}],"tags":"a"}})") << false << QStringList{}
            << QStringList{"a"} << 2 << "-";
        // An object in place of the checklist gives no items and a count of 0; it isn't counted as
        // one element.
        QTest::newRow("checklist not a list") << QByteArray(R"({"document":{"checklist":{"id":"a"}}})")
                                              << false << QStringList{} << QStringList{} << 0 << "-";
    }

    void playbookRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, archived);
        QFETCH(QStringList, tags);
        QFETCH(QStringList, itemIds);
        QFETCH(int, listed);
        QFETCH(QString, key);
        const boost::json::object playbook = object(record);
        QCOMPARE(isArchivedPlaybook(playbook), archived);
        QCOMPARE(playbookTags(playbook), tags);
        QStringList ids;
        for (const boost::json::object &item : playbookChecklist(playbook))
            ids.append(textUnder(item, "id"));
        QCOMPARE(ids, itemIds);
        QCOMPARE(playbookChecklistCount(playbook), std::size_t(listed));
        QCOMPARE(documentKeyOf(playbook).value_or(QStringLiteral("-")), key);
    }

    // The link is found through the playbook snapshot stored in a trade's review, and every
    // missing or null level on the way to it means not linked.
    void reviewedWithPlaybook_data()
    {
        QTest::addColumn<QByteArray>("trade");
        QTest::addColumn<bool>("linked");
        QTest::newRow("snapshot of the playbook")
            << QByteArray(R"({"review":{"playbook_snapshot":{"document_key":"p1"}}})") << true;
        QTest::newRow("another playbook")
            << QByteArray(R"({"review":{"playbook_snapshot":{"document_key":"p2"}}})") << false;
        QTest::newRow("no review") << QByteArray(R"({"id":1})") << false;
        QTest::newRow("null review") << QByteArray(R"({"review":null})") << false;
        QTest::newRow("no snapshot") << QByteArray(R"({"review":{"tags":[]}})") << false;
        QTest::newRow("key is no text")
            << QByteArray(R"({"review":{"playbook_snapshot":{"document_key":1}}})") << false;
    }

    void reviewedWithPlaybook()
    {
        QFETCH(QByteArray, trade);
        QFETCH(bool, linked);
        // The key asked for is fixed as p1, so the rows vary the trade alone.
        QCOMPARE(ambrel::reviewedWithPlaybook(object(trade), "p1"), linked);
        // The journal's compact records read the same.
        const auto journal = parseRecordDocument(QByteArray(R"({"trades":[)") + trade + "]}");
        // Wrapping the trade in a one-element list sends it through the journal's own parser, and
        // front() then gives back that trade in compact form.
        QCOMPARE(ambrel::reviewedWithPlaybook(*payloadTrades(**journal).front(), "p1"), linked);
    }

    // A status that isn't null is returned as it stands. Without one, a review with something
    // written in it is a draft, and one without is still to be reviewed.
    void reviewState_data()
    {
        QTest::addColumn<QByteArray>("trade");
        QTest::addColumn<QString>("state");
        QTest::newRow("status") << QByteArray(R"({"review":{"status":"reviewed"}})") << "reviewed";
        // The null status is passed over and the lessons text shows that writing has begun, so the
        // state is draft.
        QTest::newRow("null status, written")
            << QByteArray(R"({"review":{"status":null,"lessons":"x"}})") << "draft";
        QTest::newRow("number status") << QByteArray(R"({"review":{"status":2}})") << "2";
        // A null in a review field isn't a sign of writing, so this trade stays to be reviewed;
        // the next row, with a real time, is a draft.
        QTest::newRow("null updated_at") << QByteArray(R"({"review":{"updated_at":null}})") << "to_review";
        QTest::newRow("updated_at") << QByteArray(R"({"review":{"updated_at":"2026-01-01T00:00:00Z"}})")
                                    << "draft";
        QTest::newRow("null review") << QByteArray(R"({"review":null})") << "to_review";
        // The review itself must be an object. The word reviewed in its place isn't taken as a
        // status.
        QTest::newRow("review no object") << QByteArray(R"({"review":"reviewed"})") << "to_review";
        QTest::newRow("null reason") << QByteArray(R"({"review":{"entry_reason":null}})") << "to_review";
    }

    void reviewState()
    {
        QFETCH(QByteArray, trade);
        QFETCH(QString, state);
        QCOMPARE(ambrel::reviewState(object(trade)), state);
        const auto journal = parseRecordDocument(QByteArray(R"({"trades":[)") + trade + "]}");
        // Both record types must give the same state, or a trade could change its state depending
        // on where it was loaded from.
        QCOMPARE(ambrel::reviewState(*payloadTrades(**journal).front()), state);
    }

    // The list of currencies and the chosen one come from different keys and are read apart, so
    // one may be missing without the other.
    void performanceFilters_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("currencies");
        QTest::addColumn<QString>("filtered"); // "-" for none
        QTest::newRow("filtered") << QByteArray(
                                         R"({"currencies":["USD","EUR"],"filters":{"currency":"EUR"}})")
                                  << QStringList{"USD", "EUR"} << "EUR";
        // A null filter means that no currency is chosen, even though the list holds just one.
        QTest::newRow("unfiltered") << QByteArray(R"({"currencies":["USD"],"filters":{"currency":null}})")
                                    << QStringList{"USD"} << "-";
        QTest::newRow("no filters") << QByteArray(R"({})") << QStringList{} << "-";
        QTest::newRow("filters no object") << QByteArray(R"({"filters":"EUR"})") << QStringList{} << "-";
        // A single text isn't turned into a list of one currency.
        QTest::newRow("currencies not a list")
            << QByteArray(R"({"currencies":"USD"})") << QStringList{} << "-";
    }

    void performanceFilters()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, currencies);
        QFETCH(QString, filtered);
        const boost::json::object performance = object(reply);
        QCOMPARE(performanceCurrencies(performance), currencies);
        QCOMPARE(filteredCurrency(performance).value_or(QStringLiteral("-")), filtered);
    }

    // A row is either from the service or from this device; the file path, when there is one,
    // marks the latter.
    void snapshotRow_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("file"); // "-" for none
        QTest::newRow("service row") << QByteArray(R"({"id":"s1","has_image":true})") << true << "-";
        // The image flag and the path are both reported, and the path is handed back unchanged.
        QTest::newRow("device row") << QByteArray(R"({"has_image":true,"device_file":"/d/c.png"})") << true
                                    << "/d/c.png";
        QTest::newRow("no image") << QByteArray(R"({"has_image":false})") << false << "-";
        QTest::newRow("image as text") << QByteArray(R"({"has_image":"true"})") << false << "-";
        QTest::newRow("null image") << QByteArray(R"({"has_image":null,"device_file":null})") << false << "-";
        // Here a number isn't turned into text: a path must be sent as text, so 12 gives no file
        // instead of a file named "12".
        QTest::newRow("file as number") << QByteArray(R"({"device_file":12})") << false << "-";
    }

    void snapshotRow()
    {
        QFETCH(QByteArray, row);
        QFETCH(bool, image);
        QFETCH(QString, file);
        QCOMPARE(snapshotHasImage(object(row)), image);
        QCOMPARE(snapshotDeviceFile(object(row)).value_or(QStringLiteral("-")), file);
    }

    // The strict reading of a flag: the JSON value true and nothing else, whether absent, null,
    // the word in quotes or the number 1.
    void recordIsTrue_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("flag");
        QTest::newRow("true") << QByteArray(R"({"k":true})") << true;
        QTest::newRow("false") << QByteArray(R"({"k":false})") << false;
        QTest::newRow("absent") << QByteArray(R"({})") << false;
        QTest::newRow("null") << QByteArray(R"({"k":null})") << false;
        QTest::newRow("text") << QByteArray(R"({"k":"true"})") << false;
        QTest::newRow("number") << QByteArray(R"({"k":1})") << false;
    }

    void recordIsTrue()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, flag);
        QCOMPARE(ambrel::recordIsTrue(object(record), "k"), flag);
        const auto compact = parseRecordDocument(record);
        // Repeats the check on the compact form, parsed straight from the same bytes, so both
        // record types keep the strict rule.
        QCOMPARE(ambrel::recordIsTrue((*compact)->get_object(), "k"), flag);
    }
};

QTEST_MAIN(TestTypedAnswers)
#include "test_typed_answers.moc"
