#include "ui/busy_indicator.h"

#include "ui/palette.h"

#include <QPainter>

namespace ambrel {

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(sizeHint());
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    frames_.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    frames_.stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(AppPalette::of(this).accent(), 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    // A quarter-turn arc that travels around the ring.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

} // namespace ambrel
