#include "ui/tooltip_placement.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

namespace ambrel {
namespace {

constexpr int kGap = 8;
// Where the platform puts a tooltip relative to the pointer.
constexpr QPoint kBelowPointer(2, 16);

QWidget *shownTooltip()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible()) return widget;
    }
    return nullptr;
}

// The window's frame-less area in global coordinates.
QRect windowArea(const QWidget &anchor)
{
    const QWidget *window = anchor.window();
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

// Shows the tooltip, then puts its top-left corner at `corner` moved inside the anchor's window.
void showAt(QWidget &anchor, const QString &text, QPoint corner, bool centreOnCorner)
{
    QToolTip::showText(corner, text, &anchor);
    QWidget *tip = shownTooltip();
    if (!tip) return;
    // The label takes its themed padding when polished; its final size decides where it goes.
    tip->ensurePolished();
    tip->adjustSize();
    if (centreOnCorner) corner.ry() -= tip->height() / 2;
    const QRect area = windowArea(anchor);
    corner.setX(std::clamp(corner.x(), area.left(), std::max(area.left(), area.right() + 1 - tip->width())));
    corner.setY(std::clamp(corner.y(), area.top(), std::max(area.top(), area.bottom() + 1 - tip->height())));
    tip->move(corner);
}

class TooltipInWindow : public QObject {
public:
    explicit TooltipInWindow(QWidget &widget) : QObject(&widget), widget_(widget) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &widget_ || event->type() != QEvent::ToolTip) return false;
        const QString text = widget_.toolTip();
        if (text.isEmpty()) return false;
        showAt(widget_, text, static_cast<QHelpEvent *>(event)->globalPos() + kBelowPointer, false);
        return true;
    }

private:
    QWidget &widget_;
};

} // namespace

void showTooltipBeside(QWidget &anchor, const QString &text)
{
    showAt(anchor, text, anchor.mapToGlobal(QPoint(anchor.width() + kGap, anchor.height() / 2)), true);
}

void keepTooltipInWindow(QWidget &widget)
{
    widget.installEventFilter(new TooltipInWindow(widget));
}

} // namespace ambrel
