// The client connection: non-blocking TCP over POSIX sockets, TLS over them when asked
// (platform/tls.h), readiness by QSocketNotifier, and the name lookup by getaddrinfo on
// a thread of its own whose answer is posted back (and dropped when the connection is
// closed first). Every event reaches its handler on the GUI thread from the event loop,
// inside the error guard. With TLS, OnConnect comes once the handshake has verified the
// server, and the bytes sent and received are those inside the session.
//
// Close semantics: while the connection exists (lookup pending, connecting or
// connected), Close() raises OnDisconnect once, synchronously, inside the call,
// before the socket is released; closing a closed connection does nothing.
//
// Errors (shown through the error guard), each followed on a line of its own by the reason
// in a person's words ("Connection refused by 127.0.0.1 port 9: ..."):
// - lookup failure: closed at once (OnDisconnect), then
//   "Erreur socket : <resolver's text> (<resolver's code>), avec l'API 'ASync Lookup'";
// - a TLS handshake that fails (a certificate that does not verify, a server that does
//   not speak TLS): closed at once, then a plain-words text saying why;
// - send or receive failure: closed at once, then the same text with 'send' / 'recv'
//   (a broken TLS session: a text that says what broke);
// - a connect that fails (refused, unreachable, timed out) or a reset reported by the
//   connection: "Erreur socket asynchrone <n>"; the connection is left as it is (no
//   further events) until Close(); so is a TLS session that the server ends without
//   close_notify, with a text that says so;
// - an empty host: Open() raises OnDisconnect, then throws "Aucune adresse spécifiée".
// With Via set (a proxy), every error text of the connection's events names it after the
// text above: "Erreur socket asynchrone 111 (proxy 127.0.0.1:3128)".
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace qm {

class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    std::string Host;
    int Port = 0;
    // TLS inside the connection, for a server whose certificate is issued for Host.
    bool Tls = false;
    // When the name has several addresses: how long one of them may take to answer
    // before the next is tried; 0 waits for each as long as the system does. The last
    // address is never given up here: its caller bounds the whole.
    int AttemptMs = 0;
    // What the connection goes through ("proxy 127.0.0.1:3128"), named in its errors;
    // empty for a direct one.
    std::string Via;

    std::function<void()> OnConnect;
    std::function<void()> OnRead;
    std::function<void()> OnDisconnect;
    // Told of every error raised from the connection's own events (lookup, connect,
    // send, receive, a reset), including those that escape the three handlers above,
    // before it is shown; it only observes. Errors of the calls below reach their caller.
    std::function<void(const std::exception& error)> OnError;

    // True from Open() until the connection is closed.
    bool Active() const;
    // An error ended the connection: no more events come, it waits for Close().
    bool Failed() const;
    // SetActive(true) is Open(), SetActive(false) is Close().
    void SetActive(bool active);
    // Starts the lookup of Host and the connection to Port.
    void Open();
    void Close();
    // On an established plain connection (a proxy's tunnel): starts TLS with the server
    // at its other end, whose certificate must be issued for host. OnConnect comes again
    // once the handshake has verified it; its failures are those of a TLS connection.
    void StartTls(const std::string& host);

    // Sends the text; what the kernel does not take at once is queued and sent as the
    // socket becomes writable. Returns the size of the text.
    int SendText(const std::string& text);
    // All bytes waiting on the connection now (at most one read's worth, 1 MiB);
    // may be empty.
    std::string ReceiveText();
    // The same without a copy: a view into the connection's own buffer, valid until the
    // next receive or the end of the connection.
    std::string_view ReceiveView();

    // With TLS, once connected: "TLS 1.3, <cipher>, <certificate subject>"; else empty.
    std::string TlsSummary() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A host name in the ASCII form DNS and certificates know (IDNA); a name that is ASCII
// already comes back as it is; empty when the name has no such form.
std::string AsciiHostName(const std::string& host);

} // namespace qm
