// What lies at a path, and moving it out of the way without replacing anything.
#pragma once

#include <string>

namespace qm {

enum class PathKind {
    None, // nothing at the path
    Regular,
    Directory,
    Link,
    Fifo,
    Socket,
    Device, // character or block
    Other,
};

// The kind of what lies at path, the last name not followed. Throws qm::InOutError when it
// cannot be told (a folder on the way that cannot be searched, say).
PathKind KindAt(const std::string& path);

// Renames what lies at path to the first free name among path + infix + "1", "2", ...,
// never replacing what already has that name; answers the new name. Throws
// qm::InOutError when it cannot.
std::string MoveToFreeName(const std::string& path, const std::string& infix);

} // namespace qm
