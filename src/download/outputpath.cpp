/*
 * Clears whatever lies at a download's output path, by unlinking it or moving it aside, then words
 * that for the user. MakeWayForOutput comes first; its result, with the same path, feeds
 * ClearedNote, which only builds text and touches no file.
 */
#include "download/outputpath.h"

#include <cerrno>
#include <unistd.h>

#include "platform/errors.h"
#include "result/ownedfiles.h"

namespace qm {

OutputPathCleared MakeWayForOutput(const std::string& path) {
    OutputPathCleared cleared;
    cleared.found = KindAt(path);
    switch (cleared.found) {
    case PathKind::None:
        break;
    case PathKind::Regular:
        // Only a file the program made goes; anyone else's is kept, out of the way.
        if (!RunFiles().Owns(path) && !LooksLikeAnEarlierRunsFile(path)) {
            cleared.movedTo = MoveToFreeName(path, ".set-aside-");
            break;
        }
        // ENOENT means the file went away after KindAt looked: the path is free, so only other
        // errors throw.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw ioError(errno, path);
        break;
    case PathKind::Link:
    case PathKind::Fifo:
    case PathKind::Socket:
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw ioError(errno, path);
        break;
    case PathKind::Directory:
    case PathKind::Device:
    case PathKind::Other:
        cleared.movedTo = MoveToFreeName(path, ".set-aside-");
        break;
    }
    return cleared;
}

std::string ClearedNote(const std::string& path, const OutputPathCleared& cleared) {
    const auto removed = [&path](const char* what) {
        return std::string(what) + " found at " + path + " was removed";
    };
    // Reads movedTo, so it fits only the kinds that MakeWayForOutput moves aside.
    const auto moved = [&](const char* what) {
        return std::string(what) + " found at " + path + " was moved to " + cleared.movedTo;
    };
    switch (cleared.found) {
    case PathKind::None:
        return std::string();
    case PathKind::Regular:
        // An empty movedTo means the file was unlinked as an earlier download's, which needs no
        // note; a name there marks someone else's file.
        return cleared.movedTo.empty() ? std::string() : moved("a file the program did not make");
    case PathKind::Link:
        return removed("a link") + " (what it pointed to is untouched)";
    case PathKind::Fifo:
        return removed("a pipe");
    case PathKind::Socket:
        return removed("a socket");
    case PathKind::Directory:
        return moved("a folder");
    case PathKind::Device:
        return moved("a device");
    case PathKind::Other:
        return moved("a file of an unknown kind");
    }
    // Reached only by a value that has no case above.
    return std::string();
}

} // namespace qm
