/*
 * Turns messages into length-prefixed frames and back. Encode writes a kind byte and that kind's
 * fields into a body, then puts the body's size in front. On the other side Reader::Feed gathers
 * bytes in whatever pieces they come, and Reader::Next cuts one frame off and gives its body to
 * parse, which takes the fields through Fields. The switches in Encode and parse must name the
 * same fields in the same order with the same bounds, so a change to one needs the matching change
 * in the other. Only Reader keeps state between calls.
 */
#include "plugins/hostprotocol.h"

#include <stdexcept>

namespace qm::hostproto {

namespace {

// Shifting fixes the byte order whatever the machine's own is: 300 (0x12C) goes out as 2C 01 00
// 00.
void putU32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8 & 0xff);
    out += static_cast<char>(v >> 16 & 0xff);
    out += static_cast<char>(v >> 24 & 0xff);
}

void putU64(std::string& out, std::uint64_t v) {
    putU32(out, static_cast<std::uint32_t>(v & 0xffffffffu));
    putU32(out, static_cast<std::uint32_t>(v >> 32));
}

// The bound is checked before the size is narrowed to 32 bits, so the written size is the true
// one.
void putText(std::string& out, std::string_view text, std::size_t max = MaxText) {
    if (text.size() > max)
        throw std::length_error("host message: text too long");
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void putFlag(std::string& out, bool flag) {
    out += static_cast<char>(flag ? 1 : 0);
}

// Reads the fields of one body in order; any shortfall marks it bad.
class Fields {
public:
    explicit Fields(std::string_view body) : rest_(body) {}

    bool ok() const { return ok_; }
    bool atEnd() const { return rest_.empty(); }

    // A shortfall gives 0 and consumes nothing. Since ok_ never turns true again, parse can read
    // on through the remaining fields and test once at the end.
    std::uint32_t u32() {
        if (rest_.size() < 4) {
            ok_ = false;
            return 0;
        }
        // The step through uint8_t matters where char is signed: a byte FF would otherwise widen
        // to FFFFFFFF and swamp the other three.
        const auto b = [this](std::size_t i) { return std::uint32_t(std::uint8_t(rest_[i])); };
        const std::uint32_t v = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
        rest_.remove_prefix(4);
        return v;
    }
    std::uint64_t u64() {
        // The low half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation; two u32() calls in one expression could swap the halves.
        const std::uint64_t low = u32();
        return low | std::uint64_t(u32()) << 32;
    }
    // A byte that must be 0 or 1.
    bool flag() {
        const std::string b = bytes(1);
        if (ok_ && b[0] != 0 && b[0] != 1)
            ok_ = false;
        return ok_ && b[0] == 1;
    }
    std::string bytes(std::size_t n) {
        if (!ok_ || rest_.size() < n) {
            ok_ = false;
            return {};
        }
        std::string s(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return s;
    }
    std::string text(std::size_t max = MaxText) {
        const std::uint32_t n = u32();
        // An oversized length fails here, before anything is copied; one within max but beyond the
        // remaining bytes fails in bytes().
        if (n > max)
            ok_ = false;
        return ok_ ? bytes(n) : std::string();
    }

private:
    std::string_view rest_;
    bool ok_ = true;
};

// The body must hold at least its kind byte, which Next ensures by refusing length 0. The message
// is reset first because callers may reuse one, and fields the new kind lacks would keep old
// values.
bool parse(std::string_view body, Direction direction, Message& m) {
    m = Message{};
    m.kind = static_cast<Kind>(body[0]);
    if (!Carries(direction, m.kind))
        return false;
    Fields f(body.substr(1));
    switch (m.kind) {
    case Kind::Load:
    case Kind::Refused:
    case Kind::Thrown:
        m.text = f.text();
        break;
    case Kind::Describe:
        m.number = f.u32();
        break;
    case Kind::Filter:
        m.number = f.u32();
        m.text = f.text();
        m.blocks = f.bytes(BlocksSize);
        m.status = static_cast<std::int32_t>(f.u32());
        m.length = static_cast<std::int64_t>(f.u64());
        m.finalUrl = f.text(MaxLongText);
        m.header = f.text(MaxLongText);
        break;
    case Kind::Hello:
        m.number = f.u32();
        break;
    case Kind::Accepted:
        m.number = f.u32();
        m.text = f.text();
        m.entry = f.text();
        break;
    case Kind::Text:
        m.present = f.flag();
        m.text = f.text();
        break;
    case Kind::Done:
        m.present = f.flag();
        m.number = f.u32();
        m.text = f.text(MaxRemark);
        // Nothing reported is nothing: one encoding for it.
        if (!m.present && (m.number != 0 || !m.text.empty()))
            return false;
        break;
    case Kind::Quit:
        break;
    }
    // The first test catches a payload too short, the second one too long, such as a Quit with a
    // byte after its kind.
    return f.ok() && f.atEnd();
}

} // namespace

bool Carries(Direction direction, Kind kind) {
    switch (kind) {
    case Kind::Load:
    case Kind::Describe:
    case Kind::Filter:
    case Kind::Quit:
        return direction == Direction::ToHost;
    case Kind::Hello:
    case Kind::Accepted:
    case Kind::Refused:
    case Kind::Text:
    case Kind::Done:
    case Kind::Thrown:
        return direction == Direction::ToProgram;
    }
    // Reached when a byte cast to Kind in parse matches no enumerator.
    return false;
}

std::string Encode(const Message& m) {
    std::string body(1, static_cast<char>(m.kind));
    switch (m.kind) {
    case Kind::Load:
    case Kind::Refused:
    case Kind::Thrown:
        putText(body, m.text);
        break;
    case Kind::Describe:
    case Kind::Hello:
        putU32(body, m.number);
        break;
    case Kind::Filter:
        // Blocks travel without a size of their own, so a wrong length would shift every field
        // after them.
        if (m.blocks.size() != BlocksSize)
            throw std::length_error("host message: blocks of the wrong size");
        putU32(body, m.number);
        putText(body, m.text);
        body += m.blocks;
        putU32(body, static_cast<std::uint32_t>(m.status));
        putU64(body, static_cast<std::uint64_t>(m.length));
        putText(body, m.finalUrl, MaxLongText);
        putText(body, m.header, MaxLongText);
        break;
    case Kind::Accepted:
        putU32(body, m.number);
        putText(body, m.text);
        putText(body, m.entry);
        break;
    case Kind::Text:
        putFlag(body, m.present);
        putText(body, m.text);
        break;
    case Kind::Done:
        if (!m.present && (m.number != 0 || !m.text.empty()))
            throw std::length_error("host message: a report from no plug-in");
        putFlag(body, m.present);
        putU32(body, m.number);
        putText(body, m.text, MaxRemark);
        break;
    case Kind::Quit:
        break;
    }
    std::string frame;
    frame.reserve(4 + body.size());
    // The size counts the kind byte but not these four bytes: a Quit is 01 00 00 00 51.
    putU32(frame, static_cast<std::uint32_t>(body.size()));
    frame += body;
    return frame;
}

std::string_view Capped(std::string_view text, std::size_t max) {
    return text.substr(0, max);
}

std::string_view CutText(std::string_view text, std::size_t max) {
    if (text.size() <= max)
        return text;
    // Back to the first byte of the character that would be cut (a continuation byte is
    // 10xxxxxx; a character has at most three of them).
    std::size_t end = max;
    // With max 4, "abc" followed by C3 A9 has five bytes: text[4] is A9, a continuation byte, so
    // end drops to 3 and "abc" is left. Reading text[end] is in range because the text is longer
    // than max.
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
        --end;
    return text.substr(0, end);
}

void Reader::Feed(std::string_view bytes) {
    if (failed_)
        return;
    // What was handed out goes once it is a good part of the buffer, so the buffer
    // stays about one frame long however long the exchange runs.
    if (at_ > 0 && at_ >= buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
    }
    buffer_ += bytes;
}

Reader::Status Reader::Next(Message& out) {
    if (failed_)
        return Status::Malformed;
    const std::string_view rest = std::string_view(buffer_).substr(at_);
    if (rest.size() < 4)
        return Status::NeedMore;
    const auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(rest[i])); };
    const std::uint32_t length = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    // Checked before waiting for the body, so a bad length fails as soon as its four bytes are in.
    if (length == 0 || length > MaxFrame) {
        failed_ = true;
        return Status::Malformed;
    }
    // at_ stays put here, so the next call reads the same length again. A body of 5 with 8 bytes
    // at hand has only 4 of them and waits.
    if (rest.size() - 4 < length)
        return Status::NeedMore;
    if (!parse(rest.substr(4, length), direction_, out)) {
        failed_ = true;
        return Status::Malformed;
    }
    at_ += 4 + length;
    return Status::Ready;
}

} // namespace qm::hostproto
