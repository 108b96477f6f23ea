#pragma once

#include "accounts/auth.h"
#include "store/store.h"

#include <QString>

#include <string>
#include <string_view>
#include <utility>

namespace ambrel::test {

// Few hashing rounds keep user creation quick in tests; the stored hash is checked the same way.
inline constexpr int kFastHashing = 1000;
inline const std::string kTestPassword = "a password that is long enough";

// A new user with kTestPassword (hashed with kFastHashing) and the token of a session opened for it.
std::pair<service::User, QString> signedInUser(service::Store &store, std::string_view email,
                                               std::string_view name, std::string_view role);

} // namespace ambrel::test
