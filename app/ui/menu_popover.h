#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;
class QScrollArea;
class QToolButton;

namespace ambrel {

// The popover of the bell, the news ticker and the broker menu: a popup window in the workspace's
// menu look with a header row (an optional back arrow, the title, a close button), a divider and a
// body that scrolls. Clicking outside closes it; the click that does so is not passed on, so pressing
// the anchor again only closes it. Closing hides it; the owner keeps it for the next opening.
class MenuPopover : public QFrame {
    Q_OBJECT
public:
    // `anchor` is also the parent; `closeTip` and `backTip` are the buttons' tooltips.
    MenuPopover(QWidget *anchor, const QString &closeTip, const QString &backTip = QString());

    void setTitle(const QString &title);
    void setBackVisible(bool visible);
    // Shows `body` in place of the current one, which is hidden and deleted on a later turn of the
    // event loop (it may be the one whose signal asked for the change).
    void setBody(QWidget *body);
    QWidget *body() const { return body_; }

    // Opens `gap` below the anchor, as wide as the window less 24 (at most `maxWidth`) and no taller
    // than `maxHeight`.
    void open(int gap, int maxWidth, int maxHeight);
    bool isOpen() const { return isVisible(); }
    // Fits the height to the body again (a story that arrived, an item that unfolded).
    void fitHeight();

Q_SIGNALS:
    void closed();
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> anchor_;
    QToolButton *back_;
    QLabel *title_;
    QToolButton *close_;
    QScrollArea *scroll_;
    QWidget *body_ = nullptr;
    int maxHeight_ = 0;
    int gap_ = 0;
};

} // namespace ambrel
