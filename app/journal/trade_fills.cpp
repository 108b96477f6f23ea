/*
 * Shows a trade's figures in three sections: metric cards, entry and exit prices, and an expansion
 * tile with execution details. The constructor makes the empty containers once, and setTrade()
 * replaces their content for the trade it is given. It creates the cards without placing them, so
 * arrange() has to follow with the width at hand to put them in the grid.
 */
#include "journal/trade_fills.h"

#include "core/formatting.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "journal/journal_format.h"
#include "journal/trade_detail_parts.h"
#include "journal/trade_views.h"
#include "ui/data_grid.h"
#include "ui/dialogs.h"
#include "ui/expansion_tile.h"
#include "ui/fonts.h"
#include "ui/glass.h"
#include "ui/notice.h"
#include "ui/styled_text.h"
#include "ui/text_scale.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace ambrel {

using namespace trade_detail_parts;

namespace {

// Empty text becomes no currency at all, so the amount formatters get nullopt rather than an empty
// code.
std::optional<QString> currencyOf(const boost::json::object &trade, const char *key)
{
    const QString text = textUnder(trade, key);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QString timeLine(const boost::json::object &trade, const char *key)
{
    const boost::json::value *value = recordValue(trade, key);
    if (!value) return QStringLiteral("Time unavailable");
    return tradeDate(*value) + QStringLiteral(" UTC−05:00");
}

// One line that shrinks its font until the text fits its width.
class FitLabel : public QLabel {
public:
    FitLabel(const QString &text, qreal size) : QLabel(text), size_(size)
    {
        setFont(appFont(size_, QFont::DemiBold));
        setMinimumWidth(0);
        // Ignored lets the layout make the label narrower than its text, which resizeEvent()
        // relies on; otherwise the full text width would hold the card open.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // The height is taken once from the full-size font, so shrinking the value does not change
        // the label's height.
        setFixedHeight(fontMetrics().height());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // Each fit starts from the full size, not from the current font, so the text grows back
        // when the card widens.
        QFont fitted = appFont(size_, QFont::DemiBold);
        const int needed = QFontMetrics(fitted).horizontalAdvance(text());
        // Scales by the ratio of room to need: size 26 needing 200 pixels in a width of 100 gives
        // 13. At a width of 40 the result would be 5, so the floor of 8 applies and the text can
        // be wider than the label. A zero width keeps the full size.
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

TradeFills::TradeFills(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);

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
}

void TradeFills::setTrade(const boost::json::object &trade)
{
    // Metric cards
    for (QWidget *card : metricCards_)
        retireWidget(card);
    metricCards_.clear();
    // arrange() works with 2, 3 or 5 columns, so a stored 0 keeps its next call from taking the
    // new cards for already placed.
    metricColumns_ = 0;
    const std::optional<bool> loss = netIsLoss(trade);
    // Without a known net result the value stays in the neutral ink tone instead of looking like a
    // gain.
    const PaletteRole netTone = !loss   ? PaletteRole::ink
                                : *loss ? PaletteRole::negative
                                        : PaletteRole::positive;
    metricCards_ = {
        metricCard(QStringLiteral("Net realized P/L"),
                   signedAmount(valueOrNull(trade, "net_pnl"), currencyOf(trade, "currency")), 26, netTone),
        metricCard(QStringLiteral("Gross"), amount(valueOrNull(trade, "gross_pnl")), 22, PaletteRole::ink),
        metricCard(QStringLiteral("Fees"),
                   amount(valueOrNull(trade, "fees"), currencyOf(trade, "commission_currency")), 22,
                   PaletteRole::ink),
        metricCard(QStringLiteral("Quantity"),
                   recordText(trade, "quantity").value_or(QStringLiteral("Unavailable")), 22,
                   PaletteRole::ink),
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
        // Compares pointers, not text: price refers to the array's own element, so it equals
        // sides[0].first in the first round only.
        side->addWidget(mutedLine(price == sides[0].first ? QStringLiteral("Entry price")
                                                          : QStringLiteral("Exit price")));
        side->addWidget(new StyledText(valueText(valueOrNull(trade, price)), TextRole::titleLarge));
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
    list->addWidget(
        new Detail(QStringLiteral("Opened / original"), valueText(valueOrNull(trade, "opened_at"))));
    list->addWidget(
        new Detail(QStringLiteral("Closed / original"), valueText(valueOrNull(trade, "closed_at"))));
    if (const std::optional<QString> position = recordText(trade, "source_position_id"))
        list->addWidget(new Detail(QStringLiteral("Broker position ID"), *position));
    list->addWidget(new Detail(QStringLiteral("Swap"),
                               amount(valueOrNull(trade, "swap"), currencyOf(trade, "currency"))));
    if (!isBrokerReported(trade)) {
        // tradeFills() gives pointers, so the fills are copied here and the grid's rows no longer
        // depend on the trade passed in.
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
        // A row can be opened long after setTrade() has returned, so the callback checks that this
        // widget, which showRecord() needs, still exists.
        const QPointer<TradeFills> self(this);
        list->addWidget(new DataGrid(std::move(fills), columns, [self](const boost::json::object &row) {
            if (self) startDetached(showRecord(self, row));
        }));
    } else {
        list->addWidget(
            new Notice(QStringLiteral("Broker-reported profit, swap and recorded fees. Individual "
                                      "execution allocations are unavailable in this report.")));
    }
    for (const QString &reason : unavailableReasons(trade))
        list->addWidget(new Notice(reason));
    auto *tile = new ExpansionTile(QStringLiteral("Execution details"), details);
    tile->setObjectName(QStringLiteral("executionDetails"));
    // The subtitle sits under the tile's title, above its body.
    auto *subtitle = mutedLine(QStringLiteral("Original broker metadata"));
    subtitle->setContentsMargins(12, 0, 0, 4);
    if (auto *rows = qobject_cast<QVBoxLayout *>(tile->layout())) rows->insertWidget(1, subtitle);
    execution_->addWidget(tile);
}

void TradeFills::arrange(int width)
{
    // Both limits are exclusive: a width of 850 gives three columns and 851 gives five. With three
    // columns the fifth card, index 4, lands in row 1, column 1.
    const int columns = width > 850 ? 5 : width > 500 ? 3 : 2;
    if (columns == metricColumns_) return;
    metricColumns_ = columns;
    // Adding a card that already sits in the grid moves it, as Qt first takes a widget out of its
    // old place, so nothing has to be removed beforehand.
    for (int i = 0; i < static_cast<int>(metricCards_.size()); ++i)
        metrics_->addWidget(metricCards_[static_cast<std::size_t>(i)], i / columns, i % columns);
    // Five is the widest arrangement. Columns beyond the current count go back to stretch 0, or
    // after narrowing from five to two the three empty ones would still claim a share of the
    // width.
    for (int i = 0; i < 5; ++i)
        metrics_->setColumnStretch(i, i < columns ? 1 : 0);
}

} // namespace ambrel
