#pragma once

#include "ui/palette.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

namespace ambrel {

// The app's text face with its fallback.
QStringList appFontFamilies();
QFont appFont(qreal pixelSize, int weight = QFont::Normal);

// The family of the Material icon font.
inline const QString kMaterialIconFamily = QStringLiteral("Material Icons");

// Makes Inter and the Material icon font known to Qt: from the app bundle's
// Resources/fonts folder on macOS, else from the Debian packages' folders
// (fonts-inter, fonts-material-design-icons-iconfont). Idempotent; false when
// the icon font could not be found, so icons would show as nothing.
bool loadAppFonts();

QFont materialIconFont(qreal pixelSize);
// The icon font's character for a Material icon name ("open_in_new"), found
// through the font's own ligature table; none for a name the font lacks.
std::optional<QChar> materialGlyph(const QString &name);
// The icon drawn in the given palette role, resolved when painted, so it
// follows the theme; drawn faded when disabled.
QIcon materialIcon(const QString &name, PaletteRole role = PaletteRole::secondaryInk);
// The icon in one fixed colour.
QIcon materialIcon(const QString &name, const QColor &color);
// The icon of a filled button, in the button's ink for the theme in effect when it is painted.
QIcon filledButtonIcon(const QString &name);

} // namespace ambrel
