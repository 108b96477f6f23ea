/*
 * Keeps one message widget over the bottom of a window and reuses it for each message. showMessage
 * fills the label and button, positions the bar, raises it and starts the timer; the timeout and a
 * button press both end in dismiss, which resets that state. While the bar shows, an event filter
 * on the window calls place again at each resize. Callers reach the bar from a view through the
 * static lookup, which can return null.
 */
#include "ui/snack_bar.h"

#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/text_scale.h"
#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace ambrel {
namespace {

constexpr int kMargin = 16;
constexpr int kMaxWidth = 640;

} // namespace

SnackBar::SnackBar(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(8);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("snackBarMessage"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(appFont(14 * textScaleFactor()));
    label_->setMinimumHeight(36);
    layout->addWidget(label_, 1);
    actionButton_ = new QPushButton(this);
    actionButton_->setObjectName(QStringLiteral("snackBarAction"));
    setButtonVariant(actionButton_, ButtonVariant::text);
    actionButton_->hide();
    layout->addWidget(actionButton_);
    connect(actionButton_, &QPushButton::clicked, this, [this] {
        // The copy comes first because dismiss empties onAction_. Dismissing before the call lets
        // the action show a message of its own without it being hidden straight away.
        const auto action = onAction_;
        dismiss();
        if (action) action();
    });

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &SnackBar::dismiss);
    if (window) window->installEventFilter(this);
    hide();
}

SnackBar *SnackBar::of(const QWidget *view)
{
    for (const QWidget *window = view ? view->window() : nullptr; window;) {
        // The search is recursive, so it also finds bars inside dialogs parented to this window;
        // comparing window() skips those.
        for (SnackBar *bar : window->findChildren<SnackBar *>()) {
            if (bar->window() == window) return bar;
        }
        const QWidget *below = window->parentWidget();
        window = below ? below->window() : nullptr;
    }
    return nullptr;
}

void SnackBar::showMessage(const QString &message, std::optional<SnackBarAction> action,
                           std::chrono::milliseconds duration)
{
    label_->setText(message);
    onAction_ = action ? action->onPressed : std::function<void()>();
    actionButton_->setVisible(bool(action));
    if (action) actionButton_->setText(action->label);
    showing_ = true;
    // Light text and an inverse accent on the inverse (ink) background.
    const AppPalette palette = AppPalette::of(this);
    label_->setStyleSheet(QStringLiteral("color: %1;").arg(palette.canvas().name()));
    actionButton_->setStyleSheet(
        QStringLiteral("color: %1;").arg(AppPalette(!palette.dark()).accent().name()));
    place();
    show();
    raise();
    // Starting a running timer restarts it, so a replacing message gets its full duration, not
    // what the previous one left.
    timer_.start(duration);
}

void SnackBar::dismiss()
{
    timer_.stop();
    showing_ = false;
    onAction_ = {};
    label_->clear();
    hide();
}

QString SnackBar::message() const
{
    return showing_ ? label_->text() : QString();
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && showing_) place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::place()
{
    const QWidget *window = parentWidget();
    if (!window) return;
    const int width = qMin(kMaxWidth, window->width() - 2 * kMargin);
    // The label wraps, so the height depends on the width chosen above: a window 1000 wide gives a
    // bar of 640 at x 180, one 400 wide gives 368 at x 16. The bottom margin is fixed, so a longer
    // message grows upwards.
    const int height =
        layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - kMargin, width, height);
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppPalette::of(this).ink());
    painter.drawRoundedRect(QRectF(rect()), metrics::kControlRadius, metrics::kControlRadius);
}

} // namespace ambrel
