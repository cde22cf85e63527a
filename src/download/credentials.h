// Keeps credentials out of the transfer log.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// Authorization, Proxy-Authorization, Cookie or Set-Cookie, in any letter case.
bool IsCredentialField(std::string_view name);

// A header line whose field is Authorization, Proxy-Authorization, Cookie or Set-Cookie
// (any letter case) comes back as "<name>: ********"; any other line unchanged.
std::string MaskedHeaderLine(std::string_view line);

} // namespace qm
