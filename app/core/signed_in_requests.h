#pragma once

#include "core/api.h"
#include "core/http_method.h"
#include "core/json.h"

#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ambrel {

class SignedInRequests;

QCoro::Task<JsonDocument> sessionRequest(SignedInRequests &requests, HttpMethod method, QString path,
                                         std::optional<boost::json::value> body,
                                         std::optional<QueryItems> query, Delivery delivery);
QCoro::Task<RecordDocument> sessionRecordsRequest(SignedInRequests &requests, HttpMethod method,
                                                  QString path);

// The signed-in way out to the service, as a screen holds it: what a screen passes to the typed
// request modules of core/ (*_requests.h) and no more. A request goes out in the held sign-in with its
// token; a 401 signs out in one place; a failure carries the generic texts. A screen cannot send a
// path of its own through it: only sessionRequest (core/session_request.h, refused outside core/ by
// tests/check_page_requests.pl) reaches request(). The app-state controller is the one implementation,
// so a screen that only reads a part and sends requests holds that part and this, not the controller.
class SignedInRequests {
public:
    // GET /performance of any scope (the calendar's months). The last few answers are held with their
    // ETags: asking again for one the service has not changed gets a 304 and the held answer back.
    virtual QCoro::Task<JsonDocument> performanceFor(QueryItems query) = 0;

protected:
    SignedInRequests() = default;
    SignedInRequests(const SignedInRequests &) = delete;
    SignedInRequests &operator=(const SignedInRequests &) = delete;
    ~SignedInRequests() = default;

private:
    virtual QCoro::Task<JsonDocument> request(HttpMethod method, QString path,
                                              std::optional<boost::json::value> body,
                                              std::optional<QueryItems> query, Delivery delivery) = 0;
    friend QCoro::Task<JsonDocument> sessionRequest(SignedInRequests &requests, HttpMethod method,
                                                    QString path, std::optional<boost::json::value> body,
                                                    std::optional<QueryItems> query, Delivery delivery);
    // The same for a large answer read into the compact records (JournalApi::recordsRequest).
    virtual QCoro::Task<RecordDocument> recordsRequest(HttpMethod method, QString path) = 0;
    friend QCoro::Task<RecordDocument> sessionRecordsRequest(SignedInRequests &requests, HttpMethod method,
                                                             QString path);
};

} // namespace ambrel
