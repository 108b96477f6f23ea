// What screens derive from the journal answer, kept by the controller across page switches: made
// once per answer and scope, made again for a new answer, scope or currency, and a page built from
// what was kept shows what a page built from scratch shows.
#include "analysis/instrument_results.h"
#include "analysis/performance_dashboard.h"
#include "analysis/performance_sample.h"
#include "core/journal_derived.h"
#include "journal/journal_list_state.h"
#include "support/controller_fixture.h"
#include "support/record_lists.h"
#include "support/task_helpers.h"
#include "ui/widget_lifetime.h"

#include <QDate>
#include <QTest>
#include <QVBoxLayout>

using namespace ambrel;
using ambrel::test::tradeList;

namespace {

// One instrument row as the page shows it: symbol, trade count and net result.
QStringList rowTexts(const std::vector<InstrumentRow> &rows)
{
    QStringList texts;
    for (const InstrumentRow &row : rows)
        texts.append(QStringLiteral("%1 %2 %3").arg(row.symbol).arg(row.trades.size()).arg(row.total));
    return texts;
}

QStringList shownRows(const PerformanceDashboard &page)
{
    QStringList texts;
    for (const InstrumentRowView *view : page.findChildren<InstrumentRowView *>())
        texts.append(QStringLiteral("%1 %2 %3 %4")
                         .arg(view->row().symbol)
                         .arg(view->row().trades.size())
                         .arg(view->money())
                         .arg(view->fill()));
    texts.sort();
    return texts;
}

// A signed-in controller whose every refresh answers `trades` and a performance summary in the
// currency asked for (USD when none was).
struct Journal {
    test::ControllerFixture f;
    QByteArray trades;

    explicit Journal(QByteArray tradesJson) : trades(std::move(tradesJson)) {}

    void script(const QByteArray &currency = "USD")
    {
        test::ControllerFixture::scriptRefreshOn(
            f.service(), R"({"trades":)" + trades + R"(,"open_positions":[]})",
            R"({"filters":{"currency":")" + currency + R"("},"metrics":{}})");
    }

    bool load()
    {
        f.service().scriptOnce("POST", "/auth/login", 200, test::sessionAnswer("t", "usr_1"));
        script();
        return test::waitFor(f.controller().login("ada@example.com", "a long password!", false)) &&
               f.controller().journalData().journal();
    }

    JournalController &controller() { return f.controller(); }
};

const QByteArray kTrades =
    R"([{"id":"1","account_id":"a","symbol":"EURUSD","direction":"long","currency":"USD","net_pnl":"12.5",)"
    R"("opened_at":"2026-03-02T09:00:00Z","closed_at":"2026-03-02T10:00:00Z"},)"
    R"({"id":"2","account_id":"a","symbol":"EURUSD","direction":"short","currency":"USD","net_pnl":"-4",)"
    R"("opened_at":"2026-03-03T14:00:00Z","closed_at":"2026-03-03T15:00:00Z"},)"
    R"({"id":"3","account_id":"b","symbol":"GBPUSD","direction":"long","currency":"USD","net_pnl":"30",)"
    R"("opened_at":"2026-03-04T01:00:00Z","closed_at":"2026-03-04T02:00:00Z"},)"
    R"({"id":"4","account_id":"b","symbol":"DAX","direction":"long","currency":"EUR","net_pnl":"-7.25",)"
    R"("opened_at":"2026-03-05T08:00:00Z","closed_at":"2026-03-05T09:00:00Z"},)"
    R"({"id":"5","account_id":"a","symbol":"CAC","direction":"short","currency":"EUR","net_pnl":"3",)"
    R"("opened_at":"2026-03-06T08:00:00Z","closed_at":"2026-03-06T09:00:00Z"}])";

// A performance page in a window of its own, as the shell shows one.
struct ShownPage {
    QWidget window;
    PerformanceDashboard *page;

    explicit ShownPage(JournalController &controller)
    {
        auto *layout = new QVBoxLayout(&window);
        page = new PerformanceDashboard(controller, &window);
        layout->addWidget(page);
        window.resize(1100, 900);
        window.show();
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestJournalDerived : public QObject {
    Q_OBJECT

private slots:
    // A kept value is handed out again until `fits` rejects it; then it is made again.
    void keptUntilRejected()
    {
        JournalDerived derived;
        int made = 0;
        bool fits = true;
        const auto get = [&] {
            return *derived.get<int>(
                "k", [&made] { return ++made; }, [&fits](const int &) { return fits; });
        };
        QCOMPARE(get(), 1);
        QCOMPARE(get(), 1);
        fits = false;
        QCOMPARE(get(), 2);
        QCOMPARE(derived.size(), std::size_t(1));
        derived.clear();
        fits = true;
        QCOMPARE(get(), 3);
    }

    // When full, the value used longest ago goes, not all of them: pages visited in turn keep theirs.
    void leastRecentlyUsedGoesFirst()
    {
        JournalDerived derived(3 * sizeof(int));
        const auto always = [](const int &) { return true; };
        for (int i = 0; i < 3; ++i)
            derived.get<int>(
                std::to_string(i), [i] { return i; }, always);
        derived.get<int>(
            "0", [] { return -1; }, always); // used again: now the newest
        derived.get<int>(
            "3", [] { return 3; }, always);
        QCOMPARE(derived.size(), std::size_t(3));
        QVERIFY(derived.holds("0"));
        QVERIFY(!derived.holds("1"));
        QVERIFY(derived.holds("2"));
        QVERIFY(derived.holds("3"));
        QCOMPARE(*derived.get<int>(
                     "0", [] { return -1; }, always),
                 0);
    }

    // The bound is of bytes: values that say they are large push out as many of the values used
    // longest ago as it takes, however few are kept then; one larger than the bound stays alone.
    void boundedByBytes_data()
    {
        QTest::addColumn<QList<int>>("sizes"); // each value's bytes, made in turn
        QTest::addColumn<QStringList>("kept"); // what is kept after the last
        QTest::addColumn<int>("keptBytes");
        QTest::newRow("all fit") << QList<int>{30, 30, 40} << QStringList{"0", "1", "2"} << 100;
        QTest::newRow("one over") << QList<int>{30, 30, 41} << QStringList{"1", "2"} << 71;
        QTest::newRow("a large one") << QList<int>{10, 10, 10, 90} << QStringList{"2", "3"} << 100;
        QTest::newRow("small ones after") << QList<int>{90, 6, 5} << QStringList{"1", "2"} << 11;
        QTest::newRow("past the bound alone") << QList<int>{20, 150} << QStringList{"1"} << 150;
    }

    void boundedByBytes()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(QStringList, kept);
        QFETCH(int, keptBytes);
        struct Sized {
            std::size_t size;
            std::size_t bytes() const { return size; }
        };
        JournalDerived derived(100);
        for (int index = 0; index < sizes.size(); ++index) {
            const auto size = static_cast<std::size_t>(sizes[index]);
            derived.get<Sized>(
                std::to_string(index), [size] { return Sized{size}; }, [](const Sized &) { return true; });
        }
        QCOMPARE(derived.bytes(), static_cast<std::size_t>(keptBytes));
        QCOMPARE(derived.size(), static_cast<std::size_t>(kept.size()));
        for (const QString &key : kept)
            QVERIFY2(derived.holds(key.toStdString()), qPrintable(key));
        derived.clear();
        QCOMPARE(derived.bytes(), std::size_t(0));
    }

    // A new journal answer drops everything derived from the old one.
    void newAnswerDropsWhatWasDerived()
    {
        Journal journal(kTrades);
        QVERIFY(journal.load());
        int made = 0;
        const auto get = [&] {
            return *journal.controller().journalData().derived<int>(
                "count", [&made] { return ++made; }, [](const int &) { return true; });
        };
        QCOMPARE(get(), 1);
        QCOMPARE(get(), 1);

        journal.trades = "[" + kTrades.mid(1, kTrades.indexOf("},")) + "]";
        journal.script();
        test::waitFor(journal.controller().refresh());
        QCOMPARE(journal.controller().journalData().journalTrades().size(), std::size_t(1));
        QCOMPARE(get(), 2);
    }

    // A page built again after a switch takes the sample and instrument rows the controller kept, and
    // shows exactly what the first one showed and what a page working them out anew shows.
    void pageFromKeptDataShowsTheSame()
    {
        Journal journal(kTrades);
        QVERIFY(journal.load());
        auto first = std::make_unique<ShownPage>(journal.controller());
        const PerformanceSample sample = first->page->sample();
        const QStringList shown = shownRows(*first->page);
        QCOMPARE(shown.size(), 2); // the USD instruments
        first.reset();

        ShownPage second(journal.controller());
        QVERIFY(second.page->sample().sharesData(sample));
        QCOMPARE(shownRows(*second.page), shown);
        const PerformanceSample fresh(journal.controller().journalData().trades(), QStringLiteral("USD"));
        QCOMPARE(rowTexts(InstrumentResults::rows(second.page->sample(), QStringLiteral("All"))),
                 rowTexts(InstrumentResults::rows(fresh, QStringLiteral("All"))));
    }

    void newScopeOrCurrencyIsWorkedOut_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QStringList>("symbols");
        QTest::newRow("currency") << QString() << "EUR" << QStringList{"CAC", "DAX"};
        QTest::newRow("account") << "a" << QString() << QStringList{"EURUSD"};
        QTest::newRow("account and currency") << "b"
                                              << "EUR" << QStringList{"DAX"};
    }

    // Another scope or currency finds nothing kept for it: its page shows its own trades.
    void newScopeOrCurrencyIsWorkedOut()
    {
        QFETCH(QString, account);
        QFETCH(QString, currency);
        QFETCH(QStringList, symbols);
        Journal journal(kTrades);
        QVERIFY(journal.load());
        // The whole journal in USD, kept.
        const PerformanceSample before = ShownPage(journal.controller()).page->sample();

        if (!account.isEmpty()) {
            journal.script();
            test::waitFor(journal.controller().selectScope(account));
        }
        if (!currency.isEmpty()) {
            journal.script(currency.toUtf8());
            test::waitFor(journal.controller().selectCurrency(currency));
        }
        ShownPage after(journal.controller());
        QVERIFY(!after.page->sample().sharesData(before));
        QCOMPARE(after.page->sample().currency().value_or(QString()), currency.isEmpty() ? "USD" : currency);
        QStringList found;
        for (const InstrumentRowView *view : after.page->findChildren<InstrumentRowView *>())
            found.append(view->row().symbol);
        found.sort();
        QCOMPARE(found, symbols);
    }

    // A large list is read in stretches side by side; what the index finds is what each row holds,
    // whatever stretch met a side, currency or tag first.
    void rowIndexInStretchesFindsWhatEachRowHolds_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("query");
        QTest::newRow("all") << "all"
                             << ""
                             << ""
                             << "";
        QTest::newRow("short, met first late") << "short"
                                               << ""
                                               << ""
                                               << "";
        QTest::newRow("a tag of the last rows") << "all"
                                                << "late"
                                                << ""
                                                << "";
        QTest::newRow("a tag of every tenth row") << "long"
                                                  << "tenth"
                                                  << ""
                                                  << "";
        QTest::newRow("a currency met late") << "all"
                                             << ""
                                             << "EUR"
                                             << "";
        QTest::newRow("a number currency") << "all"
                                           << ""
                                           << "5"
                                           << "";
        QTest::newRow("a query and a tag") << "all"
                                           << "tenth"
                                           << "USD"
                                           << "s12";
    }
    void rowIndexInStretchesFindsWhatEachRowHolds()
    {
        QFETCH(QString, side);
        QFETCH(QString, tag);
        QFETCH(QString, currency);
        QFETCH(QString, query);
        constexpr int kRows = 40000;
        struct Row {
            QString side;
            QString currency;
            QStringList tags;
            QString symbol;
        };
        std::vector<Row> expected;
        QByteArray items;
        for (int i = 0; i < kRows; ++i) {
            Row row;
            row.side = i < kRows / 2 ? "long" : (i % 3 ? "short" : "long");
            row.currency = i < kRows / 3 ? "USD" : (i % 7 == 0 ? "5" : (i % 2 ? "EUR" : "USD"));
            if (i % 10 == 0) row.tags << "tenth";
            if (i > kRows - 5000) row.tags << "late";
            row.symbol = QStringLiteral("S%1").arg(i % 500);
            expected.push_back(row);
            QStringList tags;
            for (const QString &name : row.tags)
                tags << '"' + name + '"';
            const QString currencyJson = row.currency == "5" ? "5" : '"' + row.currency + '"';
            if (i) items += ',';
            items += QStringLiteral(R"({"id":%1,"symbol":"%2","direction":"%3","currency":%4,)"
                                    R"("closed_at":"2026-%5T10:00:00Z","review":{"tags":[%6]}})")
                         .arg(i)
                         .arg(row.symbol, row.side, currencyJson,
                              QDate(2020, 1, 1).addDays(i % 2000).toString("MM-dd"), tags.join(','))
                         .toUtf8();
        }
        const TradeList rows = tradeList(items);
        const JournalRowIndex index(rows, "closed_at");
        QCOMPARE(index.tags(), QStringList({"late", "tenth"}));
        QCOMPARE(index.currencyNames(), QStringList({"EUR", "USD"}));

        const std::vector<int> found = index.select(index.filterFor(query.toLower(), side, tag, currency));
        std::vector<int> wanted;
        for (int row : index.newestFirst()) {
            const Row &held = expected[std::size_t(row)];
            if (side != "all" && held.side != side) continue;
            if (!tag.isEmpty() && !held.tags.contains(tag)) continue;
            if (!currency.isEmpty() && held.currency != currency) continue;
            if (!query.isEmpty() && !held.symbol.toLower().contains(query.toLower()) &&
                !held.tags.join(' ').contains(query.toLower()))
                continue;
            wanted.push_back(row);
        }
        QVERIFY(!wanted.empty());
        QCOMPARE(found, wanted);
        // Newest first, every row once.
        QCOMPARE(int(index.newestFirst().size()), kRows);
        for (std::size_t i = 1; i < index.newestFirst().size(); ++i) {
            const auto time = [&rows, &index](std::size_t at) {
                return recordText(*rows.items[std::size_t(index.newestFirst()[at])], "closed_at").value();
            };
            QVERIFY(time(i - 1) >= time(i));
            // Rows of one time in the journal's order, as one pass over all rows orders them.
            if (time(i - 1) == time(i)) QVERIFY(index.newestFirst()[i - 1] < index.newestFirst()[i]);
        }
    }

    // The journal page's currency choices come from the kept row index, by the rule the page had:
    // every text that is not empty, sorted, once.
    void rowIndexCurrencies()
    {
        const TradeList rows =
            tradeList(R"({"id":"1","currency":"USD"},{"id":"2","currency":""},)"
                      R"({"id":"3","currency":5},{"id":"4","currency":"EUR"},)"
                      R"({"id":"5","currency":"USD"},{"id":"6"},{"id":"7","currency":null})");
        const JournalRowIndex index(rows, "closed_at");
        QCOMPARE(index.currencyNames(), QStringList({"EUR", "USD"}));
        QCOMPARE(JournalRowIndex(tradeList(""), "closed_at").currencyNames(), QStringList());
    }
};

QTEST_MAIN(TestJournalDerived)
#include "test_journal_derived.moc"
