/*
 * Shows a chart picture in a modal-style dialog, where it can be zoomed and dragged. The view
 * keeps two values, a zoom relative to the fitted size and an offset of the picture's centre from
 * its own centre; pictureRect() derives the painted place from them. Wheel and mouse events go
 * through setZoom() and panBy(), which limit the offset before repainting.
 */
#include "journal/trade_chart_dialog.h"

#include "ui/dialogs.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ambrel {
namespace {

constexpr int kBoxWidth = 900;
constexpr double kBoxHeightShare = 0.65;
// One wheel notch zooms by this factor.
constexpr double kWheelStep = 1.15;

// A window 1000 high gives a box 650 high, no window counts as 600 and gives 390, and a very low
// window stops at 120.
QSize chartBox(const QWidget *context)
{
    const QWidget *window = context ? context->window() : nullptr;
    const int height = window ? window->height() : 600;
    return {kBoxWidth, std::max(120, static_cast<int>(std::lround(height * kBoxHeightShare)))};
}

} // namespace

TradeChartView::TradeChartView(QImage image, QSize box, QWidget *parent)
    : QWidget(parent), image_(std::move(image)), box_(box)
{
    setObjectName(QStringLiteral("tradeChartView"));
    setFixedSize(box_);
    setCursor(Qt::OpenHandCursor);
}

// The smaller ratio lets the whole picture fit: 1800 by 600 in a box of 900 by 650 gives min(0.5,
// 1.08) = 0.5. A null image has no size to divide by, hence the early 1.0.
double TradeChartView::fitScale() const
{
    if (image_.isNull()) return 1.0;
    return std::min(double(width()) / image_.width(), double(height()) / image_.height());
}

QRectF TradeChartView::pictureRect() const
{
    const double scale = fitScale() * zoom_;
    const QSizeF size(image_.width() * scale, image_.height() * scale);
    const QPointF centre = QRectF(rect()).center() + offset_;
    return {centre - QPointF(size.width() / 2, size.height() / 2), size};
}

void TradeChartView::setZoom(double zoom, std::optional<QPointF> anchor)
{
    const double next = std::clamp(zoom, kMinZoom, kMaxZoom);
    // The point under the anchor stays where it is.
    const QPointF pivot = anchor.value_or(QRectF(rect()).center()) - QRectF(rect()).center();
    // Must run while zoom_ still holds the old value. With offset 0, a pivot 100 right of the
    // centre and zoom going from 1 to 2, the offset becomes 100 + (0 - 100) * 2 = -100, so the
    // picture point that was at 100 lands at 200 - 100 = 100 again.
    offset_ = pivot + (offset_ - pivot) * (next / zoom_);
    zoom_ = next;
    clampOffset();
    update();
}

void TradeChartView::panBy(QPointF delta)
{
    offset_ += delta;
    clampOffset();
    update();
}

// A picture larger than the view moves only as far as its edges; a smaller one stays centred.
void TradeChartView::clampOffset()
{
    const double scale = fitScale() * zoom_;
    // A picture drawn 1800 wide in a view of 900 may move 450 either way; one narrower than the
    // view gets 0.
    const double spareX = std::max(0.0, (image_.width() * scale - width()) / 2);
    const double spareY = std::max(0.0, (image_.height() * scale - height()) / 2);
    offset_.setX(std::clamp(offset_.x(), -spareX, spareX));
    offset_.setY(std::clamp(offset_.y(), -spareY, spareY));
}

void TradeChartView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    painter.drawImage(pictureRect(), image_);
}

void TradeChartView::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 units for a usual wheel notch. Finer devices send less: 60 is half a notch
    // and zooms by the square root of the step.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    setZoom(zoom_ * std::pow(kWheelStep, notches), event->position());
    event->accept();
}

void TradeChartView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) return;
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void TradeChartView::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragFrom_) return;
    panBy(event->position() - *dragFrom_);
    // Moves on even when the offset was stopped at an edge, so dragging back takes effect at once.
    dragFrom_ = event->position();
}

void TradeChartView::mouseReleaseEvent(QMouseEvent *)
{
    dragFrom_.reset();
    setCursor(Qt::OpenHandCursor);
}

// The title and picture are taken by value because the coroutine keeps running after the caller's
// expression has ended.
QCoro::Task<> showTradeChart(QWidget *context, QString title, QByteArray picture)
{
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("tradeChartDialog"));
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(16);
    auto *heading = new StyledText(title, TextRole::titleLarge, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(heading);

    const QSize box = chartBox(context);
    const QImage image = QImage::fromData(picture);
    if (image.isNull()) {
        auto *failed =
            new StyledText(QStringLiteral("This chart could not be opened."), TextRole::bodyMedium, dialog);
        failed->setObjectName(QStringLiteral("chartFailed"));
        failed->setAlignment(Qt::AlignCenter);
        failed->setFixedSize(box);
        setTone(failed, PaletteRole::muted);
        layout->addWidget(failed);
    } else {
        layout->addWidget(new TradeChartView(image, box, dialog));
    }

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    setButtonVariant(close, ButtonVariant::text);
    close->setAutoDefault(false);
    row->addWidget(close);
    layout->addLayout(row);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);

    // The dialog is a child of the window, if there is one, and goes with it if that closes during
    // the wait; the guard then prevents a second deletion.
    QPointer<QDialog> guard(dialog);
    co_await runDialog(dialog);
    if (guard) guard->deleteLater();
}

} // namespace ambrel
