#include "platform/qt_clientsocket.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/bytesize.h"
#include "platform/errors.h"
#include "platform/qt_errorguard.h"
#include "platform/tls.h"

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

// The layer's own text first, then the reason in words a person reads.
SocketError apiError(int code, const std::string& text, const char* api,
                     const std::string& reason) {
    return SocketError(code, apiError(code, text, api).what() + ("\n" + reason), text);
}

SocketError asyncError(int code, const std::string& reason) {
    return SocketError(code, "Erreur socket asynchrone " + std::to_string(code) + "\n" + reason,
                       systemText(code));
}

// The system's text as the rest of a sentence: "connection refused".
std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
        (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// Why a connection could not be made to peer ("127.0.0.1 port 9").
std::string connectReason(int code, const std::string& peer) {
    switch (code) {
    case ECONNREFUSED:
        return "Connection refused by " + peer + ": no program there accepts connections.";
    case ETIMEDOUT:
        return "No answer from " + peer + ": the connection attempt timed out.";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return peer + " cannot be reached: " + lowerFirst(systemText(code)) + ".";
    default:
        return "No connection to " + peer + ": " + lowerFirst(systemText(code)) + ".";
    }
}

// Why an established connection ended, with what had come by then.
std::string endReason(int code, const std::string& host, std::uint64_t received) {
    const std::string after = " after " + FormatBytes(received) + " received.";
    switch (code) {
    case ECONNRESET:
        return "Connection reset by the server at " + host + after;
    case ETIMEDOUT:
        return "The connection to " + host + " timed out: the server stopped answering" + after;
    default:
        return "The connection to " + host + " ended: " + lowerFirst(systemText(code)) + after;
    }
}

// Why a lookup found no address, from getaddrinfo's code.
std::string lookupReason(int code, const std::string& host) {
    switch (code) {
    case EAI_AGAIN:
        return "No address found for host " + host +
               ": no name server answered (is the network up?).";
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_FAIL:
    case EAI_ADDRFAMILY:
        return "No address found for host " + host + ": no such name is known.";
    default:
        return "No address found for host " + host + ".";
    }
}

// Errors a read reports about the connection itself rather than about the call:
// the peer or the network ended it. These leave the connection for Close().
bool endsConnection(int code) {
    return code == ECONNRESET || code == ECONNABORTED || code == ETIMEDOUT;
}

struct Address {
    sockaddr_storage addr;
    socklen_t len;
};

// One name lookup, shared by the thread that runs getaddrinfo and the connection that
// waits for it. The thread writes one byte into the pipe when the answer is in; the
// connection watches the pipe's other end, or lets go of the job when it is closed
// first. The job, and the pipe with it, goes when both have let go.
struct Lookup {
    std::string host;
    int pipe[2] = {-1, -1};
    std::atomic<bool> done{false};
    int code = 0;        // getaddrinfo's result
    int systemError = 0; // errno, for EAI_SYSTEM
    std::vector<Address> addresses;

    ~Lookup() {
        for (int fd : pipe)
            if (fd >= 0)
                ::close(fd);
    }

    void run() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
        if (code == EAI_SYSTEM)
            systemError = errno;
        for (addrinfo* a = list; a; a = a->ai_next) {
            if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
                a->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            Address address{};
            std::memcpy(&address.addr, a->ai_addr, a->ai_addrlen);
            address.len = a->ai_addrlen;
            addresses.push_back(address);
        }
        if (list)
            ::freeaddrinfo(list);
        done.store(true, std::memory_order_release);
        const char byte = 1;
        while (::write(pipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
};

// "127.0.0.1 port 80", "::1 port 80".
std::string peerText(const Address& a, int port) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a.addr)->sin_addr, text,
                    sizeof text);
    else
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a.addr)->sin6_addr, text,
                    sizeof text);
    return std::string(text) + " port " + std::to_string(port);
}

void setPort(Address& a, int port) {
    if (a.addr.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = htons(static_cast<uint16_t>(port));
}

} // namespace

std::string AsciiHostName(const std::string& host) {
    for (unsigned char c : host) {
        if (c >= 0x80) {
            const QByteArray ace =
                QUrl::toAce(QString::fromUtf8(host.data(), qsizetype(host.size())),
                            QUrl::AceProcessingOption::IgnoreIDNWhitelist);
            return ace.toStdString();
        }
    }
    return host;
}

namespace {

// The name as the resolver and the certificate know it: an internationalised name in
// its ASCII form.
std::string asciiHost(const std::string& host) {
    const std::string ascii = AsciiHostName(host);
    return ascii.empty() ? host : ascii;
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
        Handshake,  // TLS handshake under way on fd
        Connected,  // established: read notifier on, write notifier while out is not empty
        Failed      // an asynchronous error was shown; waits for Close() with no events
    };
    // How a TLS session's reads ended, once the bytes before it are handed out.
    enum class End {
        None,
        Closed, // close_notify
        Eof,    // the socket ended without close_notify
        Reset,  // the socket failed with endError
        Broken  // the session failed: endText
    };
    Phase phase = Phase::Closed;
    // Bumped by every Open() and Close(): a lookup result or notifier activation that
    // carries an older value belongs to a connection that no longer exists.
    quint64 generation = 0;
    std::shared_ptr<Lookup> lookup;
    QSocketNotifier* lookupNotifier = nullptr;
    std::string connectHost; // Host as the resolver and the certificate know it
    std::vector<Address> addresses;
    size_t nextAddress = 0;
    std::string failedPeer;     // the address whose connection attempt failed last
    std::uint64_t received = 0; // bytes read on this connection, for the words of its end
    int fd = -1;
    QSocketNotifier* readNotifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    // Gives up on an address that has not answered when another one is left.
    QTimer* attemptTimer = nullptr;
    std::unique_ptr<TlsSession> tls;
    // TLS bytes read ahead of the handler: inbuf's first inboxLen bytes, then how the
    // reads ended. A TLS session has to be read to know whether data or its end came.
    size_t inboxLen = 0;
    End inboxEnd = End::None;
    int endError = 0;
    std::string endText;
    bool declined = false;       // the handler took nothing from the last event
    bool readQueued = false;     // a read is queued on the event loop
    bool readWantsWrite = false; // the session has to write before it can read on
    bool inboxFull = false;      // the last fill stopped at a full buffer: the session may
                                 // hold bytes that no socket event will announce
    std::string out;             // bytes the kernel has not taken yet, from outPos on
    size_t outPos = 0;
    bool receivedInEvent = false;

    // The resources of one connection, taken out of Impl so that a disconnect handler
    // can open a new connection while the old socket is still held.
    struct Held {
        int fd = -1;
        std::unique_ptr<TlsSession> tls;
        std::shared_ptr<Lookup> lookup;
        QSocketNotifier* readNotifier = nullptr;
        QSocketNotifier* writeNotifier = nullptr;
        QSocketNotifier* lookupNotifier = nullptr;
        ~Held() {
            if (tls) {
                tls->Shutdown();
                tls.reset();
            }
            if (fd >= 0)
                ::close(fd);
            for (QSocketNotifier* n : {readNotifier, writeNotifier, lookupNotifier})
                if (n)
                    n->deleteLater(); // may be the sender of the event being handled
        }
    };

    void silenceNotifiers() {
        if (readNotifier)
            readNotifier->setEnabled(false);
        if (writeNotifier)
            writeNotifier->setEnabled(false);
        if (attemptTimer)
            attemptTimer->stop();
    }

    // Moves the socket, its session and its notifiers, silenced, into held.
    void takeSocket(Held& held) {
        silenceNotifiers();
        held.tls = std::move(tls);
        held.fd = std::exchange(fd, -1);
        held.readNotifier = std::exchange(readNotifier, nullptr);
        held.writeNotifier = std::exchange(writeNotifier, nullptr);
        inboxLen = 0;
        inboxEnd = End::None;
        inboxFull = false;
        declined = false;
        readWantsWrite = false;
    }

    // Lets go of a pending lookup: its thread finishes alone and its answer is dropped.
    void dropLookup(Held& held) {
        if (lookupNotifier)
            lookupNotifier->setEnabled(false);
        held.lookupNotifier = std::exchange(lookupNotifier, nullptr);
        held.lookup = std::move(lookup);
    }

    // Empties the state into a Held and marks the connection closed.
    void detach(Held& held) {
        dropLookup(held);
        takeSocket(held);
        addresses.clear();
        nextAddress = 0;
        out.clear();
        out.shrink_to_fit();
        outPos = 0;
        phase = Phase::Closed;
        readQueued = false;
        ++generation;
    }

    void dropSocket() {
        Held held;
        takeSocket(held);
    }

    bool pendingOutput() const { return outPos < out.size(); }

    // Runs one event of the connection: an error that escapes it is told to OnError,
    // then shown; with Via set, a socket error names what the connection goes through.
    template <class F> void event(F&& f) {
        guarded([&] {
            try {
                try {
                    f();
                } catch (const SocketError& e) {
                    if (q->Via.empty())
                        throw;
                    // After the first line: a reason in words may follow it.
                    const std::string via = " (" + q->Via + ")";
                    std::string what = e.what();
                    what.insert(std::min(what.find('\n'), what.size()), via);
                    throw SocketError(e.code(), what,
                                      e.detail().empty() ? std::string() : e.detail() + via);
                }
            } catch (const std::exception& e) {
                if (auto observer = q->OnError)
                    observer(e);
                throw;
            }
        });
    }

    void startLookup();
    void lookedUp();
    void connectNext(int lastError);
    void connected();
    void handshake();
    void writable();
    void flush();
    void readable();
    void readFailed(int error, bool fromReceive);
    void tlsReadable();
    void tlsFill();
    void tlsEnd();
    void queueRead();
    template <class F> void callReadHandler(F afterTaken);
};

void ClientSocket::Impl::startLookup() {
    auto job = std::make_shared<Lookup>();
    job->host = connectHost;
    if (::pipe2(job->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        guarded([this] { q->Close(); });
        throw apiError(error, "ASync Lookup");
    }
    try {
        std::thread([job] { job->run(); }).detach();
    } catch (const std::system_error& e) {
        guarded([this] { q->Close(); });
        throw apiError(e.code().value(), "ASync Lookup");
    }
    lookup = job;
    lookupNotifier = new QSocketNotifier(job->pipe[0], QSocketNotifier::Read, q);
    const quint64 gen = generation;
    QObject::connect(lookupNotifier, &QSocketNotifier::activated, q, [this, gen] {
        if (gen == generation && lookup && lookup->done.load(std::memory_order_acquire))
            event([this] { lookedUp(); });
    });
}

void ClientSocket::Impl::lookedUp() {
    Held finished;
    dropLookup(finished);
    const Lookup& job = *finished.lookup;
    addresses = job.addresses;
    if (addresses.empty()) {
        // The resolver's own code and text; a system error is told by errno.
        int code = job.code == 0 ? EAI_NONAME : job.code;
        std::string text = code == EAI_SYSTEM && job.systemError != 0 ? systemText(job.systemError)
                                                                      : gai_strerror(code);
        if (code == EAI_SYSTEM && job.systemError != 0)
            code = job.systemError;
        const int gaiCode = job.code;
        guarded([this] { q->Close(); });
        throw apiError(code, text, "ASync Lookup", lookupReason(gaiCode, q->Host));
    }
    for (Address& a : addresses)
        setPort(a, q->Port);
    nextAddress = 0;
    connectNext(0);
}

// Tries the remaining addresses in order until one is under way. lastError is the
// failure of the previous address, 0 for the first try.
void ClientSocket::Impl::connectNext(int lastError) {
    int socketError = 0;
    while (nextAddress < addresses.size()) {
        const Address& address = addresses[nextAddress++];
        failedPeer = peerText(address, q->Port);
        if (q->Port <= 0 || q->Port > 65535) {
            lastError = EINVAL;
            continue;
        }
        int s = ::socket(address.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            socketError = errno;
            continue;
        }
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address.addr), address.len) != 0 &&
            errno != EINPROGRESS) {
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
        if (q->AttemptMs > 0 && nextAddress < addresses.size()) {
            if (!attemptTimer) {
                attemptTimer = new QTimer(q);
                attemptTimer->setSingleShot(true);
            }
            attemptTimer->disconnect();
            QObject::connect(attemptTimer, &QTimer::timeout, q, [this, gen] {
                if (gen == generation && phase == Phase::Connecting)
                    event([this] {
                        dropSocket();
                        connectNext(ETIMEDOUT);
                    });
            });
            attemptTimer->start(q->AttemptMs);
        }
        return;
    }
    if (lastError == 0 && socketError != 0) {
        // No socket could even be made: nothing is left to wait for.
        guarded([this] { q->Close(); });
        throw apiError(socketError, "socket");
    }
    phase = Phase::Failed;
    throw asyncError(lastError, connectReason(lastError, failedPeer));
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
        if (attemptTimer)
            attemptTimer->stop();
        const quint64 gen = generation;
        readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, q);
        QObject::connect(readNotifier, &QSocketNotifier::activated, q, [this, gen] {
            if (gen == generation)
                event([this] { readable(); });
        });
        if (!q->Tls) {
            connected();
            return;
        }
        phase = Phase::Handshake;
        try {
            tls = std::make_unique<TlsSession>(fd, connectHost);
        } catch (...) {
            guarded([this] { q->Close(); });
            throw;
        }
        handshake();
        return;
    }
    if (phase == Phase::Handshake) {
        handshake();
        return;
    }
    if (phase == Phase::Connected) {
        flush();
        if (readWantsWrite && phase == Phase::Connected) {
            readWantsWrite = false;
            readable();
        }
    }
}

void ClientSocket::Impl::connected() {
    phase = Phase::Connected;
    writeNotifier->setEnabled(pendingOutput());
    readNotifier->setEnabled(true);
    auto handler = q->OnConnect;
    if (handler)
        handler();
}

// One step of the TLS handshake; a certificate that does not verify ends it, and the
// connection with it, before the handler has a chance to send anything.
void ClientSocket::Impl::handshake() {
    switch (tls->Handshake()) {
    case TlsSession::Status::Done:
        connected();
        return;
    case TlsSession::Status::WantRead:
        writeNotifier->setEnabled(false);
        return;
    case TlsSession::Status::WantWrite:
        writeNotifier->setEnabled(true);
        return;
    case TlsSession::Status::Closed:
    case TlsSession::Status::Failed:
        break;
    }
    const std::string reason = tls->FailureText();
    guarded([this] { q->Close(); });
    throw SocketError(0, reason + " The request was not sent.", reason);
}

// Sends queued bytes until the kernel takes no more; the write notifier stays on
// exactly while something is left.
void ClientSocket::Impl::flush() {
    while (pendingOutput() && tls) {
        TlsSession::Status status;
        const size_t n = tls->Write(out.data() + outPos, out.size() - outPos, status);
        if (n > 0) {
            outPos += n;
            continue;
        }
        if (status == TlsSession::Status::WantWrite || status == TlsSession::Status::WantRead)
            break;
        const int error = tls->SystemError();
        const std::string text = tls->FailureText();
        guarded([this] { q->Close(); });
        if (error != 0)
            throw apiError(error, "send");
        throw SocketError(0, text, text);
    }
    while (pendingOutput() && !tls) {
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
        writeNotifier->setEnabled(phase == Phase::Connected && (pendingOutput() || readWantsWrite));
}

// Calls OnRead. A handler that took nothing gets no new event until it reads, as
// otherwise the waiting bytes would wake the loop without end (also when it throws);
// afterTaken runs when it took something.
template <class F> void ClientSocket::Impl::callReadHandler(F afterTaken) {
    struct AfterRead {
        Impl* d;
        quint64 gen;
        F& afterTaken;
        ~AfterRead() {
            if (gen != d->generation || d->phase != Phase::Connected)
                return;
            if (d->receivedInEvent) {
                afterTaken();
                return;
            }
            d->declined = true;
            if (d->readNotifier)
                d->readNotifier->setEnabled(false);
        }
    } after{this, generation, afterTaken};
    receivedInEvent = false;
    auto handler = q->OnRead;
    if (handler)
        handler();
}

void ClientSocket::Impl::readable() {
    if (phase == Phase::Handshake) {
        handshake();
        return;
    }
    if (phase != Phase::Connected)
        return;
    if (tls) {
        tlsReadable();
        return;
    }
    // Look without taking: the bytes are for the handler's ReceiveText.
    char probe;
    ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK);
    if (n > 0) {
        callReadHandler([] {});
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
        const std::string reason = endReason(error, q->Host, received);
        if (!fromReceive)
            throw asyncError(error, reason);
        // Found by a read inside a handler: reported as the connection's own event.
        const quint64 gen = generation;
        QMetaObject::invokeMethod(
            q,
            [this, gen, error, reason] {
                if (gen == generation)
                    event([error, reason] { throw asyncError(error, reason); });
            },
            Qt::QueuedConnection);
        return;
    }
    guarded([this] { q->Close(); });
    throw apiError(error, "recv");
}

// Reads the session into inbuf as far as it goes, and notes how it stopped.
void ClientSocket::Impl::tlsFill() {
    if (!inbuf)
        inbuf = std::make_unique<char[]>(ReadChunk);
    TlsSession::Status status;
    inboxLen = tls->Read(inbuf.get(), ReadChunk, status);
    received += inboxLen;
    inboxFull = status == TlsSession::Status::Done;
    switch (status) {
    case TlsSession::Status::Done:
    case TlsSession::Status::WantRead:
        break;
    case TlsSession::Status::WantWrite:
        readWantsWrite = true;
        if (writeNotifier)
            writeNotifier->setEnabled(true);
        break;
    case TlsSession::Status::Closed:
        inboxEnd = End::Closed;
        break;
    case TlsSession::Status::Failed:
        if (tls->UnexpectedEof()) {
            inboxEnd = End::Eof;
            endText = "The server at " + connectHost +
                      " ended the secure connection without closing it properly, so what was "
                      "received may be incomplete.";
        } else if (endsConnection(tls->SystemError())) {
            inboxEnd = End::Reset;
            endError = tls->SystemError();
        } else {
            inboxEnd = End::Broken;
            endText = tls->SystemError() != 0 ? apiError(tls->SystemError(), "recv").what()
                                              : tls->FailureText();
        }
        break;
    }
}

// Reads again from the event loop: for an end to report, or bytes the session holds.
void ClientSocket::Impl::queueRead() {
    if (readQueued)
        return;
    readQueued = true;
    const quint64 gen = generation;
    QMetaObject::invokeMethod(
        q,
        [this, gen] {
            if (gen != generation)
                return;
            readQueued = false;
            event([this] { readable(); });
        },
        Qt::QueuedConnection);
}

void ClientSocket::Impl::tlsReadable() {
    if (declined)
        return;
    if (inboxLen == 0 && inboxEnd == End::None)
        tlsFill();
    if (inboxLen > 0) {
        callReadHandler([this] {
            if (inboxLen > 0 || inboxEnd != End::None || inboxFull)
                queueRead();
        });
        return;
    }
    tlsEnd();
}

// The end of a session's reads, once every byte before it has been handed out.
void ClientSocket::Impl::tlsEnd() {
    const End end = std::exchange(inboxEnd, End::None);
    switch (end) {
    case End::None:
        return;
    case End::Closed:
        q->Close();
        return;
    case End::Eof:
    case End::Reset:
        // As a reset: what came is kept, and the connection waits for Close().
        phase = Phase::Failed;
        silenceNotifiers();
        if (end == End::Reset)
            throw asyncError(endError, endReason(endError, q->Host, received));
        throw SocketError(0, endText, endText);
    case End::Broken:
        guarded([this] { q->Close(); });
        throw SocketError(0, endText, endText);
    }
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

bool ClientSocket::Failed() const {
    return d->phase == Impl::Phase::Failed;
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
    d->received = 0;
    if (Host.empty()) {
        // The attempt existed for a moment: its end is reported like any other.
        guarded([this] { Close(); });
        throw SocketError(0, "Aucune adresse spécifiée", "No address given");
    }
    d->connectHost = asciiHost(Host);
    d->startLookup();
}

void ClientSocket::StartTls(const std::string& host) {
    if (d->phase != Impl::Phase::Connected || d->tls)
        throw apiError(ENOTCONN, "send");
    Tls = true;
    d->connectHost = asciiHost(host);
    d->phase = Impl::Phase::Handshake;
    d->readNotifier->setEnabled(true);
    try {
        d->tls = std::make_unique<TlsSession>(d->fd, d->connectHost);
    } catch (...) {
        guarded([this] { Close(); });
        throw;
    }
    // The first step from the event loop, as an event of the connection: its failure is
    // reported like any handshake's.
    const quint64 gen = d->generation;
    QMetaObject::invokeMethod(
        this,
        [this, gen] {
            if (gen == d->generation && d->phase == Impl::Phase::Handshake)
                d->event([this] { d->handshake(); });
        },
        Qt::QueuedConnection);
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
    case Impl::Phase::Handshake:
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
    d->declined = false;
    if (d->phase != Impl::Phase::Connected)
        return std::string_view();
    if (d->readNotifier)
        d->readNotifier->setEnabled(true);
    if (d->tls) {
        // The bytes read ahead first; the session's end is told from the event loop.
        if (d->inboxLen == 0 && d->inboxEnd == Impl::End::None)
            d->tlsFill();
        const size_t n = std::exchange(d->inboxLen, 0);
        if (d->inboxEnd != Impl::End::None || d->inboxFull)
            d->queueRead();
        return std::string_view(d->inbuf.get(), n);
    }
    if (!d->inbuf)
        d->inbuf = std::make_unique<char[]>(ReadChunk);
    for (;;) {
        ssize_t n = ::recv(d->fd, d->inbuf.get(), ReadChunk, 0);
        if (n >= 0) {
            d->received += std::uint64_t(n);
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

std::string ClientSocket::TlsSummary() const {
    return d->tls && d->phase == Impl::Phase::Connected ? d->tls->Summary() : std::string();
}

} // namespace qm
