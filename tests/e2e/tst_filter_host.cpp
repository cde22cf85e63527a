// Plug-ins that crash, hang, end their process or throw, in real downloads from nginx:
// the program outlives each, says what happened, completes the download with the file as
// the filters left it, and runs the whole chain again at the next download.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>
#include <csignal>
#include <dirent.h>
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

} // namespace

class TstFilterHost : public QObject {
    Q_OBJECT
private slots:
    void init() {
        pt::resetFolder();
        QFile::remove(tmpPath());
        QVERIFY(root_.isValid());
        QVERIFY(writeFile(root_.path() + "/page.txt", "hello "));
    }
    void hostDiesInAFilter_data();
    void hostDiesInAFilter();
    void cancelStopsAFilterThatNeverReturns();
    void exceptionStopsTheCompletionAsBefore();
    void librariesThatFailToLoadAreLeftOut();
    void withoutItsHostTheProgramStillDownloads();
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
}

// Alpha, then the faulty filter, then Beta: Alpha ran, Beta did not, the file is as the
// faulty one left it, the error names it, and the download completes. The next download
// runs the whole chain again in a fresh host, with the settings the user gave.
void TstFilterHost::hostDiesInAFilter() {
    QFETCH(QString, library);
    QFETCH(QString, name);
    QFETCH(QString, what);
    for (const char* lib : {"alpha", "beta"})
        QVERIFY(pt::install(lib));
    QVERIFY(pt::install(qPrintable(library)));
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({"Alpha", name, "Beta"}));
    Main->FindPlugIn("Alpha")->Config.Tags = 42;
    const QString message = "The filter \"" + name + "\" " + what + "; later filters were not run.";

    for (int round = 1; round <= 2; ++round) {
        pt::clearEvents();
        errors.errors.clear();
        const pid_t hostBefore = Main->FilterHost->HostPid();
        startDownload("http://127.0.0.1/page.txt");
        QVERIFY(completed());
        QCOMPARE(errors.errors, QStringList{message});
        QCOMPARE(QString::fromStdString(Main->FilterNote), message);
        // The outcome line of "Download Complete" carries the note.
        QVERIFY2(WTD->Outcome->fullText().endsWith(" · " + message),
                 qPrintable(WTD->Outcome->fullText()));
        QCOMPARE(readFile(tmpPath()), "hello " + library.toUtf8() + ";");
        QCOMPARE(filterTrace(), QStringList({"F:alpha", "F:" + library}));
        QCOMPARE(pt::tagsOf(pt::eventsOf('F').front()), 42);
        // A fresh host has every plug-in again, before anything else is asked of it.
        QVERIFY(pt::hostIdle());
        QVERIFY(Main->FilterHost->HostPid() > 0);
        QVERIFY(Main->FilterHost->HostPid() != hostBefore);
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
        QVERIFY(Main->FilterNote.find("Filters stopped") == 0);
        QVERIFY(Main->FilterNote.find("\"Hang in filter\"") != std::string::npos);
        QVERIFY(WTD->Outcome->fullText().endsWith(QString::fromStdString(Main->FilterNote)));
        QVERIFY(pt::hostIdle());
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    }
}

// An exception that leaves a C++ filter: its text in the error box, the later filters not
// run, and the completion stops there: the status window stays up with its line and the
// main window closed to input until Cancel, which opens no "Download Complete".
void TstFilterHost::exceptionStopsTheCompletionAsBefore() {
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
        QTRY_COMPARE_WITH_TIMEOUT(errors.errors, QStringList{"Thrower gave up on the file"}, 10000);
        QCOMPARE(filterTrace(), QStringList{"F:thrower"});
        QCOMPARE(readFile(tmpPath()), QByteArray("hello thrower;"));
        QTest::qWait(200);
        QVERIFY(StatusForm->isVisible());
        QCOMPARE(StatusForm->Status->text(), QString("Executing filters..."));
        QVERIFY(!Main->isEnabled());
        QVERIFY(!WTD->isVisible());
        QVERIFY(!Main->FiltersRunning());
        QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
        QVERIFY(!StatusForm->isVisible());
        QVERIFY(Main->isEnabled());
        QVERIFY(!WTD->isVisible());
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
    QElapsedTimer t;
    t.start();
    Windows w(false);
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    const qint64 shown = t.elapsed();
    QVERIFY(plugInsLoaded(30000));
    const qint64 loaded = t.elapsed();
    qInfo("main window shown after %lld ms, plug-ins loaded after %lld ms", shown, loaded);
    QVERIFY(shown < loaded);
    QVERIFY(loaded < TPlugInHost::LoadWaitMs + 10000);

    QCOMPARE(pt::entries(PIConfForm->Found).size(), 2);
    QVERIFY(pt::entries(PIConfForm->Found).contains("Alpha"));
    QVERIFY(pt::entries(PIConfForm->Found).contains("Beta"));
    QCOMPARE(errors.errors.size(), 1);
    const QStringList lines = errors.errors.first().split('\n');
    const QString folder = QString::fromStdString(pt::plugInFolder());
    QCOMPARE(lines.size(), 3);
    for (const QString& expected : {"The plug-in file \"" + folder + "crashname.so\" " + crashed() +
                                        " while loading and was left out.",
                                    "The plug-in file \"" + folder + "crashload.so\" " + crashed() +
                                        " while loading and was left out.",
                                    "The plug-in file \"" + folder +
                                        "hangload.so\" did not finish loading within 3 s "
                                        "and was left out."})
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

// A filter host that cannot be started (its file removed): one message says so, no
// plug-in is listed, and downloads complete without filters.
void TstFilterHost::withoutItsHostTheProgramStillDownloads() {
    QVERIFY(pt::install("beta"));
    const QString host = QString::fromStdString(ProgramDir()) + "quillomere-filterhost";
    QVERIFY(QFile::rename(host, host + ".away"));
    const auto restore = qScopeGuard([&] { QFile::rename(host + ".away", host); });
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(
        errors.errors.first().startsWith("The filter host \"" + host + "\" cannot be started ("),
        qPrintable(errors.errors.first()));
    QVERIFY(PIConfForm->Found->count() == 0);
    startDownload("http://127.0.0.1/page.txt");
    QVERIFY(completed());
    QCOMPARE(errors.errors.size(), 1);
    QCOMPARE(readFile(tmpPath()), QByteArray("hello "));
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
    const QString folder = QString::fromStdString(DataDir());
    const QStringList before = hiddenEntries(folder);
    // Should the decompressor get through, its gigabytes do not stay.
    const auto removeTmp = qScopeGuard([] { QFile::remove(tmpPath()); });

    startDownload("http://127.0.0.1/zeros");
    // The decompressor is writing: the host holds "tmp" and its new file, which has no
    // name in the folder.
    QStringList held;
    QVERIFY(QTest::qWaitFor(
        [&] {
            held = Main->FiltersRunning() ? filesHeldIn(Main->FilterHost->HostPid(), folder)
                                          : QStringList();
            return held.size() >= 2;
        },
        60000));
    QVERIFY2(held.contains("tmp"), qPrintable(held.join(", ")));
    QVERIFY2(held.filter(QRegularExpression("^#\\d+ \\(deleted\\)$")).size() == 1,
             qPrintable(held.join(", ")));
    QCOMPARE(hiddenEntries(folder), before);

    if (kill)
        QCOMPARE(::kill(Main->FilterHost->HostPid(), SIGKILL), 0);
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

QTEST_MAIN(TstFilterHost)
#include "tst_filter_host.moc"
