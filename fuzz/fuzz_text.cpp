// The URL functions and the text helpers on arbitrary bytes, checked against their
// invariants and against simple reference versions.
//
// Input: the low 3 bits of byte 0 give a pattern length L; the next L bytes are the
// pattern; the rest is the text. The text is split as a URL, cut into words with a
// space and with a CR as separator, and searched for the pattern.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/urlparts.h"
#include "textutil/texttools.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "text helpers: %s\n", what);
        std::abort();
    }
}

bool startsWith(const std::string& s, char c) {
    return !s.empty() && s.front() == c;
}

void urlParts(const std::string& url) {
    const std::string path = UrlPath(url);
    const std::string file = UrlFile(url);
    const std::string pathAndFile = UrlPathAndFile(url);
    check(startsWith(path, '/') && path.back() == '/', "path does not start and end with /");
    check(startsWith(pathAndFile, '/'), "path-and-file does not start with /");
    check(file.find('/') == std::string::npos, "file holds a /");

    // The text after the scheme, its leading "/" skipped, and the text after the host.
    const std::size_t colon = url.find(':');
    check(UrlProtocol(url) == (colon == std::string::npos ? "http" : url.substr(0, colon)),
          "protocol");
    std::string r = colon == std::string::npos ? url : url.substr(colon + 1);
    r.erase(0, std::min(r.size(), r.find_first_not_of('/')));
    const std::size_t slash = r.find('/');
    check(UrlHost(url) == r.substr(0, slash), "host");
    const std::string t = slash == std::string::npos ? std::string() : r.substr(slash + 1);
    check(pathAndFile == "/" + t, "path-and-file is not / and the text after the host");
    // A doubled "/" anywhere after the host, the one that ends the host included,
    // is the one case where the two do not add up.
    if (pathAndFile.find("//") == std::string::npos)
        check(path + file == pathAndFile, "path and file do not make path-and-file");
}

// Counting word by word, cutting after the first separator each time.
int stepwiseWordCount(const std::string& text) {
    std::string t = TrimSeparators(text);
    int count = 0;
    while (!t.empty()) {
        std::size_t p = t.find(WordSeparator);
        t = p == std::string::npos ? std::string() : TrimSeparators(t.substr(p + 1));
        ++count;
    }
    return count;
}

void words(const std::string& text, char separator) {
    WordSeparator = separator;
    const std::vector<std::string_view> all = Words(text);
    const int count = WordCount(text);
    check(count == static_cast<int>(all.size()), "WordCount differs from the number of Words");
    check(WordsSeparatedBy(text, separator) == all, "WordsSeparatedBy differs from Words");
    if (text.size() <= 512)
        check(stepwiseWordCount(text) == count, "WordCount differs from cutting word by word");

    std::string joined, bare;
    for (std::string_view w : all) {
        check(!w.empty() && w.find(separator) == std::string_view::npos, "bad word");
        joined.append(w);
    }
    std::remove_copy(text.begin(), text.end(), std::back_inserter(bare), separator);
    check(joined == bare, "words do not make the text");

    // GetWord for the first and last few indexes (each call is linear).
    for (int i = 1; i <= count; ++i) {
        if (i > 8 && i <= count - 8)
            i = count - 8;
        check(GetWord(i, text) == all[static_cast<std::size_t>(i - 1)],
              "GetWord differs from Words");
    }
    check(GetWord(0, text).empty() && GetWord(-1, text).empty() && GetWord(count + 1, text).empty(),
          "GetWord out of range not empty");

    const std::size_t b = text.find_first_not_of(separator);
    const std::string trimmed = b == std::string::npos
                                    ? std::string()
                                    : text.substr(b, text.find_last_not_of(separator) - b + 1);
    check(TrimSeparators(text) == trimmed, "TrimSeparators");
    WordSeparator = ' ';
}

void substrings(const std::string& pattern, const std::string& text) {
    const int count = CountOf(pattern, text);
    if (pattern.empty()) {
        check(count == 0 && NthPos(pattern, text, 1) == 0, "empty pattern found");
        check(ReplaceAll(text, pattern, "") == text, "empty pattern replaced");
        return;
    }
    if (count == 0) {
        check(NthPos(pattern, text, 1) == 0 && TextBefore(pattern, text).empty(),
              "missing pattern found");
    } else {
        check(TextBefore(pattern, text) + pattern + TextAfter(pattern, text) == text,
              "TextBefore, pattern, TextAfter do not make the text");
        check(TextBeforeNth(pattern, text, count) + pattern + TextAfterNth(pattern, text, count) ==
                  text,
              "TextBeforeNth, pattern, TextAfterNth do not make the text");
        check(NthPos(pattern, text, count + 1) == 0, "more occurrences than CountOf");
        std::size_t previousEnd = 0;
        for (int k = 1; k <= std::min(count, 16); ++k) {
            const int p = NthPos(pattern, text, k);
            check(p >= 1 && static_cast<std::size_t>(p - 1) >= previousEnd &&
                      text.compare(static_cast<std::size_t>(p - 1), pattern.size(), pattern) == 0,
                  "NthPos is no later occurrence");
            previousEnd = static_cast<std::size_t>(p - 1) + pattern.size();
        }
    }

    const std::string removed = ReplaceAll(text, pattern, "");
    check(removed.find(pattern) == std::string::npos, "ReplaceAll left an occurrence");
    if (text.size() <= 2048) {
        // Search again from the start after every removal.
        std::string naive = text;
        for (std::size_t p; (p = naive.find(pattern)) != std::string::npos;)
            naive.erase(p, pattern.size());
        check(removed == naive, "ReplaceAll differs from removing one by one");
    }

    const int len = static_cast<int>(text.size());
    const int from = static_cast<unsigned char>(pattern[0]) % (len + 3) - 1;
    const int to = static_cast<unsigned char>(pattern.back()) % (len + 3) - 1;
    const bool fits = len > 0 && from >= 1 && from <= len && to <= len && to >= from;
    check(CopyRange(text, from, to) == (fits ? text.substr(static_cast<std::size_t>(from - 1),
                                                           static_cast<std::size_t>(to - from + 1))
                                             : std::string()),
          "CopyRange");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t l = data[0] & 7u;
    if (size < 1 + l)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::string pattern(bytes + 1, l);
    const std::string text(bytes + 1 + l, size - 1 - l);

    urlParts(text);
    words(text, ' ');
    words(text, '\r');
    substrings(pattern, text);
    check(Cut255(text) == text.substr(0, 255), "Cut255");
    return 0;
}
