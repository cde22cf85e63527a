// The split of an authority into host and port, and the reading of whole addresses, on
// arbitrary bytes.
//
// Input: the authority. Checked: a port is 1 to 65535 or absent; a host from brackets
// is an IPv6 address; host and port written back in their plain form split into the
// same host and port again; an address read as http and as https reads back to the
// same target from its own absolute form.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/route.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "host and port: %s\n", what);
        std::abort();
    }
}

// host[:port] as a URL writes it: an IPv6 address in brackets, its zone as "%25".
std::string written(const qm::HostPort& hp) {
    std::string host = hp.host;
    if (host.find(':') != std::string::npos) {
        const std::size_t percent = host.find('%');
        if (percent != std::string::npos)
            host.replace(percent, 1, "%25");
        host = "[" + host + "]";
    }
    return hp.port != 0 ? host + ":" + std::to_string(hp.port) : host;
}

void sameTarget(const qm::Target& a, const qm::Target& b) {
    check(a.url == b.url && a.scheme == b.scheme && a.host == b.host && a.port == b.port &&
              a.hostField == b.hostField && a.target == b.target,
          "an address does not read back from its absolute form");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string authority(reinterpret_cast<const char*>(data), size);
    const qm::HostPort hp = qm::SplitHostPort(authority);
    switch (hp.error) {
    case qm::HostPort::Error::None: {
        check(hp.port >= 0 && hp.port <= 65535, "port out of range");
        check(hp.bad.empty(), "bad text without an error");
        if (!authority.empty() && authority.front() == '[') {
            const std::string address = hp.host.substr(0, hp.host.find('%'));
            unsigned char buf[16];
            check(inet_pton(AF_INET6, address.c_str(), buf) == 1, "brackets hold no IPv6 address");
        }
        const qm::HostPort again = qm::SplitHostPort(written(hp));
        check(again.error == qm::HostPort::Error::None && again.host == hp.host &&
                  again.port == hp.port,
              "host and port written back split differently");
        break;
    }
    case qm::HostPort::Error::Port:
        check(!hp.bad.empty() && hp.port == 0, "a port error without its text");
        check(authority.size() >= hp.bad.size() &&
                  authority.compare(authority.size() - hp.bad.size(), hp.bad.size(), hp.bad) == 0,
              "the port named is not the end of the authority");
        break;
    case qm::HostPort::Error::Host:
        check(hp.bad == authority && hp.host.empty(), "a host error that names another text");
        break;
    }

    for (const char* scheme : {"http://", "HTTPS://"}) {
        const qm::ParsedTarget r = qm::ParseTarget(scheme + authority + "/x?y#z");
        if (r.error != qm::ParsedTarget::Error::None)
            continue;
        const qm::Target& t = r.target;
        check(!t.host.empty() && t.port >= 1 && t.port <= 65535, "no host or port");
        check(t.target.front() == '/' && t.target.find('#') == std::string::npos,
              "the target is no path or holds a fragment");
        const qm::ParsedTarget back = qm::ParseTarget(t.url);
        check(back.error == qm::ParsedTarget::Error::None, "the absolute form does not read");
        sameTarget(back.target, t);
    }
    return 0;
}
