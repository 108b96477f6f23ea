#pragma once

#include "core/signed_in_requests.h"

namespace ambrel {

// A request in the held sign-in (SignedInRequests: the token, a sign-out on 401, the generic failure
// text). For the typed request modules of core/ only: a page calls those, never this with a path of
// its own (tests/check_page_requests.pl refuses this header outside core/).
QCoro::Task<JsonDocument> sessionRequest(SignedInRequests &requests, HttpMethod method, QString path,
                                         std::optional<boost::json::value> body = std::nullopt,
                                         std::optional<QueryItems> query = std::nullopt,
                                         Delivery delivery = Delivery::Whole);
// The same for a large answer, decoded as the journal is into the compact records.
QCoro::Task<RecordDocument> sessionRecordsRequest(SignedInRequests &requests, HttpMethod method,
                                                  QString path);

} // namespace ambrel
