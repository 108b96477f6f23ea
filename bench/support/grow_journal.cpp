/*
 * Pads a user's paper trades out to a target count by copying them in rounds, each round shifted
 * one more day into the past. The originals are first set aside in a temporary table, each copied
 * trade is logged against its original, and that log then drives the copying of fills and reviews.
 * It all runs in one store transaction.
 */
#include "support/grow_journal.h"

#include "store/store.h"

#include <algorithm>
#include <cstdint>

namespace ambrel::service {

void growPaperJournal(Store &store, const std::string &userId, int count)
{
    store.transaction([&](Store::Locked &db) {
        // Copying reads from this snapshot rather than from trades, so the rows inserted below
        // never become sources themselves.
        db.prepare(
              "CREATE TEMP TABLE base AS SELECT t.* FROM trades t JOIN accounts a ON a.id = t.account_id "
              "WHERE a.environment = 'paper' AND t.user_id = ?")
            .bind(1, userId)
            .run();
        db.execute("CREATE TEMP TABLE copies (trade_id INTEGER PRIMARY KEY, base_id INTEGER NOT NULL)");
        const std::int64_t perRound = [&] {
            auto rows = db.prepare("SELECT count(*) FROM base");
            rows.step();
            return rows.int64(0);
        }();
        // The originals count towards the target, so nothing is copied when there are already
        // enough. With 40 originals and a count of 100, round 1 adds 40 and round 2, two days
        // back, adds the last 20.
        for (std::int64_t made = perRound, round = 1; made < count; ++round) {
            auto rows = db.prepare("SELECT id FROM base ORDER BY id LIMIT ?");
            rows.bind(1, std::min<std::int64_t>(perRound, count - made));
            while (rows.step()) {
                const std::int64_t baseId = rows.int64(0);
                db.prepare(
                      "INSERT INTO trades (user_id, account_id, symbol, direction, quantity, average_entry, "
                      "average_exit, opened_at, closed_at, currency, gross_pnl, fees, swap, net_pnl, "
                      "commission_currency, pnl_basis, source_position_id) SELECT user_id, account_id, "
                      "symbol, direction, quantity, average_entry, average_exit, opened_at - ?1, "
                      "closed_at - ?1, currency, gross_pnl, fees, swap, net_pnl, commission_currency, "
                      "pnl_basis, source_position_id FROM base WHERE id = ?2")
                    .bindAll(round * 86400000, baseId)
                    .run();
                // The new id has to be read before another insert replaces it.
                db.prepare("INSERT INTO copies (trade_id, base_id) VALUES (?, ?)")
                    .bindAll(db.lastInsertId(), baseId)
                    .run();
                ++made;
            }
        }
        db.execute("INSERT INTO trade_fills (trade_id, occurred_at, order_id, role, side, quantity, price, "
                   "commission) SELECT c.trade_id, f.occurred_at, f.order_id, f.role, f.side, f.quantity, "
                   "f.price, f.commission FROM copies c JOIN trade_fills f ON f.trade_id = c.base_id");
        db.execute("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, "
                   "checklist_answers, playbook_snapshot, updated_at) SELECT c.trade_id, r.entry_reason, "
                   "r.lessons, r.tags, r.status, r.checklist_answers, r.playbook_snapshot, r.updated_at "
                   "FROM copies c JOIN trade_reviews r ON r.trade_id = c.base_id");
        // Temporary tables last as long as the connection, so a later call on it would fail at
        // CREATE if these stayed.
        db.execute("DROP TABLE base; DROP TABLE copies");
    });
}

} // namespace ambrel::service
