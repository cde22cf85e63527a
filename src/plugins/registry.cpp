// The plug-in registry and the filter chain: methods of the main window.
#include <QListWidget>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>

#include "download/statusf.h"
#include "plugins/piconf.h"
#include "plugins/pluginblocks.h"
#include "plugins/pluginfo.h"
#include "shell/mainunit.h"

namespace {

// Only regular files (or links to them) are candidates: a directory is skipped, and a
// FIFO or device named like a plug-in would block or misbehave when opened.
bool isPlugInFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <class F> F lookUp(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

} // namespace

void TMain::LoadPlugIns(const std::string& folder) {
    if (PlugInList)
        FreePlugIns();
    else
        PlugInList = std::make_unique<std::vector<std::unique_ptr<TPlugInInfo>>>();
    if (PIConfForm) {
        PIConfForm->Found->clear();
        PIConfForm->Used->clear();
    }

    // A missing or unreadable folder simply yields no plug-ins.
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return;
    // Hidden files are included; entries come in the order the directory gives them.
    while (const dirent* entry = readdir(dir.get())) {
        if (fnmatch("*.so", entry->d_name, 0) != 0)
            continue;
        const std::string path = folder + entry->d_name;
        if (!isPlugInFile(path))
            continue;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            continue;
        auto nameFunc = lookUp<TQuillomerePlugInName>(handle, QUILLOMERE_NAME_EXPORT);
        auto filterFunc = lookUp<TQuillomereFilter>(handle, QUILLOMERE_FILTER_EXPORT);
        auto descFunc = lookUp<TQuillomerePlugInDesc>(handle, QUILLOMERE_DESC_EXPORT);
        // A library without all three entries is no plug-in: none of them is ever called.
        if (!nameFunc || !filterFunc || !descFunc || !nameFunc()) {
            dlclose(handle);
            continue;
        }
        // From here the record owns the handle and unloads it when freed.
        auto info = std::make_unique<TPlugInInfo>(handle, nameFunc, filterFunc, descFunc, path);
        PlugInList->push_back(std::move(info));
        if (PIConfForm) {
            const char* shown = nameFunc();
            AddPlugInEntry(PIConfForm->Found, shown ? shown : "");
        }
    }
}

void TMain::FreePlugIns() {
    if (!PlugInList)
        return;
    // One by one from the first: each record unloads its library.
    for (auto& info : *PlugInList)
        info.reset();
    PlugInList->clear();
}

TPlugInInfo* TMain::FindPlugIn(const std::string& name) {
    if (!PlugInList)
        return nullptr;
    for (const auto& info : *PlugInList)
        if (info && info->Name == name)
            return info.get();
    return nullptr;
}

void TMain::RunFilters(const std::string& fileName) {
    StatusForm->SetStatusLine("Executing filters...");
    if (!PIConfForm)
        return;
    QListWidget* used = PIConfForm->Used;
    const int n = used->count();
    for (int i = 0; i < n; ++i)
        RunFilter(PlugInEntryName(used->item(i)), fileName);
}

void TMain::RunFilter(const std::string& name, const std::string& fileName) {
    if (!PlugInList)
        return;
    TUrlInfo url;
    SetFixedText(url.FullUrl, FullUrl);
    SetFixedText(url.Protocol, Protocol);
    SetFixedText(url.Host, Host);
    SetFixedText(url.Path, Path);
    SetFixedText(url.FilePart, FilePart);
    SetFixedText(url.PathNFile, PathNFile);
    TResponseInfo response;
    SetFixedText(response.TransferEncoding, TransferEncoding);

    // Every record of that name runs, in registry order; each gets its own settings.
    const std::size_t m = PlugInList->size();
    for (std::size_t i = 0; i < m; ++i) {
        const TPlugInInfo* info = (*PlugInList)[i].get();
        if (info && info->Name == name && info->FilterFunc)
            info->FilterFunc(fileName.c_str(), url, response, info->Config);
    }
}
