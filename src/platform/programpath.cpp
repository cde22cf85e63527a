#include "platform/programpath.h"

#include <climits>
#include <unistd.h>

namespace qm {

namespace {

std::string readProgramPath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace

std::string programPath() {
    // Asked for every log record; the answer is the program's own file, read once.
    static const std::string path = readProgramPath();
    return path;
}

} // namespace qm
