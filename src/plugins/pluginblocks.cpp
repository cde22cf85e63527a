/*
 * Converts between the program's strings and the fixed-size records that filters receive, and
 * parses the typed tag number. None of these functions reports an error: long text is cut, and an
 * unusable number becomes INT32_MIN.
 */
#include "plugins/pluginblocks.h"

#include <charconv>
#include <climits>
#include <cstring>

void SetFixedText(TFixedText& field, std::string_view text) {
    std::memset(&field, 0, sizeof field);
    const std::size_t n = text.size() < sizeof field.Chars ? text.size() : sizeof field.Chars;
    field.Length = static_cast<std::uint8_t>(n);
    if (n > 0)
        std::memcpy(field.Chars, text.data(), n);
}

std::string FixedTextOf(const TFixedText& field) {
    return std::string(field.Chars, field.Length);
}

TFilterConfig EmptyFilterConfig() {
    TFilterConfig config;
    std::memset(&config, 0, sizeof config);
    return config;
}

std::int32_t TagsFromText(std::string_view text) {
    // from_chars takes a leading "-" but not "+": strip one "+", and refuse a second sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-')
            return INT32_MIN;
    }
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // A number followed by anything else, such as "12x", stops short of the end; empty text and
    // values out of range set ec.
    if (ec != std::errc() || ptr != end)
        return INT32_MIN;
    return value;
}
