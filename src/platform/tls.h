// TLS over a connected non-blocking socket, with OpenSSL: TLS 1.2 or later, ALPN offering
// http/1.1 only, server name indication, and the server's certificate verified against
// the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR honoured) with its name checked
// against the host. There is no way to skip the verification.
//
// Nothing here blocks: every call says what the socket has to become ready for. The
// socket's bytes go through send(MSG_NOSIGNAL) and recv, so a closed peer never raises
// SIGPIPE.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qm {

class TlsSession {
public:
    enum class Status {
        Done,      // the call did all it could (a read: the buffer is full)
        WantRead,  // wait for the socket to be readable
        WantWrite, // wait for the socket to be writable
        Closed,    // the server ended the session with close_notify
        Failed,    // see UnexpectedEof(), SystemError() and FailureText()
    };

    // host: the name or address the certificate must be issued for. Throws qm::Error
    // when OpenSSL cannot set up a session.
    TlsSession(int fd, const std::string& host);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    Status Handshake();
    // Reads into buf until it is full or no more is ready; returns the bytes read, and
    // in status why it stopped.
    std::size_t Read(char* buf, std::size_t size, Status& status);
    // Returns the bytes taken (0 unless status is Done).
    std::size_t Write(const char* data, std::size_t size, Status& status);
    // Sends close_notify when the session is sound; never waits.
    void Shutdown();

    // "TLS 1.3, TLS_AES_256_GCM_SHA384, CN=example.org": version, cipher, certificate subject.
    std::string Summary() const;

    // After Failed: the server closed the socket without close_notify...
    bool UnexpectedEof() const;
    // ...or the socket failed with this errno (0 when it did not)...
    int SystemError() const;
    // ...and what to tell the user, in plain words (a certificate that failed
    // verification: why, and the name it was issued for).
    std::string FailureText() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace qm
