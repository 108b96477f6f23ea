#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace ambrel {

// Wraps the app's pages; on the desktop it shows its content unchanged.
class DesktopFrame : public QWidget {
    Q_OBJECT
public:
    explicit DesktopFrame(QWidget *parent = nullptr);

    // Shows `child` in place of the previous content, which is retired (deleted once the event
    // loop turns: the change may come from inside it, a sign-out picked in its own menu).
    void setChild(QWidget *child);
    // Deletes the content now, and any replaced content still waiting; for an owner that is being
    // destroyed.
    void deleteChild();
    QWidget *child() const { return child_; }

private:
    QPointer<QWidget> child_;
};

// Guards closing the window for the content it wraps: a close request first
// asks `mayClose`, keeps the window open on a no, and runs `onExit` before the
// window closes for good. Every guard shown in a window is asked, in the order
// they were made.
class DesktopEditGuard : public QWidget {
    Q_OBJECT
public:
    using MayClose = std::function<QCoro::Task<bool>()>;
    using OnExit = std::function<QCoro::Task<>()>;

    DesktopEditGuard(MayClose mayClose, OnExit onExit, QWidget *child, QWidget *parent = nullptr);
    ~DesktopEditGuard() override;

    QWidget *child() const { return child_; }

    // Runs the close request of `window`: true when the window may close, after every onExit ran.
    static QCoro::Task<bool> askToClose(QPointer<QWidget> window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void watchWindow();

    MayClose mayClose_;
    OnExit onExit_;
    QWidget *child_;
    QPointer<QWidget> watched_;
};

} // namespace ambrel
