#include "ui/navigation_scope.h"

#include "core/controller.h"
#include "ui/scope.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace ambrel {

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
    return records_.empty() ? copies_[index] : toJsonObject(*records_[index]);
}

bool TradeQueue::hasId(std::size_t index, const boost::json::value &id) const
{
    if (!records_.empty()) {
        const RecordValue *own = records_[index]->if_contains("id");
        return own && *own == id;
    }
    const boost::json::value *own = copies_[index].if_contains("id");
    return own && *own == id;
}

namespace {

// A key that tells ids apart by kind and value; none for an id that cannot name a record.
std::optional<std::string> idKey(const RecordValue *id)
{
    if (!id) return std::nullopt;
    if (id->is_string()) return "s" + std::string(id->get_string());
    if (id->is_int64()) return "i" + std::to_string(id->get_int64());
    if (id->is_uint64()) return "i" + std::to_string(id->get_uint64());
    return std::nullopt;
}

} // namespace

TradeQueue TradeQueue::rebasedOn(const RecordDocument &journal) const
{
    // A queue of copies (or of nothing) keeps no answer; without a journal nothing is left to refer to.
    if (records_.empty()) return TradeQueue(copies_);
    if (!journal) return {};
    std::unordered_map<std::string, std::size_t> places;
    places.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (std::optional<std::string> key = idKey(records_[i]->if_contains("id")))
            places.emplace(std::move(*key), i);
    }
    std::vector<const RecordObject *> found(records_.size(), nullptr);
    const RecordObject *answer = journal->if_object();
    for (const char *list : {"trades", "open_positions"}) {
        const RecordValue *items = answer ? answer->if_contains(list) : nullptr;
        if (!items || !items->is_array()) continue;
        for (const RecordValue &item : items->get_array()) {
            if (!item.is_object()) continue;
            const std::optional<std::string> key = idKey(item.get_object().if_contains("id"));
            if (!key) continue;
            const auto place = places.find(*key);
            if (place != places.end() && !found[place->second]) found[place->second] = &item.get_object();
        }
    }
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
    if (openReview_) co_await openReview_(std::move(trade), std::move(queue));
}

QCoro::Task<> PdfNavigationScope::navigate(int page, QString section, std::optional<QString> tab) const
{
    if (navigate_) co_await navigate_(page, std::move(section), std::move(tab));
}

namespace {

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
            TradeList current = controller.journalData().trades();
            shown = TradeQueue(std::move(current.owner), std::move(current.items));
        }
        co_await scope->openReview(std::move(trade), std::move(shown));
        co_return;
    }
    if (reviewPage()) co_await reviewPage()(context, controller, std::move(trade));
}

} // namespace ambrel
