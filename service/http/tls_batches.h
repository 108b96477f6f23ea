#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ambrel::service {

// From this size on an answer is sealed here in batches of this much and each batch goes to the
// socket in one write: through the TLS stream every 16 KiB record would be a write of its own.
constexpr std::size_t kLargeAnswerBytes = 256 * 1024;

// A large answer sealed into TLS records a batch at a time. While it lasts, the TLS stream's own
// output is set aside and records go into batch(); nothing else may use the connection's TLS
// state meanwhile.
class TlsBatches {
public:
    // Takes the connection's TLS output over for this header and body; false when it cannot.
    bool begin(SSL *tls, std::string head, std::shared_ptr<const std::string> body, bool keepAlive);
    // Seals up to one batch of what is left (the header first, then the body) into batch(), which
    // stays empty once everything is out; false when sealing fails.
    bool sealNext();
    const std::string &batch() const { return sealed_; }
    // The answer is out: gives the TLS stream its output back, lets go of the answer and the batch
    // buffer, and says whether the connection is kept.
    bool finish();
    // Gives the TLS stream its own output back, if it was set aside.
    void restore();

private:
    SSL *tls_ = nullptr;
    std::string head_;
    std::shared_ptr<const std::string> body_;
    std::size_t sent_ = 0; // of head and body together
    bool keepAlive_ = false;
    std::string sealed_;
    BIO *streamBio_ = nullptr; // the TLS stream's own output while a large answer is sealed here
};

} // namespace ambrel::service
