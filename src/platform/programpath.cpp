#include "platform/programpath.h"

#include <climits>
#include <unistd.h>

namespace qm {

std::string programPath() {
    // Read at every call: a program renamed or moved while it runs gets its new path.
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace qm
