// The filter host as a process of the program: started beside it, spoken to in the
// messages of hostprotocol.h over a socket, watched for its end, and ended at once when
// asked. It knows nothing of plug-ins; TPlugInHost (pluginhost.h) decides what to send.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <sys/types.h>

#include "plugins/hostprotocol.h"

class QSocketNotifier;

namespace qm {

class HostProcess : public QObject {
    Q_OBJECT
public:
    // How the host ended.
    struct Ending {
        enum class Kind {
            Signal,        // killed by signal `number` (a crash: SIGSEGV, SIGABRT, ...)
            Exit,          // ended its process with exit code `number`
            Timeout,       // gave no answer in the time allowed: ended by the program
            Stopped,       // ended by the program (Kill)
            Broken,        // sent what the protocol does not allow
            ChannelClosed, // its end of the channel closed, or it could no longer answer
        };
        Kind kind = Kind::Stopped;
        int number = 0;
        // It had said hello: until then, an end is the host's own failure to start.
        bool ready = true;
    };

    explicit HostProcess(QObject* parent = nullptr);
    // Ends a running host at once.
    ~HostProcess() override;

    // Starts `program`, which must be the filter host; false with the system's text in
    // `error` when it cannot be started.
    bool Start(const std::string& program, std::string& error);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // The host's worker, the process that loads and calls the plug-ins (its one child
    // while it runs), or -1.
    pid_t WorkerPid() const;

    // Sends one request. With timeoutMs > 0 the host must answer within that time, or
    // it is ended (Timeout); an answer that came while the program was busy elsewhere
    // counts as in time.
    void Send(const hostproto::Message& message, int timeoutMs);

    // Ends the host at once, and every process below it first (so that none is handed
    // to a reaper outside the host). OnEnded follows, inside this call.
    void Kill(Ending::Kind why = Ending::Kind::Stopped);

    // Asks the host to unload its libraries and end, waits up to waitMs for it, then
    // kills it. OnEnded is not called.
    void Quit(int waitMs);

    // Each answer of the host, in order (Hello is checked here and not passed on).
    std::function<void(const hostproto::Message&)> OnMessage;
    // The host ended on its own, was killed, or broke the protocol. The process is gone
    // when this is called, and Start may be called from inside it.
    std::function<void(const Ending&)> OnEnded;

private:
    bool drain();
    void channelClosed();
    void processEnded();
    bool waitForExit(int ms);
    void finish(Ending ending, bool notify);
    void kill();
    void answerOverdue();

    pid_t pid_ = -1;
    int socket_ = -1;
    int pidfd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    bool hello_ = false;
    bool awaiting_ = false; // an answer is due within the answer timer's time
    // A request sent before the hello: its own time, started at the hello.
    int waitAfterHelloMs_ = 0;
    // A host that has not said hello by then is not starting at all.
    static constexpr int HelloWaitMs = 30000;
    unsigned generation_ = 0;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* exitNotifier_ = nullptr;
    QTimer answerTimer_;
    hostproto::Reader reader_{hostproto::Direction::ToProgram};
};

// What happened to the host, in words: "segmentation fault", "exit code 3", ...
std::string DescribeEnding(const HostProcess::Ending& ending);

} // namespace qm
