/*
 * Keeps one line of market news on screen: a state object fetches headlines and steps through
 * them, and a chip widget draws the current one and opens its story in a popover. Two timers and
 * the application's state changes drive the state object, whose changed signal makes the chip take
 * the text again and cut it to its width. Input flows the other way, as the chip reports hover,
 * keyboard focus and the closing of the popover, and the rotation tick reads those flags before it
 * moves on. The item list and its index are replaced together, which keeps the index inside the
 * list.
 */
#include "account/news_ticker.h"

#include "account/news_article.h"
#include "core/api.h"
#include "core/news_requests.h"
#include "core/tasks.h"
#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/menu_popover.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {
namespace {

constexpr int kPopoverGap = 6;
constexpr int kPopoverWidth = 370;
// The story scrolls beyond this height; the header row comes on top of it.
constexpr int kPopoverBodyHeight = 310;
constexpr int kPopoverHeaderHeight = 48;

} // namespace

// ---- NewsTickerState

NewsTickerState::NewsTickerState(JournalApi &api, NewsTickerTiming timing, QObject *parent)
    : QObject(parent), api_(&api)
{
    // resumed_ starts as true, so ticks count from the start until this signal reports another
    // state.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &NewsTickerState::didChangeAppLifecycleState);
    // The first load starts at once; waiting for the poll timer would leave the loading text up
    // for 60 seconds with the default timing.
    startDetached(refresh());
    // The timers tick in every state; each tick checks the foreground itself.
    rotation_.setInterval(timing.rotation);
    poll_.setInterval(timing.poll);
    connect(&rotation_, &QTimer::timeout, this, &NewsTickerState::rotate);
    connect(&poll_, &QTimer::timeout, this, &NewsTickerState::reload);
    rotation_.start();
    poll_.start();
}

// The pointer aims into items_ and holds until applyItems replaces the list. Code that needs the
// story for longer copies it, as openPopover does.
const boost::json::object *NewsTickerState::headline() const
{
    if (items_.empty()) return nullptr;
    return &items_[static_cast<std::size_t>(index_)];
}

QString NewsTickerState::text() const
{
    if (const boost::json::object *item = headline()) return NewsItem(*item).title();
    // With no items, the wording depends on whether a first refresh has ended, be it by failure or
    // with an empty list.
    return loadedOnce_ ? QStringLiteral("Headlines unavailable") : QStringLiteral("Loading headlines\u2026");
}

bool NewsTickerState::openPopover()
{
    const boost::json::object *item = headline();
    if (!item) return false;
    // A copy, because a refresh may replace items_ while the popover is open.
    popoverArticle_ = *item;
    popoverOpen_ = true;
    return true;
}

void NewsTickerState::popoverClosed()
{
    popoverOpen_ = false;
}

QCoro::Task<> NewsTickerState::refresh()
{
    // A call during a running request ends here instead of queueing, so a poll tick that meets a
    // return to the foreground sends one request.
    if (loading_) co_return;
    loading_ = true;
    // The object may be destroyed while the request is awaited, so this guard is checked before a
    // member is touched again.
    const QPointer<NewsTickerState> self(this);
    // Stays unset when the API object is gone or the request throws. That differs from a
    // successful answer with no items, which does replace the list.
    std::optional<std::vector<boost::json::object>> items;
    try {
        if (api_) items = co_await fetchHeadlines(*api_);
    } catch (...) {
        // Silent: the chip keeps the headlines of the last success.
        qCDebug(logNews) << "GET /news failed";
    }
    if (!self) co_return;
    if (items) applyItems(std::move(*items));
    loading_ = false;
    // The first refresh signals even after a failure, because text() changes its wording at this
    // point. On success applyItems has already signalled, but with loadedOnce_ still false, so an
    // empty first answer needs this second signal.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        Q_EMIT changed();
    }
}

void NewsTickerState::applyItems(std::vector<boost::json::object> items)
{
    // The headline shown stays on show wherever it moved in the new list.
    const std::optional<boost::json::value> shown =
        headline() ? NewsItem(*headline()).id() : std::optional<boost::json::value>();
    const auto same = [&shown](const boost::json::object &item) { return NewsItem(item).id() == shown; };
    const auto found = std::find_if(items.begin(), items.end(), same);
    // With A, B, C and B on show, a new list D, A, B gives index 2. If B is gone, the index
    // returns to 0. It is worked out before the move below empties items.
    index_ = found == items.end() ? 0 : static_cast<int>(found - items.begin());
    items_ = std::move(items);
    Q_EMIT changed();
}

void NewsTickerState::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    resumed_ = state == Qt::ApplicationActive;
    if (resumed_) startDetached(refresh());
}

void NewsTickerState::rotate()
{
    // A held tick is dropped, not postponed: the timer keeps its period, so the next headline
    // comes at the first tick after the hold ends. The size check also keeps the modulo below away
    // from zero.
    if (!resumed_ || hovered_ || focused_ || popoverOpen_ || items_.size() < 2) return;
    index_ = (index_ + 1) % static_cast<int>(items_.size());
    Q_EMIT changed();
}

void NewsTickerState::reload()
{
    // Hovering, focus or an open popover does not stop the polling, since applyItems keeps the
    // headline shown.
    if (resumed_) startDetached(refresh());
}

// ---- NewsTicker

NewsTicker::NewsTicker(JournalApi &api, NewsTickerTiming timing, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("newsTicker"));
    // A click opens the story without taking the focus, which would hold the rotation after it.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Market news"));
    state_ = new NewsTickerState(api, timing, this);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(9, 3, 7, 3);
    row->setSpacing(6);
    icon_ = new IconView(QStringLiteral("newspaper"), 15, PaletteRole::accent, this);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("newsTickerText"));
    text_->setTextFormat(Qt::PlainText);
    // Ignored lets the chip shrink below the length of its text; the wish for more room comes from
    // sizeHint() instead.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chevron_ = new IconView(QStringLiteral("chevron_right"), 15, PaletteRole::muted, this);
    chevron_->setObjectName(QStringLiteral("newsTickerChevron"));
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    row->addWidget(chevron_);

    popover_ = new MenuPopover(this, QStringLiteral("Close news"));
    popover_->setObjectName(QStringLiteral("newsPopover"));
    popover_->setTitle(QStringLiteral("Market news"));
    // The state learns of the closing from this signal alone, as tap() hides the popover without
    // telling it. Without it the rotation would stay on hold.
    connect(popover_, &MenuPopover::closed, this, [this] { state_->popoverClosed(); });

    connect(state_, &NewsTickerState::changed, this, &NewsTicker::refreshView);
    refreshView();
}

QString NewsTicker::shownText() const
{
    return fullText_;
}

void NewsTicker::tap()
{
    if (!state_->headline()) return;
    if (popover_->isOpen()) {
        popover_->hide();
        return;
    }
    // This call copies the story that popoverArticle() is dereferenced for below, so it has to
    // come first.
    if (!state_->openPopover()) return;
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(14, 12, 14, 14);
    column->addWidget(new NewsArticle(*state_->popoverArticle(), body));
    popover_->setBody(body);
    popover_->open(kPopoverGap, kPopoverWidth, kPopoverHeaderHeight + kPopoverBodyHeight);
}

void NewsTicker::refreshView()
{
    fullText_ = state_->text();
    const bool headline = state_->headline() != nullptr;
    setTone(text_, headline ? PaletteRole::ink : PaletteRole::muted);
    // A style rule rather than setFont: the app's style sheet resets fonts set in code on a theme change.
    const QString size = QStringLiteral("font-size: %1px;").arg(qRound(12 * textScaleFactor()));
    // Compared first, because setting a style sheet makes Qt restyle the label even when the rule
    // is the same. A scale factor of 1.25 gives 15px.
    if (text_->styleSheet() != size) text_->setStyleSheet(size);
    chevron_->setVisible(headline);
    setToolTip(fullText_);
    setCursor(headline ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The cut measures with the label's font, so it follows the size rule.
    elide();
    updateGeometry();
}

void NewsTicker::elide()
{
    // Cuts from fullText_, not from the label's present text, so a chip that widens gets its words
    // back.
    text_->setText(text_->fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(0, text_->width())));
}

QSize NewsTicker::sizeHint() const
{
    const QMargins margins = layout()->contentsMargins();
    const int textWidth = text_->fontMetrics().horizontalAdvance(fullText_) + 2;
    // The 6 here and below repeats the row's spacing and has to change with it. With 15 px icons
    // and a text of 200, the sum is 9 + 15 + 6 + 202 + 7 = 239, and 260 with the chevron.
    int width = margins.left() + icon_->sizeHint().width() + 6 + textWidth + margins.right();
    // isVisible() would be false until the chip is on screen, and the first hint would then leave
    // out the chevron.
    if (chevron_->isVisibleTo(this)) width += 6 + chevron_->sizeHint().width();
    const int height = std::max(24, text_->fontMetrics().height() + margins.top() + margins.bottom() + 4);
    return {std::min(width, kMaxWidth), height};
}

QSize NewsTicker::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void NewsTicker::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath chip;
    // The half-pixel inset centres the 1 px line on whole pixels, which keeps it sharp and inside
    // the widget.
    chip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    painter.strokePath(chip, QPen(hasFocus() ? palette.accent() : palette.line(), 1));
}

void NewsTicker::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void NewsTicker::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    state_->setHovered(true);
}

void NewsTicker::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    state_->setHovered(false);
}

void NewsTicker::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The rotation stops for a reader who reached the chip by keyboard only; the window coming back
    // to the front keeps what the focus was.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        keyboardFocus_ = true;
    else if (reason != Qt::ActiveWindowFocusReason)
        keyboardFocus_ = false;
    // focusOutEvent clears the state's flag but leaves keyboardFocus_ alone. After Tab, switching
    // to another window releases the rotation, and switching back holds it again.
    state_->setFocused(keyboardFocus_);
    update();
}

void NewsTicker::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    state_->setFocused(false);
    update();
}

void NewsTicker::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the chip before the release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void NewsTicker::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NewsTicker::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new font changes the text's width, so the old cut may no longer fit.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) elide();
}

} // namespace ambrel
