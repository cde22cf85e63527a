// Which file lies at a path, and whether it changed: device, inode, size, and the
// modification and change times in nanoseconds. A file replaced by another, or written
// to (even with its modification time put back), has another identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace qm {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    // Any write or change of the inode moves it, and no program can set it back.
    std::int64_t ctimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
    // The same file, whatever happened to its content since.
    bool sameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

// The identity of the file st describes.
FileIdentity IdentityFromStat(const struct stat& st);

// The identity of what lies at path (a link itself, not followed); none when
// nothing is there.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// The identity of an open file; none when the descriptor cannot be asked.
std::optional<FileIdentity> IdentityOfOpen(int handle);

// What a path names once every symbolic link in it is followed.
struct ResolvedPath {
    enum class Kind {
        Missing,      // nothing there: a new file would be made
        Regular,      // a regular file
        Folder,       // a folder
        Other,        // a device, a FIFO, a socket
        DanglingLink, // a link to nothing
    };
    Kind kind = Kind::Missing;
    std::string path;   // absolute, free of links, "." and ".."; as given for a dangling link
    std::string folder; // the folder of path, resolved alike
    std::string name;   // the last part of path
    std::optional<FileIdentity> file; // of what is there (not for Missing, DanglingLink)
    std::optional<FileIdentity> folderIdentity;
};

// Resolves path. Throws qm::InOutError, its text naming the folder and the system's
// reason, when the folder cannot be resolved (it does not exist, it is not a folder,
// it cannot be searched).
ResolvedPath Resolve(const std::string& path);

} // namespace qm
