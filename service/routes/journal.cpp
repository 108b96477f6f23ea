/*
 * Serves the journal of the signed-in user: trades, the performance worked out from them,
 * accounts, and saving the notes and tags on one trade. The three reads go through caches owned by
 * their handlers and end in answerCached, so an unchanged answer can become a 304. Performance has
 * two layers: finished answers keyed by user and scope, and under them the scored journals that a
 * new scope is computed from. Saving clears no cache here, so freshness rests on JournalCache and
 * ScoredJournals noticing that the store has changed.
 */
#include "accounts/auth.h"
#include "accounts/signed_in.h"
#include "common/clock.h"
#include "common/http_json.h"
#include "common/text.h"
#include "journal/journal_cache.h"
#include "journal/journal_store.h"
#include "journal/scored_journal.h"
#include "routes/cached_answer.h"
#include "routes/router.h"
#include "routes/routes.h"
#include "store/store.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <memory>

namespace ambrel::service {

namespace {

std::string environmentOf(const Request &request)
{
    const std::string environment = request.param("environment");
    if (!isEnvironment(environment))
        throw HttpError(422, "The query \"environment\" must be \"paper\" or \"live\".");
    return environment;
}

// An empty or absent query value counts as none.
std::optional<std::string> optionalParam(const Request &request, const char *name)
{
    const std::string value = request.param(name);
    if (value.empty()) return std::nullopt;
    return value;
}

std::chrono::year_month monthOf(const Request &request)
{
    const std::optional<std::string> text = optionalParam(request, "month");
    // Without a month, the one that holds today's journal day is taken.
    if (!text) {
        const std::chrono::year_month_day today = journalDay(Clock::now());
        return today.year() / today.month();
    }
    int year = 0;
    unsigned month = 0;
    const char *begin = text->data();
    // The size is tested first, which keeps the fixed offsets inside the text. Each parse must
    // then reach the end of its part: "2024-07" gives 2024 and 7, "2024-7" has the wrong size, and
    // "2024-1x" stops one character early.
    const bool shaped = text->size() == 7 && (*text)[4] == '-' &&
                        std::from_chars(begin, begin + 4, year).ptr == begin + 4 &&
                        std::from_chars(begin + 5, begin + 7, month).ptr == begin + 7;
    if (!shaped || year < 1970 || month < 1 || month > 12)
        throw HttpError(422, "The query \"month\" must be a month written yyyy-MM.");
    return std::chrono::year{year} / std::chrono::month{month};
}

PerformanceScope scopeOf(const Request &request)
{
    PerformanceScope scope;
    scope.environment = environmentOf(request);
    scope.currency = optionalParam(request, "currency");
    scope.accountId = optionalParam(request, "account_id");
    const std::optional<std::string> period = optionalParam(request, "period");
    if (period && *period != "month" && *period != "all")
        throw HttpError(422, "The query \"period\" must be \"month\" or \"all\".");
    // An absent period compares unequal to "month" and so counts as "all".
    scope.monthOnly = period == "month";
    // Read for "all" as well, so a malformed month is refused under either period.
    scope.month = monthOf(request);
    return scope;
}

std::string optionalText(const boost::json::object &fields, std::string_view name)
{
    const boost::json::value *value = fields.if_contains(name);
    // Missing and null both become an empty text, so the caller cannot tell them from a field sent
    // as "".
    if (!value || value->is_null()) return {};
    if (!value->is_string())
        throw HttpError(422, boost::json::string("The field \"" + std::string(name) + "\" must be text."));
    return std::string(value->as_string());
}

// Everything a performance answer depends on besides the journal itself.
std::string performanceKey(const std::string &userId, const PerformanceScope &scope)
{
    // The zero byte parts the values and "=" marks one that is present: user 7 with environment
    // live, no currency, account 3, period all and July 2024 gives 7, =live, nothing, =3, =all,
    // =2024-7, with a zero byte before each part after the first. A scope field added later must
    // be added here too if it changes the answer, or one scope would be served another's kept
    // text.
    std::string key = userId;
    const auto add = [&key](const std::optional<std::string> &part) {
        key += '\0';
        if (part) key += '=' + *part; // apart from an absent value
    };
    add(scope.environment);
    add(scope.currency);
    add(scope.accountId);
    add(scope.monthOnly ? "month" : "all");
    // Part of the key even for "all", so the same all-time scope asked with two months has two
    // keys.
    add(std::to_string(static_cast<int>(scope.month.year())) + '-' +
        std::to_string(static_cast<unsigned>(scope.month.month())));
    return key;
}

ReviewInput reviewOf(const boost::json::value &body)
{
    if (!body.is_object()) throw HttpError(422, "The request body must be a JSON object.");
    const boost::json::object &fields = body.as_object();
    // The tag list starts out empty and is returned so when tags is missing or null.
    ReviewInput review{optionalText(fields, "entry_reason"), optionalText(fields, "lessons"), {}};
    const boost::json::value *tags = fields.if_contains("tags");
    if (!tags || tags->is_null()) return review;
    if (!tags->is_array()) throw HttpError(422, "The field \"tags\" must be a list of texts.");
    // Checked before any tag is copied. The 10 here and the 40 below are written into the messages
    // by hand, so a change of the constants has to change the texts too.
    if (tags->as_array().size() > kMaxReviewTags) throw HttpError(422, "Use at most 10 strategy tags.");
    for (const boost::json::value &tag : tags->as_array()) {
        if (!tag.is_string()) throw HttpError(422, "The field \"tags\" must be a list of texts.");
        // Counted in UTF-16 units, not bytes: a letter like é in its single-character form counts
        // 1, an emoji beyond the basic plane 2. Empty and repeated tags are not turned away here.
        if (utf16Length(tag.as_string()) > kMaxReviewTagLength)
            throw HttpError(422, "Keep each strategy tag within 40 characters.");
        review.tags.emplace_back(tag.as_string());
    }
    return review;
}

} // namespace

void registerJournalRoutes(Router &router)
{
    Store &store = router.store();

    auto journals = std::make_shared<JournalCache>();
    router.get("/trades", [&store, journals](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // An environment that is not allowed throws before the cache is asked.
        answerCached(request, response, *journals->current(store, user.id, environmentOf(request)));
    });

    router.put("/trades/([^/]+)/review", [&store](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const ReviewInput review = reviewOf(jsonBody(request));
        const std::optional<boost::json::object> stored =
            saveReview(store, user.id, request.pathParams.at(0), review);
        // The route takes any text without a slash as the id, so an unknown trade shows only here,
        // as an empty result.
        if (!stored) throw HttpError(404, boost::json::string(kTradeNotFound));
        answerJson(response, *stored);
    });

    // Every scope a user switches between (months of the calendar, accounts) is kept for a while.
    // A scope not asked for yet is worked out from the journal's trades as last read, which only a
    // change to the journal reads again.
    auto performances = std::make_shared<JournalCache>(64);
    auto scored = std::make_shared<ScoredJournals>();
    router.get("/performance", [&store, performances, scored](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        const PerformanceScope scope = scopeOf(request);
        // When a text has to be made for this scope, this takes the user's scored journal for the
        // environment, works out the scope from it and serializes the result. It refers to locals
        // of this request and must not outlive it.
        const auto write = [&store, &user, &scope, &scored] {
            return boost::json::serialize(
                scored->current(store, user.id, scope.environment)->performance(scope));
        };
        answerCached(request, response, *performances->current(store, performanceKey(user.id, scope), write));
    });

    // Kept per user until the store changes: a client holding the same list gets a 304.
    auto accounts = std::make_shared<JournalCache>(64);
    router.get("/accounts", [&store, accounts](const Request &request, Response &response) {
        const User user = requireUser(store, request);
        // The answer is made from the store and the user's id, so the id alone is enough as the
        // cache key.
        const auto write = [&store, &user] { return boost::json::serialize(accountsJson(store, user.id)); };
        answerCached(request, response, *accounts->current(store, user.id, write));
    });
}

} // namespace ambrel::service
