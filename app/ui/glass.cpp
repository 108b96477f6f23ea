/*
 * Paints a rounded, bordered panel and lays one child out on it. The constructor installs the
 * layout before it calls setChild(), which adds the child to that layout.
 */
#include "ui/glass.h"

#include "ui/palette.h"
#include "ui/theme.h"
#include "ui/widget_lifetime.h"

#include <QPainter>
#include <QVBoxLayout>

namespace ambrel {

Glass::Glass(QWidget *child, QMargins inset, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset);
    layout->setSpacing(0);
    setChild(child);
}

void Glass::setChild(QWidget *child)
{
    if (child_ == child) return;
    retireWidget(child_);
    child_ = child;
    if (child_) layout()->addWidget(child_);
}

void Glass::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.line(), 1));
    painter.setBrush(palette.surface());
    const qreal radius = metrics::kPanelRadius;
    // The pen is 1 wide and centred on the path, so moving the path in by 0.5 keeps the whole
    // border inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

} // namespace ambrel
