#include "download/outcome.h"

#include <cctype>
#include <cstdlib>

#include "download/progress.h"
#include "quillomere/plugin.h"

namespace qm {

namespace {

const char* const Dot = " \xC2\xB7 ";           // " · "
const char* const Replacement = "\xEF\xBF\xBD"; // U+FFFD
const char* const Ellipsis = "\xE2\x80\xA6";    // U+2026

// Characters that would break the line or change what it seems to say: controls,
// line and paragraph separators, and the marks and overrides of text direction.
bool hidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

// Decodes one UTF-8 character at text[pos]; returns its length, 0 when the bytes there
// are not a valid (shortest, non-surrogate, at most U+10FFFF) encoding.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char b0 = byte(0);
    std::size_t n;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        c = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        c = b0 & 0x07;
    } else {
        return 0;
    }
    if (pos + n > text.size())
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

// "Connection refused" reads "connection refused" after a colon; a name or an
// abbreviation ("IPv6 ...", "TLS ...") keeps its capitals.
std::string lowerFirst(std::string text) {
    if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string sizeText(const TransferOutcome& o) {
    std::string text = FormatBytes(o.stored);
    if (o.expected >= 0 && !o.complete)
        text += " of " + FormatBytes(static_cast<std::uint64_t>(o.expected));
    if (o.filtered >= 0)
        text += " (" + FormatBytes(static_cast<std::uint64_t>(o.filtered)) + " after filters)";
    return text;
}

// The words for an answer that is not a success, by its code.
std::string statusVerdict(int status) {
    const std::string code = " (" + std::to_string(status) + ")";
    switch (status) {
    case 401:
        return "Not authorised" + code;
    case 403:
        return "Forbidden" + code;
    case 404:
        return "Not found" + code;
    case 407:
        return "Proxy authentication required" + code;
    case 410:
        return "Gone" + code;
    case 416:
        return "Range not satisfiable" + code;
    case 429:
        return "Too many requests" + code;
    case 304:
        return "Not modified" + code;
    default:
        break;
    }
    if (status >= 500 && status <= 599)
        return "Server error" + code;
    if (status >= 400 && status <= 499)
        return "Client error" + code;
    if (status >= 300 && status <= 399)
        return "Redirect not followed" + code;
    if (status >= 100 && status <= 199)
        return "No final answer" + code;
    return "Unusual answer" + code;
}

bool success(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

Ending EndingOf(const TransferOutcome& o) {
    Ending e;
    const bool failed = !o.error.empty() || !o.timeout.empty();
    if (o.statusLine.empty()) {
        e.verdict = o.cancelled && !failed ? "Cancelled" : "No answer";
        // A resume that got no answer keeps the part it had.
        e.saveMark = o.stored == 0 ? "empty" : "incomplete";
        return e;
    }
    // The code, from the status line when it was not recorded apart.
    int status = o.status;
    const std::size_t space = o.statusLine.find(' ');
    if (status == 0 && space != std::string::npos)
        status = std::atoi(o.statusLine.c_str() + space + 1);
    // An answer to a resume that was not taken left the earlier part as it was.
    const bool ownBody = o.notResumed.empty();
    e.errorPage = ownBody && !success(status);
    if (e.errorPage) {
        const bool error = status >= 400 && status <= 599;
        e.saveMark = std::to_string(status) + (error ? " error page" : " answer");
    }
    if (!o.complete)
        e.saveMark += e.saveMark.empty() ? "incomplete" : ", incomplete";
    if (o.cancelled && !failed)
        e.verdict = "Cancelled";
    else if (e.errorPage)
        e.verdict = statusVerdict(status);
    else if (!o.complete)
        e.verdict = "Incomplete";
    return e;
}

std::string DisplayText(std::string_view text, std::size_t maxChars) {
    std::string out;
    out.reserve(text.size());
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (chars == maxChars) {
            if (maxChars == 0)
                return std::string();
            // Room for the ellipsis: the last character shown gives way to it.
            std::size_t cut = out.size();
            do
                --cut;
            while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80);
            out.resize(cut);
            return out + Ellipsis;
        }
        char32_t c = 0;
        const std::size_t n = decode(text, pos, c);
        if (n == 0 || hidden(c))
            out += Replacement;
        else
            out.append(text, pos, n);
        pos += n == 0 ? 1 : n;
        ++chars;
    }
    return out;
}

namespace {

// "1a3f" or "1a3f;ext", then CR LF: the start of a chunk-framed body.
std::size_t chunkLineEnd(std::string_view head) {
    std::size_t digits = 0;
    while (digits < head.size() && digits <= 16 &&
           std::isxdigit(static_cast<unsigned char>(head[digits])))
        ++digits;
    if (digits == 0 || digits > 16)
        return std::string_view::npos;
    const std::size_t end = head.find("\r\n", digits);
    if (end == std::string_view::npos || (end != digits && head[digits] != ';'))
        return std::string_view::npos;
    return end + 2;
}

bool looksGzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
           static_cast<unsigned char>(bytes[1]) == 0x8B;
}

bool isGzip(std::string_view coding) {
    const auto same = [&](std::string_view name) {
        if (coding.size() != name.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(coding[i])) != name[i])
                return false;
        }
        return true;
    };
    return same("gzip") || same("x-gzip");
}

} // namespace

std::vector<std::string> StillEncoded(const CodingFacts& facts) {
    std::vector<std::string> still;
    if (facts.empty)
        return still;
    bool claimedDechunked = false;
    bool claimedDecoded = false;
    // Why a coding stayed: the remarks of filters that took nothing off, in chain order
    // (the decoder's own words say enough; its name would crowd the line); the chunk
    // framing, undone first, takes the first of them.
    std::vector<std::string> remarks;
    for (const FilterReport& r : facts.reports) {
        claimedDechunked =
            claimedDechunked || (r.removed & QUILLOMERE_REMOVED_TRANSFER_CODING) != 0;
        claimedDecoded = claimedDecoded || (r.removed & QUILLOMERE_REMOVED_CONTENT_CODING) != 0;
        if (r.removed == 0 && !r.remark.empty())
            remarks.push_back(DisplayText(r.remark, 80));
    }
    std::size_t next = 0;
    const auto why = [&](bool claimed, const char* shows) {
        if (next < remarks.size())
            return remarks[next++];
        if (claimed && facts.fileUnchanged)
            return std::string("a filter said it decoded it, but the file is as it arrived");
        if (claimed)
            return std::string("a filter said it decoded it, but the file still holds ") + shows;
        return std::string(facts.fileUnchanged ? "no filter decoded it"
                                               : "no filter said it decoded it");
    };
    // A claim is no more than a claim: a file left as it arrived still carries its codings,
    // and where the file's first bytes can tell (chunk framing, gzip), they decide.
    std::string_view body = facts.head ? std::string_view(*facts.head) : std::string_view();
    bool stillChunked = facts.chunked && (!claimedDechunked || facts.fileUnchanged);
    if (facts.chunked && facts.head) {
        const std::size_t line = chunkLineEnd(body);
        stillChunked = line != std::string_view::npos;
        if (stillChunked)
            body.remove_prefix(line);
    }
    if (stillChunked)
        still.push_back("still chunked: " + why(claimedDechunked, "chunk framing"));
    if (!facts.contentCodings.empty()) {
        bool stillCoded = !claimedDecoded || facts.fileUnchanged;
        if (facts.head && isGzip(facts.contentCodings.back()))
            stillCoded = looksGzip(body);
        if (stillCoded) {
            std::string codings;
            for (const std::string& c : facts.contentCodings)
                codings += (codings.empty() ? "" : ", ") + DisplayText(c, 20);
            still.push_back("still compressed (" + codings +
                            "): " + why(claimedDecoded, "gzip data"));
        }
    }
    return still;
}

std::string OutcomeText(const TransferOutcome& o) {
    const std::string error = lowerFirst(DisplayText(o.error));
    std::string line;
    if (o.statusLine.empty()) {
        // An error leaves the transfer waiting for Cancel: the error is what happened.
        if (!o.error.empty())
            line = "No answer: " + error;
        else if (!o.timeout.empty())
            line = "No answer: " + DisplayText(o.timeout);
        else if (o.cancelled)
            line = "Cancelled before an answer";
        else
            line = "No answer: the connection closed";
    } else if (o.cancelled && o.error.empty() && o.timeout.empty()) {
        line = "Cancelled after " + sizeText(o);
    } else {
        // The verdict leads: the middle of a long line is what a narrow window cuts.
        const Ending ending = EndingOf(o);
        if (ending.errorPage)
            line = ending.verdict + (o.complete ? ": " : ", incomplete: ");
        else if (!o.complete)
            line = "Incomplete: ";
        line += DisplayText(o.statusLine) + Dot + sizeText(o);
        if (!o.contentType.empty())
            line += Dot + DisplayText(o.contentType);
        if (!o.error.empty())
            line += Dot + ("error: " + error);
        else if (!o.timeout.empty())
            line += Dot + DisplayText(o.timeout);
        else if (!o.complete && !o.cutShort.empty())
            line += Dot + DisplayText(o.cutShort);
        else if (!o.complete && o.notResumed.empty())
            line += Dot + std::string("the connection closed early");
    }
    if (!o.redirectRefusal.empty())
        line += Dot + DisplayText(o.redirectRefusal);
    if (o.resumedAt >= 0)
        line += Dot + ("resumed at " + FormatBytes(static_cast<std::uint64_t>(o.resumedAt)));
    if (!o.startedOver.empty())
        line += Dot + ("started over: " + DisplayText(o.startedOver));
    if (!o.notResumed.empty())
        line += Dot + DisplayText(o.notResumed);
    for (const std::string& s : o.stillEncoded)
        line += Dot + s;
    for (const DigestCheck& d : o.digests)
        line += Dot + d.field + " " + d.algorithm + (d.matches ? " matches" : " does not match");
    for (const std::string& f : o.unreadableDigests)
        line += Dot + f + " unreadable, not checked";
    if (o.redirects > 0) {
        line += Dot + ("after " + std::to_string(o.redirects) +
                       (o.redirects == 1 ? " redirect" : " redirects") + ", from " +
                       DisplayText(o.firstUrl) + " to " + DisplayText(o.finalUrl));
    }
    if (!o.pathNote.empty())
        line += Dot + DisplayText(o.pathNote, 4096); // two paths, whole
    if (!o.note.empty())
        line += Dot + DisplayText(o.note);
    return line;
}

std::string EndText(const TransferOutcome& o) {
    std::vector<std::string> parts;
    if (!o.error.empty())
        parts.push_back("failed: " + DisplayText(o.error));
    if (!o.timeout.empty())
        parts.push_back(DisplayText(o.timeout));
    if (o.cancelled)
        parts.push_back(o.statusLine.empty() ? std::string("cancelled before an answer")
                                             : "cancelled after " + sizeText(o));
    if (!o.redirectRefusal.empty())
        parts.push_back(DisplayText(o.redirectRefusal));
    if (!o.notResumed.empty())
        parts.push_back(DisplayText(o.notResumed));
    if (parts.empty() && o.statusLine.empty())
        parts.push_back("no answer: the connection closed");
    else if (parts.empty() && !o.complete)
        parts.push_back("incomplete: " + (o.cutShort.empty()
                                              ? std::string("the connection closed early")
                                              : DisplayText(o.cutShort)));
    std::string text;
    for (const std::string& p : parts)
        text += (text.empty() ? "" : "; ") + p;
    return text;
}

} // namespace qm
