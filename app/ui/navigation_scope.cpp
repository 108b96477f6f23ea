#include "ui/navigation_scope.h"

#include "core/controller.h"
#include "ui/empty_panel.h"
#include "ui/scope.h"

#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QVBoxLayout>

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

// The trade review screen is not part of this version; outside the workspace
// its page says so plainly.
QCoro::Task<> showReviewPage(QPointer<QWidget> context)
{
    auto *page = new QDialog(context ? context->window() : nullptr);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(QStringLiteral("Trade review"));
    page->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new EmptyPanel(QStringLiteral("rate_review"), QStringLiteral("Trade review"),
                                     QStringLiteral("The trade review is not available in this version."),
                                     page));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, page);
    QObject::connect(buttons, &QDialogButtonBox::rejected, page, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<QDialog> guard(page);
    page->open();
    if (guard) co_await qCoro(page, &QDialog::finished);
}

} // namespace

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
    co_await showReviewPage(context);
}

} // namespace ambrel
