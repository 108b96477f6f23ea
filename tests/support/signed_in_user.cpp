/*
 * Creates a user straight in the store and opens a session for it, so a test gets a token without
 * sending a sign-in request.
 */
#include "support/signed_in_user.h"

namespace ambrel::test {

std::pair<service::User, QString> signedInUser(service::Store &store, std::string_view email,
                                               std::string_view name, std::string_view role)
{
    service::User user = service::createUser(store, email, name, role, kTestPassword, kFastHashing);
    QString token = QString::fromStdString(service::openSession(store, user.id, false).token);
    return {std::move(user), std::move(token)};
}

} // namespace ambrel::test
