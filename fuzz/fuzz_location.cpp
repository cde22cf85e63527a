// Redirects on arbitrary bytes: a base address and a Location resolved against it.
//
// Input: the address as typed, a LF, then the Location. Checked, for every Location
// that is followed: the new address reads back (scheme, host, port, target) from its
// absolute form, resolving it against itself gives it again, and nothing the request
// sends holds a byte a request line cannot carry. Any Location, followed or not,
// resolves without failing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/route.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "location: %s\n", what);
        std::abort();
    }
}

bool clean(std::string_view line) {
    for (char c : line) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < ' ' || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lf = input.find('\n');
    if (lf == std::string_view::npos)
        return 0;
    const std::string_view typed = input.substr(0, lf);
    const std::string_view location = input.substr(lf + 1);

    qm::Route route;
    if (route.Begin(typed).error != qm::ParsedTarget::Error::None)
        return 0;
    (void)qm::ResolveReference(route.Current().url, location);
    if (!route.Redirect(301, location))
        return 0;
    route.Advance();
    const qm::Target& t = route.Current();
    check(t.scheme == "http" || t.scheme == "https", "no http or https scheme");
    check(!t.host.empty() && t.port >= 1 && t.port <= 65535, "no host or port");
    check(t.userInfo.empty(), "user info from a Location");

    const qm::ParsedTarget back = qm::ParseTarget(t.url);
    check(back.error == qm::ParsedTarget::Error::None, "the new address does not read");
    check(back.target.url == t.url && back.target.host == t.host && back.target.port == t.port &&
              back.target.hostField == t.hostField && back.target.target == t.target,
          "the new address reads back differently");
    check(qm::ResolveReference(t.url, t.url) == t.url, "resolving against itself changes it");

    check(!t.target.empty() && t.target.front() == '/', "the target is no path");
    for (char c : t.target) {
        const unsigned char u = static_cast<unsigned char>(c);
        check(u > ' ' && u < 0x7f && c != '#',
              "the target holds a byte a request line cannot carry");
    }
    for (const std::string& line : route.RequestLines({}))
        check(clean(line), "a request line holds a control character");
    return 0;
}
