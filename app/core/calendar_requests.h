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

// The session calendar's reads: one month's figures of the reporting scope, and the session note
// of one day (its note is saved as a workspace document of kind "session", by the controller).

struct CalendarMonth {
    QString environment;
    QString month; // "yyyy-MM"
    std::optional<QString> accountId;
    std::optional<QString> currency;
};

// GET /performance with environment, period=month, month, then account_id and currency when set, in
// that order. Throws ApiFailure, also with the generic failure text for an answer that is no object.
QCoro::Task<JsonDocument> calendarMonthPerformance(SignedInRequests &requests, CalendarMonth month);
// GET /workspace/documents/session?key=…: the stored documents of that key, as sent. Throws ApiFailure.
QCoro::Task<JsonDocument> sessionNoteDocuments(SignedInRequests &requests, QString key);

// --- Read views over a month answer, valid while it is held; an answer of another shape reads as
// a month without days.

// The answer's "calendar" object, or none.
const boost::json::object *monthCalendar(const JsonDocument &performance);
// The calendar's day records, in the answer's order.
std::vector<const boost::json::object *> calendarDays(const JsonDocument &performance);
// The blank cells before the month's first day, 0 to 6; 0 when absent or no number.
int leadingEmptyDays(const JsonDocument &performance);
// The currency the answer was filtered by (its text form), or none when absent or null.
std::optional<QString> monthCurrency(const JsonDocument &performance);
// A day's "closed_count" as a whole number; 0 when absent or no number.
std::int64_t dayClosedCount(const boost::json::object &day);

// A stored session document's reflection: its "notes" (empty when absent or null) and the text
// forms of its "tags".
struct SessionNote {
    QString notes;
    QStringList tags;
};
SessionNote sessionNoteOf(const boost::json::object &record);

} // namespace ambrel
