#include "ui/navigation_scope.h"

#include "core/controller.h"
#include "ui/scope.h"

namespace ambrel {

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
            for (const auto *record : controller.trades())
                shown.push_back(*record);
        }
        co_await scope->openReview(std::move(trade), std::move(shown));
        co_return;
    }
    if (reviewPage()) co_await reviewPage()(context, controller, std::move(trade));
}

} // namespace ambrel
