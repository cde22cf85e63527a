// The chunked transfer coding, decoded piece by piece with constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace chunked {

// True when the last transfer coding named in a Transfer-Encoding value is
// "chunked" (any letter case). Only then is the body framed in chunks: a
// server applies chunked last.
bool namesChunked(std::string_view transferEncoding);

// Decodes a chunked body given in pieces of any size, in order. Chunk
// extensions and trailer fields are read and dropped. Lines end in CR LF or a
// bare LF.
class Decoder {
public:
    // Rewrites buf[0, n) in place with the body bytes it carries and returns
    // their count. After an error, or once the body is complete, every further
    // byte is an error.
    std::size_t decode(char* buf, std::size_t n);

    // The same in two steps, for a caller that moves the data itself (the
    // plug-in has the kernel copy it from file to file):
    // reads framing bytes up to the start of the next chunk data, or up to an
    // error; returns how many it consumed.
    std::size_t readFraming(const char* p, std::size_t n);
    // The data bytes that come next; 0 when framing comes next.
    std::uint64_t dataLeft() const { return state_ == State::Data ? remaining_ : 0; }
    // The caller took n (at most dataLeft()) data bytes.
    void takeData(std::uint64_t n);

    bool failed() const { return state_ == State::Error; }
    // The whole body arrived: the last chunk and the empty line after the
    // trailer fields.
    bool complete() const { return state_ == State::Done; }

private:
    enum class State : std::uint8_t {
        SizeStart,    // expecting the first hex digit of a chunk size
        Size,         // hex digits
        SizeSpace,    // blanks after the size
        Extension,    // ";..." up to the end of the line
        SizeLF,       // CR seen, LF due
        Data,         // chunk data, remaining_ bytes left
        DataCR,       // CR LF due after the data
        DataLF,       // LF due after the data's CR
        TrailerStart, // start of a trailer field line, or of the final empty line
        TrailerLine,  // inside a trailer field line
        TrailerLF,    // CR of the final empty line seen, LF due
        Done,
        Error,
    };
    void step(char c);

    State state_ = State::SizeStart;
    std::uint64_t size_ = 0;
    std::uint64_t remaining_ = 0;
};

} // namespace chunked
