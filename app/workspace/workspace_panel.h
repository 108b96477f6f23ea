#pragma once

#include "ui/open_workspace_panel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ambrel {

class JournalController;
class WorkspacePanel;

// A one-shot signal that any number of coroutines can wait for. Copies share
// one state, so a waiter keeps it alive after the object that completes it is gone.
class Completion {
public:
    Completion();

    bool isDone() const { return state_->done; }
    // Resumes every waiter from the event loop, never inside the caller. Idempotent.
    void complete();

    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> waiter) { state_->waiters.push_back(waiter); }
    void await_resume() const noexcept {}

private:
    struct State {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> state_;
};

// Completes when `completion` does (holding its own copy, so it outlives the completer).
QCoro::Task<> untilComplete(Completion completion);

// One page of a panel's stack.
struct PanelEntry {
    QString title;
    QPointer<QWidget> child;
    Completion done;
    // The control that had the focus when the page was opened; it gets it back when the page goes.
    QPointer<QWidget> opener;
};

// Placed around a panel's pages, so a page (or anything inside it) finds the
// panel it is shown in with findScope<PanelScope>.
class PanelScope : public QObject {
    Q_OBJECT
public:
    PanelScope(WorkspacePanel *panel, QObject *parent);

    WorkspacePanel *panel() const { return panel_; }

private:
    QPointer<WorkspacePanel> panel_;
};

// The in-window dialog of secondary screens: a titled stack of pages on a
// 520-wide card over a 16 % black barrier that covers the whole window. The
// panel is a child of the window; it deletes itself once closed.
class WorkspacePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kMaxHeight = 660;
    static constexpr int kWindowMargin = 16;
    static constexpr int kRadius = 22;
    static constexpr qreal kBarrierOpacity = 0.16;

    // Shown over `window` at once; listens to `controller` (may be null) for sign-outs.
    WorkspacePanel(QString title, QWidget *child, JournalController *controller, PanelCloseCheck mayClose,
                   QWidget *window);
    ~WorkspacePanel() override;

    // Pushes a page and completes when that page is left (or the panel goes away).
    QCoro::Task<> open(QString title, QWidget *child);
    // One page back; on the first page, close with its check.
    void back();
    // Closes after the close check (when there is one) answers yes. A second
    // call while the check runs is ignored; a failing check keeps the panel open
    // and passes its failure on.
    QCoro::Task<> close();
    // The back action, Escape and a tap on the barrier: they close at once only
    // with one page and no close check, and go back otherwise.
    void dismiss();

    int pageCount() const { return static_cast<int>(pages_.size()); }
    QString topTitle() const;
    QWidget *topPage() const;
    bool isClosing() const { return closing_; }
    bool isClosed() const { return closed_.isDone(); }
    // Completes when the panel has closed.
    Completion closed() const { return closed_; }
    // The card that holds the header and the pages (the barrier is the panel itself).
    QWidget *card() const { return card_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void checkSession();
    void finish();
    void refreshView();
    void place();
    void scrollToTop();
    void releaseFocus();
    void giveFocusBack(const QPointer<QWidget> &opener);

    QPointer<JournalController> controller_;
    PanelCloseCheck mayClose_;
    std::vector<PanelEntry> pages_;
    bool closing_ = false;
    Completion closed_;

    QWidget *card_;
    QToolButton *backButton_;
    QWidget *backGap_;
    QLabel *titleLabel_;
    QScrollArea *body_;
    QWidget *pageColumn_;
    QVBoxLayout *pageLayout_;
};

} // namespace ambrel
