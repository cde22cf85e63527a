/*
 * Scans one folder for regular files whose hidden name fits the filters' pattern and unlinks those
 * owned by the effective user; a folder that cannot be opened ends the work quietly.
 */
#include "plugins/stalefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ".<fileName>." and six letters or digits, as mkostemp and the filters make them.
bool isFilterName(std::string_view name, const std::string& fileName) {
    const std::string prefix = "." + fileName + ".";
    // The length is compared first: for "tmp" the prefix ".tmp." has 5 characters, so only names
    // of 11 go on.
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : name.substr(prefix.size()))
        if (!isLetterOrDigit(c))
            return false;
    return true;
}

} // namespace

void RemoveStaleFilterFiles(const std::string& folder, const std::string& fileName) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!isFilterName(entry->d_name, fileName))
            continue;
        struct stat st;
        // A symbolic link is examined itself, not its target, so it fails S_ISREG and stays.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}
