/*
 * Reads a user's exchange records, balances and documented entries from the store, has
 * computeWallet work out the book and gives the result as JSON. loadState gathers a WalletState,
 * the reconciliation step decides which entries count, and the JSON builders or the JsonText
 * writers put out what follows from them. The portfolio and the item list may read a large ledger
 * on several threads, while preview and save read it through one view. A save needs the token of a
 * preview: both run checkInput and sign the same values, and the save adds a new revision instead
 * of changing an old one.
 */
#include "wallet/wallet_store.h"

#include "common/clock.h"
#include "common/http_json.h"
#include "common/json_text.h"
#include "common/side_by_side.h"
#include "common/text.h"
#include "journal/journal_store.h"
#include "store/statement.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <map>
#include <regex>
#include <thread>

namespace ambrel::service {

namespace {

// Columns are read by position: readActivity takes 0 to 13 and activityPageJson also 14 and 15. A
// new column goes at the end, or those numbers must move with it.
constexpr std::string_view kActivityColumns =
    "id, occurred_at, type, status, asset, asset_name, amount, native_amount, subtotal, total, fee, "
    "conversion_id, external_id, source_hash, connection_id, native_currency";

// The latest revision of one activity's documented entries.
struct EntryRevision {
    std::int64_t id = 0;
    std::int64_t activityId = 0;
    // Counts up per activity: a save writes the expected revision plus one, so the first entry is
    // 1 and 0 stands for no entry yet.
    std::int64_t revision = 0;
    // Either "set" or "withdraw". As the latest revision decides, a withdrawal takes an earlier
    // amount out of the ledger while its row stays in the history.
    std::string action;
    // None for a withdrawal, and so is the currency.
    std::optional<std::string> amount;
    std::optional<std::string> currency;
    std::string evidence;
    // The activity's source hash when the entry was made. Once the record's hash differs, a set
    // entry is stale and its amount no longer reaches the ledger.
    std::optional<std::string> sourceHash;
    std::int64_t recordedAt = 0;
};

using LatestEntries = std::map<std::int64_t, EntryRevision>;

// Where one activity stands in the reconciliation: the value it lacks, its latest entry and whether
// that entry counts.
struct ItemState {
    // What missingValueKind gives for the record as it is now; none when the source has the value
    // or none is wanted.
    std::optional<std::string> kind;
    // Points into the LatestEntries map the state was worked out from, so that map must outlive
    // this object. Null when the activity has no entry.
    const EntryRevision *latest = nullptr;
    // True while the latest revision is a "set"; a withdrawal makes it false again.
    bool active = false;
    // Can be true for an active entry alone: a withdrawn one has no amount that could be out of
    // date.
    bool stale = false;

    // missing, entered, stale or superseded (the source now gives the value); empty: not an item.
    std::string status() const
    {
        // Staleness is tested first, so a stale entry reads "stale" whether or not the source now
        // gives the value. A withdrawn entry falls through to the last line and counts like no
        // entry at all: "missing" if the value is still lacking, otherwise not an item.
        if (active && stale) return "stale";
        if (active) return kind ? "entered" : "superseded";
        return kind ? "missing" : "";
    }
    // Depends on the lacking value alone, so an entered or stale amount can be set again, while a
    // superseded one can just be withdrawn.
    bool canSet() const { return kind.has_value(); }
    std::int64_t revision() const { return latest ? latest->revision : 0; }
};

// Takes the whole text or nothing: "42" gives 42, while "", "42x", "+42", "0", "-1" and a number
// too large for 64 bits give none. The comparison with the end of the text is what refuses "42x",
// since from_chars itself stops there without an error.
std::optional<std::int64_t> idOf(std::string_view text)
{
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

// None stands both for a null column and for what WalletDecimal::parse cannot read, so a caller
// cannot tell the two apart.
std::optional<WalletDecimal> decimalColumn(const Statement &row, int column)
{
    if (row.isNull(column)) return std::nullopt;
    return WalletDecimal::parse(row.textView(column));
}

std::optional<std::string> textColumn(const Statement &row, int column)
{
    if (row.isNull(column)) return std::nullopt;
    return row.text(column);
}

// An absent text becomes JSON null, so that it stays distinct from an empty string.
boost::json::value jsonText(const std::optional<std::string> &text)
{
    if (!text) return nullptr;
    return boost::json::string(*text);
}

std::string timeText(std::int64_t milliseconds)
{
    return isoTime(timeOfMilliseconds(milliseconds));
}

// The builders below make their values in the storage given (the portfolio's own, freed at once
// with the answer), so no value is copied from one storage to another on its way in.
boost::json::value money(const std::optional<WalletDecimal> &value, const boost::json::storage_ptr &sp = {})
{
    if (!value) return boost::json::value(nullptr, sp);
    return boost::json::object({{"amount", value->text(2)}, {"currency", kWalletCurrency}}, sp);
}

boost::json::value quantity(const std::optional<WalletDecimal> &value, const boost::json::storage_ptr &sp)
{
    if (!value) return boost::json::value(nullptr, sp);
    return boost::json::string(value->text(), sp);
}

// Fills `activity` in place: a ledger holds tens of thousands, each read straight into its slot.
void readActivity(const Statement &row, WalletActivity &activity)
{
    // Column numbers follow kActivityColumns.
    activity.id = row.int64(0);
    activity.occurredAt = row.int64(1);
    activity.type = row.textView(2);
    activity.status = row.textView(3);
    activity.asset = row.textView(4);
    activity.assetName = row.textView(5);
    // The amount is not optional in the ledger, so text that does not parse leaves a default
    // WalletDecimal here, unlike the money fields below, which become none.
    activity.amount = WalletDecimal::parse(row.textView(6)).value_or(WalletDecimal());
    activity.nativeAmount = decimalColumn(row, 7);
    activity.subtotal = decimalColumn(row, 8);
    activity.total = decimalColumn(row, 9);
    activity.fee = decimalColumn(row, 10);
    // A null leaves the field as it was, so the slot must be freshly made: a reused one would keep
    // the conversion id of its former record.
    if (!row.isNull(11)) activity.conversionId = row.textView(11);
    activity.transactionId = row.textView(12);
    activity.sourceHash = row.textView(13);
}

WalletActivity activityOf(const Statement &row)
{
    WalletActivity activity;
    readActivity(row, activity);
    return activity;
}

// Joins a record with its latest entry. The result points into `latest`, which therefore must not
// be a temporary that ends before the result is used.
ItemState itemStateOf(const WalletActivity &activity, const LatestEntries &latest)
{
    ItemState item;
    item.kind = missingValueKind(activity);
    const auto found = latest.find(activity.id);
    if (found == latest.end()) return item;
    item.latest = &found->second;
    item.active = found->second.action == "set";
    // The stored hash is optional, and none compares unequal to any text, so an active entry
    // without a hash is stale too.
    item.stale = item.active && found->second.sourceHash != activity.sourceHash;
    return item;
}

// The reconciliation items of one part of the records, in the records' order.
struct PartItems {
    std::vector<std::pair<std::int64_t, std::string>> states;
    std::vector<std::pair<std::int64_t, WalletDecimal>> documented;
    EntryCounts counts;
};

// Appends to `items` what one part's records contribute, in record order. It reads `latest`
// without changing it, which lets several threads share that map while each fills a PartItems of
// its own.
void findItems(const std::vector<WalletActivity> &part, const LatestEntries &latest, PartItems &items)
{
    for (const WalletActivity &activity : part) {
        const ItemState item = itemStateOf(activity, latest);
        std::string status = item.status();
        // Records without an item are left out altogether. A superseded one passes on and gets a
        // state, but none of the three counts.
        if (status.empty()) continue;
        if (status == "missing") ++items.counts.missing;
        if (status == "stale") ++items.counts.stale;
        // Entered entries alone hand their amount to the ledger. For a stale or superseded one the
        // id appears in the states without a documented amount.
        if (status == "entered") {
            ++items.counts.entered;
            if (const auto amount = WalletDecimal::parse(item.latest->amount.value_or("")))
                items.documented.emplace_back(activity.id, *amount);
        }
        // The status is moved away here, so the comparisons above must come before this line.
        items.states.emplace_back(activity.id, std::move(status));
    }
}

// What one request reads of a user's wallet. The records and the latest entries are kept apart, so
// that a preview can match the same records against changed entries.
struct WalletState {
    ActivityParts activities; // in time order, in one part or in the parts read side by side
    std::vector<ReportedBalance> balances;
    // Holds withdrawals as well as sets; itemStateOf tells them apart.
    LatestEntries latest;
    // Read side by side, each part's items against `latest`, found as the part was read.
    std::vector<PartItems> items;
};

// The entry side of computeWallet's input, with the counts for the whole wallet. Every id in
// `documented` is in `states` too, since findItems adds both for an entered record.
struct Reconciled {
    DocumentedValues documented;
    EntryStates states;
    EntryCounts counts;
};

// The parts' items, put in at the end of the maps in the records' order, which is mostly that of
// their ids.
Reconciled joined(std::vector<PartItems> &parts)
{
    // Status texts and amounts are moved out of the parts, so a set of parts can be joined once; a
    // second call would find the moved-from remains.
    Reconciled result;
    for (PartItems &items : parts) {
        // The end hint makes an insertion cheap when the id is above those already in the map. For
        // an id out of order the map still finds the right place, just with a normal search, so
        // the hint affects speed and not the result.
        for (auto &[id, status] : items.states)
            result.states.emplace_hint(result.states.end(), id, std::move(status));
        for (auto &[id, amount] : items.documented)
            result.documented.emplace_hint(result.documented.end(), id, std::move(amount));
        result.counts.missing += items.counts.missing;
        result.counts.entered += items.counts.entered;
        result.counts.stale += items.counts.stale;
    }
    return result;
}

// Where the records stand against `latest`, each part's items found on a thread of its own.
Reconciled reconcile(const WalletState &state, const LatestEntries &latest)
{
    // One slot per part is made before the threads start, so each thread writes to its own element
    // and the vector does not move underneath them. `latest` may differ from state.latest:
    // effectJson passes the entries as they would be after a save.
    std::vector<PartItems> found(state.activities.size());
    runSideBySide(found.size(),
                  [&](std::size_t part) { findItems(state.activities[part], latest, found[part]); });
    return joined(found);
}

// Where the records stand against their latest entries: as found while they were read, if they were.
Reconciled reconciledAsRead(WalletState &state)
{
    // The items are empty when loadState read the ledger through one view, and are then worked out
    // now. Otherwise the found ones are used up by joined, so call this once per loaded state.
    return state.items.empty() ? reconcile(state, state.latest) : joined(state.items);
}

// A large ledger is read in consecutive parts side by side, each from its own view of the same
// snapshot: every part's thread makes, fills and later frees its own records, so the request's thread
// does none of that per record. Reading and parsing them is most of the work.
constexpr std::size_t kMostLedgerThreads = 8;
// Sets how many parts a ledger is worth: 5,000 records give 0, raised to 1 part; 20,000 give 3;
// 60,000 give 10, cut to the number of views at hand.
constexpr std::size_t kLeastRecordsPerThread = 6000;

// A count without grouping gives one row even for a user without records, so a single step is
// enough and the result is then 0.
std::size_t activityCount(Store::Locked &db, const std::string &userId)
{
    auto count = db.prepare("SELECT count(*) FROM wallet_activity WHERE user_id = ?");
    count.bind(1, userId);
    count.step();
    return static_cast<std::size_t>(count.int64(0));
}

// Each part's reconciliation items are found by its thread as soon as the part is read.
void readActivitiesTogether(const std::vector<std::unique_ptr<Store::Locked>> &views,
                            const std::string &userId, WalletState &state)
{
    ActivityParts &activities = state.activities;
    // Counted in one view for all the parts. This holds because the views show the same snapshot;
    // otherwise the ranges below could miss or repeat rows.
    const std::size_t total = activityCount(*views.front(), userId);
    // The clamp needs at least one view; loadState comes here with two or more.
    const std::size_t parts = std::clamp<std::size_t>(total / kLeastRecordsPerThread, 1, views.size());
    // Both vectors get their full size before the threads start, as each thread keeps references
    // into its own slots.
    activities.resize(parts);
    state.items.resize(parts);
    runSideBySide(parts, [&](std::size_t part) {
        // One part's end is the next part's start, so no row is skipped or read twice. With 20,000
        // records in 3 parts the ranges are 0 to 6666, 6666 to 13333 and 13333 to 20000, the end
        // not included.
        const std::size_t first = total * part / parts;
        const std::size_t end = total * (part + 1) / parts;
        // The rows a part skips are stepped over in the index alone, its own rows read in full.
        auto rows = views[part]->prepare(std::string("SELECT ")
                                             .append(kActivityColumns)
                                             .append(" FROM wallet_activity WHERE user_id = ?1 ORDER BY "
                                                     "occurred_at, id LIMIT ?2 OFFSET ?3"));
        // Binds the user, the row count and the offset to ?1, ?2 and ?3. Ordering by id after the
        // time matters here: records of the same moment need one fixed order, or separate queries
        // could cut the list differently.
        rows.bindAll(userId, static_cast<std::int64_t>(end - first), static_cast<std::int64_t>(first));
        std::vector<WalletActivity> &records = activities[part];
        // The exact size is known, so the records are not moved again while the part fills.
        records.reserve(end - first);
        while (rows.step())
            readActivity(rows, records.emplace_back());
        // Needs state.latest complete and unchanged by now, which is why loadState reads the
        // entries before the records.
        findItems(records, state.latest, state.items[part]);
    });
}

// Frees the records part by part, each on a thread of its own.
void freeTogether(ActivityParts &activities)
{
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    // The outer vector keeps its size, with empty parts in it.
    runSideBySide(activities.size(),
                  [&activities](std::size_t part) { std::vector<WalletActivity>().swap(activities[part]); });
}

// With `together` (views of the snapshot `db` is one of), the records are read side by side.
WalletState loadState(Store::Locked &db, const std::string &userId,
                      const std::vector<std::unique_ptr<Store::Locked>> &together = {})
{
    // Filled in a fixed order: balances, then entries, then records, which may be matched against
    // the entries while they are read.
    WalletState state;
    // Balances of the same asset on several connections add up.
    std::map<std::string, ReportedBalance> balances;
    auto reported = db.prepare("SELECT b.asset, b.name, b.quantity, b.observed_at FROM wallet_balances b "
                               "JOIN exchange_connections c ON c.id = b.connection_id WHERE c.user_id = ?");
    reported.bind(1, userId);
    while (reported.step()) {
        const auto amount = WalletDecimal::parse(reported.textView(2));
        // A balance whose quantity does not parse is passed over, and does not create an asset by
        // itself.
        if (!amount) continue;
        // The subscript makes an empty balance at the first row of an asset, and later rows add to
        // it: 0.5 on one connection and 0.25 on another give 0.75. The first name that is not
        // empty stays, and the latest observation time wins.
        ReportedBalance &balance = balances[reported.text(0)];
        balance.asset = reported.text(0);
        if (balance.name.empty()) balance.name = reported.text(1);
        balance.quantity += *amount;
        balance.observedAt = std::max(balance.observedAt, reported.int64(3));
    }
    // The map's order carries over, so the balances come out sorted by asset, one per asset.
    for (auto &[asset, balance] : balances)
        state.balances.push_back(std::move(balance));

    // Revisions are kept as separate rows, and the subquery picks the highest one per activity.
    // Withdrawals are not filtered out: dropping them here would bring the amount before them back
    // to life.
    auto entries = db.prepare(
        "SELECT id, activity_id, revision, action, amount, currency, evidence, source_hash, recorded_at "
        "FROM reconciliation_entries e WHERE user_id = ? AND revision = "
        "(SELECT max(revision) FROM reconciliation_entries l WHERE l.activity_id = e.activity_id)");
    entries.bind(1, userId);
    while (entries.step()) {
        // The values are given by position, so the selected columns and the fields of
        // EntryRevision must stay in the same order.
        EntryRevision entry{entries.int64(0), entries.int64(1),       entries.int64(2),
                            entries.text(3),  textColumn(entries, 4), textColumn(entries, 5),
                            entries.text(6),  textColumn(entries, 7), entries.int64(8)};
        state.latest[entry.activityId] = std::move(entry);
    }

    // The entries first: parts read side by side find their items against them as they go.
    if (together.size() > 1) {
        readActivitiesTogether(together, userId, state);
    } else {
        // Through one view the ledger becomes a single part and state.items stays empty, which
        // tells reconciledAsRead to find the items itself.
        std::vector<WalletActivity> &records = state.activities.emplace_back();
        records.reserve(activityCount(db, userId));
        auto rows =
            db.prepare(std::string("SELECT ")
                           .append(kActivityColumns)
                           .append(" FROM wallet_activity WHERE user_id = ? ORDER BY occurred_at, id"));
        rows.bind(1, userId);
        while (rows.step())
            readActivity(rows, records.emplace_back());
    }
    return state;
}

// `errors` keeps each distinct message once, in the order of the connections' ids.
struct HistoryFlags {
    bool complete = false;
    bool syncing = false;
    boost::json::array errors;
};

// The wallet reads the connections' regular history: it is complete once every connection that syncs
// it has read all of it.
HistoryFlags historyFlags(Store::Locked &db, const std::string &userId)
{
    HistoryFlags flags;
    auto rows = db.prepare("SELECT regular_enabled, regular_history_complete, state, regular_error "
                           "FROM exchange_connections WHERE user_id = ? ORDER BY id");
    rows.bind(1, userId);
    bool any = false;
    // Starts true and is cleared by the first enabled connection whose history is not complete.
    bool all = true;
    while (rows.step()) {
        // Tested before the regular_enabled check below, as is the error, so a connection that
        // does not sync the regular history still shows both.
        if (rows.text(2) == "syncing") flags.syncing = true;
        if (!rows.isNull(3)) {
            const boost::json::string error(rows.text(3));
            // A linear search is enough to drop repeats: two connections with the same message
            // give one entry.
            if (std::find(flags.errors.begin(), flags.errors.end(), boost::json::value(error)) ==
                flags.errors.end())
                flags.errors.push_back(error);
        }
        // A connection with the regular history turned off has no say in completeness; otherwise
        // it could keep the results back for good.
        if (rows.int64(0) == 0) continue;
        any = true;
        all = all && rows.int64(1) != 0;
    }
    // With no enabled connection `all` is still true, so `any` is needed to keep such a wallet
    // from being called complete.
    flags.complete = any && all;
    return flags;
}

// A result is held back (null) until the history is complete and no sync runs: a missing record would
// change it.
boost::json::value resultJson(const std::optional<WalletDecimal> &realized, bool resultsReady,
                              const boost::json::storage_ptr &sp = {})
{
    return resultsReady ? money(realized, sp) : boost::json::value(nullptr, sp);
}

// The realized total alone is held back; purchases and counts are shown even while the history is
// incomplete.
boost::json::object metricsJson(const WalletMetrics &metrics, bool resultsReady,
                                const boost::json::storage_ptr &sp = {})
{
    return boost::json::object({{"verified_purchases", money(metrics.verifiedPurchases, sp)},
                                {"realized_totals", resultJson(metrics.realizedTotal, resultsReady, sp)},
                                {"priced_count", metrics.pricedCount},
                                {"disposal_count", metrics.disposalCount},
                                {"unpriced_count", metrics.unpricedCount},
                                {"excluded_status_count", metrics.excludedStatusCount}},
                               sp);
}

// An unknown cost comes out as null, which is not the same as a cost of zero. The activity id goes
// out as text: a reader that holds numbers as doubles would lose digits above 2^53.
boost::json::object lotJson(const WalletLot &lot, const boost::json::storage_ptr &sp)
{
    return boost::json::object({{"quantity", lot.quantity.text()},
                                {"acquired_at", timeText(lot.acquiredAt)},
                                {"cost", money(lot.cost, sp)},
                                {"cost_source", lot.costSource},
                                {"reason", lot.reason},
                                {"activity_id", std::to_string(lot.activityId)}},
                               sp);
}

// Must keep the same members in the same order as writeHolding, which writes this object as text;
// a change to one belongs in both. The arrays are made in `sp` like the object, so they can be
// moved into it.
boost::json::object holdingJson(const WalletHolding &holding, const boost::json::storage_ptr &sp)
{
    boost::json::array reasons(sp);
    for (const std::string &reason : holding.reasons)
        reasons.emplace_back(reason);
    boost::json::array lots(sp);
    lots.reserve(holding.lots.size());
    for (const WalletLot &lot : holding.lots)
        lots.emplace_back(lotJson(lot, sp));
    return boost::json::object(
        {{"asset", holding.asset},
         {"name", holding.name},
         {"reported_quantity", quantity(holding.reportedQuantity, sp)},
         {"ledger_quantity", holding.ledgerQuantity.text()},
         {"quantity_difference", quantity(holding.quantityDifference(), sp)},
         {"known_remaining_cost", money(holding.knownRemainingCost, sp)},
         {"unknown_cost_quantity", holding.unknownCostQuantity.text()},
         {"cost_status", holding.costStatus},
         {"observed_at", holding.observedAt ? boost::json::value(timeText(*holding.observedAt), sp)
                                            : boost::json::value(nullptr, sp)},
         {"reasons", std::move(reasons)},
         {"reconciliation", boost::json::object({{"missing_count", holding.entries.missing},
                                                 {"entered_count", holding.entries.entered},
                                                 {"stale_count", holding.entries.stale}},
                                                sp)},
         {"lots", std::move(lots)}},
        sp);
}

// The short form of a holding that a preview compares before and after.
boost::json::object holdingSummary(const WalletBook &book, const std::string &asset)
{
    // An asset without a holding in the book gives an object with just its name, so a preview's
    // side can lack the other members.
    for (const WalletHolding &holding : book.holdings) {
        if (holding.asset != asset) continue;
        return {{"asset", holding.asset},
                {"ledger_quantity", holding.ledgerQuantity.text()},
                {"known_remaining_cost", money(holding.knownRemainingCost)},
                {"unknown_cost_quantity", holding.unknownCostQuantity.text()},
                {"cost_status", holding.costStatus}};
    }
    return {{"asset", asset}};
}

// Basis and proceeds are shown as soon as they are known; the realized result waits for
// resultsReady. writeDisposal is its text counterpart.
boost::json::object disposalJson(const WalletDisposal &disposal, bool resultsReady,
                                 const boost::json::storage_ptr &sp)
{
    return boost::json::object({{"occurred_at", timeText(disposal.occurredAt)},
                                {"asset", disposal.asset},
                                {"quantity", disposal.quantity.text()},
                                {"kind", disposal.kind},
                                {"basis", money(disposal.basis, sp)},
                                {"proceeds", money(disposal.proceeds, sp)},
                                {"realized_pnl", resultJson(disposal.realized, resultsReady, sp)},
                                {"uses_user_entries", disposal.usesUserEntries},
                                {"reason", disposal.reason},
                                {"activity_id", std::to_string(disposal.activityId)}},
                               sp);
}

// Fees are shown at once, the realized result when resultsReady allows it. writeConversion must
// follow a change made here.
boost::json::object conversionJson(const WalletConversion &conversion, bool resultsReady,
                                   const boost::json::storage_ptr &sp)
{
    return boost::json::object({{"occurred_at", timeText(conversion.occurredAt)},
                                {"from_asset", conversion.fromAsset},
                                {"from_quantity", conversion.fromQuantity.text()},
                                {"to_asset", conversion.toAsset},
                                {"to_quantity", conversion.toQuantity.text()},
                                {"fees", money(conversion.fees, sp)},
                                {"realized_pnl", resultJson(conversion.realized, resultsReady, sp)},
                                {"uses_user_entries", conversion.usesUserEntries},
                                {"reason", conversion.reason},
                                {"conversion_id", conversion.conversionId}},
                               sp);
}

// Takes no resultsReady, as a transfer has a basis but no realized result to hold back.
boost::json::object transferJson(const WalletTransfer &transfer, const boost::json::storage_ptr &sp)
{
    return boost::json::object({{"occurred_at", timeText(transfer.occurredAt)},
                                {"asset", transfer.asset},
                                {"quantity", transfer.quantity.text()},
                                {"basis", money(transfer.basis, sp)},
                                {"reason", transfer.reason},
                                {"activity_id", std::to_string(transfer.activityId)}},
                               sp);
}

WalletBook bookOf(const WalletState &state, const Reconciled &reconciled)
{
    // computeWallet rounds the money of the parts in place, so it gets a copy. The state stays as
    // read, and a preview can run the ledger over it twice, before and after the entry.
    ActivityParts activities = state.activities;
    return computeWallet(activities, reconciled.documented, state.balances, reconciled.states);
}

// The returned reference points into `state`, which must outlive it. An id that is no number and
// an id that is not among this user's records end in the same WalletNotFound.
const WalletActivity &ownActivity(const WalletState &state, std::string_view activityId)
{
    const std::optional<std::int64_t> id = idOf(activityId);
    if (!id) throw WalletNotFound();
    for (const std::vector<WalletActivity> &part : state.activities)
        for (const WalletActivity &activity : part)
            if (activity.id == *id) return activity;
    throw WalletNotFound();
}

boost::json::object itemJson(const WalletActivity &activity, const ItemState &item)
{
    // A superseded entry has no kind any more and is called "documented_value". Once such an entry
    // is withdrawn, the kind and the status are both empty texts, which is what a save then
    // answers with.
    boost::json::object json{
        {"activity_id", std::to_string(activity.id)},
        {"transaction_id", activity.transactionId},
        {"kind", item.kind.value_or(item.latest && item.active ? "documented_value" : "")},
        {"occurred_at", timeText(activity.occurredAt)},
        {"amount", boost::json::object{{"amount", activity.amount.text()}, {"currency", activity.asset}}},
        {"asset", activity.asset},
        {"activity_type", activity.type},
        {"status", item.status()}};
    // Present for a withdrawn entry too, with `active` false and the amount and currency null.
    // Without any entry the member is left out.
    if (item.latest) {
        const EntryRevision &entry = *item.latest;
        json["entry"] = boost::json::object{{"amount", jsonText(entry.amount)},
                                            {"currency", jsonText(entry.currency)},
                                            {"evidence", entry.evidence},
                                            {"active", item.active},
                                            {"stale", item.stale},
                                            {"revision", entry.revision},
                                            {"recorded_at", timeText(entry.recordedAt)}};
    }
    json["can_set"] = item.canSet();
    json["default_currency"] = kWalletCurrency;
    json["source_hash"] = activity.sourceHash;
    // What the client sends back with its next input: 0 without an entry, otherwise the latest
    // revision. checkInput refuses the input if another entry has come in between.
    json["expected_revision"] = item.revision();
    return json;
}

// The checks a preview and a save share, against the item as it is now.
ItemState checkInput(const WalletActivity &activity, const LatestEntries &latest,
                     const ReconciliationInput &input)
{
    // The returned item points into `latest`, so the caller keeps that map alive.
    const ItemState item = itemStateOf(activity, latest);
    if (item.status().empty()) throw WalletInputError("This activity has no missing value to document.");
    // The conflicts come before the checks of the action, so someone working from an outdated view
    // hears about that first. If an entry is at revision 2 and the input expects 1, it is refused
    // here whatever it asks for.
    if (input.expectedRevision != item.revision()) throw WalletConflict(std::string(kRevisionChanged));
    // The input's hash is optional, and a missing one is unequal to the record's, so leaving it
    // out ends in this conflict as well.
    if (input.sourceHash != activity.sourceHash) throw WalletConflict(std::string(kSourceChanged));
    if (input.action == "set" && !item.canSet())
        throw WalletInputError("The source record gives this value, so there is nothing to set. Withdraw the "
                               "saved entry instead.");
    // Follows `active`, not the status: a stale or superseded entry can be withdrawn, one
    // withdrawn already cannot.
    if (input.action == "withdraw" && !item.active)
        throw WalletInputError("There is no saved entry to withdraw.");
    return item;
}

// The latest entries as they would be after the input is saved.
LatestEntries withInput(LatestEntries latest, const WalletActivity &activity,
                        const ReconciliationInput &input)
{
    // `latest` came by value, so the caller's map stays as it is and the changed copy is returned.
    // A preview therefore leaves no trace.
    EntryRevision revision;
    revision.activityId = activity.id;
    // The same step saveReconciliation takes for the row it inserts: an expected revision of 0
    // gives 1.
    revision.revision = input.expectedRevision + 1;
    revision.action = input.action;
    if (input.amount) revision.amount = input.amount->text(2);
    if (input.action == "set") revision.currency = input.currency;
    revision.evidence = input.evidence;
    // Takes the record's present hash, so the new entry is not stale, even where it replaces a
    // stale one.
    revision.sourceHash = activity.sourceHash;
    latest[activity.id] = std::move(revision);
    return latest;
}

boost::json::object effectJson(const WalletState &state, const LatestEntries &latest,
                               const std::string &asset, bool resultsReady)
{
    // Runs the whole ledger, not just the asset: an entry changes the wallet's totals and can move
    // cost into other assets through conversions. The metrics and counts cover the wallet, the
    // holding the one asset.
    const Reconciled reconciled = reconcile(state, latest);
    const WalletBook book = bookOf(state, reconciled);
    return {{"metrics", metricsJson(book.metrics, resultsReady)},
            {"holding", holdingSummary(book, asset)},
            {"applied_count", reconciled.counts.entered},
            {"stale_count", reconciled.counts.stale}};
}

std::string hex(const unsigned char *bytes, std::size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, so the byte 175 (10 times 16 plus 15) becomes "af". Each byte gives two
        // characters.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Binds the exact values, the activity, its source version and its revision to the user.
std::string previewToken(const PreviewKey &key, const std::string &userId, const WalletActivity &activity,
                         const ReconciliationInput &input)
{
    // Serialized as a JSON array, the values keep their borders: quotes inside a text are escaped,
    // so evidence cannot run over into the next field. Preview and save must build exactly this
    // text, so a changed order or format makes tokens already handed out mismatch.
    const boost::json::array bound{boost::json::string(userId),
                                   activity.id,
                                   boost::json::string(input.action),
                                   input.amount
                                       ? boost::json::value(boost::json::string(input.amount->text(2)))
                                       : boost::json::value(nullptr),
                                   boost::json::string(input.currency),
                                   boost::json::string(input.evidence),
                                   jsonText(input.sourceHash),
                                   input.expectedRevision};
    const std::string text = boost::json::serialize(bound);
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    // EVP_Q_mac returns null when it fails, and `length` would then mean nothing. On success
    // SHA-256 gives 32 bytes, so the token has 64 characters.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char *>(text.data()), text.size(), mac, sizeof mac,
                   &length))
        throw std::runtime_error("preview signing failed");
    return hex(mac, length);
}

bool sameToken(const std::string &a, const std::string &b)
{
    // CRYPTO_memcmp takes time that does not depend on where the texts differ, unlike ==. It reads
    // the same number of bytes from both, so the sizes must be compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string previewNotice(const WalletActivity &activity, const ItemState &item,
                          const ReconciliationInput &input)
{
    // A withdrawal has no amount, so it must return before the text below reads input.amount.
    if (input.action == "withdraw")
        return "Preview only, nothing is saved yet: withdrawing the saved entry leaves the value of this " +
               activity.asset + " activity missing again.";
    const std::string what = item.kind == "net_proceeds" ? "net proceeds" : "purchase cost";
    // A sale's amount is negative, so the quantity is shown without its sign.
    return "Preview only, nothing is saved yet: " + input.amount->text(2) + " " + input.currency +
           " is applied as a documented, user-entered " + what + " for " + activity.amount.abs().text() +
           " " + activity.asset + ".";
}

} // namespace

// Checks the form of the request without looking at the ledger; whether the input fits the
// activity is for checkInput. The first failing check throws, so the caller hears of one problem
// at a time.
ReconciliationInput reconciliationInputOf(const boost::json::object &body)
{
    ReconciliationInput input;
    // A missing field and a null one are treated alike; a value of another type is an error
    // instead of being converted.
    const auto text = [&body](std::string_view name) -> std::optional<std::string> {
        const boost::json::value *value = body.if_contains(name);
        if (!value || value->is_null()) return std::nullopt;
        if (!value->is_string())
            throw WalletInputError("The field \"" + std::string(name) + "\" must be text.");
        return std::string(value->as_string());
    };
    input.action = text("action").value_or("");
    if (input.action != "set" && input.action != "withdraw")
        throw WalletInputError("The action must be \"set\" or \"withdraw\".");
    const boost::json::value *acknowledged = body.if_contains("acknowledged");
    // Just the JSON value true passes; the text "true" and the number 1 do not.
    if (!acknowledged || !acknowledged->is_bool() || !acknowledged->as_bool())
        throw WalletInputError("Confirm the source and fee treatment first.");
    // Trimmed before it is measured, so blanks around a short text do not help it reach the
    // minimum. The trimmed form is also what is signed and stored.
    input.evidence = std::string(trimmed(text("evidence").value_or("")));
    if (utf16Length(input.evidence) < kMinEvidenceLength)
        throw WalletInputError("Describe your receipt, statement or reason in at least 10 characters.");
    if (utf16Length(input.evidence) > kMaxEvidenceLength)
        throw WalletInputError("Keep the receipt, statement or reason within 2000 characters.");
    // For a withdrawal the amount and currency of the request are not read, so the input has no
    // amount.
    if (input.action == "set") {
        const std::string amount(trimmed(text("amount").value_or("")));
        // The whole text must match: "0", "1250" and "1250.40" pass, while "-5", "1,250", ".5",
        // "5." and "1.234" do not. Refusing a third decimal means no typed amount has to be
        // rounded to cents.
        static const std::regex money("[0-9]{1,15}(\\.[0-9]{1,2})?");
        if (!std::regex_match(amount, money))
            throw WalletInputError(
                "The amount must be a nonnegative decimal with at most two decimal places, "
                "such as 1250.40.");
        input.amount = WalletDecimal::parse(amount);
        std::string currency(trimmed(text("currency").value_or("")));
        // Turns ASCII letters to capitals before the checks, so "usd" is accepted as USD.
        for (char &c : currency)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        static const std::regex code("[A-Z]{3}");
        if (!std::regex_match(currency, code))
            throw WalletInputError("The currency must be a three-letter code such as USD.");
        // A separate step from the pattern, to give the fitting message: "US" is no code at all,
        // while "EUR" is one this wallet does not value in.
        if (currency != kWalletCurrency)
            throw WalletInputError("Enter the value in USD, the currency of this wallet's valuations.");
        input.currency = currency;
    }
    // May be absent here; checkInput then reports a conflict, not a malformed request.
    input.sourceHash = text("source_hash");
    const boost::json::value *field = body.if_contains("expected_revision");
    // A missing field and one that is no whole number both end as none and give the same error.
    // Zero is valid and means that no entry exists yet.
    const std::optional<std::int64_t> revision = field ? wholeNumberOf(*field) : std::nullopt;
    if (!revision || *revision < 0)
        throw WalletInputError("The field \"expected_revision\" must be a whole number of at least 0.");
    input.expectedRevision = *revision;
    // Optional because a preview is asked for without one; saveReconciliation insists on it.
    input.previewToken = text("preview_token");
    return input;
}

// The key that signs preview tokens. A save must be given the key its preview had, so replacing it
// makes open previews end in a mismatch and they have to be made again.
PreviewKey newPreviewKey()
{
    PreviewKey key{};
    // RAND_bytes returns 1 on success; on any other result the key would not be random, so it is
    // not handed out.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw std::runtime_error("no random bytes for the preview key");
    return key;
}

// An empty text means the count was not given, and the choice of a default is left to the caller.
// Zero is allowed, while "-1", "5x" and numbers too large for 64 bits throw an error that names
// the parameter.
std::optional<std::int64_t> queryCount(std::string_view text, std::string_view name)
{
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        throw WalletInputError(std::string(name) + " must be a whole number of at least 0.");
    return value;
}

boost::json::object activityPageJson(Store &store, const std::string &userId, std::int64_t offset,
                                     std::int64_t limit)
{
    // A limit of 0 becomes 1, and one above the page size is cut to it. The answer reports the
    // limit used, not the one asked for, so a client can step by it.
    limit = std::clamp<std::int64_t>(limit, 1, kActivityPageSize);
    auto db = store.read();
    auto count = db.prepare("SELECT count(*) FROM wallet_activity WHERE user_id = ?");
    count.bind(1, userId);
    count.step();
    const std::int64_t total = count.int64(0);
    auto rows = db.prepare(std::string("SELECT ")
                               .append(kActivityColumns)
                               .append(" FROM wallet_activity WHERE user_id = ? "
                                       "ORDER BY occurred_at DESC, id DESC LIMIT ? OFFSET ?"));
    // The id in the ordering breaks ties of time, without which a record could show up on two
    // pages or on none. An offset past the end gives an empty page with the true total.
    rows.bindAll(userId, limit, offset);
    boost::json::array records;
    while (rows.step()) {
        const WalletActivity activity = activityOf(rows);
        // This list shows the money in the currency stored with each record, not in
        // kWalletCurrency as the rest of the wallet's JSON does.
        const std::string native = rows.text(15);
        const auto nativeMoney = [&native](const std::optional<WalletDecimal> &value) -> boost::json::value {
            if (!value) return nullptr;
            return boost::json::object{{"amount", value->text(2)}, {"currency", native}};
        };
        boost::json::object summary{
            {"amount", boost::json::object{{"amount", activity.amount.text()}, {"currency", activity.asset}}},
            {"native_amount", nativeMoney(activity.nativeAmount)},
            {"subtotal", nativeMoney(activity.subtotal)},
            {"total", nativeMoney(activity.total)},
            {"fee", nativeMoney(activity.fee)}};
        records.push_back(boost::json::object{
            {"id", std::to_string(activity.id)},
            {"connection_id", std::to_string(rows.int64(14))},
            {"transaction_id", activity.transactionId},
            {"occurred_at", timeText(activity.occurredAt)},
            {"type", activity.type},
            {"status", activity.status},
            {"asset", activity.asset},
            {"conversion_id", activity.conversionId.empty() ? boost::json::value(nullptr)
                                                            : boost::json::value(activity.conversionId)},
            {"summary", std::move(summary)},
            {"source_hash", activity.sourceHash}});
    }
    return {{"total", total}, {"offset", offset}, {"limit", limit}, {"records", std::move(records)}};
}

namespace {

// What the portfolio answer shows, worked out from one snapshot of the ledger.
struct PortfolioBook {
    // Decides, through resultsReady, whether realized results may be shown.
    HistoryFlags flags;
    // Of the whole wallet, while each holding carries the counts of its own asset.
    EntryCounts counts;
    WalletBook book;
    // The history is complete and no connection is syncing.
    bool resultsReady = false;
    ActivityParts records; // the records it was worked out from, for the caller to free
};

PortfolioBook portfolioBook(Store &store, const std::string &userId)
{
    // The views end with this function, so the answer is written without them. The first one also
    // serves the reads that are not split up.
    const std::vector<std::unique_ptr<Store::Locked>> views = store.readTogether(kMostLedgerThreads);
    Store::Locked &db = *views.front();
    WalletState state = loadState(db, userId, views);
    PortfolioBook portfolio;
    portfolio.flags = historyFlags(db, userId);
    // Taken before the ledger runs, and just once, because it moves the found items out of the
    // state.
    const Reconciled reconciled = reconciledAsRead(state);
    portfolio.counts = reconciled.counts;
    // The ledger works on the records as read, not on a copy, and they are freed where they were made.
    portfolio.book =
        computeWallet(state.activities, reconciled.documented, state.balances, reconciled.states);
    // Moved after computeWallet, which still needs the records. They go along with the result so
    // that freeing them can happen elsewhere than in this function.
    portfolio.records = std::move(state.activities);
    portfolio.resultsReady = portfolio.flags.complete && !portfolio.flags.syncing;
    return portfolio;
}

// The portfolio's items written straight as text, in the members' order and with the strings escaped
// as the document's builders above give them: the answer is that document's text, byte for byte.
void writeMoney(JsonText &out, const std::optional<WalletDecimal> &value)
{
    // The text counterpart of money(): an unknown value is null, never a zero amount.
    if (!value) return out.null();
    out.beginObject();
    out.key("amount");
    out.documentString(value->text(2));
    out.key("currency");
    out.documentString(kWalletCurrency);
    out.endObject();
}

// Holds a result back just as resultJson does; the two must agree, or the two forms of the
// portfolio would differ.
void writeResult(JsonText &out, const std::optional<WalletDecimal> &realized, bool resultsReady)
{
    if (!resultsReady) return out.null();
    writeMoney(out, realized);
}

void writeQuantity(JsonText &out, const std::optional<WalletDecimal> &value)
{
    if (!value) return out.null();
    out.documentString(value->text());
}

void writeMember(JsonText &out, std::string_view key, std::string_view text)
{
    out.key(key);
    out.documentString(text);
}

// Follows lotJson member by member, including ids as text.
void writeLot(JsonText &out, const WalletLot &lot)
{
    out.beginObject();
    writeMember(out, "quantity", lot.quantity.text());
    writeMember(out, "acquired_at", timeText(lot.acquiredAt));
    out.key("cost");
    writeMoney(out, lot.cost);
    writeMember(out, "cost_source", lot.costSource);
    writeMember(out, "reason", lot.reason);
    writeMember(out, "activity_id", std::to_string(lot.activityId));
    out.endObject();
}

void writeHolding(JsonText &out, const WalletHolding &holding)
{
    out.beginObject();
    writeMember(out, "asset", holding.asset);
    writeMember(out, "name", holding.name);
    out.key("reported_quantity");
    writeQuantity(out, holding.reportedQuantity);
    writeMember(out, "ledger_quantity", holding.ledgerQuantity.text());
    out.key("quantity_difference");
    writeQuantity(out, holding.quantityDifference());
    out.key("known_remaining_cost");
    writeMoney(out, holding.knownRemainingCost);
    writeMember(out, "unknown_cost_quantity", holding.unknownCostQuantity.text());
    writeMember(out, "cost_status", holding.costStatus);
    out.key("observed_at");
    // An asset without a reported balance has no time, and the member is then written as null
    // instead of being left out.
    if (holding.observedAt)
        out.documentString(timeText(*holding.observedAt));
    else
        out.null();
    out.key("reasons");
    out.beginArray();
    for (const std::string &reason : holding.reasons)
        out.documentString(reason);
    out.endArray();
    out.key("reconciliation");
    out.beginObject();
    out.key("missing_count");
    out.integer(holding.entries.missing);
    out.key("entered_count");
    out.integer(holding.entries.entered);
    out.key("stale_count");
    out.integer(holding.entries.stale);
    out.endObject();
    out.key("lots");
    out.beginArray();
    for (const WalletLot &lot : holding.lots)
        writeLot(out, lot);
    out.endArray();
    out.endObject();
}

void writeDisposal(JsonText &out, const WalletDisposal &disposal, bool resultsReady)
{
    out.beginObject();
    writeMember(out, "occurred_at", timeText(disposal.occurredAt));
    writeMember(out, "asset", disposal.asset);
    writeMember(out, "quantity", disposal.quantity.text());
    writeMember(out, "kind", disposal.kind);
    out.key("basis");
    writeMoney(out, disposal.basis);
    out.key("proceeds");
    writeMoney(out, disposal.proceeds);
    // Basis and proceeds above do not wait for resultsReady; this result does.
    out.key("realized_pnl");
    writeResult(out, disposal.realized, resultsReady);
    out.key("uses_user_entries");
    out.boolean(disposal.usesUserEntries);
    writeMember(out, "reason", disposal.reason);
    writeMember(out, "activity_id", std::to_string(disposal.activityId));
    out.endObject();
}

void writeConversion(JsonText &out, const WalletConversion &conversion, bool resultsReady)
{
    out.beginObject();
    writeMember(out, "occurred_at", timeText(conversion.occurredAt));
    writeMember(out, "from_asset", conversion.fromAsset);
    writeMember(out, "from_quantity", conversion.fromQuantity.text());
    writeMember(out, "to_asset", conversion.toAsset);
    writeMember(out, "to_quantity", conversion.toQuantity.text());
    out.key("fees");
    writeMoney(out, conversion.fees);
    out.key("realized_pnl");
    // Null while results are held back as well as when the result is unknown; the reason below is
    // written in both cases.
    writeResult(out, conversion.realized, resultsReady);
    out.key("uses_user_entries");
    out.boolean(conversion.usesUserEntries);
    writeMember(out, "reason", conversion.reason);
    writeMember(out, "conversion_id", conversion.conversionId);
    out.endObject();
}

void writeTransfer(JsonText &out, const WalletTransfer &transfer)
{
    out.beginObject();
    writeMember(out, "occurred_at", timeText(transfer.occurredAt));
    writeMember(out, "asset", transfer.asset);
    writeMember(out, "quantity", transfer.quantity.text());
    out.key("basis");
    writeMoney(out, transfer.basis);
    writeMember(out, "reason", transfer.reason);
    writeMember(out, "activity_id", std::to_string(transfer.activityId));
    out.endObject();
}

// A large list's items are written in consecutive parts side by side and kept as pieces of the
// answer, which are joined once at the end.
constexpr std::size_t kMostListParts = 4;
// Below twice this number a list stays in one part: 2,000 items give 1, 3,000 give 2, and from
// 4,096 on it is 4, the most allowed.
constexpr std::size_t kLeastItemsPerPart = 1024;

using Pieces = std::vector<std::string>;

template <class Item, class Write>
void writeList(Pieces &pieces, std::string_view key, const std::vector<Item> &items, Write write)
{
    // Starts with a comma, so another member must have been written before. The key goes in
    // unescaped, which suits the plain names used here.
    pieces.push_back(std::string(",\"").append(key).append("\":["));
    const std::size_t parts = std::clamp<std::size_t>(items.size() / kLeastItemsPerPart, 1, kMostListParts);
    const std::size_t first = pieces.size();
    // The pieces are made before the threads start, since growing the vector would move the texts
    // they write to. Their places fix the order of the answer, whichever thread ends first.
    pieces.resize(first + parts);
    runSideBySide(parts, [&](std::size_t part) {
        // The ranges meet without a gap: 3,000 items in 2 parts are 0 to 1500 and 1500 to 3000.
        const std::size_t from = items.size() * part / parts;
        const std::size_t end = items.size() * (part + 1) / parts;
        std::string &text = pieces[first + part];
        // Each part has a JsonText of its own that knows nothing of the items before it, so the
        // comma between two parts is put in by hand. An empty list is one part without text, which
        // gives "[]".
        if (part != 0 && from != end) text += ',';
        JsonText out(text);
        for (std::size_t at = from; at < end; ++at)
            write(out, items[at]);
    });
    pieces.push_back("]");
}

void writeMember(Pieces &pieces, std::string_view key, const boost::json::value &value)
{
    // The first member opens the object and later ones start with a comma. portfolioText must
    // therefore begin with this function and not with writeList, and close the brace itself.
    pieces.push_back(std::string(pieces.empty() ? "{\"" : ",\"").append(key).append("\":"));
    pieces.push_back(boost::json::serialize(value));
}

} // namespace

std::string portfolioText(Store &store, const std::string &userId)
{
    // Declared before the thread that frees its records, so that thread is joined before
    // `portfolio` goes. The two sides do not meet: the thread touches the records, the writing
    // below the book and the flags.
    PortfolioBook portfolio = portfolioBook(store, userId);
    // The records are freed while the answer is written.
    std::jthread freeing([&portfolio] { freeTogether(portfolio.records); });
    const WalletBook &book = portfolio.book;
    const bool resultsReady = portfolio.resultsReady;
    Pieces pieces;
    // The members follow in the order portfolioJson gives them; a new one has to go into both at
    // the same place.
    writeMember(pieces, "currency", boost::json::value(kWalletCurrency));
    writeMember(pieces, "metrics", metricsJson(book.metrics, resultsReady));
    writeList(pieces, "holdings", book.holdings,
              [](JsonText &out, const WalletHolding &holding) { writeHolding(out, holding); });
    writeMember(pieces, "history_complete", portfolio.flags.complete);
    writeMember(pieces, "syncing", portfolio.flags.syncing);
    writeMember(pieces, "sync_errors", portfolio.flags.errors);
    writeMember(pieces, "reconciliations",
                boost::json::object({{"applied_count", portfolio.counts.entered},
                                     {"stale_count", portfolio.counts.stale},
                                     {"missing_count", portfolio.counts.missing}}));
    writeList(pieces, "disposals", book.disposals,
              [resultsReady](JsonText &out, const WalletDisposal &disposal) {
                  writeDisposal(out, disposal, resultsReady);
              });
    writeList(pieces, "conversions", book.conversions,
              [resultsReady](JsonText &out, const WalletConversion &conversion) {
                  writeConversion(out, conversion, resultsReady);
              });
    writeList(pieces, "transfers_out", book.transfers,
              [](JsonText &out, const WalletTransfer &transfer) { writeTransfer(out, transfer); });
    writeList(pieces, "issues", book.issues,
              [](JsonText &out, const std::string &issue) { out.documentString(issue); });
    pieces.push_back("}");
    // The total length is added up first, so the answer is allocated once and does not grow while
    // the pieces are joined.
    std::size_t size = 0;
    for (const std::string &piece : pieces)
        size += piece.size();
    std::string out;
    // The book goes while the pieces are joined.
    runSideBySide(2, [&](std::size_t part) {
        // The temporary takes over the book's contents and frees them at once on this thread.
        // Nothing may read `book` from here on; that works because the pieces already hold their
        // own text.
        if (part == 1) return (void)WalletBook(std::move(portfolio.book));
        out.reserve(size);
        for (const std::string &piece : pieces)
            out += piece;
    });
    return out;
}

// The same document as portfolioText, built as JSON values instead of text.
boost::json::object portfolioJson(Store &store, const std::string &userId)
{
    PortfolioBook portfolio = portfolioBook(store, userId);
    freeTogether(portfolio.records);
    const WalletBook &book = portfolio.book;
    const bool resultsReady = portfolio.resultsReady;
    HistoryFlags &flags = portfolio.flags;
    const EntryCounts &counts = portfolio.counts;

    // Tens of thousands of small values, made and let go together: one growing block serves them all.
    const boost::json::storage_ptr sp = boost::json::make_shared_resource<boost::json::monotonic_resource>();
    // The arrays share the storage of the final object, so they can be moved into it below. That
    // storage gives memory back when its last user ends, and the returned object keeps it alive
    // until then.
    boost::json::array holdings(sp);
    for (const WalletHolding &holding : book.holdings)
        holdings.emplace_back(holdingJson(holding, sp));
    boost::json::array disposals(sp);
    disposals.reserve(book.disposals.size());
    for (const WalletDisposal &disposal : book.disposals)
        disposals.emplace_back(disposalJson(disposal, resultsReady, sp));
    boost::json::array conversions(sp);
    conversions.reserve(book.conversions.size());
    for (const WalletConversion &conversion : book.conversions)
        conversions.emplace_back(conversionJson(conversion, resultsReady, sp));
    boost::json::array transfers(sp);
    transfers.reserve(book.transfers.size());
    for (const WalletTransfer &transfer : book.transfers)
        transfers.emplace_back(transferJson(transfer, sp));
    boost::json::array issues(sp);
    for (const std::string &issue : book.issues)
        issues.emplace_back(issue);
    // The errors were collected in the default storage, so they are copied into this one element
    // by element.
    boost::json::array errors(sp);
    for (const boost::json::value &error : flags.errors)
        errors.push_back(error);
    return boost::json::object({{"currency", kWalletCurrency},
                                {"metrics", metricsJson(book.metrics, resultsReady, sp)},
                                {"holdings", std::move(holdings)},
                                {"history_complete", flags.complete},
                                {"syncing", flags.syncing},
                                {"sync_errors", std::move(errors)},
                                {"reconciliations", boost::json::object({{"applied_count", counts.entered},
                                                                         {"stale_count", counts.stale},
                                                                         {"missing_count", counts.missing}},
                                                                        sp)},
                                {"disposals", std::move(disposals)},
                                {"conversions", std::move(conversions)},
                                {"transfers_out", std::move(transfers)},
                                {"issues", std::move(issues)}},
                               sp);
}

boost::json::object reconciliationsJson(Store &store, const std::string &userId, std::int64_t offset,
                                        std::int64_t limit)
{
    // Same rule as for the activity page: at least 1, at most the page size, and the answer states
    // the limit used.
    limit = std::clamp<std::int64_t>(limit, 1, kReconciliationPageSize);
    const std::vector<std::unique_ptr<Store::Locked>> views = store.readTogether(kMostLedgerThreads);
    WalletState state = loadState(*views.front(), userId, views);
    const Reconciled reconciled = reconciledAsRead(state);
    // Newest first, as the activity list reads.
    std::vector<const WalletActivity *> listed;
    // Both loops run backwards, over the parts and inside each part, because the parts are in time
    // order and each follows the one before. Reversing one alone would mix the order up.
    for (auto part = state.activities.rbegin(); part != state.activities.rend(); ++part)
        for (auto activity = part->rbegin(); activity != part->rend(); ++activity)
            if (reconciled.states.contains(activity->id)) listed.push_back(&*activity);
    boost::json::array items;
    // `offset` must be 0 or more, as it indexes the list directly; one past the end gives no
    // items. With offset 50 and limit 25 the items 50 to 74 are given, as far as they exist.
    for (std::int64_t i = offset; i < static_cast<std::int64_t>(listed.size()) && i < offset + limit; ++i)
        items.push_back(itemJson(*listed[i], itemStateOf(*listed[i], state.latest)));
    // The total also covers superseded entries, which none of the three counts include: 3 missing,
    // 1 entered and 1 superseded give a total of 5.
    boost::json::object answer{{"missing_count", reconciled.counts.missing},
                               {"entered_count", reconciled.counts.entered},
                               {"stale_count", reconciled.counts.stale},
                               {"total", listed.size()},
                               {"offset", offset},
                               {"limit", limit},
                               {"items", std::move(items)}};
    // Must come after the items are built, since `listed` points at these records.
    freeTogether(state.activities);
    return answer;
}

boost::json::object previewReconciliation(Store &store, const PreviewKey &key, const std::string &userId,
                                          std::string_view activityId, const ReconciliationInput &input)
{
    // A plain read: nothing is stored, and the token handed out is all that ties a later save to
    // this preview.
    auto db = store.read();
    const WalletState state = loadState(db, userId);
    const WalletActivity &activity = ownActivity(state, activityId);
    // Checked before the ledger is worked out, so a refused input does not cost two full runs of
    // it.
    const ItemState item = checkInput(activity, state.latest, input);
    const HistoryFlags flags = historyFlags(db, userId);
    const bool resultsReady = flags.complete && !flags.syncing;
    // "before" and "after" come from the same records and the same flags, so they differ through
    // the entry alone. The token signs the input that was checked and shown.
    return {
        {"notice", previewNotice(activity, item, input)},
        {"before", effectJson(state, state.latest, activity.asset, resultsReady)},
        {"after", effectJson(state, withInput(state.latest, activity, input), activity.asset, resultsReady)},
        {"preview_token", previewToken(key, userId, activity, input)}};
}

boost::json::object saveReconciliation(Store &store, const PreviewKey &key, const std::string &userId,
                                       std::string_view activityId, const ReconciliationInput &input,
                                       Clock::time_point now)
{
    // Refused before the transaction starts, as no state of the ledger could make up for a missing
    // token.
    if (!input.previewToken)
        throw WalletInputError("Preview the entry first: the save needs its preview_token.");
    return store.transaction([&](Store::Locked &db) {
        // Everything is read again inside the transaction, because the ledger may have changed
        // since the preview. The check and the insert thus see the same latest revision.
        const WalletState state = loadState(db, userId);
        const WalletActivity &activity = ownActivity(state, activityId);
        // Runs before the token is compared, so a changed revision or source is reported as such
        // and not as a mere mismatch.
        checkInput(activity, state.latest, input);
        // The token is worked out anew from this request, so an amount, evidence, activity or user
        // other than the previewed one gives a different token.
        if (!sameToken(*input.previewToken, previewToken(key, userId, activity, input)))
            throw WalletConflict(std::string(kPreviewMismatch));
        // With an expected revision of 2 the new row is number 3, and rows 1 and 2 stay as they
        // are.
        const std::int64_t revision = input.expectedRevision + 1;
        auto insert =
            db.prepare("INSERT INTO reconciliation_entries (user_id, activity_id, revision, action, "
                       "amount, currency, evidence, source_hash, recorded_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Fills the first four places; the rest are bound by number because two of them depend on
        // the action.
        insert.bindAll(userId, activity.id, revision, input.action);
        if (input.action == "set") {
            insert.bind(5, input.amount->text(2));
            insert.bind(6, input.currency);
        } else {
            insert.bind(5, nullptr);
            insert.bind(6, nullptr);
        }
        // The record's hash is stored, not the request's, though checkInput has found them equal.
        insert.bind(7, input.evidence);
        insert.bind(8, activity.sourceHash);
        insert.bind(9, epochMilliseconds(now));
        insert.run();
        // The answer's item comes from the entries with the input added, without reading them
        // again. The map needs a name here, since the item state points into it. Its
        // expected_revision is the new one, so the client can go on from the answer.
        const LatestEntries after = withInput(state.latest, activity, input);
        return boost::json::object{{"saved", true},
                                   {"revision", revision},
                                   {"item", itemJson(activity, itemStateOf(activity, after))}};
    });
}

boost::json::array reconciliationHistoryJson(Store &store, const std::string &userId, std::int64_t offset,
                                             std::optional<std::string_view> activityId)
{
    auto db = store.read();
    std::optional<std::int64_t> id;
    // Without an id the history covers the whole wallet. With one, the record must belong to the
    // user, so that an unknown activity gives WalletNotFound and a known one without entries an
    // empty list.
    if (activityId) {
        id = idOf(*activityId);
        if (!id) throw WalletNotFound();
        auto own = db.prepare("SELECT 1 FROM wallet_activity WHERE user_id = ? AND id = ?");
        own.bindAll(userId, *id);
        if (!own.step()) throw WalletNotFound();
    }
    auto rows = db.prepare(
        "SELECT e.id, e.recorded_at, e.action, e.activity_id, e.evidence, e.amount, e.currency, e.revision, "
        "e.source_hash, a.external_id, a.asset, a.source_hash FROM reconciliation_entries e "
        "JOIN wallet_activity a ON a.id = e.activity_id "
        "WHERE e.user_id = ? AND (? IS NULL OR e.activity_id = ?) "
        "ORDER BY e.recorded_at DESC, e.id DESC LIMIT ? OFFSET ?");
    rows.bind(1, userId);
    // The id fills two places: the first switches the filter off when it is null, the second is
    // what the entries are compared with.
    if (id) {
        rows.bind(2, *id);
        rows.bind(3, *id);
    } else {
        rows.bind(2, nullptr);
        rows.bind(3, nullptr);
    }
    rows.bind(4, kReconciliationHistoryPageSize);
    rows.bind(5, offset);
    boost::json::array history;
    // Lists every revision, withdrawn and replaced ones included, whereas loadState takes the
    // latest of each activity.
    while (rows.step()) {
        // A withdrawal has no amount, and the whole money object is then null. The currency is
        // read just when there is an amount.
        const auto amount = textColumn(rows, 5);
        history.push_back(boost::json::object{
            {"id", std::to_string(rows.int64(0))},
            {"recorded_at", timeText(rows.int64(1))},
            {"action", rows.text(2)},
            {"activity_id", std::to_string(rows.int64(3))},
            {"evidence", rows.text(4)},
            {"amount",
             amount ? boost::json::value(boost::json::object{{"amount", *amount}, {"currency", rows.text(6)}})
                    : boost::json::value(nullptr)},
            {"revision", rows.int64(7)},
            {"transaction_id", rows.text(9)},
            {"asset", rows.text(10)},
            {"source_hash", jsonText(textColumn(rows, 8))},
            {"source_current", textColumn(rows, 8) == textColumn(rows, 11)}});
    }
    // A bare list without a total: a client learns that it has reached the end from a page that is
    // not full.
    return history;
}

} // namespace ambrel::service
