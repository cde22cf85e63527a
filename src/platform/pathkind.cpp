#include "platform/pathkind.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/errors.h"

namespace qm {

PathKind KindAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return PathKind::None;
        throw ioError(errno, path);
    }
    if (S_ISREG(st.st_mode))
        return PathKind::Regular;
    if (S_ISDIR(st.st_mode))
        return PathKind::Directory;
    if (S_ISLNK(st.st_mode))
        return PathKind::Link;
    if (S_ISFIFO(st.st_mode))
        return PathKind::Fifo;
    if (S_ISSOCK(st.st_mode))
        return PathKind::Socket;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return PathKind::Device;
    return PathKind::Other;
}

std::string MoveToFreeName(const std::string& path, const std::string& infix) {
    // Enough for any folder a person keeps; a bound, so a folder full of such names
    // cannot hold the program in a loop.
    constexpr int MaxTries = 1000;
    for (int n = 1; n <= MaxTries; ++n) {
        const std::string to = path + infix + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            throw ioError(errno, path);
        // A file system that cannot rename without replacing: look first.
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0)
            continue;
        if (errno != ENOENT)
            throw ioError(errno, to);
        if (::rename(path.c_str(), to.c_str()) != 0)
            throw ioError(errno, path);
        return to;
    }
    throw ioError(EEXIST, path + infix + "1 ... " + std::to_string(MaxTries));
}

} // namespace qm
