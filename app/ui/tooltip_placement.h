#pragma once

#include <QString>

class QWidget;

namespace ambrel {

// Shows `text` as the tooltip of `anchor`, right of it and centred on its height, moved as far as
// needed to lie inside the anchor's window.
void showTooltipBeside(QWidget &anchor, const QString &text);

// Keeps the tooltips of `widget` inside its window: they show below the pointer as usual but are
// moved in from the window's edges.
void keepTooltipInWindow(QWidget &widget);

} // namespace ambrel
