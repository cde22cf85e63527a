// A file stream over a POSIX descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qm {

class FileStream {
public:
    enum class Mode {
        // A new empty file (an existing regular file is emptied once it is held; a device
        // is written as it is), opened for reading and writing,
        // held exclusively (advisory lock) while open; a symbolic link at the path is
        // not followed, a FIFO or socket there is refused without waiting (EINVAL), and
        // the file is readable by its owner only.
        Create,
        OpenRead,
        // An existing regular file, opened for reading and writing as it is (a resumed
        // download goes on with it), held exclusively like Create; a link at the path is
        // not followed and anything but a regular file is refused (EINVAL).
        Continue,
    };
    // Throws qm::InOutError with the system's text when the file cannot be opened.
    FileStream(const std::string& path, Mode mode);
    virtual ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Writes all bytes at the position (looping on short writes); throws on failure.
    void Write(const void* data, std::size_t size);
    std::size_t Read(void* data, std::size_t size);
    std::int64_t Size() const;
    std::int64_t Position() const;
    void Seek(std::int64_t position);
    // Cuts the file to size bytes and puts the position at its end; throws on failure.
    void Truncate(std::int64_t size);
    const std::string& Path() const { return path_; }
    int Handle() const { return fd_; }

    // A stream in create mode (of this or another process) holds the regular file at
    // path. A link at path is not followed.
    static bool IsHeld(const std::string& path);

    // Told of every change this stream makes to the file's bytes, in order, on the
    // thread that makes it: a write that succeeded whole, a cut. Closed comes last,
    // from the destructor, while the file is still open. Bytes that a failed write left
    // are not told: an observer that needs them reads them from the file.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void Wrote(std::int64_t at, const void* data, std::size_t size) = 0;
        virtual void Truncated(std::int64_t size) = 0;
        virtual void Closed(int handle) = 0;
    };
    // Replaces the observer (none: nullptr).
    void Observe(std::unique_ptr<Observer> observer);

private:
    std::string path_;
    int fd_ = -1;
    std::unique_ptr<Observer> observer_;
};

} // namespace qm
