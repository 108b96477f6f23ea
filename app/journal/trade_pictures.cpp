/*
 * Caches loaded trade pictures and their scaled copies under the endpoint they came from, for one
 * user at a time. keep() stores what a load found and find() returns it; keepScaled() and scaled()
 * do the same per box size. dropStale() runs on session and journal signals and again inside
 * find() and keep(), so outdated entries are gone before they are used. bytes_ has to follow each
 * change to an entry, because shrink() evicts by that total.
 */
#include "journal/trade_pictures.h"

#include "core/controller_session.h"
#include "core/journal_data.h"
#include "core/trade_records.h"

#include <algorithm>
#include <vector>

namespace ambrel {
namespace {

// Width goes in the high 32 bits and height in the low: 2 x 3 gives 8589934595, and 3 x 2 gives
// another key.
quint64 sizeKey(QSize size)
{
    return (quint64(quint32(size.width())) << 32) | quint32(size.height());
}

qsizetype pixmapBytes(const QPixmap &pixmap)
{
    // 400 x 300 at depth 32 counts 480000 bytes. A depth below 8 divides to 0 and is counted as
    // one byte per pixel.
    return qsizetype(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth() / 8);
}

} // namespace

// A child of the data only for its lifetime: the pictures change nothing the data holds.
TradePictures::TradePictures(const JournalData &data, const ControllerSession &session)
    : QObject(const_cast<JournalData *>(&data)), data_(data), session_(session)
{
    setObjectName(QStringLiteral("tradePictures"));
    // A sign-out frees the pictures at once rather than at the next look.
    connect(&session, &ControllerSession::changed, this, &TradePictures::dropStale);
    connect(&data, &JournalData::changed, this, &TradePictures::dropStale);
}

TradePictures &TradePictures::of(const JournalData &data, const ControllerSession &session)
{
    // The object name set in the constructor is what finds the one instance again.
    if (auto *found =
            data.findChild<TradePictures *>(QStringLiteral("tradePictures"), Qt::FindDirectChildrenOnly))
        return *found;
    return *new TradePictures(data, session);
}

void TradePictures::dropStale()
{
    if (kept_.isEmpty()) return;
    if (user_ != session_.userId()) return clear();
    const RecordDocument &journal = data_.journal();
    if (journal ? journal_.lock() == journal : journal_.expired()) return;
    if (!journal) return clear();
    // Another answer: one pass over its trades finds each kept trade, which stays only unchanged.
    journal_ = journal;
    // id points into the trade held by kept_, so no entry may be erased until the scan of the new
    // answer is done.
    struct Wanted {
        QString endpoint;
        const boost::json::value *id;
        bool unchanged = false;
    };
    std::vector<Wanted> wanted;
    for (auto it = kept_.cbegin(); it != kept_.cend(); ++it)
        if (const boost::json::value *id = recordValue(it->trade, "id")) wanted.push_back({it.key(), id});
    std::size_t found = 0;
    for (const RecordObject *row : data_.allTrades()) {
        const RecordValue *id = recordValue(*row, "id");
        if (!id) continue;
        for (Wanted &want : wanted) {
            if (!sameId(id, want.id)) continue;
            want.unchanged = toJsonObject(*row) == kept_.find(want.endpoint)->trade;
            ++found;
        }
        if (found >= wanted.size()) break;
    }
    for (auto it = kept_.begin(); it != kept_.end();) {
        // A trade that is missing from the new answer, or has no id, was never marked unchanged,
        // so its picture goes here.
        const bool stays = std::ranges::any_of(
            wanted, [&it](const Wanted &want) { return want.unchanged && want.endpoint == it.key(); });
        if (stays) {
            ++it;
            continue;
        }
        bytes_ -= it->bytes;
        it = kept_.erase(it);
    }
    if (kept_.isEmpty()) clear();
}

void TradePictures::clear()
{
    kept_.clear();
    bytes_ = 0;
    user_.reset();
    journal_.reset();
}

std::shared_ptr<const TradePictures::Picture> TradePictures::find(const QString &endpoint)
{
    dropStale();
    const auto found = kept_.find(endpoint);
    if (found == kept_.end()) return nullptr;
    found->used = ++clock_;
    return found->picture;
}

void TradePictures::keep(const QString &endpoint, const boost::json::object &trade,
                         const std::optional<QString> &user, const std::weak_ptr<const RecordValue> &journal,
                         Picture picture)
{
    // A load can finish after a sign-out or a newer answer; its result is then thrown away.
    if (!user || user != session_.userId() || journal.lock() != data_.journal()) return;
    dropStale();
    if (kept_.isEmpty()) {
        user_ = user;
        journal_ = data_.journal();
    }
    if (const auto old = kept_.find(endpoint); old != kept_.end()) {
        bytes_ -= old->bytes;
        kept_.erase(old);
    }
    Kept kept;
    kept.trade = trade;
    // Counts the encoded bytes and the decoded image; keepScaled adds the scaled copies later.
    kept.bytes = (picture.bytes ? picture.bytes->size() : 0) + picture.image.sizeInBytes();
    kept.picture = std::make_shared<const Picture>(std::move(picture));
    kept.used = ++clock_;
    bytes_ += kept.bytes;
    kept_.insert(endpoint, std::move(kept));
    shrink();
}

QPixmap TradePictures::scaled(const QString &endpoint, QSize size)
{
    const auto found = kept_.find(endpoint);
    if (found == kept_.end()) return {};
    const quint64 key = sizeKey(size);
    const auto scaled = found->scaled.constFind(key);
    if (scaled == found->scaled.cend()) return {};
    // Moves this size to the end, so it is the last to be dropped. The list alone changes, and the
    // iterator into scaled stays valid.
    found->scaledOrder.removeOne(key);
    found->scaledOrder.append(key);
    return *scaled;
}

void TradePictures::keepScaled(const QString &endpoint, QSize size, const QPixmap &pixmap)
{
    const auto found = kept_.find(endpoint);
    if (found == kept_.end() || pixmap.isNull()) return;
    const quint64 key = sizeKey(size);
    // The insert below overwrites a copy of the same size, so the old one's bytes leave both
    // totals first.
    if (const auto old = found->scaled.find(key); old != found->scaled.end()) {
        found->bytes -= pixmapBytes(*old);
        bytes_ -= pixmapBytes(*old);
    }
    found->scaled.insert(key, pixmap);
    found->scaledOrder.removeOne(key);
    found->scaledOrder.append(key);
    found->bytes += pixmapBytes(pixmap);
    bytes_ += pixmapBytes(pixmap);
    // With two sizes kept, A and B held and C added, A goes, unless it was asked for after B.
    while (found->scaledOrder.size() > kScaledSizes) {
        const qsizetype dropped = pixmapBytes(found->scaled.take(found->scaledOrder.takeFirst()));
        found->bytes -= dropped;
        bytes_ -= dropped;
    }
    found->used = ++clock_;
    shrink();
}

// Drops the pictures used longest ago until the rest fit; one larger than the bound is not kept.
void TradePictures::shrink()
{
    while (bytes_ > kMaxBytes && !kept_.isEmpty()) {
        auto oldest = kept_.begin();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        bytes_ -= oldest->bytes;
        kept_.erase(oldest);
    }
}

} // namespace ambrel
