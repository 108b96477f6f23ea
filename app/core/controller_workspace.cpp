// Workspace documents and notifications of the app-state controller.
#include "core/controller.h"

#include "core/format_settings.h"
#include "core/formatting.h"
#include "core/logging.h"
#include "core/mt5_runner.h"
#include "core/tasks.h"
#include "core/trade_records.h"

#include <boost/json/array.hpp>

namespace ambrel {
namespace {

constexpr HttpMethod kGet = HttpMethod::Get;
constexpr HttpMethod kPost = HttpMethod::Post;
constexpr HttpMethod kPut = HttpMethod::Put;

std::vector<boost::json::object> copiesOf(const JsonDocument &list)
{
    if (!list->is_array()) throw JsonShapeError("the documents answer is not a list");
    std::vector<boost::json::object> records;
    for (const auto &item : list->get_array()) {
        if (!item.is_object()) throw JsonShapeError("a document record is not an object");
        records.push_back(item.get_object());
    }
    return records;
}

// A snapshot list: none for absent or null, the list itself, or a failure for anything else.
std::optional<const boost::json::array *> listAt(const boost::json::object &snapshot, const char *key,
                                                 bool &bad)
{
    const auto *value = snapshot.if_contains(key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_array()) bad = true;
    return value->if_array();
}

// A runner's urgent alert as a notification item.
boost::json::object syncAlertItem(const boost::json::object &alert, const QString &label)
{
    const auto textOf = [&alert](const char *key) { return recordText(alert, key).value_or(QString()); };
    QStringList body;
    if (alert.contains("label")) body.append(textOf("label"));
    body.append(textOf("message"));
    const QString id = QStringLiteral("sync-") + textOf("id") + QLatin1Char('-') + textOf("title");
    return {{"id", id.toStdString()},
            {"kind", "sync"},
            {"broker", label.toStdString()},
            {"title", textOf("title").toStdString()},
            {"body", body.join(QLatin1Char('\n')).toStdString()}};
}

// The display preferences of a display record, or the defaults without one.
boost::json::object preferencesOf(const std::optional<boost::json::object> &display)
{
    if (display) {
        if (const auto *document = display->if_contains("document")) {
            if (!document->is_object()) throw JsonShapeError("the display preferences are not an object");
            return document->get_object();
        }
    }
    return {{"density", "compact"}, {"date_format", "MMM d, yyyy"}, {"group_numbers", true}};
}

} // namespace

QCoro::Task<> JournalController::loadWorkspace()
{
    const QPointer<JournalController> self(this);
    const std::optional<QString> id = userId();
    if (!id) co_return;
    try {
        static const QString playbookPath = QStringLiteral("/workspace/documents/playbook");
        static const QString viewPath = QStringLiteral("/workspace/documents/view");
        static const QString preferencesPath = QStringLiteral("/workspace/documents/preferences");
        // Started here, in this order; settleAll only waits for them.
        auto playbookTask = request(kGet, playbookPath);
        auto viewTask = request(kGet, viewPath);
        auto preferenceTask = request(kGet, preferencesPath);
        const auto [playbookList, viewList, preferenceList] =
            co_await settleAll(std::move(playbookTask), std::move(viewTask), std::move(preferenceTask));
        if (!self) co_return;
        if (const auto failure = firstFailure(playbookList, viewList, preferenceList))
            std::rethrow_exception(failure);
        if (!sameUser(id)) co_return;

        auto playbookRecords = copiesOf(playbookList.value);
        auto viewRecords = copiesOf(viewList.value);
        std::optional<boost::json::object> display;
        for (auto &record : copiesOf(preferenceList.value)) {
            const auto *key = record.if_contains("document_key");
            if (key && key->is_string() && key->get_string() == "display") {
                display = std::move(record);
                break;
            }
        }
        // Read before anything is replaced, so an answer that fails here leaves no part applied.
        const boost::json::object settings = preferencesOf(display);
        playbooks_ = std::move(playbookRecords);
        views_ = std::move(viewRecords);
        display_ = std::move(display);
        workspaceLoaded_ = true;
        FormatSettings::setFromDisplayDocument(settings);
        notify();
    } catch (...) {
        qCDebug(logController) << "loading the workspace documents failed:"
                               << failureSummary(std::current_exception());
        if (sameUser(id)) workspaceLoaded_ = false;
    }
}

boost::json::object JournalController::preferences() const
{
    return preferencesOf(display_);
}

QCoro::Task<JsonDocument> JournalController::saveDocument(QString kind, QString key,
                                                          boost::json::value document,
                                                          std::optional<std::int64_t> revision)
{
    const QPointer<JournalController> self(this);
    boost::json::object body{{"document", std::move(document)}};
    if (revision) body["expected_revision"] = *revision;
    const QString path =
        QStringLiteral("/workspace/documents/") + pathSegment(kind) + QLatin1Char('/') + pathSegment(key);
    const JsonDocument stored = co_await request(kPut, path, boost::json::value(std::move(body)));
    if (!self) throw ApiFailure(kGenericFailure);
    if (!stored->is_object()) throw JsonShapeError("the stored document is not an object");
    co_await loadWorkspace();
    if (!self) throw ApiFailure(kGenericFailure);
    co_return stored;
}

bool JournalController::applySnapshot(const boost::json::value &snapshot)
{
    const auto *object = snapshot.if_object();
    if (!object) return false;
    bool bad = false;
    const auto items = listAt(*object, "items", bad);
    const auto keys = listAt(*object, "read_keys", bad);
    if (bad) return false;

    std::vector<boost::json::object> notifications;
    if (items) {
        for (const auto &item : **items) {
            if (!item.is_object()) return false;
            notifications.push_back(item.get_object());
        }
    }
    QSet<QString> readKeys;
    if (keys) {
        for (const auto &key : **keys)
            readKeys.insert(plainText(key));
    }
    notifications_ = std::move(notifications);
    readKeys_ = std::move(readKeys);
    return true;
}

QCoro::Task<> JournalController::refreshNotifications()
{
    const QPointer<JournalController> self(this);
    if (disposed_ || !isSignedIn()) co_return;
    const std::optional<QString> id = userId();
    const quint64 marks = readMarks_;
    try {
        static const QString path = QStringLiteral("/notifications");
        const JsonDocument snapshot = co_await request(kGet, path);
        if (!self) co_return;
        if (!snapshot->is_object() || !sameUser(id)) co_return;
        // A key marked read while this snapshot was on its way is not in it yet; it stays read.
        const QSet<QString> markedMeanwhile = readMarks_ != marks ? readKeys_ : QSet<QString>();
        if (applySnapshot(*snapshot)) {
            readKeys_.unite(markedMeanwhile);
            notify();
        }
    } catch (...) {
        // Shown nowhere: a 401 has already signed the user out inside request().
        qCDebug(logController) << "GET /notifications failed:" << failureSummary(std::current_exception());
    }
}

std::vector<boost::json::object> JournalController::notificationItems() const
{
    std::vector<boost::json::object> items;
    for (const Mt5Runner *runner : {mt5_.runner.get(), mt4_.runner.get()}) {
        for (const auto &alert : runner->syncAlerts()) {
            const auto *urgent = alert.if_contains("urgent");
            if (!urgent || !urgent->is_bool() || !urgent->get_bool()) continue;
            items.push_back(syncAlertItem(alert, runner->brokerLabel()));
        }
    }
    for (boost::json::object item : notifications_) {
        const auto *id = item.if_contains("id");
        if (id && !id->is_string()) item["id"] = plainText(*id).toStdString();
        if (!item.contains("kind")) item["kind"] = "message";
        items.push_back(std::move(item));
    }
    return items;
}

QCoro::Task<> JournalController::markNotificationsRead(QStringList keys)
{
    const QPointer<JournalController> self(this);
    const std::optional<QString> id = userId();
    static const QString path = QStringLiteral("/notifications/read");
    // Every key is sent, a batch at a time, so none comes back unread at the next snapshot; only the
    // keys of batches the service took are read here, also when a later batch fails.
    bool marked = false;
    for (qsizetype start = 0; start < keys.size(); start += kReadBatch) {
        const QStringList batch = keys.mid(start, kReadBatch);
        boost::json::array list;
        for (const QString &key : batch)
            list.emplace_back(key.toStdString());
        boost::json::object body;
        body["keys"] = std::move(list);
        boost::json::value payload(std::move(body));
        try {
            co_await request(kPost, path, std::move(payload));
        } catch (...) {
            if (self && marked && !disposed_ && userId() == id) notify();
            throw;
        }
        if (!self) co_return;
        if (disposed_ || userId() != id) co_return;
        for (const QString &key : batch)
            readKeys_.insert(key);
        ++readMarks_;
        marked = true;
    }
    if (marked || keys.isEmpty()) notify();
}

} // namespace ambrel
