#include "download/route.h"

#include <arpa/inet.h>

#include "download/credentials.h"
#include "textutil/texttools.h"

namespace qm {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlnum(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexDigit(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decimal digits only, 1 to 65535 (leading zeros allowed).
bool parsePort(std::string_view text, int& port) {
    if (text.empty())
        return false;
    long value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return false;
    }
    port = static_cast<int>(value);
    return value >= 1;
}

bool isIPv6(std::string_view text) {
    unsigned char buf[16];
    return !text.empty() && text.size() < 64 && text.find('\0') == std::string_view::npos &&
           inet_pton(AF_INET6, std::string(text).c_str(), buf) == 1;
}

// Blanks, controls and DEL name no host, and a NUL would cut the name short on its way
// to the resolver.
bool plausibleHost(std::string_view host) {
    for (char c : host) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f)
            return false;
    }
    return true;
}

// An IPv6 address with an optional zone ("%25eth0" as RFC 6874 writes it, or "%eth0"
// as people type it; a zone that begins with "25" reads as the encoded form). Gives the text for
// the lookup, the zone after a plain "%".
bool ipv6Literal(std::string_view text, std::string& lookup) {
    const std::size_t percent = text.find('%');
    if (!isIPv6(text.substr(0, percent)))
        return false;
    lookup = std::string(text.substr(0, percent));
    if (percent == std::string_view::npos)
        return true;
    std::string_view zone = text.substr(percent + 1);
    if (zone.substr(0, 2) == "25")
        zone.remove_prefix(2);
    if (zone.empty())
        return false;
    for (char c : zone)
        if (!isAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~')
            return false;
    lookup += '%';
    lookup += zone;
    return true;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string base64(std::string_view data) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < data.size()) {
        const bool two = i + 1 < data.size();
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                           (two ? static_cast<unsigned char>(data[i + 1]) << 8 : 0u);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += two ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The field name of a header line: the text before its colon, blanks before the colon
// dropped; empty for a line without a colon.
std::string_view fieldName(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::string_view();
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return name;
}

} // namespace

HostPort SplitHostPort(std::string_view authority) {
    HostPort r;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        const std::string_view after =
            close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
        if (close == std::string_view::npos || (!after.empty() && after.front() != ':') ||
            !ipv6Literal(authority.substr(1, close - 1), r.host)) {
            r.error = HostPort::Error::Host;
            r.bad = std::string(authority);
            r.host.clear();
            return r;
        }
        hasPort = !after.empty();
        portText = hasPort ? after.substr(1) : std::string_view();
    } else {
        const std::size_t colon = authority.find(':');
        std::string lookup;
        if (colon != std::string_view::npos &&
            authority.find(':', colon + 1) != std::string_view::npos &&
            ipv6Literal(authority, lookup)) {
            // An IPv6 address typed without brackets can carry no port.
            r.host = lookup;
            return r;
        }
        r.host = std::string(authority.substr(0, colon));
        if (!plausibleHost(r.host)) {
            r.error = HostPort::Error::Host;
            r.bad = std::string(authority);
            r.host.clear();
            return r;
        }
        hasPort = colon != std::string_view::npos;
        portText = hasPort ? authority.substr(colon + 1) : std::string_view();
    }
    // "host:" names no port: the scheme's own applies.
    if (hasPort && !portText.empty() && !parsePort(portText, r.port)) {
        r.error = HostPort::Error::Port;
        r.bad = std::string(portText);
        r.port = 0;
    }
    return r;
}

std::string ParsedTarget::ErrorText() const {
    switch (error) {
    case Error::Scheme:
        return "Only http and https addresses can be downloaded.";
    case Error::Port:
        return "The port \"" + bad + "\" is not a number from 1 to 65535.";
    case Error::Host:
        return "The host \"" + bad + "\" is not a valid address.";
    case Error::None:
    case Error::EmptyHost:
        break;
    }
    return std::string();
}

ParsedTarget ParseTarget(std::string_view url) {
    ParsedTarget r;
    std::string_view protocol = "http";
    std::string_view rest = url;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos) {
        protocol = url.substr(0, colon);
        rest = url.substr(colon + 1);
    }
    if (SameToken(protocol, "http")) {
        r.target.scheme = "http";
    } else if (SameToken(protocol, "https")) {
        r.target.scheme = "https";
    } else {
        r.error = ParsedTarget::Error::Scheme;
        return r;
    }
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    const std::string_view tail =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);

    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        r.target.userInfo = percentDecoded(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    HostPort hp = SplitHostPort(authority);
    if (hp.error != HostPort::Error::None) {
        r.error = hp.error == HostPort::Error::Port ? ParsedTarget::Error::Port
                                                    : ParsedTarget::Error::Host;
        r.bad = hp.bad;
        return r;
    }
    if (hp.host.empty()) {
        r.error = ParsedTarget::Error::EmptyHost;
        return r;
    }
    Target& t = r.target;
    t.host = hp.host;
    t.port = hp.port != 0 ? hp.port : t.tls() ? 443 : 80;
    t.hostField = std::string(authority);
    const std::size_t hash = tail.find('#');
    t.target = std::string(tail.substr(0, hash));
    if (t.target.empty() || t.target.front() != '/')
        t.target.insert(0, "/");
    t.url = t.scheme + "://" + t.hostField + t.target;
    if (hash != std::string_view::npos)
        t.url += tail.substr(hash);
    return r;
}

ParsedTarget Route::Begin(std::string_view typedUrl) {
    hops_.clear();
    ParsedTarget r = ParseTarget(typedUrl);
    if (r.error != ParsedTarget::Error::None)
        return r;
    r.target.hostField = Cut255(r.target.hostField);
    r.target.target = Cut255(r.target.target);
    hops_.push_back(r.target);
    return r;
}

std::vector<std::string> Route::RequestLines(const std::vector<std::string>& headerBox) const {
    const Target& t = Current();
    std::vector<std::string> lines;
    lines.reserve(headerBox.size() + 3);
    lines.push_back("GET " + t.target + " HTTP/1.1");
    lines.push_back("Host: " + t.hostField);
    if (!t.userInfo.empty()) {
        bool boxHasAuthorization = false;
        for (const std::string& line : headerBox)
            boxHasAuthorization =
                boxHasAuthorization || SameToken(fieldName(line), "authorization");
        if (!boxHasAuthorization)
            lines.push_back("Authorization: Basic " + base64(t.userInfo));
    }
    lines.insert(lines.end(), headerBox.begin(), headerBox.end());
    return lines;
}

} // namespace qm
