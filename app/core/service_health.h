#pragma once

#include <QCoroTask>

namespace ambrel {

class JournalApi;

// One health probe of the service: true when it answers that it is ok. Throws ApiFailure.
QCoro::Task<bool> serviceHealthy(JournalApi &api);

} // namespace ambrel
