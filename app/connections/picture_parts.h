#pragma once

#include "ui/palette.h"

#include <QFont>
#include <QLabel>
#include <QString>

namespace ambrel::picture {

// The pictures' text: the app's face at a size given in the design's points
// (scaled with the user's text size), in a palette role that follows the theme.
QLabel *text(const QString &text, qreal size, int weight = QFont::Normal, PaletteRole role = PaletteRole::ink,
             QWidget *parent = nullptr);

} // namespace ambrel::picture
