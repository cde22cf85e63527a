// Which file lies at a path, and whether it changed: device, inode, size and
// modification time in nanoseconds. A file replaced by another, or written to,
// has another identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what lies at path (a link itself, not followed); none when
// nothing is there.
std::optional<FileIdentity> IdentityOf(const std::string& path);

} // namespace qm
