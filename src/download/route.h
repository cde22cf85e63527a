// Where one download goes, with no sockets and no widgets: the address as typed read
// into what to connect to and what to send. The engine feeds it and acts on its answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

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
ParsedTarget ParseTarget(std::string_view url);

class Route {
public:
    // Starts at the address as typed. The first hop's Host line and target are cut to 255
    // bytes, as the transfer state stores them. On an error the route is left empty.
    ParsedTarget Begin(std::string_view typedUrl);

    bool Started() const { return !hops_.empty(); }
    const Target& Current() const { return hops_.back(); }

    // The request for the current hop, each line without its CR LF and without the
    // blank line that ends it: the GET line, the Host line, the Basic credentials of
    // the address's user info unless the box has an Authorization line, then the box's
    // lines.
    std::vector<std::string> RequestLines(const std::vector<std::string>& headerBox) const;

private:
    std::vector<Target> hops_;
};

} // namespace qm
