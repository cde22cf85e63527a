// The name the save dialog proposes for a download. Every input is the server's:
// the result is one plain file name, never a path, never hidden, never empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The file name a Content-Disposition value gives, as UTF-8 and not yet cleaned:
// "filename*" (charset UTF-8 or ISO-8859-1, %-escapes decoded) when it is valid,
// else "filename" (a quoted string with its escapes, or a token; bytes that are not
// UTF-8 read as ISO-8859-1). Only its last segment counts: a folder the sender
// names ("/", "\") is not ours to use. Nothing when neither gives a name.
std::optional<std::string> DispositionFileName(std::string_view value);

// The last segment of url's path (never its query or fragment), %-decoded, as UTF-8
// (bytes that are not UTF-8 read as ISO-8859-1); not yet cleaned.
std::string UrlFileName(std::string_view url);

// raw made one safe file name: "/" and "\" and control characters become "_",
// invisible format characters (bidirectional controls, zero-width characters...)
// are dropped, leading dots and blanks go, a leading "~" becomes "_", trailing blanks go; at most
// 255 bytes, cut at a character boundary, keeping a short extension. Empty when nothing is left.
std::string CleanFileName(std::string_view raw);

// The name a response gives its body, cleaned: its Content-Disposition (all of the
// field's values; several that differ count as none) when that gives a usable name,
// else the final address's file name. Empty when neither does.
std::string ResponseFileName(const std::vector<std::string>& dispositions,
                             std::string_view finalUrl);

// The file name extension (".pdf") usual for a MIME type; empty when there is none.
std::string_view ExtensionForType(std::string_view type);

// name when it is not empty, else "download" with the extension of type, the MIME
// type of what the file holds.
std::string ProposedSaveName(std::string_view name, std::string_view type);

// name with mark before its extension: "report (incomplete).pdf". For a page that is not
// the content asked for (pageType, its MIME type, not empty) the extension is the page's
// own: "report (404 error page).html". name as it is when mark is empty.
std::string MarkedSaveName(std::string_view name, std::string_view mark, std::string_view pageType);

} // namespace qm
