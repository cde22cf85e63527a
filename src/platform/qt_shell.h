// The desktop shell: open a file in the plain-text editor, a folder in the
// file manager, a file with its default application, or start a named program
// on a file; delete files. Programs are always started directly with an argument
// list, never through a command interpreter, so nothing in a path can run anything
// else. A program that cannot be started raises qm::Error with the system's text
// and what was tried; the desktop
// opener (xdg-open) reporting that it found nothing to open with is shown through
// the error presenter when it says so (within seconds).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace qm {

// Starts program with args, detached. Tests install one that records instead (a
// recording launcher always succeeds).
using Launcher = std::function<void(const QString& program, const QStringList& args)>;

// Installs a launcher; an empty one restores the real one. Returns the previous one.
Launcher setLauncher(Launcher launcher);

// Paths are 8-bit file-system names, as the download engine keeps them.
struct Shell {
    // The desktop's default application for plain text, opened on file; when it
    // cannot be started (its program, or the terminal it needs, is missing), the
    // next candidate of textEditorCommands.
    static void openInTextEditor(const std::string& file);
    // The file manager, opened on folder.
    static void openFolder(const std::string& folder);
    // The desktop's default application for file (by its name and content).
    static void openWithDefaultApp(const std::string& file);
    // program started with file as its one argument.
    static void startProgram(const std::string& program, const std::string& file);

    // Deletes path when something other than a folder is there.
    static void deleteFile(const std::string& path);

    // The command lines (program first) that may open file in the plain-text editor,
    // best first: the desktop's applications for text/plain from its MIME
    // associations, then common editors found on the search path, then the generic
    // opener.
    static QList<QStringList> textEditorCommands(const QString& file);
    // The first of them.
    static QStringList textEditorCommand(const QString& file);
};

// The arguments of a desktop entry's Exec value for one file, with its field
// codes expanded; empty when the value cannot be parsed. entryPath, name and
// icon feed %k, %c and %i.
QStringList expandDesktopExec(const QString& exec, const QString& file,
                              const QString& entryPath = QString(), const QString& name = QString(),
                              const QString& icon = QString());

} // namespace qm
