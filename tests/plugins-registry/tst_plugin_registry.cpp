// The plug-in registry and the filter chain, over real shared libraries built by
// tests/plugins and copied into the plugins folder beside this executable.
#include <QtTest>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "download/statusf.h"
#include "plugins/hostprotocol.h"
#include "plugins/libraryfile.h"
#include "plugins/pluginblocks.h"
#include "plugintest.h"
#include "qmtest.h"

#include <QLabel>
#include <QPushButton>

using pt::Event;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The folder's entries in the order the directory gives them.
std::vector<std::string> directoryOrder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Selects row of list and presses the button, as the user would.
void applyEntry(int row) {
    QVERIFY(row >= 0 && row < PIConfForm->Found->count());
    pt::clickEntry(PIConfForm->Found, row);
    QTest::mouseClick(PIConfForm->ToRight, Qt::LeftButton);
}

std::string tempFile() {
    return ProgramDir() + "tmp";
}

// Main's fields as a finished transfer of `t` leaves them.
void setTransfer(const pt::Transfer& t) {
    Main->FullUrl = t.fullUrl;
    Main->Protocol = t.protocol;
    Main->Host = t.host;
    Main->Path = t.path;
    Main->FilePart = t.filePart;
    Main->PathNFile = t.pathNFile;
    Main->TransferEncoding = t.transferEncoding;
}

// Main's response as a transfer leaves it: the final address and the final header.
void setResponse(const std::string& finalUrl, const std::string& header) {
    QCOMPARE(Main->Route.Begin(finalUrl).error, qm::ParsedTarget::Error::None);
    Main->Reader.Reset();
    std::string log;
    Main->Reader.Feed(header, log);
    QVERIFY(Main->Reader.InBody());
}

} // namespace

class TstPluginRegistry : public QObject {
    Q_OBJECT
private slots:
    void init() { pt::resetFolder(); }

    void loadingPassesOverWhatIsNoPlugIn();
    void findPlugInIsExactAndFirst();
    void loadingAgainStartsAfresh();
    void recordOwnsItsLibrary();
    void blocksReachTheFilterByteForByte();
    void emptyChainStillSetsTheStatus();
    void sameNameRunsEveryRecordInRegistryOrder();
    void eachFilterSeesTheFileAsThePreviousLeftIt();
    void unreachableEntriesRunNothing();
    void newStylePlugInsLearnTheResponseAndReport();
    void staleFilterFilesGoAtStart();
    void reportsOfCallsThatReturnedOutliveACrash();
    void aHeaderOfMegabytesReachesThePlugIn();
};

void TstPluginRegistry::loadingPassesOverWhatIsNoPlugIn() {
    const std::string folder = pt::plugInFolder();
    // What is a plug-in: file name -> the name it reports.
    const std::map<std::string, std::string> accepted = {
        {"alpha.so", "Alpha"}, {".hidden.so", "Beta"}, {"emptyname.so", ""}, {"link.so", "Twin"}};
    const std::map<std::string, std::string> tagOfFile = {{"alpha.so", "alpha"},
                                                          {".hidden.so", "beta"},
                                                          {"emptyname.so", "emptyname"},
                                                          {"link.so", "twin_a"}};
    QVERIFY(pt::install("alpha"));
    QVERIFY(pt::install("beta", ".hidden.so"));
    QVERIFY(pt::install("emptyname"));
    QFile::remove(QString::fromStdString(folder + "../twin_a.so.target"));
    QVERIFY(pt::install("twin_a", "../twin_a.so.target"));
    QVERIFY(::symlink((folder + "../twin_a.so.target").c_str(), (folder + "link.so").c_str()) == 0);
    // What is not: libraries lacking an entry or refusing a name, a plain library, files
    // that are no library at all, and things that are no file.
    for (const char* lib : {"noname", "nodesc", "nofilter", "notplugin", "nullname"})
        QVERIFY(pt::install(lib));
    QVERIFY(pt::install("twin_b", "twin_b.so.off")); // not "*.so"
    QVERIFY(pt::install("reverser", "REVERSER.SO")); // nor is this, on this system
    QVERIFY(QDir().mkpath(QString::fromStdString(folder + "sub.so")));
    QVERIFY(pt::install("shifty", "sub.so/inner.so")); // not searched: one level only
    writeFile(folder + "text.so", "this is not a library\n");
    writeFile(folder + "empty.so", "");
    writeFile(folder + "unreadable.so", "\x7f"
                                        "ELF but nothing more");
    QVERIFY(::chmod((folder + "unreadable.so").c_str(), 0) == 0);
    // Headers made here: a shared library for another machine, an object file for this
    // one, and a library for this one cut after its header, which the loader refuses.
    const std::string self = readFile("/proc/self/exe").substr(0, 64);
    const qm::ElfHeader own = qm::ReadElfHeader(self);
    QVERIFY(own.elf && own.little);
    const unsigned other = own.machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    auto header = [&](unsigned type, unsigned machine) {
        std::string h = self;
        h[16] = char(type & 0xff);
        h[17] = char(type >> 8);
        h[18] = char(machine & 0xff);
        h[19] = char(machine >> 8);
        return h;
    };
    writeFile(folder + "foreign.so", header(ET_DYN, other) + std::string(4096, '\0'));
    writeFile(folder + "object.so", header(ET_REL, own.machine) + std::string(4096, '\0'));
    writeFile(folder + "cut.so", readFile(QM_TEST_PLUGIN_DIR "alpha.so").substr(0, 200));
    QVERIFY(::mkfifo((folder + "fifo.so").c_str(), 0600) == 0); // opening it would block
    QVERIFY(::symlink("nowhere.so", (folder + "dangling.so").c_str()) == 0);
    QVERIFY(::symlink(".", (folder + "loop.so").c_str()) == 0); // a directory by a link

    qmtest::ErrorRecorder errors;
    {
        qmtest::Windows w;
        QVERIFY(Main->PlugInList);

        // Accepted libraries, in directory order; the entries show the same names.
        std::vector<std::string> expectedFiles;
        QStringList expectedNames;
        QStringList expectedUnloads;
        for (const std::string& name : directoryOrder(folder))
            if (accepted.count(name)) {
                expectedFiles.push_back(folder + name);
                expectedNames << QString::fromStdString(accepted.at(name));
                expectedUnloads << "U:" + QString::fromStdString(tagOfFile.at(name));
            }
        std::vector<std::string> files;
        QStringList names;
        for (const auto& info : *Main->PlugInList) {
            files.push_back(info->FileName);
            names << QString::fromStdString(info->Name);
            QCOMPARE(info->Config.Tags, 0);
            QCOMPARE(info->Config.AddInfos.Length, 0);
        }
        QCOMPARE(files, expectedFiles);
        QCOMPARE(names, expectedNames);
        QCOMPARE(pt::entries(PIConfForm->Found), expectedNames);
        QVERIFY(PIConfForm->Used->count() == 0);

        // Each library's start-up ran once. A refused library is unloaded before the next
        // one loads and none of its entries is called, except the name of one that answers
        // NULL; an accepted one is asked its name three times and stays loaded.
        const std::vector<Event> events = pt::readEvents();
        const QStringList t = pt::trace(events);
        for (const char* refused : {"noname", "nodesc", "nofilter", "notplugin"}) {
            const QString tag = QString::fromLatin1(refused);
            const qsizetype at = t.indexOf("L:" + tag);
            QVERIFY2(at >= 0, refused);
            QCOMPARE(t.value(at + 1), "U:" + tag);
            QCOMPARE(t.filter(":" + tag).size(), 2);
        }
        const qsizetype nullAt = t.indexOf("L:nullname");
        QVERIFY(nullAt >= 0);
        QCOMPARE(t.mid(nullAt, 3), (QStringList{"L:nullname", "N:nullname", "U:nullname"}));
        QCOMPARE(t.filter(":nullname").size(), 3);
        for (const char* lib : {"alpha", "beta", "emptyname", "twin_a"}) {
            const QString tag = QString::fromLatin1(lib);
            const qsizetype at = t.indexOf("L:" + tag);
            QVERIFY2(at >= 0, lib);
            QCOMPARE(t.mid(at, 4), (QStringList{"L:" + tag, "N:" + tag, "N:" + tag, "N:" + tag}));
            QCOMPARE(t.filter(":" + tag).size(), 4);
        }
        for (const char* never : {"twin_b", "reverser", "shifty"})
            QVERIFY2(t.filter(QString(":") + never).isEmpty(), never);
        QVERIFY(pt::eventsOf('D').empty());
        QVERIFY(pt::eventsOf('F').empty());

        // Closing the main window unloads every library, in registration order; the lists
        // of the selection window stay as they are.
        pt::clearEvents();
        Main->close();
        QCOMPARE(pt::trace(pt::readEvents()), expectedUnloads);
        QVERIFY(Main->PlugInList && Main->PlugInList->empty());
        QCOMPARE(pt::entries(PIConfForm->Found), expectedNames);
    }
    // What was refused says why, in one box, a line per file, in directory order; a library
    // that says it is no plug-in (its name gave NULL) is passed over without a word.
    const std::map<std::string, std::string> why = {
        {"noname.so", "it lacks the export QuillomerePlugInName"},
        {"nodesc.so", "it lacks the export QuillomerePlugInDesc"},
        {"nofilter.so", "it lacks the export QuillomereFilter"},
        {"notplugin.so", "it has none of the plug-in exports: QuillomerePlugInName, "
                         "QuillomereFilter, QuillomerePlugInDesc"},
        {"text.so", "it is not an ELF shared library"},
        {"empty.so", "it is not an ELF shared library"},
        {"unreadable.so", ::geteuid() == 0 ? "it is not an ELF shared library"
                                           : "it cannot be read (Permission denied)"},
        {"foreign.so", "it is built for another architecture (" + qm::MachineName(other) +
                           "), not for " + qm::MachineName(own.machine)},
        {"object.so", "it is an object file, not a shared library"},
        {"cut.so", "the loader refused it: " + folder + "cut.so: "}};
    QStringList expected;
    for (const std::string& name : directoryOrder(folder))
        if (why.count(name))
            expected << QString::fromStdString("The plug-in file \"" + folder + name +
                                               "\" was not loaded: " + why.at(name));
    QCOMPARE(errors.errors.size(), 1);
    const QStringList lines = errors.errors.first().split('\n');
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The loader's own words follow its prefix.
        if (expected[i].endsWith(": "))
            QVERIFY2(lines[i].startsWith(expected[i]) && lines[i].size() > expected[i].size(),
                     qPrintable(lines[i]));
        else
            QCOMPARE(lines[i], expected[i] + ".");
    }
}

void TstPluginRegistry::findPlugInIsExactAndFirst() {
    {
        // Before the first show there is no registry, and nothing is found.
        qmtest::Windows hidden(false);
        QVERIFY(!Main->PlugInList);
        QVERIFY(!Main->FindPlugIn("Alpha"));
        QVERIFY(!Main->FindPlugIn(""));
    }
    for (const char* lib : {"alpha", "twin_a", "twin_b", "emptyname"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    QCOMPARE(Main->PlugInList->size(), std::size_t(4));

    TPlugInInfo* alpha = Main->FindPlugIn("Alpha");
    QVERIFY(alpha);
    QCOMPARE(pt::tagOf(*alpha), std::string("alpha"));
    for (const char* miss : {"alpha", "ALPHA", "Alph", "Alpha ", "Twin2", "Tw"})
        QVERIFY2(!Main->FindPlugIn(miss), miss);
    TPlugInInfo* empty = Main->FindPlugIn("");
    QVERIFY(empty);
    QCOMPARE(pt::tagOf(*empty), std::string("emptyname"));

    // Of two records with one name, the first registered is always the one found.
    TPlugInInfo* firstTwin = nullptr;
    for (const auto& info : *Main->PlugInList)
        if (info->Name == "Twin" && !firstTwin)
            firstTwin = info.get();
    QCOMPARE(Main->FindPlugIn("Twin"), firstTwin);

    Main->FreePlugIns();
    QVERIFY(!Main->FindPlugIn("Alpha"));
}

void TstPluginRegistry::loadingAgainStartsAfresh() {
    for (const char* lib : {"alpha", "beta"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    applyEntry(0);
    Main->FindPlugIn("Alpha")->Config.Tags = 42;
    QCOMPARE(PIConfForm->Used->count(), 1);

    QStringList unloads;
    for (const auto& info : *Main->PlugInList)
        unloads << "U:" + QString::fromStdString(pt::tagOf(*info));

    pt::clearEvents();
    Main->LoadPlugIns(pt::plugInFolder());
    QVERIFY(qmtest::plugInsLoaded());
    // Every library was unloaded, in order, and loaded again; all come back unapplied and
    // unset.
    const QStringList t = pt::trace(pt::readEvents());
    QCOMPARE(t.mid(0, 2), unloads);
    QCOMPARE(t.count("L:alpha"), 1);
    QCOMPARE(t.count("L:beta"), 1);
    QCOMPARE(PIConfForm->Found->count(), 2);
    QCOMPARE(PIConfForm->Used->count(), 0);
    QCOMPARE(Main->FindPlugIn("Alpha")->Config.Tags, 0);
}

void TstPluginRegistry::recordOwnsItsLibrary() {
    QVERIFY(pt::install("alpha"));
    const std::string path = pt::plugInFolder() + "alpha.so";
    const std::string zeros(sizeof(TFilterConfig), '\0');
    auto configBytes = [](const TPlugInInfo& i) {
        return std::string(reinterpret_cast<const char*>(&i.Config), sizeof i.Config);
    };

    {
        TPlugInInfo none;
        QVERIFY(!none.Handle && !none.NameFunc && !none.FilterFunc && !none.DescFunc);
        QVERIFY(none.Name.empty() && none.FileName.empty());
        QCOMPARE(configBytes(none), zeros);
    }

    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY(handle);
    {
        TPlugInInfo justHandle(handle);
        QCOMPARE(justHandle.Handle, handle);
        QVERIFY(!justHandle.NameFunc && justHandle.Name.empty());
        QCOMPARE(configBytes(justHandle), zeros);
    }
    // Freeing the record unloaded the library.
    QCOMPARE(pt::trace(pt::readEvents()), (QStringList{"L:alpha", "U:alpha"}));

    pt::clearEvents();
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto name = reinterpret_cast<TQuillomerePlugInName>(dlsym(handle, QUILLOMERE_NAME_EXPORT));
    auto filter = reinterpret_cast<TQuillomereFilter>(dlsym(handle, QUILLOMERE_FILTER_EXPORT));
    auto desc = reinterpret_cast<TQuillomerePlugInDesc>(dlsym(handle, QUILLOMERE_DESC_EXPORT));
    {
        auto info = std::make_unique<TPlugInInfo>(handle, name, filter, desc, path);
        QCOMPARE(info->Name, std::string("Alpha"));
        QCOMPARE(info->FileName, path);
        QVERIFY(info->NameFunc == name && info->FilterFunc == filter && info->DescFunc == desc);
        QCOMPARE(configBytes(*info), zeros);
        // The name was asked for exactly once, by the constructor.
        QCOMPARE(pt::trace(pt::readEvents()), (QStringList{"L:alpha", "N:alpha"}));
    }
    QCOMPARE(pt::trace(pt::readEvents()), (QStringList{"L:alpha", "N:alpha", "U:alpha"}));
}

void TstPluginRegistry::blocksReachTheFilterByteForByte() {
    QVERIFY(pt::install("alpha"));
    qmtest::Windows w;
    applyEntry(0);
    QCOMPARE(pt::entries(PIConfForm->Used), QStringList{"Alpha"});

    // Texts of every length up to the limit, any byte value, and one field set longer than
    // the transfer state ever holds: the block carries its first 255 bytes.
    pt::Transfer t;
    t.fullUrl = "http://127.0.0.1/" + std::string(255 - 17, 'u');
    t.protocol = "http";
    t.host = "127.0.0.1";
    t.path = std::string("/d\xff\x01\0r/", 7);
    t.filePart = "";
    t.pathNFile = std::string(300, 'p');
    t.transferEncoding = "chunked";
    setTransfer(t);
    writeFile(tempFile(), std::string("body\0bytes", 10));
    Main->FindPlugIn("Alpha")->Config.Tags = static_cast<std::int32_t>(0x80000000u);
    SetFixedText(Main->FindPlugIn("Alpha")->Config.AddInfos, "one\r\ntwo");

    pt::clearEvents();
    QCOMPARE(pt::runChain(tempFile()).kind, TFilterOutcome::Kind::Completed);
    std::vector<Event> runs = pt::eventsOf('F');
    QCOMPARE(runs.size(), std::size_t(1));
    QCOMPARE(runs[0].tag, std::string("alpha"));
    QCOMPARE(runs[0].fileName, tempFile());
    QCOMPARE(runs[0].content, std::string("body\0bytes", 10));
    const std::string expected = pt::expectedBlocks(t, INT32_MIN, "one\r\ntwo");
    QCOMPARE(runs[0].blocks.size(), expected.size());
    QCOMPARE(runs[0].blocks, expected);
    QCOMPARE(std::uint8_t(runs[0].blocks[1280]), std::uint8_t(255)); // PathNFile cut
    QCOMPARE(runs[0].blocks.substr(1792, 4), std::string("\0\0\0\x80", 4));

    // The next transfer had no Transfer-Encoding: an empty field, nothing carried over.
    pt::Transfer next{"http://h/f", "http", "h", "/", "f", "/f", ""};
    setTransfer(next);
    Main->FindPlugIn("Alpha")->Config = TFilterConfig{};
    pt::clearEvents();
    QCOMPARE(pt::runChain(tempFile()).kind, TFilterOutcome::Kind::Completed);
    runs = pt::eventsOf('F');
    QCOMPARE(runs.size(), std::size_t(1));
    QCOMPARE(runs[0].blocks, pt::expectedBlocks(next, 0, ""));
    QCOMPARE(runs[0].blocks.substr(1536, 256), std::string(256, '\0'));
}

void TstPluginRegistry::emptyChainStillSetsTheStatus() {
    QVERIFY(pt::install("alpha"));
    qmtest::Windows w;
    StatusForm->SetStatusLine("Receiving data...");
    pt::clearEvents();
    // Nothing to run: the chain ends inside the call, as a completion without filters did.
    bool ended = false;
    Main->RunFilters(tempFile(), [&](const TFilterOutcome& o) {
        QCOMPARE(o.kind, TFilterOutcome::Kind::Completed);
        ended = true;
    });
    QVERIFY(ended);
    QVERIFY(!Main->FiltersRunning());
    QCOMPARE(StatusForm->Status->text(), QString("Executing filters..."));
    QVERIFY(pt::readEvents().empty());
}

void TstPluginRegistry::sameNameRunsEveryRecordInRegistryOrder() {
    QVERIFY(pt::install("twin_a"));
    QVERIFY(pt::install("twin_b"));
    qmtest::Windows w;
    QCOMPARE(pt::entries(PIConfForm->Found), (QStringList{"Twin", "Twin"}));
    TPlugInInfo& first = *(*Main->PlugInList)[0];
    TPlugInInfo& second = *(*Main->PlugInList)[1];
    first.Config.Tags = 1;
    second.Config.Tags = 2;
    SetFixedText(second.Config.AddInfos, "second");
    const std::string a = pt::tagOf(first) == "twin_a" ? "A" : "B";
    const std::string b = a == "A" ? "B" : "A";
    pt::Transfer t{"http://h/", "http", "h", "/", "", "/", ""};
    setTransfer(t);

    // One entry applied: both run, the first registered first, each with its own settings.
    applyEntry(1);
    writeFile(tempFile(), "x");
    pt::clearEvents();
    QCOMPARE(pt::runChain(tempFile()).kind, TFilterOutcome::Kind::Completed);
    std::vector<Event> runs = pt::eventsOf('F');
    QCOMPARE(runs.size(), std::size_t(2));
    QCOMPARE(runs[0].tag, pt::tagOf(first));
    QCOMPARE(runs[1].tag, pt::tagOf(second));
    QCOMPARE(runs[0].blocks, pt::expectedBlocks(t, 1, ""));
    QCOMPARE(runs[1].blocks, pt::expectedBlocks(t, 2, "second"));
    QCOMPARE(readFile(tempFile()), "x" + a + b);

    // Both applied: first, second, first, second.
    applyEntry(0);
    QCOMPARE(PIConfForm->Used->count(), 2);
    writeFile(tempFile(), "x");
    pt::clearEvents();
    QCOMPARE(pt::runChain(tempFile()).kind, TFilterOutcome::Kind::Completed);
    runs = pt::eventsOf('F');
    QCOMPARE(pt::trace(runs), (QStringList{"F:" + QString::fromStdString(pt::tagOf(first)),
                                           "F:" + QString::fromStdString(pt::tagOf(second)),
                                           "F:" + QString::fromStdString(pt::tagOf(first)),
                                           "F:" + QString::fromStdString(pt::tagOf(second))}));
    QCOMPARE(readFile(tempFile()), "x" + a + b + a + b);
    // Running changed no settings.
    QCOMPARE(first.Config.Tags, 1);
    QCOMPARE(second.Config.Tags, 2);
}

void TstPluginRegistry::eachFilterSeesTheFileAsThePreviousLeftIt() {
    for (const char* lib : {"reverser", "alpha", "beta"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    // Apply Reverser, Beta, Alpha, in that order, whatever order they were found in.
    for (const char* name : {"Reverser", "Beta", "Alpha"})
        applyEntry(int(pt::entries(PIConfForm->Found).indexOf(name)));
    QCOMPARE(pt::entries(PIConfForm->Used), (QStringList{"Reverser", "Beta", "Alpha"}));

    writeFile(tempFile(), "abc");
    struct stat before {};
    QVERIFY(::stat(tempFile().c_str(), &before) == 0);
    pt::clearEvents();
    QCOMPARE(pt::runChain(tempFile()).kind, TFilterOutcome::Kind::Completed);
    const std::vector<Event> runs = pt::eventsOf('F');
    QCOMPARE(pt::trace(runs), (QStringList{"F:reverser", "F:beta", "F:alpha"}));
    QCOMPARE(runs[0].content, std::string("abc"));
    QCOMPARE(runs[1].content, std::string("cba")); // the file Reverser put in its place
    QCOMPARE(runs[2].content, std::string("cbab"));
    QCOMPARE(readFile(tempFile()), std::string("cbab"));
    struct stat after {};
    QVERIFY(::stat(tempFile().c_str(), &after) == 0);
    QVERIFY(after.st_ino != before.st_ino);
}

void TstPluginRegistry::unreachableEntriesRunNothing() {
    QVERIFY(pt::install("shifty"));
    QVERIFY(pt::install("latin1"));
    qmtest::Windows w;
    // Shifty answered "Shifty1" (accepted), "Shifty2" (its record) and "Shifty3" (its entry).
    QVERIFY(Main->FindPlugIn("Shifty2"));
    QVERIFY(!Main->FindPlugIn("Shifty3"));
    QVERIFY(pt::entries(PIConfForm->Found).contains("Shifty3"));
    // A name that is not UTF-8 shows decoded, yet its entry still names its plug-in exactly.
    QVERIFY(pt::entries(PIConfForm->Found).contains(QString::fromUtf8("Caf\xef\xbf\xbd")));
    PIConfForm->AllToRightClick();
    QCOMPARE(PIConfForm->Used->count(), 2);

    writeFile(tempFile(), "x");
    pt::clearEvents();
    QCOMPARE(pt::runChain(tempFile()).kind, TFilterOutcome::Kind::Completed);
    QCOMPARE(pt::trace(pt::eventsOf('F')), QStringList{"F:latin1"});
    // A name that no record has runs nothing either.
    pt::clearEvents();
    Main->RunFilter("Nobody", tempFile());
    Main->RunFilter("Shifty3", tempFile());
    QVERIFY(pt::readEvents().empty());
}

// A plug-in with the response export (Responder) between two without it: all three run in
// order, only Responder is told of the response (right before its filter), and only its
// report comes back, whole and bounded.
void TstPluginRegistry::newStylePlugInsLearnTheResponseAndReport() {
    for (const char* lib : {"alpha", "responder", "beta"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    QVERIFY(pt::apply({"Alpha", "Responder", "Beta"}));
    setTransfer({"http://h/f", "http", "h", "/", "f", "/f", ""});
    // A length past 32 bits, a NUL inside a field, and field lines the reader only keeps.
    static const char raw[] = "HTTP/1.1 206 Partial Content\r\n"
                              "Content-Length: 5000000000\r\n"
                              "X-Odd: a\0b\r\n"
                              "Content-Encoding: gzip\r\n\r\n";
    const std::string header(raw, sizeof raw - 1);
    setResponse("https://example.org:8443/dir/archive.tar.gz", header);
    if (QTest::currentTestFailed())
        return;
    TPlugInInfo* responder = Main->FindPlugIn("Responder");
    responder->Config.Tags = static_cast<std::int32_t>(0x80000003u);
    SetFixedText(responder->Config.AddInfos, "fill");
    writeFile(tempFile(), "x");

    pt::clearEvents();
    TFilterOutcome outcome = pt::runChain(tempFile());
    QCOMPARE(outcome.kind, TFilterOutcome::Kind::Completed);
    const std::vector<Event> events = pt::readEvents();
    QCOMPARE(pt::trace(events), (QStringList{"F:alpha", "R:responder", "F:responder", "F:beta"}));
    const Event& told = events[1];
    QCOMPARE(told.size, std::uint32_t(sizeof(TResponseDetails)));
    QCOMPARE(told.statusCode, 206);
    QCOMPARE(told.contentLength, std::int64_t(5000000000));
    QCOMPARE(told.finalUrl, std::string("https://example.org:8443/dir/archive.tar.gz"));
    QCOMPARE(told.header, header.substr(0, header.size() - 2)); // without the blank line
    QCOMPARE(told.header, Main->Reader.HeaderText());
    // What the plug-in writes starts zeroed.
    QCOMPARE(told.removed, 0u);
    QCOMPARE(told.remark, std::string(256, '\0'));
    // Removed as written (flags the program does not know included); a Remark with no
    // NUL is taken up to its 256 bytes.
    QCOMPARE(outcome.reports.size(), std::size_t(1));
    QCOMPARE(outcome.reports[0].plugIn, std::string("Responder"));
    QCOMPARE(outcome.reports[0].removed, 0x80000003u);
    QCOMPARE(outcome.reports[0].remark, std::string(256, 'r'));

    // The next download had no answer at all: the block says so, and a shorter remark
    // comes back as written.
    setTransfer({"http://h/f", "http", "h", "/", "f", "/f", ""});
    Main->Route = qm::Route();
    Main->Reader.Reset();
    responder->Config.Tags = 0;
    SetFixedText(responder->Config.AddInfos, "nothing came");
    pt::clearEvents();
    outcome = pt::runChain(tempFile());
    QCOMPARE(outcome.kind, TFilterOutcome::Kind::Completed);
    const std::vector<Event> again = pt::eventsOf('R');
    QCOMPARE(again.size(), std::size_t(1));
    QCOMPARE(again[0].statusCode, 0);
    QCOMPARE(again[0].contentLength, std::int64_t(-1));
    QCOMPARE(again[0].finalUrl, std::string());
    QCOMPARE(again[0].header, std::string());
    QCOMPARE(outcome.reports.size(), std::size_t(1));
    QCOMPARE(outcome.reports[0].removed, 0u);
    QCOMPARE(outcome.reports[0].remark, std::string("nothing came"));
}

// The chain ends in a crash after Responder has run: its report still comes back with the
// outcome that names the crash.
void TstPluginRegistry::reportsOfCallsThatReturnedOutliveACrash() {
    for (const char* lib : {"responder", "crashfilter"})
        QVERIFY(pt::install(lib));
    qmtest::ErrorRecorder errors;
    qmtest::Windows w;
    QVERIFY(pt::apply({"Responder", "Crash in filter"}));
    SetFixedText(Main->FindPlugIn("Responder")->Config.AddInfos, "before the crash");
    writeFile(tempFile(), "x");
    const TFilterOutcome outcome = pt::runChain(tempFile());
    QCOMPARE(outcome.kind, TFilterOutcome::Kind::Crashed);
    QCOMPARE(outcome.reports.size(), std::size_t(1));
    QCOMPARE(outcome.reports[0].plugIn, std::string("Responder"));
    QCOMPARE(outcome.reports[0].remark, std::string("before the crash"));
}

// A filter host killed while a filter had its new file under a hidden name leaves
// ".tmp.XXXXXX" beside "tmp": the next start removes such regular files of this user, and
// nothing else.
void TstPluginRegistry::staleFilterFilesGoAtStart() {
    const std::string dir = DataDir();
    const std::vector<std::string> stale = {".tmp.Ab3dE9", ".tmp.ZZZZZZ", ".tmp.000000"};
    const std::vector<std::string> kept = {
        ".tmp.abcde",    // too short
        ".tmp.abcdefg",  // too long
        ".tmp.ab-def",   // not a letter or digit
        "tmp.abcdef",    // not hidden
        ".tmp.abcdef.x", // more after it
        ".TMP.abcdef",   // another name
        ".tmq.abcdef",   // another name
        "tmp",           // the download itself
    };
    for (const std::string& name : stale)
        writeFile(dir + name, "left by a killed filter");
    for (const std::string& name : kept)
        writeFile(dir + name, "not the filters'");
    // A directory, a link to a file and a dangling link of the filters' form stay.
    QVERIFY(QDir().mkpath(QString::fromStdString(dir + ".tmp.Dir123")));
    writeFile(dir + "linked-file", "kept");
    QVERIFY(::symlink("linked-file", (dir + ".tmp.Lnk123").c_str()) == 0);
    QVERIFY(::symlink("nowhere", (dir + ".tmp.Lnk456").c_str()) == 0);
    std::vector<std::string> alsoKept = {".tmp.Dir123", ".tmp.Lnk123", ".tmp.Lnk456",
                                         "linked-file"};
    // Another user's file of that form stays too; giving one away takes root.
    writeFile(dir + ".tmp.Other1", "someone else's");
    if (::chown((dir + ".tmp.Other1").c_str(), 65534, 65534) == 0)
        alsoKept.push_back(".tmp.Other1");
    else
        qWarning("not root: no file of another user to leave alone (%s)", std::strerror(errno));
    const auto cleanUp = qScopeGuard([&] {
        for (const auto& list : {stale, kept, alsoKept})
            for (const std::string& name : list)
                QFile::remove(QString::fromStdString(dir + name));
        QDir(QString::fromStdString(dir + ".tmp.Dir123")).removeRecursively();
        QFile::remove(QString::fromStdString(dir + ".tmp.Other1"));
    });

    qmtest::Windows w(false);
    for (const std::string& name : stale)
        QVERIFY2(!QFileInfo::exists(QString::fromStdString(dir + name)), name.c_str());
    for (const auto& list : {kept, alsoKept})
        for (const std::string& name : list)
            QVERIFY2(QFileInfo(QString::fromStdString(dir + name)).isSymLink() ||
                         QFileInfo::exists(QString::fromStdString(dir + name)),
                     name.c_str());
    QCOMPARE(readFile(dir + "linked-file"), std::string("kept"));
}

// A server may send a header of almost the 4 MiB the reader takes: all of it reaches the
// plug-in, through the host's channel, and the chain goes on.
void TstPluginRegistry::aHeaderOfMegabytesReachesThePlugIn() {
    for (const char* lib : {"responder", "beta"})
        QVERIFY(pt::install(lib));
    qmtest::Windows w;
    QVERIFY(pt::apply({"Responder", "Beta"}));
    std::string header = "HTTP/1.1 200 OK\r\n";
    const std::string pad(1000, 'p');
    for (int i = 0; header.size() < qm::ResponseReader::MaxHeaderBytes - 4000; ++i)
        header += "X-Pad-" + std::to_string(i) + ": " + pad + "\r\n";
    setResponse("http://h/big", header + "\r\n");
    if (QTest::currentTestFailed())
        return;
    writeFile(tempFile(), "x");
    pt::clearEvents();
    const TFilterOutcome outcome = pt::runChain(tempFile());
    QCOMPARE(outcome.kind, TFilterOutcome::Kind::Completed);
    const std::vector<Event> told = pt::eventsOf('R');
    QCOMPARE(told.size(), std::size_t(1));
    QCOMPARE(told[0].header.size(), header.size());
    QVERIFY(told[0].header == header);
    QCOMPARE(pt::trace(pt::eventsOf('F')), (QStringList{"F:responder", "F:beta"}));

    // Short lines ended by bare LFs: each one longer by its CR, the whole more than the
    // channel takes. The plug-in gets its lines up to that bound, and the chain goes on.
    std::string bare = "HTTP/1.1 200 OK\n";
    for (int i = 0; bare.size() < qm::ResponseReader::MaxHeaderBytes - 100; ++i)
        bare += "X" + std::to_string(i % 10) + ":\n";
    setResponse("http://h/bare", bare + "\n");
    if (QTest::currentTestFailed())
        return;
    pt::clearEvents();
    QCOMPARE(pt::runChain(tempFile()).kind, TFilterOutcome::Kind::Completed);
    const std::vector<Event> cut = pt::eventsOf('R');
    QCOMPARE(cut.size(), std::size_t(1));
    QVERIFY(cut[0].header.size() <= qm::hostproto::MaxLongText);
    QVERIFY(cut[0].header.size() > qm::hostproto::MaxLongText - 10);
    QVERIFY(cut[0].header.starts_with("HTTP/1.1 200 OK\r\nX0:\r\nX1:\r\n"));
    QVERIFY(cut[0].header.ends_with(":\r\n"));
    QCOMPARE(pt::trace(pt::eventsOf('F')), (QStringList{"F:responder", "F:beta"}));
}

QTEST_MAIN(TstPluginRegistry)
#include "tst_plugin_registry.moc"
