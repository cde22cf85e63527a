// The viewer on a large download, opened the way "Open..." in "Download Complete"
// opens it: the time to its first paint and the peak memory of its renderer and of the
// whole program.
//
//   bench_viewer [MiB] [text|html|newlines|whole]
//
// MiB: size of the file (default 100). text: lines of 57 characters. html: a page of
// paragraphs of that text, a heading every hundred. newlines: a text of line ends only,
// the most lines a text of that size can have. whole: the text handed to a plain web view
// as a file URL instead, the engine's own way with a text of that size, for comparison.
//
// First paint: the first moment after the click at which the web view is on screen and
// shows dark pixels (text), or the viewer shows a notice of its own in its place.
// Loaded: the engine's load finished (none when a notice stands in for the page).
// Memory is sampled every 20 ms from /proc, from the click to 3 s after the page
// has loaded (or the notice was shown): the renderer's resident set, and the sum of
// the resident sets (shared pages counted in every process) and of the proportional
// sets (shared pages divided among them) of this process and all its descendants.
// Run it offscreen (QT_QPA_PLATFORM=offscreen) or on a desktop.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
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
long field(long long pid, const char* file, const char* name) {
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
    long rss = 0, pss = 0, renderer = 0;
    void sample(QWebEngineView* view) {
        long r = 0, p = 0;
        for (int pid : family()) {
            r += field(pid, "smaps_rollup", "Rss:");
            p += field(pid, "smaps_rollup", "Pss:");
        }
        rss = std::max(rss, r);
        pss = std::max(pss, p);
        // Asked for before the engine runs, a view would start it with a page of its own.
        const bool engine = view != TheView()->Viewer || TheView()->EnginePrepared();
        if (const qint64 pid = engine ? view->page()->renderProcessPid() : 0; pid > 0)
            renderer = std::max(renderer, field(pid, "status", "VmRSS:"));
    }
};

// The view shows something dark: text, drawn.
bool painted(QWebEngineView* view) {
    if (!view->isVisible())
        return false;
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(line[x]) < 100)
                return true;
        }
    }
    return false;
}

// A notice of the viewer's own stands in for the page (a page too large, say).
bool noticeShown() {
    const QWidget* notice = TheView()->findChild<QWidget*>("Notice");
    return notice && notice->isVisible();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    const QByteArray kind = argc > 2 ? QByteArray(argv[2]) : QByteArray("text");
    const bool whole = kind == "whole";

    QTemporaryDir dir;
    const QString file = dir.path() + "/tmp";
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray sentence = "The quick brown fox jumps over the lazy dog. 0123456789";
        QByteArray block;
        if (kind == "html") {
            f.write("<!DOCTYPE html>\n<html><head><title>Large page</title></head><body>\n");
            for (int i = 0; block.size() < (1 << 20); ++i)
                block += i % 100 == 0 ? "<h2>Part</h2>\n" : "<p>" + sentence + "</p>\n";
        } else {
            const QByteArray line = kind == "newlines" ? "\n" : sentence + "\r\n";
            while (block.size() < (1 << 20))
                block += line;
        }
        block.truncate(1 << 20);
        for (int i = 0; i < mib; ++i)
            f.write(block);
    }

    CreateWindowSet();
    EnsureView();
    Main->show();
    QWebEngineView* view = nullptr;
    if (whole) {
        view = new QWebEngineView;
        view->resize(687, 550);
        view->show();
    } else {
        WTD->DownloadFile = QFile::encodeName(file).toStdString();
        WTD->show();
        TheView()->PrepareEngine(); // started before the measure, as after any earlier open
        view = TheView()->Viewer;
    }
    Peaks before;
    before.sample(view);

    Peaks peaks;
    QElapsedTimer t;
    double paintedMs = -1, loadedMs = -1, noticeMs = -1;
    bool ok = false, ending = false;
    const auto end = [&] {
        if (!ending)
            QTimer::singleShot(3000, &app, &QCoreApplication::quit);
        ending = true;
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peaks.sample(view);
        if (paintedMs < 0 && painted(view))
            paintedMs = t.nsecsElapsed() / 1e6;
        if (noticeMs < 0 && !whole && noticeShown()) {
            noticeMs = t.nsecsElapsed() / 1e6;
            end();
        }
    });
    QObject::connect(view, &QWebEngineView::loadFinished, [&](bool success) {
        loadedMs = t.nsecsElapsed() / 1e6;
        ok = success;
        end();
    });
    t.start();
    sampler.start(20);
    if (whole)
        view->load(QUrl::fromLocalFile(file));
    else
        WTD->Open->click();
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    app.exec();
    peaks.sample(view);

    std::printf("%s, %d MiB %s:\n", whole ? "whole file to the engine" : "viewer", mib,
                kind == "html"       ? "HTML page"
                : kind == "newlines" ? "text of line ends only"
                                     : "text");
    if (noticeMs >= 0)
        std::printf("  a notice of the viewer's own shown in %.0f ms (nothing loaded)\n", noticeMs);
    if (loadedMs >= 0)
        std::printf("  loaded %s in %.0f ms\n", ok ? "ok" : "FAILED", loadedMs);
    if (paintedMs >= 0)
        std::printf("  first paint of the content: %.0f ms\n", paintedMs);
    else
        std::printf("  no paint of the content\n");
    std::printf("  before the open: resident %ld MiB, proportional %ld MiB\n", before.rss / 1024,
                before.pss / 1024);
    std::printf("  peak while viewing: renderer %ld MiB; all processes resident %ld MiB "
                "(shared pages counted in each), proportional %ld MiB\n",
                peaks.renderer / 1024, peaks.rss / 1024, peaks.pss / 1024);
    long hwm = 0;
    for (int pid : family())
        hwm += field(pid, "status", "VmHWM:");
    std::printf("  sum of each process's own peak resident set: %ld MiB\n", hwm / 1024);
    if (whole)
        delete view;
    DestroyWindowSet();
    return ok || noticeMs >= 0 ? 0 : 1;
}
