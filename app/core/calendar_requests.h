#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ambrel {

class JournalController;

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
QCoro::Task<JsonDocument> calendarMonthPerformance(JournalController &controller, CalendarMonth month);
// GET /workspace/documents/session?key=…: the stored documents of that key, as sent. Throws ApiFailure.
QCoro::Task<JsonDocument> sessionNoteDocuments(JournalController &controller, QString key);

} // namespace ambrel
