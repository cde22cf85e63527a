// Which lines of a text contain one of a few patterns, found piece by piece
// with memory bounded by the piece and pattern sizes, whatever the length of
// a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace linefilter {

// The patterns in an "Additional infos" text: one per line (lines end in CR
// LF, CR or LF), empty lines dropped.
std::vector<std::string> patternsFrom(std::string_view addInfos);

// Reads a text given in pieces of any size, in order, and tells for each line
// whether it contains one of the patterns. A line ends after its LF; the last
// line may have none.
class LineMatcher {
public:
    // Letter case is ignored for ASCII letters only: the text's code page is
    // unknown.
    LineMatcher(std::vector<std::string> patterns, bool ignoreCase);

    // Told of each line as it ends: the offset just past its end, and whether
    // it contains a pattern.
    using LineSink = std::function<void(std::uint64_t end, bool matched)>;

    // Takes the next piece; tells `sink` of the lines that end in it.
    void feed(const char* p, std::size_t n, const LineSink& sink);
    // The end of the text: tells of the last line when it has no LF.
    void finish(const LineSink& sink);

private:
    bool search(std::string_view hay) const;
    void scan(const char* p, std::size_t n);

    std::vector<std::string> patterns_;
    bool ignoreCase_;
    std::size_t longest_ = 0;
    std::uint64_t pos_ = 0;       // bytes fed so far
    std::uint64_t lineStart_ = 0; // where the current line began
    bool matched_ = false;        // the current line matched already
    std::string tail_;            // its last bytes, for a match across pieces
    std::string folded_;          // a piece lower-cased, when case is ignored
    std::string joint_;           // tail_ joined to the start of a piece
};

} // namespace linefilter
