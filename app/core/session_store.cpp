#include "core/session_store.h"

#include "core/json.h"
#include "core/logging.h"
#include "platform/secure_storage.h"

#include <boost/json/object.hpp>

namespace ambrel {
namespace {

// Other builds of the app read this item: keys, their order and the time form are fixed.
QString savedSessionText(const SavedSession &session)
{
    boost::json::object item;
    item["token"] = session.token.toStdString();
    item["expires"] = isoUtcText(session.expires).toStdString();
    item["remembered"] = session.remembered;
    return QString::fromStdString(toJsonText(item));
}

std::optional<SavedSession> parseSavedSession(const QString &text)
{
    const auto value = parseJson(text.toUtf8());
    if (!value || !value->is_object()) return std::nullopt;
    const auto &item = value->get_object();
    const auto *token = item.if_contains("token");
    const auto *expiresText = item.if_contains("expires");
    if (!token || !token->is_string() || !expiresText || !expiresText->is_string()) return std::nullopt;
    const auto expires = parseIsoDateTime(toQString(expiresText->get_string()));
    if (!expires) return std::nullopt;
    const auto *remembered = item.if_contains("remembered");
    return SavedSession{toQString(token->get_string()), *expires,
                        remembered && remembered->is_bool() && remembered->get_bool()};
}

} // namespace

SecureSessionStore::SecureSessionStore(SecureStorage &storage, const QString &baseAddress)
    : storage_(&storage), key_(QStringLiteral("journal.session.v1.") + baseAddress)
{
}

QCoro::Task<std::optional<SavedSession>> SecureSessionStore::read() const
{
    // Copied first: nothing of the store is touched once a wait has begun.
    SecureStorage *storage = storage_;
    const QString key = key_;
    const std::optional<QString> text = co_await storage->read(key);
    if (!text) co_return std::nullopt;
    auto session = parseSavedSession(*text);
    if (session) co_return session;
    // A damaged item must never block the start, not even when it cannot be deleted.
    try {
        co_await storage->remove(key);
    } catch (const PlatformError &) {
        qCDebug(logStores) << "deleting a damaged saved sign-in was refused";
    }
    co_return std::nullopt;
}

QCoro::Task<> SecureSessionStore::write(SavedSession session) const
{
    co_await storage_->write(key_, savedSessionText(session));
}

QCoro::Task<> SecureSessionStore::clear() const
{
    co_await storage_->remove(key_);
}

} // namespace ambrel
