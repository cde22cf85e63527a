// The line matcher on any text and patterns: fed in pieces of any size it
// decides every line exactly as a plain search over the whole line does.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linematch.h"

namespace {

using Decisions = std::vector<std::pair<uint64_t, bool>>;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The whole text at once, line by line, the simplest way.
Decisions reference(std::string_view text, const std::vector<std::string>& patterns,
                    bool ignoreCase) {
    Decisions d;
    size_t start = 0;
    while (start < text.size()) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string line(text.substr(start, end - start));
        bool matched = false;
        for (std::string p : patterns) {
            if (ignoreCase) {
                for (char& c : line)
                    c = lower(c);
                for (char& c : p)
                    c = lower(c);
            }
            matched = matched || line.find(p) != std::string::npos;
        }
        d.emplace_back(end, matched);
        start = end;
    }
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    bool ignoreCase = data[0] & 1;
    size_t piece = 1 + data[0] / 2 % 17;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // "Additional infos" up to the first NUL (at most 255 bytes), the text after it.
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos || nul > 255)
        return 0;
    std::vector<std::string> patterns = linefilter::patternsFrom(rest.substr(0, nul));
    for (const std::string& p : patterns)
        if (p.empty() || p.find_first_of("\r\n") != std::string::npos)
            abort();
    std::string_view text = rest.substr(nul + 1);

    Decisions got;
    linefilter::LineMatcher m(patterns, ignoreCase);
    auto sink = [&got](uint64_t end, bool matched) { got.emplace_back(end, matched); };
    for (size_t at = 0; at < text.size(); at += piece)
        m.feed(text.data() + at, text.size() - at < piece ? text.size() - at : piece, sink);
    m.finish(sink);
    if (got != reference(text, patterns, ignoreCase))
        abort();
    return 0;
}
