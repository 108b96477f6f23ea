#include "journal/trade_detail.h"

#include "core/api.h"
#include "core/controller.h"
#include "core/device_notes.h"
#include "core/formatting.h"
#include "core/review_requests.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/journal_format.h"
#include "journal/trade_snapshot_panel.h"
#include "journal/trade_views.h"
#include "journal/voice_typing.h"
#include "ui/auth_field.h"
#include "ui/data_grid.h"
#include "ui/desktop_frame.h"
#include "ui/dialogs.h"
#include "ui/divider.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/kept_scroll.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/text_area.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"
#include "ui/wrap_layout.h"

#include <boost/json/serialize.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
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

// ---- the review card

const QString kNotesClosed = QStringLiteral("Device notes could not open. Reopen this review and retry.");
const QString kSavedText = QStringLiteral("Review saved. Writing stays on this device.");

boost::json::object objectOf(const boost::json::object &object, const char *key)
{
    const auto *value = object.if_contains(key);
    return value && value->is_object() ? value->get_object() : boost::json::object();
}

QString promptOr(const boost::json::object &document, const char *key, const QString &fallback)
{
    const QString prompt = textOf(document, key);
    return prompt.trimmed().isEmpty() ? fallback : prompt;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A check box whose clicks only report: the review moves the answer on and sets the box itself.
class AnswerBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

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
    connect(&controller_.session(), &ControllerSession::changed, this, &TradeDetailState::refreshView);
    connect(&controller_.journalData(), &JournalData::changed, this, &TradeDetailState::refreshView);
    connect(&controller_.documents(), &WorkspaceDocuments::changed, this, &TradeDetailState::refreshView);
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
    const RecordDocument &journal = controller_.journalData().journal();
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
    const std::pair<const void *, QString> shown{controller_.journalData().journal().get(),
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
    if (controller_.session().isSignedIn()) return;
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

// ---- the review card: its form, the leave check, dictation, and what saving and assigning a
// playbook write where

// ---- form rules

QStringList TradeDetailState::tagList(const QString &text)
{
    QStringList tags;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (!tag.isEmpty()) tags << tag;
    }
    return tags;
}

std::optional<QString> TradeDetailState::withTag(const QString &text, const QString &tag)
{
    const QString added = tag.trimmed();
    QStringList tags = tagList(text);
    if (added.isEmpty() || tags.size() >= kMaxTags) return std::nullopt;
    for (const QString &existing : tags) {
        if (existing.toLower() == added.toLower()) return std::nullopt;
    }
    tags << added;
    return tags.join(QStringLiteral(", "));
}

QString TradeDetailState::withoutTag(const QString &text, const QString &tag)
{
    QStringList tags = tagList(text);
    tags.removeAll(tag);
    return tags.join(QStringLiteral(", "));
}

boost::json::value TradeDetailState::nextAnswer(const boost::json::value *answer)
{
    if (!answer || answer->is_null()) return false;
    if (answer->is_bool() && !answer->get_bool()) return true;
    return nullptr;
}

std::optional<boost::json::object> TradeDetailState::reviewNoteOf(const DeviceNotes &notes,
                                                                  const QString &tradeKey)
{
    // Only the trade's own key: another close of the same position has a reflection of its own.
    const std::string key = utf8(tradeKey);
    for (const NoteRecord &note : notes.notes()) {
        const auto *kind = note->if_contains("kind");
        const auto *trade = note->if_contains("trade");
        if (kind && *kind == "review" && trade && trade->is_string() && trade->get_string() == key)
            return *note;
    }
    return std::nullopt;
}

QString TradeDetailState::fingerprint() const
{
    const boost::json::array parts{utf8(reason_->toPlainText()), utf8(lessons_->toPlainText()), utf8(tags_),
                                   answers_};
    return QString::fromStdString(boost::json::serialize(parts));
}

bool TradeDetailState::dirty() const
{
    return !config_.readOnly && fingerprint() != saved_;
}

void TradeDetailState::setTagsText(const QString &text)
{
    if (tags_ == text) return;
    tags_ = text;
    changed();
}

void TradeDetailState::deleteTag(const QString &tag)
{
    if (config_.readOnly || saving_) return;
    setTagsText(withoutTag(tags_, tag));
}

void TradeDetailState::cycleAnswer(const QString &itemId)
{
    if (config_.readOnly || saving_) return;
    const std::string key = utf8(itemId);
    answers_[key] = nextAnswer(answers_.if_contains(key));
    refreshView();
}

std::optional<boost::json::object> TradeDetailState::snapshot() const
{
    const boost::json::object review = objectOf(current(), "review");
    const auto *value = review.if_contains("playbook_snapshot");
    if (!value || !value->is_object()) return std::nullopt;
    return value->get_object();
}

// From a trade's review, as the service holds it.
void TradeDetailState::resetForm(const boost::json::object &trade)
{
    const boost::json::object review = objectOf(trade, "review");
    const QSignalBlocker reasonQuiet(reason_);
    const QSignalBlocker lessonsQuiet(lessons_);
    reason_->setPlainText(textOf(review, "entry_reason"));
    lessons_->setPlainText(textOf(review, "lessons"));
    QStringList tags;
    if (const auto *list = review.if_contains("tags"); list && list->is_array()) {
        for (const boost::json::value &tag : list->get_array())
            tags << plainText(tag);
    }
    tags_ = tags.join(QStringLiteral(", "));
    answers_ = objectOf(review, "checklist_answers");
    saved_ = fingerprint();
    growField(reason_);
    growField(lessons_);
}

void TradeDetailState::restoreSaved()
{
    const boost::json::object trade = current();
    const boost::json::object review = objectOf(trade, "review");
    std::optional<boost::json::object> note;
    if (deviceNotes_) note = reviewNoteOf(*deviceNotes_, DeviceNotes::tradeKey(trade));
    const boost::json::object &texts = note ? *note : review;
    reason_->setPlainText(textOf(texts, "entry_reason"));
    lessons_->setPlainText(textOf(texts, "lessons"));
    QStringList tags;
    if (const auto *list = review.if_contains("tags"); list && list->is_array()) {
        for (const boost::json::value &tag : list->get_array())
            tags << plainText(tag);
    }
    setTagsText(tags.join(QStringLiteral(", ")));
}

void TradeDetailState::changed()
{
    message_.reset();
    messageIsError_ = false;
    growField(qobject_cast<QPlainTextEdit *>(sender()));
    refreshView();
}

// 2 to 6 visible lines, scrolling beyond; at most kMaxCommentLength characters.
void TradeDetailState::growField(QPlainTextEdit *field)
{
    if (!field) return;
    if (field->toPlainText().size() > kMaxCommentLength) {
        QTextCursor cursor = field->textCursor();
        const QSignalBlocker quiet(field);
        field->setPlainText(field->toPlainText().left(kMaxCommentLength));
        cursor.setPosition(kMaxCommentLength);
        field->setTextCursor(cursor);
    }
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), 2, 6);
    const int height = field->fontMetrics().lineSpacing() * lines +
                       2 * static_cast<int>(field->document()->documentMargin()) +
                       field->contentsMargins().top() + field->contentsMargins().bottom() + 4;
    if (field->height() != height) field->setFixedHeight(height);
}

// ---- the card

QWidget *TradeDetailState::buildReviewCard()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new StyledText(QStringLiteral("Your review"), TextRole::titleMedium));
    if (config_.readOnly) column->addWidget(new Notice(QStringLiteral("Read-only owner view.")));
    column->addWidget(comment(reason_, reasonLabel_, reasonMic_));
    column->addWidget(comment(lessons_, lessonsLabel_, lessonsMic_));
    reason_->setObjectName(QStringLiteral("reviewReason"));
    lessons_->setObjectName(QStringLiteral("reviewLessons"));

    column->addWidget(new StyledText(QStringLiteral("Strategy tags"), TextRole::bodySmall));
    chips_ = new QWidget;
    chips_->setObjectName(QStringLiteral("reviewTags"));
    column->addWidget(chips_);
    new WrapLayout(chips_, 6, 6);

    auto *process = new QWidget;
    process->setObjectName(QStringLiteral("processCheck"));
    auto *box = new QVBoxLayout(process);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(6);
    processHeading_ = new QHBoxLayout;
    processHeading_->addWidget(new StyledText(QStringLiteral("Process check"), TextRole::titleMedium));
    processHeading_->addStretch();
    playbookMenu_ = new QPushButton;
    playbookMenu_->setObjectName(QStringLiteral("playbookMenu"));
    playbookMenu_->setToolTip(QStringLiteral("Assign playbook"));
    setButtonVariant(playbookMenu_, ButtonVariant::text);
    setTone(playbookMenu_, PaletteRole::accent);
    playbookMenu_->setMenu(new QMenu(playbookMenu_));
    processHeading_->addWidget(playbookMenu_);
    box->addLayout(processHeading_);
    version_ = new StyledText(QString(), TextRole::bodySmall);
    setTone(version_, PaletteRole::muted);
    box->addWidget(version_);
    emptyChecklist_ =
        new StyledText(QStringLiteral("Assign a playbook to review your process."), TextRole::bodySmall);
    setTone(emptyChecklist_, PaletteRole::muted);
    box->addWidget(emptyChecklist_);
    checklist_ = new QVBoxLayout;
    checklist_->setSpacing(2);
    box->addLayout(checklist_);
    confirmed_ = new StyledText(QString(), TextRole::bodySmall);
    confirmed_->setObjectName(QStringLiteral("checklistConfirmed"));
    setTone(confirmed_, PaletteRole::muted);
    box->addWidget(confirmed_);
    column->addWidget(new Glass(process, QMargins(0, 0, 0, 0)));

    column->addWidget(new Divider(Qt::Horizontal, 8));
    status_ = new StyledText(QString(), TextRole::bodySmall);
    status_->setObjectName(QStringLiteral("reviewStatus"));
    column->addWidget(status_);
    auto *slot = new QWidget;
    messageSlot_ = new QVBoxLayout(slot);
    messageSlot_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot);
    auto *card = new Glass(body);
    card->setObjectName(QStringLiteral("reviewCard"));
    return card;
}

QWidget *TradeDetailState::comment(QPlainTextEdit *&field, StyledText *&label, QToolButton *&mic)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label = new StyledText(QString(), TextRole::bodySmall);
    column->addWidget(label);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    field = new TextArea;
    row->addWidget(field, 1);
    mic = new QToolButton;
    mic->setIcon(materialIcon(QStringLiteral("mic")));
    mic->setToolTip(QStringLiteral("Dictate comment · Windows voice typing"));
    mic->setAutoRaise(true);
    QPlainTextEdit *target = field;
    connect(mic, &QToolButton::clicked, this, [this, target] { startDetached(dictate(target)); });
    row->addWidget(mic, 0, Qt::AlignTop);
    column->addLayout(row);
    mic->setVisible(!config_.readOnly);
    return box;
}

void TradeDetailState::refreshCard()
{
    const std::optional<boost::json::object> shot = snapshot();
    const boost::json::object document = shot ? objectOf(*shot, "document") : boost::json::object();
    reasonLabel_->setText(promptOr(document, "entry_prompt", QStringLiteral("Why did you enter?")));
    lessonsLabel_->setText(
        promptOr(document, "lesson_prompt", QStringLiteral("What will you carry forward?")));
    const bool editable = !saving_ && !config_.readOnly;
    reason_->setReadOnly(!editable);
    lessons_->setReadOnly(!editable);
    reason_->setEnabled(editable);
    lessons_->setEnabled(editable);
    reasonMic_->setEnabled(editable && !dictating_);
    lessonsMic_->setEnabled(editable && !dictating_);
    refreshChips();
    refreshPlaybookMenu();
    version_->setVisible(shot.has_value());
    if (shot)
        version_->setText(textOf(document, "name") + QStringLiteral(" / saved version ") +
                          textOf(*shot, "revision"));
    refreshChecklist();

    if (config_.readOnly) {
        status_->setText(QStringLiteral("Read only"));
        setTone(status_, PaletteRole::muted);
    } else if (dirty()) {
        status_->setText(QStringLiteral("○  Unsaved changes"));
        setTone(status_, PaletteRole::warning);
    } else {
        status_->setText(QStringLiteral("✓  Saved"));
        setTone(status_, PaletteRole::muted);
    }
    const QString shown =
        message_ ? (messageIsError_ ? QStringLiteral("e:") : QStringLiteral("p:")) + *message_ : QString();
    if (shown != messageShown_) {
        messageShown_ = shown;
        retireLayoutItems(messageSlot_);
        if (message_) {
            auto *notice = new Notice(*message_, messageIsError_);
            notice->setObjectName(QStringLiteral("reviewMessage"));
            messageSlot_->addWidget(notice);
            revealInScroll(notice);
        }
    }
}

void TradeDetailState::refreshChips()
{
    const QString key = tags_ + (saving_ ? QStringLiteral("|busy") : QString());
    if (key == chipsShown_ && chips_->layout()->count() > 0) return;
    chipsShown_ = key;
    QLayout *rows = chips_->layout();
    retireLayoutItems(rows);
    const QStringList tags = tagList(tags_);
    auto addChip = [rows](QWidget *chip) { rows->addWidget(chip); };
    for (const QString &tag : tags) {
        auto *chip = new QPushButton(mnemonicSafe(tag));
        chip->setObjectName(QStringLiteral("tagChip"));
        setButtonVariant(chip, ButtonVariant::chip);
        if (!config_.readOnly && !saving_) {
            chip->setIcon(materialIcon(QStringLiteral("close")));
            chip->setLayoutDirection(Qt::RightToLeft);
            chip->setToolTip(QStringLiteral("Delete"));
            connect(chip, &QPushButton::clicked, this, [this, tag] {
                // After the click returns: the rebuild deletes this chip.
                QTimer::singleShot(0, this, [this, tag] { deleteTag(tag); });
            });
        }
        addChip(chip);
    }
    if (!config_.readOnly && tags.size() < kMaxTags) {
        auto *add = new QPushButton(QStringLiteral("+ Add tag"));
        add->setObjectName(QStringLiteral("addTag"));
        setButtonVariant(add, ButtonVariant::chip);
        add->setEnabled(!saving_);
        connect(add, &QPushButton::clicked, this, [this] { startDetached(addTag()); });
        addChip(add);
    }
}

void TradeDetailState::refreshChecklist()
{
    const std::optional<boost::json::object> shot = snapshot();
    std::vector<boost::json::object> items;
    if (shot) {
        const boost::json::object document = objectOf(*shot, "document");
        if (const auto *list = document.if_contains("checklist")) items = records(*list);
    }
    emptyChecklist_->setVisible(items.empty());
    confirmed_->setVisible(!items.empty());
    int confirmed = 0;
    for (const auto &entry : answers_)
        if (entry.value().is_bool() && entry.value().get_bool()) ++confirmed;
    confirmed_->setText(QStringLiteral("Self-reported / ") + QString::number(confirmed) +
                        QStringLiteral(" confirmed"));

    const QString key = QString::fromStdString(boost::json::serialize(answers_)) +
                        (shot ? QString::fromStdString(boost::json::serialize(*shot)) : QString()) +
                        (saving_ ? QStringLiteral("|busy") : QString());
    if (key == checklistShown_) return;
    checklistShown_ = key;
    retireLayoutItems(checklist_);
    for (const boost::json::object &item : items) {
        const QString id = textOf(item, "id");
        const auto *answer = answers_.if_contains(utf8(id));
        const bool unanswered = !answer || answer->is_null();
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto *box = new AnswerBox;
        box->setObjectName(QStringLiteral("checklistItem"));
        box->setAccessibleName(id);
        box->setTristate(true);
        box->setCheckState(unanswered
                               ? Qt::PartiallyChecked
                               : (answer->is_bool() && answer->get_bool() ? Qt::Checked : Qt::Unchecked));
        box->setEnabled(!config_.readOnly && !saving_);
        connect(box, &QCheckBox::clicked, this,
                [this, id] { QTimer::singleShot(0, this, [this, id] { cycleAnswer(id); }); });
        layout->addWidget(box, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(new StyledText(textOf(item, "text"), TextRole::bodyMedium));
        // The subtitle keeps its place once answered, so the rows below do not move under the pointer.
        auto *hint = new StyledText(QStringLiteral("Unanswered"), TextRole::bodySmall);
        setTone(hint, PaletteRole::muted);
        QSizePolicy kept = hint->sizePolicy();
        kept.setRetainSizeWhenHidden(true);
        hint->setSizePolicy(kept);
        hint->setVisible(unanswered);
        texts->addWidget(hint);
        layout->addLayout(texts, 1);
        checklist_->addWidget(row);
    }
}

void TradeDetailState::refreshPlaybookMenu()
{
    const bool shown = !config_.readOnly && controller_.documents().loaded();
    playbookMenu_->setVisible(shown);
    playbookMenu_->setEnabled(!saving_);
    const std::optional<boost::json::object> shot = snapshot();
    playbookMenu_->setText(shot ? QStringLiteral("v") + textOf(*shot, "revision")
                                : QStringLiteral("Assign playbook"));
    if (!shown) return;
    QString key;
    for (const boost::json::object &record : controller_.documents().playbooks())
        key += QString::fromStdString(boost::json::serialize(
                   record.contains("revision") ? record.at("revision") : boost::json::value())) +
               textOf(record, "document_key") + textOf(objectOf(record, "document"), "name") +
               QLatin1Char('\n');
    if (key == menuShown_) return;
    menuShown_ = key;
    QMenu *menu = playbookMenu_->menu();
    menu->clear();
    // After the menu has closed: assigning rebuilds these entries.
    connectAfterMenuCloses(menu->addAction(QStringLiteral("No playbook")), this,
                           [this] { startDetached(assignPlaybook(std::nullopt)); });
    for (const boost::json::object &record : controller_.documents().playbooks()) {
        const boost::json::object document = objectOf(record, "document");
        const auto *archived = document.if_contains("archived");
        if (archived && archived->is_bool() && archived->get_bool()) continue;
        const QString documentKey = textOf(record, "document_key");
        connectAfterMenuCloses(
            menu->addAction(
                mnemonicSafe(textOf(document, "name") + QStringLiteral(" / v") + textOf(record, "revision"))),
            this, [this, documentKey] { startDetached(assignPlaybook(documentKey)); });
    }
}

// ---- leaving, tags, dictation

QCoro::Task<bool> TradeDetailState::mayLeave()
{
    if (saving_) co_return false;
    if (!dirty()) co_return true;
    co_return co_await confirmLeave(
        this, QStringLiteral("Keep your reflection?"),
        QStringLiteral("You have unsaved changes. Return to the review to save them, or "
                       "discard them."));
}

QCoro::Task<> TradeDetailState::addTag()
{
    if (config_.readOnly || saving_) co_return;
    const QPointer<TradeDetailState> self(this);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("addTagDialog"));
    dialog->setWindowTitle(QStringLiteral("Add strategy tag"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new StyledText(QStringLiteral("Add strategy tag"), TextRole::titleMedium));
    layout->addWidget(new StyledText(QStringLiteral("Tag"), TextRole::bodySmall));
    auto *field = new QLineEdit;
    limitLength(*field, kMaxTagUnits);
    layout->addWidget(field);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    setButtonVariant(cancel, ButtonVariant::text);
    auto *add = new QPushButton(QStringLiteral("Add tag"));
    setButtonVariant(add, ButtonVariant::filled);
    add->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(add);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(add, &QPushButton::clicked, dialog, &QDialog::accept);
    field->setFocus(Qt::OtherFocusReason);
    const QPointer<QLineEdit> input(field);
    const int result = co_await runDialog(dialog);
    const QString tag = result == QDialog::Accepted && input ? input->text().trimmed() : QString();
    if (!self) co_return;
    if (const std::optional<QString> text = withTag(tags_, tag)) setTagsText(*text);
}

QCoro::Task<> TradeDetailState::dictate(QPlainTextEdit *field)
{
    if (saving_ || dictating_ || !field) co_return;
    const QPointer<TradeDetailState> self(this);
    const QPointer<QPlainTextEdit> target(field);
    field->setFocus(Qt::OtherFocusReason);
    dictating_ = true;
    refreshView();
    co_await QCoro::sleepFor(timing_.dictationFocus);
    if (!self) co_return;
    if (!target || !target->hasFocus()) {
        dictating_ = false;
        refreshView();
        co_return;
    }
    std::optional<QString> outcome;
    try {
        co_await VoiceTyping::start();
        outcome =
            QStringLiteral("Windows voice typing is open. Stop with its microphone button. Review the text, "
                           "then Save review.");
    } catch (const PlatformException &refusal) {
        outcome = refusal.message().isEmpty()
                      ? QStringLiteral("Click the comment field, then press Windows + H.")
                      : refusal.message();
    } catch (const PlatformError &) {
        outcome = QStringLiteral("Click the comment field, then press Windows + H to dictate.");
    } catch (...) {
        if (self) {
            dictating_ = false;
            refreshView();
        }
        throw;
    }
    if (!self) co_return;
    message_ = outcome;
    messageIsError_ = false;
    dictating_ = false;
    refreshView();
}

// ---- loading and saving

QCoro::Task<> TradeDetailState::loadDeviceReview()
{
    if (config_.readOnly) co_return;
    const int generation = ++loadGeneration_;
    const QPointer<TradeDetailState> self(this);
    try {
        const std::optional<QString> userId = controller_.session().userId();
        if (!userId) co_return;
        const QString folder = co_await DeviceNotes::directory(controller_.api().baseText(), *userId);
        if (!self || generation != loadGeneration_) co_return;
        auto store = std::make_unique<DeviceNotes>(folder);
        co_await store->refresh();
        if (!self || generation != loadGeneration_) {
            store->dispose();
            co_return;
        }
        if (deviceNotes_) deviceNotes_->dispose();
        deviceNotes_ = std::move(store);
        const std::optional<boost::json::object> note =
            reviewNoteOf(*deviceNotes_, DeviceNotes::tradeKey(current()));
        if (!note || dirty()) co_return;
        {
            const QSignalBlocker reasonQuiet(reason_);
            const QSignalBlocker lessonsQuiet(lessons_);
            reason_->setPlainText(textOf(*note, "entry_reason"));
            lessons_->setPlainText(textOf(*note, "lessons"));
        }
        growField(reason_);
        growField(lessons_);
        saved_ = fingerprint();
        refreshView();
    } catch (...) {
        // No store: the form keeps the service's values and a save says the notes could not open.
    }
}

QCoro::Task<std::optional<QString>> TradeDetailState::writeNote()
{
    if (!deviceNotes_) co_return kNotesClosed;
    const boost::json::object trade = current();
    const std::optional<boost::json::object> existing =
        reviewNoteOf(*deviceNotes_, DeviceNotes::tradeKey(trade));
    boost::json::object record = existing.value_or(boost::json::object());
    for (const auto &entry : DeviceNotes::newNote(trade))
        record[entry.key()] = entry.value();
    if (existing && existing->contains("id")) record["id"] = existing->at("id");
    const QString reason = reason_->toPlainText();
    const QString lessons = lessons_->toPlainText();
    record["kind"] = "review";
    record["saved"] = true;
    record["entry_reason"] = utf8(reason);
    record["lessons"] = utf8(lessons);
    record["text"] =
        utf8(QStringLiteral("Entry context: ") + reason + QStringLiteral("\n\nTakeaway: ") + lessons);
    try {
        co_await deviceNotes_->save(std::move(record));
    } catch (const ApiFailure &failure) {
        co_return failure.message;
    } catch (...) {
        co_return kGenericFailure;
    }
    co_return std::nullopt;
}

QCoro::Task<> TradeDetailState::save()
{
    if (saving_ || config_.readOnly) co_return;
    const QPointer<TradeDetailState> self(this);
    saving_ = true;
    message_.reset();
    messageIsError_ = false;
    refreshView();

    std::optional<QString> error = co_await writeNote();
    if (!self) co_return;
    if (error) {
        finishSave(error);
        co_return;
    }
    const boost::json::object trade = current();
    const QString id = textOf(trade, "id");
    const boost::json::object review = objectOf(trade, "review");
    boost::json::value entryReason = boost::json::string(utf8(textOf(review, "entry_reason")));
    boost::json::value lessons = boost::json::string(utf8(textOf(review, "lessons")));
    error = co_await controller_.saveReview(id, std::move(entryReason), std::move(lessons), tagList());
    if (!self) co_return;
    if (!error && controller_.documents().loaded() && snapshot()) {
        try {
            co_await saveChecklistAnswers(controller_, id, answers_);
            if (!self) co_return;
            co_await controller_.refresh();
        } catch (const ApiFailure &failure) {
            error = failure.message;
        } catch (...) {
            error = kGenericFailure;
        }
        if (!self) co_return;
    }
    finishSave(error);
}

void TradeDetailState::finishSave(const std::optional<QString> &error)
{
    saving_ = false;
    messageIsError_ = error.has_value();
    message_ = error ? *error : kSavedText;
    if (!error) saved_ = fingerprint();
    refreshView();
    if (auto *evidence = qobject_cast<TradeSnapshotPanel *>(evidence_.data()); evidence && !error)
        evidence->retryFailedLoad();
}

QCoro::Task<> TradeDetailState::assignPlaybook(std::optional<QString> key)
{
    if (config_.readOnly || saving_) co_return;
    const QPointer<TradeDetailState> self(this);
    const bool leave = co_await mayLeave();
    if (!self || !leave) co_return;
    // Edits the user chose to discard are put back, so "Saved" never stands for writing that was not kept.
    if (dirty()) restoreSaved();
    saving_ = true;
    refreshView();
    try {
        co_await assignReviewPlaybook(controller_, textOf(current(), "id"), key);
        if (!self) co_return;
        co_await controller_.refresh();
        if (!self) co_return;
        answers_ = objectOf(objectOf(current(), "review"), "checklist_answers");
        saved_ = fingerprint();
        message_ = QStringLiteral("Playbook version assigned.");
        messageIsError_ = false;
    } catch (const ApiFailure &failure) {
        if (self) {
            message_ = failure.message;
            messageIsError_ = true;
        }
    } catch (...) {
        if (self) {
            message_ = kGenericFailure;
            messageIsError_ = true;
        }
    }
    if (!self) co_return;
    saving_ = false;
    refreshView();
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
        if (!controller_.session().isSignedIn() || (!review_->dirty() && !review_->saving())) {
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
