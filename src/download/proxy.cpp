/*
 * Turns proxy environment variables into settings that are then asked per request. FromEnvironment
 * picks the variables and passes their values to ParseProxy, keeping for http and for https either
 * a usable server or an error text. For chooses between the two by scheme and consults Bypassed,
 * which compares the host with the no_proxy entries normalized at load time. Nothing is read from
 * the environment after loading.
 */
#include "download/proxy.h"

#include "download/credentials.h"
#include "download/headerfields.h"
#include "download/route.h"

namespace qm {

namespace {

// Only A to Z change, whatever the locale. Both the no_proxy entries and the host asked about pass
// through here, so Bypassed can compare bytes.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first of the names that is set to something.
std::string firstSet(const ProxySettings::Getenv& getenv, std::initializer_list<const char*> names,
                     std::string& which) {
    for (const char* name : names) {
        const char* value = getenv(name);
        // A variable set to an empty string counts as unset, so the search goes on to the next
        // name.
        if (value && *value) {
            which = name;
            return value;
        }
    }
    return std::string();
}

} // namespace

std::optional<ProxyServer> ParseProxy(std::string_view text, std::string& error) {
    error.clear();
    text = TrimBlanks(text);
    const std::size_t sep = text.find("://");
    if (sep != std::string_view::npos) {
        if (!SameToken(text.substr(0, sep), "http")) {
            error = "its scheme " + std::string(text.substr(0, std::min<std::size_t>(sep, 20))) +
                    ": is not supported (only http: proxies are)";
            return std::nullopt;
        }
        text.remove_prefix(sep + 3);
    }
    // The path is cut off before the '@' search, so an '@' after the first slash cannot be taken
    // for the end of the user info.
    text = text.substr(0, std::min(text.find_first_of("/?#"), text.size()));
    ProxyServer proxy;
    // The last '@' separates, so "u:p@ss@host:3128" splits into "u:p@ss" and "host:3128".
    const std::size_t at = text.rfind('@');
    if (at != std::string_view::npos) {
        proxy.userInfo = PercentDecoded(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    const HostPort hp = SplitHostPort(text);
    if (hp.error != HostPort::Error::None || hp.host.empty()) {
        error = hp.error == HostPort::Error::Port ? "its port \"" + hp.bad + "\" is no port"
                                                  : std::string("it names no valid host");
        return std::nullopt;
    }
    proxy.host = hp.host;
    if (hp.port != 0)
        proxy.port = hp.port;
    // Only an IPv6 host holds a colon; its brackets go back on to set the port apart: "::1" with
    // port 3128 gives "[::1]:3128".
    const bool v6 = proxy.host.find(':') != std::string::npos;
    proxy.hostField = (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
    return proxy;
}

ProxySettings ProxySettings::FromEnvironment(const Getenv& getenv) {
    ProxySettings s;
    // Fills either proxy or error, or neither when no name is set. The first name set decides: if
    // its value does not parse, later names are not tried.
    auto read = [&](std::initializer_list<const char*> names, std::optional<ProxyServer>& proxy,
                    std::string& error) {
        std::string which;
        const std::string value = firstSet(getenv, names, which);
        if (value.empty())
            return;
        std::string why;
        proxy = ParseProxy(value, why);
        if (proxy)
            proxy->variable = which;
        else
            error = "The proxy in " + which + " (" + value.substr(0, 100) +
                    ") cannot be used: " + why + ".";
    };
    // Upper-case HTTP_PROXY is left alone, as curl does: a web server's CGI sets it
    // from a request's "Proxy:" header.
    read({"http_proxy", "all_proxy", "ALL_PROXY"}, s.http_, s.httpError_);
    read({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, s.https_, s.httpsError_);
    std::string which;
    const std::string list = firstSet(getenv, {"no_proxy", "NO_PROXY"}, which);
    for (std::string_view item : ListItems(list)) {
        if (item == "*") {
            s.noProxyAll_ = true;
            continue;
        }
        // Brackets come off because hosts are asked about without them.
        if (!item.empty() && item.front() == '[' && item.back() == ']')
            item = item.substr(1, item.size() - 2);
        // ".example.org." becomes "example.org"; an item of nothing but dots is dropped.
        while (!item.empty() && item.front() == '.')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == '.')
            item.remove_suffix(1);
        if (!item.empty())
            s.noProxy_.push_back(lowered(item));
    }
    return s;
}

bool ProxySettings::Bypassed(std::string_view host) const {
    if (noProxyAll_)
        return true;
    std::string name = lowered(host);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    // An address matches only itself: 10.1.2.3 is not "under" 2.3.
    const bool address = name.find(':') != std::string::npos ||
                         name.find_first_not_of("0123456789.") == std::string::npos;
    for (const std::string& entry : noProxy_) {
        if (name == entry)
            return true;
        if (address)
            continue;
        // A name under the entry; an address never ends with ".<entry>" for another.
        if (name.size() > entry.size() &&
            name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
            name[name.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// The pointer refers into this object and must not outlive it. Null also covers a proxy that
// failed to parse, which ErrorFor tells apart.
const ProxyServer* ProxySettings::For(std::string_view scheme, std::string_view host) const {
    const std::optional<ProxyServer>& proxy = scheme == "https" ? https_ : http_;
    if (!proxy || Bypassed(host))
        return nullptr;
    return &*proxy;
}

// Does not look at no_proxy: the text is there even for a host that Bypassed would exempt.
const std::string& ProxySettings::ErrorFor(std::string_view scheme) const {
    return scheme == "https" ? httpsError_ : httpError_;
}

} // namespace qm
