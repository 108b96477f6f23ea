#pragma once

#include <string_view>

namespace ambrel::service {

class Router;

// One function per area, each defined in its own file in this folder.
void registerHealthRoutes(Router &router);
void registerAuthRoutes(Router &router);
void registerAccountRoutes(Router &router);
void registerGoogleRoutes(Router &router);
void registerNotificationRoutes(Router &router);
void registerJournalRoutes(Router &router);
void registerWorkspaceRoutes(Router &router);
void registerTradeSnapshotRoutes(Router &router);
void registerReviewRoutes(Router &router);
void registerImportRoutes(Router &router);
void registerTerminalBridgeRoutes(Router &router);
void registerConnectionRoutes(Router &router);
void registerAdminRoutes(Router &router);
void registerNewsRoutes(Router &router);
void registerWalletRoutes(Router &router);
void registerEventRoutes(Router &router);

// Every area's routes; the server calls this once.
void registerAllRoutes(Router &router);

// The routes that hash a password or sign in to a mail server: the server runs them apart from the
// others (see ServerOptions::passwordWorkers).
bool slowCheckRoute(std::string_view method, std::string_view pathAsSent);

} // namespace ambrel::service
