/*
 * Talks to a mail server over SMTPS through libcurl's blocking easy interface, either to try a
 * sign-in or to send one plain-text message. Both calls follow the same path: a new handle, the
 * shared connection options, the options of their own request, one perform, then a check that
 * turns curl's result into an SmtpError of a kind the caller can act on. Curl keeps plain pointers
 * to the error buffer, the recipient list, the outgoing text and the authority path, so all of
 * these must stay alive until the perform returns.
 */
#include "owner/smtp_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace ambrel::service {

namespace {

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Recipients = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

Handle newHandle()
{
    static std::once_flag initialised;
    // Curl's global set-up must be finished before any handle is made; call_once makes threads
    // that arrive together wait for the one doing it.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Handle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) throw SmtpError(SmtpError::Kind::Failed, "The mail client could not be started.");
    return handle;
}

// Adds the extra authority to the system's trust store that OpenSSL already loaded.
CURLcode addAuthority(CURL *, void *sslContext, void *file)
{
    // The store is borrowed from the TLS context, so it is not freed here. A code other than
    // CURLE_OK stops the connection, and check() reports a bad file as Untrusted.
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    const auto *path = static_cast<const std::filesystem::path *>(file);
    return X509_STORE_load_file(store, path->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct Outgoing {
    std::string text;
    // How many bytes of the text curl has already taken; never more than the text's size.
    std::size_t sent = 0;
};

// Curl calls this repeatedly until it returns 0, which ends the message. With 20 bytes of text and
// room for 16, the calls return 16, 4 and then 0.
std::size_t readOutgoing(char *buffer, std::size_t size, std::size_t count, void *userData)
{
    auto *outgoing = static_cast<Outgoing *>(userData);
    const std::size_t room = size * count;
    const std::size_t left = outgoing->text.size() - outgoing->sent;
    const std::size_t n = std::min(room, left);
    std::memcpy(buffer, outgoing->text.data() + outgoing->sent, n);
    outgoing->sent += n;
    return n;
}

// Sets what the sign-in check and the sending have in common; each caller adds its own request
// afterwards.
void configure(CURL *curl, const SmtpAccount &account, std::chrono::milliseconds timeout, std::string &url)
{
    url = "smtps://" + account.host + ":" + std::to_string(account.port);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The host is pasted into the URL as text, so the scheme is also pinned here: curl refuses any
    // other protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(curl, CURLOPT_USERNAME, account.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.c_str());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // This option checks the certificate's chain, and the value 2 of the next one checks that the
    // certificate names the host. Both are needed: a valid chain alone could belong to another
    // server.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // This limit covers the whole exchange, connecting included, so the equal connect limit below
    // never adds to it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    // Keeps curl from using signals for its time-outs, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (account.extraAuthorityFile) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &addAuthority);
        // Points into the caller's account, which therefore has to outlive the perform.
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &*account.extraAuthorityFile);
    }
}

// Returns only on success. Sorts curl's codes by what the owner can do about them: correct the
// sign-in, look at the network, or look at the certificate.
void check(CURLcode code, const char *detail)
{
    using Kind = SmtpError::Kind;
    switch (code) {
    case CURLE_OK:
        return;
    case CURLE_LOGIN_DENIED:
        throw SmtpError(
            Kind::Refused,
            "The mail server refused the sign-in. Check the sending address and the app password.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        throw SmtpError(Kind::Unreachable, "The mail server could not be reached from the journal service.");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        throw SmtpError(Kind::Untrusted, "A secure connection to the mail server could not be made.");
    default:
        break;
    }
    std::string message = "The mail server did not accept the request";
    // The detail is curl's error buffer, which callers zero first, so it is empty when curl wrote
    // nothing. A detail of "RCPT failed: 550" ends the message with ": RCPT failed: 550."
    if (detail && *detail) message.append(": ").append(detail);
    throw SmtpError(Kind::Failed, message + ".");
}

} // namespace

std::optional<std::filesystem::path> smtpAuthorityFile()
{
    const char *configured = std::getenv(kSmtpAuthorityFileSetting);
    // Unset and empty both mean no extra authority. The file is not opened here, so a wrong path
    // shows only when a connection is made.
    if (!configured || !*configured) return std::nullopt;
    return std::filesystem::path(configured);
}

void checkSmtpLogin(const SmtpAccount &account, std::chrono::milliseconds timeout)
{
    Handle curl = newHandle();
    std::string url;
    configure(curl.get(), account, timeout, url);
    // NOOP after the sign-in: the session is checked and nothing is sent.
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, "NOOP");
    // Without this, curl would write the server's reply to standard output, since no write
    // callback is set.
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    check(curl_easy_perform(curl.get()), error);
}

void sendSmtpMessage(const SmtpAccount &account, std::string_view from, std::string_view to,
                     std::string_view subject, std::string_view text, std::chrono::milliseconds timeout)
{
    Handle curl = newHandle();
    std::string url;
    configure(curl.get(), account, timeout, url);
    const std::string sender = "<" + std::string(from) + ">";
    // The bracketed forms serve both the envelope and the message's own headers.
    const std::string recipient = "<" + std::string(to) + ">";
    // Curl does not copy the list; this owner frees it when the function ends, after the perform.
    Recipients recipients(curl_slist_append(nullptr, recipient.c_str()), &curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
    Outgoing outgoing;
    outgoing.text = "From: " + sender + "\r\nTo: " + recipient + "\r\nSubject: " + std::string(subject) +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // Mail lines must end in CR LF. Dropping each CR and writing each LF as CR LF gives one form
    // for both kinds of input: "a\r\nb\nc" becomes "a\r\nb\r\nc".
    for (const char c : text) {
        if (c == '\n')
            outgoing.text += "\r\n";
        else if (c != '\r')
            outgoing.text += c;
    }
    outgoing.text += "\r\n";
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, &readOutgoing);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &outgoing);
    // Makes curl send a message, fetching it through the read callback.
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    check(curl_easy_perform(curl.get()), error);
}

} // namespace ambrel::service
