#include "routes/routes.h"

#include <algorithm>
#include <array>

namespace ambrel::service {

namespace {

// Each hashes a password with PBKDF2 (Google's finish when it links or makes an account), or, for the
// mail check, waits on another server for seconds.
constexpr std::array<std::string_view, 6> kSlowCheckRoutes = {
    "/auth/login",          "/auth/register",      "/auth/setup",
    "/auth/reset-password", "/auth/google/finish", "/admin/email-settings/verify"};

} // namespace

bool slowCheckRoute(std::string_view method, std::string_view pathAsSent)
{
    return method == "POST" && std::ranges::find(kSlowCheckRoutes, pathAsSent) != kSlowCheckRoutes.end();
}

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
