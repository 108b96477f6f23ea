#pragma once

#include <QList>
#include <QPointer>

class QScrollArea;
class QWidget;

namespace ambrel {

// The scroll offsets of every scroll area around a view, taken when made and put back by
// `restore`: an action that disables its buttons (focus moves on, and the scroll area follows it)
// or rebuilds the cards under the user keeps the page where it was, with its result in sight.
// Scrolls the nearest scroll area around `view` until `view` is in sight, once the pending layout
// has given it its place: a result or error an action shows below the fold is brought up to it.
void revealInScroll(QWidget *view);

class KeptScroll {
public:
    explicit KeptScroll(const QWidget *view);

    // Now and once more after the next layout pass, when the rebuilt content has its height.
    void restore() const;

private:
    struct Offset {
        QPointer<QScrollArea> area;
        int value;
    };
    QList<Offset> offsets_;
};

} // namespace ambrel
