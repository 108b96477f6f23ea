/*
 * Derives a review's status from its JSON and writes the two parts of a review that come from a
 * playbook: the snapshot and the checklist answers. Both writers run in one store transaction that
 * finds the user's own trade, makes sure a review row exists, updates it and returns what
 * settledReview gives for the trade. Assigning a playbook first reads it through findDocument,
 * then stores a reduced copy, so later edits of the playbook leave the review as it was.
 */
#include "journal/trade_reviews.h"

#include "journal/journal_store.h"
#include "store/store.h"
#include "journal/workspace_documents.h"

#include <boost/json/serialize.hpp>

namespace ambrel::service {

namespace {

// A missing key, a null and an empty string all count as no text. Nothing is trimmed, so a single
// space counts as text.
bool hasText(const boost::json::object &review, std::string_view key)
{
    const boost::json::value *value = review.if_contains(key);
    return value && value->is_string() && !value->as_string().empty();
}

// Takes an array or an object, so [] and {} count as empty just like a missing key, and a value of
// another type has no entries.
bool hasEntries(const boost::json::object &review, std::string_view key)
{
    const boost::json::value *value = review.if_contains(key);
    if (!value) return false;
    if (value->is_array()) return !value->as_array().empty();
    if (value->is_object()) return !value->as_object().empty();
    return false;
}

// Walks playbook_snapshot, document, checklist and gives null as soon as one step is missing or
// has another type. The pointer points into the review, so it is valid only while the review lives
// unchanged.
const boost::json::array *checklistOf(const boost::json::object &review)
{
    const boost::json::value *snapshot = review.if_contains("playbook_snapshot");
    if (!snapshot || !snapshot->is_object()) return nullptr;
    const boost::json::value *document = snapshot->as_object().if_contains("document");
    if (!document || !document->is_object()) return nullptr;
    const boost::json::value *checklist = document->as_object().if_contains("checklist");
    return checklist && checklist->is_array() ? &checklist->as_array() : nullptr;
}

// Every item of the playbook's checklist has a true or false answer; false for an empty checklist.
bool checklistAnswered(const boost::json::object &review)
{
    const boost::json::array *checklist = checklistOf(review);
    const boost::json::value *answers = review.if_contains("checklist_answers");
    if (!checklist || checklist->empty() || !answers || !answers->is_object()) return false;
    // The checklist drives the loop, so answers to ids it does not hold are ignored. With items a
    // and b, {"a": true, "b": false} is complete, while {"a": true} or {"a": true, "b": null} is
    // not.
    for (const boost::json::value &item : *checklist) {
        const boost::json::value *id = item.is_object() ? item.as_object().if_contains("id") : nullptr;
        // An item without a string id can't be matched to an answer, so it keeps the whole
        // checklist unanswered.
        if (!id || !id->is_string()) return false;
        const boost::json::value *answer = answers->as_object().if_contains(id->as_string());
        if (!answer || !answer->is_bool()) return false;
    }
    return true;
}

// Looser than checklistAnswered: it needs no snapshot, and one value other than null is enough,
// whatever its type.
bool anyAnswer(const boost::json::object &review)
{
    const boost::json::value *answers = review.if_contains("checklist_answers");
    if (!answers || !answers->is_object()) return false;
    for (const auto &entry : answers->as_object())
        if (!entry.value().is_null()) return true;
    return false;
}

// A review row for the trade, with empty texts and tags, when it has none yet.
void ensureReview(Store::Locked &db, std::int64_t tradeId, Clock::time_point now)
{
    // The conflict clause keeps an existing row untouched, texts and tags included. Both writers
    // call this first because their UPDATE would match no row for a trade without a review.
    db.prepare("INSERT INTO trade_reviews (trade_id, entry_reason, lessons, tags, status, updated_at) "
               "VALUES (?, '', '', '[]', 'to_review', ?) ON CONFLICT (trade_id) DO NOTHING")
        .bindAll(tradeId, epochMilliseconds(now))
        .run();
}

// What of the playbook document a review keeps: the parts its card shows.
boost::json::object snapshotOf(const boost::json::object &record)
{
    boost::json::object document;
    const boost::json::value *stored = record.if_contains("document");
    if (stored && stored->is_object()) {
        // A key the playbook lacks is left out of the copy rather than stored as null.
        for (const char *key : {"name", "entry_prompt", "lesson_prompt", "checklist"})
            if (const boost::json::value *value = stored->as_object().if_contains(key))
                document[key] = *value;
    }
    // at() throws when the key is absent, so the record must have the shape findDocument returns.
    // The revision tells which state of the playbook was copied.
    return boost::json::object{{"document_key", record.at("document_key")},
                               {"revision", record.at("revision")},
                               {"document", std::move(document)}};
}

} // namespace

// The complete cases are tested first, since a reviewed review also meets the draft conditions. An
// entry reason alone gives "draft"; adding lessons gives "reviewed". A review with an assigned
// playbook and no answers is already a "draft".
std::string reviewStatusOf(const boost::json::object &review)
{
    if ((hasText(review, "entry_reason") && hasText(review, "lessons")) || checklistAnswered(review))
        return "reviewed";
    const boost::json::value *snapshot = review.if_contains("playbook_snapshot");
    if (hasText(review, "entry_reason") || hasText(review, "lessons") || hasEntries(review, "tags") ||
        anyAnswer(review) || (snapshot && snapshot->is_object()))
        return "draft";
    return "to_review";
}

std::optional<boost::json::object> saveChecklist(Store &store, const std::string &userId,
                                                 std::string_view tradeId, const boost::json::object &values,
                                                 Clock::time_point now)
{
    return store.transaction([&](Store::Locked &db) -> std::optional<boost::json::object> {
        // Ownership is settled before anything is written, so a trade that is not the user's gets
        // no review row.
        const std::optional<std::int64_t> id = ownTradeId(db, userId, tradeId);
        if (!id) return std::nullopt;
        ensureReview(db, *id, now);
        // The new answers replace the stored object as a whole; they are not merged, so an id
        // missing from values loses its earlier answer.
        db.prepare("UPDATE trade_reviews SET checklist_answers = ?, updated_at = ? WHERE trade_id = ?")
            .bindAll(boost::json::serialize(values), epochMilliseconds(now), *id)
            .run();
        return settledReview(db, *id);
    });
}

std::optional<boost::json::object> assignPlaybook(Store &store, const std::string &userId,
                                                  std::string_view tradeId,
                                                  const std::optional<std::string> &documentKey,
                                                  Clock::time_point now)
{
    // Read before the write lock: the document is the user's own and a later revision may land at any time.
    std::optional<boost::json::object> record;
    if (documentKey) {
        record = findDocument(store, userId, "playbook", *documentKey);
        // Thrown before the transaction starts, so an unknown key changes nothing and is reported
        // even when the trade isn't the user's either.
        if (!record) throw PlaybookNotFound();
    }
    return store.transaction([&](Store::Locked &db) -> std::optional<boost::json::object> {
        const std::optional<std::int64_t> id = ownTradeId(db, userId, tradeId);
        if (!id) return std::nullopt;
        ensureReview(db, *id, now);
        auto update = db.prepare("UPDATE trade_reviews SET playbook_snapshot = ?, checklist_answers = ?, "
                                 "updated_at = ? WHERE trade_id = ?");
        // Answers belong to the checklist they were given for, so both branches reset them along
        // with the snapshot: to an empty object under a new playbook, to NULL when the playbook is
        // removed. Assigning the same playbook again clears them too.
        if (record)
            update.bindAll(boost::json::serialize(snapshotOf(*record)), "{}", epochMilliseconds(now), *id);
        else
            update.bind(1, nullptr).bind(2, nullptr).bind(3, epochMilliseconds(now)).bind(4, *id);
        update.run();
        return settledReview(db, *id);
    });
}

} // namespace ambrel::service
