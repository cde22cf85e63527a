/*
 * Compares HTTP tokens without regard to ASCII letter case and, on top of that, finds the header
 * lines whose values must be masked. The line check isolates the name before the colon and passes
 * it to the field check.
 */
#include "download/credentials.h"

#include <array>

namespace qm {

bool SameToken(std::string_view text, std::string_view lowerToken) {
    if (text.size() != lowerToken.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only text is folded, so a capital in lowerToken would never match.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerToken[i])
            return false;
    }
    return true;
}

bool IsCredentialField(std::string_view name) {
    static constexpr std::array<std::string_view, 4> secret = {
        "authorization", "proxy-authorization", "cookie", "set-cookie"};
    for (std::string_view s : secret) {
        if (SameToken(name, s))
            return true;
    }
    return false;
}

bool IsCredentialLine(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view name = line.substr(0, colon);
    // Blanks before the colon are not valid, but a user may still type them.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return IsCredentialField(name);
}

std::string MaskedHeaderLine(std::string_view line) {
    // The name stays as typed, blanks included: "Cookie : a=b" becomes "Cookie : ********".
    if (IsCredentialLine(line))
        return std::string(line.substr(0, line.find(':') + 1)) + " ********";
    return std::string(line);
}

} // namespace qm
