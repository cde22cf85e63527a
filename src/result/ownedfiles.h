// Which files the program may delete, hash, show or copy: those this run made and still
// recognises by identity, and the file a download's filters left once it has been checked.
// Every window asks here; nothing else decides.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fileidentity.h"

namespace qm {

// What lies at a path, as a program that must not be fooled sees it.
struct FileCheck {
    enum class Kind {
        Regular,   // a regular file of the user's with one link: fit to act on
        Missing,   // nothing there
        Link,      // a symbolic link
        HardLink,  // a regular file with more than one name
        NotMine,   // a regular file of another user
        Folder,    // a folder
        Special,   // a FIFO, a socket, a device
        Unreadable // it cannot be looked at
    };
    Kind kind = Kind::Missing;
    std::optional<FileIdentity> identity; // for Regular
    bool fit() const { return kind == Kind::Regular; }
    // "a symbolic link", "a pipe or a device"... for a message; empty for a regular file.
    std::string what() const;
};

// Looks at path without following a link and without opening it, so a FIFO cannot block.
FileCheck CheckFile(const std::string& path);

// Why the file the filters handed back at path cannot be acted on, naming the filters that
// ran; empty when it can.
std::string HandBackRefusal(const std::string& path, const FileCheck& check,
                            const std::vector<std::string>& filters);
// Why a file checked after the filters cannot be acted on any more: something wrote to
// it or replaced it since.
std::string ChangedSinceRefusal(const std::string& path, const std::vector<std::string>& filters);

class OwnedFiles {
public:
    // path now holds a file this run made (or took as its own once checked): remembered as
    // it is now. Nothing is remembered when it is not a regular file of the user's.
    void Made(const std::string& path);
    // What lies at path is a file this run made there, unchanged since.
    bool Owns(const std::string& path) const;
    // Deletes path when this run owns what lies there; forgets it either way. Answers
    // whether it deleted.
    bool DeleteIfOwned(const std::string& path);
    void Forget(const std::string& path);

private:
    std::map<std::string, FileIdentity> made_;
};

// This run's record.
OwnedFiles& RunFiles();

// The names beside path (in its folder) that a filter would give its own files: path's
// name or "." and that name, then anything ("tmp.a1B2c3", ".tmp.part"); path itself left
// out. Noted when a filter chain starts.
std::set<std::string> NamesBeside(const std::string& path);
// Removes what was not there before among those names (a file, a link, a pipe, a folder
// with its content; nothing is followed): what the filters left beside the download, also
// when they were stopped or ended. Answers the names removed.
std::vector<std::string> RemoveLeftBeside(const std::string& path,
                                          const std::set<std::string>& before);

// A file an earlier run of the program left at its own output path: a regular file of the
// user's, private (mode 0600), with one link, as the program makes them.
bool LooksLikeAnEarlierRunsFile(const std::string& path);

} // namespace qm
