#pragma once

#include "core/json.h"

#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace ambrel {

class SignedInRequests;

// The signed-in user's workspace documents (playbooks, views, display preferences), by kind. Each
// goes through the held sign-in (SignedInRequests) and throws its ApiFailure.

// GET /workspace/documents/{kind}: the kind's document records as sent.
QCoro::Task<JsonDocument> workspaceDocuments(SignedInRequests &requests, QString kind);
// PUT /workspace/documents/{kind}/{key} with {"document", "expected_revision" when given}: the stored
// record; JsonShapeError for an answer that is no object.
QCoro::Task<JsonDocument> storeWorkspaceDocument(SignedInRequests &requests, QString kind, QString key,
                                                 boost::json::value document,
                                                 std::optional<std::int64_t> revision);

} // namespace ambrel
