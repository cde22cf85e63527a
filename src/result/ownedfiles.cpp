/*
 * Decides whether a path may be acted on by looking at what lies there now, not at its name alone.
 * CheckFile sorts the entry into a kind and attaches an identity to a fit one; OwnedFiles stores
 * that identity in Made and compares it with a fresh check before claiming or deleting. The
 * refusal functions turn a check into a message. Around a filter run, NamesBeside gives the set of
 * neighbours that RemoveLeftBeside later needs to tell new entries from old.
 */
#include "result/ownedfiles.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

std::string FileCheck::what() const {
    switch (kind) {
    case Kind::Regular:
        return std::string();
    case Kind::Missing:
        return "nothing (the file is gone)";
    case Kind::Link:
        return "a symbolic link";
    case Kind::HardLink:
        return "a file with other names (a hard link)";
    case Kind::NotMine:
        return "a file of another user";
    case Kind::Folder:
        return "a folder";
    case Kind::Special:
        return "a pipe, a socket or a device";
    case Kind::Unreadable:
        return "something that cannot be looked at";
    }
    return std::string();
}

FileCheck CheckFile(const std::string& path) {
    FileCheck c;
    struct stat st {};
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT counts as missing; another error, such as a denied search of the folder,
        // gives Unreadable.
        c.kind = errno == ENOENT ? FileCheck::Kind::Missing : FileCheck::Kind::Unreadable;
        return c;
    }
    // The first match wins: another user's folder is a Folder, and another user's file with two
    // links is NotMine, not HardLink.
    if (S_ISLNK(st.st_mode))
        c.kind = FileCheck::Kind::Link;
    else if (S_ISDIR(st.st_mode))
        c.kind = FileCheck::Kind::Folder;
    else if (!S_ISREG(st.st_mode))
        c.kind = FileCheck::Kind::Special;
    else if (st.st_uid != ::geteuid())
        c.kind = FileCheck::Kind::NotMine;
    else if (st.st_nlink != 1)
        c.kind = FileCheck::Kind::HardLink;
    else {
        c.kind = FileCheck::Kind::Regular;
        // Set in this branch alone, so identity may be dereferenced only after fit() holds.
        c.identity = IdentityFromStat(st);
    }
    return c;
}

namespace {

// "the filter "A"", "the filters "A", "B"", or "something" when none ran.
std::string who(const std::vector<std::string>& filters) {
    if (filters.empty())
        return "something";
    std::string names;
    for (const std::string& f : filters)
        names += (names.empty() ? "\"" : ", \"") + f + "\"";
    return (filters.size() == 1 ? "the filter " : "the filters ") + names;
}

std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

} // namespace

std::string HandBackRefusal(const std::string& path, const FileCheck& check,
                            const std::vector<std::string>& filters) {
    // An empty string means there is no objection.
    if (check.fit())
        return std::string();
    if (check.kind == FileCheck::Kind::Missing)
        return capitalised(who(filters)) + " removed the downloaded file \"" + path +
               "\": there is nothing to show, hash or copy.";
    return capitalised(who(filters)) + " left " + check.what() + " at \"" + path +
           "\" in place of the downloaded file: nothing of it is shown, hashed or copied.";
}

std::string ChangedSinceRefusal(const std::string& path, const std::vector<std::string>& filters) {
    return "The downloaded file \"" + path + "\" changed after " +
           (filters.empty() ? std::string("it arrived") : who(filters) + " ran") +
           ": it is no longer the download, so nothing of it is shown, hashed or copied. "
           "Download it again.";
}

void OwnedFiles::Made(const std::string& path) {
    const FileCheck c = CheckFile(path);
    // An unfit path also loses its older entry, so the identity of a former file does not linger.
    if (c.fit())
        made_[path] = *c.identity;
    else
        made_.erase(path);
}

bool OwnedFiles::Owns(const std::string& path) const {
    const auto it = made_.find(path);
    if (it == made_.end())
        return false;
    const FileCheck c = CheckFile(path);
    // fit() has to come first, as the other kinds carry no identity to compare.
    return c.fit() && *c.identity == it->second;
}

bool OwnedFiles::DeleteIfOwned(const std::string& path) {
    // Owns needs the entry, so it is asked before the erase. If unlink then fails, the path is
    // still forgotten and a second call answers false.
    const bool owned = Owns(path);
    made_.erase(path);
    return owned && ::unlink(path.c_str()) == 0;
}

void OwnedFiles::Forget(const std::string& path) {
    made_.erase(path);
}

OwnedFiles& RunFiles() {
    static OwnedFiles files;
    return files;
}

namespace {

void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    // "/tmp" gives "/" and "tmp", "a/b" gives "a" and "b", and a bare "b" gives "." and "b". A
    // trailing slash leaves the name empty.
    folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::set<std::string> NamesBeside(const std::string& path) {
    std::string folder, name;
    splitPath(path, folder, name);
    std::set<std::string> names;
    // An empty name is a prefix of every entry, so the whole folder would match.
    if (name.empty())
        return names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    const std::string hidden = "." + name;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n = entry->d_name;
        if (n != name && (n.substr(0, name.size()) == name || n.substr(0, hidden.size()) == hidden))
            names.emplace(n);
    }
    ::closedir(dir);
    return names;
}

std::vector<std::string> RemoveLeftBeside(const std::string& path,
                                          const std::set<std::string>& before) {
    std::string folder, name;
    splitPath(path, folder, name);
    std::vector<std::string> removed;
    // The set is complete and the folder closed before the first removal, so deleting does not
    // disturb the listing.
    for (const std::string& n : NamesBeside(path)) {
        if (before.count(n) != 0)
            continue;
        std::error_code ec;
        // With ec a failure does not throw: that name is left out of the answer and the loop goes
        // on.
        std::filesystem::remove_all(folder + "/" + n, ec);
        if (!ec)
            removed.push_back(n);
    }
    return removed;
}

bool LooksLikeAnEarlierRunsFile(const std::string& path) {
    struct stat st {};
    // Judged by attributes, without the record in made_. The mask keeps the set-id and sticky
    // bits, so 0644 and 04600 both fail.
    return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
           (st.st_mode & 07777) == 0600;
}

} // namespace qm
