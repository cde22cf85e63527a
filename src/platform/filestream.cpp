#include "platform/filestream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/errors.h"

namespace qm {

FileStream::FileStream(const std::string& path, Mode mode) : path_(path) {
    int flags = O_CLOEXEC;
    // Not truncated at open: a file another stream holds must keep its bytes. Not
    // blocking: a FIFO at the path would otherwise hold the open until a peer comes.
    if (mode == Mode::Create)
        flags |= O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
    else if (mode == Mode::Continue)
        flags |= O_RDWR | O_NOFOLLOW | O_NONBLOCK;
    else
        flags |= O_RDONLY;
    do
        fd_ = ::open(path.c_str(), flags, 0600);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw ioError(errno, path);
    if (mode != Mode::OpenRead) {
        auto fail = [this, &path](int e) {
            ::close(fd_);
            fd_ = -1;
            return ioError(e, path);
        };
        // Not shared while open: another Quillomere (or any cooperating program)
        // cannot take the file at the same time.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw fail(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw fail(errno);
        // Only a regular file is emptied and has its mode set; a device is written as it is.
        // A FIFO or a socket would take bytes that no file keeps.
        if (mode == Mode::Continue) {
            if (!S_ISREG(st.st_mode))
                throw fail(EINVAL);
            if (::lseek(fd_, 0, SEEK_END) < 0)
                throw fail(errno);
        } else if (S_ISREG(st.st_mode)) {
            if (::ftruncate(fd_, 0) != 0)
                throw fail(errno);
            // An existing file keeps its mode on O_CREAT; the body is the user's alone.
            ::fchmod(fd_, 0600);
        } else if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
            throw fail(EINVAL);
        }
        // Writes wait for the disk as usual.
        if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0)
            throw fail(errno);
    }
}

bool FileStream::IsHeld(const std::string& path) {
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat st {};
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also drops a shared lock taken here
    return held;
}

FileStream::~FileStream() {
    if (observer_ && fd_ >= 0)
        observer_->Closed(fd_);
    observer_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

void FileStream::Observe(std::unique_ptr<Observer> observer) {
    observer_ = std::move(observer);
}

void FileStream::Write(const void* data, std::size_t size) {
    const std::int64_t at = observer_ ? Position() : 0;
    const std::size_t whole = size;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw ioError(errno, path_);
        }
        if (n == 0)
            throw ioError(EIO, path_);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    if (observer_)
        observer_->Wrote(at, data, whole);
}

std::size_t FileStream::Read(void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, data, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw ioError(errno, path_);
    }
}

std::int64_t FileStream::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw ioError(errno, path_);
    return st.st_size;
}

std::int64_t FileStream::Position() const {
    off_t p = ::lseek(fd_, 0, SEEK_CUR);
    if (p < 0)
        throw ioError(errno, path_);
    return p;
}

void FileStream::Seek(std::int64_t position) {
    if (::lseek(fd_, position, SEEK_SET) < 0)
        throw ioError(errno, path_);
}

void FileStream::Truncate(std::int64_t size) {
    if (::ftruncate(fd_, size) != 0)
        throw ioError(errno, path_);
    if (observer_)
        observer_->Truncated(size);
    Seek(size);
}

} // namespace qm
