#include "plugins/hostprocess.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/processtree.h"

extern char** environ;

namespace qm {

namespace {

constexpr int Channel = 3; // the host's descriptor for its end of the socket

// How long a killed host may take to be gone before it is left to a thread to collect.
constexpr int KillWaitMs = 2000;
// A request that makes no headway into the host's socket for this long finds it gone.
constexpr int SendStallMs = 10000;

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&files);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
};

} // namespace

HostProcess::HostProcess(QObject* parent) : QObject(parent) {
    answerTimer_.setSingleShot(true);
    connect(&answerTimer_, &QTimer::timeout, this, [this] { answerOverdue(); });
}

HostProcess::~HostProcess() {
    if (Running()) {
        kill();
        finish({}, false);
    }
}

bool HostProcess::Start(const std::string& program, std::string& error) {
    if (Running())
        return true;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The host's end becomes its descriptor 3; dup2 onto itself would keep close-on-exec.
    int theirs = sv[1];
    if (theirs == Channel) {
        theirs = ::fcntl(sv[1], F_DUPFD_CLOEXEC, Channel + 1);
        ::close(sv[1]);
        if (theirs < 0) {
            error = std::strerror(errno);
            ::close(sv[0]);
            return false;
        }
    }
    SpawnSetup s;
    posix_spawn_file_actions_adddup2(&s.files, theirs, Channel);
    // Nothing else of the program's leaks into the plug-ins' process.
    posix_spawn_file_actions_addclosefrom_np(&s.files, Channel + 1);
    // A group of its own, so that ending it ends whatever a filter started too; default
    // signal handling and no blocked signal, as in any new program.
    posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                          POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&s.attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);

    std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(program.c_str()), parent.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &s.files, &s.attr, argv, environ);
    ::close(theirs);
    if (rc != 0) {
        ::close(sv[0]);
        error = std::strerror(rc);
        return false;
    }
    pid_ = pid;
    socket_ = sv[0];
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    // Readable once the host has ended, whatever else holds its end of the socket.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    status_ = 0;
    reaped_ = false;
    hello_ = false;
    awaiting_ = false;
    reader_ = hostproto::Reader(hostproto::Direction::ToProgram);
    ++generation_;

    readNotifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
        if (drain())
            channelClosed();
    });
    if (pidfd_ >= 0) {
        exitNotifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, [this] { processEnded(); });
    }
    return true;
}

pid_t HostProcess::WorkerPid() const {
    if (!Running())
        return -1;
    const std::vector<pid_t> below = LiveDescendants(pid_);
    return below.empty() ? -1 : below.front();
}

void HostProcess::Send(const hostproto::Message& message, int timeoutMs) {
    if (!Running())
        return;
    const std::string frame = hostproto::Encode(message);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n =
            ::send(socket_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The host reads each request whole before it answers: a socket that stays
            // full means it reads nothing. A request with a response's header of
            // megabytes fills it for as long as the host takes to read it, which on a
            // busy machine may be a while, so only a long stand-still counts.
            pollfd p{socket_, POLLOUT, 0};
            if (::poll(&p, 1, SendStallMs) > 0)
                continue;
        }
        // The host is gone or not listening: find out how, once the current event is over.
        const unsigned generation = generation_;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == generation_ && Running())
                channelClosed();
        });
        return;
    }
    awaiting_ = timeoutMs > 0;
    // The time a request may take counts from the host's hello: starting a process is the
    // machine's time (long on a busy one), not the library's.
    if (awaiting_ && hello_) {
        answerTimer_.start(timeoutMs);
    } else if (awaiting_) {
        waitAfterHelloMs_ = timeoutMs;
        answerTimer_.start(HelloWaitMs);
    }
}

// The time is up by the clock; but the program may have been busy elsewhere (a window
// laid out, a box shown) while the answer came: what waits on the socket is taken first,
// and only a host that has not answered is ended.
void HostProcess::answerOverdue() {
    const unsigned generation = generation_;
    if (drain()) {
        channelClosed();
        return;
    }
    if (generation == generation_ && Running() && awaiting_)
        Kill(Ending::Kind::Timeout);
}

// Reads what the host sent and hands out every whole answer. True once the host closed
// its end.
bool HostProcess::drain() {
    const unsigned generation = generation_;
    char buf[16384];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::recv(socket_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    hostproto::Message m;
    for (;;) {
        const hostproto::Reader::Status status = reader_.Next(m);
        if (status == hostproto::Reader::Status::NeedMore)
            break;
        if (status == hostproto::Reader::Status::Malformed ||
            (!hello_ && (m.kind != hostproto::Kind::Hello || m.number != hostproto::Version)) ||
            (hello_ && m.kind == hostproto::Kind::Hello)) {
            Kill(Ending::Kind::Broken);
            return false;
        }
        if (!hello_) {
            hello_ = true;
            if (awaiting_ && waitAfterHelloMs_ > 0)
                answerTimer_.start(waitAfterHelloMs_);
            waitAfterHelloMs_ = 0;
            continue;
        }
        answerTimer_.stop();
        awaiting_ = false;
        if (OnMessage)
            OnMessage(m);
        // The answer's handler may have ended this host (and started another).
        if (generation != generation_ || !Running())
            return false;
    }
    return closed;
}

// The host closed its end: it has ended, or it is about to; if it has not, it closed the
// channel itself (a plug-in that closes descriptors it does not own) and is ended here.
void HostProcess::channelClosed() {
    if (waitForExit(500))
        processEnded();
    else
        Kill(Ending::Kind::ChannelClosed);
}

void HostProcess::processEnded() {
    if (!Running())
        return;
    // Its last answers come first: they were sent before it ended.
    const unsigned generation = generation_;
    drain();
    if (generation != generation_ || !Running())
        return;
    if (!waitForExit(0))
        return; // a stray wake-up; the process is still there
    Ending e;
    if (WIFSIGNALED(status_)) {
        e.kind = Ending::Kind::Signal;
        e.number = WTERMSIG(status_);
    } else {
        e.kind = Ending::Kind::Exit;
        e.number = WEXITSTATUS(status_);
        // It found its channel closed or replaced under it, and could not answer.
        if (hello_ && e.number == hostproto::ExitChannelLost)
            e = {Ending::Kind::ChannelClosed, 0};
    }
    finish(e, true);
}

// Collects the host's exit status, waiting up to ms for it to end. True once collected.
bool HostProcess::waitForExit(int ms) {
    if (reaped_)
        return true;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
        }
    }
    for (int waited = 0;; ++waited) {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            reaped_ = true;
            return true;
        }
        // Without a process descriptor (an older kernel), look again every millisecond.
        if (pidfd_ >= 0 || waited >= ms)
            return false;
        ::usleep(1000);
    }
}

void HostProcess::kill() {
    // Held still, the host stays the reaper of what is below it while that is ended.
    ::kill(pid_, SIGSTOP);
    EndDescendants(pid_, KillWaitMs, false);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    if (!waitForExit(KillWaitMs)) {
        // Stuck in the kernel (a dead network file system, say): collected whenever
        // it goes, without holding the program up.
        const pid_t pid = pid_;
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        reaped_ = true;
    }
}

void HostProcess::Kill(Ending::Kind why) {
    if (!Running())
        return;
    kill();
    finish({why, 0}, true);
}

void HostProcess::Quit(int waitMs) {
    if (!Running())
        return;
    const std::string frame = hostproto::Encode(hostproto::Message(hostproto::Kind::Quit));
    (void)::send(socket_, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (!waitForExit(waitMs))
        kill();
    finish({}, false);
}

void HostProcess::finish(Ending ending, bool notify) {
    answerTimer_.stop();
    awaiting_ = false;
    ending.ready = hello_;
    // This may run inside a notifier's own signal: it goes once that is over.
    for (QSocketNotifier* n : {readNotifier_, exitNotifier_})
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    readNotifier_ = nullptr;
    exitNotifier_ = nullptr;
    ::close(socket_);
    socket_ = -1;
    if (pidfd_ >= 0)
        ::close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    ++generation_;
    if (notify && OnEnded)
        OnEnded(ending);
}

std::string DescribeEnding(const HostProcess::Ending& e) {
    using Kind = HostProcess::Ending::Kind;
    switch (e.kind) {
    case Kind::Signal:
        switch (e.number) {
        case SIGSEGV:
            return "segmentation fault";
        case SIGBUS:
            return "bus error";
        case SIGFPE:
            return "arithmetic error";
        case SIGILL:
            return "illegal instruction";
        case SIGABRT:
            return "aborted";
        case SIGKILL:
            return "killed";
        case SIGTERM:
            return "terminated";
        default:
            return "signal " + std::to_string(e.number);
        }
    case Kind::Exit:
        return "exit code " + std::to_string(e.number);
    case Kind::Timeout:
        return "no answer in time";
    case Kind::Stopped:
        return "stopped";
    case Kind::Broken:
        return "its link with the program broke";
    case Kind::ChannelClosed:
        return "its channel to the program closed";
    }
    return {};
}

} // namespace qm
