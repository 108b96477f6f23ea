/*
 * Runs a screen's asynchronous action and keeps its busy flag, notice and error. run clears the
 * old messages, awaits the action, stores a failure and then scrolls to the outcome. Each change
 * calls refreshView, where a screen can rebuild its message rows from notices().
 */
#include "ui/features.h"

#include "core/api.h"
#include "ui/kept_scroll.h"
#include "ui/notice.h"

#include <QPointer>
#include <QProgressBar>
#include <QTimer>

namespace ambrel {

FeatureState::FeatureState(QWidget *parent) : QWidget(parent)
{
}

void FeatureState::setNotice(std::optional<QString> text)
{
    notice_ = std::move(text);
    refreshView();
}

void FeatureState::clearMessages()
{
    notice_.reset();
    error_.reset();
    refreshView();
}

void FeatureState::setBusy(bool busy)
{
    busy_ = busy;
    refreshView();
}

QCoro::Task<> FeatureState::run(std::function<QCoro::Task<>()> action)
{
    if (busy_) co_return;
    const int ticket = ++runCounter_;
    // The screen may be destroyed while the action is awaited, so members are touched afterwards
    // only once this is checked.
    QPointer<FeatureState> self(this);
    busy_ = true;
    notice_.reset();
    error_.reset();
    refreshView();

    // Kept local until the screen is known to exist.
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const ApiFailure &caught) {
        failure = caught.message;
    } catch (...) {
        failure = kGenericFailure;
    }
    if (!self || runCounter_ != ticket) co_return;
    // Set before setBusy(false), so a single refresh removes the progress bar and shows the error.
    if (failure) error_ = failure;
    setBusy(false);
    revealMessage();
}

void FeatureState::revealMessage()
{
    // An error takes precedence over a notice.
    const std::optional<QString> &shown = error_ ? error_ : notice_;
    if (!shown) return;
    // The screen has just built its message views; the one with the action's outcome is brought
    // into sight, wherever in the screen its slot is.
    QTimer::singleShot(0, this, [self = QPointer<FeatureState>(this), text = *shown] {
        // The views are rebuilt on each refresh, so the right one is found by its text instead of
        // a stored pointer.
        if (!self) return;
        for (Notice *notice : self->findChildren<Notice *>()) {
            if (notice->isVisible() && notice->text() == text) {
                revealInScroll(notice);
                return;
            }
        }
    });
}

// Every call creates new widgets, which the caller must place or delete.
QList<QWidget *> FeatureState::notices() const
{
    QList<QWidget *> views;
    if (busy_) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("featureProgress"));
        progress->setRange(0, 0); // indeterminate
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        views.append(progress);
    }
    if (error_) views.append(new Notice(*error_, true));
    if (notice_) views.append(new Notice(*notice_));
    return views;
}

} // namespace ambrel
