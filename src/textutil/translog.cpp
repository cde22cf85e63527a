#include "textutil/translog.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/programpath.h"
#include "textutil/progdir.h"

std::string ProgramFileName() {
    std::string path = qm::programPath();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LogFileNameFor(const std::string& programFileName) {
    std::string name = programFileName.substr(0, programFileName.find('.'));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return name + "_log.txt";
}

std::string LogFilePath() {
    const std::string name = LogFileNameFor(ProgramFileName());
    const std::string programDir = ProgramDir();
    const std::string dataDir = DataDirFor(programDir);
    return dataDir == programDir ? name : dataDir + name;
}

namespace qm::logdetail {

void append(std::string& r, bool v) {
    r += v ? 'T' : 'F';
}
void append(std::string& r, char v) {
    r += v;
}
void append(std::string& r, const std::string& v) {
    r += v;
}
void append(std::string& r, std::string_view v) {
    r += v;
}
void append(std::string& r, const char* v) {
    if (v)
        r += v;
}
void append(std::string& r, double v) {
    // General format with 15 significant digits: "1.5", "0.1", "1E20", "-2.5E-7",
    // "NAN", "INF". to_chars ignores the locale, so the log reads the same everywhere.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    std::size_t e = s.find('E');
    if (e != std::string::npos) {
        // "1E+20" -> "1E20", "2.5E-07" -> "2.5E-7".
        std::string exp = s.substr(e + 1);
        bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-'))
            exp.erase(0, 1);
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        s = s.substr(0, e) + "E" + (neg ? "-" : "") + exp;
    }
    r += s;
}

} // namespace qm::logdetail

void AppendLog(std::string_view records) {
    const std::string name = LogFilePath();
    // The log holds every header and body line: it is the user's alone. The current
    // directory may be shared, so a link at the name is not followed, and a FIFO or a
    // file of another user planted there is refused (a FIFO would block the open).
    int fd;
    do
        fd = ::open(name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw qm::ioError(errno, name);
    struct stat st {};
    int refused = 0;
    if (::fstat(fd, &st) != 0)
        refused = errno;
    else if (!S_ISREG(st.st_mode))
        refused = EINVAL;
    else if (st.st_uid != ::geteuid())
        refused = EPERM;
    if (refused != 0) {
        ::close(fd);
        throw qm::ioError(refused, name);
    }
    // A log left by an earlier version, or made by hand, is made private too.
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    const char* p = records.data();
    std::size_t left = records.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            // Closed first, so later records can still be written.
            ::close(fd);
            throw qm::ioError(e, name);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && errno != EINTR)
        throw qm::ioError(errno, name);
}

void ResetLog() {
    ::unlink(LogFilePath().c_str());
}

bool LogVolumeSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
    const std::string name = LogFileNameFor(ProgramFileName());
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    struct statvfs v {};
    if (::statvfs(folder.c_str(), &v) != 0)
        return false;
    freeBytes = std::uint64_t(v.f_bavail) * v.f_frsize;
    totalBytes = std::uint64_t(v.f_blocks) * v.f_frsize;
    return true;
}
