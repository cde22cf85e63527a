// The viewer's own pages: what it shows in place of a file it cannot show, a file
// that is gone, or the start of a text too large to show whole. Plain C++ that
// returns complete HTML documents (UTF-8); they carry no script and no address of
// the user's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::pages {

// text with &, <, >, " and ' written as character references.
std::string htmlEscape(std::string_view text);

// "512 bytes", "1.2 KiB (1,234 bytes)", "100 MiB (104,857,600 bytes)".
std::string sizeText(std::uint64_t bytes);

// The page for a file the viewer does not show: what it holds (by its first bytes,
// head) and its size, and what the user can do. download: the file is the download
// itself (Save as applies), not a file beside it.
std::string unsupported(std::string_view head, std::uint64_t size, bool download);

// The page for an empty download.
std::string empty();

// The page shown when the download no longer exists.
std::string deleted();

// The page for an address of an earlier opening of the viewer.
std::string expired();

// A text shown in part: a line saying how much of it is shown, then the text.
// utf8Text is the shown part, already decoded to UTF-8: its first shownBytes bytes
// of totalBytes; shownLines, when not 0, the number of lines it was cut to.
std::string partialText(std::string_view utf8Text, std::uint64_t shownBytes,
                        std::uint64_t totalBytes, std::uint64_t shownLines = 0);

} // namespace qm::pages
