/*
 * Works out where an incomplete answer can be continued and judges the answer to the request for
 * the rest. ResumePointOf turns a stopped 200 answer into a point, ResumeLines turns that point
 * into request lines, and CheckResumed holds the new answer against the same point. Both ends read
 * headers through the same helpers, so codings are normalised alike before they are compared. No
 * state is kept between calls: what the later steps need travels in the ResumePoint.
 */
#include "download/resume.h"

#include "download/credentials.h"
#include "download/headerfields.h"
#include "download/progress.h"

namespace qm {

namespace {

// The single value of a field; empty when absent or given more than once.
std::string single(std::string_view header, std::string_view name) {
    const std::vector<std::string> values = FieldValues(header, name);
    return values.size() == 1 ? values.front() : std::string();
}

// Takes the leading digits off s and leaves the rest for the caller to check. False when there is
// no digit or the number grows too large; s is then unchanged, and value is not to be used.
bool readNumber(std::string_view& s, std::uint64_t& value) {
    std::size_t i = 0;
    value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Tested before multiplying, so value * 10 + 9 cannot wrap around 64 bits.
        if (value > (UINT64_MAX >> 1) / 10)
            return false;
        value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    s.remove_prefix(i);
    return i > 0;
}

// "none" is reported apart from the result because a header that refuses ranges differs from one
// that says nothing: ResumePointOf gives up on the first but may still go on with a validator for
// the second. "bytes, none" counts as a refusal.
bool acceptsBytes(std::string_view header, bool& none) {
    none = false;
    bool bytes = false;
    const std::string all = FieldList(header, "accept-ranges");
    for (const std::string_view item : ListItems(all)) {
        bytes = bytes || SameToken(item, "bytes");
        none = none || SameToken(item, "none");
    }
    return bytes && !none;
}

// A weak tag such as W/"abc" fails on its first character; If-Range needs a strong one. The length
// test keeps a lone quote from passing as both ends.
bool strongTag(std::string_view tag) {
    return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"';
}

// Lowering the ASCII letters lets the callers compare items with plain ==.
std::vector<std::string> lowerItems(std::string_view header, std::string_view field) {
    std::vector<std::string> items;
    const std::string all = FieldList(header, field);
    for (const std::string_view item : ListItems(all)) {
        std::string s(item);
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        items.push_back(std::move(s));
    }
    return items;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : ", ") + i;
    return out;
}

} // namespace

std::string ContentCodingsOf(std::string_view header) {
    std::vector<std::string> codings = lowerItems(header, "content-encoding");
    // A header that says "identity" and one without the field must compare equal in CheckResumed;
    // both give an empty string.
    std::erase(codings, "identity");
    return joined(codings);
}

std::vector<std::string> OtherTransferCodings(std::string_view header) {
    // Only a final "chunked" is taken off: "gzip, chunked" leaves "gzip", while "chunked, gzip"
    // leaves both.
    std::vector<std::string> codings = lowerItems(header, "transfer-encoding");
    if (!codings.empty() && codings.back() == "chunked")
        codings.pop_back();
    return codings;
}

std::string StoredBodyHeader(std::string_view header, bool chunked) {
    std::string out;
    // Carried from line to line, so that folded lines share the fate of the field they continue.
    bool dropping = false;
    while (!header.empty()) {
        const std::size_t lf = header.find('\n');
        const std::string_view line =
            header.substr(0, lf == std::string_view::npos ? header.size() : lf + 1);
        header.remove_prefix(line.size());
        // A line that starts with a blank continues the field before it.
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        if (!continuation) {
            const std::size_t colon = line.find(':');
            dropping = colon != std::string_view::npos &&
                       SameToken(line.substr(0, colon), "transfer-encoding");
        }
        if (!dropping)
            out += line;
    }
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    return out;
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    // The size test comes first because value[5] is read after it.
    if (value.size() < 6 || !SameToken(value.substr(0, 5), "bytes") || value[5] != ' ')
        return std::nullopt;
    value.remove_prefix(6);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    ContentRange r;
    if (!readNumber(value, r.first) || value.empty() || value.front() != '-')
        return std::nullopt;
    value.remove_prefix(1);
    if (!readNumber(value, r.last) || value.empty() || value.front() != '/' || r.last < r.first)
        return std::nullopt;
    value.remove_prefix(1);
    if (value == "*")
        return r;
    std::uint64_t complete = 0;
    // Positions count from 0, so the length must exceed the last one: "bytes 200-999/1000" passes,
    // "bytes 200-999/999" does not. Text after the length is refused too.
    if (!readNumber(value, complete) || !value.empty() || complete <= r.last)
        return std::nullopt;
    r.complete = static_cast<std::int64_t>(complete);
    return r;
}

// Leaves userInfo and headerBox empty; they are not among the facts given here.
std::optional<ResumePoint> ResumePointOf(const std::string& url, const BodyFacts& body) {
    if (body.status != 200 || body.framingBroken)
        return std::nullopt;
    ResumePoint p;
    p.url = url;
    const std::string etag = single(body.header, "etag");
    // A weak tag is left out, so Validator falls back to the date.
    if (strongTag(etag))
        p.etag = etag;
    p.lastModified = single(body.header, "last-modified");
    bool none = false;
    p.acceptsRanges = acceptsBytes(body.header, none);
    if (none || (p.etag.empty() && p.lastModified.empty() && !p.acceptsRanges) ||
        !OtherTransferCodings(body.header).empty())
        return std::nullopt;
    p.chunked = body.chunked;
    p.contentCodings = ContentCodingsOf(body.header);
    // The facts hold only a view of the header; the point needs its own copy to outlive it.
    p.header = std::string(body.header);
    // In a chunked body only whole chunks count. Keeping part of a chunk would put the next
    // chunk's size line in the middle of its data.
    p.keptFile = body.chunked ? body.boundaryFile : body.fileBytes;
    p.keptContent = body.chunked ? body.boundaryContent : body.contentBytes;
    p.total = body.length;
    return p;
}

std::vector<std::string> ResumeLines(const ResumePoint& point) {
    // The kept length is also the first missing position: with 500 bytes kept (0 to 499) this asks
    // for "bytes=500-".
    std::vector<std::string> lines = {"Range: bytes=" + std::to_string(point.keptContent) + "-"};
    if (!point.Validator().empty())
        lines.push_back("If-Range: " + point.Validator());
    return lines;
}

ResumeCheck CheckResumed(const ResumePoint& point, int status, std::string_view header,
                         std::int64_t contentLength) {
    ResumeCheck c;
    const std::string etag = single(header, "etag");
    // Evidence of a change only when both answers carry a tag; a missing one proves nothing.
    const bool tagChanged = !point.etag.empty() && !etag.empty() && etag != point.etag;
    if (status == 200) {
        c.verdict = ResumeCheck::Verdict::WholeAgain;
        c.why = tagChanged ? "the file changed on the server (its ETag differs)"
                           : "the server sent the whole file again";
        return c;
    }
    if (status == 416) {
        c.verdict = ResumeCheck::Verdict::Refetch;
        c.why = "the server cannot send the rest (416)";
        return c;
    }
    if (status != 206) {
        c.verdict = ResumeCheck::Verdict::Keep;
        return c;
    }
    // Refetch stands unless every test below passes; only the last branch turns it into Append.
    c.verdict = ResumeCheck::Verdict::Refetch;
    const std::optional<ContentRange> range = ParseContentRange(single(header, "content-range"));
    if (!range) {
        c.why = "the server's part has no usable Content-Range";
    } else if (range->first != point.keptContent) {
        c.why = "the server's part starts at " + FormatBytes(range->first) + ", not at " +
                FormatBytes(point.keptContent);
    } else if (point.total >= 0 && range->complete != point.total) {
        c.why = range->complete < 0
                    ? std::string("the server's part does not say the file's length")
                    : "the file's length changed on the server";
    } else if (tagChanged) {
        c.why = "the file changed on the server (its ETag differs)";
    } else if (const std::string codings = ContentCodingsOf(header);
               codings != point.contentCodings) {
        // Coded differently, its bytes do not continue the kept ones.
        c.why = "the server's part is coded as " + (codings.empty() ? "identity" : codings) +
                ", the kept bytes as " +
                (point.contentCodings.empty() ? "identity" : point.contentCodings);
    } else if (const std::vector<std::string> other = OtherTransferCodings(header);
               !other.empty()) {
        c.why = "the server's part comes in a transfer coding (" + joined(other) +
                ") that cannot be joined to the kept bytes";
    } else if (contentLength >= 0 &&
               static_cast<std::uint64_t>(contentLength) != range->last - range->first + 1) {
        // Both ends are included: 500-999 is 500 bytes. With contentLength -1 there is nothing to
        // compare.
        c.why = "the server's part is not as long as its Content-Range says";
    } else {
        c.verdict = ResumeCheck::Verdict::Append;
        c.why.clear();
        // When the first answer gave no length, the part may supply it. The part may also end
        // before the total; partEnd tells the caller how far it reaches.
        c.total = range->complete >= 0 ? range->complete : point.total;
        c.partEnd = range->last + 1;
    }
    return c;
}

} // namespace qm
