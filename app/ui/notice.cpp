/*
 * Lays out one wrapped label and paints a rounded box behind it, both coloured by the error flag
 * given at construction. The label's colour is set once as a palette role, while the box looks up
 * its colour at each paint. A palette change therefore needs only a repaint here.
 */
#include "ui/notice.h"

#include "ui/palette.h"
#include "ui/styled_text.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ambrel {
namespace {

constexpr int kOuterMargin = 12;
constexpr int kInset = 16;
constexpr qreal kRadius = 16;

} // namespace

Notice::Notice(const QString &text, bool error, QWidget *parent) : QWidget(parent), error_(error)
{
    setObjectName(error ? QStringLiteral("errorNotice") : QStringLiteral("notice"));
    auto *layout = new QVBoxLayout(this);
    // The box is painted 12 pixels inside the top and bottom edges, so the vertical margin is 12 +
    // 16 = 28 to leave 16 between box and text. At the sides the box reaches the edge, and 16 is
    // enough.
    layout->setContentsMargins(kInset, kOuterMargin + kInset, kInset, kOuterMargin + kInset);
    label_ = new StyledText(text, this);
    label_->setFont(textStyleFont(TextRole::bodyMedium));
    label_->setLineHeight(1.5);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(label_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    updateTone();
}

QString Notice::text() const
{
    return label_->text();
}

void Notice::updateTone()
{
    setTone(label_, error_ ? PaletteRole::negative : PaletteRole::ink);
}

void Notice::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

void Notice::paintEvent(QPaintEvent *)
{
    const AppPalette palette = AppPalette::of(this);
    QColor background = palette.fill();
    if (error_) {
        background = palette.negative();
        // The tint is translucent, so what lies behind the notice shows through.
        background.setAlphaF(0.10);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, kOuterMargin, 0, -kOuterMargin), kRadius, kRadius);
}

} // namespace ambrel
