// The plug-in registry and the filter chain: methods of the main window. The libraries
// themselves are loaded and called in the filter host (pluginhost.h).
#include <QListWidget>
#include <QStatusBar>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>

#include "download/responsereader.h"
#include "download/statusf.h"
#include "platform/qt_errorguard.h"
#include "plugins/piconf.h"
#include "plugins/pluginblocks.h"
#include "plugins/pluginfo.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"

namespace {

// The filter host's file beside the program.
constexpr const char* HostProgram = "quillomere-filterhost";

// Whatever header the reader accepts reaches the plug-ins whole, but for one of bare LF
// line ends that their CR LF makes longer than the channel takes: that one is cut after
// its last line that fits.
static_assert(qm::ResponseReader::MaxHeaderBytes <= qm::hostproto::MaxLongText);

std::string headerForPlugIns(const std::string& header) {
    if (header.size() <= qm::hostproto::MaxLongText)
        return header;
    const std::size_t end = header.rfind("\r\n", qm::hostproto::MaxLongText - 2);
    return header.substr(0, end == std::string::npos ? 0 : end + 2);
}

// Only regular files (or links to them) are candidates: a directory is skipped, and a
// FIFO or device named like a plug-in would block or misbehave when opened.
bool isPlugInFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The libraries of the folder that may be plug-ins, in the order the directory gives them,
// hidden files included. A missing folder simply yields none; one that cannot be read
// (no permission, a loop of links, an I/O error) gives the system's words in `error`.
std::vector<std::string> candidates(const std::string& folder, std::string& error) {
    std::vector<std::string> paths;
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        if (errno != ENOENT)
            error = std::strerror(errno);
        return paths;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                error = std::strerror(errno);
            break;
        }
        if (fnmatch("*.so", entry->d_name, 0) != 0)
            continue;
        const std::string path = folder + entry->d_name;
        if (isPlugInFile(path))
            paths.push_back(path);
    }
    return paths;
}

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
    if (!FilterHost) {
        FilterHost = std::make_unique<TPlugInHost>(ProgramDir() + HostProgram);
        FilterHost->OnNotice = [](const std::string& text) {
            qm::presentError(QString::fromUtf8(text.data(), qsizetype(text.size())));
        };
    }
    LoadingPlugIns = true;
    NoFilters.clear();
    std::string folderError;
    std::vector<std::string> paths = candidates(folder, folderError);
    if (!folderError.empty()) {
        NoFilters = "no filter ran: the plug-in folder cannot be read";
        const QString text = QString::fromStdString(
            "The plug-in folder \"" + folder + "\" cannot be read (" + folderError +
            "): no filter can run, so chunked or compressed answers are stored as they "
            "arrive.");
        // Once the window that is being shown is up.
        QTimer::singleShot(0, this, [text] { qm::presentError(text); });
    }
    // Each plug-in gets its record and its "Found:" entry as the host registers it.
    auto accept = [this](const std::string& path, const std::string& name,
                         const std::string& entry) {
        auto info = std::make_unique<TPlugInInfo>();
        info->Name = name;
        info->FileName = path;
        TPlugInInfo* record = info.get();
        PlugInList->push_back(std::move(info));
        if (PIConfForm)
            AddPlugInEntry(PIConfForm->Found, entry);
        return record;
    };
    FilterHost->Load(std::move(paths), accept, [this] { PlugInsLoaded(); });
}

void TMain::PlugInsLoaded() {
    if (!LoadingPlugIns)
        return;
    LoadingPlugIns = false;
    if (NoFilters.empty() && PlugInList->empty() && !FilterHost->Unavailable().empty())
        NoFilters = "no filter ran: " + FilterHost->Unavailable();
    if (ApplyDefaultsAfterLoad) {
        ApplyDefaultsAfterLoad = false;
        ApplyDefaultFilters();
    }
    if (ChainPending) {
        ChainPending = false;
        RunFilters(PendingFile, std::move(PendingDone));
    }
}

void TMain::ApplyDefaultFilters() {
    if (!PIConfForm || !PlugInList)
        return;
    const std::string folder = ProgramDir() + "plugins/";
    const struct {
        const char* file;
        const char* name;
    } shipped[] = {{"chunked.so", "Chunked transfer decoder"},
                   {"decompress.so", "Decompressor (gzip, zlib, deflate)"}};
    for (const auto& s : shipped) {
        bool found = false;
        for (const auto& info : *PlugInList)
            found = found || (info->FileName == folder + s.file && info->Name == s.name);
        if (!found)
            continue;
        QListWidget* from = PIConfForm->Found;
        for (int i = 0; i < from->count(); ++i)
            if (PlugInEntryName(from->item(i)) == s.name) {
                PIConfForm->Used->addItem(from->takeItem(i));
                break;
            }
    }
}

void TMain::FreePlugIns() {
    if (!PlugInList)
        return;
    // The host frees its records one by one from the first, each unloading its library.
    if (FilterHost)
        FilterHost->Quit();
    LoadingPlugIns = false;
    for (auto& info : *PlugInList)
        info.reset();
    PlugInList->clear();
    if (ChainPending)
        StopFilters();
}

TPlugInInfo* TMain::FindPlugIn(const std::string& name) {
    if (!PlugInList)
        return nullptr;
    for (const auto& info : *PlugInList)
        if (info && info->Name == name)
            return info.get();
    return nullptr;
}

void TMain::DescribePlugIn(TPlugInInfo* info, std::function<void(const TDescription&)> done) {
    if (!FilterHost) {
        done({});
        return;
    }
    FilterHost->Describe(info, std::move(done));
}

void TMain::RunFilters(const std::string& fileName, FiltersDone done) {
    StatusForm->SetStatusLine("Executing filters...");
    FilterNote.clear();
    // The chain is the "Applied:" list once every plug-in is in it.
    if (LoadingPlugIns) {
        ChainPending = true;
        PendingFile = fileName;
        PendingDone = std::move(done);
        return;
    }
    ChainCalls.clear();
    MakingChain = true;
    if (PIConfForm) {
        QListWidget* used = PIConfForm->Used;
        const int n = used->count();
        for (int i = 0; i < n; ++i)
            RunFilter(PlugInEntryName(used->item(i)), fileName);
    }
    MakingChain = false;
    StartChain(fileName, std::move(done));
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
    const std::string head(reinterpret_cast<const char*>(&url), sizeof url);
    const std::string tail(reinterpret_cast<const char*>(&response), sizeof response);
    // The final response, for plug-ins that ask for it.
    auto facts = std::make_shared<TResponseFacts>();
    facts->statusCode = Reader.StatusCode();
    // A resumed file is measured, and framed, as the whole it is.
    facts->contentLength = ResumeMode != Resumed::Appending ? Reader.ContentLength()
                           : Resuming->chunked              ? -1
                                                            : ResumeTotal;
    facts->finalUrl = FinalUrl();
    facts->header = headerForPlugIns(StoredHeader());

    // Every record of that name runs, in registry order; each gets its own settings as
    // they stand now.
    for (const auto& info : *PlugInList)
        if (info && info->Name == name)
            ChainCalls.push_back(
                {info.get(),
                 head + tail +
                     std::string(reinterpret_cast<const char*>(&info->Config), sizeof info->Config),
                 facts});
    if (!MakingChain)
        StartChain(fileName, {});
}

void TMain::StartChain(const std::string& fileName, FiltersDone done) {
    std::vector<TFilterCall> calls = std::move(ChainCalls);
    ChainCalls.clear();
    if (calls.empty() || !FilterHost) {
        FilterNote = NoFilters;
        if (done)
            done({});
        return;
    }
    FilterHost->RunChain(fileName, std::move(calls), [this, done](const TFilterOutcome& outcome) {
        FilterNote = outcome.note;
        if (done)
            done(outcome);
    });
}

bool TMain::FiltersRunning() const {
    return ChainPending || (FilterHost && FilterHost->ChainRunning());
}

void TMain::StopFilters() {
    if (ChainPending) {
        // Still waiting for the plug-ins: nothing has run.
        ChainPending = false;
        const TFilterOutcome stopped{TFilterOutcome::Kind::Stopped,
                                     "Filters stopped before they ran; the file is as it arrived.",
                                     "filters stopped before they ran"};
        FilterNote = stopped.note;
        if (FiltersDone done = std::move(PendingDone))
            done(stopped);
        return;
    }
    if (FilterHost)
        FilterHost->StopChain();
}
