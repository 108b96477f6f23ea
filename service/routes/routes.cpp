#include "routes/routes.h"

namespace ambrel::service {

void registerAllRoutes(Router &router)
{
    registerHealthRoutes(router);
}

} // namespace ambrel::service
