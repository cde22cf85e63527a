/*
 * Strips chunk framing with a state machine that takes one byte at a time, so a piece may end
 * anywhere, even inside a size or between CR and LF. step handles the framing and, at the end of a
 * size line, moves to Data with remaining_ set; takeData counts that down and returns to framing.
 * A caller either uses decode, or alternates readFraming and takeData while it moves the data
 * itself. Error is final, and input is whole only if complete() holds at its end.
 */
#include "chunkdecode.h"

#include <cstring>

namespace chunked {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// "gzip, chunked;x=1" is true and "chunked, gzip" is false. A trailing comma changes nothing,
// since empty items don't replace the last one.
bool namesChunked(std::string_view te) {
    // The list may hold empty elements ("gzip, , chunked"); the last non-empty
    // one counts, without its parameters.
    std::string_view last;
    while (!te.empty()) {
        std::size_t comma = te.find(',');
        std::string_view item = trimBlanks(te.substr(0, comma));
        if (!item.empty())
            last = item;
        te = comma == std::string_view::npos ? std::string_view() : te.substr(comma + 1);
    }
    last = trimBlanks(last.substr(0, last.find(';')));
    constexpr std::string_view name = "chunked";
    if (last.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = last[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i])
            return false;
    }
    return true;
}

std::size_t Decoder::decode(char* buf, std::size_t n) {
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < n && state_ != State::Error) {
        if (state_ != State::Data) {
            in += readFraming(buf + in, n - in);
            continue;
        }
        std::size_t take = n - in;
        if (take > remaining_)
            take = static_cast<std::size_t>(remaining_);
        // out never passes in, so data only moves towards the front and unread input is not
        // overwritten. The ranges may overlap, hence memmove.
        if (out != in)
            std::memmove(buf + out, buf + in, take);
        in += take;
        out += take;
        takeData(take);
    }
    return out;
}

// Stops right behind the LF of a size line, so p plus the result is the first data byte. A byte
// that causes an error is counted as consumed.
std::size_t Decoder::readFraming(const char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && state_ != State::Data && state_ != State::Error)
        step(p[i++]);
    return i;
}

// n must not exceed remaining_, or the unsigned subtraction wraps. A chunk may be taken in parts;
// the last one makes its line end due.
void Decoder::takeData(std::uint64_t n) {
    remaining_ -= n;
    if (remaining_ == 0)
        state_ = State::DataCR;
}

void Decoder::step(char c) {
    // The size line is over: a zero size is the last chunk, trailer fields follow.
    auto sizeLineEnd = [this] {
        // Data is entered only with a nonzero size, so decode advances on each pass. size_ is
        // cleared because the next chunk's digits are shifted into it.
        if (size_ == 0) {
            state_ = State::TrailerStart;
        } else {
            remaining_ = size_;
            size_ = 0;
            state_ = State::Data;
        }
    };
    switch (state_) {
    case State::SizeStart:
    case State::Size: {
        int v = hexValue(c);
        if (v >= 0) {
            // Another digit would push the top four bits out. Leading zeros don't count towards
            // this limit. "1A" gives 1, then 1 * 16 + 10 = 26.
            if (size_ > (UINT64_MAX >> 4)) {
                state_ = State::Error;
                break;
            }
            size_ = (size_ << 4) | static_cast<unsigned>(v);
            state_ = State::Size;
        } else if (state_ == State::SizeStart) {
            state_ = State::Error;
        } else if (isBlank(c)) {
            state_ = State::SizeSpace;
        } else if (c == ';') {
            state_ = State::Extension;
        } else if (c == '\r') {
            state_ = State::SizeLF;
        } else if (c == '\n') {
            sizeLineEnd();
        } else {
            state_ = State::Error;
        }
        break;
    }
    case State::SizeSpace:
        if (c == ';')
            state_ = State::Extension;
        else if (c == '\r')
            state_ = State::SizeLF;
        else if (c == '\n')
            sizeLineEnd();
        else if (!isBlank(c))
            state_ = State::Error;
        break;
    case State::Extension:
        if (c == '\r')
            state_ = State::SizeLF;
        else if (c == '\n')
            sizeLineEnd();
        break;
    case State::SizeLF:
        if (c == '\n')
            sizeLineEnd();
        else
            state_ = State::Error;
        break;
    // A size that disagrees with the data can show here: after "3" and a line end, "Wiki" leaves
    // "i" where the line end is due, an error.
    case State::DataCR:
        if (c == '\r')
            state_ = State::DataLF;
        else if (c == '\n')
            state_ = State::SizeStart;
        else
            state_ = State::Error;
        break;
    case State::DataLF:
        state_ = c == '\n' ? State::SizeStart : State::Error;
        break;
    case State::TrailerStart:
        if (c == '\r')
            state_ = State::TrailerLF;
        else if (c == '\n')
            state_ = State::Done;
        else
            state_ = State::TrailerLine;
        break;
    // A CR needs no state here, as the LF after it ends the line; only a CR at the start of a line
    // marks the final empty one.
    case State::TrailerLine:
        if (c == '\n')
            state_ = State::TrailerStart;
        break;
    case State::TrailerLF:
        state_ = c == '\n' ? State::Done : State::Error;
        break;
    case State::Done:
        // Nothing may follow the body: bytes after it mean this was not
        // one chunked body.
        state_ = State::Error;
        break;
    case State::Data:
    case State::Error:
        break;
    }
}

} // namespace chunked
