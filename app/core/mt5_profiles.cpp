/*
 * Keeps a user's terminal profiles as one JSON list under a single secure storage key. Reading
 * fetches the text, parses it and checks its shape; writing turns the whole list into text and
 * stores it under the same key. Nothing is merged on the way, so a caller that changes one profile
 * must pass back the others too.
 */
#include "core/mt5_profiles.h"

#include "core/json.h"
#include "platform/secure_storage.h"

#include <boost/json/array.hpp>

#include <stdexcept>

namespace ambrel {
namespace {

// One element that is not an object refuses the whole list. Were it skipped, the next write of the
// shortened list would erase it from storage.
QList<Mt5Profile> profilesFromText(const QString &text)
{
    const auto value = parseJson(text.toUtf8());
    if (!value) throw std::runtime_error("The saved terminal profiles are not valid JSON.");
    if (!value->is_array()) throw std::runtime_error("The saved terminal profiles are not a list.");
    QList<Mt5Profile> profiles;
    for (const auto &element : value->get_array()) {
        if (!element.is_object()) throw std::runtime_error("A saved terminal profile is not an object.");
        profiles.append(Mt5Profile(element.get_object()));
    }
    return profiles;
}

QString profilesText(const QList<Mt5Profile> &profiles)
{
    boost::json::array list;
    for (const auto &profile : profiles)
        list.emplace_back(profile);
    return QString::fromStdString(toJsonText(list));
}

} // namespace

Mt5Profile mt5Profile(const boost::json::value &id, const QString &bridgeToken,
                      const boost::json::object &account, const QString &terminalPath,
                      const QString &apiOrigin)
{
    Mt5Profile profile;
    profile["id"] = id;
    profile["bridge_token"] = bridgeToken.toStdString();
    profile["account"] = account;
    profile["terminal_path"] = terminalPath.toStdString();
    profile["api_origin"] = apiOrigin.toStdString();
    return profile;
}

QString terminalFamilyName(TerminalFamily family)
{
    return family == TerminalFamily::Mt4 ? QStringLiteral("mt4") : QStringLiteral("mt5");
}

SecureMt5Profiles::SecureMt5Profiles(SecureStorage &storage, QString baseAddress, TerminalFamily family)
    : storage_(&storage), baseAddress_(std::move(baseAddress)), family_(family)
{
}

QString SecureMt5Profiles::key(const QString &userId) const
{
    // Mt4, base address A and user 7 give "ambrel.mt4.v1.A.7". A change to any part makes items
    // saved earlier unreachable.
    return QStringLiteral("ambrel.") + terminalFamilyName(family_) + QStringLiteral(".v1.") + baseAddress_ +
           QLatin1Char('.') + userId;
}

QCoro::Task<QList<Mt5Profile>> SecureMt5Profiles::read(QString userId)
{
    const std::optional<QString> text = co_await storage_->read(key(userId));
    // No item at all is a normal empty list, while an item with unreadable text throws.
    if (!text) co_return QList<Mt5Profile>();
    co_return profilesFromText(*text);
}

QCoro::Task<> SecureMt5Profiles::write(QString userId, QList<Mt5Profile> profiles)
{
    co_await storage_->write(key(userId), profilesText(profiles));
}

} // namespace ambrel
