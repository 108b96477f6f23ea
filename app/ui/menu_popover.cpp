/*
 * Shows a framed popup at an anchor and keeps its height and position matched to a replaceable
 * body. open() stores the gap and height limit, fixes the width and calls fitHeight(), which
 * measures the body at that width. While the popup is visible, a new body or a layout request from
 * the current one runs fitHeight() again with the stored values. Hiding it by whatever route emits
 * closed().
 */
#include "ui/menu_popover.h"

#include "ui/divider.h"
#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/workspace_popover.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambrel {
namespace {

QToolButton *headerButton(const QString &icon, const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(materialIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setAutoRaise(true);
    return button;
}

} // namespace

MenuPopover::MenuPopover(QWidget *anchor, const QString &closeTip, const QString &backTip)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor)
{
    // Leaves the corners outside the rounded shape from paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoMouseReplay);
    const PopoverLook look = workspacePopoverLook(*this);
    auto *column = new QVBoxLayout(this);
    const int inset = look.borderWidth;
    // The border is painted inside the widget, so its width is added to the padding to keep the
    // content off it.
    column->setContentsMargins(look.padding + QMargins(inset, inset, inset, inset));
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 6, 6);
    header->setSpacing(4);
    back_ = headerButton(QStringLiteral("arrow_back"), backTip, QStringLiteral("popoverBack"), this);
    back_->hide();
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("popoverTitle"));
    // Markup in a title is shown literally instead of being interpreted.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(textStyleFont(TextRole::titleMedium));
    close_ = headerButton(QStringLiteral("close"), closeTip, QStringLiteral("popoverClose"), this);
    header->addWidget(back_);
    header->addWidget(title_, 1);
    header->addWidget(close_);
    column->addLayout(header);
    column->addWidget(new Divider(Qt::Horizontal, 1, this));

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("popoverScroll"));
    // The body follows the viewport's width, so its text can wrap; there is no horizontal scroll
    // bar to reach anything wider.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    connect(close_, &QToolButton::clicked, this, &MenuPopover::hide);
    connect(back_, &QToolButton::clicked, this, &MenuPopover::backRequested);
}

void MenuPopover::setTitle(const QString &title)
{
    title_->setText(title);
}

void MenuPopover::setBackVisible(bool visible)
{
    back_->setVisible(visible);
}

void MenuPopover::setBody(QWidget *body)
{
    // takeWidget() hands ownership back, which allows the deferred delete; setWidget() on its own
    // would delete the old body at once.
    if (QWidget *old = scroll_->takeWidget()) {
        old->removeEventFilter(this);
        old->hide();
        old->deleteLater();
    }
    body_ = body;
    if (!body_) return;
    body_->setAutoFillBackground(false);
    body_->installEventFilter(this);
    scroll_->setWidget(body_);
    // A hidden popover is not measured here, since open() does that before showing it.
    if (isVisible()) fitHeight();
}

void MenuPopover::open(int gap, int maxWidth, int maxHeight)
{
    if (!anchor_) return;
    const QWidget *window = anchor_->window();
    gap_ = gap;
    maxHeight_ = maxHeight;
    // With `maxWidth` 360, a window 400 wide gives min(376, 360) = 360 and one 300 wide gives 276.
    // The outer max keeps a window narrower than 24 from giving a negative width.
    setFixedWidth(std::max(0, std::min(window->width() - 24, maxWidth)));
    // Needs the width set above, and runs before show() so that the popup appears at its final
    // size and place.
    fitHeight();
    show();
    raise();
    activateWindow();
}

void MenuPopover::fitHeight()
{
    if (!anchor_) return;
    const QMargins margins = layout()->contentsMargins();
    // Item 0 is the header row, so it must stay first in the column; the extra 1 is the divider.
    const int headerHeight = layout()->itemAt(0)->sizeHint().height() + 1;
    const int bodyWidth = width() - margins.left() - margins.right();
    int bodyHeight = 0;
    if (body_) {
        // Applies the style first, as it can change fonts and so the measured height.
        body_->ensurePolished();
        // A layout whose height does not depend on its width gives a negative result, as does a
        // body without a layout; both fall back to the size hint.
        bodyHeight = body_->layout() ? body_->layout()->totalHeightForWidth(bodyWidth) : -1;
        if (bodyHeight < 0) bodyHeight = body_->sizeHint().height();
    }
    const int wanted = margins.top() + headerHeight + bodyHeight + margins.bottom();
    // With margins of 8, a header of 41, a body of 500 and a limit of 400, 557 is wanted and 400
    // is used, so the body scrolls. The lower bound, here 49, keeps the header whole even under a
    // smaller limit.
    setFixedHeight(std::max(margins.top() + headerHeight, std::min(wanted, maxHeight_)));
    // The position is worked out from the new size, so this has to follow the resize.
    move(workspacePopoverPosition(*anchor_, size(), gap_));
}

void MenuPopover::paintEvent(QPaintEvent *)
{
    const PopoverLook look = workspacePopoverLook(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal half = look.borderWidth / 2.0;
    QPainterPath shape;
    // A stroke is centred on its path: a border of 2 moves the path in by 1, and the outer edge
    // then meets the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), look.cornerRadius,
                         look.cornerRadius);
    painter.fillPath(shape, look.background);
    if (look.borderWidth > 0) painter.strokePath(shape, QPen(look.border, look.borderWidth));
}

void MenuPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

bool MenuPopover::eventFilter(QObject *watched, QEvent *event)
{
    // The body's layout request signals that its content changed size. The event is only observed
    // here, so the body still handles it itself.
    if (watched == body_ && event->type() == QEvent::LayoutRequest && isVisible()) fitHeight();
    return QFrame::eventFilter(watched, event);
}

} // namespace ambrel
