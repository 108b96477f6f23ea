/*
 * Animates a ring with a quarter left open: a timer advances the angle and asks for a repaint, and
 * paintEvent() draws from the current angle, role and opacity. The timer runs only between show
 * and hide, so a hidden indicator causes no wake-ups.
 */
#include "ui/busy_indicator.h"

#include <QPainter>

namespace ambrel {

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(sizeHint());
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, [this] {
        // 60 steps of 6 degrees at 16 ms make a turn in about 0.96 s.
        angle_ = (angle_ + 6) % 360;
        update();
    });
}

void BusyIndicator::setRole(PaletteRole role)
{
    role_ = role;
    update();
}

void BusyIndicator::setOpacity(qreal opacity)
{
    opacity_ = opacity;
    update();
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
    painter.setOpacity(opacity_);
    // A small circle, as inside a button, gets a thinner ring.
    const qreal thickness = width() < 24 ? 2 : 4;
    QPen pen(AppPalette::of(this).color(role_), thickness);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen straddles its path, so the inset keeps the stroke inside: at 40 pixels wide, the
    // path spans 4 to 36 and the stroke starts at 2.
    const QRectF ring = QRectF(rect()).adjusted(thickness, thickness, -thickness, -thickness);
    // A quarter-turn arc that travels around the ring.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

} // namespace ambrel
