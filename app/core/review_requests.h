#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace ambrel {

class SignedInRequests;

// PUT /trades/{trade id}/review with {"entry_reason", "lessons", "tags"}: the journal's own review of a
// trade. Throws ApiFailure; JournalController::saveReview checks the tags first and refreshes after.
QCoro::Task<> putTradeReview(SignedInRequests &requests, QString tradeId, boost::json::value entryReason,
                             boost::json::value lessons, QStringList tags);

// The workspace side of a trade's review: its playbook checklist answers and the playbook version
// it is held to. Each throws ApiFailure; the caller refreshes the journal to see the result.

// PUT /workspace/reviews/{trade id}/checklist with {"values": answers}.
QCoro::Task<> saveChecklistAnswers(SignedInRequests &requests, QString tradeId, boost::json::object answers);
// PUT /workspace/reviews/{trade id}/playbook with {"document_key": key}, null for none.
QCoro::Task<> assignReviewPlaybook(SignedInRequests &requests, QString tradeId,
                                   std::optional<QString> documentKey);

} // namespace ambrel
