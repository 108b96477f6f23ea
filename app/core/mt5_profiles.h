#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QCoroTask>
#include <QList>
#include <QString>

namespace ambrel {

class SecureStorage;

// One saved terminal connection: "id" (the service's bridge id, as the service gives it),
// "bridge_token" (never shown), "account" (object), "terminal_path" and "api_origin".
// Kept as the stored object itself, so keys written by another build survive a rewrite.
using Mt5Profile = boost::json::object;

// A profile with every key, in the stored order.
Mt5Profile mt5Profile(const boost::json::value &id, const QString &bridgeToken,
                      const boost::json::object &account, const QString &terminalPath,
                      const QString &apiOrigin);

enum class TerminalFamily { Mt5, Mt4 };

// "mt5" or "mt4".
QString terminalFamilyName(TerminalFamily family);

// Where a terminal runner keeps the current user's saved connection profiles.
class Mt5ProfileStore {
public:
    virtual ~Mt5ProfileStore() = default;

    // The user's profiles in saved order; empty when nothing was saved.
    virtual QCoro::Task<QList<Mt5Profile>> read(QString userId) = 0;
    // Replaces the user's whole list.
    virtual QCoro::Task<> write(QString userId, QList<Mt5Profile> profiles) = 0;
};

// The profiles of one terminal family in secure storage, one item per user and service address.
class SecureMt5Profiles : public Mt5ProfileStore {
public:
    // `baseAddress` is the text of the service's base address, without a trailing "/".
    SecureMt5Profiles(SecureStorage &storage, QString baseAddress, TerminalFamily family);

    QString key(const QString &userId) const;

    // Throws PlatformError when the keychain refuses, and std::runtime_error when the
    // item is not a JSON list of objects.
    QCoro::Task<QList<Mt5Profile>> read(QString userId) override;
    // Writes "[]" for an empty list: the item is never deleted. Throws PlatformError on refusal.
    QCoro::Task<> write(QString userId, QList<Mt5Profile> profiles) override;

private:
    SecureStorage *storage_;
    QString baseAddress_;
    TerminalFamily family_;
};

} // namespace ambrel
