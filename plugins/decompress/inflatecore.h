// gzip, zlib and raw deflate streams, inflated piece by piece with constant
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <zlib.h>

namespace decompress {

enum class Format { Gzip, Zlib, Raw };

// The formats worth trying on a body, most likely first, judged by its first
// bytes: gzip by its magic number; zlib by a header whose check bits fit (a raw
// deflate stream can begin the same way, so raw is tried after it); raw
// deflate, which has no header at all, for everything else. Returns how many
// of `out` were filled (0 to 2).
int candidateFormats(const unsigned char* head, std::size_t n, Format out[2]);

// Whether a body is plain text: valid UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF) with no control character other than tab, LF, FF and CR. A few printable
// texts are also complete raw deflate streams ("[", LF, "0" inflates to one byte 0xA5);
// such a body is text, not compressed data. Fed piece by piece.
class PlainText {
public:
    void feed(const unsigned char* p, std::size_t n);
    // True when every byte fed so far is plain text ending on a whole character.
    bool plain() const { return ok_ && need_ == 0; }

private:
    bool ok_ = true;
    int need_ = 0;          // continuation bytes still to come
    std::uint32_t cp_ = 0;  // the character so far
    std::uint32_t min_ = 0; // the smallest character its length may carry
};

// Inflates one body. The output goes to `sink` in pieces of at most
// `outputSize` bytes; a sink that returns false stops the work with an error.
// Concatenated gzip members make one body, as gzip -d reads them; after a
// zlib or raw stream nothing may follow.
class Inflater {
public:
    using Sink = std::function<bool(const unsigned char*, std::size_t)>;
    static constexpr std::size_t DefaultOutputSize = std::size_t(256) << 10;

    Inflater(Format format, Sink sink, std::size_t outputSize = DefaultOutputSize);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Takes the next piece of the body; false once the body proved corrupt.
    bool feed(const unsigned char* in, std::size_t n);
    // True when the body ended exactly with the last byte fed: a whole stream,
    // or whole gzip members, checksums verified.
    bool complete() const { return ok_ && ended_; }

    // Why feed() returned false.
    enum class Failure {
        None,
        Checksum, // a CRC, Adler-32 or length check did not match
        Data,     // bytes that are no such stream, or bytes after its end
        Sink,     // the sink refused the output
    };
    Failure failure() const { return failure_; }

private:
    z_stream strm_{};
    Format format_;
    Sink sink_;
    std::size_t outputSize_;
    unsigned char* out_;
    bool initialised_ = false;
    bool ok_ = false;
    bool ended_ = false;
    Failure failure_ = Failure::None;
};

} // namespace decompress
