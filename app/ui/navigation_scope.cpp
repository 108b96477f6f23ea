/*
 * Carries a queue of trades to a review and picks who shows it. A TradeQueue holds either copied
 * objects or pointers to records together with their document, and rebasedOn() moves the second
 * kind to another document. openTradeReview() prefers the scope found from the context widget and
 * otherwise uses the registered page, which gets the trade without the queue.
 */
#include "ui/navigation_scope.h"

#include "core/controller.h"
#include "ui/scope.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace ambrel {

// The records are plain pointers, so the document they belong to is stored with them.
TradeQueue::TradeQueue(RecordDocument owner, RecordRefs records)
    : owner_(std::move(owner)), records_(std::move(records))
{
}

TradeQueue::TradeQueue(std::vector<boost::json::object> copies) : copies_(std::move(copies))
{
}

TradeQueue::TradeQueue(std::initializer_list<boost::json::object> copies) : copies_(copies)
{
}

boost::json::object TradeQueue::operator[](std::size_t index) const
{
    // Empty records_ means the queue holds copies. The index is not checked, and a referenced
    // record is converted anew on each call.
    return records_.empty() ? copies_[index] : toJsonObject(*records_[index]);
}

bool TradeQueue::hasId(std::size_t index, const boost::json::value &id) const
{
    // Compares the id in the record itself, without the conversion that operator[] makes.
    if (!records_.empty()) return valueIs(*records_[index], "id", id);
    return valueIs(copies_[index], "id", id);
}

// Looks the queue's records up by id in `journal` and keeps the queue's order. Records no longer
// there drop out: a queue of A, B, C against a journal with C and A becomes A, C.
TradeQueue TradeQueue::rebasedOn(const RecordDocument &journal) const
{
    // A queue of copies (or of nothing) keeps no answer; without a journal nothing is left to refer to.
    if (records_.empty()) return TradeQueue(copies_);
    if (!journal) return {};
    std::unordered_map<std::string, std::size_t> places;
    places.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
        // A record without an id key cannot be matched and drops out. emplace() keeps the first
        // place of a repeated id, so duplicates shrink to one entry.
        if (std::optional<std::string> key = idKey(*records_[i])) places.emplace(std::move(*key), i);
    }
    std::vector<const RecordObject *> found(records_.size(), nullptr);
    for (const RecordRefs &list : {payloadTrades(*journal), payloadPositions(*journal)}) {
        for (const RecordObject *item : list) {
            const std::optional<std::string> key = idKey(*item);
            if (!key) continue;
            const auto place = places.find(*key);
            // The first match wins, and trades are searched before positions, so a trade is
            // preferred to a position with the same id.
            if (place != places.end() && !found[place->second]) found[place->second] = item;
        }
    }
    // Gaps are removed only now, because `places` holds indexes into `found` that must stay valid
    // during the search.
    std::erase(found, nullptr);
    return TradeQueue(journal, std::move(found));
}

PdfNavigationScope::PdfNavigationScope(QWidget &host, OpenReview openReview, WorkspaceNavigate navigate)
    : QObject(&host), openReview_(std::move(openReview)), navigate_(std::move(navigate))
{
}

PdfNavigationScope *PdfNavigationScope::of(const QWidget *context)
{
    return findScope<PdfNavigationScope>(context);
}

QCoro::Task<> PdfNavigationScope::openReview(boost::json::object trade, TradeQueue queue) const
{
    // Without a callback the task completes and nothing opens.
    if (openReview_) co_await openReview_(std::move(trade), std::move(queue));
}

QCoro::Task<> PdfNavigationScope::navigate(int page, QString section, std::optional<QString> tab) const
{
    if (navigate_) co_await navigate_(page, std::move(section), std::move(tab));
}

namespace {

// A local static, empty until setTradeReviewPage() fills it.
TradeReviewPage &reviewPage()
{
    static TradeReviewPage page;
    return page;
}

} // namespace

void setTradeReviewPage(TradeReviewPage page)
{
    reviewPage() = std::move(page);
}

QCoro::Task<> openTradeReview(QWidget *context, JournalController &controller, boost::json::object trade,
                              std::optional<TradeQueue> queue)
{
    if (PdfNavigationScope *scope = PdfNavigationScope::of(context)) {
        TradeQueue shown;
        if (queue) {
            shown = std::move(*queue);
        } else {
            // Without a queue from the caller, the journal's current trades serve as one; owner
            // and items move together so the pointers keep their document.
            TradeList current = controller.journalData().trades();
            shown = TradeQueue(std::move(current.owner), std::move(current.items));
        }
        co_await scope->openReview(std::move(trade), std::move(shown));
        co_return;
    }
    // Reached only without a scope; if no page is registered either, nothing opens.
    if (reviewPage()) co_await reviewPage()(context, controller, std::move(trade));
}

} // namespace ambrel
