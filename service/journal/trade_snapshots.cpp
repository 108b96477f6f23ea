/*
 * Stores chart snapshots and reads them back as JSON. Insertion works on a database lock the
 * caller already holds, while the three readers take their own lock after turning the id text into
 * a number. The two list readers first check that the trade or account belongs to the user, so
 * that an empty list can be told from no access. Lists carry a has_image flag instead of the
 * picture, which is fetched on its own by snapshot id.
 */
#include "journal/trade_snapshots.h"

#include "accounts/auth.h"
#include "common/clock.h"
#include "journal/journal_store.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <openssl/evp.h>

#include <charconv>

namespace ambrel::service {

namespace {

// rowJson reads these columns by position, so a change of order or a new column here must be
// matched there. The image is left out to keep lists free of picture bytes.
constexpr std::string_view kColumns =
    "id, trade_id, account_id, source_position_id, source_kind, status, timeframe, has_image, captured_at, "
    "created_at, document, document_sha256";

// Accepts a positive decimal number that fills the whole text: "12" gives 12, while "", "12a", "
// 12", "+12", "0" and "-3" give none. A number too large for 64 bits sets the error and gives none
// as well.
std::optional<std::int64_t> idOf(std::string_view text)
{
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
    return id;
}

boost::json::value nullableInt(const Statement &row, int column)
{
    return row.isNull(column) ? boost::json::value(nullptr) : boost::json::value(row.int64(column));
}

boost::json::value nullableTime(const Statement &row, int column)
{
    return row.isNull(column) ? boost::json::value(nullptr)
                              : boost::json::value(isoTime(timeOfMilliseconds(row.int64(column))));
}

// An absent value shows in two ways: trade_id, timeframe and captured_at are present as null,
// while source_kind and document_sha256 are left out.
boost::json::object rowJson(const Statement &row)
{
    boost::json::object json;
    json["id"] = row.int64(0);
    json["trade_id"] = nullableInt(row, 1);
    json["account_id"] = row.int64(2);
    json["source_position_id"] = row.text(3);
    if (!row.isNull(4)) json["source_kind"] = row.text(4);
    json["status"] = row.text(5);
    json["timeframe"] = nullableInt(row, 6);
    json["has_image"] = row.int64(7) != 0;
    json["captured_at"] = nullableTime(row, 8);
    json["created_at"] = isoTime(timeOfMilliseconds(row.int64(9)));
    // The document is stored as JSON text, so it is parsed to nest as an object instead of a
    // quoted string; text that isn't valid JSON makes parse throw.
    json["document"] = boost::json::parse(row.text(10));
    if (!row.isNull(11)) json["document_sha256"] = row.text(11);
    return json;
}

boost::json::array rowsOf(Statement &rows)
{
    boost::json::array list;
    while (rows.step())
        list.push_back(rowJson(rows));
    return list;
}

std::string base64(const std::vector<unsigned char> &bytes)
{
    // Base64 turns every 3 bytes, or a last part of them, into 4 characters: 5 bytes need 4 * ((5
    // + 2) / 3) = 8. EVP_EncodeBlock also writes a terminating zero, which lands on the string's
    // own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

} // namespace

// Returns the id of the new row. The ids in the snapshot are stored as given, so the caller must
// already have matched them to the user.
std::int64_t addTradeSnapshot(Store::Locked &db, const std::string &userId, const SnapshotInput &snapshot)
{
    // Serialized once, so the hash below is taken over exactly the text that is stored.
    const std::string document = boost::json::serialize(snapshot.document);
    auto insert =
        db.prepare("INSERT INTO trade_snapshots (user_id, trade_id, account_id, source_position_id, "
                   "source_kind, status, timeframe, has_image, captured_at, created_at, document, "
                   "document_sha256, image) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, userId);
    snapshot.tradeId ? insert.bind(2, *snapshot.tradeId) : insert.bind(2, nullptr);
    insert.bind(3, snapshot.accountId).bind(4, snapshot.sourcePositionId);
    snapshot.sourceKind ? insert.bind(5, *snapshot.sourceKind) : insert.bind(5, nullptr);
    insert.bind(6, snapshot.status);
    snapshot.timeframe ? insert.bind(7, *snapshot.timeframe) : insert.bind(7, nullptr);
    // has_image and the image column are both decided by whether the bytes are empty, which keeps
    // the flag in lists in step with what snapshotImageJson can find.
    insert.bind(8, snapshot.image.empty() ? 0 : 1);
    snapshot.capturedAt ? insert.bind(9, *snapshot.capturedAt) : insert.bind(9, nullptr);
    insert.bind(10, snapshot.createdAt).bind(11, document);
    snapshot.withHash ? insert.bind(12, tokenHash(document)) : insert.bind(12, nullptr);
    if (snapshot.image.empty())
        insert.bind(13, nullptr);
    else
        insert.bind(13, std::span<const unsigned char>(snapshot.image));
    insert.run();
    return db.lastInsertId();
}

std::optional<boost::json::array> tradeSnapshotsJson(Store &store, const std::string &userId,
                                                     std::string_view tradeId)
{
    const std::optional<std::int64_t> id = idOf(tradeId);
    if (!id) return std::nullopt;
    Store::Locked db = store.lock();
    // Tells a trade without snapshots, which gives an empty array, from a trade that is missing or
    // someone else's, which gives none.
    auto owned = db.prepare("SELECT 1 FROM trades WHERE id = ? AND user_id = ?");
    owned.bindAll(*id, userId);
    if (!owned.step()) return std::nullopt;
    // The id breaks ties between rows created in the same millisecond, so the order stays stable.
    auto rows =
        db.prepare("SELECT " + std::string(kColumns) +
                   " FROM trade_snapshots WHERE user_id = ? AND trade_id = ? ORDER BY created_at DESC, id "
                   "DESC");
    rows.bindAll(userId, *id);
    return rowsOf(rows);
}

std::optional<boost::json::array> positionSnapshotsJson(Store &store, const std::string &userId,
                                                        std::string_view accountId,
                                                        std::string_view positionId)
{
    const std::optional<std::int64_t> account = idOf(accountId);
    if (!account) return std::nullopt;
    Store::Locked db = store.lock();
    // Only the account is checked: a position id without rows gives an empty array, not none.
    auto owned = db.prepare("SELECT 1 FROM accounts WHERE id = ? AND user_id = ?");
    owned.bindAll(*account, userId);
    if (!owned.step()) return std::nullopt;
    auto rows =
        db.prepare("SELECT " + std::string(kColumns) +
                   " FROM trade_snapshots WHERE user_id = ? AND account_id = ? AND source_position_id = ? "
                   "ORDER BY created_at DESC, id DESC");
    rows.bindAll(userId, *account, positionId);
    return rowsOf(rows);
}

std::optional<boost::json::object> snapshotImageJson(Store &store, const std::string &userId,
                                                     std::string_view snapshotId)
{
    const std::optional<std::int64_t> id = idOf(snapshotId);
    if (!id) return std::nullopt;
    Store::Locked db = store.lock();
    // One query covers a missing snapshot, another user's snapshot and one without a picture, so
    // all three give the same none.
    auto row =
        db.prepare("SELECT image FROM trade_snapshots WHERE id = ? AND user_id = ? AND image IS NOT NULL");
    row.bindAll(*id, userId);
    if (!row.step()) return std::nullopt;
    return boost::json::object{{"id", *id}, {"image_base64", base64(row.blob(0))}};
}

} // namespace ambrel::service
