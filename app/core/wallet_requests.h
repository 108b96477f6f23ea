#pragma once

#include "core/json.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ambrel {

class JournalController;

// The wallet's requests: the exchange activity, the holdings with their purchase costs and the
// reconciliation of missing values. Each goes through JournalController::request and throws its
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

// GET /connections/activity, `kActivityPageSize` records from `offset`; a JSON object.
QCoro::Task<ActivityPage> activityPage(JournalController &controller, int offset);
// GET /connections/portfolio, or another user's for the owner; a JSON object.
QCoro::Task<JsonDocument> portfolio(JournalController &controller, std::optional<QString> userId);
// GET /reconciliations, `kReconciliationPageSize` items from `offset`; a JSON object.
QCoro::Task<JsonDocument> reconciliationPage(JournalController &controller, int offset);
// GET /reconciliations/history from `offset`, of one activity or of all; any JSON (the rows are its
// objects when it is a list).
QCoro::Task<JsonDocument> reconciliationHistory(JournalController &controller, int offset,
                                                std::optional<QString> activityId);

enum class ReconciliationStep { preview, save };
// POST /reconciliations/<activity id>/preview or /save with `body` as built by the editor; a JSON object.
QCoro::Task<JsonDocument> sendReconciliation(JournalController &controller, QString activityId,
                                             ReconciliationStep step, boost::json::object body);

} // namespace ambrel
