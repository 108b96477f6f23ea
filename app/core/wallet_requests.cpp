/*
 * Turns the JSON answers about a portfolio, its reconciliations and its activity into what a
 * screen shows, and sends the requests that fetch them. The coroutines at the end await
 * sessionRequest; the page requests then pass the reply through requireObject and a decode
 * function, while the others hand the document itself to the caller. Holding, PortfolioView and
 * ReconciliationItem keep the received object and read it anew on each call, mostly through
 * field(), so a missing key reads as a JSON null. The shape checks (shownShape, entryShown,
 * previewShown) are separate from the getters, which answer with an empty value or zero for a
 * wrong shape instead of throwing.
 */
#include "core/wallet_requests.h"

#include "core/api.h"
#include "core/formatting.h"
#include "core/session_request.h"
#include "core/trade_records.h"

#include <boost/json/value.hpp>

namespace ambrel {
namespace {

// Gives the reply back unchanged when it holds a JSON object, and throws JsonShapeError with
// `what` otherwise. The page requests dereference the result at once, which is valid because an
// empty reply has already thrown here.
JsonDocument requireObject(JsonDocument reply, const char *what)
{
    if (!reply || !reply->is_object()) throw JsonShapeError(what);
    return reply;
}

// An absent key and a JSON null give the same answer, so code that must tell them apart uses
// if_contains. The reference points into `object`, or to the shared null, and must not outlive the
// object.
const boost::json::value &field(const boost::json::object &object, std::string_view key)
{
    // Static because the function returns a reference: a local null would be gone by the time the
    // caller reads it.
    static const boost::json::value absent;
    const boost::json::value *value = object.if_contains(key);
    return value ? *value : absent;
}

// A text "true" or the number 1 does not count, and neither does an absent flag.
bool isTrue(const boost::json::value &value)
{
    return value.is_bool() && value.get_bool();
}

// A value whose text parses as a floating-point number equal to 0 ("0", "0.00", "-0", "0e3").
bool readsAsZero(const boost::json::value &value)
{
    bool number = false;
    const double parsed = valueText(value).toDouble(&number);
    return number && parsed == 0;
}

// A whole number under the key of an object; 0 when absent, no number, or no whole number in range.
std::int64_t countOf(const boost::json::value &counts, std::string_view key)
{
    const auto *object = counts.if_object();
    const boost::json::value *value = object ? object->if_contains(key) : nullptr;
    if (!value || !value->is_number()) return 0;
    boost::system::error_code error;
    const auto count = value->to_number<std::int64_t>(error);
    return error ? 0 : count;
}

} // namespace

QString Holding::title() const
{
    return valueText(field(record, "asset")) + QStringLiteral(" · ") +
           valueText(field(record, "reported_quantity"));
}

QString Holding::subtitle() const
{
    return valueText(field(record, "name")) + QStringLiteral(" · ") +
           labelText(valueText(field(record, "cost_status")));
}

// Decides whether a holding stays listed when zero balances are hidden. With a reported "0.00" and
// a ledger "0" it drops out, unless its cost status is "needs_reconciliation".
bool Holding::listedWithoutZero() const
{
    const boost::json::value &reported = field(record, "reported_quantity");
    if (!reported.is_null() && !readsAsZero(reported)) return true;
    // Also reached when the reported quantity is null. A missing ledger quantity has no text that
    // parses as a number, so it does not read as zero and the holding stays listed.
    if (!readsAsZero(field(record, "ledger_quantity"))) return true;
    const boost::json::value &status = field(record, "cost_status");
    return status.is_string() && status.get_string() == "needs_reconciliation";
}

std::vector<boost::json::object> Holding::lots() const
{
    return records(field(record, "lots"));
}

// Tests the keys with if_contains rather than field(), since here absent and null differ: {}
// passes, while {"metrics": null} or {"issues": null} does not.
bool PortfolioView::shownShape() const
{
    const boost::json::value *metrics = portfolio_.if_contains("metrics");
    if (metrics && !metrics->is_object()) return false;
    for (std::string_view key : {"sync_errors", "issues"}) {
        const boost::json::value *list = portfolio_.if_contains(key);
        if (list && !list->is_array()) return false;
    }
    return true;
}

bool PortfolioView::historyComplete() const
{
    return isTrue(field(portfolio_, "history_complete"));
}

bool PortfolioView::syncing() const
{
    return isTrue(field(portfolio_, "syncing"));
}

QStringList PortfolioView::syncErrors() const
{
    QStringList texts;
    if (const boost::json::array *errors = field(portfolio_, "sync_errors").if_array())
        for (const boost::json::value &error : *errors)
            texts.append(valueText(error));
    return texts;
}

// Falls back to a shared empty object, so callers can look up keys without a check. Otherwise the
// reference points into this view and lasts no longer than it.
const boost::json::object &PortfolioView::metrics() const
{
    static const boost::json::object none;
    const boost::json::value &metrics = field(portfolio_, "metrics");
    return metrics.is_object() ? metrics.get_object() : none;
}

std::int64_t PortfolioView::appliedCount() const
{
    return countOf(field(portfolio_, "reconciliations"), "applied_count");
}

std::int64_t PortfolioView::staleCount() const
{
    return countOf(field(portfolio_, "reconciliations"), "stale_count");
}

// records() yields a fresh vector, so its objects can be moved out. Each Holding then owns its
// record and stays valid after the view is gone.
std::vector<Holding> PortfolioView::holdings() const
{
    std::vector<Holding> holdings;
    for (boost::json::object &record : records(field(portfolio_, "holdings")))
        holdings.push_back(Holding{std::move(record)});
    return holdings;
}

std::vector<boost::json::object> PortfolioView::disposals() const
{
    return records(field(portfolio_, "disposals"));
}

std::vector<boost::json::object> PortfolioView::conversions() const
{
    return records(field(portfolio_, "conversions"));
}

std::vector<boost::json::object> PortfolioView::transfersOut() const
{
    return records(field(portfolio_, "transfers_out"));
}

// None for an empty list as well as for a missing one or another kind; otherwise the whole list
// becomes one text.
std::optional<QString> PortfolioView::issues() const
{
    const boost::json::value &issues = field(portfolio_, "issues");
    if (!issues.is_array() || issues.get_array().empty()) return std::nullopt;
    return valueText(issues);
}

QString ReconciliationItem::activityId() const
{
    return textUnder(item_, "activity_id");
}

QString ReconciliationItem::kind() const
{
    return textUnder(item_, "kind");
}

QString ReconciliationItem::title() const
{
    return labelText(kind()) + QStringLiteral(" · ") + valueText(field(item_, "amount"));
}

QString ReconciliationItem::subtitle() const
{
    return textUnder(item_, "occurred_at") + QStringLiteral(" · ") + textUnder(item_, "status");
}

bool ReconciliationItem::canSet() const
{
    return isTrue(field(item_, "can_set"));
}

// An item without an entry reads as one with an empty object, which makes entryAmount and
// entryEvidence empty texts and entryActive false.
const boost::json::object &ReconciliationItem::entry() const
{
    static const boost::json::object none;
    const boost::json::value &entry = field(item_, "entry");
    return entry.is_object() ? entry.get_object() : none;
}

bool ReconciliationItem::entryActive() const
{
    return isTrue(field(entry(), "active"));
}

// An absent entry passes because field() turns it into a null; a text, number or list under the
// key fails.
bool ReconciliationItem::entryShown() const
{
    const boost::json::value &entry = field(item_, "entry");
    return entry.is_null() || entry.is_object();
}

QString ReconciliationItem::entryAmount() const
{
    return textUnder(entry(), "amount");
}

QString ReconciliationItem::entryEvidence() const
{
    return textUnder(entry(), "evidence");
}

// The entry's own currency wins, then the item's default, then USD. textUnder gives an empty text
// for absent, null and "" alike, so any of the three moves on to the next choice.
QString ReconciliationItem::currency() const
{
    QString currency = textUnder(entry(), "currency");
    if (currency.isEmpty()) currency = textUnder(item_, "default_currency");
    if (currency.isEmpty()) currency = QStringLiteral("USD");
    return currency;
}

// Returned as the received JSON value, not as text, so its kind is kept; a null when absent.
const boost::json::value &ReconciliationItem::sourceHash() const
{
    return field(item_, "source_hash");
}

const boost::json::value &ReconciliationItem::expectedRevision() const
{
    return field(item_, "expected_revision");
}

// A reply that is no object gives a page with its default values.
ReconciliationPage decodeReconciliationPage(const boost::json::value &reply)
{
    ReconciliationPage page;
    const boost::json::object *object = reply.if_object();
    if (!object) return page;
    const boost::json::value *total = object->if_contains("total");
    // An absent total is accepted but a null or a text is not. A total of 12.5 passes this check,
    // yet countOf reads it as 0.
    page.shownShape = !total || total->is_number();
    page.total = countOf(reply, "total");
    page.missingCount = countOf(reply, "missing_count");
    page.enteredCount = countOf(reply, "entered_count");
    page.staleCount = countOf(reply, "stale_count");
    if (const boost::json::value *items = object->if_contains("items")) page.items = records(*items);
    return page;
}

// Both sides must be objects; a missing or null "before" or "after" is enough to fail.
bool previewShown(const boost::json::object &preview)
{
    for (std::string_view key : {"before", "after"})
        if (!field(preview, key).is_object()) return false;
    return true;
}

QString previewNotice(const boost::json::object &preview)
{
    return textUnder(preview, "notice");
}

const boost::json::value &previewToken(const boost::json::object &preview)
{
    return field(preview, "preview_token");
}

// Points into `reply`, so the reply must be kept while the item is used; null when there is no
// such object.
const boost::json::object *savedItem(const boost::json::object &reply)
{
    return field(reply, "item").if_object();
}

// Lifts the summary's keys to the top level, where they replace keys of the same name: {"status":
// "a", "summary": {"status": "b"}} gets the status "b".
boost::json::object activityRow(const boost::json::object &record)
{
    boost::json::object row = record;
    const boost::json::value *summary = record.if_contains("summary");
    if (!summary || !summary->is_object()) return row;
    // Iterates the summary inside `record`, not the copy in `row`, because inserting into `row`
    // may move its elements.
    for (const auto &entry : summary->get_object())
        row[entry.key()] = entry.value();
    return row;
}

ActivityPage decodeActivityPage(const boost::json::value &reply)
{
    ActivityPage page;
    const boost::json::object *object = reply.if_object();
    if (!object) return page;
    if (const boost::json::value *total = object->if_contains("total"); total && total->is_number()) {
        // A total no whole number holds (12.5, 1e30) counts as none rather than failing the page.
        boost::system::error_code error;
        const auto whole = total->to_number<std::int64_t>(error);
        if (!error) page.total = whole;
    }
    // The local `records` hides the function of that name, hence the qualified call below.
    if (const boost::json::value *records = object->if_contains("records"))
        for (const boost::json::object &record : ambrel::records(*records))
            page.rows.push_back(activityRow(record));
    return page;
}

QCoro::Task<ActivityPage> activityPage(SignedInRequests &requests, int offset)
{
    QueryItems query{{QStringLiteral("offset"), QString::number(offset)},
                     {QStringLiteral("limit"), QString::number(kActivityPageSize)}};
    JsonDocument reply = co_await sessionRequest(
        requests, HttpMethod::Get, QStringLiteral("/connections/activity"), std::nullopt, std::move(query));
    // The temporary document lives until the end of this statement, and the decoded page holds
    // copies of its rows.
    co_return decodeActivityPage(*requireObject(std::move(reply), "the activity page is not an object"));
}

// With a user id it asks for that user's portfolio under the admin path, without one for the
// signed-in session's own. The id is taken by value so the coroutine holds its own copy, while
// `requests` is a reference and must outlive the task.
QCoro::Task<JsonDocument> portfolio(SignedInRequests &requests, std::optional<QString> userId)
{
    const QString path =
        userId ? QStringLiteral("/admin/users/") + pathSegment(*userId) + QStringLiteral("/portfolio")
               : QStringLiteral("/connections/portfolio");
    JsonDocument reply = co_await sessionRequest(requests, HttpMethod::Get, path);
    co_return requireObject(std::move(reply), "the portfolio is not an object");
}

QCoro::Task<ReconciliationPage> reconciliationPage(SignedInRequests &requests, int offset)
{
    QueryItems query{{QStringLiteral("offset"), QString::number(offset)},
                     {QStringLiteral("limit"), QString::number(kReconciliationPageSize)}};
    JsonDocument reply = co_await sessionRequest(
        requests, HttpMethod::Get, QStringLiteral("/reconciliations"), std::nullopt, std::move(query));
    co_return decodeReconciliationPage(
        *requireObject(std::move(reply), "the reconciliation page is not an object"));
}

// Unlike the other requests here, this one returns the reply without requireObject, so the caller
// must handle an empty document or one that is no object.
QCoro::Task<JsonDocument> reconciliationHistory(SignedInRequests &requests, int offset,
                                                std::optional<QString> activityId)
{
    QueryItems query{{QStringLiteral("offset"), QString::number(offset)}};
    if (activityId) query.append({QStringLiteral("activity_id"), *activityId});
    co_return co_await sessionRequest(requests, HttpMethod::Get, QStringLiteral("/reconciliations/history"),
                                      std::nullopt, std::move(query));
}

// Preview and save post the same kind of body and differ only in the last path segment; any step
// other than save goes to preview.
QCoro::Task<JsonDocument> sendReconciliation(SignedInRequests &requests, QString activityId,
                                             ReconciliationStep step, boost::json::object body)
{
    const QString path =
        QStringLiteral("/reconciliations/") + pathSegment(activityId) + u'/' +
        (step == ReconciliationStep::save ? QStringLiteral("save") : QStringLiteral("preview"));
    JsonDocument reply =
        co_await sessionRequest(requests, HttpMethod::Post, path, boost::json::value(std::move(body)));
    co_return requireObject(std::move(reply), "the reconciliation answer is not an object");
}

} // namespace ambrel
