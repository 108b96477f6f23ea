/*
 * Builds the app's window-modal dialogs and lets a coroutine await the answer. confirmLeave,
 * confirmAction and showRecord assemble a dialog from makeDialog, the content and a buttonRow,
 * then hand it to ask, which awaits runDialog and afterwards schedules the deletion. A pressed
 * button passes its result to done(), the finished signal carries it to DialogAwaiter, and the
 * coroutine resumes on a later turn of the event loop. makeDialog has to come first, since it
 * installs the vertical layout the other helpers add to.
 */
#include "ui/dialogs.h"

#include "ui/enter_key.h"

#include "ui/details_list.h"
#include "ui/styled_text.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <coroutine>

namespace ambrel {
namespace {

// A dialog whose first tab stop is a button opens with the focus on itself, so Enter pressed at
// once answers nothing; Tab then reaches the buttons. One with a field opens on the field, as before.
void holdFocusOffButtons(QDialog *dialog)
{
    // A child that was already given the focus keeps it.
    if (dialog->focusWidget()) return;
    // The focus chain is a ring, so coming back to the dialog means it holds no tab stop.
    for (QWidget *stop = dialog->nextInFocusChain(); stop && stop != dialog;
         stop = stop->nextInFocusChain()) {
        // isHidden() rather than isVisible(): before the dialog is shown, none of its children
        // counts as visible.
        if (!dialog->isAncestorOf(stop) || stop->isHidden() || !(stop->focusPolicy() & Qt::TabFocus))
            continue;
        // Only the first tab stop decides: with a button there the dialog takes the focus, with
        // anything else the focus is left alone.
        if (qobject_cast<QAbstractButton *>(stop)) dialog->setFocus(Qt::OtherFocusReason);
        return;
    }
}

// Resumes the awaiting coroutine from the event loop once the dialog finishes
// or is destroyed, whichever comes first.
class DialogAwaiter {
public:
    explicit DialogAwaiter(QDialog *dialog) : dialog_(dialog) {}

    // A null dialog skips the suspension, and the await yields the initial Rejected.
    bool await_ready() const noexcept { return !dialog_; }

    // Both signals are connected before open(), so no result can be missed. Capturing this works
    // because the awaiter is a local of runDialog and stays in that coroutine's frame while it is
    // suspended.
    void await_suspend(std::coroutine_handle<> handle)
    {
        handle_ = handle;
        finished_ = QObject::connect(dialog_, &QDialog::finished, [this](int result) { resume(result); });
        // A dialog deleted with its parent window may never emit finished; without this the
        // coroutine would wait forever.
        destroyed_ = QObject::connect(dialog_, &QObject::destroyed, [this] { resume(QDialog::Rejected); });
        holdFocusOffButtons(dialog_);
        dialog_->open();
    }

    int await_resume() const noexcept { return result_; }

private:
    void resume(int result)
    {
        // Only the first signal counts: the handle is cleared below, so a later one cannot resume
        // the coroutine twice.
        if (!handle_) return;
        QObject::disconnect(finished_);
        QObject::disconnect(destroyed_);
        result_ = result;
        const std::coroutine_handle<> handle = std::exchange(handle_, nullptr);
        // Not inside the dialog's own signal: the coroutine may delete it.
        QMetaObject::invokeMethod(
            qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QPointer<QDialog> dialog_;
    std::coroutine_handle<> handle_;
    QMetaObject::Connection finished_;
    QMetaObject::Connection destroyed_;
    int result_ = QDialog::Rejected;
};

QDialog *makeDialog(QWidget *context, const QString &title)
{
    // The parent is the top-level window, which is what window modality blocks; a null context
    // gives a dialog without a parent.
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    dialog->setMinimumWidth(320);
    layout->setSpacing(16);
    auto *heading = new StyledText(title, TextRole::titleLarge, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(heading);
    return dialog;
}

QPushButton *addButton(QDialog *dialog, QHBoxLayout *row, const QString &text, ButtonVariant variant,
                       int result)
{
    auto *button = new QPushButton(text, dialog);
    setButtonVariant(button, variant);
    // Enter never answers for the user; a button answers only when pressed, or when it has the
    // focus and Space or Enter is pressed on it.
    button->setAutoDefault(false);
    // With autoDefault off, QPushButton no longer reacts to Enter even when focused, so the button
    // serves as its own source here.
    pressOnEnter(button, button);
    row->addWidget(button);
    // done() closes the dialog and emits finished with this result, which becomes the awaited
    // value.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    return button;
}

// Body text wraps at the dialog's reading width.
StyledText *addBody(QDialog *dialog, const QString &text)
{
    auto *body = new StyledText(text, TextRole::bodyMedium, dialog);
    body->setMaximumWidth(520);
    setTone(body, PaletteRole::secondaryInk);
    dialog->layout()->addWidget(body);
    return body;
}

// The leading stretch pushes the buttons to the right, in the order they are added. Call it after
// the content, because the row goes to the bottom of the layout.
QHBoxLayout *buttonRow(QDialog *dialog)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    // The cast is unchecked and relies on makeDialog having installed a QVBoxLayout.
    static_cast<QVBoxLayout *>(dialog->layout())->addLayout(row);
    return row;
}

// Takes over the dialog's deletion. The guard is needed because the dialog may be destroyed with
// its window during the await, and then there is nothing left to delete.
QCoro::Task<bool> ask(QDialog *dialog)
{
    QPointer<QDialog> guard(dialog);
    const int result = co_await runDialog(dialog);
    if (guard) guard->deleteLater();
    co_return result == QDialog::Accepted;
}

} // namespace

QCoro::Task<int> runDialog(QDialog *dialog)
{
    DialogAwaiter awaiter(dialog);
    co_return co_await awaiter;
}

QCoro::Task<bool> confirmDiscard(QWidget *context, bool dirty)
{
    if (!dirty) co_return true;
    co_return co_await confirmLeave(
        context, QStringLiteral("Keep your changes?"),
        QStringLiteral("Save your changes before leaving, or discard this draft."));
}

QCoro::Task<bool> confirmLeave(QWidget *context, QString title, QString body)
{
    QDialog *dialog = makeDialog(context, title);
    addBody(dialog, body);
    QHBoxLayout *row = buttonRow(dialog);
    addButton(dialog, row, QStringLiteral("Keep editing"), ButtonVariant::text, QDialog::Rejected);
    // Accepted sits on the discarding button, so true means leave, while Escape gives Rejected and
    // keeps the editor.
    addButton(dialog, row, QStringLiteral("Discard changes"), ButtonVariant::text, QDialog::Accepted);
    co_return co_await ask(dialog);
}

QCoro::Task<bool> confirmAction(QWidget *context, QString title, QString body, QString confirmLabel)
{
    QDialog *dialog = makeDialog(context, title);
    addBody(dialog, body);
    QHBoxLayout *row = buttonRow(dialog);
    addButton(dialog, row, QStringLiteral("Cancel"), ButtonVariant::text, QDialog::Rejected);
    addButton(dialog, row, confirmLabel, ButtonVariant::filled, QDialog::Accepted);
    co_return co_await ask(dialog);
}

QCoro::Task<> showRecord(QWidget *context, boost::json::object record)
{
    QDialog *dialog = makeDialog(context, QStringLiteral("Record details"));
    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("recordScroll"));
    // The list follows the viewport's width, so with the horizontal bar off it only scrolls up and
    // down.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(650);
    // The list is made without a parent because setWidget takes ownership of it.
    scroll->setWidget(new DetailsList(record, DetailsList::keysOf(record)));
    dialog->layout()->addWidget(scroll);
    QHBoxLayout *row = buttonRow(dialog);
    addButton(dialog, row, QStringLiteral("Close"), ButtonVariant::text, QDialog::Accepted);
    // The answer is dropped: Close and Escape both just end the viewer.
    co_await ask(dialog);
}

} // namespace ambrel
