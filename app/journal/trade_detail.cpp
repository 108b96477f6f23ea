#include "journal/trade_detail.h"

#include "core/controller.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/journal_format.h"
#include "journal/trade_snapshot_panel.h"
#include "journal/trade_views.h"
#include "ui/data_grid.h"
#include "ui/desktop_frame.h"
#include "ui/dialogs.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace ambrel {
namespace {

constexpr int kGap = 12;
constexpr int kWideWidth = 1000;
constexpr double kWideTextScale = 1.3;

QString textOf(const boost::json::object &object, const char *key)
{
    return recordText(object, key).value_or(QString());
}

template <class Object> const ValueOf<Object> &valueOf(const Object &object, const char *key)
{
    static const ValueOf<Object> none;
    const auto *value = object.if_contains(key);
    return value ? *value : none;
}

std::optional<QString> currencyOf(const boost::json::object &trade, const char *key)
{
    const QString text = textOf(trade, key);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

StyledText *mutedLine(const QString &text, TextRole role = TextRole::bodySmall)
{
    auto *line = new StyledText(text, role);
    setTone(line, PaletteRole::muted);
    return line;
}

QString timeLine(const boost::json::object &trade, const char *key)
{
    const auto *value = trade.if_contains(key);
    if (!value || value->is_null()) return QStringLiteral("Time unavailable");
    return tradeDate(*value) + QStringLiteral(" UTC−05:00");
}

// One line that shrinks its font until the text fits its width.
class FitLabel : public QLabel {
public:
    FitLabel(const QString &text, qreal size) : QLabel(text), size_(size)
    {
        setFont(appFont(size_, QFont::DemiBold));
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().height());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        QFont fitted = appFont(size_, QFont::DemiBold);
        const int needed = QFontMetrics(fitted).horizontalAdvance(text());
        if (needed > width() && width() > 0) fitted.setPixelSize(std::max(8, int(size_ * width() / needed)));
        if (fitted != font()) setFont(fitted);
    }

private:
    qreal size_;
};

// A metric card: the muted label over a value that shrinks to fit the card's width.
QWidget *metricCard(const QString &label, const QString &value, int size, PaletteRole tone)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(mutedLine(label));
    auto *shown = new FitLabel(value, size * textScaleFactor());
    shown->setObjectName(QStringLiteral("metricValue"));
    setTone(shown, tone);
    column->addWidget(shown);
    return new Glass(body);
}

} // namespace

TradeDetailState::TradeDetailState(TradeDetail config, TradeDetailTiming timing, QWidget *parent)
    : QWidget(parent), config_(std::move(config)), timing_(timing), controller_(*config_.controller)
{
    setObjectName(QStringLiteral("tradeDetail"));
    buildPage();
    resetForm(config_.trade);
    for (QPlainTextEdit *field : {reason_, lessons_}) {
        connect(field, &QPlainTextEdit::textChanged, this, &TradeDetailState::changed);
        connect(field, &QPlainTextEdit::cursorPositionChanged, this, &TradeDetailState::changed);
    }
    connect(&controller_, &JournalController::changed, this, [this] {
        checkSession();
        refreshView();
    });
    refreshView();
    startDetached(loadDeviceReview());
}

TradeDetailState::~TradeDetailState()
{
    ++loadGeneration_;
    // A write of the store may still be on its way: let it finish before the store goes.
    if (deviceNotes_) {
        deviceNotes_->dispose();
        deviceNotes_.release()->deleteLater();
    }
}

void TradeDetailState::update(TradeDetail config)
{
    const bool sameTrade = valueOf(config.trade, "id") == valueOf(config_.trade, "id");
    if (config.modeSwitch != config_.modeSwitch && config_.modeSwitch) retireWidget(config_.modeSwitch);
    config_ = std::move(config);
    if (sameTrade) {
        refreshView();
        return;
    }
    message_.reset();
    messageIsError_ = false;
    // The shell's queue holds the trade as the journal answer had it when the queue was made; the
    // refreshed copy carries what has been saved since.
    resetForm(current());
    refreshView();
    startDetached(loadDeviceReview());
}

boost::json::object TradeDetailState::current() const
{
    const RecordDocument &journal = controller_.journal();
    const boost::json::value &id = valueOf(config_.trade, "id");
    if (!journal) return config_.trade;
    const std::pair<const void *, QString> key{journal.get(),
                                               QString::fromStdString(boost::json::serialize(id))};
    // Looked up once per journal answer and trade, so a rebuild never walks the whole journal.
    if (currentKey_ != key) {
        currentKey_ = key;
        currentCopy_.reset();
        const auto *root = journal->if_object();
        const auto *trades = root ? root->if_contains("trades") : nullptr;
        if (trades && trades->is_array()) {
            for (const RecordValue &trade : trades->get_array()) {
                if (trade.is_object() && valueOf(trade.get_object(), "id") == id) {
                    currentCopy_ = toJsonObject(trade.get_object());
                    break;
                }
            }
        }
    }
    return currentCopy_ ? *currentCopy_ : config_.trade;
}

// ---- page

void TradeDetailState::buildPage()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("tradeDetailScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    column_ = new QWidget;
    column_->installEventFilter(this);
    auto *layout = new QVBoxLayout(column_);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(kGap);
    layout->addWidget(buildHeader());

    auto *metrics = new QWidget;
    metrics_ = new QGridLayout(metrics);
    metrics_->setContentsMargins(0, 0, 0, 0);
    metrics_->setSpacing(kGap);
    layout->addWidget(metrics);

    auto *prices = new QWidget;
    prices_ = new QVBoxLayout(prices);
    prices_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Glass(prices));

    auto *execution = new QWidget;
    execution_ = new QVBoxLayout(execution);
    execution_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Glass(execution));

    auto *lower = new QWidget;
    sideBySide_ = new QBoxLayout(QBoxLayout::TopToBottom, lower);
    sideBySide_->setContentsMargins(0, 0, 0, 0);
    sideBySide_->setSpacing(kGap);
    sideBySide_->addWidget(buildReviewCard(), 4, Qt::AlignTop);
    layout->addWidget(lower);
    // The spare height of a tall window goes below the page, not into the header's labels.
    layout->addStretch(1);
    scroll->setWidget(column_);
}

QWidget *TradeDetailState::buildHeader()
{
    auto *header = new QWidget;
    headerRow_ = new QBoxLayout(QBoxLayout::LeftToRight, header);
    headerRow_->setContentsMargins(0, 0, 0, 0);
    headerRow_->setSpacing(kGap);

    headerLeft_ = new QWidget;
    auto *left = new QVBoxLayout(headerLeft_);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(4);
    auto *back =
        new QPushButton(materialIcon(QStringLiteral("arrow_back")), QStringLiteral("Back to journal"));
    back->setObjectName(QStringLiteral("reviewBack"));
    setButtonVariant(back, ButtonVariant::text);
    connect(back, &QPushButton::clicked, this, [this] { startDetached(this->back()); });
    left->addWidget(back, 0, Qt::AlignLeft);
    identity_ = new QVBoxLayout;
    identity_->setSpacing(4);
    left->addLayout(identity_);

    headerRight_ = new QWidget;
    auto *right = new QHBoxLayout(headerRight_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(8);
    if (config_.modeSwitch) right->addWidget(config_.modeSwitch);
    previous_ = new QPushButton(materialIcon(QStringLiteral("chevron_left")), QStringLiteral("Previous"));
    next_ = new QPushButton(QStringLiteral("Next"));
    next_->setIcon(materialIcon(QStringLiteral("chevron_right")));
    next_->setLayoutDirection(Qt::RightToLeft);
    for (QPushButton *button : {previous_, next_})
        setButtonVariant(button, ButtonVariant::outlined);
    // The callbacks are copied first: stepping or closing may replace or delete this review.
    connect(previous_, &QPushButton::clicked, this, [this] {
        if (const auto onStep = config_.onStep) onStep(-1);
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        if (const auto onStep = config_.onStep) onStep(1);
    });
    right->addWidget(previous_);
    right->addWidget(next_);
    saveButton_ = new QPushButton(QStringLiteral("Save review"));
    saveButton_->setObjectName(QStringLiteral("saveReview"));
    setButtonVariant(saveButton_, ButtonVariant::filled);
    connect(saveButton_, &QPushButton::clicked, this, [this] { startDetached(save()); });
    right->addWidget(saveButton_);
    previous_->setVisible(config_.embedded);
    next_->setVisible(config_.embedded);
    saveButton_->setVisible(!config_.readOnly);

    headerRow_->addWidget(headerLeft_);
    headerRow_->addStretch();
    headerRow_->addWidget(headerRight_, 0, Qt::AlignTop);
    return header;
}

void TradeDetailState::refreshView()
{
    refreshTrade();
    previous_->setEnabled(config_.hasPrevious && !saving_);
    next_->setEnabled(config_.hasNext && !saving_);
    saveButton_->setEnabled(!saving_);
    saveButton_->setText(saving_ ? QStringLiteral("Saving…") : QStringLiteral("Save review"));
    refreshCard();
    arrange();
}

// The trade's own sections, built again only when the trade or the journal answer holding it changes.
void TradeDetailState::refreshTrade()
{
    const boost::json::object trade = current();
    const std::pair<const void *, QString> shown{controller_.journal().get(),
                                                 QString::fromStdString(boost::json::serialize(trade))};
    if (tradeShown_ && tradeShown_->second == shown.second) return;
    tradeShown_ = shown;

    retireLayoutItems(identity_);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto *symbol = new StyledText(textOf(trade, "symbol"), TextRole::headlineMedium);
    symbol->setObjectName(QStringLiteral("reviewSymbol"));
    titleRow->addWidget(symbol);
    titleRow->addWidget(new SideBadge(textOf(trade, "direction")), 0, Qt::AlignVCenter);
    titleRow->addStretch();
    identity_->addLayout(titleRow);
    identity_->addWidget(new TradeSourceLabel(controller_, trade, 2));
    identity_->addWidget(mutedLine((isLiveTrade(trade) ? QStringLiteral("Live") : QStringLiteral("Paper")) +
                                       QStringLiteral(" / ") + tradeDate(valueOf(trade, "closed_at")) +
                                       QStringLiteral(" / UTC−05:00"),
                                   TextRole::bodyMedium));

    // Metric cards
    for (QWidget *card : metricCards_)
        retireWidget(card);
    metricCards_.clear();
    metricColumns_ = 0;
    const auto *net = trade.if_contains("net_pnl");
    PaletteRole netTone = PaletteRole::ink;
    if (net) {
        const std::optional<double> number = readNumber(*net);
        netTone = number.value_or(0) < 0 ? PaletteRole::negative : PaletteRole::positive;
    }
    const auto *quantity = trade.if_contains("quantity");
    metricCards_ = {
        metricCard(QStringLiteral("Net realized P/L"),
                   signedAmount(valueOf(trade, "net_pnl"), currencyOf(trade, "currency")), 26, netTone),
        metricCard(QStringLiteral("Gross"), amount(valueOf(trade, "gross_pnl")), 22, PaletteRole::ink),
        metricCard(QStringLiteral("Fees"),
                   amount(valueOf(trade, "fees"), currencyOf(trade, "commission_currency")), 22,
                   PaletteRole::ink),
        metricCard(QStringLiteral("Quantity"),
                   quantity && !quantity->is_null() ? plainText(*quantity) : QStringLiteral("Unavailable"),
                   22, PaletteRole::ink),
        metricCard(QStringLiteral("Duration"), tradeDuration(trade), 22, PaletteRole::ink),
    };

    // Prices
    retireLayoutItems(prices_);
    auto *priceRow = new QHBoxLayout;
    priceRow->setSpacing(24);
    const std::pair<const char *, const char *> sides[] = {{"average_entry", "opened_at"},
                                                           {"average_exit", "closed_at"}};
    for (const auto &[price, time] : sides) {
        auto *side = new QVBoxLayout;
        side->setSpacing(4);
        side->addWidget(mutedLine(price == sides[0].first ? QStringLiteral("Entry price")
                                                          : QStringLiteral("Exit price")));
        side->addWidget(new StyledText(valueText(valueOf(trade, price)), TextRole::titleLarge));
        side->addWidget(mutedLine(timeLine(trade, time)));
        priceRow->addLayout(side, 1);
    }
    prices_->addLayout(priceRow);

    // Execution details
    retireLayoutItems(execution_);
    auto *details = new QWidget;
    auto *list = new QVBoxLayout(details);
    list->setContentsMargins(0, 8, 0, 0);
    list->setSpacing(6);
    list->addWidget(new Detail(QStringLiteral("Opened / original"), valueText(valueOf(trade, "opened_at"))));
    list->addWidget(new Detail(QStringLiteral("Closed / original"), valueText(valueOf(trade, "closed_at"))));
    if (const auto *position = trade.if_contains("source_position_id"); position && !position->is_null())
        list->addWidget(new Detail(QStringLiteral("Broker position ID"), plainText(*position)));
    list->addWidget(
        new Detail(QStringLiteral("Swap"), amount(valueOf(trade, "swap"), currencyOf(trade, "currency"))));
    if (!isBrokerReported(trade)) {
        std::vector<boost::json::object> fills;
        for (const boost::json::object *fill : tradeFills(trade))
            fills.push_back(*fill);
        const GridColumns columns{{"occurred_at", "Time (UTC)"},
                                  {"order_id", "Order ID"},
                                  {"role", "Role"},
                                  {"side", "Side"},
                                  {"quantity", "Quantity"},
                                  {"price", "Price"},
                                  {"commission", "Commission"}};
        const QPointer<TradeDetailState> self(this);
        list->addWidget(new DataGrid(std::move(fills), columns, [self](const boost::json::object &row) {
            if (self) startDetached(showRecord(self, row));
        }));
    } else {
        list->addWidget(
            new Notice(QStringLiteral("Broker-reported profit, swap and recorded fees. Individual "
                                      "execution allocations are unavailable in this report.")));
    }
    if (const auto *reasons = trade.if_contains("unavailable_reasons"); reasons && reasons->is_array()) {
        for (const boost::json::value &reason : reasons->get_array())
            list->addWidget(new Notice(plainText(reason)));
    }
    auto *tile = new ExpansionTile(QStringLiteral("Execution details"), details);
    tile->setObjectName(QStringLiteral("executionDetails"));
    // The subtitle sits under the tile's title, above its body.
    auto *subtitle = mutedLine(QStringLiteral("Original broker metadata"));
    subtitle->setContentsMargins(12, 0, 0, 4);
    if (auto *rows = qobject_cast<QVBoxLayout *>(tile->layout())) rows->insertWidget(1, subtitle);
    execution_->addWidget(tile);

    // Evidence, afresh for each trade
    const QString evidenceKey = QStringLiteral("evidence-") + textOf(trade, "id");
    if (!evidence_ || evidenceKey_ != evidenceKey) {
        retireWidget(evidence_);
        evidenceKey_ = evidenceKey;
        // Made under the page, so that it finds the workspace's notes store from the start.
        evidence_ = new TradeSnapshotPanel(controller_, trade, config_.readOnly, std::nullopt, nullptr, false,
                                           TradeSnapshotTiming(), sideBySide_->parentWidget());
        evidence_->setObjectName(evidenceKey);
        sideBySide_->insertWidget(0, evidence_, 6, Qt::AlignTop);
    }
    // Lays the new cards and panel out again.
    wide_.reset();
    metricColumns_ = 0;
}

bool TradeDetailState::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == column_ && event->type() == QEvent::Resize) arrange();
    return QWidget::eventFilter(watched, event);
}

void TradeDetailState::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TradeDetailState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) arrange();
}

// Cards per row, the header's wrap and evidence beside or above the card follow the available width.
void TradeDetailState::arrange()
{
    const QMargins margins = column_->layout()->contentsMargins();
    const int width = column_->width() - margins.left() - margins.right();
    const int columns = width > 850 ? 5 : width > 500 ? 3 : 2;
    if (columns != metricColumns_) {
        metricColumns_ = columns;
        for (int i = 0; i < static_cast<int>(metricCards_.size()); ++i)
            metrics_->addWidget(metricCards_[static_cast<std::size_t>(i)], i / columns, i % columns);
        for (int i = 0; i < 5; ++i)
            metrics_->setColumnStretch(i, i < columns ? 1 : 0);
    }
    const bool wide = width >= kWideWidth && textScaleFactor() <= kWideTextScale;
    if (wide_ != wide) {
        wide_ = wide;
        sideBySide_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        if (evidence_) sideBySide_->setStretchFactor(evidence_, wide ? 6 : 0);
    }
    const int needed = headerLeft_->sizeHint().width() + headerRight_->sizeHint().width() + kGap;
    const bool wrapped = needed > width;
    headerRow_->setDirection(wrapped ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    headerRow_->setAlignment(headerRight_, wrapped ? Qt::AlignLeft : Qt::AlignTop);
}

void TradeDetailState::checkSession()
{
    if (controller_.isSignedIn()) return;
    closePage();
}

// Closes the full page and every dialog above it; the embedded review is closed by the shell.
void TradeDetailState::closePage()
{
    if (config_.embedded) return;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(top);
        if (dialog && dialog->isVisible() && dialog->parentWidget() &&
            dialog->parentWidget()->window() == window())
            dialog->reject();
    }
    QWidget *page = parentWidget();
    while (page && page->objectName() != QLatin1String("tradeDetailPage"))
        page = page->parentWidget();
    if (page) page->deleteLater();
}

QCoro::Task<> TradeDetailState::back()
{
    const QPointer<TradeDetailState> self(this);
    const bool leave = co_await mayLeave();
    if (!self || !leave) co_return;
    saved_ = fingerprint();
    if (config_.embedded) {
        if (const auto onBack = config_.onBack) onBack();
        co_return;
    }
    closePage();
}

// ---- the full page

namespace {

// Covers the window like a pushed page; the platform's back action (Escape) asks the review first.
class TradeDetailPage : public QWidget {
public:
    TradeDetailPage(QWidget *window, JournalController &controller, TradeDetailState *review)
        : QWidget(window), controller_(controller), review_(review)
    {
        setObjectName(QStringLiteral("tradeDetailPage"));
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
        const QPointer<TradeDetailState> guarded(review);
        auto *guard =
            new DesktopEditGuard([guarded]() -> QCoro::Task<bool> { return mayClose(guarded); }, {}, review);
        layout->addWidget(guard, 1);
        window->installEventFilter(this);
        setGeometry(window->rect());
        raise();
    }

protected:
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
    static QString plainTextOf(const boost::json::object &trade)
    {
        const auto *symbol = trade.if_contains("symbol");
        return symbol && !symbol->is_null() ? plainText(*symbol) : QString();
    }
    static QCoro::Task<bool> mayClose(QPointer<TradeDetailState> review)
    {
        if (!review) co_return true;
        co_return co_await review->mayLeave();
    }
    // A back request: allowed at once while the form is clean or nobody is signed in, else the review's back.
    void leave()
    {
        if (!review_) return;
        if (!controller_.isSignedIn() || (!review_->dirty() && !review_->saving())) {
            deleteLater();
            return;
        }
        startDetached(review_->back());
    }

    JournalController &controller_;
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
    auto *page = new TradeDetailPage(context->window(), controller, review);
    page->show();
    review->setFocus(Qt::OtherFocusReason);
    // Resumed through a timer of our own: an awaited signal of the page itself is lost with the page.
    QTimer closed;
    closed.setSingleShot(true);
    closed.setInterval(0);
    QObject::connect(page, &QObject::destroyed, &closed, qOverload<>(&QTimer::start));
    co_await qCoro(&closed, &QTimer::timeout);
}

} // namespace ambrel
