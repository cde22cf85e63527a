/*
 * Offers the save dialog its filters and start folder, then writes either the copy the user asked
 * for or the one a browser is to open. SaveCopy resolves the target once, tests the result against
 * the download and each name from BrowserCopyPaths, and only then lets the target's kind decide
 * between refusing, asking and copying. BrowserCopyPath and BrowserCopyPaths read one table, which
 * keeps the name made and the names refused in step. Both writers use CopyAtomically and turn its
 * CopyError into an Error through copyFailed.
 */
#include "result/saving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <climits>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "platform/errors.h"
#include "platform/filecopy.h"
#include "platform/fileidentity.h"
#include "result/ownedfiles.h"

namespace qm::saving {

namespace {

// Filters and FilterFor hand out these same constants, so the filter selected is always spelled
// like one of those offered.
const QString HtmlFilter = QStringLiteral("Html files (*.html *.htm)");
const QString TextFilter = QStringLiteral("Text files (*.txt)");
const QString AllFilter = QStringLiteral("All files (*)");

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

QString shown(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(quoted(path)));
}

bool isFolder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The file a link points to, as written in the link.
std::string linkText(const std::string& link) {
    char buf[PATH_MAX];
    // readlink writes no ending zero, so the string is built from the count n. A failed call gives
    // an empty string, and a text longer than buf is cut.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// target is the download or its browser's copy when it is the same file, or, for a
// name where nothing is yet, the same name in the same folder (the copy is made
// there later, and closing the window deletes it).
bool sameAs(const ResolvedPath& target, const std::string& file) {
    ResolvedPath other;
    try {
        other = Resolve(file);
    } catch (const InOutError&) {
        return false; // its folder is gone: nothing of it can be there
    }
    // Once either file exists, only identities count: if just one of the two is there, the answer
    // is false whatever the names are.
    if (target.file || other.file)
        return target.file && other.file && target.file->sameFile(*other.file);
    return target.name == other.name && target.folderIdentity && other.folderIdentity &&
           target.folderIdentity->sameFile(*other.folderIdentity);
}

// target is the path as chosen, file the one it resolved to. When they differ, the question names
// both, so the user sees which file would be replaced.
bool askToReplace(QWidget* parent, const std::string& target, const std::string& file) {
    QString text = file == target ? shown(file) + QStringLiteral(" already exists.")
                                  : shown(target) + QStringLiteral(" is a link to ") + shown(file) +
                                        QStringLiteral(", which already exists.");
    text += QStringLiteral("\nDo you want to replace it?");
    QMessageBox box(QMessageBox::Question, QStringLiteral("Save as"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // A name is the server's or the user's: never markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    // Closing the box or pressing Escape counts as No, so only a deliberate Yes makes the result
    // true.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// "<what> "<path>": <reason>. <what became of the file there>"
[[noreturn]] void copyFailed(const std::string& what, const std::string& path,
                             const std::string& reason, bool existed, const std::string& kept) {
    // existed picks the last sentence: kept when a file was there before the attempt, else that
    // nothing was written.
    throw Error(what + " " + quoted(path) + ": " + reason + "." +
                (existed ? " " + kept : std::string(" Nothing was written.")));
}

} // namespace

QStringList Filters() {
    return {HtmlFilter, TextFilter, AllFilter};
}

QString FilterFor(sniff::Kind kind, const QString& proposed) {
    const auto shows = [&](const char* ext) {
        return proposed.endsWith(QLatin1String(ext), Qt::CaseInsensitive);
    };
    // The name counts as well as the kind: an HTML page proposed as "a.HTM" gets the HTML filter,
    // one proposed as "a.php" gets "All files".
    if (kind == sniff::Kind::Html && (shows(".html") || shows(".htm")))
        return HtmlFilter;
    if (kind == sniff::Kind::Text && shows(".txt"))
        return TextFilter;
    return AllFilter;
}

QString StartFolder(const QString& lastFolder) {
    if (isFolder(lastFolder))
        return lastFolder;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Home is the last resort and is returned without a check. An empty downloads path fails
    // isFolder and ends here too.
    return isFolder(downloads) ? downloads : QDir::homePath();
}

namespace {

// The extension of the browser's copy by the type it holds: what a desktop opens each
// type by. Anything not here is handed over as ".bin", never as a page.
constexpr std::pair<std::string_view, std::string_view> CopyExtensions[] = {
    {"text/html", "html"},
    {"application/xhtml+xml", "xhtml"},
    {"text/plain", "txt"},
    {"text/xml", "xml"},
    {"image/svg+xml", "svg"},
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/bmp", "bmp"},
    {"image/x-icon", "ico"},
    {"application/pdf", "pdf"},
    {"application/postscript", "ps"},
    {"application/x-gzip", "gz"},
    {"application/zip", "zip"},
    {"application/x-rar-compressed", "rar"},
    {"audio/mpeg", "mp3"},
    {"audio/wave", "wav"},
    {"application/ogg", "ogg"},
    {"video/mp4", "mp4"},
    {"video/webm", "webm"},
    {"video/avi", "avi"},
};
constexpr std::string_view OtherExtension = "bin";

} // namespace

// held is compared whole and case-sensitively, so it must be a bare lower-case type: "text/html"
// gives ".html", but "text/html; charset=utf-8" would give ".bin".
std::string BrowserCopyPath(const std::string& download, const std::string& held) {
    for (const auto& [type, extension] : CopyExtensions) {
        if (type == held)
            return download + "." + std::string(extension);
    }
    return download + "." + std::string(OtherExtension);
}

std::vector<std::string> BrowserCopyPaths(const std::string& download) {
    std::vector<std::string> all;
    for (const auto& entry : CopyExtensions)
        all.push_back(download + "." + std::string(entry.second));
    all.push_back(download + "." + std::string(OtherExtension));
    return all;
}

bool SaveCopy(QWidget* parent, const std::string& download, const std::string& target) {
    const std::string what = "Could not save";
    ResolvedPath to;
    try {
        to = Resolve(target);
    } catch (const InOutError& e) {
        copyFailed(what, target, e.what(), false, {});
    }
    // The identity tests come before the switch because the download is itself a regular file: the
    // switch would only ask whether to replace it.
    if (sameAs(to, download))
        throw Error("Save as: " + quoted(target) +
                    " is the downloaded file itself, deleted when this window closes. "
                    "Choose another name.");
    // All possible names are tested, not just one already in use, since the browser's copy may be
    // made after this save.
    for (const std::string& copy : BrowserCopyPaths(download)) {
        if (sameAs(to, copy))
            throw Error("Save as: " + quoted(target) +
                        " is the browser's copy of the download, deleted with it. Choose "
                        "another name.");
    }
    switch (to.kind) {
    case ResolvedPath::Kind::Folder:
        throw Error("Save as: " + quoted(target) + " is a folder. Choose a file name in it.");
    case ResolvedPath::Kind::Other:
        throw Error("Save as: " + quoted(target) +
                    " is not a regular file (a device, a pipe or a socket). Nothing was written.");
    case ResolvedPath::Kind::DanglingLink:
        throw Error("Save as: " + quoted(target) + " is a link to " + quoted(linkText(target)) +
                    ", which does not exist. Nothing was written; choose the file itself.");
    case ResolvedPath::Kind::Regular:
        if (!askToReplace(parent, target, to.path))
            return false;
        break;
    case ResolvedPath::Kind::Missing:
        break;
    }
    try {
        // The resolved path is written, not target: with a link as target, the file behind it is
        // replaced and the link stays.
        CopyAtomically(download, to.path, CopyMode::Shared);
    } catch (const CopyError& e) {
        copyFailed(what, to.path, e.what(), to.kind == ResolvedPath::Kind::Regular,
                   "The file that was there is unchanged.");
    }
    return true;
}

std::string MakeBrowserCopy(const std::string& download, const std::string& held) {
    const std::string copy = BrowserCopyPath(download, held);
    // Looked up before copying, because the failure message has to tell what was at the name
    // beforehand.
    const bool existed = IdentityOf(copy).has_value();
    try {
        CopyAtomically(download, copy, CopyMode::Private);
    } catch (const CopyError& e) {
        copyFailed("Could not make the browser's copy", copy, e.what(), existed,
                   "The copy that was there is unchanged.");
    }
    // Reached only after a successful copy, as copyFailed never returns.
    RunFiles().Made(copy);
    return copy;
}

} // namespace qm::saving
