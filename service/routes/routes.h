#pragma once

#include "http/responder.h"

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

// Routes that hash a password with PBKDF2 (Google's finish when it links or makes an account), or,
// for the mail check, wait on another server for seconds: answered apart from the others (see
// ServerOptions::passwordWorkers).
inline constexpr RouteOptions kSlowCheck{.lane = RouteLane::Slow};

} // namespace ambrel::service
