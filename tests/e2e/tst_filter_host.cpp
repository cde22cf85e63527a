// Plug-ins that crash, hang, end their process, throw, start processes of their own or
// give hostile names, in real downloads from nginx: the program outlives each, blames only
// the guilty library, says what happened, completes the download with the file as the
// filters left it, leaves no process of a plug-in behind, and runs the whole chain again
// at the next download.
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deflate.h"
#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "plugins/piconf.h"
#include "plugins/pluginblocks.h"
#include "plugintest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

// The filters run, the status window up for them and the main window closed to input.
bool filtersRunning(int ms = 10000) {
    return QTest::qWaitFor(
        [] {
            return Main->FiltersRunning() && StatusForm->isVisible() && !Main->isEnabled() &&
                   StatusForm->Status->text() == "Executing filters...";
        },
        ms);
}

// What a bad pointer does to the host, in the program's words. Under the sanitizers their
// report ends the process with exit code 1 instead of the signal.
QString crashed() {
#if defined(__SANITIZE_ADDRESS__)
    return "ended its process (exit code 1)";
#else
    return "crashed (segmentation fault)";
#endif
}

QStringList filterTrace() {
    return pt::trace(pt::eventsOf('F'));
}

// The moment a window is shown, measured on a running clock.
struct ShowWatch : QObject {
    explicit ShowWatch(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show && at < 0)
            at = clock.nsecsElapsed();
        return false;
    }
    QElapsedTimer clock;
    qint64 at = -1;
};

// gzip members of 64 MiB of zeros each, one after another: a body that takes the
// decompressor seconds to write out, made in a moment.
QByteArray membersOfZeros(int members) {
    return gzipOf(QByteArray(64 << 20, '\0'), 9).repeated(members);
}

// The files the filter host holds open in folder (ending with "/"), as /proc shows them:
// an unnamed file shows as "#<inode> (deleted)".
QStringList filesHeldIn(pid_t pid, const QString& folder) {
    QStringList out;
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd/";
    DIR* dir = ::opendir(fds.constData());
    if (dir == nullptr)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        char target[4096];
        const ssize_t n = ::readlink((fds + e->d_name).constData(), target, sizeof target);
        const QString path = n > 0 ? QFile::decodeName(QByteArray(target, int(n))) : QString();
        if (path.startsWith(folder))
            out << path.mid(folder.size());
    }
    ::closedir(dir);
    return out;
}

// Hidden entries of a folder: what a filter's named new file would be.
QStringList hiddenEntries(const QString& folder) {
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression("^\\."));
}

// Bounds of the filter host shortened for one test, and put back after it.
struct Limits {
    TPlugInHost::Limits before = TPlugInHost::DefaultLimits();
    explicit Limits(const std::function<void(TPlugInHost::Limits&)>& set) {
        set(TPlugInHost::DefaultLimits());
    }
    ~Limits() { TPlugInHost::DefaultLimits() = before; }
};

// A page that nginx sends gzip-encoded and chunked.
QByteArray pageText() {
    QByteArray page = "<html><head><title>Decoded</title></head><body>\n";
    for (int i = 0; i < 200; ++i)
        page += "<p>Line " + QByteArray::number(i) + " of a page sent compressed.</p>\n";
    return page + "</body></html>\n";
}
const char* const GzipChunked = "gzip on; gzip_min_length 1;";

// A process as /proc shows it: its start time tells it from a later one of the same id.
struct ProcessId {
    pid_t pid = 0;
    QByteArray start;
};

// /proc/PID/stat: "PID (NAME) STATE PPID ..." with the start time as the 22nd field.
QByteArrayList statFields(pid_t pid) {
    QFile f("/proc/" + QString::number(pid) + "/stat");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 ? QByteArrayList() : stat.mid(close + 2).split(' ');
}

ProcessId processId(pid_t pid) {
    const QByteArrayList f = statFields(pid);
    return {pid, f.size() > 19 ? f[19] : QByteArray()};
}

// Still running: there, not ended, and the same process.
bool running(const ProcessId& p) {
    const QByteArrayList f = statFields(p.pid);
    return f.size() > 19 && f[0] != "Z" && f[0] != "X" && f[19] == p.start;
}

QString pidsFile() {
    return QString::fromStdString(ProgramDir()) + "pids.txt";
}

// The processes the spawner wrote down.
QList<ProcessId> spawned() {
    QList<ProcessId> out;
    for (const QByteArray& line : readFile(pidsFile()).split('\n'))
        if (!line.isEmpty())
            out << processId(static_cast<pid_t>(line.toInt()));
    return out;
}

// What each error box showed while it lived: the real QMessageBox, driven as a user
// would, OK pressed once it has been looked at.
struct BoxWatch {
    struct Seen {
        QString text;
        QString details;
        QSize size;
        QRect screen;
    };
    QList<Seen> seen;
    QTimer poll;
    qm::ErrorPresenter previous = qm::setErrorPresenter({});
    BoxWatch() {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("seen").toBool())
                return;
            box->setProperty("seen", true);
            seen.append({box->text(), box->detailedText(), box->frameGeometry().size(),
                         box->screen()->availableGeometry()});
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        poll.start(10);
    }
    ~BoxWatch() { qm::setErrorPresenter(previous); }
};

// Bidirectional controls and other format characters, which a shown text must not hold.
bool holdsFormatCharacters(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Format)
            return true;
    return false;
}

} // namespace

class TstFilterHost : public QObject {
    Q_OBJECT
private slots:
    void init() {
        pt::resetFolder();
        QFile::remove(tmpPath());
        QFile::remove(pidsFile());
        QVERIFY(root_.isValid());
        QVERIFY(writeFile(root_.path() + "/page.txt", "hello "));
        QVERIFY(writeFile(root_.path() + "/page.html", pageText()));
    }
    void hostDiesInAFilter_data();
    void hostDiesInAFilter();
    void cancelStopsAFilterThatNeverReturns();
    void exceptionEndsInDownloadComplete();
    void librariesThatFailToLoadAreLeftOut();
    void aCrashOutsideAnyCallCostsOnlyItsLibrary();
    void decodingThatCannotHappenIsSaid_data();
    void decodingThatCannotHappenIsSaid();
    void nothingAFilterStartsOutlivesIt_data();
    void nothingAFilterStartsOutlivesIt();
    void hostileNamesAreData_data();
    void hostileNamesAreData();
    void theLoadTimeOutMeasuresTheLibrary();
    void aForgedAnswerIsCutAndCostsOnlyItsLibrary();
    void stoppingTheDecompressorLeavesOnlyTmp_data();
    void stoppingTheDecompressorLeavesOnlyTmp();

private:
    QTemporaryDir root_;
};

void TstFilterHost::hostDiesInAFilter_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("what");
    QTest::newRow("crash") << "crashfilter"
                           << "Crash in filter" << crashed();
    QTest::newRow("exit") << "exitfilter"
                          << "Exit in filter"
                          << "ended its process (exit code 3)";
    QTest::newRow("descriptors closed") << "closefilter"
                                        << "Close in filter"
                                        << "closed the filter host's channel to the program";
}

// Alpha, then the faulty filter, then Beta: Alpha ran, Beta did not, the file is as the
// faulty one left it, the error names it, and the download completes; its outcome line,
// long enough to be cut, still shows the filter's name. The next download runs the whole
// chain again, the faulty library in a fresh host, the others in the hosts they had, with
// the settings the user gave.
void TstFilterHost::hostDiesInAFilter() {
    QFETCH(QString, library);
    QFETCH(QString, name);
    QFETCH(QString, what);
    for (const char* lib : {"alpha", "beta"})
        QVERIFY(pt::install(lib));
    QVERIFY(pt::install(qPrintable(library)));
    // A long address that redirects makes a line that the window has to cut.
    const QString moved = "/an/address/long/enough/for/the/outcome/line/to/be/cut/in/its/"
                          "middle/by/the/window/that/shows/it.txt";
    Nginx nginx(root_.path(), "location = " + moved + " { return 301 /page.txt; }");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({"Alpha", name, "Beta"}));
    Main->FindPlugIn("Alpha")->Config.Tags = 42;
    const QString message = "The filter \"" + name + "\" " + what + "; later filters were not run.";
    const QString note = "filter " + what + ": \"" + name + "\"";
    TPlugInInfo* faulty = Main->FindPlugIn(name.toStdString());
    const pid_t alphaHost = Main->FilterHost->HostPid(Main->FindPlugIn("Alpha"));
    const pid_t betaHost = Main->FilterHost->HostPid(Main->FindPlugIn("Beta"));
    QVERIFY(alphaHost > 0 && betaHost > 0 && alphaHost != betaHost);

    for (int round = 1; round <= 2; ++round) {
        pt::clearEvents();
        errors.errors.clear();
        const pid_t faultyBefore = Main->FilterHost->HostPid(faulty);
        QVERIFY(faultyBefore > 0);
        startDownload("http://127.0.0.1" + moved);
        QVERIFY(completed());
        QCOMPARE(errors.errors, QStringList{message});
        QCOMPARE(QString::fromStdString(Main->FilterNote), note);
        // The outcome line ends with the note, and what the window shows of it names the
        // filter.
        QVERIFY2(WTD->Outcome->fullText().endsWith(" · " + note),
                 qPrintable(WTD->Outcome->fullText()));
        QVERIFY2(WTD->Outcome->text() != WTD->Outcome->fullText(),
                 qPrintable(WTD->Outcome->text()));
        QVERIFY2(WTD->Outcome->text().contains("\"" + name + "\""),
                 qPrintable(WTD->Outcome->text()));
        QCOMPARE(readFile(tmpPath()), "hello " + library.toUtf8() + ";");
        QCOMPARE(filterTrace(), QStringList({"F:alpha", "F:" + library}));
        QCOMPARE(pt::tagsOf(pt::eventsOf('F').front()), 42);
        // The faulty library is loaded again in a fresh host, before anything else is
        // asked of it; the others were never touched.
        QVERIFY(pt::hostIdle());
        QVERIFY(Main->FilterHost->HostPid(faulty) > 0);
        QVERIFY(Main->FilterHost->HostPid(faulty) != faultyBefore);
        QCOMPARE(Main->FilterHost->HostPid(Main->FindPlugIn("Alpha")), alphaHost);
        QCOMPARE(Main->FilterHost->HostPid(Main->FindPlugIn("Beta")), betaHost);
        QCOMPARE(pt::trace(pt::eventsOf('L')), QStringList{"L:" + library});
        QCOMPARE(pt::entries(PIConfForm->Used), QStringList({"Alpha", name, "Beta"}));
        QVERIFY(Main->isEnabled());
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    }
}

// A filter that never returns: the windows stay live, and Cancel (then Esc, the next time)
// ends it. The time from the press to the completion is printed.
void TstFilterHost::cancelStopsAFilterThatNeverReturns() {
    for (const char* lib : {"alpha", "beta", "hangfilter"})
        QVERIFY(pt::install(lib));
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({"Alpha", "Hang in filter", "Beta"}));

    for (const bool esc : {false, true}) {
        pt::clearEvents();
        startDownload("http://127.0.0.1/page.txt");
        QVERIFY(filtersRunning());
        QVERIFY(QTest::qWaitFor([] { return filterTrace().size() == 2; }, 10000));
        // The program is not stuck: its windows take events while the filter hangs.
        QTest::qWait(300);
        QVERIFY(Main->FiltersRunning());
        QVERIFY(!WTD->isVisible());
        StatusForm->Status->repaint();

        ShowWatch complete(WTD);
        complete.clock.start();
        if (esc)
            QTest::keyClick(StatusForm, Qt::Key_Escape);
        else
            QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
        QVERIFY(completed(20000)); // a loose bound: only a hang fails it
        qInfo("%s: \"Download Complete\" shown %.1f ms after the press", esc ? "Esc" : "Annuler",
              complete.at / 1e6);

        QCOMPARE(errors.errors, QStringList());
        QCOMPARE(filterTrace(), QStringList({"F:alpha", "F:hangfilter"}));
        QCOMPARE(readFile(tmpPath()), QByteArray("hello hangfilter;"));
        QCOMPARE(Main->FilterNote, std::string("filters stopped during \"Hang in filter\""));
        QVERIFY(WTD->Outcome->fullText().endsWith(QString::fromStdString(Main->FilterNote)));
        QVERIFY(pt::hostIdle());
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    }
}

// An exception that leaves a C++ filter: its text in the error box, the later filters not
// run, and the download completes all the same with the file as the thrower left it; the
// program takes the next download.
void TstFilterHost::exceptionEndsInDownloadComplete() {
    for (const char* lib : {"thrower", "beta"})
        QVERIFY(pt::install(lib));
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({"Thrower", "Beta"}));
    for (int round = 1; round <= 2; ++round) {
        errors.errors.clear();
        pt::clearEvents();
        startDownload("http://127.0.0.1/page.txt");
        QVERIFY(completed());
        QCOMPARE(errors.errors, QStringList{"Thrower gave up on the file"});
        QCOMPARE(filterTrace(), QStringList{"F:thrower"});
        QCOMPARE(readFile(tmpPath()), QByteArray("hello thrower;"));
        QCOMPARE(Main->FilterNote, std::string("filter threw an exception: \"Thrower\""));
        QVERIFY(WTD->Outcome->fullText().endsWith(" · filter threw an exception: \"Thrower\""));
        QVERIFY(!Main->FiltersRunning());
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    }
}

// Libraries that crash in their name function or while loading, or hang while loading,
// are left out after a bounded wait and said so; the main window showed at once, the
// others load, and the chain made of them runs.
void TstFilterHost::librariesThatFailToLoadAreLeftOut() {
    for (const char* lib : {"alpha", "crashname", "crashload", "hangload", "beta"})
        QVERIFY(pt::install(lib));
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    // Short, but long enough for a crash to be reported where the sanitizers report it
    // (with a symbolised stack) before the library is taken for hanging.
#ifdef __SANITIZE_ADDRESS__
    constexpr int LoadWaitMs = 15000;
#else
    constexpr int LoadWaitMs = 1000;
#endif
    Limits shorter([](TPlugInHost::Limits& l) { l.loadWaitMs = LoadWaitMs; });
    QElapsedTimer t;
    t.start();
    Windows w(false);
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    const qint64 shown = t.elapsed();
    QVERIFY(plugInsLoaded(60000));
    const qint64 loaded = t.elapsed();
    qInfo("main window shown after %lld ms, plug-ins loaded after %lld ms", shown, loaded);
    QVERIFY(shown < loaded);

    QCOMPARE(pt::entries(PIConfForm->Found).size(), 2);
    QVERIFY(pt::entries(PIConfForm->Found).contains("Alpha"));
    QVERIFY(pt::entries(PIConfForm->Found).contains("Beta"));
    QCOMPARE(errors.errors.size(), 1);
    const QStringList lines = errors.errors.first().split('\n');
    const QString folder = QString::fromStdString(pt::plugInFolder());
    QCOMPARE(lines.size(), 3);
    for (const QString& expected :
         {"The plug-in file \"" + folder + "crashname.so\" " + crashed() +
              " while loading and was left out.",
          "The plug-in file \"" + folder + "crashload.so\" " + crashed() +
              " while loading and was left out.",
          "The plug-in file \"" + folder + "hangload.so\" did not finish loading within " +
              QString::number(LoadWaitMs / 1000) + " s and was left out."})
        QVERIFY2(lines.contains(expected), qPrintable(errors.errors.first()));

    errors.errors.clear();
    QVERIFY(pt::apply({"Beta", "Alpha"}));
    pt::clearEvents();
    startDownload("http://127.0.0.1/page.txt");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(filterTrace(), QStringList({"F:beta", "F:alpha"}));
    QCOMPARE(readFile(tmpPath()), QByteArray("hello b"));
}

// A library whose own thread crashes its process while nothing is asked of it, each time
// once it is loaded again: only that library is blamed, loaded again a bounded number of
// times, then set aside with one notice naming its file; the shipped decoders, applied
// beside it, are never touched and decode a gzip-encoded chunked page as before.
void TstFilterHost::aCrashOutsideAnyCallCostsOnlyItsLibrary() {
    QVERIFY(pt::installDecoders());
    QVERIFY(pt::install("threadcrash"));
    const QString crashFile = root_.path() + "/crash-now";
    qputenv("QMT_CRASH_FILE", crashFile.toLocal8Bit());
    const auto unset = qScopeGuard([&] {
        qunsetenv("QMT_CRASH_FILE");
        QFile::remove(crashFile);
    });
    Nginx nginx(root_.path(), GzipChunked);
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    const QByteArray page = pageText();
    ErrorRecorder errors;
    Windows w;
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(pt::entries(PIConfForm->Used), pt::decoderNames());
    TPlugInInfo* guilty = Main->FindPlugIn("Crashes on its own");
    QVERIFY(guilty);
    QVERIFY(pt::apply({"Crashes on its own"}));
    std::vector<pid_t> decoderHosts;
    for (const QString& name : pt::decoderNames())
        decoderHosts.push_back(Main->FilterHost->HostPid(Main->FindPlugIn(name.toStdString())));
    QVERIFY(decoderHosts[0] > 0 && decoderHosts[1] > 0);
    pt::clearEvents();

    const int deaths = TPlugInHost::DefaultLimits().deathsBeforeSetAside;
    for (int end = 1; end <= deaths; ++end) {
        // The crash file goes with each crash: every end comes to a loaded, idle library.
        QVERIFY(pt::hostIdle());
        const pid_t host = Main->FilterHost->HostPid(guilty);
        QVERIFY(host > 0);
        QVERIFY(writeFile(crashFile, QByteArray()));
        if (end < deaths)
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const pid_t now = Main->FilterHost->HostPid(guilty);
                    return now > 0 && now != host;
                },
                20000));
    }
    QVERIFY(QTest::qWaitFor([&] { return !errors.errors.isEmpty(); }, 20000));
    QVERIFY(pt::hostIdle());
    QCOMPARE(errors.errors.size(), 1);
    const QString notice = errors.errors.first();
    QVERIFY2(notice.startsWith("The plug-in \"Crashes on its own\" (" +
                               QString::fromStdString(pt::plugInFolder()) +
                               "threadcrash.so) is set aside until Quillomere starts again: it " +
                               crashed()),
             qPrintable(notice));
    QVERIFY2(notice.endsWith(QString(", %1 times outside any call. The other plug-ins go on "
                                     "working.")
                                 .arg(deaths)),
             qPrintable(notice));
    // Loaded again after each end but the last: the first end came to the library loaded
    // at start.
    QCOMPARE(pt::trace(pt::eventsOf('L')), QStringList(deaths - 1, "L:threadcrash"));
    QCOMPARE(Main->FilterHost->HostPid(guilty), -1);
    QVERIFY(!Main->FilterHost->SetAside(guilty).empty());

    // Its entry stays, and says why it does nothing; no box for that.
    errors.errors.clear();
    const int row = int(pt::entries(PIConfForm->Used).indexOf("Crashes on its own"));
    pt::clickEntry(PIConfForm->Used, row);
    QTRY_COMPARE(PIConfForm->Desc->toPlainText(),
                 "Set aside until Quillomere starts again: " +
                     QString::fromStdString(Main->FilterHost->SetAside(guilty)) + ".");

    // The decoders work on, in the hosts they had; the library set aside runs nothing, and
    // the outcome line says so.
    startDownload("http://127.0.0.1/page.html");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(readFile(tmpPath()) == page);
    QCOMPARE(Main->FilterNote,
             std::string("filter set aside for this run: \"Crashes on its own\""));
    for (std::size_t i = 0; i < decoderHosts.size(); ++i)
        QCOMPARE(Main->FilterHost->HostPid(Main->FindPlugIn(pt::decoderNames()[i].toStdString())),
                 decoderHosts[i]);
    QCOMPARE(pt::eventsOf('L').size(), std::size_t(deaths - 1)); // never loaded again
    QCOMPARE(pt::eventsOf('F').size(), std::size_t(0));
}

void TstFilterHost::decodingThatCannotHappenIsSaid_data() {
    QTest::addColumn<QString>("broken");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("note");
    const QString host = "The filter host \"" + QString::fromStdString(ProgramDir()) +
                         "quillomere-filterhost\" cannot be started (%1); no filter can run, so "
                         "chunked or compressed answers are stored as they arrive.";
    const QString hostNote = "no filter ran: the filter host cannot start";
    QTest::newRow("plug-in folder in a loop of links")
        << "folder"
        << "The plug-in folder \"" + QString::fromStdString(pt::plugInFolder()) +
               "\" cannot be read (Too many levels of symbolic links): no filter can run, so "
               "chunked or compressed answers are stored as they arrive."
        << "no filter ran: the plug-in folder cannot be read";
    QTest::newRow("host missing") << "missing" << host.arg("No such file or directory") << hostNote;
    QTest::newRow("host not executable") << "mode" << host.arg("Permission denied") << hostNote;
    QTest::newRow("host ends at once") << "ends" << host.arg("exit code 3") << hostNote;
}

// Nothing can decode: the plug-in folder cannot be read, or the filter host cannot start.
// One message at start says so and blames no plug-in; every download completes with the
// body as it came, and its outcome line says it is still chunked and compressed, and why.
void TstFilterHost::decodingThatCannotHappenIsSaid() {
    QFETCH(QString, broken);
    QFETCH(QString, message);
    QFETCH(QString, note);
    QVERIFY(pt::installDecoders());
    const QString folder = QString::fromStdString(pt::plugInFolder()).chopped(1);
    const QString host = QString::fromStdString(ProgramDir()) + "quillomere-filterhost";
    QVERIFY(QFile::rename(host, host + ".away"));
    const auto restore = qScopeGuard([&] {
        QFile::remove(host);
        QFile::rename(host + ".away", host);
        if (QFileInfo(folder).isSymLink()) {
            QFile::remove(folder);
            QFile::rename(folder + ".away", folder);
        }
    });
    if (broken == "folder") {
        QVERIFY(QFile::rename(folder, folder + ".away"));
        QVERIFY(::symlink(qPrintable(folder), qPrintable(folder)) == 0);
        QVERIFY(QFile::link(host + ".away", host));
    } else if (broken == "mode") {
        QVERIFY(writeFile(host, "#!/bin/sh\nexit 0\n"));
        QVERIFY(::chmod(qPrintable(host), 0644) == 0);
    } else if (broken == "ends") {
        QVERIFY(writeFile(host, "#!/bin/sh\nexit 3\n"));
        QVERIFY(::chmod(qPrintable(host), 0755) == 0);
    }
    Nginx nginx(root_.path(), GzipChunked);
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    const QString url = "http://127.0.0.1/page.html";
    const QByteArray raw = curlRaw(url);
    if (QTest::currentTestFailed())
        return;
    ErrorRecorder errors;
    Windows w;
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors, QStringList{message}, 10000);
    QCOMPARE(PIConfForm->Found->count() + PIConfForm->Used->count(), 0);

    for (int round = 1; round <= 2; ++round) {
        startDownload(url);
        QVERIFY(completed());
        QCOMPARE(errors.errors, QStringList{message}); // said once
        QVERIFY(readFile(tmpPath()) == raw);
        const QString line = WTD->Outcome->fullText();
        QVERIFY2(line.contains(" · still chunked: no filter decoded it · still compressed "
                               "(gzip): no filter decoded it"),
                 qPrintable(line));
        QVERIFY2(line.endsWith(" · " + note), qPrintable(line));
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    }
}

void TstFilterHost::nothingAFilterStartsOutlivesIt_data() {
    QTest::addColumn<int>("kind"); // the spawner's Tags
    QTest::addColumn<QString>("end");
    const struct {
        const char* name;
        int kind;
    } kinds[] = {{"fork", 1}, {"double fork", 2}, {"setsid", 3}};
    for (const auto& k : kinds)
        for (const char* end : {"returned", "Annuler", "program killed"})
            QTest::newRow(qPrintable(QString("%1, %2").arg(k.name, end))) << k.kind << end;
}

// A filter starts a process that would live on (a child, a grandchild whose parent has
// ended, one that left the session): when the filter returns, when Annuler stops it, and
// when the program itself is killed while it runs, that process is gone.
void TstFilterHost::nothingAFilterStartsOutlivesIt() {
    QFETCH(int, kind);
    QFETCH(QString, end);
    QVERIFY(pt::install("spawner"));
    qputenv("QMT_PIDS_FILE", pidsFile().toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("QMT_PIDS_FILE"); });
    const int tags = kind | (end == "returned" ? 0 : 0x100);

    if (end == "program killed") {
        // Another process plays the program: this test's executable, started to drive the
        // filter host as the program does, then killed while the filter hangs.
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QCoreApplication::applicationFilePath(),
                      {"--as-program", QString::fromStdString(pt::plugInFolder() + "spawner.so"),
                       QString::number(tags), tmpPath()});
        QVERIFY(program.waitForStarted(10000));
        QList<ProcessId> alive;
        QVERIFY(QTest::qWaitFor([&] { return !(alive = spawned()).isEmpty(); }, 20000));
        QVERIFY(running(alive.first()));
        program.kill();
        QVERIFY(program.waitForFinished(10000));
        // The host learns of it from the system; it may take a moment.
        QVERIFY(QTest::qWaitFor([&] { return !running(alive.first()); }, 20000));
        return;
    }

    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({"Spawner"}));
    Main->FindPlugIn("Spawner")->Config.Tags = tags;
    startDownload("http://127.0.0.1/page.txt");
    if (end == "Annuler") {
        QList<ProcessId> alive;
        QVERIFY(QTest::qWaitFor([&] { return !(alive = spawned()).isEmpty(); }, 20000));
        QVERIFY(running(alive.first()));
        QVERIFY(Main->FiltersRunning());
        QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    }
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), QByteArray("hello spawner;"));
    const QList<ProcessId> started = spawned();
    QCOMPARE(started.size(), 1);
    // Gone by the time "Download Complete" shows: nothing waits for it to go.
    QVERIFY2(!running(started.first()), qPrintable(QString::number(started.first().pid)));
    // The spawner's host is still there for the next download, or loaded again.
    QVERIFY(pt::hostIdle());
    QVERIFY(Main->FilterHost->HostPid(Main->FindPlugIn("Spawner")) > 0);
}

void TstFilterHost::hostileNamesAreData_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QByteArray>("name"); // as the program keeps it
    QTest::addColumn<QString>("entry");   // as "Found:" shows it
    QTest::addColumn<QString>("desc");    // as the memo shows it
    const QString r = QChar(0xFFFD);
    // "ab" and then two-byte characters: 255 bytes would end in the middle of one.
    const QByteArray huge = "ab" + QByteArray("\xc3\xa9").repeated(126);
    QTest::newRow("10 MB") << "hugename" << huge << QString::fromUtf8(huge) << QString(4096, 'd');
    QTest::newRow("right-to-left override")
        << "rtlname"
        << QByteArray("Left \xe2\x80\xae"
                      "gnimoc\xe2\x80\xac")
        << "Left " + r + "gnimoc" + r << "Safe " + r + "txet" + r + "\nSecond " + r + "line";
}

// A name of 10 MB, or one with a right-to-left override: the program keeps it cut to 255
// bytes where a character begins, loads it without a false time-out, lists it in its
// place with nothing that reorders the list, shows its description cut and neutralised,
// and names it in a box of bounded size, with the whole message selectable.
void TstFilterHost::hostileNamesAreData() {
    QFETCH(QString, library);
    QFETCH(QByteArray, name);
    QFETCH(QString, entry);
    QFETCH(QString, desc);
    for (const char* lib : {"alpha", "beta"})
        QVERIFY(pt::install(lib));
    QVERIFY(pt::install(qPrintable(library)));
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    std::unique_ptr<BoxWatch> boxes = std::make_unique<BoxWatch>();
    Windows w;
    QCOMPARE(boxes->seen.size(), 0); // nothing timed out
    TPlugInInfo* hostile = Main->FindPlugIn(name.toStdString());
    QVERIFY(hostile);
    QCOMPARE(QByteArray::fromStdString(hostile->Name), name);
    QVERIFY(hostile->Name.size() <= 255);
    // Listed in the directory's order among the others, as it is shown.
    QStringList expected;
    for (const auto& info : *Main->PlugInList)
        expected << (info.get() == hostile ? entry : QString::fromStdString(info->Name));
    QCOMPARE(pt::entries(PIConfForm->Found), expected);
    QVERIFY(!holdsFormatCharacters(pt::entries(PIConfForm->Found).join("")));

    pt::clickEntry(PIConfForm->Found, int(expected.indexOf(entry)));
    QTRY_COMPARE(PIConfForm->Desc->toPlainText(), desc);
    QCOMPARE(boxes->seen.size(), 0);

    // Its filter crashes: the box names it, bounded, with nothing that reorders it.
    QVERIFY(pt::apply({"Alpha", entry, "Beta"}));
    hostile->Config.Tags = 1;
    startDownload("http://127.0.0.1/page.txt");
    QVERIFY(completed());
    QTRY_COMPARE(boxes->seen.size(), 1);
    const BoxWatch::Seen box = boxes->seen.first();
    const QString message = "The filter \"" + QString::fromUtf8(name) + "\" " + crashed() +
                            "; later filters were not run.";
    QVERIFY2(box.size.width() <= box.screen.width() && box.size.height() <= box.screen.height(),
             qPrintable(QString("%1 x %2").arg(box.size.width()).arg(box.size.height())));
    QVERIFY(!holdsFormatCharacters(box.text + box.details));
    QVERIFY2(box.text.contains(crashed()), qPrintable(box.text));
    // The whole message is there to select: in the box, or under its details.
    QCOMPARE(box.details.isEmpty() ? box.text : box.details,
             QString(message).replace(QString::fromUtf8(name), entry));
    QCOMPARE(readFile(tmpPath()), "hello " + library.toUtf8() + ";");
    QVERIFY(WTD->Outcome->fullText().endsWith(": \"" + entry + "\""));
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    boxes.reset();
}

// The program is busy for longer than a library may take to load (a window laid out, a
// box shown) while a fast library loads: its answer is waiting when the program looks,
// and it is not taken for a time-out.
void TstFilterHost::theLoadTimeOutMeasuresTheLibrary() {
    for (const char* lib : {"alpha", "beta", "reverser"})
        QVERIFY(pt::install(lib));
    Limits shorter([](TPlugInHost::Limits& l) { l.loadWaitMs = 100; });
    ErrorRecorder errors;
    Windows w(false);
    // Once the first plug-in is in the list, the next one is being loaded: the program is
    // then held up until that library has answered, and beyond its time.
    bool held = false;
    QObject::connect(PIConfForm->Found->model(), &QAbstractItemModel::rowsInserted, [&] {
        if (held)
            return;
        held = true;
        QTimer::singleShot(0, [] {
            QElapsedTimer t;
            t.start();
            const auto names = [] { return pt::eventsOf('N').size(); };
            // Each library's name is asked three times; the one after the first has then
            // answered, or is about to.
            while (names() < 6 || t.elapsed() < 3 * TPlugInHost::DefaultLimits().loadWaitMs) {
                if (t.elapsed() > 20000)
                    break;
                ::usleep(1000);
            }
            ::usleep(50000);
        });
    });
    Main->show();
    QVERIFY(plugInsLoaded());
    QVERIFY(held);
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(PIConfForm->Found->count(), 3);
}

// A plug-in writes an answer of its own to the host's channel, with a name of 2,000
// bytes, before the host's real one: the program keeps the name cut to 255 bytes where a
// character begins, takes the real answer that follows for one to nothing asked, and
// after a few such ends sets that library aside with one notice; Alpha works on.
void TstFilterHost::aForgedAnswerIsCutAndCostsOnlyItsLibrary() {
    for (const char* lib : {"alpha", "forger"})
        QVERIFY(pt::install(lib));
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::hostIdle());
    const std::string cut = QByteArray("\xc3\xa9").repeated(127).toStdString();
    TPlugInInfo* forger = Main->FindPlugIn(cut);
    QVERIFY(forger);
    QCOMPARE(forger->Name, cut);
    QTRY_VERIFY_WITH_TIMEOUT(!Main->FilterHost->SetAside(forger).empty(), 30000);
    QCOMPARE(Main->FilterHost->HostPid(forger), -1);
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 10000);
    QVERIFY2(errors.errors.first().contains(
                 "\" (" + QString::fromStdString(pt::plugInFolder()) +
                 "forger.so) is set aside until Quillomere starts again: it broke the filter "
                 "host's link with the program, " +
                 QString::number(TPlugInHost::DefaultLimits().deathsBeforeSetAside) +
                 " times outside any call."),
             qPrintable(errors.errors.first()));

    QVERIFY(pt::apply({"Alpha", QString::fromStdString(cut)}));
    pt::clearEvents();
    startDownload("http://127.0.0.1/page.txt");
    QVERIFY(completed());
    QCOMPARE(errors.errors.size(), 1);
    QCOMPARE(filterTrace(), QStringList{"F:alpha"});
    QVERIFY2(WTD->Outcome->fullText().endsWith("filter set aside for this run: \"" +
                                               QString::fromStdString(cut) + "\""),
             qPrintable(WTD->Outcome->fullText()));
}

void TstFilterHost::stoppingTheDecompressorLeavesOnlyTmp_data() {
    QTest::addColumn<bool>("kill"); // SIGKILL to the host, else Annuler
    QTest::newRow("Annuler") << false;
    QTest::newRow("the host killed") << true;
}

// The decompressor writes gigabytes from a gzip body: while it does, its new file has no
// name in the folder; stopped by Annuler or killed with its host, it leaves the folder as
// it was, with the body as it came in "tmp".
void TstFilterHost::stoppingTheDecompressorLeavesOnlyTmp() {
    QFETCH(bool, kill);
    QVERIFY(pt::installDecoders());
    const QByteArray body = membersOfZeros(128); // 8 GiB once decoded
    QVERIFY(body.size() > 1 << 20);
    QVERIFY(writeFile(root_.path() + "/zeros", body));
    Nginx nginx(root_.path(), "location = /zeros { add_header Content-Encoding gzip; }");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QCOMPARE(pt::entries(PIConfForm->Used), pt::decoderNames());
    TPlugInInfo* decompressor = Main->FindPlugIn(pt::decoderNames()[1].toStdString());
    const QString folder = QString::fromStdString(DataDir());
    const QStringList before = hiddenEntries(folder);
    // Should the decompressor get through, its gigabytes do not stay.
    const auto removeTmp = qScopeGuard([] { QFile::remove(tmpPath()); });

    startDownload("http://127.0.0.1/zeros");
    // The decompressor is writing: its host holds "tmp" and its new file, which has no
    // name in the folder.
    QStringList held;
    QVERIFY(QTest::qWaitFor(
        [&] {
            held = Main->FiltersRunning()
                       ? filesHeldIn(Main->FilterHost->HostPid(decompressor), folder)
                       : QStringList();
            return held.size() >= 2;
        },
        60000));
    QVERIFY2(held.contains("tmp"), qPrintable(held.join(", ")));
    QVERIFY2(held.filter(QRegularExpression("^#\\d+ \\(deleted\\)$")).size() == 1,
             qPrintable(held.join(", ")));
    QCOMPARE(hiddenEntries(folder), before);

    if (kill)
        QCOMPARE(::kill(Main->FilterHost->HostPid(decompressor), SIGKILL), 0);
    else
        QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    QVERIFY(completed());
    QVERIFY(errors.errors.size() == (kill ? 1 : 0));
    if (kill)
        QCOMPARE(errors.errors.first(), QString("The filter \"Decompressor (gzip, zlib, deflate)\" "
                                                "crashed (killed); later filters were not run."));
    QVERIFY(readFile(tmpPath()) == body);
    QCOMPARE(hiddenEntries(folder), before);
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
}

namespace {

// Plays the program for nothingAFilterStartsOutlivesIt: loads the spawner into its filter
// host as the program does, runs its filter with these Tags over the file, and waits to
// be killed.
int actAsProgram(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<TPlugInInfo>> records;
    TPlugInHost host(ProgramDir() + "quillomere-filterhost");
    host.OnNotice = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    const std::string file = argv[4];
    const std::int32_t tags = std::atoi(argv[3]);
    host.Load(
        {argv[2]},
        [&](const std::string& path, const std::string& name, const std::string&) {
            records.push_back(std::make_unique<TPlugInInfo>());
            records.back()->Name = name;
            records.back()->FileName = path;
            records.back()->Config.Tags = tags;
            return records.back().get();
        },
        [&] {
            if (records.empty()) {
                app.exit(2);
                return;
            }
            const std::string blocks =
                std::string(sizeof(TUrlInfo) + sizeof(TResponseInfo), '\0') +
                std::string(reinterpret_cast<const char*>(&records[0]->Config),
                            sizeof(TFilterConfig));
            host.RunChain(file, {{records[0].get(), blocks, nullptr}},
                          [&](const TFilterOutcome&) { app.exit(1); });
        });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--as-program") == 0)
        return actAsProgram(argc, argv);
    QApplication app(argc, argv);
    TstFilterHost test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filter_host.moc"
