// Frames one HTTP/1.1 response across reads, with no sockets and no widgets:
// the engine feeds it each read and acts on what it says.
//
// - The header is kept across reads until its blank line arrives; each header
//   line is logged and scanned once, whole. Field names match in any letter case.
// - Only header lines set the content length and the transfer encoding. An invalid
//   or out-of-range length counts as absent.
// - The response is complete, by HTTP/1.1 message framing, after the last chunk and
//   its trailer (chunked), once the announced length is in (Content-Length), or only
//   when the server closes (neither).
// - The body range of each read is exactly what belongs in the file: chunk framing
//   kept as sent, never more than the announced length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

class ResponseReader {
public:
    // A header larger than this stops the transfer with an error.
    static constexpr std::size_t MaxHeaderBytes = 4u << 20;

    struct Step {
        std::size_t bodyBegin = 0; // the bytes [bodyBegin, bodyEnd) of the read go to the file
        std::size_t bodyEnd = 0;
        bool headerEnded = false; // the blank line that ends the header came in this read
    };

    // Starts a new response.
    void Reset();

    // Takes one read. Appends its log records to log: each one is the state digit
    // (2 while the header is still open after this read, else 3), "< ", the line
    // with its LFs removed, and CR LF. Credentials (Authorization, Cookie, ...)
    // are masked. Throws qm::Error when the header exceeds MaxHeaderBytes.
    Step Feed(std::string_view data, std::string& log);

    bool InBody() const;                         // the header has ended
    bool Complete() const;                       // the response is complete by its framing
    std::int32_t ContentLength() const;          // -1 while absent
    const std::string& TransferEncoding() const; // last header value, at most 255 bytes
    std::uint64_t BodyBytes() const;             // bytes handed out for the file so far

private:
    struct Impl;
    // Kept by value so the engine owns no heap object per transfer.
    std::string header_;
    std::string transferEncoding_;
    std::int32_t contentLength_ = -1;
    bool inBody_ = false;
    bool complete_ = false;
    std::uint64_t bodyBytes_ = 0;
    // The helper state of the chunk decoder and the remaining fields are the
    // implementation's own; see responsereader.cpp.
    int chunkState_ = 0;
    std::uint64_t chunkLeft_ = 0;
    std::string chunkLine_;
    bool chunked_ = false;
    bool framingBroken_ = false;
    bool lengthInvalid_ = false;
    bool noBody_ = false;
    int status_ = 0;
};

} // namespace qm
