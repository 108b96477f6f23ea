/*
 * Keeps a notes store open for the trade review and reads or writes the trade's review note in it.
 * open() replaces the store asynchronously, and the generation counter tells it after each wait
 * whether a later call has overtaken it. noteOf() and write() work on the store then held and find
 * the note through reviewNoteOf(), so both need a successful open() first.
 */
#include "journal/trade_device_note.h"

#include "core/api.h"
#include "core/device_notes.h"
#include "core/note_fields.h"
#include "journal/trade_detail_parts.h"

#include <QPointer>

namespace ambrel {

using namespace trade_detail_parts;

namespace {

const QString kNotesClosed = QStringLiteral("Device notes could not open. Reopen this review and retry.");

} // namespace

TradeDeviceNote::TradeDeviceNote(QObject *parent) : QObject(parent)
{
}

TradeDeviceNote::~TradeDeviceNote()
{
    ++generation_;
    // A write of the store may still be on its way: let it finish before the store goes.
    if (notes_) {
        notes_->dispose();
        // release() comes first, as the unique_ptr would otherwise delete the store at once
        // instead of on a later turn of the event loop.
        notes_.release()->deleteLater();
    }
}

QCoro::Task<bool> TradeDeviceNote::open(QString baseAddress, std::optional<QString> userId)
{
    // Counted before the user check, so a call without a user also overtakes an open() still
    // waiting.
    const int generation = ++generation_;
    const QPointer<TradeDeviceNote> self(this);
    if (!userId) co_return false;
    const QString folder = co_await DeviceNotes::directory(baseAddress, *userId);
    // self is tested first: generation_ belongs to an object that may have been deleted during the
    // wait.
    if (!self || generation != generation_) co_return false;
    auto store = std::make_unique<DeviceNotes>(folder);
    co_await store->refresh();
    if (!self || generation != generation_) {
        store->dispose();
        co_return false;
    }
    if (notes_) notes_->dispose();
    notes_ = std::move(store);
    co_return true;
}

std::optional<boost::json::object> TradeDeviceNote::noteOf(const boost::json::object &trade) const
{
    if (!notes_) return std::nullopt;
    return reviewNoteOf(*notes_, DeviceNotes::tradeKey(trade));
}

QCoro::Task<std::optional<QString>> TradeDeviceNote::write(boost::json::object trade, QString reason,
                                                           QString lessons)
{
    if (!notes_) co_return kNotesClosed;
    const std::optional<boost::json::object> existing = reviewNoteOf(*notes_, DeviceNotes::tradeKey(trade));
    // An existing note is the base, so fields that neither newNote() nor the lines below set are
    // kept.
    boost::json::object record = existing.value_or(boost::json::object());
    for (const auto &entry : DeviceNotes::newNote(trade))
        record[entry.key()] = entry.value();
    // Put back after the newNote() fields, which could carry another id, so that the record keeps
    // the identity of the existing note.
    if (existing && existing->contains("id")) record["id"] = existing->at("id");
    record["kind"] = "review";
    record["saved"] = true;
    record["entry_reason"] = utf8(reason);
    record["lessons"] = utf8(lessons);
    record["text"] =
        utf8(QStringLiteral("Entry context: ") + reason + QStringLiteral("\n\nTakeaway: ") + lessons);
    try {
        co_await notes_->save(std::move(record));
    } catch (const ApiFailure &failure) {
        co_return failure.message;
    } catch (...) {
        co_return kGenericFailure;
    }
    co_return std::nullopt;
}

std::optional<boost::json::object> TradeDeviceNote::reviewNoteOf(const DeviceNotes &notes,
                                                                 const QString &tradeKey)
{
    // Only the trade's own key: another close of the same position has a reflection of its own.
    for (const NoteRecord &note : notes.notes()) {
        if (noteString(*note, "kind") == u"review" && noteString(*note, "trade") == tradeKey) return *note;
    }
    return std::nullopt;
}

} // namespace ambrel
