// Peak memory of the whole program, this process and the web engine's processes
// together, while the viewer shows a large text file the way "Open..." in "Download
// Complete" shows it.
//
//   bench_viewer [MiB] [whole|newlines]
//
// MiB: size of the text (default 100), lines of 57 characters. "whole" hands the
// same file to a plain web view as a file URL instead, the engine's own way with a
// text of that size, for comparison. "newlines": the text is line ends only, the
// most lines a text of that size can have. Memory is sampled every 20 ms from /proc over the
// process and all its descendants, from the click to 3 s after the page has loaded: the peak of the
// sum of their resident sets (shared pages counted in every process) and of their proportional sets
// (shared pages divided among them). Run it offscreen (QT_QPA_PLATFORM=offscreen) or on a desktop.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <cstdio>
#include <map>
#include <set>
#include <unistd.h>

#include "result/viewunit.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"

namespace {

// This process and all its descendants.
std::set<int> family() {
    std::map<int, int> parent;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid ...": the name may hold blanks, the last ")" ends it.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            parent[pid] = rest[1].toInt();
    }
    std::set<int> out{static_cast<int>(::getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, ppid] : parent) {
            if (out.count(ppid) && out.insert(pid).second)
                grew = true;
        }
    }
    return out;
}

// kB of a field of /proc/<pid>/<file>.
long field(int pid, const char* file, const char* name) {
    QFile f(QString("/proc/%1/%2").arg(pid).arg(file));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').first().toLong();
    }
    return 0;
}

struct Peaks {
    long rss = 0, pss = 0;
    void sample() {
        long r = 0, p = 0;
        for (int pid : family()) {
            r += field(pid, "smaps_rollup", "Rss:");
            p += field(pid, "smaps_rollup", "Pss:");
        }
        rss = std::max(rss, r);
        pss = std::max(pss, p);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const bool whole = argc > 2 && QByteArray(argv[2]) == "whole";
    const bool newlines = argc > 2 && QByteArray(argv[2]) == "newlines";

    QTemporaryDir dir;
    const QString file = dir.path() + "/tmp";
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray line =
            newlines ? "\n" : "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
        QByteArray block;
        while (block.size() < (1 << 20))
            block += line;
        block.truncate(1 << 20);
        for (int i = 0; i < mib; ++i)
            f.write(block);
    }

    CreateWindowSet();
    Main->show();
    QWebEngineView* view = nullptr;
    if (whole) {
        view = new QWebEngineView;
        view->resize(687, 550);
        view->show();
    } else {
        WTD->DownloadFile = QFile::encodeName(file).toStdString();
        WTD->show();
        View->PrepareEngine(); // started before the measure, as after any earlier open
        view = View->Viewer;
    }
    Peaks before;
    before.sample();

    Peaks peaks;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peaks.sample(); });
    sampler.start(20);
    QElapsedTimer t;
    t.start();
    double loadedMs = -1;
    bool ok = false;
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool success) {
        loadedMs = t.nsecsElapsed() / 1e6;
        ok = success;
        QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    });
    if (whole)
        view->load(QUrl::fromLocalFile(file));
    else
        WTD->Open->click();
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    app.exec();
    peaks.sample();

    std::printf("%s, %d MiB text%s: loaded %s in %.0f ms\n",
                whole ? "whole file to the engine" : "viewer", mib,
                newlines ? " of line ends only" : "", ok ? "ok" : "FAILED", loadedMs);
    std::printf("  before the open: resident %ld MiB, proportional %ld MiB\n", before.rss / 1024,
                before.pss / 1024);
    std::printf("  peak while viewing: resident %ld MiB (shared pages counted in each process), "
                "proportional %ld MiB\n",
                peaks.rss / 1024, peaks.pss / 1024);
    long hwm = 0;
    for (int pid : family())
        hwm += field(pid, "status", "VmHWM:");
    std::printf("  sum of each process's own peak resident set: %ld MiB\n", hwm / 1024);
    if (whole)
        delete view;
    DestroyWindowSet();
    return ok ? 0 : 1;
}
