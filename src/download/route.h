// Where one download goes, hop by hop, with no sockets and no widgets: the address as
// typed read into what to connect to and what to send, which redirects are followed, and
// where the header box's credentials may go. The engine feeds it and acts on its answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "download/proxy.h"

namespace qm {

// An internationalised host name in its ASCII form (IDNA, "xn--..."); empty when the name
// has none. The engine gives the platform's; without one, names go out as typed.
using HostEncoder = std::function<std::string(const std::string& host)>;

// host[:port] of an authority without user info.
struct HostPort {
    enum class Error { None, Port, Host };
    Error error = Error::None;
    std::string host; // for the lookup: brackets removed, an IPv6 zone as "%zone"
    int port = 0;     // 0 when no port is given
    std::string bad;  // the port or host text that does not parse
};

// "host", "host:port", "[v6]", "[v6]:port", or an IPv6 address without brackets (no port).
// A port is 1 to 65535 in decimal digits; "host:" has none. Brackets hold an IPv6 address,
// optionally with a zone ("%25eth0", or "%eth0" as typed). A host with a blank or a
// control character is no host.
HostPort SplitHostPort(std::string_view authority);

// One request's destination.
struct Target {
    std::string url;       // absolute: scheme in small letters, "://", authority, target, fragment
    std::string scheme;    // "http" or "https"
    std::string host;      // the name or address to look up
    int port = 0;          // the given port, else 80 or 443
    std::string hostField; // the value of the Host line: the authority as written
    std::string target;    // the request target: path and query, never the fragment
    std::string userInfo;  // "user:password" from the address, decoded; empty when none
    bool tls() const { return scheme == "https"; }
};

struct ParsedTarget {
    enum class Error {
        None,
        Scheme,    // neither http nor https, in any letter case
        Port,      // not a number from 1 to 65535
        Host,      // brackets that hold no IPv6 address
        EmptyHost, // nothing to connect to
    };
    Error error = Error::None;
    std::string bad; // the port or host text for Port and Host
    Target target;
    // What the user is told; empty for None and EmptyHost.
    std::string ErrorText() const;
};

// Reads an address. The scheme is the text before the first ":" ("http" without one),
// the "/" after it are skipped, and the authority runs to the first "/", "?" or "#".
// A host with bytes beyond ASCII is looked up, named in the Host line and checked against
// certificates in the ASCII form encoder gives it (an error when it gives none).
ParsedTarget ParseTarget(std::string_view url, const HostEncoder& encoder = {});

// The address with the user info of its authority (a password) written as "********", as
// the log shows it; the rest as it is.
std::string MaskUserInfo(std::string_view url);

// The header box's lines less its credentials: the Authorization, Proxy-Authorization
// and Cookie lines with their folded continuations.
std::vector<std::string> WithoutCredentials(const std::vector<std::string>& headerBox);

// %XX sequences decoded; everything else kept.
std::string PercentDecoded(std::string_view text);

// "Basic " and the base64 of "user:password".
std::string BasicCredentials(std::string_view userInfo);

// The target URI of reference against base (an absolute URI), as RFC 3986 section 5.2
// resolves it (strictly); a reference without a fragment keeps the base's (RFC 9110
// section 10.2.2). Controls, blanks, DEL and non-ASCII bytes of the path, query and
// fragment are percent-encoded, so no request line can carry them.
std::string ResolveReference(std::string_view base, std::string_view reference);

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view path);

class Route {
public:
    // Redirects followed at most; the answer after the last one is kept as the download.
    static constexpr int MaxRedirects = 10;
    // The body of a redirect is read and logged up to this size, then left.
    static constexpr std::uint64_t MaxRedirectBody = 64 * 1024;

    // Starts at the address as typed. The first hop's Host line and target are cut to 255
    // bytes, as the transfer state stores them. On an error the route is left empty.
    ParsedTarget Begin(std::string_view typedUrl);
    // How host names become ASCII (set before Begin); the proxies hops go through.
    void SetHostEncoder(HostEncoder encoder) { encoder_ = std::move(encoder); }
    void SetProxies(ProxySettings proxies) { proxies_ = std::move(proxies); }
    // Lines sent after the Host line (and the typed credentials) on every hop: a resumed
    // download's Range and If-Range.
    void SetExtraLines(std::vector<std::string> lines) { extra_ = std::move(lines); }
    const std::vector<std::string>& ExtraLines() const { return extra_; }

    // The user info the first hop's requests carry, for an address that no longer holds it
    // (a download taken up again from its final address). Set after Begin.
    void SetUserInfo(std::string userInfo) {
        if (Started())
            hops_.front().userInfo = std::move(userInfo);
    }

    bool Started() const { return !hops_.empty(); }
    const Target& First() const { return hops_.front(); }
    const Target& Current() const { return hops_.back(); }
    int Redirects() const { return static_cast<int>(hops_.size()) - 1; }

    // The request for the current hop, each line without its CR LF and without the
    // blank line that ends it: the GET line, the Host line, the Basic credentials of
    // the typed address's user info unless the box has an Authorization line, then the
    // box's lines. Credentials (that user info, and the box's Authorization,
    // Proxy-Authorization and Cookie lines with their folded continuations) go only
    // where CredentialsAllowed().
    // Through a proxy, an http request names its whole address ("GET http://host/path")
    // and carries the proxy's own credentials; an https one goes inside a tunnel
    // (TunnelLines) and carries nothing of the proxy.
    std::vector<std::string> RequestLines(const std::vector<std::string>& headerBox) const;

    // The proxy the current hop goes through, or none.
    const ProxyServer* Proxy() const;
    // Why the current hop's proxy cannot be used; empty when it can or none is set.
    std::string ProxyError() const;
    // The CONNECT request that opens a tunnel through the proxy to an https hop, each line
    // without its CR LF, without the blank line that ends it.
    std::vector<std::string> TunnelLines() const;

    // The current hop goes to the host and port typed, and not from https down to http
    // (the rule curl took up after CVE-2018-1000007).
    bool CredentialsAllowed() const;

    // At the end of the current hop's final response header: true when the answer is
    // followed (301, 302, 303, 307 or 308, fewer than MaxRedirects followed so far, and
    // a Location that resolves to an http or https address with a host); the next hop
    // is then pending. User info in a Location is dropped. A redirect not followed says
    // why in Refusal().
    bool Redirect(int status, std::string_view location);
    // Why the last redirect answer was not followed ("too many redirects (10)",
    // "not followed: file: addresses are never opened"); empty when it was, or when the
    // answer was no redirect.
    const std::string& Refusal() const { return refusal_; }
    bool Pending() const { return pending_; }
    // Moves to the pending hop.
    void Advance();
    // Forgets the pending hop: the answer at hand ends the download.
    void Drop() { pending_ = false; }

private:
    std::vector<Target> hops_;
    Target next_;
    bool pending_ = false;
    std::string refusal_;
    HostEncoder encoder_;
    ProxySettings proxies_;
    std::vector<std::string> extra_;
};

} // namespace qm
