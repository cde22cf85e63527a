// Digests of bytes given piece by piece, and of whole files (OpenSSL).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace qm {

class Hasher {
public:
    // algorithm as HTTP names it: "sha-256", "sha-512" or "md5"; another throws qm::Error.
    explicit Hasher(std::string_view algorithm);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    void Add(std::string_view bytes);
    // The digest's bytes of everything added; the hasher then starts afresh.
    std::string Final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lower-case hexadecimal of bytes.
std::string HexOf(std::string_view bytes);

// The SHA-256 of the regular file at path, in lower-case hexadecimal; the file is opened
// without following a link or blocking. Empty when `stop` turned true before the end.
// Throws qm::InOutError when the file cannot be read, or is no regular file.
std::string FileSha256(const std::string& path, const std::atomic<bool>& stop);

} // namespace qm
