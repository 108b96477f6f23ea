/*
 * Encrypts small secrets with AES-256-GCM under a key kept in its own file. The constructor either
 * creates that file or reads an existing one after checking its type, owner and mode, and the key
 * then stays in memory until the destructor wipes it. Sealing lays out version, nonce, ciphertext
 * and tag in one buffer, and opening takes the same layout apart, so the two must change together.
 * The context is authenticated but not stored, so the caller has to supply the same one again.
 */
#include "store/secret_box.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::service {

namespace {

// Stored as the first byte of a sealed value and compared on opening; a new layout needs a new
// number so that old values are not misread.
constexpr unsigned char kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The smart pointer frees the context on every way out, including the throws in seal and open.
CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw SecretBoxError("cannot start the cipher");
    return context;
}

const unsigned char *bytesOf(std::string_view text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

// Reads exactly the key's size; a shorter or longer file is refused rather than padded.
bool readKey(int fd, std::array<unsigned char, SecretBox::kKeySize> &key)
{
    // A read may return fewer bytes than asked for, so the loop continues from what it has; end of
    // file before the full size counts as failure.
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // One more read must report end of file, so a 33-byte file is refused.
    unsigned char extra = 0;
    return ::read(fd, &extra, 1) == 0;
}

// Writes may be partial or interrupted, so it advances until nothing is left. The fsync makes
// success mean that the file's data was flushed, not just handed to the system.
bool writeAll(int fd, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

} // namespace

std::filesystem::path SecretBox::keyFileFor(const std::filesystem::path &dataDir)
{
    const char *configured = std::getenv(kKeyFileSetting);
    // A setting that is present but empty counts as not set.
    if (configured && *configured) return configured;
    return dataDir / kKeyFileName;
}

SecretBox::SecretBox(const std::filesystem::path &keyFile)
{
    // O_EXCL: of two services starting at once, one makes the key and the other reads it.
    int fd = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool written = RAND_bytes(key_.data(), static_cast<int>(key_.size())) == 1 &&
                             writeAll(fd, key_.data(), key_.size());
        ::close(fd);
        if (!written) {
            // A short file left here would make the next start take the existing-file path and
            // fail on its size.
            std::filesystem::remove(keyFile);
            throw SecretBoxError("cannot write the connection key file");
        }
        return;
    }
    // Only an already existing file leads on to reading; other failures, such as a missing folder,
    // end here.
    if (errno != EEXIST) throw SecretBoxError("cannot create the connection key file");
    // A link could point the service at a key file someone else controls.
    fd = ::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP)
        throw SecretBoxError("the connection key file " + keyFile.string() + " must not be a symbolic link");
    if (fd < 0) throw SecretBoxError("cannot read the connection key file");
    struct stat info {};
    // The checks use the open descriptor, not the path, so they describe the very file the key is
    // read from.
    const bool known = ::fstat(fd, &info) == 0;
    const bool ours = known && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    // No group or other permission bit may be set: mode 0640 leaves 0040 and is refused, while
    // 0600 leaves 0.
    const bool privateFile = known && (info.st_mode & 0077) == 0;
    // The key is read only after both checks pass. The results are kept in flags so the descriptor
    // is closed before any of the throws below.
    const bool read = ours && privateFile && readKey(fd, key_);
    ::close(fd);
    if (!ours)
        throw SecretBoxError("the connection key file " + keyFile.string() +
                             " must be a plain file owned by the service's user");
    if (!privateFile) throw SecretBoxError("the connection key file must be readable by its owner only");
    if (!read) throw SecretBoxError("the connection key file does not hold a 32-byte key");
}

SecretBox::~SecretBox()
{
    // A plain memset just before the object dies could be optimized away; this call is not.
    OPENSSL_cleanse(key_.data(), key_.size());
}

std::vector<unsigned char> SecretBox::seal(std::string_view plain, std::string_view context) const
{
    // GCM does not pad, so a 5-byte secret takes 1 + 12 + 5 + 16 = 34 bytes.
    std::vector<unsigned char> sealed(1 + kNonceSize + plain.size() + kTagSize);
    sealed[0] = kVersion;
    unsigned char *nonce = sealed.data() + 1;
    unsigned char *body = nonce + kNonceSize;
    // Each call needs a fresh nonce: repeating one under the same key breaks GCM's secrecy and its
    // authentication.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) throw SecretBoxError("no random bytes");
    CipherContext cipher = newContext();
    int length = 0;
    int finalLength = 0;
    // The update with a null output feeds the context in as authenticated data, and must come
    // before the plaintext. The second update overwrites length with the ciphertext's size. The
    // tag can be fetched only after the final call.
    const bool sealedOk =
        EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
        EVP_EncryptUpdate(cipher.get(), nullptr, &length, bytesOf(context),
                          static_cast<int>(context.size())) == 1 &&
        EVP_EncryptUpdate(cipher.get(), body, &length, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(cipher.get(), body + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            body + plain.size()) == 1;
    if (!sealedOk) throw SecretBoxError("cannot seal the secret");
    return sealed;
}

std::string SecretBox::open(std::span<const unsigned char> sealed, std::string_view context) const
{
    // The smallest valid value is 29 bytes, an empty secret; this check also keeps the subtraction
    // for bodySize from wrapping around.
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kVersion)
        throw SecretBoxError("not a sealed secret");
    const unsigned char *nonce = sealed.data() + 1;
    const unsigned char *body = nonce + kNonceSize;
    const std::size_t bodySize = sealed.size() - 1 - kNonceSize - kTagSize;
    std::string plain(bodySize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    CipherContext cipher = newContext();
    int length = 0;
    int finalLength = 0;
    std::array<unsigned char, kTagSize> tag{};
    std::memcpy(tag.data(), body + bodySize, kTagSize);
    // Mirrors the order in seal. The decrypted bytes are unverified until the final call has
    // compared the tag, which must therefore be set before it.
    const bool opened =
        EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
        EVP_DecryptUpdate(cipher.get(), nullptr, &length, bytesOf(context),
                          static_cast<int>(context.size())) == 1 &&
        EVP_DecryptUpdate(cipher.get(), out, &length, body, static_cast<int>(bodySize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) ==
            1 &&
        EVP_DecryptFinal_ex(cipher.get(), out + length, &finalLength) == 1;
    // Wipes the unverified plaintext, so that a failed open neither returns it nor leaves it in
    // the buffer.
    if (!opened) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw SecretBoxError("the sealed secret does not open with this key");
    }
    return plain;
}

} // namespace ambrel::service
