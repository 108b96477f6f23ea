#pragma once

#include "ui/palette.h"

#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QSize>

class QMenu;
class QWidget;

namespace ambrel {

// The one look of the workspace's drop-down menus (notification bell, news
// ticker, broker status menu). A plain value, so a menu that needs a variant
// copies it and changes a field.
struct WorkspaceMenuStyle {
    QColor background;
    // Transparent: the menu keeps its surface colour at any elevation.
    QColor surfaceTint;
    // The shadow depth; Qt leaves popup shadows to the window system.
    int elevation = 9;
    QMargins padding;
    int cornerRadius = 10;
    int borderWidth = 1;
    QColor borderColor;
    // Which edge of the anchor the menu hangs from: its bottom start.
    Qt::Alignment alignment = Qt::AlignBottom | Qt::AlignLeading;
};

WorkspaceMenuStyle workspaceMenuStyle(const AppPalette &palette);

// Paints a menu or popover window in the style (background, border, corners, padding).
void applyMenuStyle(QWidget &popup, const WorkspaceMenuStyle &style);

// The global top-left of a popup of `popupSize` hung from `anchor` as the style aligns it.
QPoint menuPosition(const QWidget &anchor, const QSize &popupSize, const WorkspaceMenuStyle &style);

// Styles the menu and opens it at its anchor.
void popupMenu(QMenu &menu, const QWidget &anchor, const WorkspaceMenuStyle &style);

} // namespace ambrel
