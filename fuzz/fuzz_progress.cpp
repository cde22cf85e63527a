// The transfer's figures and its outcome line on arbitrary values and texts, checked
// against their formats and invariants.
//
// Input: 8 bytes each of a byte count, a total, a rate (a double's bits) and a duration;
// then byte groups of 9 (a signed time step of 1 byte, a count of 4 bytes, a total of
// 4 bytes) fed to the meter until a group starts with 0xFF; the rest is the outcome's
// texts, separated by 0x00, with its flags and numbers in the first 4 bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "download/outcome.h"
#include "download/progress.h"

namespace {

// Aborts rather than returning, so that the fuzzer records the input as a crash. The text is
// printed with %s and therefore ends at its first NUL.
void check(bool ok, const char* what, const std::string& text = std::string()) {
    if (!ok) {
        std::fprintf(stderr, "progress: %s: [%s]\n", what, text.c_str());
        std::abort();
    }
}

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    // Reads little-endian: bytes 01 02 give 0x0201, which is 513. When the input runs out the
    // missing high bytes stay zero, so short inputs still work. At most 8 bytes may be asked for,
    // since a larger shift is undefined.
    std::uint64_t take(std::size_t bytes) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes && n > 0; ++i, ++p, --n)
            v |= std::uint64_t(*p) << (8 * i);
        return v;
    }
};

// Every character valid UTF-8, none a control, line separator or direction mark.
std::size_t checkedCharacters(const std::string& s) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
        // Must come before the continuation bytes are read, as it keeps s[i + k] inside the
        // string.
        check(len > 0 && i + len <= s.size(), "not UTF-8", s);
        // The mask drops the length bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
        // 4.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            check((t & 0xC0) == 0x80, "not UTF-8", s);
            c = (c << 6) | (t & 0x3F);
        }
        // Smallest code point for each length, which rejects overlong forms: C0 80 decodes to 0,
        // below 0x80.
        static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        check(c >= least[len] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF), "bad code point", s);
        check(c >= 0x20 && !(c >= 0x7F && c <= 0x9F), "control character", s);
        check(c != 0x061C && c != 0x200E && c != 0x200F && !(c >= 0x2028 && c <= 0x202E) &&
                  !(c >= 0x2066 && c <= 0x2069) && !(c >= 0xFFF9 && c <= 0xFFFB),
              "direction or separator mark", s);
        i += len;
    }
    return chars;
}

// Four digits are needed before the point because a unit runs up to 1023. Two are enough for EiB,
// as 64 bits end at 16 EiB.
const std::regex
    bytesForm("(0|[1-9][0-9]{0,3}) B|(0|[1-9][0-9]{0,3})\\.[0-9] (KiB|MiB|GiB|TiB|PiB)|"
              "[0-9]{1,2}\\.[0-9] EiB");
const std::regex durationForm("[0-9]+ s|[0-9]+ min [0-9]+ s|[0-9]+ h [0-9]+ min|[0-9]+ d [0-9]+ h");

void figures(Input& in) {
    const std::uint64_t bytes = in.take(8);
    const auto total = static_cast<std::int64_t>(in.take(8));
    double rate;
    const std::uint64_t bits = in.take(8);
    // Any bit pattern can arrive here, so the rate may be NaN, infinite or negative, and the speed
    // must still have its normal form.
    std::memcpy(&rate, &bits, sizeof rate);
    const std::uint64_t seconds = in.take(8);

    const std::string b = qm::FormatBytes(bytes);
    check(std::regex_match(b, bytesForm), "byte count form", b);
    if (bytes < 1024) {
        check(b == std::to_string(bytes) + " B", "small count", b);
    } else {
        // The figure is the count in its unit, to a tenth.
        const std::size_t space = b.find(' ');
        const double shown = std::strtod(b.substr(0, space).c_str(), nullptr);
        const std::string unit = b.substr(space + 1);
        // For "MiB" the letter is at index 1, so power is 2 and the divisor 2^20.
        const int power = static_cast<int>(std::string("KMGTPE").find(unit[0])) + 1;
        const double exact = static_cast<double>(bytes) / std::ldexp(1.0, 10 * power);
        // Rounding to a tenth is off by at most 0.05; the rest is slack for floating-point error.
        check(std::fabs(shown - exact) <= 0.0500001 * (1 + exact * 1e-9), "count rounded", b);
        // 1048575 bytes must not show as "1024.0 KiB": once rounding reaches 1024, the next unit
        // is due.
        check(shown < 1024 || unit == "EiB", "unit too small", b);
    }
    const std::string speed = qm::FormatSpeed(rate);
    check(speed.size() > 2 && speed.compare(speed.size() - 2, 2, "/s") == 0 &&
              std::regex_match(speed.substr(0, speed.size() - 2), bytesForm),
          "speed form", speed);
    const std::string d = qm::FormatDuration(seconds);
    check(std::regex_match(d, durationForm), "duration form", d);

    const std::string line = qm::ProgressText(bytes, total, rate);
    checkedCharacters(line);
    const std::string dot = " \xC2\xB7 ";
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = line.find(dot, start);
        // For the last part at is npos, and substr cuts the oversized length to the end of the
        // line.
        parts.push_back(line.substr(start, at - start));
        if (at == std::string::npos)
            break;
        start = at + dot.size();
    }
    check(parts.size() >= 2 && parts.size() <= 3, "parts of the line", line);
    if (total >= 0)
        check(parts[0] == b + " of " + qm::FormatBytes(static_cast<std::uint64_t>(total)),
              "count of total", line);
    else
        check(parts[0] == b && parts.size() == 2, "count alone", line);
    check(parts[1] == speed, "speed part", line);
    if (parts.size() == 3) {
        // Compares the speed as shown, so a positive rate that rounds to zero must not give a time
        // left either.
        check(speed != "0 B/s", "time left at no speed", line);
        check(parts[2].size() > 5 && parts[2].compare(parts[2].size() - 5, 5, " left") == 0 &&
                  std::regex_match(parts[2].substr(0, parts[2].size() - 5), durationForm),
              "time left form", line);
    }
}

void meter(Input& in) {
    qm::ProgressMeter m;
    std::int64_t now = 0;
    m.Start(now);
    std::int64_t lastShown = 0;
    bool shown = false;
    // A whole group must remain. As 0xFF ends the list, a step of -1 cannot occur, but other
    // negative steps can, so the clock may run backwards.
    while (in.n >= 9 && in.p[0] != 0xFF) {
        const auto step = static_cast<std::int8_t>(in.take(1));
        const std::uint64_t bytes = in.take(4);
        // Going through 32 signed bits keeps the sign: FF FF FF FF becomes -1, an unknown total,
        // not 4294967295.
        const auto total = static_cast<std::int64_t>(static_cast<std::int32_t>(in.take(4)));
        now += step * 7;
        const bool due = m.Sample(bytes, total, now);
        // The gap is exact only after a first update and while the clock is not behind it;
        // otherwise either answer is accepted.
        if (shown && now >= lastShown)
            check(due == (now - lastShown >= qm::ProgressMeter::MinGapMs), "gap between updates");
        if (due) {
            shown = true;
            lastShown = now;
        }
        check(m.Bytes() == bytes && m.Total() == total, "last sample kept");
        const double speed = m.Speed();
        check(std::isfinite(speed) && speed >= 0, "speed");
        const int permille = m.Permille();
        // The count may exceed the total, and the total may be 0, yet the result must stay within
        // 0 to 1000.
        check(total < 0 ? permille == -1 : permille >= 0 && permille <= 1000, "permille");
        check(m.Text() == qm::ProgressText(bytes, total, speed), "meter text");
    }
    // Skips the 0xFF that ended the groups, or one leftover byte when fewer than 9 remain.
    if (in.n > 0)
        in.take(1);
}

void outcome(Input& in) {
    qm::TransferOutcome o;
    const std::uint64_t flags = in.take(4);
    o.complete = flags & 1;
    o.cancelled = flags & 2;
    o.redirects = static_cast<int>((flags >> 2) & 15);
    o.stored = (flags >> 6) & 0xFFFF;
    // Bit 22 makes the length unknown; otherwise the top 9 bits give 0 to 511, which can be less
    // than stored.
    o.expected = (flags & (1u << 22)) ? -1 : static_cast<std::int64_t>(flags >> 23);
    std::string* fields[] = {&o.statusLine, &o.contentType, &o.error,
                             &o.firstUrl,   &o.finalUrl,    &o.note};
    std::size_t f = 0;
    for (; in.n > 0; in.take(1)) {
        // In the last field a zero byte no longer separates and is kept as text, so the note can
        // contain NULs.
        if (in.p[0] == 0 && f + 1 < std::size(fields))
            ++f;
        else
            *fields[f] += static_cast<char>(in.p[0]);
    }
    const std::string line = qm::OutcomeText(o);
    check(!line.empty(), "empty outcome");
    checkedCharacters(line);
    for (const std::string* field : fields) {
        // The limit counts characters, not bytes, and a limit of 0 must give an empty text.
        for (std::size_t max : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(512)}) {
            const std::string shown = qm::DisplayText(*field, max);
            check(checkedCharacters(shown) <= max, "display text longer than its limit", shown);
        }
    }
}

} // namespace

// The three steps share one cursor, so their order and the widths they read define the input
// format. The outcome must come last because it consumes everything left.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    figures(in);
    meter(in);
    outcome(in);
    return 0;
}
