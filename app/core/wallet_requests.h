#pragma once

#include "core/json.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrel {

class SignedInRequests;

// The wallet's requests: the exchange activity, the holdings with their purchase costs and the
// reconciliation of missing values. Each goes through the held sign-in (SignedInRequests) and throws its
// ApiFailure; a reply of the wrong shape throws JsonShapeError.

inline constexpr int kActivityPageSize = 50;
inline constexpr int kReconciliationPageSize = 100;

// One page of the stored exchange activity, as the activity screen pages and lists it.
struct ActivityPage {
    std::int64_t total = 0; // every stored record: "total" when it is a whole number, else 0
    // The objects of "records", each with the entries of its `summary` object laid over it.
    std::vector<boost::json::object> rows;
};
ActivityPage decodeActivityPage(const boost::json::value &reply);
// A record with every entry of its `summary` object added over it.
boost::json::object activityRow(const boost::json::object &record);

// One holding of the portfolio, copied out of its answer: what its row shows and whether it is listed.
// Its details list and its lots grid read their own keys.
struct Holding {
    boost::json::object record;

    // "{asset} · {reported_quantity}", each in its readable text.
    QString title() const;
    // "{name} · {cost_status as a label}".
    QString subtitle() const;
    // Listed while zero balances are hidden: a reported quantity that is not zero, a ledger quantity
    // that does not read as zero (an absent one counts as not zero), or a cost still to reconcile.
    bool listedWithoutZero() const;
    // The lots, copied.
    std::vector<boost::json::object> lots() const;
};

// A read view over a held portfolio answer (an object), valid while the answer is held: what the
// holdings page decides on. The lists handed out are copies, so a grid never keeps the answer.
class PortfolioView {
public:
    explicit PortfolioView(const boost::json::object &portfolio) : portfolio_(portfolio) {}

    // Whether the page can show it: "metrics" an object and "sync_errors" and "issues" lists, where present.
    bool shownShape() const;
    // Each only when exactly true.
    bool historyComplete() const;
    bool syncing() const;
    // The readable text of each sync error.
    QStringList syncErrors() const;
    // The "metrics" object, or an empty one.
    const boost::json::object &metrics() const;
    // The whole counts of "reconciliations"; 0 for anything else.
    std::int64_t appliedCount() const;
    std::int64_t staleCount() const;
    std::vector<Holding> holdings() const;
    std::vector<boost::json::object> disposals() const;
    std::vector<boost::json::object> conversions() const;
    std::vector<boost::json::object> transfersOut() const;
    // The readable text of a list of issues that is not empty; none otherwise.
    std::optional<QString> issues() const;

private:
    const boost::json::object &portfolio_;
};

// A read view over one reconciliation item, valid while the item is held: what its row, the editor's
// form and the editor's request take from it. Its details list reads its own keys.
class ReconciliationItem {
public:
    explicit ReconciliationItem(const boost::json::object &item) : item_(item) {}

    QString activityId() const;
    QString kind() const;
    // "{kind as a label} · {amount in its readable text}".
    QString title() const;
    // "{occurred_at} · {status}".
    QString subtitle() const;
    // Only when exactly true.
    bool canSet() const;
    // The entry saved for it, an empty object when there is none.
    const boost::json::object &entry() const;
    bool entryActive() const;
    // Whether the editor can show it: its "entry" absent, null or an object.
    bool entryShown() const;
    // The form's first values: the saved entry's amount and evidence, and its currency, else the
    // item's "default_currency", else "USD".
    QString entryAmount() const;
    QString entryEvidence() const;
    QString currency() const;
    // Sent back as they came (a JSON null when absent), so the service can tell a changed item.
    const boost::json::value &sourceHash() const;
    const boost::json::value &expectedRevision() const;

private:
    const boost::json::object &item_;
};

// One page of reconciliation items, as the list pages and shows it.
struct ReconciliationPage {
    // Whether the list can show it: a "total" that is absent or a number.
    bool shownShape = true;
    // Whole counts; 0 for anything else.
    std::int64_t total = 0;
    std::int64_t missingCount = 0;
    std::int64_t enteredCount = 0;
    std::int64_t staleCount = 0;
    // The objects of "items", copied.
    std::vector<boost::json::object> items;
};
ReconciliationPage decodeReconciliationPage(const boost::json::value &reply);

// A preview of a reconciliation (an object): whether the editor can show it ("before" and "after"
// objects), its notice and the token a save quotes (a JSON null when absent).
bool previewShown(const boost::json::object &preview);
QString previewNotice(const boost::json::object &preview);
const boost::json::value &previewToken(const boost::json::object &preview);
// The item as a save left it, or none when the answer holds no such object.
const boost::json::object *savedItem(const boost::json::object &reply);

// GET /connections/activity, `kActivityPageSize` records from `offset`; a JSON object.
QCoro::Task<ActivityPage> activityPage(SignedInRequests &requests, int offset);
// GET /connections/portfolio, or another user's for the owner; a JSON object.
QCoro::Task<JsonDocument> portfolio(SignedInRequests &requests, std::optional<QString> userId);
// GET /reconciliations, `kReconciliationPageSize` items from `offset`; a JSON object.
QCoro::Task<ReconciliationPage> reconciliationPage(SignedInRequests &requests, int offset);
// GET /reconciliations/history from `offset`, of one activity or of all; any JSON (the rows are its
// objects when it is a list).
QCoro::Task<JsonDocument> reconciliationHistory(SignedInRequests &requests, int offset,
                                                std::optional<QString> activityId);

enum class ReconciliationStep { preview, save };
// POST /reconciliations/<activity id>/preview or /save with `body` as built by the editor; a JSON object.
QCoro::Task<JsonDocument> sendReconciliation(SignedInRequests &requests, QString activityId,
                                             ReconciliationStep step, boost::json::object body);

} // namespace ambrel
