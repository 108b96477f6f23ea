#pragma once

#include "common/clock.h"
#include "store/store.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ambrel::service {

class SecretBox;

inline constexpr std::size_t kMaxConnectionLabel = 80;
inline constexpr std::size_t kMaxApiKeyName = 250;
inline constexpr std::size_t kMaxPrivateKey = 10000;
// The service keeps this many of a connection's latest runs and excluded fills on show.
inline constexpr int kShownSyncRuns = 30;
inline constexpr int kShownExcludedFills = 100;

inline constexpr std::string_view kConnectionNotFound = "Connection not found.";
inline constexpr std::string_view kConnectionDisconnected =
    "This connection is disconnected. Connect the key again to sync it.";
inline constexpr std::string_view kKeyAlreadyConnected = "This Coinbase key is already connected.";
// What a sync run says here: this service has no way out to the exchange, so it reads nothing.
inline constexpr std::string_view kExchangeUnreachable =
    "Coinbase cannot be reached from this journal service, so no history was read and nothing was imported.";

// A connect request the rules refuse; the text says which field and why.
class ConnectionInputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// An action the connection's state does not allow (a sync of a disconnected key).
class ConnectionStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NewCoinbaseKey {
    std::string label;      // trimmed
    std::string apiKeyName; // trimmed
    std::string privateKey; // exactly as sent
    bool autoEnabled = true;
};

// Throws ConnectionInputError unless the label is 1 to 80 characters, the key name has the exchange's
// "organizations/<id>/apiKeys/<id>" form and the private key is one PEM EC private key (blanks around it
// allowed).
void checkCoinbaseKey(const NewCoinbaseKey &key);

// The user's exchange connections, oldest first; never the key.
boost::json::array connectionsJson(Store &store, const std::string &userId);

// Creates a live Coinbase account and its connection, the private key sealed for the user, and records
// the first sync run, which says plainly that it could not reach the exchange. Throws
// ConnectionInputError or ConnectionStateError (the key is already connected).
boost::json::object connectCoinbase(Store &store, const SecretBox &box, const std::string &userId,
                                    const NewCoinbaseKey &key, Clock::time_point now = Clock::now());

// Each action answers none when the user has no connection of that id. They throw ConnectionStateError
// for a disconnected connection, except disconnect, which may be repeated.
std::optional<boost::json::object> requestSync(Store &store, const std::string &userId,
                                               std::string_view connectionId, bool fullRescan,
                                               Clock::time_point now = Clock::now());
std::optional<boost::json::object> setAutomaticSync(Store &store, const std::string &userId,
                                                    std::string_view connectionId, bool enabled);
std::optional<boost::json::object> setRegularHistory(Store &store, const std::string &userId,
                                                     std::string_view connectionId, bool enabled);
// Deletes the stored key (overwritten in the database file, not only unlinked); trades stay.
std::optional<boost::json::object> disconnectConnection(Store &store, const std::string &userId,
                                                        std::string_view connectionId);

std::optional<boost::json::array> syncRunsJson(Store &store, const std::string &userId,
                                               std::string_view connectionId);
std::optional<boost::json::array> excludedFillsJson(Store &store, const std::string &userId,
                                                    std::string_view connectionId);

// The box of the connections' sealed keys, from the key file (made when missing). Throws SecretBoxError,
// naming the file, when saved connections hold sealed keys and the file is missing or does not open
// them: a new key would leave them sealed for good.
std::shared_ptr<const SecretBox> openConnectionSecrets(Store &store, const std::filesystem::path &keyFile);

// The connection's private key, opened with the box; none when it holds no key (disconnected, demo).
std::optional<std::string> connectionPrivateKey(Store &store, const SecretBox &box, const std::string &userId,
                                                std::string_view connectionId);

// The demo journal's exchange connection on a live account: a history of runs and a few excluded fills.
// It holds no key.
void seedDemoConnection(Store::Locked &db, const std::string &userId, Clock::time_point now);

} // namespace ambrel::service
