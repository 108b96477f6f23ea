#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

namespace ambrel {

class SignedInRequests;

// The latest source events the service imported, as many as one request asks for.
inline constexpr int kSourceEventLimit = 200;

// GET /events of one environment ("paper" or "live"), `kSourceEventLimit` of them; goes through
// the held sign-in (SignedInRequests) and throws its ApiFailure. Any JSON: the events are the objects of a
// list, anything else holds none.
QCoro::Task<JsonDocument> sourceEvents(SignedInRequests &requests, QString environment);

} // namespace ambrel
