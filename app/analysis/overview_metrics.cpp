/*
 * Builds and refreshes the headline cards of the workspace's home page: net result, win rate,
 * closed trades and open positions. A refresh reads the performance metrics, turns them into faces
 * (icon, label, value, colour) and compares a key of its inputs with the last one shown. Only a
 * changed key reaches the cards, which take a face in place where they can and are made anew where
 * something fixed at construction differs. Each card lays out its own tile, shrinking figure and
 * optional small curve from the width it is given. The grid rewraps on a resize or refresh without
 * touching the faces.
 */
#include "analysis/overview_metrics.h"

#include "analysis/performance_icon.h"
#include "analysis/tabular_text.h"
#include "core/formatting.h"
#include "core/journal_data.h"
#include "core/trade_records.h"
#include "ui/fonts.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace ambrel {
namespace {

// The grid's spacing and cardWidth() both use this, so a computed card width agrees with the
// laid-out one.
constexpr int kGap = 12;
// Matched against a face's whole value text: a card showing it gets a figure of size 17 instead of
// 25.
const QString kUnavailable = QStringLiteral("Unavailable");

// A missing, null, unreadable or non-finite rate becomes a dash. The number is taken as a
// percentage already and is not multiplied: 62.5 reads "62.5%".
QString winRateText(const boost::json::value *value)
{
    if (!value || value->is_null()) return QStringLiteral("—");
    const std::optional<double> rate = readNumber(*value);
    if (!rate || !std::isfinite(*rate)) return QStringLiteral("—");
    return formatDecimal(*rate, QStringLiteral("0.#")) + QLatin1Char('%');
}

// Absent metrics and an absent key both give null, so faces() needs one check for either.
const boost::json::value *valueAt(const boost::json::object *metrics, const char *key)
{
    return metrics ? recordValue(*metrics, key) : nullptr;
}

} // namespace

// The widget's own font keeps the full size; fittedFont() derives a smaller copy for each paint.
// The ignored horizontal policy lets a layout make the figure narrower than its text.
FittedFigure::FittedFigure(const QString &text, qreal pixelSize, PaletteRole color, QWidget *parent)
    : QWidget(parent), text_(text), pixelSize_(pixelSize), color_(color)
{
    setFont(smallFont(pixelSize, QFont::Bold));
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// A new colour alone needs just a repaint; a new text also changes the size hint, so the layout is
// told.
void FittedFigure::setText(const QString &text, PaletteRole color)
{
    if (text == text_ && color == color_) return;
    const bool resized = text != text_;
    text_ = text;
    color_ = color;
    setAccessibleName(text);
    if (resized) updateGeometry();
    update();
}

// Scales the full pixel size by available over natural width: size 25 with a text 200 wide in 120
// gives 25 × 120 / 200 = 15. Rounding down favours fitting, and the floor of 1 is there because Qt
// accepts no pixel size of 0.
QFont FittedFigure::fittedFont() const
{
    QFont font = this->font();
    const qreal natural = tabularWidth(font, text_);
    // Text that fits, empty text and a widget without width keep the full font; this also rules
    // out a division by zero below.
    if (natural <= width() || natural <= 0 || width() <= 0) return font;
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(font.pixelSize() * width() / natural))));
    return font;
}

// Measured with the full font rather than the fitted one, so the card's height stays the same
// while the figure shrinks.
QSize FittedFigure::sizeHint() const
{
    return QSize(qCeil(tabularWidth(font(), text_)), qCeil(QFontMetricsF(font()).height()));
}

QSize FittedFigure::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void FittedFigure::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(AppPalette::of(this).color(color_));
    painter.setFont(fittedFont());
    drawTabular(painter, rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

OverviewMetricCard::OverviewMetricCard(const OverviewCardFace &face, PaletteRole tile,
                                       std::optional<QString> period, CurveValues spark,
                                       std::function<void()> onTap, QWidget *parent)
    : Glass(nullptr, QMargins(14, 12, 14, 12), parent), face_(face), tileRole_(tile), sparkColor_(face.color),
      sparkValues_(std::move(spark))
{
    setObjectName(QStringLiteral("overviewCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(face.label + QStringLiteral(": ") + face.value);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The action may leave the page, which deletes this card: it runs after the event.
    if (onTap) connect(this, &OverviewMetricCard::activated, this, std::move(onTap), Qt::QueuedConnection);

    auto *content = new QWidget(this);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The card's icon on a rounded square of its colour at 9 %.
    tile_ = new PerformanceIcon(face.icon, tile, content, {38, 9, 0.09});
    row->addWidget(tile_, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *label = new StyledText(face.label, TextRole::bodySmall, content);
    label->setMaxLines(1);
    setTone(label, PaletteRole::muted);
    texts->addWidget(label);
    label_ = label;
    figure_ = new FittedFigure(face.value, face.value == kUnavailable ? 17 : 25, face.color, content);
    figure_->setObjectName(QStringLiteral("overviewCardValue"));
    texts->addWidget(figure_);
    // The period line exists or not for the card's whole life; takes() refuses a face that would
    // need to add or drop it.
    if (period) {
        auto *line = new StyledText(*period, content);
        line->setObjectName(QStringLiteral("overviewCardPeriod"));
        line->setFont(smallFont(11));
        line->setMaxLines(1);
        setTone(line, PaletteRole::muted);
        texts->addWidget(line);
        period_ = line;
    }
    row->addLayout(texts, 1);
    // Just the slot is made here. placeSparkline() makes the curve itself once the card is wide
    // enough to show one.
    if (sparkValues_) {
        sparkSlot_ = new QWidget(content);
        auto *slot = new QVBoxLayout(sparkSlot_);
        slot->setContentsMargins(0, 0, 0, 0);
        row->addWidget(sparkSlot_, 0, Qt::AlignVCenter);
    }
    setChild(content);
    placeSparkline();
}

// Compares what the constructor fixed: tile colour, icon, click action, figure size, and whether
// there is a period line and a curve slot. Going from "Unavailable" to an amount therefore needs a
// new card, while a new label, amount or figure colour does not.
bool OverviewMetricCard::takes(const OverviewCardFace &face, PaletteRole tile,
                               const std::optional<QString> &period, const CurveValues &spark) const
{
    const auto small = [](const QString &value) { return value == kUnavailable; };
    return tile == tileRole_ && face.icon == face_.icon && face.opensPositions == face_.opensPositions &&
           small(face.value) == small(face_.value) && period.has_value() == (period_ != nullptr) &&
           bool(spark) == bool(sparkValues_);
}

// Call only after takes() has accepted the same arguments. A null series given to a card with a
// curve slot would be dereferenced in placeSparkline().
void OverviewMetricCard::setFace(const OverviewCardFace &face, const std::optional<QString> &period,
                                 CurveValues spark)
{
    face_ = face;
    setAccessibleName(face.label + QStringLiteral(": ") + face.value);
    if (label_->text() != face.label) label_->setText(face.label);
    figure_->setText(face.value, face.color);
    if (period_ && period && period_->text() != *period) period_->setText(*period);
    sparkValues_ = std::move(spark);
    if (spark_ && sparkColor_ != face.color) {
        // The curve's colour is fixed when it is made.
        retireWidget(spark_);
        spark_ = nullptr;
    }
    // Must be set before placeSparkline(), which reads it when it makes the replacement curve.
    sparkColor_ = face.color;
    if (spark_) spark_->setValues(sparkValues_);
    placeSparkline();
}

// The tile and the small curve depend on the width the row gives the card.
void OverviewMetricCard::resizeEvent(QResizeEvent *event)
{
    Glass::resizeEvent(event);
    tile_->setVisible(showsTile(width()));
    placeSparkline();
}

// Can be called repeatedly: it brings the slot in line with the current width and series, and
// makes the curve at most once until that is retired. A hidden slot keeps its curve for when the
// card widens again.
void OverviewMetricCard::placeSparkline()
{
    // The slot is made only for a card with a series, and takes() keeps the two together, so
    // sparkValues_ is non-null below.
    if (!sparkSlot_) return;
    const bool shown = showsSparkline(width(), sparkValues_->size());
    if (!shown) {
        sparkSlot_->hide();
        return;
    }
    showInPlace(sparkSlot_);
    if (!spark_) {
        spark_ =
            new CurveCanvas(sparkValues_, AppPalette::of(this).color(sparkColor_), std::nullopt, sparkSlot_);
        spark_->setObjectName(QStringLiteral("overviewSparkline"));
        spark_->setFixedHeight(32);
        sparkSlot_->layout()->addWidget(spark_);
        showInPlace(spark_);
    }
    // A fifth of the card, cut to whole pixels: a card 288 wide gives 57.6, so 57.
    sparkSlot_->setFixedWidth(static_cast<int>(0.2 * width()));
}

// The curve's colour is fixed when it is made, so a change of theme makes it again.
void OverviewMetricCard::changeEvent(QEvent *event)
{
    Glass::changeEvent(event);
    // Without a curve there is nothing to renew, as a later one looks its colour up in the palette
    // when it is made.
    if (event->type() != QEvent::PaletteChange || !spark_) return;
    // Inside an application-wide palette change, which is still walking every widget.
    retireWidget(spark_);
    spark_ = nullptr;
    placeSparkline();
}

// Acts on release, and only inside the card, so dragging off it before letting go cancels the
// click.
void OverviewMetricCard::mouseReleaseEvent(QMouseEvent *event)
{
    Glass::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT activated();
}

void OverviewMetricCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT activated();
        return;
    }
    Glass::keyPressEvent(event);
}

OverviewMetrics::OverviewMetrics(const JournalData &data, QString currency,
                                 std::function<void()> onOpenJournal, std::function<void()> onOpenPositions,
                                 QWidget *parent)
    : QWidget(parent), data_(data), onOpenJournal_(std::move(onOpenJournal)),
      onOpenPositions_(std::move(onOpenPositions))
{
    setObjectName(QStringLiteral("overviewMetrics"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(kGap);
    refresh(currency);
}

// Both limits of a form must hold: 900 wide at a text scale of 1.35 misses four cards and gets
// two, and at 1.5 gets one. The four-card limits equal those of Overview::isWide(), so both change
// form together when given the same width.
int OverviewMetrics::cardsPerRow(qreal width, double textScale)
{
    if (width >= 850 && textScale <= 1.3) return 4;
    if (width >= 318 && textScale <= 1.4) return 2;
    return 1;
}

// The gaps lie between cards only: 850 with four per row leaves (850 - 36) / 4 = 203.5 each.
qreal OverviewMetrics::cardWidth(qreal width, int perRow)
{
    return (width - kGap * (perRow - 1)) / perRow;
}

// Null means there are no metrics to show; metrics of the wrong type throw. Overview::refresh()
// calls this inside its try block first, so a bad answer fails the page before the cards are
// touched.
const boost::json::object *OverviewMetrics::metricsOf(const JsonDocument &performance)
{
    if (!performance || !performance->is_object()) return nullptr;
    const boost::json::value *metrics = recordValue(performance->as_object(), "metrics");
    if (!metrics) return nullptr;
    if (!metrics->is_object()) throw std::runtime_error("performance metrics is no map");
    return &metrics->as_object();
}

// The order matters: rebuild() gives the first face the period and the curve, and takes the tile
// colour from it. The last face's true flag routes its click to the open positions.
std::vector<OverviewCardFace> OverviewMetrics::faces(const boost::json::object *metrics,
                                                     const QString &currency, std::size_t positions)
{
    const boost::json::value *net = valueAt(metrics, "net_pnl");
    const boost::json::value *closed = valueAt(metrics, "closed_count");
    OverviewCardFace result{QStringLiteral("storage"), QStringLiteral("Net realized P/L"),
                            overviewResult(net ? *net : boost::json::value(), currency), PaletteRole::muted};
    if (net) result.color = isNonNegativeResult(*net) ? PaletteRole::positive : PaletteRole::negative;
    return {
        result,
        {QStringLiteral("track_changes"), QStringLiteral("Win rate"),
         winRateText(valueAt(metrics, "win_rate"))},
        {QStringLiteral("swap_horiz"), QStringLiteral("Closed trades"),
         closed ? plainText(*closed) : QStringLiteral("0")},
        {QStringLiteral("layers"), QStringLiteral("Open positions"), QString::number(positions),
         PaletteRole::ink, true},
    };
}

// Reads the trades afresh, for the constructor. Overview's later calls pass the list it holds,
// because a new list has another owner address and would count as a change.
void OverviewMetrics::refresh(const QString &currency)
{
    refresh(currency, data_.trades(), data_.positions().size());
}

void OverviewMetrics::refresh(const QString &currency, const TradeList &trades, std::size_t positions)
{
    // metricsOf() may throw, so it runs before shown_ changes and a failed refresh leaves the
    // cards and their key as they were.
    const JsonDocument &performance = data_.performance();
    const boost::json::object *metrics = metricsOf(performance);
    const QString period = data_.reportingPeriod() == QStringLiteral("month") ? data_.reportingMonth()
                                                                              : QStringLiteral("All time");
    // The answer and the trades are compared by address, not content, which keeps a refresh
    // without changes cheap.
    const Shown shown{performance.get(), trades.owner.get(), trades.size(), positions, period, currency};
    if (shown_ != shown) {
        shown_ = shown;
        currency_ = currency;
        rebuild(metrics, trades, positions, period);
    }
    // Runs even when the key is unchanged, since the text scale may have changed and it also
    // decides the wrapping.
    placeCards();
}

// A card that shows the same kind of face takes the new one in place; another is made anew.
void OverviewMetrics::rebuild(const boost::json::object *metrics, const TradeList &trades,
                              std::size_t positions, const QString &period)
{
    const std::vector<OverviewCardFace> faces = OverviewMetrics::faces(metrics, currency_, positions);
    const bool netKnown = valueAt(metrics, "net_pnl") != nullptr;
    // All tiles share the net result's colour. When it turns from gain to loss, takes() refuses
    // every card and the whole row is made anew.
    const PaletteRole tile = netKnown ? faces.front().color : PaletteRole::accent;
    // The series is the curve's, worked out once per journal answer and currency.
    const CurveValues spark = CurveSeries::of(trades, currency_)->cumulative;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const OverviewCardFace &face = faces[i];
        const bool first = i == 0;
        const std::optional<QString> cardPeriod = first ? std::optional(period) : std::nullopt;
        const CurveValues cardSpark = first ? spark : nullptr;
        const qsizetype at = qsizetype(i);
        if (at < cards_.size() && cards_[at]->takes(face, tile, cardPeriod, cardSpark)) {
            cards_[at]->setFace(face, cardPeriod, cardSpark);
            continue;
        }
        auto *card = new OverviewMetricCard(face, tile, cardPeriod, cardSpark,
                                            face.opensPositions ? onOpenPositions_ : onOpenJournal_, this);
        // The new card takes over the old one's grid cell, so the wrapping in perRow_ still holds
        // and no new placement is needed.
        if (at < cards_.size()) {
            delete grid_->replaceWidget(cards_[at], card); // the old card's layout item
            retireWidget(std::exchange(cards_[at], card));
        } else {
            cards_.append(card);
            // cardsPerRow() never returns 0, so the next placeCards() cannot return early.
            perRow_ = 0; // placed with the others
        }
    }
}

// The cards wrap four, two or one to a row without being made again.
void OverviewMetrics::placeCards()
{
    const int perRow = cardsPerRow(width(), textScaleFactor());
    if (perRow == perRow_) return;
    perRow_ = perRow;
    for (OverviewMetricCard *card : cards_)
        grid_->removeWidget(card);
    // Goes over all four columns so that those left from a wider form drop to 0 and claim no share
    // of the width. With two per row, card 3 lands in row 1, column 1.
    for (int i = 0; i < 4; ++i)
        grid_->setColumnStretch(i, i < perRow ? 1 : 0);
    for (int i = 0; i < cards_.size(); ++i)
        grid_->addWidget(cards_[i], i / perRow, i % perRow);
}

void OverviewMetrics::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

} // namespace ambrel
