/*
 * Turns a broker's market sample into the lines of a watchlist: quoteMap indexes the quotes by
 * symbol, QuoteTexts::of formats one of them, and WatchQuoteLine lays out badge, symbol, price and
 * change. Texts and badge look are fixed in the constructors, so a newer quote needs a new line
 * widget. A missing or non-finite figure shows as a dash, while a digits entry of the wrong type
 * throws. Column widths follow the layout's flexes and not the text, which is why QuoteCell
 * shortens its text when painting.
 */
#include "analysis/watch_quote_line.h"

#include "analysis/tabular_text.h"
#include "core/formatting.h"
#include "core/trade_records.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ambrel {
namespace {

const QString kDash = QStringLiteral("—");

// A value read as a finite number from its text form; none when missing or no number.
std::optional<double> quoteNumber(const boost::json::object &quote, const char *key)
{
    const boost::json::value *value = recordValue(quote, key);
    if (!value) return std::nullopt;
    const std::optional<double> number = readNumber(*value);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

// Decimals for the price and the change: 5 when the quote names none, else its number cut toward
// zero and held between 0 and 8. So 3.9 gives 3, 12 gives 8 and -2 gives 0. The clamp comes before
// the cast, which is undefined for a double outside int's range.
int quoteDigits(const boost::json::object &quote)
{
    const boost::json::value *value = recordValue(quote, "digits");
    if (!value) return 5;
    if (!value->is_number()) throw std::invalid_argument("quote digits is no number");
    const double digits = std::trunc(value->to_number<double>());
    return static_cast<int>(std::clamp(digits, 0.0, 8.0));
}

// Adds the plus that QString::number leaves out; a minus comes with the number itself, and zero
// gets no sign.
QString signed_(double value, int decimals)
{
    return (value > 0 ? QStringLiteral("+") : QString()) + QString::number(value, 'f', decimals);
}

} // namespace

QuoteMap quoteMap(const std::optional<BridgeLocalStatus> &status)
{
    QuoteMap quotes;
    if (!status) return quotes;
    for (const boost::json::object &quote : records(valueOrNull(*status, "market_quotes"))) {
        const QString key = textOrNull(quote, "symbol").toUpper();
        // Unlike insert, this overwrites an entry already there, which lets the later of two
        // quotes for one symbol win.
        quotes.insert_or_assign(key, quote);
    }
    return quotes;
}

// Price and change fall back to the dash separately. With 5 digits, a price of 1.0845, a change of
// 0.0012 and a percentage of 0.11 give "1.08450" and "+0.00120 (+0.11%)".
QuoteTexts QuoteTexts::of(const std::optional<boost::json::object> &quote)
{
    QuoteTexts texts;
    texts.price = kDash;
    texts.change = kDash;
    if (!quote) return texts;
    texts.digits = quoteDigits(*quote);
    if (const std::optional<double> price = quoteNumber(*quote, "price"))
        texts.price = QString::number(*price, 'f', texts.digits);
    const std::optional<double> change = quoteNumber(*quote, "change");
    const std::optional<double> percent = quoteNumber(*quote, "change_percent");
    // Both figures are needed, else the dash stays. The plus before the percentage follows the
    // sign of the change, whereas a minus comes from the percentage itself.
    if (change && percent) {
        texts.change = signed_(*change, texts.digits) + QStringLiteral(" (") +
                       (*change > 0 ? QStringLiteral("+") : QString()) + QString::number(*percent, 'f', 2) +
                       QStringLiteral("%)");
    }
    // A change of exactly zero passes neither test and keeps the muted default.
    if (change && *change > 0) texts.changeColor = PaletteRole::positive;
    if (change && *change < 0) texts.changeColor = PaletteRole::negative;
    return texts;
}

// Only the first three letters decide, so EURUSD and EURJPY share one badge, whatever suffix
// follows. Other symbols, such as USDJPY, show their first letter and leave the colour to the
// palette; an empty symbol gives an empty text.
QuoteBadgeLook QuoteBadgeLook::of(const QString &symbol)
{
    const QString upper = symbol.toUpper();
    const QString base = upper.left(3);
    if (base == QStringLiteral("EUR")) return {QStringLiteral("€"), QColor(0x37, 0x61, 0xDD)};
    if (base == QStringLiteral("GBP")) return {QStringLiteral("£"), QColor(0xB6, 0x49, 0x68)};
    if (base == QStringLiteral("XAU")) return {QStringLiteral("Au"), QColor(0xA2, 0x77, 0x1A)};
    return {upper.left(1), std::nullopt};
}

QColor QuoteBadgeLook::shown(const AppPalette &palette) const
{
    const QColor base = color.value_or(palette.accent());
    if (!palette.dark()) return base;
    // Hue and saturation are kept and only the lightness is replaced, so badges of different
    // colours come out equally light.
    const QColor hsl = base.toHsl();
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), 0.73).toRgb();
}

QuoteBadge::QuoteBadge(const QString &symbol, QWidget *parent)
    : QWidget(parent), look_(QuoteBadgeLook::of(symbol))
{
    setFixedSize(20, 20);
    setAccessibleName(look_.text);
}

void QuoteBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The palette is asked at each paint and not stored, so a repaint is enough to pick up another
    // one.
    const QColor color = look_.shown(AppPalette::of(this));
    QColor tint = color;
    tint.setAlphaF(0.19);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(color);
    painter.setFont(smallFont(10, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, look_.text);
}

QuoteCell::QuoteCell(const QString &text, const QFont &font, PaletteRole color, Qt::Alignment alignment,
                     QWidget *parent)
    : QWidget(parent), text_(text), color_(color), alignment_(alignment)
{
    setFont(font);
    setAccessibleName(text);
    // Ignored lets a layout give the cell any width, whatever its text needs; the height is held
    // at that of sizeHint().
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString QuoteCell::shownText() const
{
    if (tabularWidth(font(), text_) <= width()) return text_;
    // Cut from the end until the rest and the ellipsis fit.
    QString cut = text_;
    // When not even the ellipsis fits, the loop ends with an empty text and the ellipsis is
    // returned all the same.
    while (!cut.isEmpty() && tabularWidth(font(), cut + QStringLiteral("…")) > width())
        cut.chop(1);
    return cut + QStringLiteral("…");
}

QSize QuoteCell::sizeHint() const
{
    // Rounded up, since a width cut to whole pixels could fall a fraction short and make
    // shownText() shorten a text that was given its full hint.
    return QSize(qCeil(tabularWidth(font(), text_)), qCeil(QFontMetricsF(font()).height()));
}

QSize QuoteCell::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

void QuoteCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(AppPalette::of(this).color(color_));
    painter.setFont(font());
    drawTabular(painter, rect(), alignment_ | Qt::AlignVCenter, shownText());
}

WatchQuoteRow::WatchQuoteRow(QWidget *leading, const QString &price, const QString &change,
                             PaletteRole changeColor, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(8);
    const QFont font = smallFont(12);
    price_ = new QuoteCell(price, font, PaletteRole::ink, Qt::AlignRight, this);
    price_->setObjectName(QStringLiteral("watchPrice"));
    change_ = new QuoteCell(change, font, changeColor, Qt::AlignRight, this);
    change_->setObjectName(QStringLiteral("watchChange"));
    // The columns share the width by their flexes alone.
    leading->setSizePolicy(QSizePolicy::Ignored, leading->sizePolicy().verticalPolicy());
    // The stretches split what the two gaps leave: a row 196 wide has 180 to share, giving 60, 40
    // and 80. Adding the leading widget also makes it a child of this row.
    row->addWidget(leading, 3);
    row->addWidget(price_, 2);
    row->addWidget(change_, 4);
}

// The texts are made in the initializer list, so a bad digits entry throws before any child widget
// exists.
WatchQuoteLine::WatchQuoteLine(const QString &symbol, const std::optional<boost::json::object> &quote,
                               QWidget *parent)
    : QWidget(parent), texts_(QuoteTexts::of(quote))
{
    setObjectName(QStringLiteral("watchQuoteLine"));
    auto *leading = new QWidget;
    auto *cells = new QHBoxLayout(leading);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(8);
    badge_ = new QuoteBadge(symbol, leading);
    cells->addWidget(badge_);
    auto *name = new StyledText(symbol, leading);
    name->setObjectName(QStringLiteral("watchSymbol"));
    name->setFont(smallFont(13, QFont::DemiBold));
    name->setMaxLines(1);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    cells->addWidget(name, 1);
    row_ = new WatchQuoteRow(leading, texts_.price, texts_.change, texts_.changeColor, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row_);
}

} // namespace ambrel
