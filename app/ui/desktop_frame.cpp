#include "ui/desktop_frame.h"

#include "core/tasks.h"
#include "ui/widget_lifetime.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QVBoxLayout>

#include <vector>

namespace ambrel {
namespace {

// Live guards, oldest first.
std::vector<DesktopEditGuard *> &guards()
{
    static std::vector<DesktopEditGuard *> all;
    return all;
}

// Windows whose close request has been answered yes and may now close.
std::vector<QPointer<QWidget>> &released()
{
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

bool isReleased(QWidget *window)
{
    auto &windows = released();
    std::erase_if(windows, [](const QPointer<QWidget> &entry) { return entry.isNull(); });
    return std::any_of(windows.begin(), windows.end(),
                       [window](const auto &entry) { return entry == window; });
}

QCoro::Task<> closeWhenAllowed(QPointer<QWidget> window)
{
    const bool allowed = co_await DesktopEditGuard::askToClose(window);
    if (!allowed || !window) co_return;
    released().emplace_back(window);
    // Queued: a close asked for inside the window's own close request is ignored by Qt.
    QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}

// One close request at a time per app: a second click while the first is asked is ignored.
bool &asking()
{
    static bool value = false;
    return value;
}

QCoro::Task<> askOnce(QPointer<QWidget> window)
{
    asking() = true;
    try {
        co_await closeWhenAllowed(window);
    } catch (...) {
        // A guard that fails keeps the window open.
    }
    asking() = false;
}

void fill(QWidget *frame, QWidget *child)
{
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

} // namespace

DesktopFrame::DesktopFrame(QWidget *parent) : QWidget(parent)
{
    fill(this, nullptr);
}

void DesktopFrame::setChild(QWidget *child)
{
    if (child_ == child) return;
    retireWidget(child_);
    child_ = child;
    if (child) layout()->addWidget(child);
}

void DesktopFrame::deleteChild()
{
    delete child_;
    deleteRetiredWidgets(this);
}

DesktopEditGuard::DesktopEditGuard(MayClose mayClose, OnExit onExit, QWidget *child, QWidget *parent)
    : QWidget(parent), mayClose_(std::move(mayClose)), onExit_(std::move(onExit)), child_(child)
{
    fill(this, child);
    guards().push_back(this);
}

DesktopEditGuard::~DesktopEditGuard()
{
    std::erase(guards(), this);
}

void DesktopEditGuard::showEvent(QShowEvent *event)
{
    watchWindow();
    QWidget::showEvent(event);
}

void DesktopEditGuard::watchWindow()
{
    QWidget *top = window();
    if (watched_ == top) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = top;
    top->installEventFilter(this);
}

bool DesktopEditGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close || watched != watched_) return QWidget::eventFilter(watched, event);
    if (isReleased(watched_)) return false;
    // Only the oldest guard of the window answers, so the request runs once.
    for (DesktopEditGuard *guard : guards()) {
        if (guard->watched_ != watched_) continue;
        if (guard != this) return false;
        break;
    }
    event->ignore();
    if (!asking()) startDetached(askOnce(watched_));
    return true;
}

QCoro::Task<bool> DesktopEditGuard::askToClose(QPointer<QWidget> window)
{
    std::vector<QPointer<DesktopEditGuard>> asked;
    for (DesktopEditGuard *guard : guards()) {
        if (window && guard->window() == window) asked.emplace_back(guard);
    }
    for (const auto &guard : asked) {
        if (!guard || !guard->mayClose_) continue;
        const bool yes = co_await guard->mayClose_();
        if (!yes) co_return false;
    }
    for (const auto &guard : asked) {
        if (!guard || !guard->onExit_) continue;
        co_await guard->onExit_();
    }
    co_return true;
}

} // namespace ambrel
