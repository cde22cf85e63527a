/*
 * Turns addresses into request targets and follows a download through its redirects. A typed
 * address is split leniently by typedParts, a Location is resolved strictly by ResolveReference,
 * and both end in readTarget, which fills the Target. Route keeps the targets as a list of hops:
 * Begin starts it, RequestLines and TunnelLines write what the current hop sends, Redirect checks
 * an answer and parks the next target, and Advance makes it current. The first hop stays the
 * reference for credentials throughout, so the list must not be trimmed.
 */
#include "download/route.h"

#include <algorithm>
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

// Decimal digits only, 1 to 65535 (leading zeros allowed).
bool parsePort(std::string_view text, int& port) {
    // The empty text is refused here; SplitHostPort accepts "host:" by not calling this at all.
    if (text.empty())
        return false;
    long value = 0;
    for (char c : text) {
        if (!isDigit(c))
            return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value stays below 655360 however long the text is and cannot
        // overflow.
        if (value > 65535)
            return false;
    }
    // Written even for 0, which then returns false; the caller resets the port on failure.
    port = static_cast<int>(value);
    return value >= 1;
}

// inet_pton reads up to a NUL, so without the find test an address followed by a NUL and other
// text would pass. The size limit bounds the copy.
bool isIPv6(std::string_view text) {
    unsigned char buf[16];
    return !text.empty() && text.size() < 64 && text.find('\0') == std::string_view::npos &&
           inet_pton(AF_INET6, std::string(text).c_str(), buf) == 1;
}

// Blanks, controls and DEL name no host, and a NUL would cut the name short on its way
// to the resolver.
bool plausibleHost(std::string_view host) {
    for (char c : host) {
        // Where char is signed, a byte from 0x80 up would be negative and count as a control. Such
        // bytes must pass, as they belong to names the encoder still has to convert.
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
    // Without a "%" the position is npos, and substr then takes the whole text.
    const std::size_t percent = text.find('%');
    if (!isIPv6(text.substr(0, percent)))
        return false;
    // Set before the zone is checked, so after a false result lookup may hold half an address;
    // callers must discard it.
    lookup = std::string(text.substr(0, percent));
    if (percent == std::string_view::npos)
        return true;
    std::string_view zone = text.substr(percent + 1);
    // Both "fe80::1%25eth0" and "fe80::1%eth0" give "fe80::1%eth0".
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

} // namespace

// A "%" without two hex digits after it is kept as it stands. One pass only: "%2541" gives "%41",
// not "A".
std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            // Skips the two digits; the loop's own step passes the "%".
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// Three bytes form 24 bits, written as four letters of 6 bits each. A tail of one or two bytes is
// filled up with "=": "Man" gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64(std::string_view data) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // The casts stop a byte from 0x80 up from spreading its sign over the bits of the others.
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
    // The name is a view into line and must not outlive it. Dropping the blanks lets "Cookie :" be
    // recognised as "Cookie".
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    return name;
}

// Host names compare in any letter case; addresses as written.
bool SameHost(std::string_view a, std::string_view b) {
    // Two spellings of one IPv6 address count as different hosts, and CredentialsAllowed then
    // withholds the credentials.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Splits "host", "host:port", "[v6]", "[v6]:port" and a bare IPv6 address; "[::1]:8080" gives host
// "::1" and port 8080. User info must be gone before the call. An empty host is no error here:
// readTarget reports it.
HostPort SplitHostPort(std::string_view authority) {
    HostPort r;
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        const std::string_view after =
            close == std::string_view::npos ? std::string_view() : authority.substr(close + 1);
        // After the bracket only a colon or the end may follow, so "[::1]x" is refused. The test
        // for a missing bracket must come first, since close is used in the last one.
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
        // A separate string, because ipv6Literal may fill it and still fail.
        std::string lookup;
        // Only text with two or more colons is tried as an address, so "host:80" keeps its port,
        // while all of "fe80::1:80" is the host. "a:b:c" is no address and falls through to a port
        // error for "b:c".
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
        // A bad port leaves the host in place, unlike the host errors above.
        r.error = HostPort::Error::Port;
        r.bad = std::string(portText);
        r.port = 0;
    }
    return r;
}

// None and EmptyHost give an empty text, so a caller must look at error itself to tell success
// from a missing host.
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

namespace {

bool hasNonAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// The authority up to the host, the user info, and where the scheme's slashes end: as
// ParseTarget reads a typed address.
struct TypedParts {
    std::string_view scheme = "http";
    std::size_t authorityBegin = 0;
    std::size_t authorityEnd = 0;
};

TypedParts typedParts(std::string_view url) {
    TypedParts p;
    std::size_t pos = 0;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos) {
        p.scheme = url.substr(0, colon);
        pos = colon + 1;
    }
    while (pos < url.size() && url[pos] == '/')
        ++pos;
    p.authorityBegin = pos;
    // With no "/", "?" or "#" the search gives npos; min turns that into the end of the text.
    p.authorityEnd = std::min(url.find_first_of("/?#", pos), url.size());
    return p;
}

// The target of scheme://authority followed by tail (empty, or from its "/", "?" or "#").
ParsedTarget readTarget(std::string_view scheme, std::string_view authority, std::string_view tail,
                        const HostEncoder& encoder) {
    ParsedTarget r;
    if (SameToken(scheme, "http")) {
        // The scheme is stored in small letters whatever the address used, so later comparisons
        // can be plain.
        r.target.scheme = "http";
    } else if (SameToken(scheme, "https")) {
        r.target.scheme = "https";
    } else {
        r.error = ParsedTarget::Error::Scheme;
        return r;
    }
    // The last "@" divides: in "u:p@ss@host" the user info is "u:p@ss".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        r.target.userInfo = PercentDecoded(authority.substr(0, at));
        // From here on authority has no user info, so neither hostField nor url can carry it.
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
    // Port 0 stands for none given, and the scheme's default takes its place.
    t.port = hp.port != 0 ? hp.port : t.tls() ? 443 : 80;
    // Kept as written, with brackets and port, while t.host is the bare name for the lookup:
    // "[::1]:8080" beside "::1".
    t.hostField = std::string(authority);
    if (encoder && hasNonAscii(hp.host)) {
        // The name as DNS, the Host line and certificates know it; the rest of the
        // authority (its port) as written.
        const std::string ascii = encoder(hp.host);
        // The encoder's answer is checked like typed text; an empty one counts as a failed
        // conversion.
        if (ascii.empty() || hasNonAscii(ascii) || !plausibleHost(ascii)) {
            r.error = ParsedTarget::Error::Host;
            r.bad = std::string(authority);
            return r;
        }
        t.host = ascii;
        // The host's length marks where the port begins. That holds because bracketed hosts are
        // plain ASCII and never reach this branch: "bücher.de:8080" becomes
        // "xn--bcher-kva.de:8080".
        t.hostField = ascii + std::string(authority.substr(hp.host.size()));
    }
    const std::size_t hash = tail.find('#');
    // The fragment is not sent to a server; it stays in url alone, for Redirect to pass on.
    t.target = std::string(tail.substr(0, hash));
    // A request target starts with a slash: an empty tail gives "/", and "?q=1" gives "/?q=1".
    if (t.target.empty() || t.target.front() != '/')
        t.target.insert(0, "/");
    t.url = t.scheme + "://" + t.hostField + t.target;
    if (hash != std::string_view::npos)
        t.url += tail.substr(hash);
    return r;
}

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isScheme(std::string_view s) {
    if (s.empty() || isDigit(s.front()) || !isAlnum(s.front()))
        return false;
    for (char c : s)
        if (!isAlnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// A URI reference in its five parts, as RFC 3986 appendix B splits it; a scheme must
// be one by RFC 3986 section 3.1, or the reference has none.
struct UriParts {
    std::string_view scheme, authority, path, query, fragment;
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
};

// Cuts the parts off from the front, so the order of the steps matters. The parts are views into
// s, which must outlive them; Redirect also uses their position in it. The flags tell an empty
// part from an absent one, as in "x?" and "x".
UriParts splitUri(std::string_view s) {
    UriParts u;
    // Looking for all four marks at once keeps a later colon from making a scheme: "dir/a:b" has
    // none.
    const std::size_t colon = s.find_first_of(":/?#");
    if (colon != std::string_view::npos && s[colon] == ':' && isScheme(s.substr(0, colon))) {
        u.hasScheme = true;
        u.scheme = s.substr(0, colon);
        s.remove_prefix(colon + 1);
    }
    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        const std::size_t end = std::min(s.find_first_of("/?#"), s.size());
        u.hasAuthority = true;
        u.authority = s.substr(0, end);
        s.remove_prefix(end);
    }
    const std::size_t pathEnd = std::min(s.find_first_of("?#"), s.size());
    u.path = s.substr(0, pathEnd);
    s.remove_prefix(pathEnd);
    if (!s.empty() && s.front() == '?') {
        // The query ends only at "#"; a further "?" belongs to it.
        const std::size_t hash = std::min(s.find('#'), s.size());
        u.hasQuery = true;
        u.query = s.substr(1, hash - 1);
        s.remove_prefix(hash);
    }
    if (!s.empty() && s.front() == '#') {
        u.hasFragment = true;
        u.fragment = s.substr(1);
    }
    return u;
}

// Bytes a request line cannot carry, percent-encoded; everything else, "%" included, kept.
void appendEncoded(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Keeping "%" leaves "%20" as it is instead of turning it into "%2520". A blank becomes
        // "%20" and the byte 0xC3 becomes "%C3".
        if (u <= ' ' || u >= 0x7f) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
}

// Drops the last segment of a path and the "/" before it.
void dropLastSegment(std::string& path) {
    // "/a/b" becomes "/a", and "/a" becomes empty. Without a slash the whole path goes.
    const std::size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
}

} // namespace

ParsedTarget ParseTarget(std::string_view url, const HostEncoder& encoder) {
    const TypedParts p = typedParts(url);
    return readTarget(p.scheme, url.substr(p.authorityBegin, p.authorityEnd - p.authorityBegin),
                      url.substr(p.authorityEnd), encoder);
}

std::string MaskUserInfo(std::string_view url) {
    const TypedParts p = typedParts(url);
    const std::string_view authority =
        url.substr(p.authorityBegin, p.authorityEnd - p.authorityBegin);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, p.authorityBegin)) + "********" +
           std::string(url.substr(p.authorityBegin + at));
}

// Expects user info already decoded, as readTarget stores it; "%" sequences would be encoded
// literally.
std::string BasicCredentials(std::string_view userInfo) {
    return "Basic " + base64(userInfo);
}

// Moves the path segment by segment from in to out, resolving "." and ".." on the way. For
// "/a/b/../c", out grows to "/a/b", falls back to "/a" and ends as "/a/c".
std::string RemoveDotSegments(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    auto startsWith = [&in](std::string_view prefix) {
        return in.substr(0, prefix.size()) == prefix;
    };
    while (!in.empty()) {
        if (startsWith("../")) {
            in.remove_prefix(3);
        } else if (startsWith("./")) {
            in.remove_prefix(2);
        } else if (startsWith("/./")) {
            // Two of the three characters go; the slash that remains starts the next segment.
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (startsWith("/../")) {
            in.remove_prefix(3);
            // Above the root there is nothing left to drop, so "/../a" gives "/a".
            dropLastSegment(out);
        } else if (in == "/..") {
            in = "/";
            // The slash left in the input is appended in the next round, so "/a/b/.." ends as
            // "/a/".
            dropLastSegment(out);
        } else if (in == "." || in == "..") {
            in = std::string_view();
        } else {
            // Searching from 1 keeps the leading slash with its segment and takes at least one
            // character, so the loop ends.
            const std::size_t end = std::min(in.find('/', 1), in.size());
            out.append(in.substr(0, end));
            in.remove_prefix(end);
        }
    }
    return out;
}

// Resolves a reference against the address it was found at; whatever the reference leaves out
// comes from the base.
std::string ResolveReference(std::string_view base, std::string_view reference) {
    const UriParts b = splitUri(base);
    const UriParts r = splitUri(reference);
    UriParts t;
    // Built apart from t, whose members are only views and cannot hold a merged path.
    std::string path;
    if (r.hasScheme || r.hasAuthority) {
        t = r;
        path = RemoveDotSegments(r.path);
        // "//host/x" names a host but no scheme and takes the base's.
        if (!r.hasScheme) {
            t.hasScheme = b.hasScheme;
            t.scheme = b.scheme;
        }
    } else {
        t = b;
        if (r.path.empty()) {
            // The base normalised (RFC 3986 section 5.2.1 allows it): a typed address
            // keeps its dot segments, a followed one never has them.
            path = RemoveDotSegments(b.path);
            // With an empty path the base's query stays unless the reference brings its own.
            if (r.hasQuery) {
                t.hasQuery = true;
                t.query = r.query;
            }
        } else {
            if (r.path.front() == '/') {
                path = RemoveDotSegments(r.path);
            } else if (b.hasAuthority && b.path.empty()) {
                path = RemoveDotSegments("/" + std::string(r.path));
            } else {
                // The base's last segment is replaced: "/a/b" with "c" gives "/a/c".
                const std::size_t slash = b.path.rfind('/');
                const std::string_view dir = slash == std::string_view::npos
                                                 ? std::string_view()
                                                 : b.path.substr(0, slash + 1);
                path = RemoveDotSegments(std::string(dir) + std::string(r.path));
            }
            // A reference with a path drops the base's query, even when it has none itself.
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        }
    }
    if (r.hasFragment) {
        t.hasFragment = true;
        t.fragment = r.fragment;
    } else {
        // The base's fragment survives a redirect whose Location has none.
        t.hasFragment = b.hasFragment;
        t.fragment = b.fragment;
    }

    std::string out;
    if (t.hasScheme) {
        out.append(t.scheme);
        out += ':';
    }
    if (t.hasAuthority) {
        out += "//";
        // Not encoded, so that a non-ASCII host reaches the encoder in readTarget as written.
        out.append(t.authority);
    }
    appendEncoded(out, path);
    if (t.hasQuery) {
        out += '?';
        appendEncoded(out, t.query);
    }
    if (t.hasFragment) {
        out += '#';
        appendEncoded(out, t.fragment);
    }
    return out;
}

// Forgets any earlier route first, so after an error no hop is left and the route counts as not
// started.
ParsedTarget Route::Begin(std::string_view typedUrl) {
    hops_.clear();
    pending_ = false;
    refusal_.clear();
    ParsedTarget r = ParseTarget(typedUrl, encoder_);
    if (r.error != ParsedTarget::Error::None)
        return r;
    // url is left uncut, and Redirect resolves against it.
    r.target.hostField = Cut255(r.target.hostField);
    r.target.target = Cut255(r.target.target);
    hops_.push_back(r.target);
    return r;
}

// Writes the request for the current hop, so it needs a Begin that succeeded and must be called
// anew after Advance.
std::vector<std::string> Route::RequestLines(const std::vector<std::string>& headerBox) const {
    const Target& t = Current();
    const bool credentials = CredentialsAllowed();
    // An https request passes through the tunnel that TunnelLines asks for, so it is written as if
    // there were no proxy.
    const ProxyServer* proxy = t.tls() ? nullptr : Proxy();
    std::vector<std::string> lines;
    // The 4 covers the request line, Host, Authorization and Proxy-Authorization.
    lines.reserve(headerBox.size() + extra_.size() + 4);
    // A proxy is told the whole address (its absolute form, without the fragment).
    lines.push_back("GET " + (proxy ? t.scheme + "://" + t.hostField : std::string()) + t.target +
                    " HTTP/1.1");
    lines.push_back("Host: " + t.hostField);
    // Read from the first hop because Redirect clears the user info of later ones.
    const std::string& userInfo = First().userInfo;
    if (credentials && !userInfo.empty()) {
        // An Authorization line in the header box takes precedence; sending both would give the
        // field twice.
        bool boxHasAuthorization = false;
        for (const std::string& line : headerBox)
            boxHasAuthorization =
                boxHasAuthorization || SameToken(fieldName(line), "authorization");
        if (!boxHasAuthorization)
            lines.push_back("Authorization: " + BasicCredentials(userInfo));
    }
    if (proxy && !proxy->userInfo.empty())
        lines.push_back("Proxy-Authorization: " + BasicCredentials(proxy->userInfo));
    lines.insert(lines.end(), extra_.begin(), extra_.end());
    if (credentials) {
        lines.insert(lines.end(), headerBox.begin(), headerBox.end());
    } else {
        const std::vector<std::string> safe = WithoutCredentials(headerBox);
        lines.insert(lines.end(), safe.begin(), safe.end());
    }
    return lines;
}

std::vector<std::string> WithoutCredentials(const std::vector<std::string>& headerBox) {
    std::vector<std::string> lines;
    // Holds over folded lines, so the continuation of a dropped Cookie goes with it instead of
    // joining the field before.
    bool dropping = false;
    for (const std::string& line : headerBox) {
        // A line that starts with a blank continues the field before it.
        const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
        if (!continuation) {
            const std::string_view name = fieldName(line);
            dropping = SameToken(name, "authorization") || SameToken(name, "proxy-authorization") ||
                       SameToken(name, "cookie");
        }
        if (!dropping)
            lines.push_back(line);
    }
    return lines;
}

// Looked up for the current hop, so a redirect to another scheme or host can change the proxy.
// Null means a direct connection.
const ProxyServer* Route::Proxy() const {
    const Target& t = Current();
    return proxies_.For(t.scheme, t.host);
}

std::string Route::ProxyError() const {
    const Target& t = Current();
    // A bypassed host does not use the proxy, so a bad proxy setting is no error for it.
    return proxies_.Bypassed(t.host) ? std::string() : proxies_.ErrorFor(t.scheme);
}

std::vector<std::string> Route::TunnelLines() const {
    const Target& t = Current();
    const bool v6 = t.host.find(':') != std::string::npos;
    // t.host has no brackets, so an IPv6 address gets them back here, to part it from the port.
    // Its zone means something only on this machine and is cut: "fe80::1%eth0" with port 443 gives
    // "[fe80::1]:443".
    const std::string authority = (v6 ? "[" + t.host.substr(0, t.host.find('%')) + "]" : t.host) +
                                  ":" + std::to_string(t.port);
    std::vector<std::string> lines = {"CONNECT " + authority + " HTTP/1.1", "Host: " + authority};
    // For https the proxy's credentials go here, on the CONNECT; RequestLines leaves them out of
    // what the server reads.
    const ProxyServer* proxy = Proxy();
    if (proxy && !proxy->userInfo.empty())
        lines.push_back("Proxy-Authorization: " + BasicCredentials(proxy->userInfo));
    return lines;
}

bool Route::CredentialsAllowed() const {
    const Target& first = First();
    const Target& current = Current();
    return SameHost(first.host, current.host) && first.port == current.port &&
           !(first.tls() && !current.tls());
}

// Only prepares the next hop; the current one stays until Advance. False with an empty refusal_
// means the answer is no redirect to act on, false with a text means a redirect was turned down.
bool Route::Redirect(int status, std::string_view location) {
    // Cleared first, so that a target parked earlier cannot be taken up after a refusal.
    pending_ = false;
    refusal_.clear();
    if (!Started())
        return false;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return false;
    if (location.empty()) {
        refusal_ = "not followed: the answer names no Location";
        return false;
    }
    if (Redirects() >= MaxRedirects) {
        refusal_ = "too many redirects (" + std::to_string(MaxRedirects) + ")";
        return false;
    }
    const std::string url = ResolveReference(Current().url, location);
    const UriParts u = splitUri(url);
    // Tested before the authority, so "mailto:x" is refused for its scheme and not for lacking a
    // host.
    if (u.hasScheme && !SameToken(u.scheme, "http") && !SameToken(u.scheme, "https")) {
        // The scheme comes from the server; 20 characters bound what it can put into the message.
        std::string scheme(u.scheme.substr(0, 20));
        for (char& c : scheme)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        refusal_ = "not followed: " + scheme + ": addresses are never opened";
        return false;
    }
    // A typed "http:host" is accepted, but a Location needs the "//" and a host after it.
    if (!u.hasScheme || !u.hasAuthority || u.authority.empty()) {
        refusal_ = "not followed: the Location names no host";
        return false;
    }
    const std::string_view tail = std::string_view(url).substr(
        static_cast<std::size_t>(u.authority.data() + u.authority.size() - url.data()));
    ParsedTarget r = readTarget(u.scheme, u.authority, tail, encoder_);
    if (r.error != ParsedTarget::Error::None) {
        refusal_ = r.error == ParsedTarget::Error::EmptyHost
                       ? std::string("not followed: the Location names no host")
                       : "not followed: the Location's address is not valid";
        return false;
    }
    // User info in a Location is ignored: a server cannot choose the credentials that are sent.
    r.target.userInfo.clear();
    next_ = std::move(r.target);
    pending_ = true;
    return true;
}

// Without a parked target this does nothing, so a second call cannot add the same hop twice.
void Route::Advance() {
    if (!pending_)
        return;
    hops_.push_back(std::move(next_));
    // A fresh Target, since a moved-from one may still hold old values.
    next_ = Target();
    pending_ = false;
}

} // namespace qm
