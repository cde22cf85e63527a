/*
 * Runs the client side of TLS over a socket the caller owns, by giving OpenSSL a custom transport
 * that sends and receives on that descriptor. The constructor builds the context, the verification
 * rules and the transport; the caller then repeats Handshake until it is Done, goes on with Read
 * and Write, and ends with Shutdown. Handshake, Read and Write hand an unsuccessful OpenSSL call
 * to Impl::status, which turns it into a wait, an end or a failure with a sentence for the user.
 * The verification callback and the transport leave their findings in Impl, where status picks
 * them up.
 */
#include "platform/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include "platform/errors.h"

namespace qm {

namespace {

// The most of a certificate's text shown: a hostile server chooses it.
constexpr std::size_t MaxShown = 200;
constexpr int MaxNamesShown = 6;

// Printable ASCII only, cut to MaxShown.
std::string shown(const char* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && out.size() < MaxShown; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return out;
}

// Relies on the GNU strerror_r, which returns the text and may leave buf untouched; that is why
// the return value is used and not buf.
std::string systemText(int code) {
    char buf[256];
    return strerror_r(code, buf, sizeof buf);
}

// A name in RFC 2253 form (controls and non-ASCII escaped).
std::string nameText(const X509_NAME* name) {
    if (!name)
        return std::string();
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return std::string();
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory BIO owns the bytes that data points to, so shown has to copy them before
    // BIO_free.
    std::string text = size > 0 ? shown(data, static_cast<std::size_t>(size)) : std::string();
    BIO_free(bio);
    return text;
}

std::string timeText(const ASN1_TIME* t) {
    std::tm tm{};
    // The null check has to come first: ASN1_TIME_to_tm takes a null time as the current one and
    // would yield today's date.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return "an unreadable date";
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// The DNS names and addresses of the certificate's subjectAltName, else its common name.
std::string issuedForText(X509* cert) {
    std::string names;
    int count = 0;
    // Counts every name but stores the first six: with nine names, count ends at 9, six are listed
    // and " and 3 more" is appended below.
    auto add = [&](const std::string& name) {
        if (count++ < MaxNamesShown)
            names += (names.empty() ? "" : ", ") + name;
    };
    // Null when the certificate has no such extension or it cannot be decoded; the loop is then
    // skipped and the common name is tried.
    auto* sans =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
        if (g->type == GEN_DNS) {
            add(shown(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                      static_cast<std::size_t>(ASN1_STRING_length(g->d.dNSName))));
        } else if (g->type == GEN_IPADD) {
            const int len = ASN1_STRING_length(g->d.iPAddress);
            // The address is stored as raw bytes, 4 for IPv4 and 16 for IPv6. With another length
            // the text stays "?", and the entry still counts as a name.
            char buf[INET6_ADDRSTRLEN] = "?";
            if (len == 4 || len == 16)
                inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(g->d.iPAddress), buf,
                          sizeof buf);
            add(buf);
        }
    }
    GENERAL_NAMES_free(sans);
    // The common name is a fallback for a certificate that listed neither a DNS name nor an
    // address, so it is never mixed with the names above.
    if (count == 0) {
        const X509_NAME* subject = X509_get_subject_name(cert);
        const int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (i >= 0) {
            const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
            add(shown(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                      static_cast<std::size_t>(ASN1_STRING_length(cn))));
        }
    }
    if (count == 0)
        return "no name at all";
    if (count > MaxNamesShown)
        names += " and " + std::to_string(count - MaxNamesShown) + " more";
    return names;
}

// Plain words for the handshake failures a certificate message does not cover; null for
// a reason left in OpenSSL's own words.
const char* plainReason(int reason) {
    // Several reasons share one sentence because the user can do the same about them. status
    // appends OpenSSL's own reason in brackets, so the exact cause is not lost.
    switch (reason) {
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_WRONG_SSL_VERSION:
        return "the server does not speak TLS 1.2 or 1.3, the oldest versions accepted here";
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return "the server refused the handshake: it shares no cipher or key exchange with "
               "this program";
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
    case SSL_R_WRONG_CIPHER_RETURNED:
    case SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM:
        return "the server and this program share no cipher";
    case SSL_R_TLSV1_ALERT_INTERNAL_ERROR:
        return "the server reported an internal error";
    case SSL_R_TLSV1_UNRECOGNIZED_NAME:
        return "the server does not know the name asked for";
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
        return "the server asks for a client certificate, which this program does not send";
    case SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL:
        return "the server does not speak HTTP/1.1 over TLS";
    case SSL_R_DH_KEY_TOO_SMALL:
    case SSL_R_EE_KEY_TOO_SMALL:
    case SSL_R_CA_KEY_TOO_SMALL:
        return "the server's key is too weak";
    default:
        return nullptr;
    }
}

// Decides how the constructor has the name checked: as an IP address or as a host name. The 16
// bytes of buf hold the larger of the two forms, an IPv6 address; the parsed value is discarded.
bool isAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The socket as OpenSSL's transport: send with MSG_NOSIGNAL, recv; errno kept aside.
struct Transport {
    // Borrowed: nothing here closes it, so it has to stay open as long as the session is used.
    int fd = -1;
    // The errno of a send or recv that failed for good. Handshake, Read and Write zero it before
    // calling OpenSSL, so status does not see one from an earlier call.
    int lastErrno = 0;
    bool eof = false; // recv said the socket has ended
};

int transportWrite(BIO* bio, const char* data, int size) {
    auto* t = static_cast<Transport*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(t->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    // The retry flag is what makes SSL_get_error answer WANT_WRITE; without it a full socket
    // buffer would count as a fatal error. An interrupted call is treated alike, and the caller
    // simply tries again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    else
        t->lastErrno = errno;
    return -1;
}

int transportRead(BIO* bio, char* buf, int size) {
    auto* t = static_cast<Transport*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(t->fd, buf, static_cast<std::size_t>(size), 0);
    // A recv of 0 bytes means the end of the stream only if bytes were asked for, hence the test
    // of size.
    if (n == 0 && size > 0)
        t->eof = true;
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    else
        t->lastErrno = errno;
    return -1;
}

// OpenSSL asks BIO_CTRL_EOF to tell an end without close_notify from other failures.
long transportCtrl(BIO* bio, int cmd, long, void*) {
    // OpenSSL flushes the transport during the handshake and takes 0 for a failure. send has no
    // buffer of ours to empty, so success is the right answer.
    if (cmd == BIO_CTRL_FLUSH)
        return 1;
    if (cmd == BIO_CTRL_EOF)
        return static_cast<Transport*>(BIO_get_data(bio))->eof ? 1 : 0;
    return 0;
}

int transportCreate(BIO* bio) {
    // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* transportMethod() {
    // Built on first use and kept until the program ends, so that sessions share one method table
    // and one BIO type index; the static's initialisation runs once even with several threads.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillomere socket");
        if (m) {
            BIO_meth_set_write(m, transportWrite);
            BIO_meth_set_read(m, transportRead);
            BIO_meth_set_ctrl(m, transportCtrl);
            BIO_meth_set_create(m, transportCreate);
        }
        return m;
    }();
    return method;
}

[[noreturn]] void setupFailed() {
    // Reports the oldest queued error, which is nearest to the cause, and drops the rest so that
    // they cannot be mistaken for the result of a later call. The queue may be empty, hence the
    // default text.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char buf[256] = "unknown error";
    if (e)
        ERR_error_string_n(e, buf, sizeof buf);
    throw Error(std::string("TLS cannot be set up: ") + buf);
}

} // namespace

// The state behind a session. OpenSSL keeps raw pointers to this object and to its transport, so
// it must not move while ssl exists; the unique_ptr in TlsSession keeps its address fixed.
struct TlsSession::Impl {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    Transport transport;
    std::string host;
    // The first certificate that failed verification, and why.
    X509* badCert = nullptr;
    long verifyError = X509_V_OK;
    bool fatal = false; // no shutdown after a fatal error
    bool unexpectedEof = false;
    int systemError = 0;
    std::string failure;

    // Also runs when the constructor throws halfway, so each pointer may still be null. SSL_free
    // releases the transport's BIO as well, while the transport member itself is still alive.
    ~Impl() {
        if (ssl)
            SSL_free(ssl);
        if (ctx)
            SSL_CTX_free(ctx);
        if (badCert)
            X509_free(badCert);
    }

    // OpenSSL calls this during the handshake for the steps of the chain check. It finds its Impl
    // through the app data the constructor set on the SSL object, and records the first failure
    // for certificateText.
    static int verifyCallback(int ok, X509_STORE_CTX* store) {
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl ? static_cast<Impl*>(SSL_get_app_data(ssl)) : nullptr;
        if (!ok && self && !self->badCert) {
            self->verifyError = X509_STORE_CTX_get_error(store);
            X509* cert = X509_STORE_CTX_get_current_cert(store);
            // Not every failure concerns a current certificate; the server's own one stands in
            // then. The extra reference keeps it alive after the store context is gone, and the
            // destructor drops it.
            if (!cert)
                cert = X509_STORE_CTX_get0_cert(store);
            if (cert && X509_up_ref(cert) == 1)
                self->badCert = cert;
        }
        // Passing ok on unchanged lets a failed check end the handshake; returning 1 here would
        // accept the certificate.
        return ok;
    }

    // Builds the whole sentence from verifyError. badCert may be null even after a failure, so the
    // cases that quote the certificate have a substitute text.
    std::string certificateText() const {
        const std::string of = "The certificate of " + host;
        X509* cert = badCert;
        switch (verifyError) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return of + " has expired: it was valid until " +
                   (cert ? timeText(X509_get0_notAfter(cert)) : "an earlier date") + ".";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return of + " is not valid yet: it is valid from " +
                   (cert ? timeText(X509_get0_notBefore(cert)) : "a later date") + ".";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return of + " is self-signed, and this computer does not trust it.";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return of + " was issued by an authority this computer does not trust" +
                   (cert ? " (" + nameText(X509_get_issuer_name(cert)) + ")" : std::string()) + ".";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return of + " was issued for another name: " +
                   (cert ? issuedForText(cert) : std::string("unknown")) + ".";
        default:
            return of + " was refused: " + X509_verify_cert_error_string(verifyError) + ".";
        }
    }

    // Classifies the outcome of an SSL call that did not succeed.
    Status status(int rc) {
        // Has to directly follow the failed call on the same thread, because SSL_get_error also
        // looks at the thread's error queue. The first three outcomes leave the session usable, so
        // they return before fatal is set.
        const int e = SSL_get_error(ssl, rc);
        switch (e) {
        case SSL_ERROR_WANT_READ:
            return Status::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return Status::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return Status::Closed;
        default:
            break;
        }
        fatal = true;
        // Peeks instead of taking the error, as the queue is cleared once the text is complete. It
        // is 0 when OpenSSL queued nothing, and the text then ends up as "TLS error" unless an
        // errno is known.
        const unsigned long err = ERR_peek_error();
        systemError = e == SSL_ERROR_SYSCALL ? transport.lastErrno : 0;
        unexpectedEof = e == SSL_ERROR_SSL && ERR_GET_LIB(err) == ERR_LIB_SSL &&
                        ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        // A refused certificate comes first, since OpenSSL's own reason would say only that
        // verification failed. certificateText is a full sentence already and skips the wrapping
        // below.
        if (e == SSL_ERROR_SSL && verifyError != X509_V_OK) {
            failure = certificateText();
            ERR_clear_error();
            return Status::Failed;
        }
        if (unexpectedEof) {
            failure = "the server closed the connection without ending the secure session";
        } else if (systemError != 0) {
            failure = systemText(systemError);
        } else if (ERR_GET_LIB(err) == ERR_LIB_SSL &&
                   ERR_GET_REASON(err) == SSL_R_WRONG_VERSION_NUMBER) {
            failure = "the server does not answer in TLS on this port";
        } else {
            const char* reason = err ? ERR_reason_error_string(err) : nullptr;
            const char* plain =
                err && ERR_GET_LIB(err) == ERR_LIB_SSL ? plainReason(ERR_GET_REASON(err)) : nullptr;
            if (plain)
                failure = std::string(plain) + " (OpenSSL: " + (reason ? reason : "?") + ")";
            else
                failure = reason ? reason : "TLS error";
        }
        // Wraps the bare reason, giving for example "The secure connection to example.org failed:
        // the server does not answer in TLS on this port."
        failure = "The secure connection to " + host + " failed: " + failure + ".";
        ERR_clear_error();
        return Status::Failed;
    }
};

TlsSession::TlsSession(int fd, const std::string& host) : d(std::make_unique<Impl>()) {
    // Errors left on this thread by other OpenSSL users would otherwise show up in setupFailed.
    ERR_clear_error();
    d->transport.fd = fd;
    // A trailing dot names the same host, and no certificate carries it.
    d->host = host;
    if (d->host.size() > 1 && d->host.back() == '.')
        d->host.pop_back();
    // The zone of an IPv6 address is no part of the certificate's address.
    const std::string name = d->host.substr(0, d->host.find('%'));

    // If a step from here on throws, d is already constructed and its destructor frees what exists
    // so far.
    d->ctx = SSL_CTX_new(TLS_client_method());
    if (!d->ctx)
        setupFailed();
    SSL_CTX_set_min_proto_version(d->ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(d->ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    // Partial writes let Write return after some of the data is sent. The moving buffer lets the
    // caller repeat a waiting write from another address, provided the bytes are the same.
    SSL_CTX_set_mode(d->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole socket reads rather than one record header at a time.
    SSL_CTX_set_read_ahead(d->ctx, 1);
    // 262144 bytes: a TLS record carries at most 16 KB of data, so one recv can bring in many
    // records.
    SSL_CTX_set_default_read_buffer_len(d->ctx, 256 * 1024);
    // The system's store: OpenSSL's default places, or SSL_CERT_FILE and SSL_CERT_DIR.
    if (SSL_CTX_set_default_verify_paths(d->ctx) != 1)
        setupFailed();
    // A length byte precedes the name in this format: 8 for "http/1.1". The array's closing zero
    // is no part of it, so sizeof alpn - 1 gives 9 bytes.
    static const unsigned char alpn[] = "\x08http/1.1";
    // Unlike its neighbours, this function returns 0 on success.
    if (SSL_CTX_set_alpn_protos(d->ctx, alpn, sizeof alpn - 1) != 0)
        setupFailed();

    d->ssl = SSL_new(d->ctx);
    if (!d->ssl)
        setupFailed();
    SSL_set_app_data(d->ssl, d.get());
    SSL_set_verify(d->ssl, SSL_VERIFY_PEER, &Impl::verifyCallback);
    X509_VERIFY_PARAM* param = SSL_get0_param(d->ssl);
    // A wildcard has to be a whole label: "*.example.org" can match, "w*.example.org" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (isAddress(name)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
            setupFailed();
    } else {
        // Server name indication carries names only, never addresses.
        if (SSL_set1_host(d->ssl, name.c_str()) != 1 ||
            SSL_set_tlsext_host_name(d->ssl, name.c_str()) != 1)
            setupFailed();
    }
    BIO* bio = BIO_new(transportMethod());
    if (!bio)
        setupFailed();
    BIO_set_data(bio, &d->transport);
    // The session takes over the BIO, the same one for both directions, and SSL_free releases it;
    // it must not be freed here.
    SSL_set_bio(d->ssl, bio, bio);
    SSL_set_connect_state(d->ssl);
}

TlsSession::~TlsSession() = default;

// To be called again after WantRead or WantWrite, once the socket is ready; SSL_connect resumes
// where it stopped.
TlsSession::Status TlsSession::Handshake() {
    ERR_clear_error();
    d->transport.lastErrno = 0;
    const int rc = SSL_connect(d->ssl);
    return rc == 1 ? Status::Done : d->status(rc);
}

// Goes on until OpenSSL has no more, because decrypted or read-ahead bytes may sit in its buffers
// while the socket itself looks idle. After Done, read again before waiting on the socket. Bytes
// may be returned along with any status, so the caller has to use them before acting on it.
std::size_t TlsSession::Read(char* buf, std::size_t size, Status& status) {
    std::size_t got = 0;
    status = Status::Done;
    while (got < size) {
        // A stale entry in the queue would make SSL_get_error report a failure for a call that
        // merely has to wait.
        ERR_clear_error();
        d->transport.lastErrno = 0;
        std::size_t n = 0;
        const int rc = SSL_read_ex(d->ssl, buf + got, size - got, &n);
        if (rc != 1) {
            status = d->status(rc);
            break;
        }
        got += n;
    }
    return got;
}

// May take fewer bytes than size; the caller sends the rest with another call. After WantRead or
// WantWrite the same bytes have to be offered again, as OpenSSL may have encrypted them already.
std::size_t TlsSession::Write(const char* data, std::size_t size, Status& status) {
    ERR_clear_error();
    d->transport.lastErrno = 0;
    std::size_t n = 0;
    const int rc = SSL_write_ex(d->ssl, data, size, &n);
    if (rc == 1) {
        status = Status::Done;
        return n;
    }
    status = d->status(rc);
    return 0;
}

void TlsSession::Shutdown() {
    // OpenSSL allows no shutdown after a fatal error, and before the handshake is finished there
    // is no session to end.
    if (d->fatal || !SSL_is_init_finished(d->ssl))
        return;
    ERR_clear_error();
    // One call sends our close_notify without waiting for the server's. The result is ignored, and
    // errors it queued are cleared so that they do not reach a later call.
    SSL_shutdown(d->ssl);
    ERR_clear_error();
}

std::string TlsSession::Summary() const {
    std::string version = SSL_get_version(d->ssl);
    // "TLSv1.3" becomes "TLS 1.3": the first four characters are replaced.
    if (version.rfind("TLSv", 0) == 0)
        version = "TLS " + version.substr(4);
    const SSL_CIPHER* cipher = SSL_get_current_cipher(d->ssl);
    const char* cipherName = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
    if (!cipherName && cipher)
        cipherName = SSL_CIPHER_get_name(cipher);
    // Borrowed from the session, so it is not freed here.
    X509* peer = SSL_get0_peer_certificate(d->ssl);
    return version + ", " + (cipherName ? cipherName : "unknown cipher") + ", " +
           (peer ? nameText(X509_get_subject_name(peer)) : std::string("no certificate"));
}

bool TlsSession::UnexpectedEof() const {
    return d->unexpectedEof;
}

int TlsSession::SystemError() const {
    return d->systemError;
}

std::string TlsSession::FailureText() const {
    return d->failure;
}

} // namespace qm
