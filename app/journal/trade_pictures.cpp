#include "journal/trade_pictures.h"

#include "core/controller.h"
#include "core/trade_records.h"

#include <algorithm>
#include <vector>

namespace ambrel {
namespace {

quint64 sizeKey(QSize size)
{
    return (quint64(quint32(size.width())) << 32) | quint32(size.height());
}

qsizetype pixmapBytes(const QPixmap &pixmap)
{
    return qsizetype(pixmap.width()) * pixmap.height() * std::max(1, pixmap.depth() / 8);
}

} // namespace

TradePictures::TradePictures(JournalController &controller) : QObject(&controller), controller_(controller)
{
    setObjectName(QStringLiteral("tradePictures"));
    // A sign-out frees the pictures at once rather than at the next look.
    connect(&controller.session(), &ControllerSession::changed, this, &TradePictures::dropStale);
    connect(&controller.journalData(), &JournalData::changed, this, &TradePictures::dropStale);
}

TradePictures &TradePictures::of(JournalController &controller)
{
    if (auto *found = controller.findChild<TradePictures *>(QStringLiteral("tradePictures"),
                                                            Qt::FindDirectChildrenOnly))
        return *found;
    return *new TradePictures(controller);
}

void TradePictures::dropStale()
{
    if (kept_.isEmpty()) return;
    if (user_ != controller_.session().userId()) return clear();
    const RecordDocument &journal = controller_.journalData().journal();
    if (journal ? journal_.lock() == journal : journal_.expired()) return;
    if (!journal) return clear();
    // Another answer: one pass over its trades finds each kept trade, which stays only unchanged.
    journal_ = journal;
    struct Wanted {
        QString endpoint;
        const boost::json::value *id;
        bool unchanged = false;
    };
    std::vector<Wanted> wanted;
    for (auto it = kept_.cbegin(); it != kept_.cend(); ++it)
        if (const boost::json::value *id = it->trade.if_contains("id")) wanted.push_back({it.key(), id});
    std::size_t found = 0;
    for (const RecordObject *row : controller_.journalData().allTrades()) {
        const RecordValue *id = row->if_contains("id");
        if (!id) continue;
        for (Wanted &want : wanted) {
            const bool same =
                (id->is_int64() && want.id->is_int64() && id->get_int64() == want.id->get_int64()) ||
                (id->is_string() && want.id->is_string() && id->get_string() == want.id->get_string());
            if (!same) continue;
            want.unchanged = toJsonObject(*row) == kept_.find(want.endpoint)->trade;
            ++found;
        }
        if (found >= wanted.size()) break;
    }
    for (auto it = kept_.begin(); it != kept_.end();) {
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
    if (!user || user != controller_.session().userId() ||
        journal.lock() != controller_.journalData().journal())
        return;
    dropStale();
    if (kept_.isEmpty()) {
        user_ = user;
        journal_ = controller_.journalData().journal();
    }
    if (const auto old = kept_.find(endpoint); old != kept_.end()) {
        bytes_ -= old->bytes;
        kept_.erase(old);
    }
    Kept kept;
    kept.trade = trade;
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
    return found->scaled.value(sizeKey(size));
}

void TradePictures::keepScaled(const QString &endpoint, QSize size, const QPixmap &pixmap)
{
    const auto found = kept_.find(endpoint);
    if (found == kept_.end() || pixmap.isNull()) return;
    const quint64 key = sizeKey(size);
    if (const auto old = found->scaled.find(key); old != found->scaled.end()) {
        found->bytes -= pixmapBytes(*old);
        bytes_ -= pixmapBytes(*old);
    }
    found->scaled.insert(key, pixmap);
    found->bytes += pixmapBytes(pixmap);
    bytes_ += pixmapBytes(pixmap);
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
