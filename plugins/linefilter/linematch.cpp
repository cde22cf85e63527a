/*
 * Splits the user's text into patterns and decides, line by line, whether a text fed in pieces
 * contains one of them. For each stretch of a line, feed calls scan, which records a hit in
 * matched_; at a LF the sink gets the verdict and the line's state is reset. Pieces must come in
 * order, with finish called last, since offsets are counted from the bytes fed.
 */
#include "linematch.h"

#include <algorithm>
#include <cstring>

namespace linefilter {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::vector<std::string> patternsFrom(std::string_view addInfos) {
    std::vector<std::string> patterns;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= addInfos.size(); ++i) {
        if (i == addInfos.size() || addInfos[i] == '\r' || addInfos[i] == '\n') {
            // Between the CR and LF of a CR LF pair i equals start, so the pair adds no empty
            // pattern.
            if (i > start)
                patterns.emplace_back(addInfos.substr(start, i - start));
            start = i + 1;
        }
    }
    return patterns;
}

LineMatcher::LineMatcher(std::vector<std::string> patterns, bool ignoreCase)
    : patterns_(std::move(patterns)), ignoreCase_(ignoreCase) {
    for (std::string& p : patterns_) {
        if (ignoreCase_)
            std::transform(p.begin(), p.end(), p.begin(), lower);
        longest_ = std::max(longest_, p.size());
    }
}

bool LineMatcher::search(std::string_view hay) const {
    for (const std::string& p : patterns_)
        if (hay.find(p) != std::string_view::npos)
            return true;
    return false;
}

// Looks for the patterns in one stretch of the current line, including the
// matches that begin in the stretch before it.
void LineMatcher::scan(const char* p, std::size_t n) {
    if (matched_ || longest_ == 0 || n == 0)
        return;
    std::string_view piece(p, n);
    if (!tail_.empty()) {
        joint_.assign(tail_);
        // With "abcd" split as "xxab" and "cdyy", tail_ is "xab" and joint_ becomes "xabcdy",
        // which holds the match.
        joint_.append(piece.substr(0, std::min(n, longest_ - 1)));
        if (search(joint_)) {
            matched_ = true;
            return;
        }
    }
    if (search(piece)) {
        matched_ = true;
        return;
    }
    // Keep the last longest-1 bytes of the line: a match can start there.
    std::size_t keep = longest_ - 1;
    if (n >= keep) {
        tail_.assign(piece.substr(n - keep));
    } else {
        // A stretch shorter than keep adds to the older tail, as a match may span several small
        // pieces.
        tail_.append(piece);
        if (tail_.size() > keep)
            tail_.erase(0, tail_.size() - keep);
    }
}

void LineMatcher::feed(const char* p, std::size_t n, const LineSink& sink) {
    const char* text = p;
    if (ignoreCase_) {
        folded_.resize(n);
        std::transform(p, p + n, folded_.begin(), lower);
        text = folded_.data();
    }
    std::size_t at = 0;
    while (at < n) {
        const void* lf = std::memchr(text + at, '\n', n - at);
        std::size_t end =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1 : n;
        scan(text + at, end - at);
        if (lf) {
            sink(pos_ + end, matched_);
            lineStart_ = pos_ + end;
            matched_ = false;
            tail_.clear();
        }
        at = end;
    }
    // Added only after the loop, because the offsets given to the sink are pos_ plus a position
    // within this piece.
    pos_ += n;
}

void LineMatcher::finish(const LineSink& sink) {
    if (pos_ > lineStart_) {
        sink(pos_, matched_);
        lineStart_ = pos_;
        matched_ = false;
        tail_.clear();
    }
}

} // namespace linefilter
