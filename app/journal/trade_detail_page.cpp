/*
 * Shows a trade review as a page laid over the whole window and finishes its coroutine once that
 * page is gone. openTradeDetailPage() builds the review from the trade and places it in the page,
 * inside an edit guard. The back button and Escape both end in leave(), which either deletes the
 * page or hands the request to the review. The page's destruction starts a timer, and that timer
 * resumes the coroutine.
 */
#include "journal/trade_detail.h"

#include "core/controller.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/desktop_frame.h"
#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QCoroSignal>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ambrel {

namespace {

// Covers the window like a pushed page; the platform's back action (Escape) asks the review first.
class TradeDetailPage : public QWidget {
public:
    TradeDetailPage(QWidget *window, const ControllerSession &session, TradeDetailState *review)
        : QWidget(window), session_(session), review_(review)
    {
        setObjectName(QStringLiteral("tradeDetailPage"));
        // A child widget paints no background of its own by default, so the window's content would
        // show through the page.
        setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *bar = new QHBoxLayout;
        bar->setContentsMargins(8, 8, 16, 8);
        auto *back = new QPushButton(materialIcon(QStringLiteral("arrow_back")), QString());
        back->setObjectName(QStringLiteral("pageBack"));
        back->setToolTip(QStringLiteral("Back"));
        setButtonVariant(back, ButtonVariant::text);
        connect(back, &QPushButton::clicked, this, [this] { leave(); });
        bar->addWidget(back);
        bar->addWidget(new StyledText(plainTextOf(review->config().trade) + QStringLiteral(" trade details"),
                                      TextRole::titleLarge));
        bar->addStretch();
        layout->addLayout(bar);
        // The guard's callback holds a QPointer, so it can run after the review is deleted;
        // mayClose() then answers true and a vanished review blocks nothing.
        const QPointer<TradeDetailState> guarded(review);
        auto *guard =
            new DesktopEditGuard([guarded]() -> QCoro::Task<bool> { return mayClose(guarded); }, {}, review);
        layout->addWidget(guard, 1);
        window->installEventFilter(this);
        setGeometry(window->rect());
        raise();
    }

protected:
    // The page is in no layout of the window, so it has to follow a resize itself. The event is
    // only observed: the base class's result lets the window handle it as well.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            leave();
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    static QString plainTextOf(const boost::json::object &trade) { return textUnder(trade, "symbol"); }
    static QCoro::Task<bool> mayClose(QPointer<TradeDetailState> review)
    {
        if (!review) co_return true;
        co_return co_await review->mayLeave();
    }
    // A back request: allowed at once while the form is clean or nobody is signed in, else the review's back.
    void leave()
    {
        if (!review_) return;
        // A save still running counts like unsaved edits: a clean form with a save under way goes
        // to back() instead of being deleted here.
        if (!session_.isSignedIn() || (!review_->dirty() && !review_->saving())) {
            deleteLater();
            return;
        }
        startDetached(review_->back());
    }

    const ControllerSession &session_;
    QPointer<TradeDetailState> review_;
};

} // namespace

QCoro::Task<> openTradeDetailPage(QWidget *context, JournalController &controller, boost::json::object trade,
                                  bool readOnly)
{
    if (!context) co_return;
    TradeDetail config;
    config.controller = &controller;
    config.trade = std::move(trade);
    config.readOnly = readOnly;
    auto *review = new TradeDetailState(std::move(config));
    auto *page = new TradeDetailPage(context->window(), controller.session(), review);
    page->show();
    // Escape reaches keyPressEvent() only while the page or a widget inside it has the keyboard
    // focus.
    review->setFocus(Qt::OtherFocusReason);
    // Resumed through a timer of our own: an awaited signal of the page itself is lost with the page.
    QTimer closed;
    closed.setSingleShot(true);
    closed.setInterval(0);
    QObject::connect(page, &QObject::destroyed, &closed, qOverload<>(&QTimer::start));
    co_await qCoro(&closed, &QTimer::timeout);
}

} // namespace ambrel
