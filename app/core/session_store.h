#pragma once

#include "core/iso_time.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace ambrel {

class SecureStorage;

// A sign-in kept on this computer so the app reopens signed in.
struct SavedSession {
    QString token;
    UtcTime expires;
    // Taken from the service's session answer and stored; nothing else reads it.
    bool remembered = false;

    // A session that expires exactly now is already expired.
    bool expired(UtcTime now = currentUtcTime()) const { return expires <= now; }
};

// The saved sign-in in secure storage, one item per service address.
class SecureSessionStore {
public:
    // `baseAddress` is the text of the service client's checked base address.
    SecureSessionStore(SecureStorage &storage, const QString &baseAddress);

    const QString &key() const { return key_; }

    // None when there is no item; a damaged item is deleted and gives none.
    // Throws PlatformError when the keychain refuses the read.
    QCoro::Task<std::optional<SavedSession>> read() const;
    // Replaces any earlier value; throws PlatformError when the keychain refuses.
    QCoro::Task<> write(SavedSession session) const;
    // Deletes the item (a missing item is fine); throws PlatformError on refusal.
    QCoro::Task<> clear() const;

private:
    SecureStorage *storage_;
    QString key_;
};

} // namespace ambrel
