// Taking up a download that ended incomplete, with no sockets and no widgets: whether an
// answer can be continued and from where, the lines that ask for the rest, and what to
// make of the answer to them. The stored file keeps the body as it came over the wire
// (chunk framing included), so the rest is appended as wire bytes too and the decoders
// still see one whole body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What an incomplete answer leaves to continue from.
struct ResumePoint {
    std::string url;          // the final address, absolute
    std::string etag;         // a strong entity tag, or empty
    std::string lastModified; // or empty
    bool acceptsRanges = false;
    std::uint64_t keptFile = 0;    // bytes of the file kept (framing included)
    std::uint64_t keptContent = 0; // the content they carry: where the rest starts
    std::int64_t total = -1;       // the whole content's length, when known
    bool chunked = false; // the file carries chunk framing: the rest is framed the same way
    // The validator If-Range sends: the strong entity tag, else the date; empty for none.
    std::string Validator() const { return etag.empty() ? lastModified : etag; }
};

// How an answer's body ended, as the engine saw it.
struct BodyFacts {
    int status = 0;
    std::string_view header; // the answer's header, as ResponseReader::HeaderText()
    bool chunked = false;    // chunk framing that still parsed when it stopped
    bool framingBroken = false;
    std::uint64_t fileBytes = 0; // body bytes stored
    std::uint64_t contentBytes = 0;
    std::uint64_t boundaryFile = 0; // chunked: up to the end of the last whole chunk
    std::uint64_t boundaryContent = 0;
    std::int64_t length = -1; // its Content-Length, when it framed the body
};

// The point a 200 answer that ended incomplete leaves: none when it cannot be taken up
// (no validator and no "Accept-Ranges: bytes", "Accept-Ranges: none", broken framing).
std::optional<ResumePoint> ResumePointOf(const std::string& url, const BodyFacts& body);

// The lines that ask for the rest: "Range: bytes=<kept>-" and, with a validator,
// "If-Range: <validator>".
std::vector<std::string> ResumeLines(const ResumePoint& point);

struct ResumeCheck {
    enum class Verdict {
        Append,     // a 206 for exactly the rest: append its content
        WholeAgain, // a 200: the whole content again; it replaces the kept bytes
        Refetch,    // a 206 that does not fit, or a 416: ask again for the whole
        Keep,       // any other answer: the kept bytes stay as they are
    };
    Verdict verdict = Verdict::Keep;
    std::string why;         // what the user is told, for all but Append
    std::int64_t total = -1; // Append: the whole content's length, when known
};

// The answer to a resume request, at the end of its header. contentLength is the length
// that frames its body, -1 when none does.
ResumeCheck CheckResumed(const ResumePoint& point, int status, std::string_view header,
                         std::int64_t contentLength);

// "bytes <first>-<last>/<complete>" or "bytes <first>-<last>/*" (complete then -1).
struct ContentRange {
    std::uint64_t first = 0, last = 0;
    std::int64_t complete = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

} // namespace qm
