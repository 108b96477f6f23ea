/*
 * Paints the mark on a 40 × 40 grid scaled to the requested size, and wraps it in a fixed-size
 * widget. The first widget made also installs the accessibility factory that presents these
 * widgets as graphics.
 */
#include "ui/journal_mark.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace ambrel {
namespace {

QAccessibleInterface *markAccessible(const QString &className, QObject *object)
{
    // Null tells Qt that this factory does not handle the object, so its other factories still get
    // their turn.
    if (className != QLatin1String("ambrel::JournalMark") || !object->isWidgetType()) return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic,
                                 QStringLiteral("Ambrel"));
}

} // namespace

void AmbrelMarkPainter::paint(QPainter &painter, const QSizeF &size)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in grid units: at size 30 the scale is 0.75, so the corner radius of 10
    // comes out as 7.5.
    painter.scale(size.width() / 40.0, size.height() / 40.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xFF050608));
    painter.drawRoundedRect(QRectF(0, 0, 40, 40), 10, 10);

    QPainterPath bars;
    bars.moveTo(7, 28);
    bars.lineTo(20.5, 12);
    bars.lineTo(24.2, 12);
    bars.lineTo(10.7, 28);
    bars.closeSubpath();
    // The second bar is the first one moved 8.8 to the right; both are 3.7 wide.
    bars.moveTo(15.8, 28);
    bars.lineTo(29.3, 12);
    bars.lineTo(33, 12);
    bars.lineTo(19.5, 28);
    bars.closeSubpath();
    painter.fillPath(bars, QColor::fromRgba(0xFFC5E931));
    painter.restore();
}

JournalMark::JournalMark(qreal size, QWidget *parent) : QWidget(parent), size_(size)
{
    // A static initialiser runs once per process, so later marks do not install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(markAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Rounded up so that a fractional size is not cut off: 22.5 gives a 23-pixel widget.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Ambrel"));
}

QSize JournalMark::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(size_));
    return QSize(side, side);
}

void JournalMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    AmbrelMarkPainter::paint(painter, QSizeF(size_, size_));
}

} // namespace ambrel
