/*
 * Reads file metadata through the stat family and packs it into FileIdentity values that can be
 * compared, and works out what a path leads to. IdentityFromStat does the packing for the lookups
 * by path and by descriptor. Resolve first tells an existing target from a missing one, then fills
 * in the path, folder and name by one of two routes, and ends both by recording the folder's
 * identity.
 */
#include "platform/fileidentity.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/errors.h"

namespace qm {

FileIdentity IdentityFromStat(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    // Widened before multiplying, so the product is 64-bit: 5 s and 7 ns give 5000000007.
    id.mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    id.ctimeNs = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

namespace {

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer realpath allocates the result itself, hence the free below.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

std::optional<FileIdentity> statIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return IdentityFromStat(st);
}

// Purely textual: "/a/b" gives "/a" and "b", "/a" gives "/" and "a", "a" gives "." and "a", and
// "a/" leaves the name empty.
void split(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return IdentityFromStat(st);
}

// Asks the descriptor, so a rename or replacement at the path does not matter.
std::optional<FileIdentity> IdentityOfOpen(int handle) {
    struct stat st {};
    if (::fstat(handle, &st) != 0)
        return std::nullopt;
    return IdentityFromStat(st);
}

ResolvedPath Resolve(const std::string& path) {
    ResolvedPath r;
    std::string folder, name;
    split(path, folder, name);
    const auto unusable = [](int code, const std::string& where) {
        return InOutError(code,
                          "the folder \"" + where + "\" cannot be used: " + std::strerror(code));
    };
    struct stat st {};
    // Only ENOENT may go on to the missing case; a folder that cannot be searched (EACCES) ends
    // here.
    if (::lstat(path.c_str(), &st) != 0 && errno != ENOENT)
        throw unusable(errno, folder);
    if (::stat(path.c_str(), &st) == 0) {
        const std::optional<std::string> real = realPath(path);
        if (!real)
            throw unusable(errno, folder);
        r.path = *real;
        r.file = IdentityFromStat(st);
        r.kind = S_ISREG(st.st_mode)   ? ResolvedPath::Kind::Regular
                 : S_ISDIR(st.st_mode) ? ResolvedPath::Kind::Folder
                                       : ResolvedPath::Kind::Other;
        split(r.path, r.folder, r.name);
    } else {
        // Nothing there, or a link to nothing: the folder is resolved, the name kept.
        if (name.empty())
            throw InOutError(EISDIR, std::strerror(EISDIR));
        const std::optional<std::string> real = realPath(folder);
        if (!real)
            throw unusable(errno, folder);
        r.folder = *real;
        r.name = name;
        const bool dangling = ::lstat(path.c_str(), &st) == 0;
        r.kind = dangling ? ResolvedPath::Kind::DanglingLink : ResolvedPath::Kind::Missing;
        // The root already ends in a slash: "/" and "x" give "/x", not "//x".
        r.path = dangling ? path : (r.folder == "/" ? "/" : r.folder + "/") + name;
    }
    // Left empty, without throwing, when the folder can no longer be examined.
    r.folderIdentity = statIdentity(r.folder);
    return r;
}

} // namespace qm
