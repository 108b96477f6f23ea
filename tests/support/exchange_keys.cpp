/*
 * Generates an EC key with OpenSSL, writes it to a memory BIO as unencrypted PEM and returns the
 * text, throwing if a step fails.
 */
#include "support/exchange_keys.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace ambrel::test {

std::string newEcPrivateKeyPem()
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!key || !out ||
        PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        throw std::runtime_error("cannot make a test key");
    BUF_MEM *text = nullptr;
    BIO_get_mem_ptr(out.get(), &text);
    // Copied out because the buffer belongs to the BIO, which is freed on return.
    return std::string(text->data, text->length);
}

} // namespace ambrel::test
