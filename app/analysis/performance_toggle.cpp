/*
 * Draws a row of text segments and turns clicks and arrow keys into a choice. segmentRect is the
 * one source of geometry for painting, hit testing and the size hint, so a click lands on the
 * segment that is drawn there. Both input handlers end in choose, which updates the selection at
 * once and queues the callback for later.
 */
#include "analysis/performance_toggle.h"

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/text_scale.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ambrel {
namespace {

constexpr qreal kHeight = 32;  // compact density
constexpr qreal kPadding = 12; // on either side of a label

} // namespace

PerformanceToggle::PerformanceToggle(const QStringList &options, const QString &selected,
                                     std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent), options_(options), selected_(selected), onChanged_(std::move(onChanged))
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(options_.join(QStringLiteral(", ")));
    setAccessibleDescription(selected_);
    setCursor(Qt::PointingHandCursor);
}

QFont PerformanceToggle::labelFont(qreal scale) const
{
    return appFont(11 * textScaleFactor() * scale, QFont::DemiBold);
}

// `index` must be a valid option. The padding shrinks with the label: at text scale 1 and scale
// 0.5 it adds 2 × 12 × 0.5 = 12.
qreal PerformanceToggle::segmentWidth(int index, qreal scale) const
{
    const QFontMetricsF metrics(labelFont(scale));
    return metrics.horizontalAdvance(options_.at(index)) + 2 * kPadding * textScaleFactor() * scale;
}

// Measured at scale 1 whatever scale_ is, so a scale worked out from this width does not feed back
// into the next one.
qreal PerformanceToggle::naturalWidth() const
{
    qreal width = 0;
    for (int i = 0; i < options_.size(); ++i)
        width += segmentWidth(i, 1);
    return width;
}

QRectF PerformanceToggle::segmentRect(int index) const
{
    qreal x = 0;
    for (int i = 0; i < index; ++i)
        x += segmentWidth(i, scale_);
    return QRectF(x, 0, segmentWidth(index, scale_), kHeight * textScaleFactor() * scale_);
}

void PerformanceToggle::setScale(qreal scale)
{
    // The lower bound keeps the font size above zero, and keeps zero away from qFuzzyCompare,
    // which is unreliable there.
    scale = qBound<qreal>(0.1, scale, 1);
    if (qFuzzyCompare(scale, scale_)) return;
    scale_ = scale;
    updateGeometry();
    update();
}

QSize PerformanceToggle::sizeHint() const
{
    if (options_.isEmpty()) return QSize(0, 0);
    const QRectF last = segmentRect(static_cast<int>(options_.size()) - 1);
    return QSize(qCeil(last.right()), qCeil(last.height()));
}

QSize PerformanceToggle::minimumSizeHint() const
{
    return QSize(qCeil(naturalWidth() / 4), sizeHint().height());
}

void PerformanceToggle::paintEvent(QPaintEvent *)
{
    if (options_.isEmpty()) return;
    const AppPalette colors = AppPalette::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on pixels, so it stays sharp and is not
    // cut off at the widget's edge.
    const QRectF outer =
        QRectF(0, 0, segmentRect(static_cast<int>(options_.size()) - 1).right(), segmentRect(0).height())
            .adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = outer.height() / 2;
    QPainterPath frame;
    frame.addRoundedRect(outer, radius, radius);

    painter.setFont(labelFont(scale_));
    for (int i = 0; i < options_.size(); ++i) {
        const QRectF segment = segmentRect(i);
        const bool chosen = options_.at(i) == selected_;
        if (chosen) {
            QPainterPath fill;
            fill.addRect(segment);
            // Intersecting with the frame gives the first and last segments their rounded outer
            // ends.
            painter.fillPath(frame.intersected(fill), palette().color(QPalette::Highlight));
        }
        if (i > 0) {
            painter.setPen(QPen(colors.outline(), 1));
            painter.drawLine(QPointF(segment.left(), outer.top()), QPointF(segment.left(), outer.bottom()));
        }
        painter.setPen(colors.ink());
        painter.drawText(segment, Qt::AlignCenter, options_.at(i));
    }
    painter.setPen(QPen(colors.outline(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(frame);
    if (hasFocus()) {
        painter.setPen(QPen(colors.accent(), 2));
        painter.drawPath(frame);
    }
}

void PerformanceToggle::choose(int index)
{
    // Out-of-range indexes are dropped here, so the arrow keys can step past either end without a
    // check of their own.
    if (index < 0 || index >= options_.size() || options_.at(index) == selected_) return;
    selected_ = options_.at(index);
    setAccessibleDescription(selected_);
    update();
    // After the event returns: the choice may rebuild the panel and delete this toggle.
    if (onChanged_)
        QMetaObject::invokeMethod(
            this, [callback = onChanged_, chosen = selected_] { callback(chosen); }, Qt::QueuedConnection);
}

void PerformanceToggle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return;
    for (int i = 0; i < options_.size(); ++i) {
        // QRectF::contains counts its edges in, so a point on a shared edge goes to the left
        // segment, which is tested first.
        if (segmentRect(i).contains(event->position())) return choose(i);
    }
}

void PerformanceToggle::keyPressEvent(QKeyEvent *event)
{
    // A selection that is not among the options gives −1: Right then picks the first option and
    // Left does nothing.
    const int current = static_cast<int>(options_.indexOf(selected_));
    if (event->key() == Qt::Key_Left) return choose(current - 1);
    if (event->key() == Qt::Key_Right) return choose(current + 1);
    QWidget::keyPressEvent(event);
}

} // namespace ambrel
