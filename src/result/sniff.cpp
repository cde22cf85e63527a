/*
 * Decides from the first bytes of a body, weighed against the type the server declared, whether to
 * show it as a page, text, a picture or something else. classify cuts the head to HeaderBytes,
 * gets a type from unknownType, reads the declared one with parseContentType, and follows the
 * server only where the bytes agree. unknownType tries signature tables through firstMatch, then
 * the MP4, WebM and MP3 tests, then archives, and leaves the rest to looksBinary. isUtf8, describe
 * and chunkedDataOffset stand apart from that path. No state is kept between calls, and the types
 * unknownType and imageType return are literals that outlive the head.
 */
#include "result/sniff.h"

#include <array>

#include "download/credentials.h"

namespace qm::sniff {

namespace {

using u8 = unsigned char;

// The cast matters where char is signed: 0x89 would otherwise compare as a negative number. There
// is no range check, so callers must keep i below s.size().
u8 at(std::string_view s, std::size_t i) {
    return static_cast<u8>(s[i]);
}

bool isWhitespace(u8 c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool isTagEnd(u8 c) {
    return c == 0x20 || c == 0x3E;
}

// One row of the standard's pattern tables. mask: empty means every byte counts;
// otherwise one mask byte per pattern byte. letters: ASCII letters of the pattern
// match in either case. skipSpace: leading whitespace bytes are ignored. tagEnd:
// a tag-terminating byte (space or ">") must follow the pattern.
struct Row {
    std::string_view pattern;
    std::string_view type;
    // The masked input is compared with the pattern as it stands, so a pattern byte under a 0x00
    // mask must itself be 0x00, and a mask must be as long as its pattern.
    std::string_view mask = {};
    // Only capitals in the pattern are folded, so a row that sets this must be written in upper
    // case.
    bool letters = false;
    bool skipSpace = false;
    bool tagEnd = false;
};

bool matches(std::string_view in, const Row& row) {
    std::size_t s = 0;
    if (row.skipSpace) {
        while (s < in.size() && isWhitespace(at(in, s)))
            ++s;
    }
    // The tag-ending byte counts as needed input, so "<P" at the very end of the head does not
    // match. s never passes in.size(), so the subtraction below cannot wrap.
    const std::size_t need = row.pattern.size() + (row.tagEnd ? 1 : 0);
    if (in.size() - s < need)
        return false;
    for (std::size_t i = 0; i < row.pattern.size(); ++i) {
        u8 m = row.mask.empty() ? 0xFF : at(row.mask, i);
        const u8 p = at(row.pattern, i);
        // Clearing bit 0x20 turns a small letter of the input into its capital: "h" is 0x68, and
        // 0x68 & 0xDF is 0x48, "H".
        if (row.letters && p >= 'A' && p <= 'Z')
            m &= 0xDF;
        if ((at(in, s + i) & m) != p)
            return false;
    }
    return !row.tagEnd || isTagEnd(at(in, s + row.pattern.size()));
}

std::string_view firstMatch(std::string_view in, const Row* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (matches(in, rows[i]))
            return rows[i].type;
    }
    return {};
}

using namespace std::string_view_literals;

// The three flags are letters, skipSpace and tagEnd. For " <body>" the blank is skipped, the "<B"
// row fails because "o" follows, and "<BODY" matches with its ">".
constexpr Row html(std::string_view tag) {
    return Row{tag, "text/html", {}, true, true, true};
}

// Scriptable content: HTML, XML, PDF.
const Row ScriptableRows[] = {
    html("<!DOCTYPE HTML"),
    html("<HTML"),
    html("<HEAD"),
    html("<SCRIPT"),
    html("<IFRAME"),
    html("<H1"),
    html("<H2"),
    html("<H3"),
    html("<H4"),
    html("<H5"),
    html("<H6"),
    html("<DIV"),
    html("<FONT"),
    html("<TABLE"),
    html("<A"),
    html("<STYLE"),
    html("<TITLE"),
    html("<B"),
    html("<BODY"),
    html("<BR"),
    html("<P"),
    html("<!--"),
    Row{"<?xml", "text/xml", {}, false, true},
    Row{"%PDF-", "application/pdf"},
};

// The byte order mark rows let UTF-16 text through as text/plain before looksBinary could reject
// it for its zero bytes. Their masked-out bytes may hold anything but must be present, so a mark
// needs four bytes of input.
const Row PlainRows[] = {
    Row{"%!PS-Adobe-", "application/postscript"},
    Row{"\xFE\xFF\x00\x00"sv, "text/plain", "\xFF\xFF\x00\x00"sv},
    Row{"\xFF\xFE\x00\x00"sv, "text/plain", "\xFF\xFF\x00\x00"sv},
    Row{"\xEF\xBB\xBF\x00"sv, "text/plain", "\xFF\xFF\xFF\x00"sv},
};

// The sv suffix keeps the zero bytes inside a pattern: a plain literal would end at the first one.
// In the RIFF row the mask skips the four size bytes, which differ from file to file.
const Row ImageRows[] = {
    Row{"\x00\x00\x01\x00"sv, "image/x-icon"},
    Row{"\x00\x00\x02\x00"sv, "image/x-icon"},
    Row{"BM", "image/bmp"},
    Row{"GIF87a", "image/gif"},
    Row{"GIF89a", "image/gif"},
    Row{"RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp",
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv},
    Row{"\x89PNG\r\n\x1A\n"sv, "image/png"},
    Row{"\xFF\xD8\xFF"sv, "image/jpeg"},
};

// "AIFF" and "AVI " are separate literals because an "A" straight after \x00 would be read as one
// more hex digit of the escape.
const Row MediaRows[] = {
    Row{"FORM\x00\x00\x00\x00"
        "AIFF"sv,
        "audio/aiff", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv},
    Row{"ID3", "audio/mpeg"},
    Row{"OggS\x00"sv, "application/ogg"},
    Row{"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    Row{"RIFF\x00\x00\x00\x00"
        "AVI "sv,
        "video/avi", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv},
    Row{"RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave",
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv},
};

const Row ArchiveRows[] = {
    Row{"\x1F\x8B\x08"sv, "application/x-gzip"},
    Row{"PK\x03\x04"sv, "application/zip"},
    Row{"Rar \x1A\x07\x00"sv, "application/x-rar-compressed"},
};

// The array length is deduced, so a row added to a table is searched without a count to update.
template <std::size_t N> std::string_view firstMatch(std::string_view in, const Row (&rows)[N]) {
    return firstMatch(in, rows, N);
}

bool isMp4(std::string_view s) {
    if (s.size() < 12)
        return false;
    // The box size is big-endian: 00 00 00 18 is 24. The loop below then looks for "mp4" at
    // offsets 16 and 20, passing over the four bytes at 12, which are a version and not a brand.
    const std::uint32_t boxSize = (std::uint32_t{at(s, 0)} << 24) |
                                  (std::uint32_t{at(s, 1)} << 16) | (std::uint32_t{at(s, 2)} << 8) |
                                  std::uint32_t{at(s, 3)};
    // The whole box must lie within the bytes given, which also keeps the loop's substr calls in
    // range.
    if (s.size() < boxSize || boxSize % 4 != 0)
        return false;
    if (s.substr(4, 4) != "ftyp")
        return false;
    if (s.substr(8, 3) == "mp4")
        return true;
    for (std::size_t read = 16; read < boxSize; read += 4) {
        if (s.substr(read, 3) == "mp4")
            return true;
    }
    return false;
}

// Bytes of an EBML variable-length integer starting with byte c.
std::size_t vintSize(u8 c, std::size_t available) {
    // The position of the first set bit gives the length: 0x84 has the top bit set and takes 1
    // byte, 0x40 takes 2, and 0x00 runs to the limit of 8.
    u8 mask = 0x80;
    std::size_t size = 1;
    while (size < 8 && size < available && (c & mask) == 0) {
        mask >>= 1;
        ++size;
    }
    return size;
}

bool isWebm(std::string_view s) {
    if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3"sv)
        return false;
    // Scans a short stretch after the signature for the DocType element's ID, 42 82. With 42 82 84
    // "webm", the length byte 84 takes one byte and j lands on the "w".
    for (std::size_t i = 4; i < s.size() && i < 38; ++i) {
        if (i + 1 >= s.size() || at(s, i) != 0x42 || at(s, i + 1) != 0x82)
            continue;
        std::size_t j = i + 2;
        if (j >= s.size())
            return false;
        j += vintSize(at(s, j), s.size());
        if (j + 4 > s.size())
            return false;
        // The DocType value, possibly padded with zero bytes.
        while (j < s.size() && at(s, j) == 0)
            ++j;
        if (s.substr(j, 4) == "webm")
            return true;
    }
    return false;
}

// An MPEG audio frame header at offset o; its frame size in bytes, or 0.
std::size_t mp3Frame(std::string_view s, std::size_t o) {
    if (s.size() < o + 4)
        return 0;
    if (at(s, o) != 0xFF || (at(s, o + 1) & 0xE0) != 0xE0)
        return 0;
    const unsigned layer = (at(s, o + 1) & 0x06) >> 1;
    const unsigned rateIndex = (at(s, o + 2) & 0xF0) >> 4;
    const unsigned freqIndex = (at(s, o + 2) & 0x0C) >> 2;
    // These refusals also guard the lookups below: the rate tables have 15 entries and the
    // frequency table three, so index 15 or 3 would read past the end.
    if (layer == 0 || rateIndex == 15 || freqIndex == 3)
        return 0;
    static constexpr std::array<unsigned, 15> mp3Rates = {0,      32000,  40000,  48000,  56000,
                                                          64000,  80000,  96000,  112000, 128000,
                                                          160000, 192000, 224000, 256000, 320000};
    static constexpr std::array<unsigned, 15> mp25Rates = {0,     8000,   16000,  24000,  32000,
                                                           40000, 48000,  56000,  64000,  80000,
                                                           96000, 112000, 128000, 144000, 160000};
    static constexpr std::array<unsigned, 3> freqs = {44100, 48000, 32000};
    const unsigned version = (at(s, o + 1) & 0x18) >> 3;
    const unsigned bitrate = (version & 1) ? mp25Rates[rateIndex] : mp3Rates[rateIndex];
    const unsigned scale = version == 1 ? 72 : 144;
    std::size_t size = std::size_t{bitrate} * scale / freqs[freqIndex];
    // The padding bit makes the frame one byte longer; missing it would put the search for the
    // next header one byte early.
    if (at(s, o + 2) & 0x02)
        ++size;
    return size;
}

// Two MPEG audio frames in a row from the start: MP3 without an ID3 tag.
bool isMp3WithoutId3(std::string_view s) {
    const std::size_t size = mp3Frame(s, 0);
    // A size below 4 could not even hold the frame's own header; this also drops rate index 0,
    // whose size is 0 or 1. One lone frame header can occur by chance, so a second must follow
    // where the first ends.
    if (size < 4 || size > s.size())
        return false;
    return mp3Frame(s, size) != 0;
}

bool startsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
    return s.size() >= lowerPrefix.size() &&
           SameToken(s.substr(0, lowerPrefix.size()), lowerPrefix);
}

bool containsNoCase(std::string_view s, std::string_view needle) {
    // Written as a sum so that a needle longer than s ends the loop at once instead of wrapping
    // below zero.
    for (std::size_t i = 0; i + needle.size() <= s.size(); ++i) {
        if (startsWithNoCase(s.substr(i), needle))
            return true;
    }
    return false;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

// Unlike isWhitespace, this leaves out the form feed: it serves header values, not content.
bool isHttpSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isHttpSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isHttpSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is no token, so "/html" and "text/" both yield no type in parseContentType.
bool isToken(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool isTextLike(std::string_view sniffed) {
    return sniffed == "text/html" || sniffed == "text/plain" || sniffed == "text/xml";
}

bool isHtmlType(std::string_view e) {
    return e == "text/html" || e == "application/xhtml+xml";
}

// Types a server gives text under.
bool isTextType(std::string_view e) {
    if (e.substr(0, 5) == "text/")
        return true;
    // Comparisons here are exact, relying on parseContentType having lower-cased the type.
    const auto endsWith = [e](std::string_view suffix) {
        return e.size() >= suffix.size() && e.substr(e.size() - suffix.size()) == suffix;
    };
    if (endsWith("+xml") || endsWith("+json"))
        return true;
    for (std::string_view t :
         {"application/json", "application/javascript", "application/x-javascript",
          "application/ecmascript", "application/xml", "application/x-sh", "application/x-csh",
          "application/x-perl", "application/x-python", "application/sql",
          "application/x-httpd-php", "application/yaml", "application/x-yaml",
          "application/toml"}) {
        if (e == t)
            return true;
    }
    return false;
}

} // namespace

// One control byte that text does not use settles it. Tab, line feed, form feed, carriage return
// and escape (0x1B) are not counted, nor are bytes from 0x7F up, so text in other encodings
// passes.
bool looksBinary(std::string_view head) {
    std::size_t soft = 0;
    for (char ch : head) {
        const u8 c = static_cast<u8>(ch);
        // Bell, backspace and vertical tab turn up in terminal output and old text.
        if (c == 0x07 || c == 0x08 || c == 0x0B)
            ++soft;
        else if (c <= 0x06 || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
            return true;
    }
    // More than one soft byte in sixteen means binary: in 64 bytes, 4 give 64 > 64, still text,
    // and 5 give 80 > 64. An empty head is text.
    return soft * 16 > head.size();
}

std::string_view imageType(std::string_view head) {
    return firstMatch(head.substr(0, HeaderBytes), ImageRows);
}

std::string_view unknownType(std::string_view head) {
    head = head.substr(0, HeaderBytes);
    // The order decides when several tests could match: the first table with a hit wins, and
    // scriptable content comes first.
    for (std::string_view t : {firstMatch(head, ScriptableRows), firstMatch(head, PlainRows),
                               firstMatch(head, ImageRows), firstMatch(head, MediaRows)}) {
        if (!t.empty())
            return t;
    }
    if (isMp4(head))
        return "video/mp4";
    if (isWebm(head))
        return "video/webm";
    if (isMp3WithoutId3(head))
        return "audio/mpeg";
    if (std::string_view t = firstMatch(head, ArchiveRows); !t.empty())
        return t;
    return looksBinary(head) ? "application/octet-stream" : "text/plain";
}

bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const u8 c = at(text, i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        u8 lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 are left out because they could only begin overlong forms of ASCII, and bytes
        // above F4 would pass U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            // Only a clean cut is forgiven: E2 82 at the end passes, while E2 82 41 fails on its
            // third byte.
            if (i + k == n)
                return true; // cut off by the end: the rest may follow
            const u8 b = at(text, i + k);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
                return false;
        }
        i += len;
    }
    return true;
}

ContentType parseContentType(std::string_view value) {
    ContentType r;
    std::size_t semi = value.find(';');
    const std::string_view essence = trim(value.substr(0, semi));
    const std::size_t slash = essence.find('/');
    // A malformed type returns everything empty, charset included, and classify then goes by the
    // bytes alone.
    if (slash == std::string_view::npos || !isToken(essence.substr(0, slash)) ||
        !isToken(essence.substr(slash + 1)))
        return r;
    r.essence = lower(essence);
    while (semi != std::string_view::npos) {
        std::string_view rest = value.substr(semi + 1);
        const std::size_t eq = rest.find('=');
        const std::size_t nextSemi = rest.find(';');
        // A parameter without "=" before the next ";" is skipped. Each pass moves semi forward or
        // to npos, so the loop ends.
        if (eq == std::string_view::npos || (nextSemi != std::string_view::npos && nextSemi < eq)) {
            semi = nextSemi == std::string_view::npos ? nextSemi : semi + 1 + nextSemi;
            continue;
        }
        const std::string name = lower(trim(rest.substr(0, eq)));
        std::string v;
        std::size_t end;
        std::size_t p = eq + 1;
        while (p < rest.size() && isHttpSpace(rest[p]))
            ++p;
        // Here a ";" belongs to the value, so the search for the next parameter starts only at the
        // closing quote: charset="a;b" gives a;b.
        if (p < rest.size() && rest[p] == '"') {
            // A quoted string: backslash escapes the next character.
            for (++p; p < rest.size() && rest[p] != '"'; ++p) {
                if (rest[p] == '\\' && p + 1 < rest.size())
                    ++p;
                v += rest[p];
            }
            end = rest.find(';', p);
        } else {
            end = rest.find(';', p);
            v = std::string(trim(rest.substr(p, end == std::string_view::npos ? end : end - p)));
        }
        // The first charset that is not empty wins; later ones are ignored.
        if (name == "charset" && r.charset.empty() && !v.empty())
            r.charset = v;
        semi = end == std::string_view::npos ? end : semi + 1 + end;
    }
    return r;
}

// The last field is set to true only in the verdicts that follow the declared type; those reached
// from the bytes alone leave it out, along with the charset.
Verdict classify(std::string_view head, std::string_view serverType) {
    head = head.substr(0, HeaderBytes);
    const std::string_view sniffed = unknownType(head);
    const ContentType server = parseContentType(serverType);
    const std::string& e = server.essence;
    if (!e.empty()) {
        const bool text = isTextLike(sniffed);
        // Needs text-like bytes: a ZIP archive declared as text/html falls through and is judged
        // by its signature.
        if (isHtmlType(e) && text)
            return {Kind::Html, e, server.charset, true};
        // Shown as text only when it is text throughout the bytes looked at.
        if (isTextType(e) && e != "image/svg+xml" && text && !looksBinary(head))
            return {Kind::Text, "text/plain", server.charset, true};
        // The type reported is the one the bytes show, so a GIF declared as image/png comes out as
        // image/gif. SVG has no signature of its own, so it is taken at the server's word when the
        // content is text-like.
        if (e.substr(0, 6) == "image/") {
            if (std::string_view image = imageType(head); !image.empty())
                return {Kind::Picture, std::string(image), {}, true};
            if (e == "image/svg+xml" && text)
                return {Kind::Picture, e, {}, true};
        }
    }
    if (sniffed == "text/html")
        return {Kind::Html, "text/html"};
    if (sniffed == "text/xml") {
        // An XML document is shown as the picture or page it is, else as its text.
        if (containsNoCase(head, "<svg"))
            return {Kind::Picture, "image/svg+xml"};
        if (containsNoCase(head, "<html"))
            return {Kind::Html, "text/html"};
        return {Kind::Text, "text/plain"};
    }
    if (sniffed == "text/plain")
        return {Kind::Text, "text/plain"};
    if (sniffed.substr(0, 6) == "image/")
        return {Kind::Picture, std::string(sniffed)};
    return {Kind::Other, std::string(sniffed)};
}

// The table covers every type unknownType can return. Others get the general wording, as
// application/xhtml+xml does: "data of type application/xhtml+xml".
std::string describe(std::string_view type) {
    static constexpr std::pair<std::string_view, std::string_view> names[] = {
        {"application/x-gzip", "gzip-compressed data"},
        {"application/zip", "a ZIP archive"},
        {"application/x-rar-compressed", "a RAR archive"},
        {"application/pdf", "a PDF document"},
        {"application/postscript", "a PostScript document"},
        {"application/ogg", "Ogg audio or video"},
        {"audio/mpeg", "MP3 audio"},
        {"audio/aiff", "AIFF audio"},
        {"audio/wave", "WAVE audio"},
        {"audio/midi", "MIDI music"},
        {"video/avi", "an AVI video"},
        {"video/mp4", "an MP4 video"},
        {"video/webm", "a WebM video"},
        {"image/x-icon", "an icon picture"},
        {"image/bmp", "a BMP picture"},
        {"image/gif", "a GIF picture"},
        {"image/webp", "a WebP picture"},
        {"image/png", "a PNG picture"},
        {"image/jpeg", "a JPEG picture"},
        {"image/svg+xml", "an SVG picture"},
        {"text/html", "an HTML page"},
        {"text/xml", "an XML document"},
        {"text/plain", "plain text"},
        {"application/octet-stream", "binary data"},
    };
    for (const auto& [t, words] : names) {
        if (t == type)
            return std::string(words);
    }
    return "data of type " + std::string(type);
}

// Answers where the data starts if head opens with a chunk-size line, else 0. For "1a\r\n" the
// digits end at 2, the line feed is at 3 and the answer is 4.
std::size_t chunkedDataOffset(std::string_view head) {
    std::size_t i = 0;
    while (i < head.size() && i < 16 &&
           ((head[i] >= '0' && head[i] <= '9') || (head[i] >= 'a' && head[i] <= 'f') ||
            (head[i] >= 'A' && head[i] <= 'F')))
        ++i;
    if (i == 0)
        return 0;
    // Blanks and an extension, then CR LF, within a short line.
    const std::size_t lf = head.find('\n', i);
    if (lf == std::string_view::npos || lf > 128 || head[lf - 1] != '\r')
        return 0;
    std::size_t k = i;
    while (head[k] == ' ' || head[k] == '\t')
        ++k;
    // k + 1 equals lf when only the carriage return is left. Anything else after the digits and
    // blanks must start with ";", so ordinary text that begins with a hex digit is turned down.
    if (k + 1 < lf && head[k] != ';')
        return 0;
    return lf + 1;
}

} // namespace qm::sniff
