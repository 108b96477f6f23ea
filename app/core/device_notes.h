#pragma once

#include "core/write_chain.h"

#include <boost/json/object.hpp>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ambrel {

// One loaded note record. Readers share it; a writer copies it before changing keys.
using NoteRecord = std::shared_ptr<const boost::json::object>;

// The signed-in user's notes, recordings and captures on this computer: one
// JSON record file per note in the user's folder, media files beside them.
// Several stores may be open on one folder; each sees the others' writes at its
// next reload. Listeners are told through changed() after every reload.
class DeviceNotes : public QObject {
    Q_OBJECT
public:
    // An empty store on the folder; touches no file until the first reload or write.
    explicit DeviceNotes(QString folder, QObject *parent = nullptr);

    // {application support}/DeviceData/{base64url of the base address}/{user id}; not created.
    // Throws ApiFailure for a user id that cannot name a folder, PlatformError
    // when the platform has no application-support folder.
    static QCoro::Task<QString> directory(QString baseAddress, QString userId);
    // {microseconds since 1970}-{secure random number below 2147483647}.
    static QString newId();
    // The one identity of a trade or an open position across lists, drafts and notes.
    template <class Object> static QString tradeKey(const Object &trade);
    // A new unsaved text note for the trade; nothing is written.
    template <class Object> static boost::json::object newNote(const Object &trade);

    const QString &folder() const { return folder_; }
    // The path of a file in the folder; throws ApiFailure for a name that is not a plain local name.
    QString file(const QString &name) const;

    // All loaded records, newest first.
    const QList<NoteRecord> &notes() const { return notes_; }
    // Why the last reload could not open the folder, or none.
    const std::optional<QString> &error() const { return error_; }
    // The loaded records that belong to the trade, newest first.
    template <class Object> QList<NoteRecord> forTrade(const Object &trade) const;

    // Writes the record (with "version" 2) after this store's earlier writes, then reloads.
    QCoro::Task<> save(boost::json::object record);
    // Reloads every record of the folder and notifies; never throws (see error()).
    QCoro::Task<> refresh();
    // Once earlier writes have finished, deletes an unsaved note and its media file, then reloads.
    // A note that is saved, as given or as its record file now holds it, is left alone.
    QCoro::Task<> discard(boost::json::object record);
    // Later reloads neither change the store nor notify; listeners are let go.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    bool isCurrent(int reload) const { return !disposed_ && reload == reloadCounter_; }
    // Reloads once the write has succeeded; its failure passes through without a reload.
    QCoro::Task<> reloadAfter(QCoro::Task<> write);

    QString folder_;
    QList<NoteRecord> notes_;
    std::optional<QString> error_;
    WriteChain writes_;
    bool disposed_ = false;
    int reloadCounter_ = 0;
};

} // namespace ambrel
