#include "result/savename.h"

#include <charconv>
#include <system_error>

#include "result/sniff.h"

namespace qm {

namespace {

// The byte a "%XY" escape at the start of s stands for, if it is one.
bool escapedByte(std::string_view s, char& byte) {
    unsigned value = 0;
    if (s.size() < 3 || s[0] != '%')
        return false;
    const auto [end, ec] = std::from_chars(s.data() + 1, s.data() + 3, value, 16);
    if (ec != std::errc() || end != s.data() + 3)
        return false;
    byte = static_cast<char>(value);
    return true;
}

bool clean(std::string_view name) {
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    }
    return !name.empty() && name != "." && name != "..";
}

} // namespace

std::string ProposedSaveName(std::string_view filePart) {
    std::string_view name = filePart.substr(0, filePart.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char byte;
        if (escapedByte(name.substr(i), byte)) {
            decoded += byte;
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    // Whole characters only: a sequence cut off at the end fails once a letter follows.
    const bool wholeUtf8 = sniff::isUtf8(decoded + 'a');
    std::string r = clean(decoded) && wholeUtf8 ? decoded : std::string(name);
    if (!clean(r))
        return {};
    if (r.size() > 255) {
        std::size_t cut = 255;
        // Not inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(r[cut]) & 0xC0) == 0x80)
            --cut;
        r.resize(cut);
    }
    return r;
}

} // namespace qm
