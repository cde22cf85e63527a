// The filter host: the helper process in which the program loads and calls its plug-ins,
// so that a plug-in that crashes, hangs or ends its process costs that call and never the
// program. The program starts one for each plug-in library, beside itself, as
//
//   quillomere-filterhost PROGRAM-PID
//
// with one end of a stream socket as descriptor 3, and exchanges the messages of
// plugins/hostprotocol.h over it, one request at a time. The host inherits the program's
// environment, working folder and standard streams, so a plug-in sees what it would see
// inside the program. It ends when asked to, when the program closes its end, or when the
// program ends.
//
// What a plug-in starts is held in a container that the plug-in cannot end or leave: where
// the system allows it, a PID namespace of its own (with a user namespace of its own when
// the program has no privilege to make one without), whose first process, its init, never
// runs plug-in code. A process of the namespace cannot send its init a signal that the
// init does not handle, and the init handles none, so the plug-in can neither stop nor
// kill it; when the init ends, the system ends every process of the namespace. So the
// host is three processes: the first, outside the namespace, which the plug-in cannot
// see; the init; and the worker, which loads and calls the library. The worker ends every
// other process of the namespace before it answers a request; the init ends them when the
// worker has ended, and hands the worker's end to the first process, which ends the same
// way, so the program sees the worker's end as the host's. Each ends with the one above
// it, and the first with the program.
//
// Where no namespace can be made, the host is two processes, both reapers of their
// descendants (PR_SET_CHILD_SUBREAPER), and the worker ends what it finds below itself
// before it answers: a sweep that a plug-in which turns itself against its host can
// escape.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/processtree.h"
#include "plugins/hostprotocol.h"
#include "plugins/libraryfile.h"
#include "plugins/pluginfo.h"

namespace {

namespace hp = qm::hostproto;

constexpr int Channel = 3;
// How long the processes a plug-in started may take to be gone once killed.
constexpr int DescendantsWaitMs = 2000;

std::vector<std::unique_ptr<TPlugInInfo>> records;
// The channel as it was given: a plug-in that closes descriptor 3, or puts another file
// there, leaves the host with no way to answer.
struct stat channelIdentity;

bool channelIntact() {
    struct stat now;
    return ::fstat(Channel, &now) == 0 && now.st_dev == channelIdentity.st_dev &&
           now.st_ino == channelIdentity.st_ino;
}

// The worker runs in a PID namespace of its own, as its second process.
bool contained = false;

// Nothing a plug-in started outlives the request that started it.
void endDescendants() {
    if (contained)
        qm::EndOthersInNamespace(DescendantsWaitMs);
    else if (qm::HasChildren())
        qm::EndDescendants(::getpid(), DescendantsWaitMs, true);
}

void send(const hp::Message& m) {
    endDescendants();
    if (!channelIntact())
        _exit(hp::ExitChannelLost);
    const std::string frame = hp::Encode(m);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(Channel, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(hp::ExitChannelLost); // the program is gone, or a plug-in shut the socket
        done += static_cast<std::size_t>(n);
    }
}

void sendText(hp::Kind kind, std::string_view text, bool present = true) {
    hp::Message m;
    m.kind = kind;
    m.present = present;
    m.text = std::string(text);
    send(m);
}

// A plug-in's text as the program takes it: up to its NUL, cut where a character begins.
std::string pluginText(const char* text, std::size_t max) {
    return text ? std::string(hp::CutText(text, max)) : std::string();
}

// The text the program's error box shows for an exception that left a plug-in.
std::string exceptionText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return pluginText(x.what(), hp::MaxWords);
    } catch (...) {
        return {}; // not a standard exception: it has no text to give
    }
}

template <class F> F lookUp(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

void refuse(std::string reason) {
    hp::Message m(hp::Kind::Refused);
    m.text = std::move(reason);
    send(m);
}

// Loads and registers one library: the name function is called three times, as the
// program always did (is it a plug-in, the record's name, the entry's text).
void load(const std::string& path) {
    if (std::string why = qm::WhyNotLoadable(path); !why.empty()) {
        refuse(std::move(why));
        return;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        refuse("the loader refused it: " + pluginText(error ? error : "no reason given", 1024));
        return;
    }
    auto nameFunc = lookUp<TQuillomerePlugInName>(handle, QUILLOMERE_NAME_EXPORT);
    auto filterFunc = lookUp<TQuillomereFilter>(handle, QUILLOMERE_FILTER_EXPORT);
    auto descFunc = lookUp<TQuillomerePlugInDesc>(handle, QUILLOMERE_DESC_EXPORT);
    if (!nameFunc || !filterFunc || !descFunc) {
        std::string missing;
        const std::pair<bool, const char*> exports[] = {{!nameFunc, QUILLOMERE_NAME_EXPORT},
                                                        {!filterFunc, QUILLOMERE_FILTER_EXPORT},
                                                        {!descFunc, QUILLOMERE_DESC_EXPORT}};
        for (const auto& [lacking, name] : exports)
            if (lacking)
                missing += (missing.empty() ? "" : ", ") + std::string(name);
        dlclose(handle);
        refuse((nameFunc || filterFunc || descFunc ? "it lacks the export "
                                                   : "it has none of the plug-in exports: ") +
               missing);
        return;
    }
    std::unique_ptr<TPlugInInfo> info;
    try {
        if (!nameFunc()) {
            dlclose(handle);
            refuse({}); // its own word: not a plug-in
            return;
        }
        // From here the record owns the handle and unloads it when freed.
        info = std::make_unique<TPlugInInfo>(handle, nameFunc, filterFunc, descFunc, path);
        info->Name = pluginText(info->Name.c_str(), hp::MaxName);
        info->ResponseFunc = lookUp<TQuillomereResponse>(handle, QUILLOMERE_RESPONSE_EXPORT);
        const char* entry = nameFunc();
        hp::Message m;
        m.kind = hp::Kind::Accepted;
        m.number = static_cast<std::uint32_t>(records.size());
        m.text = info->Name;
        m.entry = pluginText(entry, hp::MaxName);
        records.push_back(std::move(info));
        send(m);
    } catch (...) {
        const std::string text = exceptionText(std::current_exception());
        if (info)
            info.reset();
        else
            dlclose(handle);
        sendText(hp::Kind::Thrown, text);
    }
}

TPlugInInfo& record(std::uint32_t number) {
    if (number >= records.size())
        _exit(hp::ExitBadRequest); // the program asked for a record it was never given
    return *records[number];
}

void describe(std::uint32_t number) {
    TPlugInInfo& info = record(number);
    try {
        const char* text = info.DescFunc();
        sendText(hp::Kind::Text, pluginText(text, hp::MaxWords), text != nullptr);
    } catch (...) {
        sendText(hp::Kind::Thrown, exceptionText(std::current_exception()));
    }
}

// A plug-in with the response function is told of the response before its filter runs,
// and what it wrote back goes to the program with the answer.
void filter(const hp::Message& m) {
    TPlugInInfo& info = record(m.number);
    TUrlInfo url;
    TResponseInfo response;
    TFilterConfig config;
    std::memcpy(&url, m.blocks.data(), sizeof url);
    std::memcpy(&response, m.blocks.data() + sizeof url, sizeof response);
    std::memcpy(&config, m.blocks.data() + sizeof url + sizeof response, sizeof config);
    TResponseDetails details;
    std::memset(&details, 0, sizeof details);
    details.Size = sizeof details;
    details.StatusCode = m.status;
    details.ContentLength = m.length;
    details.FinalUrl = m.finalUrl.c_str();
    details.Header = m.header.c_str();
    details.HeaderSize = m.header.size();
    try {
        if (info.ResponseFunc)
            info.ResponseFunc(&details);
        info.FilterFunc(m.text.c_str(), url, response, config);
        hp::Message done(hp::Kind::Done);
        if (info.ResponseFunc) {
            done.present = true;
            done.number = details.Removed;
            done.text.assign(details.Remark, strnlen(details.Remark, sizeof details.Remark));
        }
        send(done);
    } catch (...) {
        sendText(hp::Kind::Thrown, exceptionText(std::current_exception()));
    }
}

// Frees the records one by one from the first, each unloading its library, ends what
// they started, and ends.
[[noreturn]] void quit() {
    for (auto& info : records)
        info.reset();
    records.clear();
    endDescendants();
    std::exit(0);
}

[[noreturn]] void serve() {
    send(hp::Message(hp::Kind::Hello, hp::Version));
    hp::Reader reader(hp::Direction::ToHost);
    std::unique_ptr<char[]> buf(new char[64 << 10]);
    for (;;) {
        const ssize_t n = ::read(Channel, buf.get(), 64 << 10);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            quit(); // the program closed its end
        reader.Feed(std::string_view(buf.get(), static_cast<std::size_t>(n)));
        hp::Message m;
        for (;;) {
            const hp::Reader::Status s = reader.Next(m);
            if (s == hp::Reader::Status::NeedMore)
                break;
            if (s == hp::Reader::Status::Malformed)
                _exit(hp::ExitBadRequest);
            switch (m.kind) {
            case hp::Kind::Load:
                load(m.text);
                break;
            case hp::Kind::Describe:
                describe(m.number);
                break;
            case hp::Kind::Filter:
                filter(m);
                break;
            case hp::Kind::Quit:
                quit();
            default:
                _exit(hp::ExitBadRequest);
            }
        }
    }
}

// Ends as the worker ended: the same exit code, or the same signal (without a core
// file of this process, which ran no plug-in code).
[[noreturn]] void endLike(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::kill(::getpid(), sig);
        _exit(128 + sig); // a signal whose default is not to end
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Waits for child, taking SIGCHLD and SIGTERM (the program ended) one at a time as they
// come, and gives its status; on SIGTERM, kills it and ends.
int waitFor(pid_t child, const sigset_t& taken) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child)
            return status;
        if (r < 0)
            _exit(1);
        siginfo_t info;
        if (::sigwaitinfo(&taken, &info) == SIGTERM) {
            // The program ended: nothing of the plug-in stays.
            ::kill(child, SIGKILL);
            if (!contained)
                qm::EndDescendants(::getpid(), DescendantsWaitMs, true);
            _exit(0);
        }
    }
}

// Without a namespace, the first process: waits for the worker, then ends whatever is
// left below itself.
[[noreturn]] void watch(pid_t worker, const sigset_t& taken) {
    ::close(Channel); // only the worker speaks with the program
    const int status = waitFor(worker, taken);
    qm::EndDescendants(::getpid(), DescendantsWaitMs, true);
    endLike(status);
}

// With a namespace, the first process: waits for the init, which ends once the worker
// and everything in the namespace has ended, and ends as the worker did. An init that
// gave no status was killed from outside: the host ends the same way.
[[noreturn]] void watchInit(pid_t init, int statusPipe, const sigset_t& taken) {
    ::close(Channel);
    const int initStatus = waitFor(init, taken);
    int status = 0;
    ssize_t n;
    while ((n = ::read(statusPipe, &status, sizeof status)) < 0 && errno == EINTR) {
    }
    endLike(n == sizeof status ? status : initStatus);
}

// The init of the namespace: starts the worker and collects every process of the
// namespace as it ends; once the worker has ended, ends the rest and tells the first
// process how the worker ended. It runs no plug-in code and handles no signal, so no
// process of the namespace can signal it. Returns in the worker.
void beInit(int statusPipe, int parentAlive, const sigset_t& before) {
    // Ends with the first process, which may have ended before this line.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd p{parentAlive, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0)
        _exit(1);
    ::close(parentAlive);
    // A session of its own: a signal to the worker's process group reaches no process
    // outside the namespace.
    ::setsid();
    const pid_t worker = fork();
    if (worker < 0)
        _exit(hp::ExitBadStart);
    if (worker == 0) {
        ::close(statusPipe);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        contained = ::getpid() == 2;
        if (!contained)
            _exit(hp::ExitBadStart);
        return;
    }
    ::close(Channel);
    int status = 0;
    for (;;) {
        int s = 0;
        const pid_t r = ::waitpid(-1, &s, __WALL);
        if (r == worker) {
            status = s;
            break;
        }
        if (r < 0 && errno != EINTR)
            _exit(1);
    }
    qm::EndOthersInNamespace(DescendantsWaitMs);
    while (::write(statusPipe, &status, sizeof status) < 0 && errno == EINTR) {
    }
    _exit(0);
}

// Writes one line to a file of /proc/self; false when it cannot.
bool writeProc(const char* name, const std::string& line) {
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

// Moves this process's children to come into a PID namespace of their own: directly
// where the program may make one, else inside a user namespace of its own in which this
// process keeps its user and group. QM_FILTER_CONTAINMENT=sweep makes none, =user always
// takes the user namespace.
bool unsharePids() {
    const char* wanted = std::getenv("QM_FILTER_CONTAINMENT");
    const std::string mode = wanted ? wanted : "";
    if (mode == "sweep")
        return false;
    if (mode != "user" && ::unshare(CLONE_NEWPID) == 0)
        return true;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        return false;
    // The user namespace is made: the children must go into the PID namespace whatever
    // the maps, so a map that cannot be written leaves them unmapped and still contained.
    writeProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    writeProc("/proc/self/setgroups", "deny\n");
    writeProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    static_assert(sizeof(TUrlInfo) + sizeof(TResponseInfo) + sizeof(TFilterConfig) ==
                  hp::BlocksSize);
    static_assert(sizeof(TResponseDetails::Remark) == hp::MaxRemark);
    // Told when the program ends, whatever ends it, and the reaper of what it starts.
    sigset_t taken, before;
    sigemptyset(&taken);
    sigaddset(&taken, SIGCHLD);
    sigaddset(&taken, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &taken, &before);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const pid_t program = getppid();
    if (argc != 2 || std::strtol(argv[1], nullptr, 10) != static_cast<long>(program)) {
        std::fputs("quillomere-filterhost: started by Quillomere only\n", stderr);
        return hp::ExitBadStart;
    }
    // Programs a plug-in starts do not inherit the channel.
    if (fcntl(Channel, F_SETFD, FD_CLOEXEC) != 0 || fstat(Channel, &channelIdentity) != 0)
        return hp::ExitBadStart;

    int statusPipe[2], parentAlive[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0 || ::pipe2(parentAlive, O_CLOEXEC) != 0)
        return hp::ExitBadStart;
    if (unsharePids()) {
        const pid_t init = fork();
        if (init < 0)
            return hp::ExitBadStart;
        if (init > 0) {
            ::close(statusPipe[1]);
            ::close(parentAlive[0]);
            // The container ends with this process, however it ends: it holds nothing.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != program) {
                ::kill(init, SIGKILL);
                _exit(hp::ExitBadStart);
            }
            watchInit(init, statusPipe[0], taken);
        }
        ::close(statusPipe[0]);
        ::close(parentAlive[1]);
        beInit(statusPipe[1], parentAlive[0], before);
        serve();
    }
    for (const int fd : {statusPipe[0], statusPipe[1], parentAlive[0], parentAlive[1]})
        ::close(fd);

    const pid_t supervisor = getpid();
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t worker = fork();
    if (worker < 0)
        return hp::ExitBadStart;
    if (worker > 0)
        watch(worker, taken);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // Ends with the first process, and holds on to what a plug-in starts.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != supervisor)
        _exit(hp::ExitBadStart);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    serve();
}
