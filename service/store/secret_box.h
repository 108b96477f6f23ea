#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::service {

class SecretBoxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Seals secrets that the service must read back (an exchange's private key) with AES-256-GCM. The key
// lives outside the database, in a file readable only by the service's user; a sealed value is bound to
// its context (the owner's id), so it cannot be moved to another row's owner.
class SecretBox {
public:
    static constexpr std::string_view kKeyFileName = "connection-secrets.key";
    // A setting naming another key file, for keeping the key off the data folder's disk.
    static constexpr const char *kKeyFileSetting = "AMBREL_CONNECTION_KEY_FILE";
    static constexpr std::size_t kKeySize = 32;

    // Reads the key file, or creates it (mode 0600) with a fresh random key when it does not exist.
    explicit SecretBox(const std::filesystem::path &keyFile);
    ~SecretBox();
    SecretBox(const SecretBox &) = delete;
    SecretBox &operator=(const SecretBox &) = delete;

    // The key file for a data folder: the setting's path when it is set, else the data folder's.
    static std::filesystem::path keyFileFor(const std::filesystem::path &dataDir);

    // Version byte, 12-byte nonce, ciphertext and 16-byte tag.
    std::vector<unsigned char> seal(std::string_view plain, std::string_view context) const;
    // Throws SecretBoxError when the value was changed, sealed for another context or with another key.
    std::string open(std::span<const unsigned char> sealed, std::string_view context) const;

private:
    std::array<unsigned char, kKeySize> key_{};
};

} // namespace ambrel::service
