// Making way for a download's output file: what lies at its path before the file is made.
#pragma once

#include <string>

#include "platform/pathkind.h"

namespace qm {

struct OutputPathCleared {
    PathKind found = PathKind::None;
    std::string movedTo; // the new name of what was moved aside; empty when nothing was
};

// Frees path for a new private regular file. The file of an earlier download goes (one
// this run made, or one as the program makes them: the user's, private, one link); so do a
// link, a FIFO and a socket, whose removal loses no data (a link's target is left alone).
// Any other regular file, a folder, a device or anything else is moved aside to a free
// name beside it ("tmp.set-aside-1"). Throws qm::InOutError when the path cannot be freed.
OutputPathCleared MakeWayForOutput(const std::string& path);

// What the user is told of it, naming the paths; empty when only an earlier download's
// file or nothing was there.
std::string ClearedNote(const std::string& path, const OutputPathCleared& cleared);

} // namespace qm
