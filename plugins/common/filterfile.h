// What the shipped filters share: the texts of the blocks, reading the file in
// fixed-size pieces, and replacing it in one step. Header-only and POSIX; it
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
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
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
    int fd() const { return fd_; }
    off_t size() const { return size_; }
    mode_t mode() const { return mode_; }
    bool rewind() { return ::lseek(fd_, 0, SEEK_SET) == 0; }
    // Another file now has this one's name: this descriptor holds the last of it.
    void markReplaced() { replaced_ = true; }

private:
    int fd_ = -1;
    bool replaced_ = false;
    off_t size_ = 0;
    mode_t mode_ = 0;
};

// A new version of a file, written beside it as ".<name>.XXXXXX" in the same
// folder, so that rename() puts it in place in one step. Until commit()
// succeeds the original is untouched; a replacement that is not committed
// removes its own file, so no failure leaves half a file anywhere. Writes are
// gathered in a fixed buffer, so that many small pieces make few system calls.
class Replacement {
public:
    explicit Replacement(const char* path) : target_(path) {
        std::size_t slash = target_.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        temp_ = dir + "." + name + ".XXXXXX";
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
        if (fd_ >= 0)
            buf_.reset(new char[Capacity]);
    }
    ~Replacement() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(temp_.c_str());
        }
    }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    bool ok() const { return fd_ >= 0; }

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
                    return false;
                if (errno == EINTR)
                    continue;
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                    return false;
                kernelCopy_ = false; // not between these files: copy through the buffer
            }
            ssize_t got = preadFull(fd, buf_.get(), want, at);
            if (got != static_cast<ssize_t>(want) || !writeOut(buf_.get(), want))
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
        return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
    }

    // Gives the new file the original's permissions and puts it in the
    // original's place. Exchanging the two names, where the file system can,
    // leaves the new file's writing to the system's writeback as a copy would;
    // a rename over the original starts it here on ext4. The original then
    // lives on only through `original`'s descriptor.
    bool commit(Input& original) {
        bool done = flush() && ::fchmod(fd_, original.mode()) == 0;
        done = ::close(fd_) == 0 && done;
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
        ::unlink(temp_.c_str());
        return false;
    }

private:
    static constexpr std::size_t Capacity = std::size_t(128) << 10;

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
                return false;
            p += w;
            n -= static_cast<std::size_t>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
        return true;
    }

    // Whether n more bytes keep the new file within its limit.
    bool allowed(std::uint64_t n) const {
        if (maxBytes_ > 0 && written_ + n > maxBytes_)
            return false;
        if (keepFreePercent_ == 0)
            return true;
        struct statvfs v {};
        if (::fstatvfs(fd_, &v) != 0)
            return true; // nothing known of the volume: the write itself will tell
        const std::uint64_t total = std::uint64_t(v.f_blocks) * v.f_frsize;
        const std::uint64_t free = std::uint64_t(v.f_bavail) * v.f_frsize;
        return free >= n && free - n >= total / 100 * keepFreePercent_;
    }

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    bool kernelCopy_ = true;
    std::uint64_t written_ = 0;
    std::uint64_t maxBytes_ = 0; // 0: no limit
    unsigned keepFreePercent_ = 0;
};

} // namespace qmfilter
