// One process per name among a user's processes: a lock file and a local socket, both in a
// folder of the user's alone. The lock is the system's lock on an open file, so it goes with
// the process that holds it, however that process ends. The process that takes the lock listens on
// the socket; a later one hands it one message and leaves.
//
// On the socket a client sends its message as a length (4 bytes, big-endian, at most
// MaxMessage) and that many bytes; once it has them, the listener answers the byte 'K', and
// the client closes. A longer length, or a client still connected after ClientPatienceMs,
// is cut off; what the message says is for OnMessage to judge.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace qm {

class InstanceChannel : public QObject {
public:
    static constexpr qsizetype MaxMessage = 64 * 1024;
    // Clients connected at once; more are cut off at once.
    static constexpr int MaxClients = 32;

    // The lock is folder/name.lock, the socket folder/name.socket.
    InstanceChannel(const QString& folder, const QString& name, QObject* parent = nullptr);
    ~InstanceChannel() override;

    enum class Outcome {
        First,     // this process holds the lock (and listens, unless Warning() says why not)
        Delivered, // the process holding the lock has taken the message
        Failed,    // neither: ErrorText() says why
    };
    // Takes the lock, or hands message to the process that holds it. While the holder is still
    // starting (it has the lock but does not listen yet) this waits for it, up to StartPatienceMs.
    Outcome Start(const QByteArray& message);
    QString ErrorText() const { return error_; }
    QString Warning() const { return warning_; }
    QString LockPath() const;
    QString SocketPath() const;

    // Each message a later process hands over.
    std::function<void(const QByteArray& message)> OnMessage;

    int StartPatienceMs = 10000;
    int ClientPatienceMs = 10000;

private:
    struct Client;
    void listen();
    bool deliver(const QByteArray& message);
    void accept();
    enum class Lock { Held, Taken, Failed };
    Lock tryLock();
    void take(Client* client);
    void drop(Client* client);

    QString folder_;
    QString name_;
    int lock_ = -1; // the open lock file, once held
    // The listening socket (a plain AF_UNIX socket: the start does not load Qt's network
    // module for it) and the clients connected to it.
    int listener_ = -1;
    QSocketNotifier* listening_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
    QString error_;
    QString warning_;
};

} // namespace qm
