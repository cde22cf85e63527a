// What the shipped filters share: the texts of the blocks, reading the file in
// fixed-size pieces, replacing it in one step, and the response block (what the
// program says of the response, what the filter says back). Header-only and POSIX; it
// uses nothing of the program but the public header, so a plug-in that copies
// it needs nothing else.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "quillomere/plugin.h"

namespace qmfilter {

// Filters read through buffers of this size, whatever the size of the file.
constexpr std::size_t BufferSize = std::size_t(128) << 10;

// A number in decimal. (Not std::to_string: its table in the standard library's header
// is a unique symbol, which would keep the library loaded after dlclose.)
inline std::string decimal(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

// The words a remark gives for a limit of MiB.
inline std::string overLimitText(std::uint64_t mib) {
    return "over its limit of " + decimal(mib) + " MiB";
}

inline std::string_view text(const TFixedText& t) {
    return {t.Chars, t.Length};
}

// Calls readOnce(buffer, room, offset) until n bytes are in or the file ends, retrying
// short reads and EINTR, so that only the last piece of a file is short. -1 on error.
template <class ReadOnce> ssize_t fill(char* buf, std::size_t n, ReadOnce readOnce) {
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = readOnce(buf + got, n - got, got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Reads up to n bytes at the current position.
inline ssize_t readFull(int fd, char* buf, std::size_t n) {
    return fill(buf, n,
                [fd](char* p, std::size_t room, std::size_t) { return ::read(fd, p, room); });
}

// The same at a given offset, leaving the position alone.
inline ssize_t preadFull(int fd, char* buf, std::size_t n, off_t at) {
    return fill(buf, n, [fd, at](char* p, std::size_t room, std::size_t got) {
        return ::pread(fd, p, room, at + static_cast<off_t>(got));
    });
}

// Closing the last descriptor of a file that has been replaced frees its
// blocks, which for a large file takes about as long as writing it did. That
// close is done by a background thread, so a filter returns as soon as the new
// file is in place. At most one is pending: the next close and the library's
// unloading wait for it, so no thread outlives the library's code.
class BackgroundClose {
public:
    BackgroundClose() = default;
    BackgroundClose(const BackgroundClose&) = delete;
    BackgroundClose& operator=(const BackgroundClose&) = delete;
    ~BackgroundClose() { wait(); }

    void close(int fd) {
        wait();
        try {
            thread_ = std::thread([fd] { ::close(fd); });
        } catch (...) {
            ::close(fd); // no thread to be had: close it here
        }
    }
    void wait() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

inline BackgroundClose backgroundClose;

// Below this size freeing a file is quicker than starting a thread.
constexpr off_t BackgroundCloseMin = off_t(8) << 20;

// The downloaded file, open for reading. Only a regular file is worked on.
class Input {
public:
    explicit Input(const char* path) {
        if (path == nullptr)
            return;
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            error_ = errno;
        if (fd_ >= 0 && (error_ != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
        size_ = st.st_size;
        mode_ = st.st_mode & 07777;
    }
    ~Input() {
        if (fd_ >= 0 && replaced_ && size_ >= BackgroundCloseMin)
            backgroundClose.close(fd_);
        else if (fd_ >= 0)
            ::close(fd_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    bool ok() const { return fd_ >= 0; }
    // Why it is not, in a few words for a filter's remark.
    std::string failureText() const {
        return error_ == 0 ? "not a regular file"
                           : std::string("cannot open the file (") + std::strerror(error_) + ")";
    }
    // A read of the file failed with this error number.
    static std::string readFailureText(int error) {
        return std::string("cannot read the file (") + std::strerror(error) + ")";
    }
    int fd() const { return fd_; }
    off_t size() const { return size_; }
    mode_t mode() const { return mode_; }
    bool rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }
    // Another file now has this one's name: this descriptor holds the last of it.
    void markReplaced() { replaced_ = true; }

private:
    int fd_ = -1;
    int error_ = 0; // of opening it; 0 when it is no regular file
    bool replaced_ = false;
    off_t size_ = 0;
    mode_t mode_ = 0;
};

// A new version of a file, written in the same folder so that a rename puts it in place
// in one step. It is an unnamed file (O_TMPFILE) until commit() links it, so nothing of
// it outlives the process that writes it, however that process ends. Where the file
// system has no unnamed files (or /proc, through which one is linked, is missing), it is
// a hidden ".<name>.XXXXXX" from the start, removed on every path this process takes;
// only its being killed leaves one behind, and the program removes those at its start.
// Until commit() succeeds the original is untouched. Writes are gathered in a fixed
// buffer, so that many small pieces make few system calls.
class Replacement {
public:
    // Why a write or the commit failed.
    enum class Failure { None, ShortInput, OverLimit, TooFull, System };

    explicit Replacement(const char* path) : target_(path ? path : "") {
        const std::size_t slash = target_.rfind('/');
        const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
        const std::string dir = nameAt == 0 ? "." : target_.substr(0, nameAt);
        hidden_ = target_.substr(0, nameAt) + "." + target_.substr(nameAt) + ".";
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            temp_ = hidden_ + "XXXXXX";
            fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
            if (fd_ < 0)
                temp_.clear();
        }
        if (fd_ >= 0)
            buf_.reset(new char[Capacity]);
        else
            fail(Failure::System, errno);
    }
    ~Replacement() {
        if (fd_ >= 0) {
            ::close(fd_);
            if (!temp_.empty())
                ::unlink(temp_.c_str());
        }
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool ok() const { return fd_ >= 0; }
    // The first failure in a few words, for a filter's remark: "disk full", "over its
    // limit of 10 MiB", "cut short".
    std::string failureText() const {
        switch (failure_) {
        case Failure::None:
            return {};
        case Failure::ShortInput:
            return "cut short";
        case Failure::OverLimit:
            return overLimitText(maxBytes_ >> 20);
        case Failure::TooFull:
            return "disk would be too full";
        case Failure::System:
            break;
        }
        return errno_ == ENOSPC || errno_ == EDQUOT ? "disk full" : std::strerror(errno_);
    }

    // Bounds the new file: a write that would make it longer than maxBytes, or leave less
    // than keepFreePercent of its volume free, fails instead (and the original stays).
    void limit(std::uint64_t maxBytes, unsigned keepFreePercent) {
        maxBytes_ = maxBytes;
        keepFreePercent_ = keepFreePercent;
    }

    bool write(const char* p, std::size_t n) {
        if (used_ + n > Capacity) {
            if (!flush())
                return false;
            if (n >= Capacity)
                return writeOut(p, n);
        }
        std::memcpy(buf_.get() + used_, p, n);
        used_ += n;
        return true;
    }
    bool write(std::string_view s) { return write(s.data(), s.size()); }

    // Appends n bytes of the file open as `fd`, from offset `at`. The kernel
    // copies them from file to file where it can; false when the file holds
    // fewer bytes.
    bool copyFrom(int fd, off_t at, std::uint64_t n) {
        if (!flush())
            return false;
        while (n > 0) {
            std::size_t want = n < Capacity ? static_cast<std::size_t>(n) : Capacity;
            if (!allowed(want))
                return false;
            if (kernelCopy_) {
                ssize_t c = ::copy_file_range(fd, &at, fd_, nullptr, want, 0);
                if (c > 0) {
                    n -= static_cast<std::uint64_t>(c);
                    written_ += static_cast<std::uint64_t>(c);
                    continue;
                }
                if (c == 0)
                    return fail(Failure::ShortInput, 0);
                if (errno == EINTR)
                    continue;
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                    return fail(Failure::System, errno);
                kernelCopy_ = false; // not between these files: copy through the buffer
            }
            ssize_t got = preadFull(fd, buf_.get(), want, at);
            if (got < 0)
                return fail(Failure::System, errno);
            if (got != static_cast<ssize_t>(want))
                return fail(Failure::ShortInput, 0);
            if (!writeOut(buf_.get(), want))
                return false;
            at += static_cast<off_t>(want);
            n -= want;
        }
        return true;
    }

    // Empties the new file for another attempt.
    bool restart() {
        used_ = 0;
        written_ = 0;
        failure_ = Failure::None;
        errno_ = 0;
        if (::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0)
            return true;
        return fail(Failure::System, errno);
    }

    // Gives the new file the original's permissions and puts it in the
    // original's place. Exchanging the two names, where the file system can,
    // leaves the new file's writing to the system's writeback as a copy would;
    // a rename over the original starts it here on ext4. The original then
    // lives on only through `original`'s descriptor.
    bool commit(Input& original) {
        bool done =
            flush() && (::fchmod(fd_, original.mode()) == 0 || fail(Failure::System, errno));
        done = done && (!temp_.empty() || link());
        done = (::close(fd_) == 0 || fail(Failure::System, errno)) && done;
        fd_ = -1;
        if (done &&
            ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
            ::unlink(temp_.c_str()); // now the original's name
            original.markReplaced();
            return true;
        }
        if (done && std::rename(temp_.c_str(), target_.c_str()) == 0) {
            original.markReplaced();
            return true;
        }
        if (done)
            fail(Failure::System, errno);
        if (!temp_.empty())
            ::unlink(temp_.c_str());
        return false;
    }

private:
    static constexpr std::size_t Capacity = std::size_t(128) << 10;

    // Records the first failure; false, for returning it.
    bool fail(Failure why, int error) {
        if (failure_ == Failure::None) {
            failure_ = why;
            errno_ = error;
        }
        return false;
    }

    // Gives the unnamed file a fresh hidden name of the fallback's form, so that a
    // process killed before the rename leaves what the program knows to remove.
    bool link() {
        const std::string self = "/proc/self/fd/" + decimal(static_cast<std::uint64_t>(fd_));
        static constexpr char Letters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[6];
            if (::getentropy(random, sizeof random) != 0)
                return fail(Failure::System, errno);
            std::string name = hidden_;
            for (unsigned char r : random)
                name += Letters[r % (sizeof Letters - 1)];
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temp_ = std::move(name);
                return true;
            }
            if (errno != EEXIST)
                return fail(Failure::System, errno);
        }
        return fail(Failure::System, EEXIST);
    }

    bool flush() {
        bool done = writeOut(buf_.get(), used_);
        used_ = 0;
        return done;
    }
    bool writeOut(const char* p, std::size_t n) {
        if (n > 0 && !allowed(n))
            return false;
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return fail(Failure::System, w < 0 ? errno : EIO);
            p += w;
            n -= static_cast<std::size_t>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
        return true;
    }

    // Whether n more bytes keep the new file within its limit.
    bool allowed(std::uint64_t n) {
        if (maxBytes_ > 0 && written_ + n > maxBytes_)
            return fail(Failure::OverLimit, 0);
        if (keepFreePercent_ == 0)
            return true;
        struct statvfs v {};
        if (::fstatvfs(fd_, &v) != 0)
            return true; // nothing known of the volume: the write itself will tell
        const std::uint64_t total = std::uint64_t(v.f_blocks) * v.f_frsize;
        const std::uint64_t free = std::uint64_t(v.f_bavail) * v.f_frsize;
        return (free >= n && free - n >= total / 100 * keepFreePercent_) ||
               fail(Failure::TooFull, 0);
    }

    std::string target_;
    std::string hidden_; // ".<name>." in the target's folder
    std::string temp_;   // the new file's name, once it has one
    int fd_ = -1;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    bool kernelCopy_ = true;
    std::uint64_t written_ = 0;
    std::uint64_t maxBytes_ = 0; // 0: no limit
    unsigned keepFreePercent_ = 0;
    Failure failure_ = Failure::None;
    int errno_ = 0;
};

// The block a plug-in's QuillomereResponse is given, kept for the one filter call that
// follows it: the program calls the two in that order, and the block is valid only until
// that filter call returns.
class CallDetails {
public:
    void given(TResponseDetails* details) { details_ = details; }
    // The block for the filter call under way, or null when none came before it; the
    // next call starts without one.
    TResponseDetails* take() {
        TResponseDetails* d = details_;
        details_ = nullptr;
        return d;
    }

private:
    TResponseDetails* details_ = nullptr;
};

// The response's header as the program gave it, NULs included; empty without one.
inline std::string_view header(const TResponseDetails* d) {
    if (d == nullptr || !QUILLOMERE_HAS_FIELD(d, HeaderSize) || d->Header == nullptr)
        return {};
    return {d->Header, static_cast<std::size_t>(d->HeaderSize)};
}

inline std::string_view finalUrl(const TResponseDetails* d) {
    if (d == nullptr || !QUILLOMERE_HAS_FIELD(d, FinalUrl) || d->FinalUrl == nullptr)
        return {};
    return d->FinalUrl;
}

// What the filter did, written back where the block has room for it.
inline void setRemoved(TResponseDetails* d, std::uint32_t flags) {
    if (d != nullptr && QUILLOMERE_HAS_FIELD(d, Removed))
        d->Removed = flags;
}

// Why it left the file as it was: at most 255 bytes, NUL-terminated.
inline void setRemark(TResponseDetails* d, std::string_view text) {
    if (d == nullptr || !QUILLOMERE_HAS_FIELD(d, Remark))
        return;
    const std::size_t n = text.size() < sizeof d->Remark ? text.size() : sizeof d->Remark - 1;
    if (n > 0)
        std::memcpy(d->Remark, text.data(), n);
    d->Remark[n] = '\0';
}

} // namespace qmfilter
