// The HTML scanner on any bytes: what it finds never depends on how the
// document is split into reads, the insertion point lies inside the
// document, and the attribute escaping leaves no character that could end
// the attribute and reads back to the original text. Any bytes as an address give
// no folder, or one that begins as the address does and ends with "/".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "htmlbase.h"

namespace {

struct Found {
    bool html;
    bool base;
    uint64_t at;
    bool operator==(const Found&) const = default;
};

Found scan(std::string_view doc, size_t piece) {
    basehref::Scanner s;
    for (size_t at = 0; at < doc.size() && !s.settled(); at += piece)
        s.feed(doc.data() + at, doc.size() - at < piece ? doc.size() - at : piece);
    s.finish();
    return {s.looksLikeHtml(), s.hasBase(), s.insertAt()};
}

std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        bool known = false;
        for (auto [entity, c] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                 {"&quot;", '"'},
                                 {"&#39;", '\''},
                                 {"&lt;", '<'},
                                 {"&gt;", '>'}}) {
            if (s.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size();
                known = true;
                break;
            }
        }
        if (!known)
            abort(); // a bare "&" in the escaped text
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    size_t piece = 1 + data[0] % 13;
    std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);

    Found whole = scan(doc, doc.size() + 1);
    if (!(scan(doc, piece) == whole))
        abort();
    if (whole.at > doc.size())
        abort();

    std::string escaped = basehref::escapeAttribute(doc);
    if (escaped.find_first_of("\"'<>") != std::string::npos || unescape(escaped) != doc)
        abort();
    std::string element = basehref::baseElement(
        basehref::folderOf(doc.substr(0, doc.size() / 2), doc.substr(doc.size() / 2)));
    if (element.rfind("<base href=\"http://", 0) != 0 ||
        element.substr(element.size() - 2) != "\">")
        abort();

    const std::string folder = basehref::folderOf(doc);
    if (!folder.empty()) {
        const size_t scheme = doc.find("://");
        const size_t pathAt = doc.find_first_of("/?#", scheme + 3);
        const size_t kept = folder.size() - 1; // the last "/" may be added
        if (folder.back() != '/' || folder.substr(0, kept) != doc.substr(0, kept) ||
            folder.compare(0, scheme + 3, doc.substr(0, scheme + 3)) != 0 ||
            (pathAt != std::string_view::npos && folder.size() < pathAt + 1) ||
            folder.find_first_of("?#", scheme + 3) != std::string::npos)
            abort();
    }
    return 0;
}
