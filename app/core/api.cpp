#include "core/api.h"

namespace ambrel {

ApiFailure::ApiFailure(QString message_, std::optional<int> status_, std::optional<boost::json::value> detail_)
    : message(std::move(message_)), status(status_), detail(std::move(detail_)), utf8_(message.toStdString())
{
}

} // namespace ambrel
