#include "platform/qt_instancechannel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr qsizetype HeadSize = 4;
const char Taken = 'K';

// The socket's address; false when the path does not fit in one.
bool addressOf(const QString& path, sockaddr_un* address) {
    const QByteArray name = QFile::encodeName(path);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (name.isEmpty() || static_cast<size_t>(name.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, name.constData(), name.size());
    return true;
}

// Waits until fd is ready for events, up to ms; false on a time-out or an error.
bool waitFor(int fd, short events, int ms) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        pollfd p{fd, events, 0};
        const int left = std::max<qint64>(0, ms - waited.elapsed());
        const int n = ::poll(&p, 1, left);
        if (n > 0)
            return (p.revents & events) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

struct InstanceChannel::Client {
    int fd = -1;
    QByteArray received;
    bool answered = false;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QTimer> patience;
    ~Client() {
        readable.reset();
        ::close(fd);
    }
};

InstanceChannel::InstanceChannel(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent), folder_(folder), name_(name) {}

InstanceChannel::~InstanceChannel() {
    clients_.clear();
    if (listener_ >= 0) {
        delete listening_;
        ::close(listener_);
        // Still the lock's holder: the socket is this process's to remove.
        ::unlink(QFile::encodeName(SocketPath()).constData());
    }
    // The file stays: removing it could let a later start lock a file of its own while
    // another waits on this one.
    if (lock_ >= 0)
        ::close(lock_);
}

InstanceChannel::Lock InstanceChannel::tryLock() {
    const QByteArray path = QFile::encodeName(LockPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Lock::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return why == EWOULDBLOCK ? Lock::Held : Lock::Failed;
    }
    // Who holds it, for the message of a start that finds it held.
    const QByteArray pid = QByteArray::number(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), pid.size(), 0) != pid.size()) {
        // The lock holds all the same; only the message would lack the number.
    }
    lock_ = fd;
    return Lock::Taken;
}

QString InstanceChannel::LockPath() const {
    return folder_ + "/" + name_ + ".lock";
}

QString InstanceChannel::SocketPath() const {
    return folder_ + "/" + name_ + ".socket";
}

InstanceChannel::Outcome InstanceChannel::Start(const QByteArray& message) {
    if (message.size() > MaxMessage) {
        error_ = QStringLiteral("the message is longer than %1 bytes").arg(MaxMessage);
        return Outcome::Failed;
    }
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const Lock lock = tryLock();
        if (lock == Lock::Taken) {
            listen();
            return Outcome::First;
        }
        if (lock == Lock::Failed) {
            error_ = QStringLiteral("cannot take the lock %1: %2")
                         .arg(LockPath(), QString::fromLocal8Bit(std::strerror(errno)));
            return Outcome::Failed;
        }
        if (deliver(message))
            return Outcome::Delivered;
        if (waited.elapsed() > StartPatienceMs) {
            QFile file(LockPath());
            const QByteArray pid = file.open(QIODevice::ReadOnly) ? file.read(20).trimmed() : "";
            error_ =
                QStringLiteral("the program holding %1 (process %2) does not answer on %3")
                    .arg(LockPath(), QString::fromLatin1(pid.isEmpty() ? "?" : pid), SocketPath());
            return Outcome::Failed;
        }
        QThread::msleep(50);
    }
}

void InstanceChannel::listen() {
    const auto fail = [this](const QString& why) {
        warning_ = QStringLiteral("cannot listen on %1: %2, so later starts cannot hand over")
                       .arg(SocketPath(), why);
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    };
    sockaddr_un address;
    if (!addressOf(SocketPath(), &address))
        return fail(QStringLiteral("the path is too long for a socket"));
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // A socket left by a holder that ended without removing it.
    ::unlink(address.sun_path);
    // The folder is the user's alone; the socket is too.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::listen(listener_, 50) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    listening_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, [this] { accept(); });
}

bool InstanceChannel::deliver(const QByteArray& message) {
    sockaddr_un address;
    if (!addressOf(SocketPath(), &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    // A listener with a full backlog answers EAGAIN: tried again on the next round.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        (errno != EINPROGRESS || !waitFor(fd, POLLOUT, 2000)))
        return false;
    QByteArray frame(HeadSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(message.size()), frame.data());
    frame += message;
    for (qsizetype sent = 0; sent < frame.size();) {
        const ssize_t n = ::send(fd, frame.constData() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        const bool full = n < 0 && errno == EAGAIN;
        if (full ? !waitFor(fd, POLLOUT, 5000) : !(n < 0 && errno == EINTR))
            return false;
    }
    char answer = 0;
    for (;;) {
        if (!waitFor(fd, POLLIN, 10000))
            return false;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n == 1)
            return answer == Taken;
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    }
}

void InstanceChannel::accept() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (clients_.size() >= static_cast<size_t>(MaxClients)) {
            ::close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        Client* c = client.get();
        c->fd = fd;
        c->readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(c->readable.get(), &QSocketNotifier::activated, this, [this, c] { take(c); });
        c->patience = std::make_unique<QTimer>();
        c->patience->setSingleShot(true);
        connect(c->patience.get(), &QTimer::timeout, this, [this, c] { drop(c); });
        c->patience->start(ClientPatienceMs);
        clients_.push_back(std::move(client));
    }
}

void InstanceChannel::take(Client* client) {
    // A message never takes more than this; once it is in, what follows is read and left.
    char buffer[4096];
    const qsizetype room =
        client->answered
            ? qsizetype(sizeof buffer)
            : std::min<qsizetype>(sizeof buffer, HeadSize + MaxMessage - client->received.size());
    const ssize_t n = ::recv(client->fd, buffer, std::max<qsizetype>(room, 1), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The client closed (as it does once it has the answer), or its socket failed.
    if (n <= 0)
        return drop(client);
    if (client->answered)
        return;
    client->received.append(buffer, n);
    if (client->received.size() < HeadSize)
        return;
    const quint32 size = qFromBigEndian<quint32>(client->received.constData());
    if (size > static_cast<quint32>(MaxMessage))
        return drop(client);
    if (client->received.size() < HeadSize + qsizetype(size))
        return;
    // One message per connection: whatever follows it is not looked at.
    const QByteArray message = client->received.mid(HeadSize, size);
    client->answered = true;
    client->received.clear();
    // The client closes once it has read the answer (a close from here could overtake it);
    // one that does not is cut off with the silent ones.
    (void)::send(client->fd, &Taken, 1, MSG_NOSIGNAL);
    if (OnMessage)
        OnMessage(message);
}

void InstanceChannel::drop(Client* client) {
    const auto found = std::find_if(clients_.begin(), clients_.end(),
                                    [client](const auto& c) { return c.get() == client; });
    if (found == clients_.end())
        return;
    // Not while its own notifier or timer is still calling: removed in the next turn.
    client->readable->setEnabled(false);
    client->patience->stop();
    std::unique_ptr<Client> gone = std::move(*found);
    clients_.erase(found);
    QTimer::singleShot(0, this, [gone = std::shared_ptr<Client>(std::move(gone))] {});
}

} // namespace qm
