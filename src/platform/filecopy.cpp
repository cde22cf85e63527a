#include "platform/filecopy.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm {

namespace {

std::atomic<bool> unnamedTemporaryFiles{true};

std::string systemText(int code) {
    return std::strerror(code);
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// An open descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

template <typename F> auto eintrSafe(F f) {
    decltype(f()) r;
    do
        r = f();
    while (r < 0 && errno == EINTR);
    return r;
}

// Copies the rest of in to out: copy_file_range while the kernel takes it (it stays
// inside the file system, reflinking where it can), plain reads and writes otherwise.
// Answers 0 or the system's error number.
int copyBytes(int in, int out) {
    bool ranged = true;
    std::vector<char> buf;
    for (;;) {
        if (ranged) {
            const ssize_t n =
                eintrSafe([&] { return ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0); });
            if (n > 0)
                continue;
            if (n == 0)
                return 0;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return errno;
            ranged = false; // the offsets stay where the kernel left them
            buf.resize(1 << 18);
        }
        const ssize_t n = eintrSafe([&] { return ::read(in, buf.data(), buf.size()); });
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = eintrSafe(
                [&] { return ::write(out, buf.data() + done, static_cast<size_t>(n - done)); });
            if (w < 0)
                return errno;
            if (w == 0)
                return EIO;
            done += w;
        }
    }
}

// A hidden name for a temporary file beside name, unlike any other: random, and
// short enough for any file system.
std::string temporaryName(const std::string& name) {
    unsigned char r[8] = {};
    if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
        static std::atomic<unsigned> counter{0};
        const unsigned v = counter++ ^ static_cast<unsigned>(::getpid());
        std::memcpy(r, &v, sizeof v);
    }
    char hex[17];
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", r[i]);
    std::string stem = name.substr(0, 200);
    // Not inside a UTF-8 sequence.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
        stem.pop_back();
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0)
        stem.pop_back();
    return "." + stem + "." + hex + ".part";
}

// The temporary file of one copy: unnamed, or named and removed unless it was renamed.
class Temporary {
public:
    Temporary(int dir, std::string target) : dir_(dir), target_(std::move(target)) {}
    ~Temporary() {
        if (!name_.empty())
            ::unlinkat(dir_, name_.c_str(), 0);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Opens an unnamed file in the folder; false when the file system cannot.
    bool openUnnamed(mode_t mode) {
        fd_.reset(
            eintrSafe([&] { return ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
        unnamed_ = fd_.get() >= 0;
        return unnamed_;
    }

    // Opens a named one; answers 0 or the system's error number.
    int openNamed(mode_t mode) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = temporaryName(target_);
            const int fd = eintrSafe([&] {
                return ::openat(dir_, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            });
            if (fd >= 0) {
                fd_.reset(fd);
                name_ = name;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    int fd() const { return fd_.get(); }

    // Gives an unnamed file its name in the folder; answers 0 or the system's error
    // number (ENOENT when /proc, through which the link is made, is not there).
    int link() {
        if (!unnamed_)
            return 0;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = temporaryName(target_);
            if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name_ = name;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }

    // Puts the file in the target's place; answers 0 or the system's error number.
    int rename() {
        if (::renameat(dir_, name_.c_str(), dir_, target_.c_str()) != 0)
            return errno;
        name_.clear();
        return 0;
    }

private:
    int dir_;
    std::string target_;
    Fd fd_;
    std::string name_;
    bool unnamed_ = false;
};

} // namespace

void SetUnnamedTemporaryFiles(bool use) {
    unnamedTemporaryFiles = use;
}

void CopyAtomically(const std::string& from, const std::string& to, CopyMode mode) {
    const auto fail = [](int code, const std::string& text) { return CopyError(code, text); };

    Fd in(eintrSafe(
        [&] { return ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (in.get() < 0) {
        const int e = errno;
        throw fail(e, e == ELOOP ? quoted(from) + " is a symbolic link, not a file"
                                 : quoted(from) + " cannot be read: " + systemText(e));
    }
    struct stat source {};
    if (::fstat(in.get(), &source) != 0)
        throw fail(errno, quoted(from) + " cannot be read: " + systemText(errno));
    if (!S_ISREG(source.st_mode))
        throw fail(EINVAL, quoted(from) + " is not a regular file");

    const std::size_t slash = to.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : to.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        throw fail(EISDIR, systemText(EISDIR));
    Fd dir(eintrSafe([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (dir.get() < 0)
        throw fail(errno,
                   "the folder " + quoted(folder) + " cannot be opened: " + systemText(errno));

    // The mode the copy gets: fixed for a private one, the old file's for a replaced
    // one, else what the umask makes of 0666.
    struct stat old {};
    const bool exists = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(old.st_mode))
        throw fail(EISDIR, systemText(EISDIR));
    const bool keepMode = mode == CopyMode::Shared && exists && S_ISREG(old.st_mode);
    const mode_t createMode = mode == CopyMode::Private ? 0600 : 0666;

    for (bool unnamed = unnamedTemporaryFiles;; unnamed = false) {
        Temporary tmp(dir.get(), name);
        if (!(unnamed && tmp.openUnnamed(createMode))) {
            if (const int e = tmp.openNamed(createMode))
                throw fail(e, systemText(e));
        }
        int e = 0;
        if (mode == CopyMode::Private)
            e = ::fchmod(tmp.fd(), 0600) == 0 ? 0 : errno;
        else if (keepMode)
            e = ::fchmod(tmp.fd(), old.st_mode & 0777) == 0 ? 0 : errno;
        if (!e && ::lseek(in.get(), 0, SEEK_SET) != 0)
            e = errno;
        if (!e)
            e = copyBytes(in.get(), tmp.fd());
        if (!e && ::fsync(tmp.fd()) != 0)
            e = errno;
        if (e)
            throw fail(e, systemText(e));
        e = tmp.link();
        // Without /proc an unnamed file cannot be named: the copy is made again, named.
        if (e == ENOENT && unnamed)
            continue;
        if (!e)
            e = tmp.rename();
        if (e)
            throw fail(e, systemText(e));
        // The rename itself reaches the disk; a folder that cannot be synced (some file
        // systems refuse) still holds the whole file.
        ::fsync(dir.get());
        return;
    }
}

int OpenRegularForReading(const std::string& path) {
    Fd fd(eintrSafe(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return fd.release();
}

std::string ReadRegularHead(const std::string& path, std::size_t max) {
    Fd fd(OpenRegularForReading(path));
    if (fd.get() < 0)
        return {};
    std::string head(max, '\0');
    std::size_t got = 0;
    while (got < max) {
        const ssize_t n = eintrSafe([&] { return ::read(fd.get(), head.data() + got, max - got); });
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

} // namespace qm
