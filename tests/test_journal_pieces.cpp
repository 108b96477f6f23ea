// The GET /trades answer kept as stretches and the performance figures' trades kept from one read to
// the next: after each kind of change, what is written again from the earlier answer is byte for
// byte what a read from scratch gives, gzipped or not, and the ETag follows the text.
#include "accounts/auth.h"
#include "common/gzip.h"
#include "demo/demo_seed.h"
#include "imports/trade_imports.h"
#include "journal/journal_cache.h"
#include "journal/journal_store.h"
#include "journal/scored_journal.h"
#include "store/store.h"
#include "support/grow_journal.h"
#include "support/import_files.h"

#include <boost/json/serialize.hpp>

#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace ambrel;

namespace {

// Large enough that the paper answer has the three or more stretches the change test asks for, and
// that deleting its 1500 newest trades still leaves a journal to compare.
constexpr int kTrades = 6000;
// A day in milliseconds, the unit of `closed_at`: 24 * 60 * 60 * 1000. It is 64-bit because 40
// days, 3,456,000,000, no longer fit in a 32-bit int.
constexpr std::int64_t kDay = 86'400'000;

// The text of a gzip stream, read by zlib as any client reads it.
std::string gunzipped(const std::string &gzip)
{
    z_stream stream{};
    // 15 is the largest window, and the added 16 makes zlib accept only a gzip wrapper, so the
    // header is read and the trailer's checksum and length are checked too.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
    std::string text;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gzip.data()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    int code = Z_OK;
    // Each pass offers the whole 64 KiB buffer again. A stream cut short cannot loop for ever:
    // once zlib can make no progress it answers Z_BUF_ERROR, which ends the loop as a damaged
    // stream does.
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        code = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
    }
    // Both halves matter: the stream must reach its own end, and no byte may follow it. A second
    // gzip member after the first would therefore be refused, not skipped.
    const bool ended = code == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!ended) throw std::runtime_error("the gzip stream did not end where it should");
    return text;
}

// Gives the first column of the first row. Having no row and having NULL both throw, so queries
// that may run on an emptied journal wrap their value in coalesce.
std::int64_t single(service::Store &store, const std::string &sql)
{
    auto db = store.read();
    auto row = db.prepare(sql);
    if (!row.step() || row.isNull(0)) throw std::runtime_error("no row: " + sql);
    return row.int64(0);
}

void run(service::Store &store, const std::string &sql)
{
    store.transaction([&](service::Store::Locked &db) { db.execute(sql); });
}

// The scopes the figures are compared in: every period and one month, all accounts and one, the
// usual currency and another.
std::vector<service::PerformanceScope> scopesOf(service::Store &store, std::string_view environment)
{
    // The lowest account that still has a trade, in whichever environment. After every trade is
    // deleted, min gives NULL and account 1 stands in, so the scopes can still be built.
    const std::int64_t account = single(store, "SELECT coalesce(min(account_id), 1) FROM trades");
    // The closing time halfway through all trades: with 6000 of them, OFFSET 3000 picks the
    // 3001st. It chooses a month that has trades in it; an empty table gives 0 and so a month
    // around the epoch.
    const std::int64_t middle =
        single(store, "SELECT coalesce((SELECT closed_at FROM trades ORDER BY closed_at LIMIT 1 OFFSET "
                      "(SELECT count(*) / 2 FROM trades)), 0)");
    const std::chrono::year_month_day day = service::journalDay(service::timeOfMilliseconds(middle));
    const std::chrono::year_month month = day.year() / day.month();
    std::vector<service::PerformanceScope> scopes;
    // Two passes of three give six scopes. The month is filled in even when `monthOnly` is false.
    for (const bool monthOnly : {false, true}) {
        scopes.push_back({std::string(environment), std::nullopt, std::nullopt, monthOnly, month});
        scopes.push_back({std::string(environment), std::nullopt, std::to_string(account), monthOnly, month});
        scopes.push_back({std::string(environment), "EUR", std::nullopt, monthOnly, month});
    }
    return scopes;
}

} // namespace

// The change test takes an answer and the figures' trades, changes the store through `apply`, asks
// again with the earlier result at hand, and compares with a read that has none. A further edit
// then checks that a result built from an earlier one can itself be built upon. The other slots
// check how much is kept or read again, how long stretches are, and how deflated pieces are
// joined.
class TestJournalPieces : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each slot and each data row, so a row never sees the changes of
    // the one before.
    void init()
    {
        QVERIFY(folder_.isValid());
        // The folder lives as long as the test object, so the rising number is what gives each row
        // a store of its own: "1", then "2", and so on.
        store_ = std::make_unique<service::Store>(std::filesystem::path(folder_.path().toStdString()) /
                                                  std::to_string(++stores_));
        user_ = service::createUser(*store_, "pieces@example.test", "Pieces", "member",
                                    "a long enough password", 1000)
                    .id;
        service::seedDemoJournal(*store_, user_);
        service::growPaperJournal(*store_, user_, kTrades);
    }

    // The import account's id belongs to the store being closed. Kept, it would send the next
    // row's import to an account its new store never created, so it and the file length start
    // over.
    void cleanup()
    {
        store_.reset();
        importAccount_.clear();
        importBytes_ = 0;
    }

    // Each change, then a one-trade edit on top of it. `most` bounds the stretches written again
    // for the change itself (-1: no bound); `environment` is the journal compared.
    void answerAfterEachChangeMatchesAFreshWrite_data()
    {
        QTest::addColumn<QString>("change");
        // Compared with `writtenStretches()`, which counts what was written for the answer, not
        // how many stretches the answer has.
        QTest::addColumn<int>("most");
        QTest::addColumn<QString>("environment");
        QTest::newRow("a trade's row edited") << "edit trade" << 1 << "paper";
        QTest::newRow("a fill edited") << "edit fill" << 1 << "paper";
        QTest::newRow("a fill added") << "add fill" << 1 << "paper";
        QTest::newRow("a fill removed") << "remove fill" << 1 << "paper";
        QTest::newRow("a review saved") << "save review" << 1 << "paper";
        QTest::newRow("a review's documents written") << "review documents" << 1 << "paper";
        QTest::newRow("a review removed") << "remove review" << 1 << "paper";
        QTest::newRow("a trade added") << "add trade" << 1 << "paper";
        QTest::newRow("a trade deleted") << "delete trade" << 1 << "paper";
        // Losing its last trade makes two stretches one, so this row allows more than an edit
        // inside a single stretch does.
        QTest::newRow("a stretch's last trade deleted") << "delete mark" << 3 << "paper";
        QTest::newRow("the newest trades deleted") << "delete newest" << 3 << "paper";
        QTest::newRow("a trade moved across stretches") << "move trade" << 3 << "paper";
        QTest::newRow("an account renamed") << "rename account" << -1 << "paper";
        // Nothing may be written again here, yet the test still demands a new ETag.
        QTest::newRow("an account renamed to the same") << "rename same" << 0 << "paper";
        // The same change is compared from both sides: the journal the trades leave and, in the
        // next row, the one they enter.
        QTest::newRow("an account moved to live (paper)") << "switch environment" << -1 << "paper";
        QTest::newRow("an account moved to live (live)") << "switch environment" << -1 << "live";
        QTest::newRow("an open position added") << "add position" << 0 << "paper";
        QTest::newRow("an import committed") << "import" << -1 << "paper";
        // With no trades left there is no stretch to write, hence 0.
        QTest::newRow("every trade deleted") << "delete every" << 0 << "paper";
    }

    void answerAfterEachChangeMatchesAFreshWrite()
    {
        QFETCH(QString, change);
        QFETCH(int, most);
        QFETCH(QString, environment);
        const std::string env = environment.toStdString();
        service::JournalCache cache;
        const auto before = cache.current(*store_, user_, env);
        // The cache is new, so there is nothing to keep and each stretch must count as written.
        // That makes the smaller counts after the change meaningful.
        QCOMPARE(before->pieces()->writtenStretches(), before->pieces()->stretchCount());
        // With fewer than three stretches, a bound of 1 would say little about reuse. The live
        // journal may have none before the change.
        QVERIFY(before->pieces()->stretchCount() >= (env == "paper" ? 3u : 0u));
        const auto scoredBefore = service::ScoredJournal::read(*store_, user_, env);

        apply(change.toStdString());
        // The same cache object is asked, so it can build on `before`. A new cache would write
        // everything and break the bounds.
        const auto after = cache.current(*store_, user_, env);
        compareWithFreshWrite(*after, env);
        if (most >= 0)
            QVERIFY2(after->pieces()->writtenStretches() <= static_cast<std::size_t>(most),
                     qPrintable(QString::number(after->pieces()->writtenStretches())));
        // The ETag has to move after each change, even one that leaves the text alone. The text
        // hash is only required to move when the text did.
        QVERIFY(after->etag() != before->etag());
        if (*after->text() != *before->text())
            QVERIFY(after->pieces()->textHash() != before->pieces()->textHash());
        // The earlier read is handed over as the source of trades to keep, and the result must
        // give the same figures as a read without it.
        const auto scoredAfter = service::ScoredJournal::read(*store_, user_, env, scoredBefore.get());
        compareWithFreshRead(*scoredAfter, env);

        // And a one-trade edit on top, from what the change left (an import into an empty one, a
        // longer file after an import).
        {
            // `middleTrade()` is 0 when the paper journal has no trade left to edit, so an import
            // fills it instead. The import row imports twice, first with 40,000 bytes asked for
            // and then 80,000.
            apply(middleTrade() == 0 || change == "import" ? "import" : "edit trade");
            const auto next = cache.current(*store_, user_, env);
            compareWithFreshWrite(*next, env);
            QVERIFY(next->etag() != after->etag());
            // Third in a chain: this read builds on `scoredAfter`, which was built on
            // `scoredBefore`, so a mistake carried over from the first step would show here.
            compareWithFreshRead(*service::ScoredJournal::read(*store_, user_, env, scoredAfter.get()), env);
        }
    }

    // An answer asked for again with nothing changed is the same answer; one that changes only a
    // trade the other environment shows keeps every stretch.
    void unchangedStretchesAreKept()
    {
        service::JournalCache cache;
        const auto first = cache.current(*store_, user_, "paper");
        QCOMPARE(cache.current(*store_, user_, "paper"), first);
        // Needs a live trade in the seeded journal. Without one, min gives NULL and the update
        // matches no row.
        run(*store_,
            "UPDATE trades SET fees = fees + 1 WHERE id = (SELECT min(t.id) FROM trades t JOIN accounts a "
            "ON a.id = t.account_id WHERE a.environment = 'live')");
        const auto second = cache.current(*store_, user_, "paper");
        QCOMPARE(second->pieces()->writtenStretches(), std::size_t(0));
        QVERIFY(second->etag() != first->etag()); // a new version all the same
        QCOMPARE(*second->text(), *first->text());
        const auto scored = service::ScoredJournal::read(*store_, user_, "paper");
        QCOMPARE(service::ScoredJournal::read(*store_, user_, "paper", scored.get())->tradesReadAgain(),
                 std::size_t(0));
    }

    // Many changed trades read the figures' trades whole again.
    void manyChangesReadEveryTrade()
    {
        const auto scored = service::ScoredJournal::read(*store_, user_, "paper");
        // There is no WHERE, so the number of changed trades is well past `kMostReadAgain`, the
        // point this test is about.
        run(*store_, "UPDATE trades SET net_pnl = net_pnl + 1");
        const auto again = service::ScoredJournal::read(*store_, user_, "paper", scored.get());
        // A count above the limit shows that the trades were not picked out one by one; the
        // comparison below shows the figures are still right.
        QVERIFY(again->tradesReadAgain() > service::ScoredJournal::kMostReadAgain);
        compareWithFreshRead(*again, "paper");
    }

    // Stretch bounds fall on marks or at the most a stretch holds, so a journal's stretches are
    // about a mean long.
    void stretchesAreAboutTheMeanLong()
    {
        const auto pieces = service::JournalPieces::write(*store_, user_, "paper");
        const auto trades =
            static_cast<std::size_t>(single(*store_, "SELECT count(*) FROM trades t JOIN accounts a ON a.id "
                                                     "= t.account_id WHERE a.environment = 'paper'"));
        // No stretch may hold more than `kMostStretchTrades`, so there must be at least this many.
        // The division rounds down, which leaves room for a short last stretch.
        QVERIFY(pieces->stretchCount() >= trades / service::JournalPieces::kMostStretchTrades);
        // The other side of the bound: stretches average at least 64 trades, so 6400 trades may
        // make 100 stretches but not 101.
        QVERIFY(pieces->stretchCount() <= trades / 64);
        // The answer has two pieces besides its stretches.
        QCOMPARE(pieces->pieces().size(), pieces->stretchCount() + 2);
    }

    // The plain text inflated from pieces is their texts joined, whatever their sizes.
    void inflatedTextJoinsThePieces_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("one") << QList<int>{5000};
        // Sizes on both sides of the 64 KiB buffer in `gunzipped`, from a single byte to
        // 1,048,576.
        QTest::newRow("several") << QList<int>{1, 70000, 3, 1 << 20};
        QTest::newRow("an empty one between") << QList<int>{100, 0, 100};
    }

    void inflatedTextJoinsThePieces()
    {
        QFETCH(QList<int>, sizes);
        std::vector<service::DeflatedPiece> pieces;
        std::string whole;
        for (int index = 0; index < sizes.size(); ++index) {
            std::string text;
            // Letters step by 7 within the alphabet and start at a different one for each piece,
            // so swapped pieces would show. Every 1000th character is shifted by 3 more to disturb
            // the repetition: the first piece starts with 'd', then 'h'.
            for (int at = 0; at < sizes[index]; ++at)
                text.push_back(static_cast<char>('a' + (at * 7 + index) % 26 + (at % 1000 == 0 ? 3 : 0)));
            // Only the last piece is told that it is last. A deflate stream stops at its first
            // final block, so an earlier piece that closed it would leave input unread and make
            // `gunzipped` throw.
            pieces.push_back(service::deflatedPiece(text, index + 1 == sizes.size()));
            whole += text;
        }
        // The pointers are taken only once `pieces` is complete, since a push_back may move its
        // elements and leave earlier pointers dangling.
        std::vector<const service::DeflatedPiece *> order;
        for (const service::DeflatedPiece &piece : pieces)
            order.push_back(&piece);
        QCOMPARE(service::inflatedText(order), whole);
        // The same pieces are read a second way, as a client would, so the gzip header and trailer
        // put around them are tested as well.
        QCOMPARE(gunzipped(service::gzipOfPieces(order)), whole);
    }

    void damagedPieceIsRefused()
    {
        service::DeflatedPiece piece = service::deflatedPiece(std::string(10000, 'x'), true);
        // The deflated bytes stay intact, but the piece now claims 10,001 characters while holding
        // 10,000. The mismatch has to throw, not return a text of the wrong size.
        piece.textSize += 1;
        const service::DeflatedPiece *order[] = {&piece};
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, service::inflatedText(order));
    }

private:
    void compareWithFreshWrite(const service::JournalCache::Entry &entry, const std::string &environment)
    {
        // Written straight from the store without the cache, so it owes nothing to an earlier
        // answer.
        const std::string fresh = service::journalText(*store_, user_, environment);
        QCOMPARE(entry.pieces()->textSize(), fresh.size());
        const std::string gzip = *entry.gzipped();
        QVERIFY(gunzipped(gzip) == fresh);
        QVERIFY(*entry.text() == fresh);
    }

    void compareWithFreshRead(const service::ScoredJournal &kept, const std::string &environment)
    {
        const auto fresh = service::ScoredJournal::read(*store_, user_, environment);
        // The scopes are worked out from the store after the change, so the account and month are
        // ones that still have trades, if there are any. Comparing serialized JSON covers each
        // figure `performance` returns.
        for (const service::PerformanceScope &scope : scopesOf(*store_, environment)) {
            QCOMPARE(boost::json::serialize(kept.performance(scope)),
                     boost::json::serialize(fresh->performance(scope)));
        }
    }

    // The trade in the middle of the paper journal's answer.
    std::int64_t middleTrade()
    {
        // Uses the order closing time, then id, both newest first, and takes the trade at half the
        // count, away from either end of the answer. 0 means the paper journal is empty.
        return single(*store_,
                      "SELECT coalesce((SELECT t.id FROM trades t JOIN accounts a ON a.id = t.account_id "
                      "WHERE a.environment = 'paper' ORDER BY t.closed_at DESC, t.id DESC LIMIT 1 OFFSET "
                      "(SELECT count(*) / 2 FROM trades t JOIN accounts a ON a.id = t.account_id "
                      "WHERE a.environment = 'paper')), 0)");
    }

    void apply(const std::string &change)
    {
        // Looked up anew on each call, so a second change works on whichever trade is in the
        // middle by then. If it is 0, the statements below that select by this id match nothing.
        const std::string trade = std::to_string(middleTrade());
        const std::string paperAccount = "(SELECT account_id FROM trades WHERE id = " + trade + ")";
        if (change == "edit trade") {
            // Changes a number and lengthens a text, so the stretch changes in size as well as in
            // content.
            run(*store_, "UPDATE trades SET fees = fees + 0.5, symbol = symbol || 'x' WHERE id = " + trade);
        } else if (change == "edit fill") {
            run(*store_,
                "UPDATE trade_fills SET price = price + 1 WHERE id = (SELECT min(id) FROM trade_fills "
                "WHERE trade_id = " +
                    trade + ")");
        } else if (change == "add fill") {
            run(*store_,
                "INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                "commission) SELECT id, opened_at + 1, 'extra', 'entry', 'buy', 1, 2, 0 FROM trades "
                "WHERE id = " +
                    trade);
        } else if (change == "remove fill") {
            run(*store_,
                "DELETE FROM trade_fills WHERE id = (SELECT max(id) FROM trade_fills WHERE trade_id = " +
                    trade + ")");
        } else if (change == "save review") {
            // The quotes and the line break must be escaped in the JSON answer.
            QVERIFY(service::saveReview(*store_, user_, trade, {"Waited \"for\" it\n", "Less", {"a", "b"}}));
        } else if (change == "review documents") {
            // The update below needs a review row to work on, and saving an empty review makes
            // sure there is one.
            service::saveReview(*store_, user_, trade, {"", "", {}});
            // The documents are spelled in ways a JSON writer might change: a space after a colon,
            // 2.50 with its trailing zero, and é as an escape. The byte comparison catches any
            // difference in how the two paths treat them.
            run(*store_,
                "UPDATE trade_reviews SET checklist_answers = '{\"b\": [1, 2.50]}', playbook_snapshot = "
                "'{\"name\":\"x\\u00e9\"}' WHERE trade_id = " +
                    trade);
        } else if (change == "remove review") {
            service::saveReview(*store_, user_, trade, {"r", "l", {}});
            // Saved and removed between two answers: the trade's revision still moved.
            run(*store_, "DELETE FROM trade_reviews WHERE trade_id = " + trade);
        } else if (change == "add trade") {
            // A copy of the middle trade that closes one second later, so it sorts close to it and
            // lands inside the answer, not at its end.
            run(*store_,
                "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                "commission_currency, pnl_basis) SELECT user_id, account_id, 'NEW', direction, quantity, "
                "average_entry, average_exit, opened_at + 1000, closed_at + 1000, currency, 3, fees, swap, "
                "3, commission_currency, pnl_basis FROM trades WHERE id = " +
                    trade);
        } else if (change == "delete trade") {
            run(*store_, "DELETE FROM trades WHERE id = " + trade);
        } else if (change == "delete mark") {
            // A trade that ends its stretch: the stretch joins the next one.
            const std::int64_t mark = [this] {
                // The read handle lives only inside this lambda, so it is released before the
                // delete below starts its transaction.
                auto db = store_->read();
                auto rows = db.prepare("SELECT t.id FROM trades t JOIN accounts a ON a.id = t.account_id "
                                       "WHERE a.environment = 'paper' ORDER BY t.closed_at DESC, t.id DESC");
                for (int at = 0; rows.step(); ++at) {
                    // Skips the first 101 trades, then takes the first whose id ends a stretch.
                    // `endsStretch` is given nothing but the id, so editing other trades does not
                    // move this bound.
                    if (at > 100 && service::JournalPieces::endsStretch(rows.int64(0))) return rows.int64(0);
                }
                return std::int64_t(0);
            }();
            QVERIFY(mark != 0);
            run(*store_, "DELETE FROM trades WHERE id = " + std::to_string(mark));
        } else if (change == "delete newest") {
            // Removes the head of the answer, in the answer's own order. Stretches that vanish
            // whole need no writing, which is why so few may be written again.
            run(*store_,
                "DELETE FROM trades WHERE id IN (SELECT t.id FROM trades t JOIN accounts a ON "
                "a.id = t.account_id WHERE a.environment = 'paper' ORDER BY t.closed_at DESC, t.id DESC "
                "LIMIT 1500)");
        } else if (change == "move trade") {
            // Both times move by 40 days, so the trade keeps its duration while its place in the
            // answer changes: one stretch loses it and another gains it.
            run(*store_, "UPDATE trades SET closed_at = closed_at - " + std::to_string(40 * kDay) +
                             ", opened_at = opened_at - " + std::to_string(40 * kDay) +
                             " WHERE id = " + trade);
        } else if (change == "rename account") {
            run(*store_, "UPDATE accounts SET name = 'Renamed \"paper\"' WHERE id = " + paperAccount);
        } else if (change == "rename same") {
            run(*store_, "UPDATE accounts SET name = name WHERE id = " + paperAccount);
        } else if (change == "switch environment") {
            // Takes all of the account's trades out of the paper journal at once and puts them in
            // the live one.
            run(*store_, "UPDATE accounts SET environment = 'live' WHERE id = " + paperAccount);
        } else if (change == "add position") {
            run(*store_,
                "INSERT INTO open_positions (user_id, account_id, symbol, direction, quantity, "
                "average_entry, current_price, open_pnl, opened_at, currency) SELECT user_id, account_id, "
                "'OPEN', 'long', 1, 2, 3, 1, 0, 'USD' FROM trades WHERE id = " +
                    trade);
        } else if (change == "import") {
            // Into one account, each file longer than the one before: the second rebuilds the
            // trades the first made in place, their fills written again.
            if (importAccount_.empty()) {
                // The insert and `lastInsertId` share one lock, so the id is that of this row and
                // not of another write in between.
                auto db = store_->lock();
                db.prepare(
                      "INSERT INTO accounts (user_id, name, environment, provider, currency, created_at, "
                      "source) VALUES (?, 'Imports', 'paper', 'tradingview', 'USD', 'now', 'tradingview')")
                    .bind(1, user_)
                    .run();
                importAccount_ = std::to_string(db.lastInsertId());
            }
            // Raised before each import and set back only in `cleanup`, which is what makes the
            // second file longer than the first.
            importBytes_ += 40'000;
            service::commitTradingView(
                *store_, user_,
                {importAccount_, "America/New_York", bench::tradingViewFile(importBytes_, 7)});
        } else if (change == "delete every") {
            run(*store_, "DELETE FROM trades");
        } else {
            // A misspelt row name would otherwise change nothing in the store and leave the cause
            // unclear.
            QFAIL(("no such change: " + change).c_str());
        }
    }

    // Declared before `store_`, so it is destroyed after it: the store is closed before its folder
    // is removed.
    QTemporaryDir folder_;
    int stores_ = 0;
    std::string importAccount_;
    std::size_t importBytes_ = 0;
    std::unique_ptr<service::Store> store_;
    std::string user_;
};

// Supplies main with a QCoreApplication, so no display is needed. The moc output is included below
// because a class with Q_OBJECT is defined in a source file here, not in a header.
QTEST_GUILESS_MAIN(TestJournalPieces)
#include "test_journal_pieces.moc"
