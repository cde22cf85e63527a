// The client connection: non-blocking TCP over POSIX sockets, with the name lookup
// done by QHostInfo and readiness by QSocketNotifier. Every event reaches its handler
// on the GUI thread from the event loop, inside the error guard.
//
// Close semantics: while the connection exists (lookup pending, connecting or
// connected), Close() raises OnDisconnect once, synchronously, inside the call,
// before the socket is released; closing a closed connection does nothing.
//
// Errors (shown through the error guard):
// - lookup failure: closed at once (OnDisconnect), then
//   "Erreur socket : <text> (<n>), avec l'API 'ASync Lookup'";
// - send or receive failure: closed at once, then the same text with 'send' / 'recv';
// - a connect that fails (refused, unreachable, timed out) or a reset reported by the
//   connection: "Erreur socket asynchrone <n>"; the connection is left as it is (no
//   further events) until Close();
// - an empty host: Open() raises OnDisconnect, then throws "Aucune adresse spécifiée".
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

    std::function<void()> OnConnect;
    std::function<void()> OnRead;
    std::function<void()> OnDisconnect;
    // Told of every error raised from the connection's own events (lookup, connect,
    // send, receive, a reset), including those that escape the three handlers above,
    // before it is shown; it only observes. Errors of the calls below reach their caller.
    std::function<void(const std::exception& error)> OnError;

    // True from Open() until the connection is closed.
    bool Active() const;
    // SetActive(true) is Open(), SetActive(false) is Close().
    void SetActive(bool active);
    // Starts the lookup of Host and the connection to Port.
    void Open();
    void Close();

    // Sends the text; what the kernel does not take at once is queued and sent as the
    // socket becomes writable. Returns the size of the text.
    int SendText(const std::string& text);
    // All bytes waiting on the connection now (at most one read's worth, 1 MiB);
    // may be empty.
    std::string ReceiveText();
    // The same without a copy: a view into the connection's own buffer, valid until the
    // next receive or the end of the connection.
    std::string_view ReceiveView();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qm
