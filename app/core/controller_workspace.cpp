// The app-state controller's requests for the workspace documents and the notifications.
#include "core/controller.h"

#include "core/document_requests.h"
#include "core/inbox_requests.h"
#include "core/logging.h"
#include "core/tasks.h"

namespace ambrel {

QCoro::Task<> JournalController::loadWorkspace()
{
    const QPointer<JournalController> self(this);
    const std::optional<QString> id = session_.userId();
    if (!id) co_return;
    const WorkspaceAnswers answers = co_await fetchWorkspace();
    if (!self) co_return;
    applyWorkspace(id, answers);
}

QCoro::Task<JournalController::WorkspaceAnswers> JournalController::fetchWorkspace()
{
    // Started here, in this order; settleAll only waits for them.
    auto playbookTask = workspaceDocuments(*this, QStringLiteral("playbook"));
    auto viewTask = workspaceDocuments(*this, QStringLiteral("view"));
    auto preferenceTask = workspaceDocuments(*this, QStringLiteral("preferences"));
    auto [playbooks, views, preferences] =
        co_await settleAll(std::move(playbookTask), std::move(viewTask), std::move(preferenceTask));
    co_return WorkspaceAnswers{std::move(playbooks), std::move(views), std::move(preferences)};
}

void JournalController::applyWorkspace(const std::optional<QString> &id, const WorkspaceAnswers &answers)
{
    try {
        if (const auto failure = firstFailure(answers.playbooks, answers.views, answers.preferences))
            std::rethrow_exception(failure);
        if (!sameUser(id)) return;
        documents_.apply(answers.playbooks.value, answers.views.value, answers.preferences.value);
        notify();
    } catch (...) {
        qCDebug(logController) << "loading the workspace documents failed:"
                               << failureSummary(std::current_exception());
        if (sameUser(id)) documents_.setNotLoaded();
    }
}

QCoro::Task<JsonDocument> JournalController::saveDocument(QString kind, QString key,
                                                          boost::json::value document,
                                                          std::optional<std::int64_t> revision)
{
    const QPointer<JournalController> self(this);
    const JsonDocument stored = co_await storeWorkspaceDocument(*this, std::move(kind), std::move(key),
                                                                std::move(document), revision);
    if (!self) throw ApiFailure(kGenericFailure);
    co_await loadWorkspace();
    if (!self) throw ApiFailure(kGenericFailure);
    co_return stored;
}

QCoro::Task<> JournalController::refreshNotifications()
{
    const QPointer<JournalController> self(this);
    if (disposed_ || !session_.isSignedIn()) co_return;
    const std::optional<QString> id = session_.userId();
    const quint64 marks = inbox_.readMarks();
    try {
        const JsonDocument snapshot = co_await notificationSnapshot(*this);
        if (!self) co_return;
        if (!snapshot->is_object() || !sameUser(id)) co_return;
        // A key marked read while this snapshot was on its way is not in it yet; it stays read.
        if (inbox_.applyFetched(*snapshot, marks)) notify();
    } catch (...) {
        // Shown nowhere: a 401 has already signed the user out inside request().
        qCDebug(logController) << "GET /notifications failed:" << failureSummary(std::current_exception());
    }
}

QCoro::Task<> JournalController::markNotificationsRead(QStringList keys)
{
    const QPointer<JournalController> self(this);
    const std::optional<QString> id = session_.userId();
    // Every key is sent, a batch at a time, so none comes back unread at the next snapshot; only the
    // keys of batches the service took are read here, also when a later batch fails.
    bool marked = false;
    for (qsizetype start = 0; start < keys.size(); start += kReadBatch) {
        const QStringList batch = keys.mid(start, kReadBatch);
        try {
            co_await sendNotificationsRead(*this, batch);
        } catch (...) {
            if (self && marked && !disposed_ && session_.userId() == id) notify();
            throw;
        }
        if (!self) co_return;
        if (disposed_ || session_.userId() != id) co_return;
        inbox_.markRead(batch);
        marked = true;
    }
    if (marked || keys.isEmpty()) notify();
}

} // namespace ambrel
