/*
 * Keeps a user's JSON documents, one row per kind and key, with a revision that goes up by one on
 * each save. Reads and saves build their records through the same row conversion, so they share
 * one shape. A save looks up the stored revision, compares it with the one the caller expects and
 * writes the next, and these steps must share one transaction for the comparison to hold.
 */
#include "journal/workspace_documents.h"

#include "common/clock.h"
#include "journal/journal_store.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <array>

namespace ambrel::service {

namespace {

// The order is fixed by recordOfRow, which reads the columns by index.
constexpr std::string_view kRecordColumns = "id, kind, document_key, revision, document, updated_at";

boost::json::object recordOfRow(const Statement &row)
{
    return {{"id", row.int64(0)},
            {"kind", row.text(1)},
            {"document_key", row.text(2)},
            {"revision", row.int64(3)},
            {"document", boost::json::parse(row.text(4))},
            {"updated_at", isoTime(timeOfMilliseconds(row.int64(5)))}};
}

// Works on a lock the caller holds, so saveDocument can use it before and after its write within
// the same transaction.
std::optional<boost::json::object> findIn(Store::Locked &db, const std::string &userId, std::string_view kind,
                                          std::string_view key)
{
    auto row = db.prepare("SELECT " + std::string(kRecordColumns) +
                          " FROM workspace_documents WHERE user_id = ? AND kind = ? AND document_key = ?");
    row.bindAll(userId, kind, key);
    if (!row.step()) return std::nullopt;
    return recordOfRow(row);
}

} // namespace

bool isDocumentKind(std::string_view kind)
{
    constexpr std::array<std::string_view, 4> kKinds{"playbook", "view", "preferences", "session"};
    return std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end();
}

// The length counts bytes, and the ranges are spelled out so that the result does not depend on
// the locale; a letter outside ASCII is refused.
bool isDocumentKey(std::string_view key)
{
    if (key.empty() || key.size() > kMaxDocumentKeyLength) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        return letter || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    });
}

boost::json::array listDocuments(Store &store, const std::string &userId, std::string_view kind)
{
    boost::json::array records;
    auto db = store.read();
    // Saving over a document updates its row without touching the id, so the order follows first
    // creation, not the latest change.
    auto rows = db.prepare("SELECT " + std::string(kRecordColumns) +
                           " FROM workspace_documents WHERE user_id = ? AND kind = ? ORDER BY id");
    rows.bindAll(userId, kind);
    while (rows.step())
        records.push_back(recordOfRow(rows));
    return records;
}

std::optional<boost::json::object> findDocument(Store &store, const std::string &userId,
                                                std::string_view kind, std::string_view key)
{
    auto db = store.read();
    return findIn(db, userId, kind, key);
}

boost::json::object saveDocument(Store &store, const std::string &userId, std::string_view kind,
                                 std::string_view key, const boost::json::object &document,
                                 std::optional<std::int64_t> expectedRevision, Clock::time_point now)
{
    // Opens the transaction for callers that have none; the Locked argument selects the overload
    // below.
    return store.transaction([&](Store::Locked &db) {
        return saveDocument(db, userId, kind, key, document, expectedRevision, now);
    });
}

boost::json::object saveDocument(Store::Locked &db, const std::string &userId, std::string_view kind,
                                 std::string_view key, const boost::json::object &document,
                                 std::optional<std::int64_t> expectedRevision, Clock::time_point now)
{
    const std::optional<boost::json::object> current = findIn(db, userId, kind, key);
    // Zero stands for no stored document, so an expected revision of 0 means "create only".
    const std::int64_t revision = current ? current->at("revision").as_int64() : 0;
    // With revision 3 stored, an expected 3 goes on to write 4, while 2 or 0 throws before
    // anything is written. Without an expected revision the save overwrites whatever is there.
    if (expectedRevision && *expectedRevision != revision) throw DocumentConflict();
    db.prepare(
          "INSERT INTO workspace_documents (user_id, kind, document_key, revision, document, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (user_id, kind, document_key) DO UPDATE SET "
          "revision = excluded.revision, document = excluded.document, updated_at = excluded.updated_at")
        .bindAll(userId, kind, key, revision + 1, boost::json::serialize(document), epochMilliseconds(now))
        .run();
    // Read back so that the caller gets the row's id and the time as stored. The row was just
    // written in this transaction, so the result holds a value.
    return *findIn(db, userId, kind, key);
}

} // namespace ambrel::service
