#pragma once

#include "core/record.h"

#include <boost/json/value.hpp>

#include <QColor>

class QWidget;

namespace ambrel {

enum class Brightness { light, dark };

// The palette roles, for views that pick a role once and paint it later in
// whichever brightness is then in effect.
enum class PaletteRole {
    canvas,
    surface,
    fill,
    line,
    ink,
    muted,
    secondaryInk,
    outline,
    accent,
    positive,
    negative,
    warning,
};

// The twelve colours of the app's look, each a dark and a light value.
class AppPalette {
public:
    explicit AppPalette(bool dark) : dark_(dark) {}
    explicit AppPalette(Brightness brightness) : dark_(brightness == Brightness::dark) {}

    // The palette of the theme in effect at `context` (read from its widget
    // palette); with no context, the application's theme. Not cached: each
    // call is a fresh value, so it follows a change of theme at once.
    static AppPalette of(const QWidget *context);

    bool dark() const { return dark_; }
    Brightness brightness() const { return dark_ ? Brightness::dark : Brightness::light; }

    QColor canvas() const { return pick(0xFF050608, 0xFFF5F4EC); }
    QColor surface() const { return pick(0xFF0C0D0E, 0xFFFEFCF5); }
    QColor fill() const { return pick(0xFF090A0B, 0xFFEEEEE5); }
    QColor line() const { return pick(0xFF1F2020, 0xFFDDDED2); }
    QColor ink() const { return pick(0xFFFEFCF5, 0xFF171814); }
    QColor muted() const { return pick(0xFF82807C, 0xFF626358); }
    QColor secondaryInk() const { return pick(0xFFC1BCB7, 0xFF4B4C42); }
    QColor outline() const { return pick(0xFF757471, 0xFF6C7061); }
    QColor accent() const { return pick(0xFFC5E931, 0xFF526600); }
    QColor positive() const { return pick(0xFF65D4A4, 0xFF127A55); }
    QColor negative() const { return pick(0xFFF48792, 0xFFBB2D49); }
    QColor warning() const { return pick(0xFFE7BE6B, 0xFF8A5E00); }

    QColor color(PaletteRole role) const;

    // Maps the five older fixed colours onto the palette role they stood for;
    // every other colour (the same ones at another opacity included) is unchanged.
    QColor resolve(const QColor &color) const;

private:
    QColor pick(QRgb darkValue, QRgb lightValue) const
    {
        return QColor::fromRgba(dark_ ? darkValue : lightValue);
    }

    bool dark_;
};

// The palette's positive colour for results at or above zero (and for values
// that read as no number), negative below zero.
QColor pnlColor(const boost::json::value &value, const QWidget *context);
QColor pnlColor(const RecordValue &value, const QWidget *context);
// The same choice as a role, for text that is toned (setTone) and so follows a change of theme.
PaletteRole pnlRole(const boost::json::value &value);
PaletteRole pnlRole(const RecordValue &value);

} // namespace ambrel
