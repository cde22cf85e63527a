#include "platform/hasher.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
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
