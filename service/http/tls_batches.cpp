#include "http/tls_batches.h"

#include <openssl/bio.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace ambrel::service {

namespace {

// A write-only OpenSSL BIO that appends what it is given to a string: TLS records are sealed into it
// and sent as one buffer. It never blocks, so a write into it always completes.
int collectWrite(BIO *bio, const char *data, std::size_t size, std::size_t *written)
{
    static_cast<std::string *>(BIO_get_data(bio))->append(data, size);
    *written = size;
    return 1;
}

long collectControl(BIO *, int command, long, void *)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int collectCreate(BIO *bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

BIO *collectingBio(std::string &into)
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ambrel collect");
        BIO_meth_set_write_ex(made, collectWrite);
        BIO_meth_set_ctrl(made, collectControl);
        BIO_meth_set_create(made, collectCreate);
        return made;
    }();
    BIO *bio = method ? BIO_new(method) : nullptr;
    if (bio) BIO_set_data(bio, &into);
    return bio;
}

} // namespace

bool TlsBatches::begin(SSL *tls, std::string head, std::shared_ptr<const std::string> body, bool keepAlive)
{
    tls_ = tls;
    head_ = std::move(head);
    body_ = std::move(body);
    sent_ = 0;
    keepAlive_ = keepAlive;
    BIO *collect = collectingBio(sealed_);
    if (!collect) return false;
    streamBio_ = SSL_get_wbio(tls);
    BIO_up_ref(streamBio_);
    SSL_set0_wbio(tls, collect);
    return true;
}

bool TlsBatches::sealNext()
{
    sealed_.clear();
    // Into a BIO that never blocks one call seals the whole batch, record after record.
    SSL_clear_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    bool sealed = true;
    const std::size_t total = head_.size() + body_->size();
    for (std::size_t batch = 0; sealed && batch < kLargeAnswerBytes && sent_ < total;) {
        const bool inHead = sent_ < head_.size();
        const std::string_view part = inHead ? std::string_view(head_).substr(sent_)
                                             : std::string_view(*body_).substr(sent_ - head_.size());
        const std::size_t size = std::min(part.size(), kLargeAnswerBytes - batch);
        std::size_t written = 0;
        sealed = SSL_write_ex(tls_, part.data(), size, &written) == 1 && written == size;
        sent_ += written;
        batch += written;
    }
    SSL_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return sealed;
}

bool TlsBatches::finish()
{
    restore();
    std::string().swap(sealed_);
    const bool keepAlive = keepAlive_;
    head_ = {};
    body_.reset();
    sent_ = 0;
    keepAlive_ = false;
    return keepAlive;
}

void TlsBatches::restore()
{
    if (streamBio_) SSL_set0_wbio(tls_, std::exchange(streamBio_, nullptr));
}

} // namespace ambrel::service
