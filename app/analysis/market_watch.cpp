/*
 * Shows a watchlist with each symbol's latest broker quote, and keeps that list in a file in the
 * user's device folder. MarketWatchState owns the symbols: load() and saveFor() both end in
 * apply(), which signals only a real difference. MarketWatch listens to that signal and to the
 * session, journal data and MT5 runner, and answers each with refreshView(), which pairs symbols
 * with quotes and rebuilds the lines only if the pairs differ. The coroutines can outlive the
 * card, so they hold QPointers and copied strings and test the pointer before touching the card's
 * state again.
 */
#include "analysis/market_watch.h"

#include "analysis/tabular_text.h"
#include "analysis/watchlist_editor.h"
#include "core/api.h"
#include "core/controller_session.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/iso_time.h"
#include "core/journal_data.h"
#include "core/logging.h"
#include "core/mt5_runner.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "platform/plugin.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/overview_panel_heading.h"
#include "ui/section_load_error.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QDir>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ambrel {
namespace {

// Upper limit of the list's height in pixels; rebuildLines() uses less when the lines need less,
// and the rest scrolls.
constexpr int kListHeight = 132;

// The feed badge: a pill on the fill colour with a dot and a short text.
class FeedBadge : public QWidget {
public:
    FeedBadge(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("marketFeedBadge"));
        setFont(smallFont(11));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Hides QWidget::show() and leaves visibility alone: it sets which of the two feed states is
    // drawn. The two texts differ in width, hence updateGeometry() as well as update().
    void show(bool on)
    {
        on_ = on;
        text_ = on ? QStringLiteral("MT5 feed") : QStringLiteral("No feed");
        setToolTip(on ? QStringLiteral(
                            "Latest broker quote sampled during sync. Change is vs. the prior daily close.")
                      : QStringLiteral("Open and sync the selected MT5 account to receive quotes."));
        setAccessibleName(text_);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override
    {
        // The 30 px are the 20 left of the text, where the dot sits, plus 10 after it;
        // paintEvent() starts the text at the same 20.
        const QFontMetricsF metrics(font());
        return QSize(qCeil(metrics.horizontalAdvance(text_) + 30), qCeil(metrics.height() + 8));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppPalette palette = AppPalette::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.fill());
        const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setBrush(on_ ? palette.positive() : palette.muted());
        painter.drawEllipse(QPointF(12, pill.center().y()), 3, 3);
        painter.setPen(palette.muted());
        painter.setFont(font());
        painter.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
    }

private:
    bool on_ = false;
    QString text_;
};

// The pointer is a by-value parameter, so the coroutine frame keeps its own copy and a state
// destroyed before this runs is skipped.
QCoro::Task<> loadOf(QPointer<MarketWatchState> state)
{
    if (state) co_await state->load();
}

QCoro::Task<> manageOf(QPointer<MarketWatchState> state, QPointer<QWidget> context)
{
    if (state && context) co_await state->manage(context);
}

} // namespace

// Starts from the default symbols, so the card has a list to show before load() has read the file,
// and keeps it if reading fails.
MarketWatchState::MarketWatchState(const JournalApi &api, const ControllerSession &session, QObject *parent)
    : QObject(parent), api_(api), session_(session), symbols_(watchlist::defaults())
{
}

// Both strings are taken before the first suspension and no member is used after it.
QCoro::Task<QString> MarketWatchState::directory() const
{
    const QString base = api_.baseText();
    const QString userId = session_.userId().value_or(QString());
    const QString folder = co_await DeviceNotes::directory(base, userId);
    co_return folder;
}

QCoro::Task<> MarketWatchState::load()
{
    // Taken before the wait, because the card and this state with it may be destroyed while the
    // folder is being found.
    const QPointer<MarketWatchState> self(this);
    // Stays unset when a step throws, which tells a failed read apart from a file that holds an
    // empty list.
    std::optional<QStringList> symbols;
    try {
        const QString folder = co_await directory();
        symbols = watchlist::read(QDir(folder).filePath(watchlist::kFileName));
    } catch (...) {
        qCDebug(logStores) << "watchlist not read:" << failureSummary(std::current_exception());
    }
    // The pointer is tested before apply(), the first use of a member after the wait.
    if (!self || !symbols) co_return;
    apply(*symbols);
}

QCoro::Task<> MarketWatchState::save(QStringList symbols)
{
    const std::optional<QString> userId = session_.userId();
    co_await saveFor(this, api_.baseText(), userId.value_or(QString()), std::move(symbols));
}

// Static, with every input held by value, so it can finish without the card. The file is written
// before apply() runs: if the folder lookup or the write throws, the shown list stays as it was
// and the error reaches the caller.
QCoro::Task<> MarketWatchState::saveFor(QPointer<MarketWatchState> state, QString baseAddress, QString userId,
                                        QStringList symbols)
{
    const QString folder = co_await DeviceNotes::directory(baseAddress, userId);
    watchlist::write(folder, symbols);
    if (state) state->apply(symbols);
}

void MarketWatchState::apply(QStringList symbols)
{
    // An unchanged list emits nothing, so loading a file equal to the defaults causes no refresh.
    if (symbols == symbols_) return;
    symbols_ = std::move(symbols);
    Q_EMIT changed();
}

QCoro::Task<> MarketWatchState::manage(QWidget *context)
{
    const QPointer<MarketWatchState> state(this);
    // The owner is fixed when the editor opens. If the session changes while the dialog is up, the
    // list is still written to the folder of the user who opened it.
    const QString base = api_.baseText();
    const QString userId = session_.userId().value_or(QString());
    auto *editor = new WatchlistEditor(
        symbols_, watchlist::parse, watchlist::check,
        [state, base, userId](QStringList symbols) {
            return saveFor(state, base, userId, std::move(symbols));
        },
        context ? context->window() : nullptr);
    // The dialog deletes itself on closing, so the raw pointer must not be used after runDialog()
    // has completed.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    co_await runDialog(editor);
}

// Keeps references to data and mt5, which must outlive the card, while the state is its child and
// dies with it. The widgets are made first because refreshView() writes to the badge, status and
// list without null checks.
MarketWatch::MarketWatch(const JournalApi &api, const ControllerSession &session, const JournalData &data,
                         const Mt5Runner &mt5, QWidget *parent)
    : QWidget(parent), data_(data), mt5_(mt5), state_(new MarketWatchState(api, session, this))
{
    setObjectName(QStringLiteral("marketWatch"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *badge = new FeedBadge(this);
    badge_ = badge;
    column->addWidget(
        new OverviewPanelHeading(QStringLiteral("monitor_heart"), QStringLiteral("Market Watch"),
                                 QStringLiteral("Your favorite trading instruments"), badge_, this));
    column->addWidget(new Divider(Qt::Horizontal, 16, this));

    auto *symbolHead = new StyledText(QStringLiteral("Symbol"), this);
    symbolHead->setFont(smallFont(12));
    setTone(symbolHead, PaletteRole::muted);
    column->addWidget(new WatchQuoteRow(symbolHead, QStringLiteral("Last quote"),
                                        QStringLiteral("Daily change"), PaletteRole::muted, this));

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("marketWatchList"));
    list_->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the viewport's width, which fits with the horizontal scroll bar
    // being switched off.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget;
    linesLayout_ = new QVBoxLayout(inner);
    linesLayout_->setContentsMargins(0, 0, 0, 0);
    linesLayout_->setSpacing(0);
    list_->setWidget(inner);
    column->addWidget(list_);

    column->addWidget(new Divider(Qt::Horizontal, 16, this));
    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    status_ = new StyledText(QString(), this);
    status_->setObjectName(QStringLiteral("marketWatchStatus"));
    status_->setFont(smallFont(11));
    status_->setMaxLines(2);
    setTone(status_, PaletteRole::muted);
    footer->addWidget(status_, 1, Qt::AlignVCenter);
    manage_ = new QPushButton(QStringLiteral("Manage watchlist →"), this);
    manage_->setObjectName(QStringLiteral("manageWatchlist"));
    setButtonVariant(manage_, ButtonVariant::text);
    footer->addWidget(manage_, 0, Qt::AlignVCenter);
    column->addLayout(footer);

    const QPointer<MarketWatchState> state(state_);
    const QPointer<QWidget> self(this);
    // The click handler captures guarded pointers, since the detached coroutine may still be
    // running when the card is closed.
    connect(manage_, &QPushButton::clicked, this, [state, self] { startDetached(manageOf(state, self)); });
    connect(state_, &MarketWatchState::changed, this, &MarketWatch::refreshView);
    connect(&session, &ControllerSession::changed, this, &MarketWatch::refreshView);
    connect(&data_, &JournalData::changed, this, &MarketWatch::refreshView);
    connect(&mt5_, &Mt5Runner::changed, this, &MarketWatch::refreshView);
    // Draws the default symbols at once; the load started next triggers another refresh only if
    // the file's list differs.
    refreshView();
    startDetached(loadOf(state));
}

QString MarketWatch::statusText() const
{
    // Both values come from the last refreshView(). Quotes without a sample time still give the
    // second text.
    if (feedOn_ && sampledAt_)
        return QStringLiteral("MT5 quotes · ") + sampledAt_->toString(QStringLiteral("HH:mm"));
    return QStringLiteral("Quotes require MT5 on Windows");
}

void MarketWatch::refreshView()
{
    // Empty when there is no status for this environment and account; the symbols are then still
    // listed, without quotes unless quoteMap() supplies some.
    const std::optional<BridgeLocalStatus> status = mt5_.marketWatch(data_.environment(), data_.accountId());
    const QuoteMap quotes = quoteMap(status);
    Shown shown{state_->symbols(), {}};
    feedOn_ = false;
    for (const QString &symbol : shown.symbols) {
        // Looked up in upper case, so "eurusd" finds the key "EURUSD" while the line keeps the
        // spelling of the watchlist. Each symbol adds one entry, found or not, which keeps quotes
        // and symbols index for index.
        const auto found = quotes.find(symbol.toUpper());
        shown.quotes.push_back(found == quotes.end() ? std::nullopt : std::optional(found->second));
        feedOn_ = feedOn_ || found != quotes.end();
    }
    // Cleared first, so the time of an earlier account or sample does not remain when the new
    // status has none.
    sampledAt_.reset();
    if (status) {
        if (const std::optional<UtcTime> time = recordTime(*status, "market_sampled_at")) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time->time_since_epoch());
            sampledAt_ = QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::LocalTime);
        }
    }
    // The cast holds because the constructor stores nothing but a FeedBadge in badge_; without it
    // the call would reach QWidget::show().
    static_cast<FeedBadge *>(badge_)->show(feedOn_);
    status_->setText(statusText());
    // shown_ is empty before the first call and so compares unequal, which makes the first refresh
    // build the lines even for an empty list. It is stored after the rebuild, so a rebuild that
    // throws is tried again next time.
    if (shown_ != shown) {
        rebuildLines(shown);
        shown_ = std::move(shown);
    }
}

// The lines are made again only when a symbol or its quote changed, so the list keeps its scroll offset.
void MarketWatch::rebuildLines(const Shown &shown)
{
    // Emptied before the old widgets are retired, so lines() does not hand out pointers to them.
    lines_.clear();
    retireLayoutItems(linesLayout_);
    QWidget *inner = list_->widget();
    for (qsizetype i = 0; i < shown.symbols.size(); ++i) {
        // Dividers go between lines only: three symbols give two.
        if (i > 0) {
            auto *divider = new Divider(Qt::Horizontal, 1, inner);
            linesLayout_->addWidget(divider);
            divider->show();
        }
        const QString symbol = shown.symbols[i];
        const std::optional<boost::json::object> quote = shown.quotes[static_cast<std::size_t>(i)];
        // Held as a plain QWidget because a line that fails to build is replaced by an error
        // widget.
        QWidget *line = buildSection([&symbol, &quote] { return new WatchQuoteLine(symbol, quote); }, inner);
        linesLayout_->addWidget(line);
        // Shown now rather than on the layout's next turn, so the height below counts them.
        line->show();
        lines_.append(line);
    }
    linesLayout_->addStretch();
    inner->adjustSize();
    // Lines needing 90 px give a 90 px list; lines needing 200 px give 132 and scrolling.
    list_->setFixedHeight(std::min(kListHeight, inner->sizeHint().height()));
}

} // namespace ambrel
