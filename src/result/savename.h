// The name the save dialog proposes for a download: the URL's file part, as a
// plain file name.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// filePart is the URL's file part (the text after its last "/"). The query and the
// fragment are dropped and %-escapes decoded when that gives a clean name; the
// result is one file name, never a path: empty when nothing usable is left ("",
// ".", "..", or a name that would hold "/" or a control byte). At most 255 bytes,
// cut at a character boundary.
std::string ProposedSaveName(std::string_view filePart);

} // namespace qm
