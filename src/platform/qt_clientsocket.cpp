#include "platform/qt_clientsocket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "platform/errors.h"
#include "platform/qt_errorguard.h"

namespace qm {

namespace {

// The most one ReceiveText takes, so a fast sender never makes the buffer grow. Large
// enough that a fast transfer costs few trips through the event loop and the log.
constexpr size_t ReadChunk = 1024 * 1024;

std::string systemText(int code) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not be in buf.
    return strerror_r(code, buf, sizeof buf);
}

SocketError apiError(int code, const std::string& text, const char* api) {
    return SocketError(code,
                       "Erreur socket : " + text + " (" + std::to_string(code) + "), avec l'API '" +
                           api + "'",
                       text);
}

SocketError apiError(int code, const char* api) {
    return apiError(code, systemText(code), api);
}

SocketError asyncError(int code) {
    return SocketError(code, "Erreur socket asynchrone " + std::to_string(code), systemText(code));
}

// Errors a read reports about the connection itself rather than about the call:
// the peer or the network ended it. These leave the connection for Close().
bool endsConnection(int code) {
    return code == ECONNRESET || code == ECONNABORTED || code == ETIMEDOUT;
}

// Fills addr for host:port; false for an address that is neither IPv4 nor IPv6.
bool toSockaddr(const QHostAddress& host, int port, sockaddr_storage& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        in->sin_addr.s_addr = htonl(host.toIPv4Address());
        len = sizeof *in;
        return true;
    }
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        Q_IPV6ADDR a = host.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &a, sizeof a);
        const QString scope = host.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            uint index = scope.toUInt(&numeric);
            in6->sin6_scope_id = numeric ? index : if_nametoindex(scope.toLocal8Bit().constData());
        }
        len = sizeof *in6;
        return true;
    }
    return false;
}

} // namespace

struct ClientSocket::Impl {
    explicit Impl(ClientSocket* owner) : q(owner) {}
    ClientSocket* q;
    // Receives into one buffer kept for the connection's life, so no read pays for
    // clearing a fresh one.
    std::unique_ptr<char[]> inbuf;
    enum class Phase {
        Closed,     // no connection
        Lookup,     // name lookup pending
        Connecting, // connect() under way on fd
        Connected,  // established: read notifier on, write notifier while out is not empty
        Failed      // an asynchronous error was shown; waits for Close() with no events
    };
    Phase phase = Phase::Closed;
    // Bumped by every Open() and Close(): a lookup result or notifier activation that
    // carries an older value belongs to a connection that no longer exists.
    quint64 generation = 0;
    int lookupId = -1;
    QList<QHostAddress> addresses;
    qsizetype nextAddress = 0;
    int fd = -1;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    std::string out; // bytes the kernel has not taken yet, from outPos on
    size_t outPos = 0;
    bool receivedInEvent = false;

    // The resources of one connection, taken out of Impl so that a disconnect handler
    // can open a new connection while the old socket is still held.
    struct Held {
        int fd = -1;
        QSocketNotifier* readNotifier = nullptr;
        QSocketNotifier* writeNotifier = nullptr;
        ~Held() {
            if (fd >= 0)
                ::close(fd);
            for (QSocketNotifier* n : {readNotifier, writeNotifier})
                if (n)
                    n->deleteLater(); // may be the sender of the event being handled
        }
    };

    void silenceNotifiers() {
        if (readNotifier)
            readNotifier->setEnabled(false);
        if (writeNotifier)
            writeNotifier->setEnabled(false);
    }

    // Moves the socket and its notifiers, silenced, into held.
    void takeSocket(Held& held) {
        silenceNotifiers();
        held.fd = std::exchange(fd, -1);
        held.readNotifier = std::exchange(readNotifier, nullptr);
        held.writeNotifier = std::exchange(writeNotifier, nullptr);
    }

    // Empties the state into a Held and marks the connection closed.
    void detach(Held& held) {
        if (lookupId >= 0) {
            QHostInfo::abortHostLookup(lookupId);
            lookupId = -1;
        }
        takeSocket(held);
        addresses.clear();
        nextAddress = 0;
        out.clear();
        out.shrink_to_fit();
        outPos = 0;
        phase = Phase::Closed;
        ++generation;
    }

    void dropSocket() {
        Held held;
        takeSocket(held);
    }

    bool pendingOutput() const { return outPos < out.size(); }

    // Runs one event of the connection: an error that escapes it is told to OnError,
    // then shown.
    template <class F> void event(F&& f) {
        guarded([&] {
            try {
                f();
            } catch (const std::exception& e) {
                if (auto observer = q->OnError)
                    observer(e);
                throw;
            }
        });
    }

    void lookedUp(const QHostInfo& info);
    void connectNext(int lastError);
    void writable();
    void flush();
    void readable();
    void readFailed(int error, bool fromReceive);
};

void ClientSocket::Impl::lookedUp(const QHostInfo& info) {
    lookupId = -1;
    addresses.clear();
    for (const QHostAddress& a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol ||
            a.protocol() == QAbstractSocket::IPv6Protocol)
            addresses.append(a);
    if (addresses.isEmpty()) {
        int code =
            info.error() == QHostInfo::NoError ? int(QHostInfo::HostNotFound) : int(info.error());
        QString text = info.error() == QHostInfo::NoError ? QStringLiteral("Host not found")
                                                          : info.errorString();
        guarded([this] { q->Close(); });
        throw apiError(code, text.toStdString(), "ASync Lookup");
    }
    nextAddress = 0;
    connectNext(0);
}

// Tries the remaining addresses in order until one is under way. lastError is the
// failure of the previous address, 0 for the first try.
void ClientSocket::Impl::connectNext(int lastError) {
    int socketError = 0;
    while (nextAddress < addresses.size()) {
        const QHostAddress& address = addresses[nextAddress++];
        sockaddr_storage addr;
        socklen_t len = 0;
        if (q->Port < 0 || q->Port > 65535 || !toSockaddr(address, q->Port, addr, len)) {
            lastError = EINVAL;
            continue;
        }
        int s = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            socketError = errno;
            continue;
        }
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno != EINPROGRESS) {
            lastError = errno;
            ::close(s);
            continue;
        }
        fd = s;
        phase = Phase::Connecting;
        const quint64 gen = generation;
        writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, q);
        QObject::connect(writeNotifier, &QSocketNotifier::activated, q, [this, gen] {
            if (gen == generation)
                event([this] { writable(); });
        });
        return;
    }
    if (lastError == 0 && socketError != 0) {
        // No socket could even be made: nothing is left to wait for.
        guarded([this] { q->Close(); });
        throw apiError(socketError, "socket");
    }
    phase = Phase::Failed;
    throw asyncError(lastError);
}

void ClientSocket::Impl::writable() {
    if (phase == Phase::Connecting) {
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
            error = errno;
        if (error != 0) {
            dropSocket();
            connectNext(error);
            return;
        }
        phase = Phase::Connected;
        writeNotifier->setEnabled(pendingOutput());
        const quint64 gen = generation;
        readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, q);
        QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this, gen] {
            if (gen == generation)
                event([this] { readable(); });
        });
        auto handler = q->OnConnect;
        if (handler)
            handler();
        return;
    }
    if (phase == Phase::Connected)
        flush();
}

// Sends queued bytes until the kernel takes no more; the write notifier stays on
// exactly while something is left.
void ClientSocket::Impl::flush() {
    while (pendingOutput()) {
        ssize_t n = ::send(fd, out.data() + outPos, out.size() - outPos, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            int error = errno;
            guarded([this] { q->Close(); });
            throw apiError(error, "send");
        }
        outPos += size_t(n);
    }
    if (!pendingOutput()) {
        out.clear();
        outPos = 0;
    } else if (outPos > out.size() / 2) {
        out.erase(0, outPos);
        outPos = 0;
    }
    if (writeNotifier)
        writeNotifier->setEnabled(phase == Phase::Connected && pendingOutput());
}

void ClientSocket::Impl::readable() {
    if (phase != Phase::Connected)
        return;
    // Look without taking: the bytes are for the handler's ReceiveText.
    char probe;
    ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK);
    if (n > 0) {
        // A handler that took nothing gets no new event until it reads, as otherwise
        // the waiting bytes would wake the loop without end (also when it throws).
        struct AfterRead {
            Impl* d;
            quint64 gen;
            ~AfterRead() {
                if (gen == d->generation && d->phase == Phase::Connected && !d->receivedInEvent &&
                    d->readNotifier)
                    d->readNotifier->setEnabled(false);
            }
        } after{this, generation};
        receivedInEvent = false;
        auto handler = q->OnRead;
        if (handler)
            handler();
        return;
    }
    if (n == 0) {
        // The server closed, and every byte before its close has been taken.
        q->Close();
        return;
    }
    readFailed(errno, false);
}

void ClientSocket::Impl::readFailed(int error, bool fromReceive) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return;
    if (endsConnection(error)) {
        phase = Phase::Failed;
        silenceNotifiers();
        if (!fromReceive)
            throw asyncError(error);
        // Found by a read inside a handler: reported as the connection's own event.
        const quint64 gen = generation;
        QMetaObject::invokeMethod(
            q,
            [this, gen, error] {
                if (gen == generation)
                    event([error] { throw asyncError(error); });
            },
            Qt::QueuedConnection);
        return;
    }
    guarded([this] { q->Close(); });
    throw apiError(error, "recv");
}

ClientSocket::ClientSocket(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

ClientSocket::~ClientSocket() {
    // Torn down with its owner: no event reaches a handler of a half-destroyed window.
    Impl::Held held;
    d->detach(held);
}

bool ClientSocket::Active() const {
    return d->phase != Impl::Phase::Closed;
}

void ClientSocket::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}

void ClientSocket::Open() {
    if (Active())
        return;
    ++d->generation;
    d->phase = Impl::Phase::Lookup;
    if (Host.empty()) {
        // The attempt existed for a moment: its end is reported like any other.
        guarded([this] { Close(); });
        throw SocketError(0, "Aucune adresse spécifiée", "No address given");
    }
    const quint64 generation = d->generation;
    d->lookupId = QHostInfo::lookupHost(QString::fromUtf8(Host.data(), qsizetype(Host.size())),
                                        this, [this, generation](const QHostInfo& info) {
                                            if (generation == d->generation)
                                                d->event([&] { d->lookedUp(info); });
                                        });
}

void ClientSocket::Close() {
    if (!Active())
        return;
    Impl::Held held; // released when this call ends, after the handler, whatever it throws
    d->detach(held);
    auto handler = OnDisconnect;
    if (handler)
        handler();
}

int ClientSocket::SendText(const std::string& text) {
    const int size = text.size() > size_t(INT_MAX) ? INT_MAX : int(text.size());
    switch (d->phase) {
    case Impl::Phase::Closed:
        throw apiError(ENOTCONN, "send");
    case Impl::Phase::Lookup:
    case Impl::Phase::Connecting:
        // Goes out once connected.
        d->out += text;
        return size;
    case Impl::Phase::Failed:
        if (d->fd < 0) {
            guarded([this] { Close(); });
            throw apiError(ENOTCONN, "send");
        }
        break;
    case Impl::Phase::Connected:
        break;
    }
    d->out += text;
    d->flush();
    return size;
}

std::string_view ClientSocket::ReceiveView() {
    d->receivedInEvent = true;
    if (d->phase != Impl::Phase::Connected)
        return std::string_view();
    if (d->readNotifier)
        d->readNotifier->setEnabled(true);
    if (!d->inbuf)
        d->inbuf = std::make_unique<char[]>(ReadChunk);
    for (;;) {
        ssize_t n = ::recv(d->fd, d->inbuf.get(), ReadChunk, 0);
        if (n >= 0) {
            // 0 is the server's close: the read notifier reports it from the event loop.
            return std::string_view(d->inbuf.get(), size_t(n));
        }
        if (errno != EINTR)
            break;
    }
    d->readFailed(errno, true);
    return std::string_view();
}

std::string ClientSocket::ReceiveText() {
    return std::string(ReceiveView());
}

} // namespace qm
