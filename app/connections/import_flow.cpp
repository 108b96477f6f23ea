/*
 * Runs the choosing, previewing and committing of a trade file as coroutine steps passed to the
 * inherited run(), while the screen's overrides decode, send and draw. Choosing drops the old
 * preview, text and name before it reads the new file. A submit either stores the reply and
 * refreshes the view or clears it and hands the answer to committed(). addPreviewArea() has to
 * come before a refresh that has a reply, because the view is placed in that area.
 */
#include "connections/import_flow.h"

#include "core/controller.h"

#include <QFileInfo>
#include <QPointer>

namespace ambrel {

ImportFlowState::ImportFlowState(JournalController &controller, FileKind file, QWidget *parent)
    : FeatureState(parent), controller_(controller), file_(std::move(file))
{
}

void ImportFlowState::invalidate()
{
    preview_.reply.reset();
    clearMessages();
}

void ImportFlowState::addPreviewArea(QVBoxLayout *column)
{
    preview_.area = import_parts::addPreviewArea(column);
}

void ImportFlowState::refreshPreview(bool idle)
{
    preview_.refresh(idle, [this](const boost::json::object &preview) { return buildPreview(preview); });
}

QCoro::Task<> ImportFlowState::choose()
{
    std::function<QCoro::Task<>()> action = [this] { return chooseSteps(); };
    co_await run(std::move(action));
}

QCoro::Task<> ImportFlowState::chooseSteps()
{
    // The widget can be destroyed while the dialog is open, so self is tested before controller_
    // is touched.
    const QPointer<ImportFlowState> self(this);
    const std::optional<QString> path = co_await import_parts::pickFile(file_.dialogTitle, file_.type);
    // A file picked while the user signed out is not the next user's.
    if (!path || !self || !controller_.session().isSignedIn()) co_return;
    // Clearing comes before the read: if readPicked() or decodeFile() throws, the form holds no
    // file instead of the previous one's text.
    invalidate();
    dropFileText();
    fileName_.clear();
    refreshView();

    const QByteArray bytes = import_parts::readPicked(*path, file_.tooLarge);
    takeFileText(decodeFile(bytes));
    fileName_ = QFileInfo(*path).fileName();
    refreshView();
}

QCoro::Task<> ImportFlowState::submit(bool commit)
{
    std::function<QCoro::Task<>()> action = [this, commit] { return submitSteps(commit); };
    co_await run(std::move(action));
}

QCoro::Task<> ImportFlowState::submitSteps(bool commit)
{
    const QPointer<ImportFlowState> self(this);
    std::optional<boost::json::object> answer =
        co_await send(commit ? ImportStep::Commit : ImportStep::Preview);
    if (!self || !answer) co_return;
    if (!commit) {
        preview_.set(std::move(*answer));
        refreshView();
        co_return;
    }
    // Reached only with an answer, so a commit that could not be sent keeps its preview.
    preview_.reply.reset();
    co_await committed(std::move(*answer));
}

} // namespace ambrel
