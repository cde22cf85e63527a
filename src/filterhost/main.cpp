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
// It is two processes. The first never runs plug-in code: it forks the worker, which
// loads and calls the library, and waits. Both are reapers of their descendants
// (PR_SET_CHILD_SUBREAPER), so whatever a plug-in starts stays below them, even after a
// double fork or setsid. The worker ends every process below it before it answers a
// request; when the worker ends, however it ends, the first process ends whatever the
// worker left, then ends the same way, so the program sees the worker's end as the host's.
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

// Nothing a plug-in started outlives the request that started it.
void endDescendants() {
    if (qm::HasChildren())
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
        return "Erreur inconnue";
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

// The first process: waits for the worker, then ends whatever is left below itself.
// SIGCHLD and SIGTERM (the program ended) are blocked, and taken here one at a time.
[[noreturn]] void watch(pid_t worker, const sigset_t& taken) {
    ::close(Channel); // only the worker speaks with the program
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(worker, &status, WNOHANG);
        if (r == worker)
            break;
        if (r < 0)
            _exit(1);
        siginfo_t info;
        if (::sigwaitinfo(&taken, &info) == SIGTERM) {
            // The program ended: nothing of the plug-in stays.
            ::kill(worker, SIGKILL);
            qm::EndDescendants(::getpid(), DescendantsWaitMs, true);
            _exit(0);
        }
    }
    qm::EndDescendants(::getpid(), DescendantsWaitMs, true);
    endLike(status);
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
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (argc != 2 || std::strtol(argv[1], nullptr, 10) != static_cast<long>(getppid())) {
        std::fputs("quillomere-filterhost: started by Quillomere only\n", stderr);
        return hp::ExitBadStart;
    }
    // Programs a plug-in starts do not inherit the channel.
    if (fcntl(Channel, F_SETFD, FD_CLOEXEC) != 0 || fstat(Channel, &channelIdentity) != 0)
        return hp::ExitBadStart;

    const pid_t supervisor = getpid();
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
