/*
 * Registers the areas one after another on the same router. The order of the calls is the order in
 * which patterns are tried, so moving one can change which handler answers where patterns overlap.
 */
#include "routes/routes.h"

namespace ambrel::service {

void registerAllRoutes(Router &router)
{
    registerHealthRoutes(router);
    registerAuthRoutes(router);
    registerAccountRoutes(router);
    registerGoogleRoutes(router);
    registerNotificationRoutes(router);
    registerJournalRoutes(router);
    registerWorkspaceRoutes(router);
    registerTradeSnapshotRoutes(router);
    registerReviewRoutes(router);
    registerImportRoutes(router);
    registerTerminalBridgeRoutes(router);
    registerConnectionRoutes(router);
    registerAdminRoutes(router);
    registerNewsRoutes(router);
    registerWalletRoutes(router);
    registerEventRoutes(router);
}

} // namespace ambrel::service
