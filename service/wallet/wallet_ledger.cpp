/*
 * Replays the wallet's records in time order and works out what each asset still holds, what it
 * cost and what each sale, fee, conversion and transfer took out of it. computeWallet first rounds
 * the money to cents and puts the records in order, then Ledger::read sends each completed record
 * to the handler for its type. The handlers keep one queue of purchase lots per asset, match
 * outgoing quantities against the oldest lots through take, and write their results and issues
 * into the shared WalletBook. Holdings are then built from the lots that remain, joined with
 * reported balances and entry states, and given a cost status. Totals come last, and the result
 * lists are turned newest first.
 */
#include "wallet/wallet_ledger.h"

#include "common/side_by_side.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace ambrel::service {

namespace {

using namespace std::string_view_literals;

// Shared by inCents and by the split in take: both must round to the same places, or a partly used
// lot would bring fractions of a cent back into the sums.
constexpr int kCents = 2;

// The running state of one asset during the replay. The lots add up to `ledger` plus `shortfall`:
// incoming amounts raise lots and ledger alike, and take lowers the ledger by the full quantity
// but the lots only by what they hold. Buying 1, sending 3 and buying 5 leaves lots of 5, a ledger
// of 3 and a shortfall of 2.
struct AssetBook {
    std::string name;
    std::deque<WalletLot> lots;
    WalletDecimal ledger;
    WalletDecimal shortfall; // sold or sent beyond what the ledger held
};

// What taking a quantity out of an asset's lots, oldest first, found.
struct Taken {
    // Covers just the matched lots that have a cost, so it is a partial sum while
    // `unknownQuantity` or `shortfall` is not zero; basis() decides whether it may be used.
    WalletDecimal knownBasis;
    WalletDecimal unknownQuantity;
    WalletDecimal shortfall;
    bool userEntries = false;
    int lots = 0;

    // All or nothing: one unit of unknown cost, or one the lots could not cover, leaves the whole
    // basis empty, so that a partial cost never passes for the full one.
    std::optional<WalletDecimal> basis() const
    {
        if (!unknownQuantity.isZero() || !shortfall.isZero()) return std::nullopt;
        return knownBasis;
    }
};

// Removes `quantity` from the front of the queue, splitting the last lot it reaches. With lots of
// 1 at 100.00 and 2 at 300.00, taking 1.5 uses up the first, takes 300.00 * 0.5 / 2 = 75.00 from
// the second, and leaves 1.5 at 225.00; the known basis is 175.00. Callers pass a positive
// quantity, having checked the record's sign.
Taken take(AssetBook &book, const WalletDecimal &quantity)
{
    Taken taken;
    WalletDecimal remaining = quantity;
    while (remaining.sign() > 0 && !book.lots.empty()) {
        WalletLot &lot = book.lots.front();
        // A lot that is only partly used counts too; the number goes into the reason text.
        ++taken.lots;
        // An exact match is taken whole as well, so no lot of zero quantity stays in the queue,
        // and the division by `lot.quantity` further down has a divisor above zero.
        if (lot.quantity <= remaining) {
            if (lot.cost) {
                taken.knownBasis += *lot.cost;
                taken.userEntries = taken.userEntries || lot.costSource == "user_entry"sv;
            } else {
                taken.unknownQuantity += lot.quantity;
            }
            // `lot` refers to the front of the queue, so its quantity has to be read before the
            // lot is popped.
            remaining -= lot.quantity;
            book.lots.pop_front();
            continue;
        }
        if (lot.cost) {
            // The share in proportion to the quantity; the lot keeps the rest, so the cents add up.
            const WalletDecimal part = WalletDecimal::share(*lot.cost, remaining, lot.quantity, kCents);
            // Takes off exactly the rounded part, so splits lose no cent: 3 units at 100.00 sold
            // one at a time give 33.33, then 33.34 (half of 66.67, the tie going to the even
            // cent), then the 33.33 that is left.
            taken.knownBasis += part;
            *lot.cost -= part;
            taken.userEntries = taken.userEntries || lot.costSource == "user_entry"sv;
        } else {
            taken.unknownQuantity += remaining;
        }
        // Stays above zero, since this branch is reached only when the lot holds more than what
        // remains.
        lot.quantity -= remaining;
        remaining = WalletDecimal();
    }
    // Zero if the lots covered the quantity; otherwise the part for which the queue ran empty.
    taken.shortfall = remaining;
    // Lowered by the full quantity even when the lots fell short, so it can go below zero. That
    // gap between ledger and lots is what later marks the holding for reconciliation.
    book.ledger -= quantity;
    book.shortfall += remaining;
    return taken;
}

// A blank before the next sentence of `reason`, where it holds text already.
void startSentence(std::string &reason)
{
    if (!reason.empty()) reason += ' ';
}

// Appends the sentences that explain a matched quantity's basis to `reason`, after a blank where it
// holds text already. Written in place: every disposal and transfer has one.
void addBasisReason(std::string &reason, const Taken &taken, const std::string &asset)
{
    // Says nothing for a zero quantity, so the calls below need no checks of their own.
    const auto quantitySentence = [&reason, &asset](const WalletDecimal &quantity, std::string_view tail) {
        if (quantity.isZero()) return;
        startSentence(reason);
        reason += quantity.text();
        reason += ' ';
        reason += asset;
        reason += tail;
    };
    // With an empty queue no lot was touched, and the shortfall sentence alone explains the
    // result.
    if (taken.lots > 0) {
        startSentence(reason);
        reason += "Matched with ";
        char digits[16];
        // to_chars writes no terminating zero, so the text is appended up to the returned end
        // pointer; 16 characters are enough for an int with its sign.
        reason.append(digits, std::to_chars(digits, digits + sizeof digits, taken.lots).ptr);
        reason += taken.lots == 1 ? " purchase lot, oldest first." : " purchase lots, oldest first.";
    }
    quantitySentence(taken.unknownQuantity, " of it has an unknown purchase cost.");
    quantitySentence(taken.shortfall,
                     " more than the ledger held left the wallet; its purchase cost is unknown.");
    if (taken.userEntries) {
        startSentence(reason);
        reason += "Uses documented user entries.";
    }
}

// The basis sentences alone, in room for what the caller adds after them.
std::string basisReason(const Taken &taken, const std::string &asset)
{
    std::string reason;
    reason.reserve(96);
    addBasisReason(reason, taken, asset);
    return reason;
}

// Empty where the user documented nothing for the record, which callers treat as an unknown value
// and not as zero.
std::optional<WalletDecimal> documentedValue(const DocumentedValues &documented, std::int64_t id)
{
    const auto found = documented.find(id);
    if (found == documented.end()) return std::nullopt;
    return found->second;
}

// Its quantity is the record's amount as it stands, so callers use it only for amounts above zero.
WalletLot unknownLot(const WalletActivity &activity, std::string reason)
{
    return {activity.id, activity.amount, activity.occurredAt, std::nullopt, "unknown", std::move(reason)};
}

// The legs of one conversion as the records name them: the first two, and how many there are (a
// pair has exactly two).
struct Legs {
    std::array<const WalletActivity *, 2> first{};
    std::size_t count = 0;

    void add(const WalletActivity *leg)
    {
        // A third or later leg is counted but not kept; the count alone makes pairOf refuse the
        // conversion.
        if (count < first.size()) first[count] = leg;
        ++count;
    }
};

// Replays the records once and fills the book. It holds references to the documented values and
// the book, so both must outlive it, and it keeps views and pointers into its own map of assets.
class Ledger {
public:
    Ledger(const DocumentedValues &documented, WalletBook &book) : documented_(documented), book_(book) {}

    // Goes over the records three times: to count, to gather the legs of each conversion, and to
    // apply them. The legs must be complete before the last pass, because a debit leg may stand
    // before its credit leg. The parts must already be in time order with their money rounded, as
    // the lots are queued in the order met here.
    void read(const ActivityParts &parts)
    {
        // Room for every disposal, transfer and conversion the records can make, then the legs of each
        // conversion, found by its id (the records outlive the lookup).
        std::size_t disposals = 0;
        std::size_t transfers = 0;
        std::size_t legCount = 0;
        for (const std::vector<WalletActivity> &part : parts)
            for (const WalletActivity &activity : part) {
                if (activity.status != "completed"sv) continue;
                if (activity.type == "convert"sv) {
                    ++legCount;
                } else if (activity.type == "sell"sv || activity.type == "fee"sv) {
                    ++disposals;
                } else if (activity.type == "send"sv) {
                    ++transfers;
                }
            }
        // An upper bound, used only to reserve room: a leg may end up as half of a matched pair,
        // as a transfer or as an incoming lot.
        disposals += legCount;
        transfers += legCount;
        // Each leg's conversion is found once: the legs below take theirs in the same order.
        std::unordered_map<std::string_view, Legs> legs;
        legs.reserve(legCount);
        std::vector<const Legs *> legsInOrder;
        legsInOrder.reserve(legCount);
        for (const std::vector<WalletActivity> &part : parts)
            for (const WalletActivity &activity : part)
                if (activity.type == "convert"sv && !activity.conversionId.empty() &&
                    activity.status == "completed"sv) {
                    // Elements of an unordered_map keep their address when it grows, so the
                    // pointer stored below stays valid while further conversions are added.
                    Legs &conversion = legs[activity.conversionId];
                    conversion.add(&activity);
                    legsInOrder.push_back(&conversion);
                }
        // Moves on by one for each completed conversion leg that has an id. The last pass must
        // take entries under the same conditions as the gathering pass above; if the two drift
        // apart, legs get another conversion's pair or the iterator runs past the end.
        auto nextLegs = legsInOrder.begin();
        book_.disposals.reserve(disposals);
        book_.conversions.reserve(legCount / 2);
        book_.transfers.reserve(transfers);
        for (const std::vector<WalletActivity> &part : parts)
            for (const WalletActivity &activity : part) {
                if (activity.status != "completed"sv) {
                    ++book_.metrics.excludedStatusCount;
                    continue;
                }
                // Runs before the type and sign are checked, so a completed record that is left
                // out still gives its asset an entry, with no lots and a ledger of zero if nothing
                // else touches it.
                AssetBook &asset = bookOf(activity);
                if (activity.type == "buy"sv) {
                    buy(activity, asset);
                } else if (activity.type == "receive"sv || activity.type == "reward"sv) {
                    receive(activity, asset);
                } else if (activity.type == "sell"sv) {
                    sell(activity, asset);
                } else if (activity.type == "fee"sv) {
                    fee(activity, asset);
                } else if (activity.type == "send"sv) {
                    send(activity, asset, "Transfer out; excluded from trading results.");
                } else if (activity.type == "convert"sv) {
                    // A leg without a conversion id has no entry in the list, so it gets an empty
                    // pair and leaves the iterator where it is. For the credit leg of a full pair
                    // neither branch below applies: convert books it together with the debit leg.
                    const Pair pair = activity.conversionId.empty() ? Pair{} : pairOf(**nextLegs++);
                    // A pair is matched once, where its debit leg stands in time order: what it gives up
                    // takes the lots held at that moment, whichever leg came first.
                    if (!pair.from)
                        loneLeg(activity, asset);
                    else if (pair.from == &activity)
                        convert(pair.from, pair.to);
                } else {
                    book_.issues.push_back("Activity " + activity.transactionId + " of type \"" +
                                           activity.type +
                                           "\" is not part of the wallet ledger; its amount is left out.");
                }
            }
    }

    // Read after the replay; not const, so that the caller can move the lots out.
    std::map<std::string, AssetBook> &assets() { return assets_; }

private:
    // Finds or creates the state of the record's asset. The reference stays good when other assets
    // are added, which convert relies on when it works with two of them.
    AssetBook &bookOf(const WalletActivity &activity)
    {
        // Records of one asset often follow each other: the last one found is checked first, then a
        // hash of the asset's code; the ordered map's nodes stay where they are.
        if (!last_ || lastAsset_ != activity.asset) {
            const auto found = index_.find(activity.asset);
            last_ = found == index_.end() ? nullptr : found->second;
            if (!last_) {
                const auto made = assets_.try_emplace(activity.asset).first;
                last_ = &made->second;
                // The key is a view of the map node's own string, which lives as long as the
                // ledger does.
                index_.emplace(made->first, last_);
                lastAsset_ = made->first;
            } else {
                lastAsset_ = found->first;
            }
        }
        // The first name that is not empty wins; later records do not change it.
        if (last_->name.empty()) last_->name = activity.assetName;
        return *last_;
    }

    // Checks for the expected sign, 1 for incoming and -1 for outgoing records, despite its name.
    // Zero fails both ways. A refused record is reported as an issue, and the handlers return
    // before changing the ledger or the lots.
    bool positive(const WalletActivity &activity, int expectedSign)
    {
        if (activity.amount.sign() == expectedSign) return true;
        book_.issues.push_back("Activity " + activity.transactionId + " (" + activity.type +
                               ") has an amount of the wrong sign; it is left out.");
        return false;
    }

    // The cost comes from the record's total first, then from the user's documented value, and is
    // otherwise unknown. Only totals from records count as verified purchases. The quantity joins
    // the ledger in all three cases.
    void buy(const WalletActivity &activity, AssetBook &asset)
    {
        if (!positive(activity, 1)) return;
        asset.ledger += activity.amount;
        if (activity.total) {
            book_.metrics.verifiedPurchases += *activity.total;
            asset.lots.push_back({activity.id, activity.amount, activity.occurredAt, activity.total,
                                  "source_record", "Purchase total including fees."});
            return;
        }
        if (const auto value = documentedValue(documented_, activity.id)) {
            asset.lots.push_back({activity.id, activity.amount, activity.occurredAt, value, "user_entry",
                                  "Documented user-entered purchase cost."});
            return;
        }
        asset.lots.push_back(unknownLot(activity, "The purchase record gives no total."));
    }

    // A total on the record is not used here: the lot gets a cost only from a documented value.
    void receive(const WalletActivity &activity, AssetBook &asset)
    {
        if (!positive(activity, 1)) return;
        asset.ledger += activity.amount;
        if (const auto value = documentedValue(documented_, activity.id)) {
            asset.lots.push_back({activity.id, activity.amount, activity.occurredAt, value, "user_entry",
                                  "Documented user-entered purchase cost."});
            return;
        }
        asset.lots.push_back(
            unknownLot(activity, activity.type == "reward"sv
                                     ? "Reward; its cost is unknown until documented."
                                     : "Received crypto; its cost is unknown until documented."));
    }

    // Outgoing amounts are negative, so the quantity is the negated amount. The basis comes from
    // the lots, the proceeds from the record's total or else a documented value. If either is
    // missing the disposal is still stored, but without a result.
    void sell(const WalletActivity &activity, AssetBook &asset)
    {
        if (!positive(activity, -1)) return;
        WalletDisposal disposal{activity.id, activity.occurredAt, activity.asset, -activity.amount, "sell"};
        const Taken taken = take(asset, disposal.quantity);
        disposal.basis = taken.basis();
        disposal.usesUserEntries = taken.userEntries;
        std::string reason = basisReason(taken, activity.asset);
        if (activity.total) {
            disposal.proceeds = activity.total;
        } else if (const auto value = documentedValue(documented_, activity.id)) {
            disposal.proceeds = value;
            // addBasisReason has already written this sentence if a matched lot came from a user
            // entry; the check keeps it from appearing twice.
            if (!disposal.usesUserEntries) {
                startSentence(reason);
                reason += "Uses documented user entries.";
            }
            disposal.usesUserEntries = true;
        } else {
            startSentence(reason);
            reason += "The sale record gives no net proceeds.";
        }
        finish(disposal, std::move(reason));
    }

    void fee(const WalletActivity &activity, AssetBook &asset)
    {
        if (!positive(activity, -1)) return;
        WalletDisposal disposal{activity.id, activity.occurredAt, activity.asset, -activity.amount, "fee"};
        const Taken taken = take(asset, disposal.quantity);
        disposal.basis = taken.basis();
        // Zero, not empty, so that finish computes a result: a fee paid from lots that cost 12.50
        // is realized as -12.50.
        disposal.proceeds = WalletDecimal();
        disposal.usesUserEntries = taken.userEntries;
        std::string reason = basisReason(taken, activity.asset);
        startSentence(reason);
        reason += "Paid as a fee in crypto; nothing was received.";
        finish(disposal, std::move(reason));
    }

    // Takes the lots out with their basis but records no proceeds or result, so a transfer stays
    // out of the realized total. Also used for an unpaired outgoing conversion leg, with its own
    // `why`.
    void send(const WalletActivity &activity, AssetBook &asset, const std::string &why)
    {
        if (!positive(activity, -1)) return;
        WalletTransfer transfer{activity.id, activity.occurredAt, activity.asset, -activity.amount};
        const Taken taken = take(asset, transfer.quantity);
        transfer.basis = taken.basis();
        transfer.reason.reserve(why.size() + 64);
        transfer.reason = why;
        addBasisReason(transfer.reason, taken, activity.asset);
        book_.transfers.push_back(std::move(transfer));
    }

    // Handles a leg for which pairOf found no pair, so a conversion with three legs comes here
    // three times. An outgoing leg is booked as a transfer and an incoming one as a lot of unknown
    // cost; a zero amount leaves just the issue.
    void loneLeg(const WalletActivity &activity, AssetBook &asset)
    {
        book_.issues.push_back("Conversion leg " + activity.transactionId +
                               " has no matching leg; it is counted as a transfer.");
        if (activity.amount.sign() < 0) {
            send(activity, asset, "Conversion leg without its pair; counted as a transfer out.");
        } else if (activity.amount.sign() > 0) {
            asset.ledger += activity.amount;
            asset.lots.push_back(
                unknownLot(activity, "Conversion leg without its pair; its cost is unknown."));
        }
    }

    // The two legs of one conversion: what was given up and what was received. None of either unless
    // there are exactly two legs of opposite signs.
    struct Pair {
        // Either both pointers are set or neither is, so callers test `from` alone.
        const WalletActivity *from = nullptr;
        const WalletActivity *to = nullptr;
    };

    // Assigns the legs by sign, so their order does not matter.
    static Pair pairOf(const Legs &legs)
    {
        if (legs.count != 2) return {};
        Pair pair;
        for (const WalletActivity *leg : legs.first) {
            if (leg->amount.sign() < 0 && !pair.from)
                pair.from = leg;
            else if (leg->amount.sign() > 0 && !pair.to)
                pair.to = leg;
        }
        // Amounts of -1 and -2 leave `to` empty, and a zero amount fills neither side; both cases
        // count as unpaired.
        if (!pair.from || !pair.to) return {};
        return pair;
    }

    // One pair, matched at its debit leg `from`; `to` is what was received.
    void convert(const WalletActivity *from, const WalletActivity *to)
    {
        WalletDisposal disposal{from->id, from->occurredAt, from->asset, -from->amount, "conversion"};
        // Runs before the received lot is queued, so a conversion cannot draw on what it brings in
        // itself.
        const Taken taken = take(bookOf(*from), disposal.quantity);
        disposal.basis = taken.basis();
        disposal.usesUserEntries = taken.userEntries;
        // What was received is the value of what was given up: the reported value of the new asset.
        if (to->nativeAmount) disposal.proceeds = to->nativeAmount->abs();
        std::string reason = basisReason(taken, from->asset);
        if (!disposal.proceeds) {
            startSentence(reason);
            reason += "The conversion gives no value for " + to->asset + ".";
        }
        WalletConversion conversion{from->conversionId, from->occurredAt, from->asset,
                                    -from->amount,      to->asset,        to->amount};
        // The debit leg's fee is preferred and the credit leg's is only a fallback; the two are
        // not added up.
        conversion.fees = from->fee ? from->fee : to->fee;
        AssetBook &target = bookOf(*to);
        target.ledger += to->amount;
        // The lot joins the queue where the pair is matched, so it carries that time.
        if (disposal.proceeds) {
            // The value that served as proceeds becomes the new lot's cost, so a gain is counted
            // once. Giving up lots that cost 100.00 for a reported 150.00 realizes 50.00 now, and
            // a later sale is measured against 150.00.
            target.lots.push_back({to->id, to->amount, from->occurredAt, disposal.proceeds,
                                   "conversion_value",
                                   "Reported value of the converted " + from->asset + "."});
        } else {
            WalletLot lot = unknownLot(*to, "Converted without a reported value; its cost is unknown.");
            lot.acquiredAt = from->occurredAt;
            target.lots.push_back(std::move(lot));
        }
        finish(disposal, reason);
        // The result is worked out in finish, which then moves the disposal into the book, so
        // result and reason are read back from the entry just added.
        conversion.realized = book_.disposals.back().realized;
        conversion.usesUserEntries = disposal.usesUserEntries;
        conversion.reason = book_.disposals.back().reason;
        book_.conversions.push_back(std::move(conversion));
    }

    // Sets the result only when basis and proceeds are both known. Moves from `disposal`, so the
    // caller should read the finished record from the back of the book's list.
    void finish(WalletDisposal &disposal, std::string reason)
    {
        if (disposal.basis && disposal.proceeds) disposal.realized = *disposal.proceeds - *disposal.basis;
        disposal.reason = std::move(reason);
        book_.disposals.push_back(std::move(disposal));
    }

    const DocumentedValues &documented_;
    WalletBook &book_;
    // Owns the state of each asset. `index_`, `last_` and `lastAsset_` point into its nodes, so no
    // entry may be erased while the ledger is in use.
    std::map<std::string, AssetBook> assets_;
    std::unordered_map<std::string_view, AssetBook *> index_;
    AssetBook *last_ = nullptr;
    std::string_view lastAsset_;
};

WalletDecimal lotQuantity(const WalletHolding &holding)
{
    WalletDecimal quantity;
    for (const WalletLot &lot : holding.lots)
        quantity += lot.quantity;
    return quantity;
}

// The first condition that holds decides, from the most serious down, so a holding with an unknown
// cost is never called closed or verified. Needs the lots, entry counts and reported quantity to
// be filled in already.
std::string costStatusOf(const WalletHolding &holding)
{
    // Lots that do not add up to the ledger quantity mean records are missing: more left the wallet
    // than came in before it, so no cost of the holding can be taken as verified.
    if (!holding.unknownCostQuantity.isZero() || holding.entries.missing > 0 || holding.entries.stale > 0 ||
        lotQuantity(holding) != holding.ledgerQuantity)
        return "needs_reconciliation";
    const auto difference = holding.quantityDifference();
    // Without a reported balance there is no difference to judge, and the checks go on.
    if (difference && !difference->isZero()) return "quantity_difference";
    if (holding.lots.empty() && holding.ledgerQuantity.isZero()) return "closed";
    // One documented lot is enough to mark the whole holding; lots priced by a record or a
    // conversion count as verified.
    const bool documented = std::any_of(holding.lots.begin(), holding.lots.end(), [](const WalletLot &lot) {
        return lot.costSource == "user_entry"sv;
    });
    return documented ? "user_documented" : "verified";
}

// The one rounding of money: every amount a record or a documented entry brings in becomes whole cents,
// half to even, before any matching, so each sum, basis, result and remaining cost is whole cents too.
std::optional<WalletDecimal> inCents(const std::optional<WalletDecimal> &money)
{
    // An absent amount stays absent: turning it into zero would make an unknown cost look like a
    // free purchase.
    if (!money) return std::nullopt;
    return money->rounded(kCents);
}

void roundMoney(ActivityParts &parts, DocumentedValues &documented)
{
    // Each call changes only the records of its own part, so calls for different parts do not
    // write to the same record.
    runSideBySide(parts.size(), [&parts](std::size_t part) {
        for (WalletActivity &activity : parts[part]) {
            activity.nativeAmount = inCents(activity.nativeAmount);
            activity.subtotal = inCents(activity.subtotal);
            activity.total = inCents(activity.total);
            activity.fee = inCents(activity.fee);
        }
    });
    for (auto &[id, value] : documented)
        value = *inCents(value);
}

// The id breaks ties between records of the same time, so the order in which lots are queued and
// matched does not depend on how the records were split into parts.
bool earlier(const WalletActivity &a, const WalletActivity &b)
{
    return a.occurredAt != b.occurredAt ? a.occurredAt < b.occurredAt : a.id < b.id;
}

// Whether the parts, one after another, are in time order (then by id).
bool inTimeOrder(const ActivityParts &parts)
{
    const WalletActivity *last = nullptr;
    for (const std::vector<WalletActivity> &part : parts) {
        if (part.empty()) continue;
        // Comparing the first record with the last one of the previous part that had any, plus the
        // order inside each part, is enough to prove the order of the whole.
        if ((last && earlier(part.front(), *last)) || !std::is_sorted(part.begin(), part.end(), earlier))
            return false;
        last = &part.back();
    }
    return true;
}

} // namespace

// Names the value a user could document for a record, or nothing. The cases mirror those in which
// Ledger looks for a documented value, so a change in buy, receive or sell has to be made here as
// well.
std::optional<std::string> missingValueKind(const WalletActivity &activity)
{
    if (activity.status != "completed"sv) return std::nullopt;
    if ((activity.type == "buy"sv && !activity.total && activity.amount.sign() > 0) ||
        ((activity.type == "receive"sv || activity.type == "reward"sv) && activity.amount.sign() > 0))
        return "purchase_cost";
    if (activity.type == "sell"sv && !activity.total && activity.amount.sign() < 0) return "net_proceeds";
    return std::nullopt;
}

// Positive when the reported balance is higher: 1.2 reported against a ledger of 1.5 gives -0.3.
// Empty without a reported balance, which is not the same as a difference of zero.
std::optional<WalletDecimal> WalletHolding::quantityDifference() const
{
    if (!reportedQuantity) return std::nullopt;
    return *reportedQuantity - ledgerQuantity;
}

// Wraps a single list as one part, so both overloads share the same steps.
WalletBook computeWallet(std::vector<WalletActivity> activities, DocumentedValues documented,
                         const std::vector<ReportedBalance> &balances, const EntryStates &entryStates)
{
    ActivityParts parts;
    parts.push_back(std::move(activities));
    return computeWallet(parts, std::move(documented), balances, entryStates);
}

// Works on the caller's parts in place: their money is rounded, and parts found out of order are
// merged into a single sorted one.
WalletBook computeWallet(ActivityParts &parts, DocumentedValues documented,
                         const std::vector<ReportedBalance> &balances, const EntryStates &entryStates)
{
    roundMoney(parts, documented);
    // The store reads them in this order already; moving every record through a merge costs more
    // than the check.
    if (!inTimeOrder(parts)) {
        std::vector<WalletActivity> all;
        for (std::vector<WalletActivity> &part : parts)
            std::move(part.begin(), part.end(), std::back_inserter(all));
        std::stable_sort(all.begin(), all.end(), earlier);
        parts.clear();
        parts.push_back(std::move(all));
    }
    // Declared before the ledger, which keeps a reference to it and writes into it.
    WalletBook book;
    Ledger ledger(documented, book);
    ledger.read(parts);

    std::map<std::string, WalletHolding> holdings;
    for (auto &[asset, state] : ledger.assets()) {
        WalletHolding &holding = holdings[asset];
        holding.asset = asset;
        holding.name = state.name;
        holding.ledgerQuantity = state.ledger;
        holding.lots.reserve(state.lots.size());
        for (WalletLot &lot : state.lots) {
            // Cost and quantity are added up before the lot is moved into the holding.
            if (lot.cost)
                holding.knownRemainingCost += *lot.cost;
            else
                holding.unknownCostQuantity += lot.quantity;
            holding.lots.push_back(std::move(lot));
        }
        if (!state.shortfall.isZero())
            holding.reasons.push_back(state.shortfall.text() + " " + asset +
                                      " left the wallet beyond the recorded purchases.");
    }
    // A balance may name an asset with no records. It then gets a holding with no lots and a
    // ledger of zero, so a reported amount other than zero shows up as a quantity difference.
    for (const ReportedBalance &balance : balances) {
        WalletHolding &holding = holdings[balance.asset];
        holding.asset = balance.asset;
        if (holding.name.empty()) holding.name = balance.name;
        holding.reportedQuantity = balance.quantity;
        holding.observedAt = balance.observedAt;
    }
    // Records mostly come in the order of their ids, so the states are walked along with them: a few
    // steps on from the last record's, else looked up afresh (ids of several connections interleave).
    constexpr int kMostSteps = 4;
    auto state = entryStates.begin();
    std::int64_t lastId = 0;
    WalletHolding *lastHolding = nullptr;
    std::string_view lastAsset;
    for (const std::vector<WalletActivity> &part : parts)
        for (const WalletActivity &activity : part) {
            int steps = 0;
            // The iterator only moves forward, so a smaller id skips the walk and goes straight to
            // the lookup.
            if (activity.id < lastId) steps = kMostSteps;
            for (; steps < kMostSteps && state != entryStates.end() && state->first < activity.id; ++steps)
                ++state;
            // With states for ids 1 to 10 and records 1 and then 9, four steps lead from 1 to 5
            // and the lookup finds 9. If the fourth step had already arrived, the lookup gives the
            // same place.
            if (steps == kMostSteps) state = entryStates.lower_bound(activity.id);
            lastId = activity.id;
            if (state == entryStates.end() || state->first != activity.id) continue;
            if (!lastHolding || lastAsset != activity.asset) {
                // May create a holding, for instance for a record that is not completed and whose
                // asset the ledger never saw. The pointer stays valid because the map's nodes do
                // not move.
                lastHolding = &holdings[activity.asset];
                lastAsset = activity.asset;
            }
            EntryCounts &counts = lastHolding->entries;
            if (state->second == "missing")
                ++counts.missing;
            else if (state->second == "entered")
                ++counts.entered;
            else if (state->second == "stale")
                ++counts.stale;
        }
    for (auto &[asset, holding] : holdings) {
        // Fills in the code for holdings that only the entry states above created.
        if (holding.asset.empty()) holding.asset = asset;
        if (!holding.unknownCostQuantity.isZero())
            holding.reasons.push_back(holding.unknownCostQuantity.text() + " " + asset +
                                      " has an unknown purchase cost.");
        const WalletDecimal lots = lotQuantity(holding);
        // They differ once an asset has had a shortfall, and later purchases do not close the gap,
        // since they raise both sides equally.
        if (lots != holding.ledgerQuantity) {
            const std::string held =
                lots.text() + " " + asset + " but the ledger quantity is " + holding.ledgerQuantity.text();
            holding.reasons.push_back("The purchase lots hold " + held + ".");
            book.issues.push_back(asset + ": the purchase lots hold " + held + "; more " + asset +
                                  " left the wallet than its earlier records brought in, so its costs need "
                                  "reconciliation.");
        }
        const auto difference = holding.quantityDifference();
        if (difference && !difference->isZero())
            holding.reasons.push_back("The reported balance differs from the ledger by " +
                                      difference->text() + " " + asset + ".");
        if (holding.entries.missing > 0)
            holding.reasons.push_back(
                "Missing values to document: " + std::to_string(holding.entries.missing) + ".");
        if (holding.entries.stale > 0)
            holding.reasons.push_back("Stale entries excluded, their source record changed: " +
                                      std::to_string(holding.entries.stale) + ".");
        // Comes after the balances and entry counts are in, and before the holding is moved into
        // the book.
        holding.costStatus = costStatusOf(holding);
        book.holdings.push_back(std::move(holding));
    }

    for (const WalletDisposal &disposal : book.disposals) {
        // A fee with a known basis has a result and counts as priced; a sale without proceeds or
        // with an unknown basis does not, and adds nothing to the total.
        if (disposal.realized) {
            ++book.metrics.pricedCount;
            book.metrics.realizedTotal += *disposal.realized;
        } else {
            ++book.metrics.unpricedCount;
        }
    }
    book.metrics.disposalCount = static_cast<int>(book.disposals.size());
    // The lists were filled in time order and are returned newest first. This has to wait until
    // the replay is over, because convert reads the latest disposal from the back.
    std::reverse(book.disposals.begin(), book.disposals.end());
    std::reverse(book.conversions.begin(), book.conversions.end());
    std::reverse(book.transfers.begin(), book.transfers.end());
    return book;
}

} // namespace ambrel::service
