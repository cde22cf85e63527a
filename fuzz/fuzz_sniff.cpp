// What a downloaded file holds, the viewer's pages about it and the name Save as
// proposes, on arbitrary bytes, checked against their invariants.
//
// Input: the low 6 bits of byte 0 give a length L; the next L bytes are the
// server's Content-Type value; the rest is the file's content (also read as an
// address's path and as a Content-Disposition value).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "result/savename.h"
#include "result/sniff.h"
#include "result/viewerpages.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "sniff: %s\n", what);
        std::abort();
    }
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

void verdict(std::string_view head, std::string_view serverType) {
    using qm::sniff::Kind;
    const qm::sniff::Verdict v = qm::sniff::classify(head, serverType);
    check(!v.type.empty(), "no type");
    switch (v.kind) {
    case Kind::Html:
        check(v.type == "text/html" || v.type == "application/xhtml+xml", "page type");
        break;
    case Kind::Text:
        check(v.type == "text/plain", "text type");
        // Bytes no text holds, unless a byte order mark says UTF-16 (or UTF-8).
        check(!qm::sniff::looksBinary(head.substr(0, qm::sniff::HeaderBytes)) ||
                  startsWith(head, "\xFE\xFF") || startsWith(head, "\xFF\xFE") ||
                  startsWith(head, "\xEF\xBB\xBF"),
              "binary bytes shown as text");
        break;
    case Kind::Picture:
        check(startsWith(v.type, "image/"), "picture type");
        break;
    case Kind::Other:
        check(!startsWith(v.type, "image/") && v.type != "text/html", "explained type");
        break;
    }
    check(v.fromServer || v.charset.empty(), "charset without the server's type");
    // Without a usable type from the server, the content alone decides.
    if (!v.fromServer) {
        const qm::sniff::Verdict alone = qm::sniff::classify(head);
        check(alone.kind == v.kind && alone.type == v.type,
              "server type changed a content verdict");
    }
    // Only the first bytes count.
    if (head.size() > qm::sniff::HeaderBytes)
        check(qm::sniff::unknownType(head) ==
                  qm::sniff::unknownType(head.substr(0, qm::sniff::HeaderBytes)),
              "bytes past the header counted");
}

void pages(std::string_view head) {
    const std::size_t data = qm::sniff::chunkedDataOffset(head);
    check(data <= head.size(), "chunk data past the end");
    const std::string page = qm::pages::unsupported(head, head.size(), true);
    check(page.find("<script") == std::string::npos, "a script in our page");
    check(!qm::sniff::describe(qm::sniff::unknownType(head)).empty(), "no description");
    // Every "<" of the text is escaped: the only tags are the page's own.
    const auto tags = [](const std::string& html) {
        std::size_t n = 0;
        for (char c : html)
            n += c == '<';
        return n;
    };
    check(tags(qm::pages::partialText(head, 1, 2)) == tags(qm::pages::partialText({}, 1, 2)),
          "markup of the text left in the page");
}

// The rest read as an address's path and as a Content-Disposition value: whatever
// it holds, the name is one visible file name, and cleaning it again changes nothing.
void saveName(std::string_view input) {
    const std::string names[] = {
        qm::ResponseFileName({}, "http://h/" + std::string(input)),
        qm::ResponseFileName({std::string(input)}, "http://h/x"),
        qm::CleanFileName(input),
    };
    for (const std::string& name : names) {
        check(name.size() <= 255, "name too long");
        check(name.empty() || (name[0] != '.' && name[0] != ' '), "hidden name");
        check(qm::sniff::isUtf8(name + 'a'), "name not UTF-8 throughout");
        for (char c : name) {
            const unsigned char u = static_cast<unsigned char>(c);
            check(c != '/' && c != '\\' && u >= 0x20 && u != 0x7F,
                  "path or control byte in the name");
        }
        check(name.find("\xE2\x80\xAE") == std::string::npos, "an override left in the name");
        check(qm::CleanFileName(name) == name, "cleaning twice changed the name");
        check(!qm::ProposedSaveName(name, "text/plain").empty(), "no name proposed");
    }
}

void contentType(std::string_view value) {
    const qm::sniff::ContentType t = qm::sniff::parseContentType(value);
    if (t.essence.empty()) {
        check(t.charset.empty(), "charset without a type");
        return;
    }
    const std::size_t slash = t.essence.find('/');
    check(slash != std::string::npos && slash > 0 && slash + 1 < t.essence.size() &&
              t.essence.find('/', slash + 1) == std::string::npos,
          "essence is not type/subtype");
    for (char c : t.essence)
        check(!(c >= 'A' && c <= 'Z'), "essence not lower case");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t l = data[0] & 63u;
    if (size < 1 + l)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string_view serverType(bytes + 1, l);
    const std::string_view content(bytes + 1 + l, size - 1 - l);
    verdict(content, serverType);
    pages(content);
    saveName(content);
    contentType(serverType);
    return 0;
}
