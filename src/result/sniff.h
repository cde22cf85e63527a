// What a downloaded file holds, told from its first bytes and, when the file is
// still the body the server sent, from the response's Content-Type. Plain C++ on
// bytes: no files, no Qt, so it is tested as a table and fuzzed.
//
// Content alone follows the WHATWG MIME Sniffing Standard's rules for identifying
// an unknown MIME type (scriptable content allowed), with two additions: a page that
// starts with a heading of any level (<h2> to <h6>, not only <h1>) is HTML too, and a
// few bells, backspaces or vertical tabs in readable text leave it text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qm::sniff {

// Bytes of the file's start that the rules look at (the standard's resource header).
constexpr std::size_t HeaderBytes = 1445;

// The MIME type (essence, lower case) of head by the rules for an unknown type:
// "text/html", "text/xml", "application/pdf", "image/png", "application/x-gzip",
// "text/plain", "application/octet-stream"...
std::string_view unknownType(std::string_view head);

// The image type of head by the standard's image patterns; empty when none matches.
std::string_view imageType(std::string_view head);

// head is no text: it holds a byte that no text holds (control bytes other than TAB,
// LF, FF, CR and ESC), or more bells, backspaces and vertical tabs than a text
// shows (over one in 16 bytes).
bool looksBinary(std::string_view head);

// text is UTF-8 throughout; a sequence cut off by the end of text still counts.
bool isUtf8(std::string_view text);

// A Content-Type value split into its lower-case essence and its charset parameter.
struct ContentType {
    std::string essence; // empty when the value does not parse
    std::string charset; // as given, quotes removed; empty when absent
};
ContentType parseContentType(std::string_view value);

// How the viewer shows a file.
enum class Kind {
    Html,    // a page
    Text,    // plain text
    Picture, // an image the engine draws
    Other,   // nothing the engine shows: the program explains what the file is
};

struct Verdict {
    Verdict() = default;
    Verdict(Kind k, std::string t, std::string c = {}, bool server = false)
        : kind(k), type(std::move(t)), charset(std::move(c)), fromServer(server) {}
    Kind kind = Kind::Other;
    std::string type;        // MIME essence the file is served with (or described as)
    std::string charset;     // from the server, when its Content-Type was used; else empty
    bool fromServer = false; // the server's Content-Type decided
};

// Classifies head (the file's first HeaderBytes bytes or fewer). serverType is the
// response's Content-Type when the file is still the body the server sent, else
// empty. The server's type is used when the content agrees with it: HTML or a text
// type for text content, an image type for image content; otherwise, and without
// it, the content decides.
Verdict classify(std::string_view head, std::string_view serverType = {});

// Words for a user saying what a file of this type is: "gzip-compressed data",
// "a PDF document", "binary data"...
std::string describe(std::string_view type);

// When head looks like the start of chunked transfer framing (a hexadecimal size
// line, then data), the offset of the data; else 0.
std::size_t chunkedDataOffset(std::string_view head);

} // namespace qm::sniff
