#include "textutil/texttools.h"

char WordSeparator = ' ';

namespace {

// Position (from 1) of the first occurrence of pattern in text at or after index from (0-based),
// or 0. An empty pattern never occurs.
std::size_t findFrom(const std::string& pattern, const std::string& text, std::size_t from) {
    if (pattern.empty() || from > text.size())
        return 0;
    std::size_t p = text.find(pattern, from);
    return p == std::string::npos ? 0 : p + 1;
}

// Calls f with each word of text in order until f returns false.
template <typename F> void forEachWord(std::string_view text, char separator, F f) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && text[i] == separator)
            ++i;
        if (i == n)
            return;
        std::size_t j = text.find(separator, i);
        if (j == std::string_view::npos)
            j = n;
        if (!f(text.substr(i, j - i)))
            return;
        i = j;
    }
}

} // namespace

std::string TrimSeparators(const std::string& text) {
    std::size_t b = text.find_first_not_of(WordSeparator);
    if (b == std::string::npos)
        return std::string();
    std::size_t e = text.find_last_not_of(WordSeparator);
    return text.substr(b, e - b + 1);
}

std::vector<std::string_view> WordsSeparatedBy(std::string_view text, char separator) {
    std::vector<std::string_view> words;
    forEachWord(text, separator, [&words](std::string_view w) {
        words.push_back(w);
        return true;
    });
    return words;
}

std::vector<std::string_view> Words(std::string_view text) {
    return WordsSeparatedBy(text, WordSeparator);
}

int WordCount(const std::string& text) {
    // Counts the runs of non-separators; the same count as cutting word by word.
    int count = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == WordSeparator) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

std::string GetWord(int n, const std::string& text) {
    std::string word;
    if (n > 0) {
        // Stops at the word asked for: no list of the words before it is built.
        forEachWord(text, WordSeparator, [&n, &word](std::string_view w) {
            if (--n > 0)
                return true;
            word = w;
            return false;
        });
    }
    return word;
}

std::string CopyRange(const std::string& text, int from, int to) {
    const int len = static_cast<int>(text.size());
    if (text.empty() || from < 1 || from > len || to > len || to < from)
        return std::string();
    return text.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1));
}

std::string TextBefore(const std::string& pattern, const std::string& text) {
    std::size_t p = findFrom(pattern, text, 0);
    if (p <= 1)
        return std::string();
    return text.substr(0, p - 1);
}

std::string TextAfter(const std::string& pattern, const std::string& text) {
    return TextAfterNth(pattern, text, 1);
}

int CountOf(const std::string& pattern, const std::string& text) {
    if (pattern.empty())
        return 0;
    int count = 0;
    std::size_t from = 0;
    while (std::size_t p = findFrom(pattern, text, from)) {
        ++count;
        from = p - 1 + pattern.size();
    }
    return count;
}

int NthPos(const std::string& pattern, const std::string& text, int n) {
    if (pattern.empty())
        return 0;
    if (n < 1)
        n = 1;
    std::size_t from = 0;
    std::size_t p = 0;
    for (int i = 0; i < n; ++i) {
        p = findFrom(pattern, text, from);
        if (p == 0)
            return 0;
        from = p - 1 + pattern.size();
    }
    return static_cast<int>(p);
}

std::string TextBeforeNth(const std::string& pattern, const std::string& text, int n) {
    int q = NthPos(pattern, text, n);
    if (q <= 1)
        return std::string();
    return text.substr(0, static_cast<std::size_t>(q - 1));
}

std::string TextAfterNth(const std::string& pattern, const std::string& text, int n) {
    int q = NthPos(pattern, text, n);
    // As in TextAfter, a missing occurrence counts as position 0.
    std::size_t start = q == 0 ? (pattern.empty() ? 0 : pattern.size() - 1)
                               : static_cast<std::size_t>(q - 1) + pattern.size();
    if (start >= text.size())
        return std::string();
    return text.substr(start);
}

std::string ReplaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement) {
    if (pattern.empty() || text.empty())
        return text;
    const std::size_t m = pattern.size();
    if (replacement.empty()) {
        // Each removal can join a new occurrence only across its own gap, so one
        // left-to-right pass that re-checks the joined tail gives the same result
        // as searching again from the start after every removal.
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            out.push_back(c);
            if (out.size() >= m && out.compare(out.size() - m, m, pattern) == 0)
                out.resize(out.size() - m);
        }
        return out;
    }
    if (replacement.find(pattern) != std::string::npos) {
        // Searching again from the start would find the pattern inside what the last
        // pass put in, for ever: replace each occurrence of the original text once.
        std::string out;
        std::size_t from = 0;
        for (std::size_t p; (p = text.find(pattern, from)) != std::string::npos; from = p + m)
            out.append(text, from, p - from).append(replacement);
        return out.append(text, from);
    }
    // Each pass takes the first occurrence of the whole working text. The text before a
    // replaced occurrence held none, so the next first occurrence cannot start more than
    // m - 1 bytes before it: searching from there finds the same one. A replacement at
    // least as long as the pattern can still form it again with its neighbours pass after
    // pass (growing the text each time); no caller passes one, and the cap keeps it finite.
    std::string work = text;
    std::size_t from = 0;
    for (long passes = 0; passes < 1000000; ++passes) {
        std::size_t p = work.find(pattern, from);
        if (p == std::string::npos)
            break;
        work.replace(p, m, replacement);
        from = p >= m - 1 ? p - (m - 1) : 0;
    }
    return work;
}

bool IsBitSet(int index, std::int32_t mask) {
    // Modulo 32, also for indexes at the ends of the int range.
    unsigned bit = (static_cast<unsigned>(index) - 1u) & 31u;
    return (static_cast<std::uint32_t>(mask) >> bit) & 1u;
}

std::string Cut255(const std::string& text) {
    return text.size() > 255 ? text.substr(0, 255) : text;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
