#include "routes/routes.h"

namespace ambrel::service {

void registerAllRoutes(Router &router)
{
    registerHealthRoutes(router);
    registerAuthRoutes(router);
    registerNotificationRoutes(router);
}

} // namespace ambrel::service
