#include "platform/qt_instancechannel.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace qm {

namespace {

constexpr qsizetype HeadSize = 4;
const char Taken = 'K';

} // namespace

InstanceChannel::InstanceChannel(const QString& folder, const QString& name, QObject* parent)
    : QObject(parent), folder_(folder), name_(name), lock_(folder + "/" + name + ".lock") {
    // Only a holder that has ended makes the lock stale, however long it has run.
    lock_.setStaleLockTime(0);
}

InstanceChannel::~InstanceChannel() {
    // The clients go first, while the count they leave by still exists.
    delete server_;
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
        if (lock_.tryLock(0)) {
            listen();
            return Outcome::First;
        }
        if (lock_.error() != QLockFile::LockFailedError) {
            error_ = QStringLiteral("cannot take the lock %1").arg(LockPath());
            return Outcome::Failed;
        }
        if (deliver(message))
            return Outcome::Delivered;
        if (waited.elapsed() > StartPatienceMs) {
            qint64 pid = 0;
            QString host, app;
            lock_.getLockInfo(&pid, &host, &app);
            error_ = QStringLiteral("the program holding %1 (process %2) does not answer on %3")
                         .arg(LockPath())
                         .arg(pid)
                         .arg(SocketPath());
            return Outcome::Failed;
        }
        QThread::msleep(50);
    }
}

void InstanceChannel::listen() {
    // A socket left by a holder that ended without removing it.
    QLocalServer::removeServer(SocketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(SocketPath())) {
        warning_ = QStringLiteral("cannot listen on %1: %2, so later starts cannot hand over")
                       .arg(SocketPath(), server_->errorString());
        delete server_;
        server_ = nullptr;
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
}

bool InstanceChannel::deliver(const QByteArray& message) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (!socket.waitForConnected(2000))
        return false;
    QByteArray frame(HeadSize, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(message.size()), frame.data());
    frame += message;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(5000))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(10000))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == Taken;
}

void InstanceChannel::accept() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        if (clients_ >= MaxClients) {
            client->abort();
            client->deleteLater();
            continue;
        }
        ++clients_;
        connect(client, &QObject::destroyed, this, [this] { --clients_; });
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        // A message never takes more than this; the socket keeps no more.
        client->setReadBufferSize(HeadSize + MaxMessage);
        connect(client, &QLocalSocket::readyRead, client, [this, client] { take(client); });
        QTimer::singleShot(ClientPatienceMs, client, [client] {
            client->abort();
            client->deleteLater();
        });
        take(client);
    }
}

void InstanceChannel::take(QLocalSocket* client) {
    if (client->bytesAvailable() < HeadSize)
        return;
    char head[HeadSize];
    client->peek(head, HeadSize);
    const quint32 size = qFromBigEndian<quint32>(head);
    if (size > static_cast<quint32>(MaxMessage)) {
        client->abort();
        client->deleteLater();
        return;
    }
    if (client->bytesAvailable() < HeadSize + qint64(size))
        return;
    client->skip(HeadSize);
    const QByteArray message = client->read(size);
    // One message per connection: whatever follows is not read.
    disconnect(client, &QLocalSocket::readyRead, client, nullptr);
    // The client closes once it has read the answer (a close from here could overtake it);
    // one that does not is cut off with the silent ones.
    client->putChar(Taken);
    if (OnMessage)
        OnMessage(message);
}

} // namespace qm
