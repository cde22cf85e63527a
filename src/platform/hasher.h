// Digests of bytes given piece by piece, and of whole files (OpenSSL).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fileidentity.h"
#include "platform/filestream.h"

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

// An observer for a stream that computes the SHA-256 of its file as it is written, on a
// thread of its own: from the written bytes, and from the file for what it was not
// shown written (the bytes a resumed download keeps, a part written while it was far
// behind). When the stream closes, the digest of the file as it was left becomes known
// by that file's identity (KnownSha256), once the thread has read the rest. None when
// the file cannot be read beside the stream.
std::unique_ptr<FileStream::Observer> HashAsWritten(const FileStream& stream);

// The SHA-256 (lower-case hexadecimal) of the file with this identity as a stream wrote
// it, waiting for it while it is being finished, or until stop turns true. None when no
// such digest is known (the file was written otherwise, or changed since) or stop
// turned true; the last few files written keep theirs.
std::optional<std::string> KnownSha256(const FileIdentity& file, const std::atomic<bool>& stop);
// The same without waiting: none while it is being finished.
std::optional<std::string> ReadySha256(const FileIdentity& file);

} // namespace qm
