// The journal list page: its build pipeline (search, filters, sort, paging, selection, views),
// saving a view against the in-process service, the inspector's thumbnail and the list state
// kept under a trade review.
#include "core/json.h"
#include "journal/journal_list_state.h"

#include <boost/json/parse.hpp>

#include <QTest>

using namespace ambrel;

namespace {

struct Journal {
    JsonDocument document;
    JournalSources sources;
};

// A journal answer; the whole answer stands for the scope (no account selected unless given).
Journal journal(const QByteArray &text, std::optional<QString> accountId = std::nullopt)
{
    Journal out{makeDocument(boost::json::parse(text.toStdString())), {}};
    out.sources.journal = out.document;
    out.sources.trades = {out.document, payloadTrades(*out.document)};
    out.sources.positions = {out.document, payloadPositions(*out.document)};
    out.sources.accountId = std::move(accountId);
    return out;
}

// `count` closed trades t1…tN, closed one minute apart, t1 the oldest.
QByteArray manyTrades(int count)
{
    QByteArray trades;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) trades += ',';
        trades += QStringLiteral(R"({"id":%1,"symbol":"S%1","closed_at":"2026-03-04T10:%2:00Z"})")
                      .arg(i)
                      .arg(i, 2, 10, QLatin1Char('0'))
                      .toUtf8();
    }
    return R"({"trades":[)" + trades + R"(],"open_positions":[]})";
}

const QByteArray kMixed = R"({"trades":[
 {"id":1,"symbol":"EURUSD","account_name":"Swing Main","direction":"long","currency":"USD",
  "closed_at":"2026-03-02T10:00:00Z","review":{"entry_reason":"Breakout retest","tags":["breakout"]}},
 {"id":2,"symbol":"GBPUSD","account_name":"Prop Challenge","direction":"short","currency":"EUR",
  "closed_at":"2026-03-03T10:00:00Z","review":{"lessons":"Sized too big","tags":["fade","news"]}},
 {"id":3,"symbol":"BTCUSD","account_name":"Crypto","direction":"long","currency":7,
  "closed_at":"2026-03-01T10:00:00Z"}],
 "open_positions":[
 {"id":"p1","symbol":"XAUUSD","direction":"short","currency":"CHF","opened_at":"2026-03-05T10:00:00Z",
  "account_id":"a2"}],
 "issues":[{"account_id":"a1","symbol":"NAS100","message":"No size"},
           {"account_id":"a2","symbol":"US30","message":"No price"}]})";

QStringList symbols(const RecordRefs &rows)
{
    QStringList out;
    for (const auto *row : rows)
        out << recordText(*row, "symbol").value_or(QStringLiteral("?"));
    return out;
}

} // namespace

class TestJournalList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pipeline_data();
    void pipeline();
    void pager_data();
    void pager();
    void selectionAndPaging();
    void views_data();
    void views();
    void searchKeepsOrderWhileNarrowing();
};

void TestJournalList::pipeline_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("sort");
    QTest::addColumn<QString>("currency");
    QTest::addColumn<QStringList>("shown");

    const QString all = QStringLiteral("all");
    const QString recent = QStringLiteral("recent");
    const QString closed = QStringLiteral("closed");
    QTest::newRow("newest first") << closed << "" << all << "" << recent << ""
                                  << QStringList{"GBPUSD", "EURUSD", "BTCUSD"};
    QTest::newRow("oldest first") << closed << "" << all << ""
                                  << "oldest"
                                  << "" << QStringList{"BTCUSD", "EURUSD", "GBPUSD"};
    QTest::newRow("query spans symbol and account")
        << closed << "  eurusd SWING " << all << "" << recent << "" << QStringList{"EURUSD"};
    QTest::newRow("query in capitals finds the account")
        << closed << "PROP" << all << "" << recent << "" << QStringList{"GBPUSD"};
    QTest::newRow("query in the review")
        << closed << "retest" << all << "" << recent << "" << QStringList{"EURUSD"};
    QTest::newRow("query in the lessons")
        << closed << "too big" << all << "" << recent << "" << QStringList{"GBPUSD"};
    QTest::newRow("query in a tag") << closed << "news" << all << "" << recent << "" << QStringList{"GBPUSD"};
    QTest::newRow("side") << closed << ""
                          << "long"
                          << "" << recent << "" << QStringList{"EURUSD", "BTCUSD"};
    QTest::newRow("tag") << closed << "" << all << "fade" << recent << "" << QStringList{"GBPUSD"};
    QTest::newRow("tag not applied to open positions")
        << "open"
        << "" << all << "fade" << recent << "" << QStringList{"XAUUSD"};
    QTest::newRow("currency") << closed << "" << all << "" << recent << "EUR" << QStringList{"GBPUSD"};
    QTest::newRow("currency from the positions")
        << closed << "" << all << "" << recent << "CHF" << QStringList{};
    QTest::newRow("currency not offered falls back to all")
        << closed << "" << all << "" << recent << "JPY" << QStringList{"GBPUSD", "EURUSD", "BTCUSD"};
    QTest::newRow("number currency is no option")
        << closed << "" << all << "" << recent << "7" << QStringList{"GBPUSD", "EURUSD", "BTCUSD"};
}

void TestJournalList::pipeline()
{
    QFETCH(QString, section);
    QFETCH(QString, search);
    QFETCH(QString, side);
    QFETCH(QString, tag);
    QFETCH(QString, sort);
    QFETCH(QString, currency);
    QFETCH(QStringList, shown);

    Journal data = journal(kMixed);
    JournalListState state(section);
    state.search = search;
    state.side = side;
    state.tag = tag;
    state.sort = sort;
    state.currency = currency;
    const auto build = state.build(data.sources);
    QCOMPARE(symbols(build.pageRows), shown);
    QCOMPARE(build.currencies, (QStringList{"CHF", "EUR", "USD"}));
    QCOMPARE(build.effectiveCurrency, build.currencies.contains(currency) ? currency : QString());
    QCOMPARE(build.tags, (QStringList{"breakout", "fade", "news"}));
    QCOMPARE(state.currency, currency); // the state keeps a value that is not offered
    QCOMPARE(symbols(state.filteredRows().items), shown);
}

void TestJournalList::pager_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("pager");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("rows");

    QTest::newRow("10 rows: no pager")
        << 10 << 0 << false << QString::fromUtf8("1–10 of 10 trades") << false << false << 10;
    QTest::newRow("11 rows, first page")
        << 11 << 0 << true << QString::fromUtf8("1–10 of 11 trades") << false << true << 10;
    QTest::newRow("11 rows, second page")
        << 11 << 1 << true << QString::fromUtf8("11–11 of 11 trades") << true << false << 1;
    QTest::newRow("21 rows, middle page")
        << 21 << 1 << true << QString::fromUtf8("11–20 of 21 trades") << true << true << 10;
    QTest::newRow("21 rows, page beyond the last")
        << 21 << 7 << true << QString::fromUtf8("21–21 of 21 trades") << true << false << 1;
    QTest::newRow("negative page") << 21 << -3 << true << QString::fromUtf8("1–10 of 21 trades") << false
                                   << true << 10;
    QTest::newRow("no rows") << 0 << 2 << false << QString::fromUtf8("1–0 of 0 trades") << false << false
                             << 0;
}

void TestJournalList::pager()
{
    QFETCH(int, count);
    QFETCH(int, page);
    QFETCH(bool, pager);
    QFETCH(QString, text);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    QFETCH(int, rows);

    Journal data = journal(manyTrades(count));
    JournalListState state(QStringLiteral("closed"));
    state.page = page;
    const auto build = state.build(data.sources);
    QCOMPARE(build.hasPager(), pager);
    if (pager) QCOMPARE(build.pagerText(), text);
    QCOMPARE(build.hasPrevious(), previous);
    QCOMPARE(build.hasNext(), next);
    QCOMPARE(int(build.pageRows.size()), rows);
    QCOMPARE(build.noMatch(), false);
    QCOMPARE(build.selected, build.pageRows.empty() ? nullptr : build.pageRows.front());
}

void TestJournalList::selectionAndPaging()
{
    Journal data = journal(manyTrades(25));
    JournalListState state(QStringLiteral("closed"));
    state.page = 1;
    state.selectedKey = QStringLiteral("13");
    auto build = state.build(data.sources);
    QCOMPARE(build.page, 1);
    QCOMPARE(tradeKey(*build.selected), QStringLiteral("13"));

    // A page turn keeps the key; a key not on the page falls back to the page's first row.
    state.page = 2;
    build = state.build(data.sources);
    QCOMPARE(state.selectedKey, QStringLiteral("13"));
    QCOMPARE(tradeKey(*build.selected), QStringLiteral("5"));
    state.page = 1;
    QCOMPARE(tradeKey(*state.build(data.sources).selected), QStringLiteral("13"));

    // The display switches keep page and selection.
    state.showAccountName = true;
    build = state.build(data.sources);
    QCOMPARE(build.page, 1);
    QCOMPARE(tradeKey(*build.selected), QStringLiteral("13"));

    // A filter change starts again on the first page with no selection.
    state.filter([](JournalListState &s) { s.side = QStringLiteral("long"); });
    QCOMPARE(state.page, 0);
    QCOMPARE(state.selectedKey, std::nullopt);
    build = state.build(data.sources);
    QVERIFY(build.pageRows.empty());
    QVERIFY(build.noMatch());
    QCOMPARE(build.selected, nullptr);

    // A remembered page beyond a smaller journal shows its last page.
    state.filter([](JournalListState &s) { s.side = QStringLiteral("all"); });
    state.page = 2;
    Journal smaller = journal(manyTrades(12));
    build = state.build(smaller.sources);
    QCOMPARE(build.page, 1);
    QCOMPARE(symbols(build.pageRows), (QStringList{"S2", "S1"}));
}

void TestJournalList::views_data()
{
    QTest::addColumn<QByteArray>("view");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("section");

    QTest::newRow("all keys") << QByteArray(
                                     R"({"name":"A","search":" eur ","side":"short","section":"open"})")
                              << " eur "
                              << "short"
                              << "open";
    QTest::newRow("no side") << QByteArray(R"({"name":"B","search":"x","section":"closed"})") << "x"
                             << "all"
                             << "closed";
    QTest::newRow("odd section") << QByteArray(R"({"name":"C","side":"long","section":"Open"})") << ""
                                 << "long"
                                 << "closed";
    QTest::newRow("number search") << QByteArray(R"({"name":"D","search":42})") << "42"
                                   << "all"
                                   << "closed";
}

void TestJournalList::views()
{
    QFETCH(QByteArray, view);
    QFETCH(QString, search);
    QFETCH(QString, side);
    QFETCH(QString, section);

    Journal data = journal(kMixed);
    JournalListState state(QStringLiteral("open"));
    state.tag = QStringLiteral("fade");
    state.sort = QStringLiteral("oldest");
    state.currency = QStringLiteral("USD");
    state.showOpenedTime = true;
    state.page = 3;
    state.selectedKey = QStringLiteral("1");
    state.applyView(boost::json::parse(view.toStdString()).as_object());
    QCOMPARE(state.search, search);
    QCOMPARE(state.side, side);
    QCOMPARE(state.section, section);
    QCOMPARE(state.page, 0);
    QCOMPARE(state.selectedKey, std::nullopt);
    // Tag, sort, currency and switches stay.
    QCOMPARE(state.tag, QStringLiteral("fade"));
    QCOMPARE(state.sort, QStringLiteral("oldest"));
    QCOMPARE(state.currency, QStringLiteral("USD"));
    QVERIFY(state.showOpenedTime);

    const auto document = journalViewDocument(QStringLiteral("Mine"), state);
    QCOMPARE(document.size(), std::size_t(4));
    QCOMPARE(QString::fromUtf8(document.at("search").as_string().c_str()), search);
    QCOMPARE(QString::fromUtf8(document.at("section").as_string().c_str()), section);
}

void TestJournalList::searchKeepsOrderWhileNarrowing()
{
    Journal data = journal(manyTrades(30));
    JournalListState state(QStringLiteral("closed"));
    state.sort = QStringLiteral("oldest");
    state.search = QStringLiteral("s");
    QCOMPARE(symbols(state.build(data.sources).pageRows).first(), QStringLiteral("S1"));
    state.search = QStringLiteral("s2");
    QCOMPARE(symbols(state.build(data.sources).pageRows),
             (QStringList{"S2", "S20", "S21", "S22", "S23", "S24", "S25", "S26", "S27", "S28"}));
    state.search = QStringLiteral("s");
    QCOMPARE(state.build(data.sources).total, 30);
}

QTEST_MAIN(TestJournalList)
#include "test_journal_list.moc"
