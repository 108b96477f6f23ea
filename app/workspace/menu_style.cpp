/*
 * Turns the palette into a menu style, writes it as a style sheet and places a popup against an
 * anchor widget. popupMenu joins the last two, because the style affects the size from which the
 * position is worked out.
 */
#include "workspace/menu_style.h"

#include <QMenu>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ambrel {
namespace {

// Alpha is written on QColor's scale of 0 to 255, so opaque white becomes rgba(255, 255, 255,
// 255).
QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace

WorkspaceMenuStyle workspaceMenuStyle(const AppPalette &palette)
{
    WorkspaceMenuStyle style;
    style.background = palette.surface();
    style.surfaceTint = QColor(Qt::transparent);
    style.borderColor = palette.line();
    return style;
}

void applyMenuStyle(QWidget &popup, const WorkspaceMenuStyle &style)
{
    // Rounded corners need the window behind them to be see-through.
    popup.setAttribute(Qt::WA_TranslucentBackground);
    const QString selector = qobject_cast<QMenu *>(&popup) ? QStringLiteral("QMenu") : QStringLiteral("*");
    // Each arg call fills the lowest number left, so the calls must keep this order; the padding
    // follows the style sheet order of top, right, bottom, left.
    popup.setStyleSheet(QStringLiteral("%1 { background: %2; border: %3px solid %4; border-radius: %5px; "
                                       "padding: %6px %7px %8px %9px; }")
                            .arg(selector, css(style.background))
                            .arg(style.borderWidth)
                            .arg(css(style.borderColor))
                            .arg(style.cornerRadius)
                            .arg(style.padding.top())
                            .arg(style.padding.right())
                            .arg(style.padding.bottom())
                            .arg(style.padding.left()));
}

// Works in the anchor's coordinates and converts to global ones at the end. For an anchor 100 by
// 30 and a popup 160 wide, right-aligned below, x is 100 - 160 = -60 and y is 30.
QPoint menuPosition(const QWidget &anchor, const QSize &popupSize, const WorkspaceMenuStyle &style)
{
    const QRect area = anchor.rect();
    const int y =
        style.alignment.testFlag(Qt::AlignTop) ? area.top() - popupSize.height() : area.bottom() + 1;
    // Swaps left and right for right-to-left layouts, so the popup lines up with the mirrored
    // edge.
    const Qt::Alignment horizontal = QStyle::visualAlignment(anchor.layoutDirection(), style.alignment);
    int x = area.left();
    if (horizontal.testFlag(Qt::AlignRight)) x = area.right() + 1 - popupSize.width();
    if (horizontal.testFlag(Qt::AlignHCenter)) x = area.center().x() - popupSize.width() / 2;
    // A menu never opens past its window's left or right edge (an anchor at the edge keeps it in).
    const QWidget *window = anchor.window();
    const int windowLeft = anchor.mapFromGlobal(window->mapToGlobal(QPoint(0, 0))).x();
    const int windowRight = windowLeft + window->width();
    // With the anchor 20 pixels from the window's left edge, windowLeft is -20 and an x of -60
    // becomes -20. The left limit is applied last, so it wins when the popup is wider than the
    // window.
    x = std::max(windowLeft, std::min(x, windowRight - popupSize.width()));
    return anchor.mapToGlobal(QPoint(x, y));
}

void popupMenu(QMenu &menu, const QWidget &anchor, const WorkspaceMenuStyle &style)
{
    applyMenuStyle(menu, style);
    // Polishing applies the new style sheet before sizeHint is read; otherwise the position could
    // rest on a size without its border and padding.
    menu.ensurePolished();
    menu.popup(menuPosition(anchor, menu.sizeHint(), style));
}

} // namespace ambrel
