/*
 * Holds what the workspace shows (page, journal section, reviewed trade with its queue, requested
 * connections account) and changes it only after the open editors agree. Operations that move the
 * view follow one path: await guard(), check that this object still exists, set the fields, then
 * emit changed(). Beside that, it moves the review queue to each new journal answer, keeps a
 * device notes store that a timer rescans, and decides whether first-run setup is needed.
 */
#include "workspace/workspace_state.h"

#include "account/profile_screen.h"
#include "core/controller.h"
#include "core/device_notes.h"
#include "core/heap_release.h"
#include "core/logging.h"
#include "core/tasks.h"
#include "core/trade_records.h"
#include "ui/navigation.h"
#include "ui/open_workspace_panel.h"

#include <utility>

namespace ambrel {
namespace {

// The pointer is a by-value parameter, so it lives in this coroutine's frame and does not depend
// on the closure that started it. With the state gone there is nothing left to ask, and the panel
// may close.
QCoro::Task<bool> profileMayClose(QPointer<WorkspaceState> state)
{
    if (!state) co_return true;
    co_return co_await state->mayCloseProfile();
}

} // namespace

WorkspaceState::WorkspaceState(JournalController &controller, QWidget &view, WorkspaceTiming timing)
    : QObject(&view), controller_(controller), view_(&view)
{
    notesTimer_.setInterval(timing.notesRescan);
    connect(&notesTimer_, &QTimer::timeout, this, &WorkspaceState::rescanNotes);
    notesTimer_.start();
    followedJournal_ = controller_.journalData().journal().get();
    connect(&controller_.journalData(), &JournalData::changed, this, &WorkspaceState::followJournal);
    startDetached(openNotes());
}

void WorkspaceState::followJournal()
{
    // A queue of the controller's journal refers to that answer's records; once the controller
    // replaces it, the queue moves over to the new one rather than keeping the old one alive.
    const RecordDocument &journal = controller_.journalData().journal();
    // The old address is used only for comparison and never dereferenced, as that journal may
    // already be freed.
    const RecordValue *before = std::exchange(followedJournal_, journal.get());
    const RecordDocument &owner = reviewQueue_.owner();
    // Leaves the queue alone when it has no owner, came from something other than the previous
    // journal, or already belongs to the current one.
    if (!owner || owner.get() != before || owner == journal) return;
    freeOnWorker(this,
                 std::exchange(reviewQueue_, reviewQueue_.rebasedOn(controller_.journalData().journal())));
}

void WorkspaceState::closeReview()
{
    reviewedTrade_.reset();
    reviewQueue_ = TradeQueue();
}

WorkspaceState::~WorkspaceState()
{
    notesTimer_.stop();
    if (deviceNotes_) deviceNotes_->dispose();
}

void WorkspaceState::rescanNotes()
{
    if (deviceNotes_) startDetached(deviceNotes_->refresh());
}

QCoro::Task<> WorkspaceState::openNotes()
{
    // Guards the code after the first await: the folder may arrive when the workspace is gone or
    // another user has signed in, and must not be opened for them.
    const QPointer<WorkspaceState> self(this);
    const std::optional<QString> user = controller_.session().userId();
    if (!user) co_return;
    try {
        const QString base = controller_.api().baseText();
        const QString folder = co_await DeviceNotes::directory(base, *user);
        if (!self || !view_ || controller_.session().userId() != user) {
            qCDebug(logStores) << "the device notes folder arrived after its user left; dropped";
            co_return;
        }
        deviceNotes_ = std::make_unique<DeviceNotes>(folder);
        // Announced before the first refresh, so the store is available to listeners while its
        // notes are still being read.
        Q_EMIT changed();
        co_await deviceNotes_->refresh();
    } catch (...) {
        // The workspace works without a notes store.
        qCDebug(logStores) << "opening the device notes store failed:"
                           << failureSummary(std::current_exception());
    }
}

// ---- the guard

QCoro::Task<bool> WorkspaceState::askEditor(QPointer<QWidget> editor)
{
    // A null editor, or one that is not LeaveGuarded, has no objection: the cast gives null and
    // the answer is yes.
    auto *guarded = dynamic_cast<LeaveGuarded *>(editor.data());
    if (!guarded) co_return true;
    co_return co_await guarded->mayLeave();
}

QCoro::Task<bool> WorkspaceState::mayCloseProfile()
{
    co_return co_await askEditor(profileEditor_);
}

// Asks in turn the review's editor, the editor of the current page and the profile's, and stops at
// the first no. Editors of pages not shown are skipped by the short-circuit, so they are not
// awaited at all.
QCoro::Task<bool> WorkspaceState::guard()
{
    const QPointer<WorkspaceState> self(this);
    // Each answer is awaited into a name first: see the rule in core/tasks.h.
    bool allowed = !reviewedTrade_ || co_await askEditor(reviewEditor_);
    if (!allowed || !self) co_return false;
    allowed = page_ != pages::kPlaybooks || co_await askEditor(playbooksEditor_);
    if (!allowed || !self) co_return false;
    allowed = page_ != pages::kCalendar || co_await askEditor(calendarEditor_);
    if (!allowed || !self) co_return false;
    allowed = co_await mayCloseProfile();
    // A yes counts only if the state and its view outlived the last question.
    co_return allowed &&self &&view_;
}

// ---- operations

QCoro::Task<> WorkspaceState::navigate(int page, QString section, std::optional<QString>)
{
    // Only the shell's own pages can be shown.
    if (page < pages::kOverview || page > pages::kConnections) co_return;
    const QPointer<WorkspaceState> self(this);
    const bool allowed = co_await guard();
    if (!allowed || !self) co_return;
    page_ = page;
    if (page == pages::kJournal) journalSection_ = section;
    // Cleared so that reaching the Connections page by plain navigation carries no account from an
    // earlier request.
    connectionsAccount_.reset();
    closeReview();
    Q_EMIT changed();
}

QCoro::Task<> WorkspaceState::openConnections(QString accountId)
{
    const QPointer<WorkspaceState> self(this);
    const bool allowed = co_await guard();
    if (!allowed || !self) co_return;
    page_ = pages::kConnections;
    connectionsAccount_ = std::move(accountId);
    // The count sets requests apart even when the same account is asked for twice in a row.
    ++connectionsRequest_;
    closeReview();
    Q_EMIT changed();
}

QCoro::Task<> WorkspaceState::openReview(boost::json::object trade, TradeQueue queue)
{
    const QPointer<WorkspaceState> self(this);
    const bool allowed = co_await guard();
    if (!allowed || !self) co_return;
    // A review lies over the journal page, so closing it leaves the user there, whichever page it
    // was opened from.
    page_ = pages::kJournal;
    reviewedTrade_ = std::move(trade);
    reviewQueue_ = std::move(queue);
    Q_EMIT changed();
}

QCoro::Task<bool> WorkspaceState::allowScopeChange()
{
    const QPointer<WorkspaceState> self(this);
    const bool allowed = co_await guard();
    if (!allowed || !self) co_return false;
    // The review is closed only once the guard has agreed.
    if (reviewedTrade_) {
        closeReview();
        Q_EMIT changed();
    }
    co_return true;
}

QCoro::Task<> WorkspaceState::changeScope(std::function<QCoro::Task<>()> action)
{
    const QPointer<WorkspaceState> self(this);
    const bool allowed = co_await allowScopeChange();
    if (!allowed || !self) co_return;
    // The action is a by-value parameter, so the frame keeps its captures alive until the awaited
    // task ends.
    co_await action();
}

QCoro::Task<> WorkspaceState::openProfile()
{
    const QPointer<WorkspaceState> self(this);
    const bool allowed = co_await guard();
    if (!allowed || !self || !view_) co_return;
    // Created only after the guard has agreed, so a refusal leaves no unowned screen behind.
    auto *screen = new ProfileScreen(controller_, true);
    setProfileEditor(&screen->state());
    const QPointer<WorkspaceState> state(this);
    const auto mayClose = [state] { return profileMayClose(state); };
    co_await openWorkspacePanel(view_, QStringLiteral("Profile"), screen, &controller_, mayClose);
}

// ---- the review queue

int WorkspaceState::reviewPosition() const
{
    // The result is -1 without a review, without an id, or when the id is not in the queue.
    if (!reviewedTrade_) return -1;
    // A null "id" is no id: trades without one never match each other.
    const auto *id = recordValue(*reviewedTrade_, "id");
    if (!id) return -1;
    for (std::size_t i = 0; i < reviewQueue_.size(); ++i)
        if (reviewQueue_.hasId(i, *id)) return static_cast<int>(i);
    return -1;
}

bool WorkspaceState::hasNext() const
{
    // The size is cast before subtracting: an empty queue gives -1, where the unsigned size would
    // wrap around. A trade outside a queue of three gives -1 < 2, so there is a next one, at index
    // 0.
    return reviewPosition() < static_cast<int>(reviewQueue_.size()) - 1;
}

QCoro::Task<> WorkspaceState::step(int delta)
{
    const QPointer<WorkspaceState> self(this);
    const int target = reviewPosition() + delta;
    // Checked before the guard, so a step past either end asks no editor: from position 0, a delta
    // of -1 gives -1 and returns.
    if (target < 0 || target >= static_cast<int>(reviewQueue_.size())) co_return;
    const bool allowed = co_await guard();
    if (!allowed || !self || !reviewedTrade_) co_return;
    reviewedTrade_ = reviewQueue_[static_cast<std::size_t>(target)];
    Q_EMIT changed();
}

// ---- setup

void WorkspaceState::takeSetupDecision()
{
    // Once setup is needed it stays so until finishSetup(), even if a later refresh brings other
    // data.
    if (needsSetup_) return;
    if (!controller_.journalData().performance() || !controller_.journalData().journal() ||
        controller_.journalData().refreshing())
        return;
    needsSetup_ = !controller_.hasJournalSource();
}

void WorkspaceState::finishSetup()
{
    needsSetup_ = false;
    Q_EMIT changed();
}

} // namespace ambrel
