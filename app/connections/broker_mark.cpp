/*
 * Paints the mark of a trade source from a small table of provider id, colour and icon name. Both
 * the widget and the static paint() go through colorFor() and iconFor(), so a mark looks the same
 * wherever it is drawn.
 */
#include "connections/broker_mark.h"

#include "ui/fonts.h"

#include <QPainter>

#include <cmath>

namespace ambrel {
namespace {

struct Brand {
    const char *provider;
    QRgb color;
    const char *icon; // empty for the lettered mark
};

constexpr Brand kBrands[] = {
    {"coinbase", 0xFF1652F0, ""},          {"mt5", 0xFF16886A, "groups"},
    {"mt4", 0xFF4777BD, "groups"},         {"ibkr", 0xFFD12A3D, "show_chart"},
    {"binance", 0xFF9B7300, "grid_view"},  {"bybit", 0xFF9B7300, "swap_horiz"},
    {"ctrader", 0xFFC13F4A, "show_chart"},
};
constexpr Brand kDefaultBrand{"", 0xFF1D1D1F, "candlestick_chart"};

// Ids must match exactly, including case. The reference points into a constant table and stays
// valid.
const Brand &brandOf(const QString &provider)
{
    for (const Brand &brand : kBrands) {
        if (provider == QLatin1String(brand.provider)) return brand;
    }
    return kDefaultBrand;
}

} // namespace

BrokerMark::BrokerMark(QString provider, qreal size, QWidget *parent)
    : QWidget(parent), provider_(std::move(provider)), size_(size)
{
    // Rounded up, so that a fractional mark of 24.5 fits in a widget of 25 pixels.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setAccessibleName(provider_);
}

QSize BrokerMark::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

QColor BrokerMark::colorFor(const QString &provider, const AppPalette &palette)
{
    QColor color = QColor::fromRgb(brandOf(provider).color);
    if (palette.dark()) {
        const QColor hsl = color.toHsl();
        // Hue and saturation stay; a lightness of 0.74 keeps dark brand colours readable on a dark
        // background.
        color = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), 0.74).toRgb();
    }
    return palette.resolve(color);
}

QString BrokerMark::iconFor(const QString &provider)
{
    return QString::fromLatin1(brandOf(provider).icon);
}

void BrokerMark::paint(QPainter &painter, const QRectF &area, const QString &provider,
                       const AppPalette &palette)
{
    const QColor color = colorFor(provider, palette);
    const qreal size = area.width();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = color;
    tint.setAlphaF(0.09);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // The radius scales with the mark: 0.28 * 24 = 6.72 pixels at size 24.
    painter.drawRoundedRect(area, 0.28 * size, 0.28 * size);

    painter.setPen(color);
    const QString icon = iconFor(provider);
    if (icon.isEmpty()) {
        painter.setFont(appFont(0.7 * size, QFont::Bold));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("C"));
    } else if (const std::optional<QChar> glyph = materialGlyph(icon)) {
        painter.setFont(materialIconFont(0.65 * size));
        painter.drawText(area, Qt::AlignCenter, QString(*glyph));
    }
    painter.restore();
}

void BrokerMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, size_, size_), provider_, AppPalette::of(this));
}

} // namespace ambrel
