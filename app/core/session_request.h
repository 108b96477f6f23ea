#pragma once

#include "core/api.h"
#include "core/http_method.h"
#include "core/json.h"

#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ambrel {

class JournalController;

// A request in the controller's session (JournalController::request: the token, a sign-out on 401,
// the generic failure text). For the typed request modules of core/ only: a page calls those, never
// this with a path of its own (tests/check_page_requests.pl refuses this header outside core/).
QCoro::Task<JsonDocument> sessionRequest(JournalController &controller, HttpMethod method, QString path,
                                         std::optional<boost::json::value> body = std::nullopt,
                                         std::optional<QueryItems> query = std::nullopt,
                                         Delivery delivery = Delivery::Whole);

} // namespace ambrel
