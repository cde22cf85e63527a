// Taking up a download that ended incomplete, with no sockets and no widgets: whether an
// answer can be continued and from where, the lines that ask for the rest, and what to
// make of the answer to them. The stored file keeps the body as the first answer framed
// it (its chunks included). A Range counts the content, and a transfer coding belongs to
// one message: the rest's content is appended framed as the stored part is, whatever
// framing its own answer used, and the decoders are told the stored file's framing
// (StoredBodyHeader), so they still see one whole body.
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
    // The content codings the stored part carries (ContentCodingsOf): the rest must carry
    // the same, or its bytes would not continue these.
    std::string contentCodings;
    // What the first request sent that the rest's request sends again: the address's user
    // info (only where it was allowed to go) and the header box's lines as they were
    // (without credentials where those could not go).
    std::string userInfo;
    std::vector<std::string> headerBox;
    // The header of the answer whose body the file holds: what the decoders are told of
    // the kept bytes while no answer has added to them.
    std::string header;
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
// (no validator and no "Accept-Ranges: bytes", "Accept-Ranges: none", broken framing,
// a transfer coding other than chunked, whose bytes a Range does not count).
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
    // Append: where the part ends in the content (its Content-Range's last byte + 1).
    // Nothing past it is taken, whatever the server sends.
    std::uint64_t partEnd = 0;
};

// The answer to a resume request, at the end of its header. contentLength is the length
// that frames its body, -1 when none does.
ResumeCheck CheckResumed(const ResumePoint& point, int status, std::string_view header,
                         std::int64_t contentLength);

// The content codings a header names (Content-Encoding, every field), in order, in small
// letters, "identity" left out, joined by ", "; empty for none.
std::string ContentCodingsOf(std::string_view header);

// The transfer codings a header names other than a final "chunked", in order, in small
// letters: codings the chunk decoder leaves on the body.
std::vector<std::string> OtherTransferCodings(std::string_view header);

// The header the decoders are given for the stored file: the final answer's, with its
// Transfer-Encoding fields (and their folded lines) replaced by the stored file's framing
// ("Transfer-Encoding: chunked" when it is chunked, nothing when it is plain).
std::string StoredBodyHeader(std::string_view header, bool chunked);

// "bytes <first>-<last>/<complete>" or "bytes <first>-<last>/*" (complete then -1).
struct ContentRange {
    std::uint64_t first = 0, last = 0;
    std::int64_t complete = -1;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

} // namespace qm
