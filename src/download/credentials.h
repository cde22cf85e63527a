// HTTP tokens (field and coding names), and keeping credentials out of the transfer log.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// Whether text is the token lowerToken (given in small letters) in any letter case.
// Only A to Z fold, whatever the locale: tokens are ASCII, and a locale's own case
// rules (a dotless i) must not let a credential pass unmasked.
bool SameToken(std::string_view text, std::string_view lowerToken);

// Authorization, Proxy-Authorization, Cookie or Set-Cookie, in any letter case.
bool IsCredentialField(std::string_view name);

// Whether the field of a header line is one of those, blanks before the colon allowed.
bool IsCredentialLine(std::string_view line);

// A header line whose field is Authorization, Proxy-Authorization, Cookie or Set-Cookie
// (any letter case) comes back as "<name>: ********"; any other line unchanged.
std::string MaskedHeaderLine(std::string_view line);

} // namespace qm
