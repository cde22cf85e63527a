#include "textutil/progdir.h"

#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/programpath.h"

namespace {

// Makes every missing folder of dir (which ends with "/"), each readable by the user alone.
// Failures are left for the first file made there to report, with its path.
void makeFolders(const std::string& dir) {
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        const std::string folder = dir.substr(0, slash);
        // mkdir's mode passes through the umask, which may take the owner's bits too.
        if (::mkdir(folder.c_str(), 0700) == 0)
            ::chmod(folder.c_str(), 0700);
    }
}

} // namespace

std::string ProgramDir() {
    std::string path = qm::programPath();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsOwnFolder(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() &&
           ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string CacheDir() {
    std::string base;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative value is invalid and ignored, as the base directory rules say.
    if (cache && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/') {
            base = home;
        } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
            base = pw->pw_dir;
        }
        base += "/.cache";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string dir = base + "/quillomere/";
    makeFolders(dir);
    return dir;
}

std::string DataDirFor(const std::string& programDir) {
    return IsOwnFolder(programDir) ? programDir : CacheDir();
}

std::string DataDir() {
    return DataDirFor(ProgramDir());
}

void WriteString(TExtFileStream& stream, std::string_view text) {
    if (!text.empty())
        stream.Write(text.data(), text.size());
}
