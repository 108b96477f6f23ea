#pragma once

#include "core/appearance.h"
#include "ui/palette.h"
#include "ui/text_scale.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QAbstractButton;
class QWidget;

namespace ambrel {

// The text roles that screens use.
enum class TextRole {
    displaySmall,
    headlineMedium,
    titleLarge,
    titleMedium,
    bodyLarge,
    bodyMedium,
    bodySmall
};

struct TextStyle {
    qreal size;          // logical pixels, before the text scale factor
    int weight;          // 400 normal, 600 semibold, 700 bold
    qreal letterSpacing; // logical pixels
    qreal lineHeight;    // multiple of the size; 0 leaves the font's own
    PaletteRole color;
};

TextStyle textStyle(TextRole role);
QFont textStyleFont(TextRole role, double textScale = textScaleFactor());

// The colour roles of the app's scheme. The roles the look defines come from
// the palette; the rest (tertiary, inverse, shadow, scrim) are plain values
// consistent with it.
struct ColorScheme {
    Brightness brightness;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary;
    QColor error, onError;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;

    bool operator==(const ColorScheme &) const = default;
};

// Sizes of the look that custom-painted views share with the style sheet.
namespace metrics {
inline constexpr int kPanelRadius = 10;  // panels and menus
inline constexpr int kControlRadius = 6; // inputs and buttons
inline constexpr int kIconSize = 18;
inline constexpr int kDividerSpace = 24;
inline constexpr int kTableHeadingHeight = 40;
inline constexpr int kTableHorizontalMargin = 16;
inline constexpr int kTableColumnSpacing = 24;
inline constexpr qreal kTableDividerThickness = 0.5;
inline constexpr int kTableRowMinHeight = 44;
inline constexpr int kTableRowMaxHeight = 56;
} // namespace metrics

// `over` laid on `under` at an opacity, as one opaque colour (style sheets drop a fill's alpha on
// some controls).
QColor blend(const QColor &over, const QColor &under, qreal opacity);

// The app theme for one brightness: its scheme, the Qt palette and the one
// application style sheet built from the palette.
struct JournalTheme {
    Brightness brightness;
    double textScale;
    QColor selectionTint;
    ColorScheme scheme;
    QPalette palette;
    QString styleSheet;

    AppPalette colors() const { return AppPalette(brightness); }
    bool operator==(const JournalTheme &other) const;
};

JournalTheme buildJournalTheme(Brightness brightness, double textScale = textScaleFactor());
JournalTheme journalTheme(Brightness brightness = Brightness::light);

// The platform's light or dark setting. Qt 6.4 has no colour-scheme query, so
// this reads the platform palette (left untouched by the theme, which goes on
// the widgets' palette instead); from Qt 6.5 the style hints answer first.
// Light when the platform says nothing either way.
Brightness systemBrightness();
// Dark and light are themselves; system is the platform's.
Brightness brightnessForMode(ThemeMode mode);

// Installs the theme of the given appearance mode on the QApplication: Fusion
// as the base style, the palette for every widget, the style sheet and the
// font. With "system" it keeps following the platform until another mode is
// applied. The root calls it at start and whenever the appearance changes.
void applyJournalTheme(ThemeMode mode);
void applyJournalTheme(Brightness brightness);
// The brightness last applied (light before any).
Brightness appliedBrightness();

// Widget hooks read by the style sheet, so styled widgets follow the theme.
enum class ButtonVariant { filled, outlined, text, chip };
void setButtonVariant(QAbstractButton *button, ButtonVariant variant);
// The text role's font and colour (the colour on labels and buttons).
void setTextStyle(QWidget *widget, TextRole role);
// Text in one palette role, on a label or a button.
void setTone(QWidget *widget, PaletteRole role);

} // namespace ambrel
