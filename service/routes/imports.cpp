#include "auth.h"
#include "http_json.h"
#include "router.h"
#include "routes/fields.h"
#include "routes/routes.h"
#include "store.h"
#include "trade_imports.h"

namespace ambrel::service {

namespace {

TradingViewImport tradingViewOf(const Request &request)
{
    const boost::json::object fields = objectBody(request);
    return {textField(fields, "account_id"), textField(fields, "source_timezone"),
            textField(fields, "content")};
}

template <class Input, class Fn>
void answerImport(Store &store, const Request &request, Response &response, Input (*read)(const Request &),
                  Fn run)
{
    const User user = requireUser(store, request);
    const Input input = read(request);
    try {
        answerJson(response, run(store, user.id, input));
    } catch (const ImportRefused &error) {
        throw HttpError(error.status(), boost::json::string(error.what()));
    }
}

} // namespace

void registerImportRoutes(Router &router)
{
    Store &store = router.store();
    router.post("/imports/tradingview/preview", [&store](const Request &request, Response &response) {
        answerImport(store, request, response, tradingViewOf, previewTradingView);
    });
    router.post("/imports/tradingview/commit", [&store](const Request &request, Response &response) {
        answerImport(store, request, response, tradingViewOf, commitTradingView);
    });
}

} // namespace ambrel::service
