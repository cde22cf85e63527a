#include "platform/processtree.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm {

namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    bool ended = false; // a zombie, or on its way out
};

// The parent and state of pid from /proc/PID/stat: "PID (NAME) STATE PPID ...", where
// NAME may hold spaces and parentheses of its own.
bool readEntry(pid_t pid, ProcessEntry& entry) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0')
        return false;
    const char state = close[2];
    char* end = nullptr;
    const long parent = std::strtol(close + 3, &end, 10);
    if (end == close + 3)
        return false;
    entry.pid = pid;
    entry.parent = static_cast<pid_t>(parent);
    entry.ended = state == 'Z' || state == 'X' || state == 'x';
    return true;
}

std::vector<ProcessEntry> allProcesses() {
    std::vector<ProcessEntry> all;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return all;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        ProcessEntry entry;
        if (pid > 0 && *end == '\0' && readEntry(static_cast<pid_t>(pid), entry))
            all.push_back(entry);
    }
    ::closedir(proc);
    return all;
}

// Every process below root with its parent, ended ones included: an ended process may
// still be the parent of running ones until they are handed to a reaper.
std::vector<ProcessEntry> below(pid_t root) {
    const std::vector<ProcessEntry> all = allProcesses();
    std::vector<ProcessEntry> found;
    std::vector<pid_t> parents{root};
    for (std::size_t next = 0; next < parents.size(); ++next)
        for (const ProcessEntry& e : all)
            if (e.parent == parents[next] && e.pid != root) {
                found.push_back(e);
                parents.push_back(e.pid);
            }
    return found;
}

// SIGKILL to the process /proc showed, not to another that took its number since: the
// process descriptor pins it, and its parent must still be the one seen.
void killEntry(const ProcessEntry& e) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, e.pid, 0));
    if (fd < 0) {
        if (errno == ENOSYS)
            ::kill(e.pid, SIGKILL);
        return;
    }
    ProcessEntry now;
    if (readEntry(e.pid, now) && now.parent == e.parent)
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    ::close(fd);
}

void reapChildren() {
    while (::waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
    }
}

} // namespace

std::vector<pid_t> LiveDescendants(pid_t root) {
    std::vector<pid_t> live;
    for (const ProcessEntry& e : below(root))
        if (!e.ended)
            live.push_back(e.pid);
    return live;
}

bool EndDescendants(pid_t root, int waitMs, bool reap) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (reap)
            reapChildren();
        bool running = false;
        for (const ProcessEntry& e : below(root))
            if (!e.ended) {
                killEntry(e);
                running = true;
            }
        if (!running)
            return true;
        if (Clock::now() >= deadline)
            return false;
        // A killed process is gone within moments; what it forked just before is found
        // by the next look.
        ::usleep(500);
    }
}

bool HasChildren() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

} // namespace qm
