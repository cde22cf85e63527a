// Saving a download: where the save dialog starts and what it shows, which targets
// are refused, the question before replacing a file, and the copies themselves
// (written whole or not at all, see platform/filecopy.h).
//
// Decisions:
// - A symbolic link chosen as the target is followed: the file it points to is
//   replaced and the link stays. A link to nothing is refused (nothing is made at
//   the end of a link).
// - A replaced file keeps its permission bits; a new one gets those of the umask.
//   Owner, extended attributes and other hard links of a replaced file are not
//   carried over: the file at the name is a new one.
// - The download and its browser's copy are known by their identity (device and
//   inode, links followed), so no spelling of their paths, no link and no hard link
//   to them is accepted as a target.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "result/sniff.h"

class QWidget;

namespace qm::saving {

// The save dialog's type filters, in order.
QStringList Filters();

// The filter the dialog selects for a file of this kind that is to be saved as
// proposed: the HTML or text filter for such a file when it shows the proposed
// name; otherwise "All files", so that no file already there is hidden.
QString FilterFor(sniff::Kind kind, const QString& proposed);

// The folder the dialog starts in: lastFolder (where the last save of this run went)
// while it exists, else the user's downloads folder when it exists, else home.
QString StartFolder(const QString& lastFolder);

// The browser's copy of download, for content of the MIME type held (as the viewer
// detects it): download + "." + an extension the desktop knows that type by, so the
// browser shows it as what it is (".html" only for a page, ".txt" for text, ".png",
// ".pdf"...; ".bin" for a type not listed).
std::string BrowserCopyPath(const std::string& download, const std::string& held);
// Every name a browser's copy of download may have.
std::vector<std::string> BrowserCopyPaths(const std::string& download);

// Saves a copy of the file download at target. Refuses (qm::Error, nothing written)
// the download itself, its browser's copy, a folder, a device or FIFO, and a link to
// nothing. When a file is there, asks first (a message box over parent, No the
// default); answers false when the user keeps it. A failed copy raises qm::Error
// saying what failed and that the file that was there is unchanged.
bool SaveCopy(QWidget* parent, const std::string& download, const std::string& target);

// Makes the browser's private copy (mode 0600) of download, for content of type held,
// afresh, replacing the one before (a link at its name is replaced, never followed),
// and answers its path. Raises qm::Error when it cannot; the copy that was there is
// then unchanged.
std::string MakeBrowserCopy(const std::string& download, const std::string& held);

} // namespace qm::saving
