// Which proxy a download goes through, read from the environment as curl reads it:
// http_proxy for http addresses (lower case only), https_proxy or HTTPS_PROXY for https,
// all_proxy or ALL_PROXY for either when its own is not set, and no_proxy or NO_PROXY for
// the hosts reached directly. Pure: the environment comes in as a function.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct ProxyServer {
    std::string host;      // for the lookup: brackets removed
    int port = 1080;       // curl's default when the address names none
    std::string hostField; // host:port as written, brackets kept: what the user is shown
    std::string userInfo;  // "user:password", decoded; sent as Proxy-Authorization
    std::string variable;  // the environment variable it came from
};

class ProxySettings {
public:
    using Getenv = std::function<const char*(const char*)>;

    // Reads the variables; an address that cannot be used (another scheme than http, a
    // port that is no port, no host) is kept as an error, said at the download.
    static ProxySettings FromEnvironment(const Getenv& getenv);

    // The proxy for a request to scheme://host:port, or none: not set, or the host is
    // in no_proxy. host as looked up (an IPv6 address without brackets).
    const ProxyServer* For(std::string_view scheme, std::string_view host) const;
    // Why the proxy for that scheme cannot be used; empty when it can (or none is set).
    const std::string& ErrorFor(std::string_view scheme) const;

    // no_proxy: "*" is every host; a name matches itself and the names under it (a
    // leading dot is the same); an address matches itself. Letter case is ignored.
    bool Bypassed(std::string_view host) const;

private:
    std::optional<ProxyServer> http_, https_;
    std::string httpError_, httpsError_;
    std::vector<std::string> noProxy_;
    bool noProxyAll_ = false;
};

// Reads a proxy address: [http://][user:password@]host[:port][/]. Empty error when it reads.
std::optional<ProxyServer> ParseProxy(std::string_view text, std::string& error);

} // namespace qm
