#pragma once

#include "core/device_notes.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace ambrel {

// Hands the workspace's device notes store down to every view below the host
// widget. It owns neither the store nor any state: it forwards the store's
// changes, and a replacement of the store, to the views that asked for it.
class TradeNotesScope : public QObject {
    Q_OBJECT
public:
    // Attaches itself to `host` (as its child); `notes` may be none, as when the
    // workspace could not open the store.
    TradeNotesScope(DeviceNotes *notes, QWidget &host);

    DeviceNotes *notes() const { return notes_; }
    // A new store (or none) for everything below; the readers are told.
    void setNotes(DeviceNotes *notes);

    // The store above `context`, or none when there is no scope or it holds none.
    static DeviceNotes *of(const QWidget *context);

    // As above, and `context` is rebuilt with `rebuild` whenever the store
    // notifies or is replaced, until it is destroyed. Asking again adds no
    // second connection.
    template <typename View> static DeviceNotes *of(View *context, void (View::*rebuild)())
    {
        TradeNotesScope *scope = find(context);
        if (!scope) return nullptr;
        QObject::connect(scope, &TradeNotesScope::changed, context, rebuild, Qt::UniqueConnection);
        return scope->notes();
    }

Q_SIGNALS:
    void changed();

private:
    static TradeNotesScope *find(const QWidget *context);

    QPointer<DeviceNotes> notes_;
    QMetaObject::Connection storeChanged_;
    QMetaObject::Connection storeDestroyed_;
};

} // namespace ambrel
