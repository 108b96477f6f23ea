#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <memory>

namespace ambrel::test {

// Counts the style changes each widget receives (a widget tree moved under an application style
// sheet is styled again, one change per widget).
class StyleChanges : public QObject {
public:
    QHash<const QObject *, int> counts;
    int of(const QObject *widget) const { return counts.value(widget); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange) ++counts[watched];
        return false;
    }
};

// Sets the application's style sheet for one test and puts back the one before when it ends, also
// when a check fails on the way (a sheet left behind would restyle every later test's widgets).
class ScopedStyleSheet {
public:
    explicit ScopedStyleSheet(const QString &sheet);
    ~ScopedStyleSheet();
    ScopedStyleSheet(const ScopedStyleSheet &) = delete;
    ScopedStyleSheet &operator=(const ScopedStyleSheet &) = delete;

private:
    QString before_;
};

// The first visible-or-not child of `root` of type T whose text is `text`.
template <typename T> T *findByText(QWidget &root, const QString &text)
{
    for (T *child : root.findChildren<T *>()) {
        if (child->text() == text) return child;
    }
    return nullptr;
}

// All label and button texts under `root`, for asserting on what a user reads.
QStringList visibleTexts(const QWidget &root);

// Whether `view` is laid out at its full height: at least its minimum, and no scroll area inside it
// that could scroll (so nothing of it is hidden behind a scroll bar of its own).
bool laidOutInFull(const QWidget &view);

// Picks the option labelled `label` from the select's open list, as a user does.
void chooseOption(QComboBox &select, const QString &label);

// How `control` (shown in an active window) paints with and without keyboard focus.
struct FocusLook {
    bool differs = false; // the focused control paints differently
    int accentGained = 0; // pixels of `accent` the focused control has more
};
FocusLook focusLook(QWidget &control, const QColor &accent);

// A shown window of `size` holding `view` in a vertical layout, edge to edge when `edgeToEdge`.
std::unique_ptr<QWidget> windowHolding(QWidget *view, QSize size, bool edgeToEdge = false);

// Runs what the event loop still owes (queued resumptions, zero timers, deferred deletions), so
// tasks that a closed view ended get to finish before the test program exits.
void finishPendingWork();

} // namespace ambrel::test
