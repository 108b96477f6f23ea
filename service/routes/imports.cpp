/*
 * Takes a trade file from a signed-in user, for TradingView or MetaTrader 5, either to preview it
 * or to commit it. Every route goes through answerImport, which resolves the user, turns the body
 * into the importer's input and runs the importer on it. Preview and commit of one format share a
 * reader, so both take the same body and only the function run on it differs.
 */
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/http_json.h"
#include "common/text.h"
#include "imports/trade_imports.h"
#include "routes/fields.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

namespace ambrel::service {

namespace {

// A trade file's import carries the whole file (a 2,000,000-byte UTF-16 report is about 3 MB as JSON):
// so large a body is read for a signed-in user only, and the import runs apart from the other routes.
constexpr RouteOptions kImportRoute{
    .bodyLimit = 8 * 1024 * 1024, .signedInBeforeBody = true, .lane = RouteLane::Imports};

TradingViewImport tradingViewOf(const Request &request)
{
    const boost::json::object fields = objectBody(request);
    // All three are passed on as sent. They are read in the order written, so with several bad
    // fields the refusal names the first of them.
    return {textField(fields, "account_id"), textField(fields, "source_timezone"),
            textField(fields, "content")};
}

Mt5Import metatrader5Of(const Request &request)
{
    const boost::json::object fields = objectBody(request);
    // Blanks around the server, currency and time zone are cut, while environment and content are
    // passed on as sent.
    Mt5Import input{std::string(trimmed(textField(fields, "broker_server"))),
                    textField(fields, "environment"), std::string(trimmed(textField(fields, "currency"))),
                    std::string(trimmed(textField(fields, "source_timezone"))), textField(fields, "content")};
    // With the trimming above, " usd " ends up as "USD". The cast to unsigned char matters because
    // toupper is undefined for negative values other than EOF.
    for (char &c : input.currency)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return input;
}

// Input is deduced from the reader, which ties it to the importer: a pair whose types do not fit
// does not compile.
template <class Input, class Fn>
void answerImport(Store &store, const Request &request, Response &response, Input (*read)(const Request &),
                  Fn run)
{
    const User user = requireUser(store, request);
    // Stands outside the try: a malformed body throws its own HttpError, and only the importer's
    // refusal is translated below, with the status that the refusal itself carries.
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
    router.post("/imports/tradingview/preview", kImportRoute,
                [&store](const Request &request, Response &response) {
                    answerImport(store, request, response, tradingViewOf, previewTradingView);
                });
    router.post("/imports/tradingview/commit", kImportRoute,
                [&store](const Request &request, Response &response) {
                    answerImport(store, request, response, tradingViewOf, commitTradingView);
                });
    router.post("/imports/metatrader5/preview", kImportRoute,
                [&store](const Request &request, Response &response) {
                    answerImport(store, request, response, metatrader5Of, previewMetatrader5);
                });
    router.post("/imports/metatrader5/commit", kImportRoute,
                [&store](const Request &request, Response &response) {
                    answerImport(store, request, response, metatrader5Of, commitMetatrader5);
                });
}

} // namespace ambrel::service
