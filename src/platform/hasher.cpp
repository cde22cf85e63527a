#include "platform/hasher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"

namespace qm {

struct Hasher::State {
    const EVP_MD* md = nullptr;
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(std::string_view algorithm) : state_(std::make_unique<State>()) {
    if (algorithm == "sha-256")
        state_->md = EVP_sha256();
    else if (algorithm == "sha-512")
        state_->md = EVP_sha512();
    else if (algorithm == "md5")
        state_->md = EVP_md5();
    else
        throw Error("no digest algorithm \"" + std::string(algorithm) + "\"");
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, state_->md, nullptr) != 1)
        throw Error("the digest cannot be started");
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Add(std::string_view bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Hasher::Final() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(state_->ctx, out, &n);
    EVP_DigestInit_ex(state_->ctx, state_->md, nullptr);
    return std::string(reinterpret_cast<const char*>(out), n);
}

std::string HexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

std::string FileSha256(const std::string& path, const std::atomic<bool>& stop) {
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw ioError(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw ioError(errno, path);
    if (!S_ISREG(st.st_mode))
        throw ioError(EINVAL, path);
    Hasher sha("sha-256");
    std::vector<char> buf(std::size_t(1) << 20);
    for (;;) {
        if (stop.load(std::memory_order_relaxed))
            return std::string();
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ioError(errno, path);
        if (n == 0)
            break;
        sha.Add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return HexOf(sha.Final());
}

} // namespace qm

namespace qm {
namespace {

// What the writing thread and the hashing thread share.
struct StreamDigest {
    struct Task {
        enum class Kind { Wrote, Truncated, Closed } kind;
        std::int64_t at = 0;    // Wrote: where; Truncated: the new size
        std::size_t length = 0; // Wrote
        std::string bytes;      // Wrote: the bytes, or none when they are read from the file
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;
    std::size_t queuedBytes = 0;
    std::atomic<bool> stop{false};
    int handle = -1;                  // the hashing thread's own reading descriptor
    std::optional<FileIdentity> file; // as the stream closed it
    bool done = false;
    std::optional<std::string> hex; // when done: the digest, none when it failed
};

// Written bytes wait for the hashing thread in memory up to this much; past it, the
// thread reads them from the file.
constexpr std::size_t QueueLimit = std::size_t(32) << 20;
// How many closed files keep their digest.
constexpr std::size_t KeptDigests = 4;

// Hashes the file's bytes [from, to) as they are on disk. False when they cannot all
// be read or stop turned true.
bool hashFromFile(StreamDigest& d, Hasher& sha, std::int64_t from, std::int64_t to) {
    std::vector<char> buf(std::size_t(1) << 20);
    while (from < to) {
        if (d.stop.load(std::memory_order_relaxed))
            return false;
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(to - from, static_cast<std::int64_t>(buf.size())));
        const ssize_t n = ::pread(d.handle, buf.data(), want, from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sha.Add(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        from += n;
    }
    return true;
}

// The hashing thread: the digest of bytes [0, hashed) of the file so far. A change below
// that point starts it again from the file.
// Its own descriptor goes as soon as the thread is done: a file deleted afterwards must
// give its room back at once.
void releaseHandle(StreamDigest& d) {
    if (d.handle >= 0)
        ::close(d.handle);
    d.handle = -1;
}

void hashTasks(StreamDigest& d) {
    Hasher sha("sha-256");
    std::int64_t hashed = 0;
    bool readable = true; // every byte so far could be read
    auto restart = [&] {
        sha = Hasher("sha-256");
        hashed = 0;
        readable = true;
    };
    for (;;) {
        StreamDigest::Task task;
        {
            std::unique_lock lock(d.mutex);
            d.changed.wait(lock, [&] { return !d.tasks.empty() || d.stop.load(); });
            if (d.stop.load())
                break;
            task = std::move(d.tasks.front());
            d.tasks.pop_front();
            d.queuedBytes -= task.bytes.size();
        }
        using Kind = StreamDigest::Task::Kind;
        if (task.kind == Kind::Truncated) {
            if (task.at < hashed)
                restart();
        } else if (task.kind == Kind::Wrote) {
            if (task.at < hashed)
                restart();
            readable = readable && hashFromFile(d, sha, hashed, task.at);
            if (task.bytes.size() == task.length)
                sha.Add(task.bytes);
            else
                readable = readable && hashFromFile(d, sha, task.at, task.at + task.length);
            hashed = task.at + static_cast<std::int64_t>(task.length);
        } else {
            // The rest of the file as the stream left it: what it was not shown written.
            std::optional<std::string> hex;
            if (readable && d.file && d.file->size >= hashed &&
                hashFromFile(d, sha, hashed, d.file->size))
                hex = HexOf(sha.Final());
            releaseHandle(d);
            std::lock_guard lock(d.mutex);
            d.hex = std::move(hex);
            d.done = true;
            d.changed.notify_all();
            return;
        }
    }
    releaseHandle(d);
    std::lock_guard lock(d.mutex);
    d.done = true;
    d.changed.notify_all();
}

// The digests of the last files closed, each with its thread until it is done.
class ClosedDigests {
public:
    struct Entry {
        std::shared_ptr<StreamDigest> digest;
        std::thread thread;
    };
    ~ClosedDigests() {
        for (Entry& e : entries_)
            finish(e);
    }
    void Add(Entry entry) {
        std::optional<Entry> oldest;
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
            if (entries_.size() > KeptDigests) {
                oldest = std::move(entries_.front());
                entries_.pop_front();
            }
        }
        if (oldest)
            finish(*oldest);
    }
    std::shared_ptr<StreamDigest> Find(const FileIdentity& file) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            if (it->digest->file == file)
                return it->digest;
        return nullptr;
    }

private:
    static void finish(Entry& e) {
        e.digest->stop = true;
        {
            std::lock_guard lock(e.digest->mutex);
            e.digest->changed.notify_all();
        }
        if (e.thread.joinable())
            e.thread.join();
        releaseHandle(*e.digest);
    }
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

ClosedDigests& closedDigests() {
    static ClosedDigests digests;
    return digests;
}

class HashingObserver final : public FileStream::Observer {
public:
    explicit HashingObserver(int handle) : digest_(std::make_shared<StreamDigest>()) {
        digest_->handle = handle;
        thread_ = std::thread([d = digest_] { hashTasks(*d); });
    }
    ~HashingObserver() override {
        // Never closed (Closed hands the thread over): nothing to keep.
        if (thread_.joinable()) {
            digest_->stop = true;
            {
                std::lock_guard lock(digest_->mutex);
                digest_->changed.notify_all();
            }
            thread_.join();
            releaseHandle(*digest_);
        }
    }
    void Wrote(std::int64_t at, const void* data, std::size_t size) override {
        StreamDigest::Task task{StreamDigest::Task::Kind::Wrote, at, size, {}};
        std::lock_guard lock(digest_->mutex);
        if (digest_->queuedBytes + size <= QueueLimit) {
            task.bytes.assign(static_cast<const char*>(data), size);
            digest_->queuedBytes += size;
        }
        push(std::move(task));
    }
    void Truncated(std::int64_t size) override {
        std::lock_guard lock(digest_->mutex);
        push({StreamDigest::Task::Kind::Truncated, size, 0, {}});
    }
    void Closed(int handle) override {
        {
            std::lock_guard lock(digest_->mutex);
            digest_->file = IdentityOfOpen(handle);
            push({StreamDigest::Task::Kind::Closed, 0, 0, {}});
        }
        closedDigests().Add({digest_, std::move(thread_)});
    }

private:
    void push(StreamDigest::Task task) {
        digest_->tasks.push_back(std::move(task));
        digest_->changed.notify_one();
    }
    std::shared_ptr<StreamDigest> digest_;
    std::thread thread_;
};

} // namespace

std::unique_ptr<FileStream::Observer> HashAsWritten(const FileStream& stream) {
    // A reading descriptor of its own on the same file (not a duplicate, which would
    // share the stream's lock and keep it after the stream closes).
    const std::string self = "/proc/self/fd/" + std::to_string(stream.Handle());
    int fd;
    do
        fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    return std::make_unique<HashingObserver>(fd);
}

std::optional<std::string> KnownSha256(const FileIdentity& file, const std::atomic<bool>& stop) {
    const std::shared_ptr<StreamDigest> d = closedDigests().Find(file);
    if (!d)
        return std::nullopt;
    std::unique_lock lock(d->mutex);
    while (!d->done && !stop.load())
        d->changed.wait_for(lock, std::chrono::milliseconds(50));
    return d->done ? d->hex : std::nullopt;
}

std::optional<std::string> ReadySha256(const FileIdentity& file) {
    const std::shared_ptr<StreamDigest> d = closedDigests().Find(file);
    if (!d)
        return std::nullopt;
    std::lock_guard lock(d->mutex);
    return d->done ? d->hex : std::nullopt;
}

} // namespace qm
