/*
 * Keeps the workspace's bottom bar up to date. A state object ticks a clock and times a service
 * probe, stores the shown time and the latency, and emits changed; the bar answers with
 * refreshView. That one method rewrites the texts, picks one line or two, fixes the height and
 * places the children by hand. Resizes, shows, and font, style and parent changes end in it too,
 * so it has to give the same result when run repeatedly. The breakpoints use the window's width,
 * not the bar's, which is why the bar also filters its window's events.
 */
#include "workspace/status_bar.h"

#include "account/news_ticker.h"
#include "connections/broker_status_menu.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/logging.h"
#include "core/service_health.h"
#include "core/tasks.h"
#include "ui/fonts.h"
#include "ui/icon_view.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace ambrel {
namespace {

constexpr int kPadding = 16;
constexpr int kReadoutSize = 11;
constexpr int kIconSize = 14;

// Strictly above: a scale of exactly 1.3 still counts as normal text.
bool largeText(double scale)
{
    return scale > 1.3;
}

// The fixed locale keeps month names in English whatever language the system uses.
QString formatted(const QDateTime &time, const QString &pattern)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(time.toLocalTime(), pattern);
}

} // namespace

QString statusClockText(const QDateTime &time, int windowWidth, double textScale)
{
    if (windowWidth < 360 && largeText(textScale)) return formatted(time, QStringLiteral("HH:mm"));
    if (windowWidth < (largeText(textScale) ? 440 : 290))
        return formatted(time, QStringLiteral("HH:mm \u00B7 dd MMM"));
    return formatted(time, QStringLiteral("HH:mm \u00B7 dd MMM yyyy"));
}

QString statusClockTooltip(const QDateTime &time)
{
    // The abbreviation is taken from the converted time; a UTC value would otherwise name UTC
    // beside a local clock reading.
    return formatted(time, QStringLiteral("HH:mm \u00B7 dd MMM yyyy")) + QStringLiteral(" \u00B7 ") +
           time.toLocalTime().timeZoneAbbreviation();
}

// shownTime_ reads timing_, not the parameter, which has been moved from by then. This relies on
// timing_ being declared before shownTime_, and on a callable now.
PdfStatusBarState::PdfStatusBarState(JournalApi &api, StatusBarTiming timing, QObject *parent)
    : QObject(parent), api_(&api), timing_(std::move(timing)), shownTime_(timing_.now()),
      lifecycle_(QGuiApplication::applicationState())
{
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &PdfStatusBarState::didChangeAppLifecycleState);
    clock_.setInterval(timing_.clock);
    sampling_.setInterval(timing_.sampling);
    connect(&clock_, &QTimer::timeout, this, &PdfStatusBarState::onClockTick);
    connect(&sampling_, &QTimer::timeout, this, &PdfStatusBarState::onSamplingTick);
    clock_.start();
    sampling_.start();
    // The first probe starts at once instead of after a full sampling interval, 30 s by default.
    startDetached(measure());
}

QCoro::Task<> PdfStatusBarState::measure()
{
    // The flag is set before the first suspension, so a call made while a probe waits ends here.
    if (measuring_ || !api_) co_return;
    measuring_ = true;
    // This object can be destroyed while the coroutine is suspended. After each resumption self is
    // checked before any member is touched.
    QPointer<PdfStatusBarState> self(this);
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::optional<int> result;
    try {
        const bool healthy = co_await serviceHealthy(*api_);
        if (!self) co_return;
        // An unhealthy answer leaves the result empty, the same as a failure.
        if (healthy) result = static_cast<int>(stopwatch.elapsed());
    } catch (...) {
        // Any failure reads as no round trip until the next good probe.
        qCDebug(logService) << "GET /health failed:" << failureSummary(std::current_exception());
    }
    // Checked again because an exception can also arrive after the object is gone, and the handler
    // falls through to here.
    if (!self) co_return;
    // Cleared before the signal, so a slot that reacts to changed sees the probe as finished and
    // may start another.
    measuring_ = false;
    latency_ = result;
    Q_EMIT changed();
}

void PdfStatusBarState::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    // Stored for every state, since onSamplingTick decides by it whether to probe.
    lifecycle_ = state;
    if (state != Qt::ApplicationActive) return;
    shownTime_ = timing_.now();
    Q_EMIT changed();
    startDetached(measure());
}

void PdfStatusBarState::onClockTick()
{
    const QDateTime now = timing_.now();
    // Minute fields are compared because elapsed time alone would miss a turn: from 14:05:50 to
    // 14:06:01 only 11 s pass, yet the text must change. Ticks within the shown minute emit
    // nothing.
    const bool sameMinute = now.time().minute() == shownTime_.time().minute();
    // A jump of the system clock by whole hours lands on the same minute; the
    // difference catches it.
    if (sameMinute && std::llabs(shownTime_.msecsTo(now)) < 60000) return;
    shownTime_ = now;
    Q_EMIT changed();
}

void PdfStatusBarState::onSamplingTick()
{
    // Ticks in the background are dropped, not queued; the return to the foreground runs its own
    // probe.
    if (inForeground()) startDetached(measure());
}

PdfStatusBar::PdfStatusBar(JournalController &controller, bool tall, WorkspaceGuard guard,
                           StatusBarTiming timing, QWidget *parent)
    : QWidget(parent), controller_(controller), tall_(tall), guard_(std::move(guard))
{
    setObjectName(QStringLiteral("pdfStatusBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    state_ = new PdfStatusBarState(controller_.api(), std::move(timing), this);
    connect(state_, &PdfStatusBarState::changed, this, &PdfStatusBar::refreshView);

    // The two slots and the readouts belong to no layout of the bar: placeChildren sets their
    // geometry, and each lays out only its own contents.
    brokerSlot_ = new QWidget(this);
    brokerSlot_->setObjectName(QStringLiteral("brokerMenuSlot"));
    new QHBoxLayout(brokerSlot_);
    brokerSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    brokerMenu_ = new BrokerStatusMenu(controller_, guard_, brokerSlot_);
    brokerSlot_->layout()->addWidget(brokerMenu_);
    static_cast<QHBoxLayout *>(brokerSlot_->layout())->addStretch(0);
    tickerSlot_ = new QWidget(this);
    tickerSlot_->setObjectName(QStringLiteral("newsTickerSlot"));
    new QHBoxLayout(tickerSlot_);
    tickerSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    tickerSlot_->layout()->addWidget(new NewsTicker(controller_.api(), NewsTickerTiming(), tickerSlot_));

    readouts_ = new QWidget(this);
    auto *row = new QHBoxLayout(readouts_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    roundTripIcon_ = new IconView(QStringLiteral("wifi"), kIconSize, PaletteRole::muted, readouts_);
    roundTripIcon_->setObjectName(QStringLiteral("roundTripIcon"));
    roundTrip_ = new QLabel(readouts_);
    roundTrip_->setObjectName(QStringLiteral("roundTrip"));
    roundTrip_->setToolTip(QStringLiteral("Round-trip to the Ambrel service"));
    clockIcon_ = new IconView(QStringLiteral("schedule"), kIconSize, PaletteRole::muted, readouts_);
    clockIcon_->setObjectName(QStringLiteral("clockIcon"));
    clock_ = new QLabel(readouts_);
    clock_->setObjectName(QStringLiteral("clock"));
    for (QLabel *label : {roundTrip_, clock_}) {
        setTone(label, PaletteRole::muted);
        label->setTextFormat(Qt::PlainText);
    }
    row->addWidget(roundTripIcon_);
    row->addWidget(roundTrip_);
    row->addSpacing(9);
    row->addWidget(clockIcon_);
    row->addWidget(clock_);
    // Comes last because it writes to the labels, icons and slots made above.
    refreshView();
}

PdfStatusBar::~PdfStatusBar()
{
    if (window_) window_->removeEventFilter(this);
}

// Only the one-line form uses this: 43 px high when tall, 35 otherwise. A stacked bar keeps its
// height.
void PdfStatusBar::setTall(bool tall)
{
    if (tall_ == tall) return;
    tall_ = tall;
    refreshView();
}

// Fixing the height can resize the bar and re-enter here through resizeEvent. The nested run finds
// the same window width and scale, sets the same height and so goes no further.
void PdfStatusBar::refreshView()
{
    const double scale = textScaleFactor();
    const int windowWidth = window()->width();
    const std::optional<int> latency = state_->latency();
    roundTrip_->setText(latency ? QStringLiteral("App %1 ms").arg(*latency) : QStringLiteral("App \u2014"));
    clock_->setText(statusClockText(state_->shownTime(), windowWidth, scale));
    clock_->setToolTip(statusClockTooltip(state_->shownTime()));
    const QFont font = appFont(kReadoutSize * scale);
    roundTrip_->setFont(font);
    clock_->setFont(font);
    // Icons go below 650 while stacking starts below 740, so a window of 700 has two lines and
    // still shows icons.
    const bool icons = windowWidth >= 650 && !largeText(scale);
    roundTripIcon_->setVisible(icons);
    clockIcon_->setVisible(icons);

    stacked_ = windowWidth < 740 || largeText(scale);
    if (stacked_) {
        firstLine_ = largeText(scale) ? 40 : 30;
        // Rule, first line, rule, second line: 1 + 30 + 1 + 32 = 64 px, or 1 + 40 + 1 + 44 = 86 px
        // with large text.
        setFixedHeight(1 + firstLine_ + 1 + (largeText(scale) ? 44 : 32));
    } else {
        firstLine_ = 0;
        setFixedHeight(1 + (tall_ ? 42 : 34));
    }
    // Has to follow the texts, fonts, icon visibility and height, all of which it measures.
    placeChildren();
    // Each rebuild of the bar derives the broker rows afresh.
    if (brokerMenu_) brokerMenu_->refreshView();
    update();
}

void PdfStatusBar::placeChildren()
{
    readouts_->adjustSize();
    const int inner = std::max(0, width() - 2 * kPadding);
    const QSize readout = readouts_->sizeHint();
    const auto centredIn = [](int top, int lineHeight, int itemHeight) {
        return top + (lineHeight - itemHeight) / 2;
    };
    if (stacked_) {
        // The inner max turns an invalid hint of -1 into zero width.
        const int tickerWidth = std::min(inner, std::max(0, tickerSlot_->sizeHint().width()));
        tickerSlot_->setGeometry(kPadding + (inner - tickerWidth) / 2, 1, tickerWidth, firstLine_);
        const int top = 1 + firstLine_ + 1;
        const int line = height() - top;
        const int readoutWidth = std::min(inner, readout.width());
        readouts_->setGeometry(kPadding + inner - readoutWidth, centredIn(top, line, readout.height()),
                               readoutWidth, readout.height());
        // The broker menu gets what the readouts leave, less a 12 px gap: with a bar 600 wide and
        // readouts of 150, 568 - 150 - 12 = 406.
        brokerSlot_->setGeometry(kPadding, top, std::max(0, inner - readoutWidth - 12), line);
        return;
    }
    const int line = height() - 1;
    // Keeps 480 px for the two sides before the ticker gets any. A bar 740 wide has 708 inside, so
    // the ticker gets 228 and each side 240; at 1000 the ticker stops at 350 and the sides get
    // 309. At 480 inside or less the ticker has no width.
    const int tickerWidth = std::clamp(inner - 480, 0, 350);
    const int side = (inner - tickerWidth) / 2;
    brokerSlot_->setGeometry(kPadding, 1, side, line);
    tickerSlot_->setGeometry(kPadding + side, 1, tickerWidth, line);
    // Capped at the side's width so that long readouts cannot run over the ticker.
    const int readoutWidth = std::min(side, readout.width());
    readouts_->setGeometry(kPadding + inner - readoutWidth, centredIn(1, line, readout.height()),
                           readoutWidth, readout.height());
}

// Moves the event filter to the current top-level window. A bar that is itself the window is
// recorded but not filtered, as its own resizeEvent already covers it.
void PdfStatusBar::watchWindow()
{
    QWidget *top = window();
    if (top == window_) return;
    if (window_) window_->removeEventFilter(this);
    window_ = top;
    if (window_ && window_ != this) window_->installEventFilter(this);
}

bool PdfStatusBar::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event still goes on to the window.
    if (watched == window_ && event->type() == QEvent::Resize) refreshView();
    return QWidget::eventFilter(watched, event);
}

void PdfStatusBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) watchWindow();
    // A new font is how a changed text size reaches the bar.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ParentChange) refreshView();
    // A new theme re-polishes every widget, which gives the readouts the application's font back;
    // they get their own again once the whole window is polished.
    if (event->type() == QEvent::StyleChange)
        QMetaObject::invokeMethod(this, &PdfStatusBar::refreshView, Qt::QueuedConnection);
}

void PdfStatusBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refreshView();
}

void PdfStatusBar::showEvent(QShowEvent *event)
{
    // An ancestor moved to another window sends this widget no ParentChange, so the window is
    // looked up again on each show.
    QWidget::showEvent(event);
    watchWindow();
    refreshView();
}

void PdfStatusBar::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.fillRect(rect(), palette.surface());
    painter.fillRect(QRect(0, 0, width(), 1), palette.line());
    // The second rule lies in the 1 px row between the lines, at y = 31 for a first line of 30.
    if (stacked_) painter.fillRect(QRect(0, 1 + firstLine_, width(), 1), palette.line());
}

} // namespace ambrel
