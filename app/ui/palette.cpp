#include "ui/palette.h"

#include "core/formatting.h"

#include <QApplication>
#include <QWidget>

namespace ambrel {

AppPalette AppPalette::of(const QWidget *context)
{
    // A widget takes the theme's palette when it is polished, which Qt otherwise
    // leaves until it is first shown.
    if (context) context->ensurePolished();
    const QPalette palette = context ? context->palette() : QApplication::palette("QWidget");
    // The theme keeps its surface in the Light role, which the style sheet never
    // rewrites (it does rewrite text and background roles per widget).
    return AppPalette(palette.color(QPalette::Light).lightnessF() < 0.5);
}

QColor AppPalette::color(PaletteRole role) const
{
    switch (role) {
    case PaletteRole::canvas:
        return canvas();
    case PaletteRole::surface:
        return surface();
    case PaletteRole::fill:
        return fill();
    case PaletteRole::line:
        return line();
    case PaletteRole::ink:
        return ink();
    case PaletteRole::muted:
        return muted();
    case PaletteRole::secondaryInk:
        return secondaryInk();
    case PaletteRole::outline:
        return outline();
    case PaletteRole::accent:
        return accent();
    case PaletteRole::positive:
        return positive();
    case PaletteRole::negative:
        return negative();
    case PaletteRole::warning:
        return warning();
    }
    return ink();
}

QColor AppPalette::resolve(const QColor &color) const
{
    switch (color.rgba()) {
    case 0xFF1D1D1F:
        return ink();
    case 0xFF717780:
        return muted();
    case 0xFF007AFF:
        return accent();
    case 0xFF167A60:
        return positive();
    case 0xFFB4484E:
        return negative();
    default:
        return color;
    }
}

PaletteRole pnlRole(const boost::json::value &value)
{
    return isNonNegativeResult(value) ? PaletteRole::positive : PaletteRole::negative;
}

PaletteRole pnlRole(const RecordValue &value)
{
    return isNonNegativeResult(value) ? PaletteRole::positive : PaletteRole::negative;
}

QColor pnlColor(const boost::json::value &value, const QWidget *context)
{
    const AppPalette palette = AppPalette::of(context);
    return isNonNegativeResult(value) ? palette.positive() : palette.negative();
}

QColor pnlColor(const RecordValue &value, const QWidget *context)
{
    const AppPalette palette = AppPalette::of(context);
    return isNonNegativeResult(value) ? palette.positive() : palette.negative();
}

} // namespace ambrel
