/*
 * Relays one replaceable notes store to the views below a host widget: setNotes swaps the store
 * and its connections, changed() tells the readers, and of() looks up the scope for a widget and
 * returns its store or null.
 */
#include "journal/trade_notes_scope.h"

#include "core/device_notes.h"
#include "ui/scope.h"

#include <QWidget>

namespace ambrel {

TradeNotesScope::TradeNotesScope(DeviceNotes *notes, QWidget &host) : QObject(&host)
{
    setNotes(notes);
}

void TradeNotesScope::setNotes(DeviceNotes *notes)
{
    const bool replaced = notes_ != notes;
    // The old store's connections go first, or its later changes would still reach the readers.
    QObject::disconnect(storeChanged_);
    QObject::disconnect(storeDestroyed_);
    notes_ = notes;
    if (notes) {
        storeChanged_ = connect(notes, &DeviceNotes::changed, this, &TradeNotesScope::changed);
        // A store that goes away leaves the readers with none, as a replacement would.
        storeDestroyed_ = connect(notes, &QObject::destroyed, this, &TradeNotesScope::changed);
    }
    if (replaced) Q_EMIT changed();
}

DeviceNotes *TradeNotesScope::of(const QWidget *context)
{
    const TradeNotesScope *scope = find(context);
    return scope ? scope->notes() : nullptr;
}

TradeNotesScope *TradeNotesScope::find(const QWidget *context)
{
    return findScope<TradeNotesScope>(context);
}

} // namespace ambrel
