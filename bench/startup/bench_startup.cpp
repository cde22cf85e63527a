// Start-up time: from starting the process to the main window's first paint.
//
//   bench_startup [runs]     runs every variant `runs` times (default 9), each in
//                            a fresh process, and prints median, min and max
//   bench_startup VARIANT    one start; prints "shown" at the first paint
//
// Variants: "lazy" starts as the program does (the viewer, its module and its engine wait
// for their first use); "viewer" loads the viewer's module (and with it the web engine's
// libraries) before the main window is shown; "viewer+page" also has it start the engine
// on a small page at start.
// "bench_startup open" times, in one process, the first and the second opening
// of a small page in the viewer (the first one starts the engine).
// Run it offscreen (QT_QPA_PLATFORM=offscreen) or on a desktop.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/qt_glshare.h"
#include "result/viewer.h"
#include "shell/mainunit.h"

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && o == Main) {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }
};

// A small page to open, written once per run.
QString smallPage(const QByteArray& title = "t") {
    const QString page = QDir::temp().filePath("bench_startup_page");
    QFile f(page);
    if (f.open(QIODevice::WriteOnly))
        f.write("<html><title>" + title + "</title><p>bench</p></html>");
    return page;
}

int startOnce(const QString& variant, int argc, char** argv) {
    qm::deferGlShareContext();
    QApplication app(argc, argv);
    CreateWindowSet();
    if (variant != "lazy" && !EnsureView())
        return 1;
    if (variant == "viewer+page")
        View->Navigate(QFile::encodeName(smallPage()).toStdString(), {}, {});
    FirstPaint watch;
    Main->installEventFilter(&watch);
    Main->show();
    const int rc = app.exec();
    DestroyWindowSet();
    return rc;
}

// Milliseconds from starting a child to its "shown"; -1 when it never said so.
double timeOnce(const QString& self, const QString& variant) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    child.start(self, {variant});
    double ms = -1;
    while (child.waitForReadyRead(30000)) {
        if (child.readAll().contains("shown")) {
            ms = t.nsecsElapsed() / 1e6;
            break;
        }
    }
    child.waitForFinished(30000);
    return ms;
}

// The first and second show-and-load of a small page, as "Open..." does it.
int timeOpens(int argc, char** argv) {
    qm::deferGlShareContext();
    QApplication app(argc, argv);
    CreateWindowSet();
    Main->show();
    QString page;
    for (const char* which : {"first", "second"}) {
        page = smallPage(which);
        QElapsedTimer t;
        t.start();
        // The first one loads the viewer's module too, as "Open..." does.
        if (!EnsureView())
            return 1;
        View->setWindowTitle(QString());
        View->show();
        View->Navigate(QFile::encodeName(page).toStdString(), {}, {});
        // The title names the page once it is loaded.
        while (!View->windowTitle().startsWith(QLatin1String(which) + " - "))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        std::printf("%s open in the viewer: %.1f ms\n", which, t.nsecsElapsed() / 1e6);
    }
    QFile::remove(page);
    DestroyWindowSet();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const QString arg = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (arg == "lazy" || arg == "viewer" || arg == "viewer+page")
        return startOnce(arg, argc, argv);
    if (arg == "open")
        return timeOpens(argc, argv);

    QCoreApplication app(argc, argv);
    const int runs = arg.isEmpty() ? 9 : std::max(1, arg.toInt());
    const QStringList variants = {"lazy", "viewer", "viewer+page"};
    std::vector<std::vector<double>> times(variants.size());
    timeOnce(app.applicationFilePath(), "lazy"); // warm the file cache
    for (int r = 0; r < runs; ++r) {
        for (int v = 0; v < variants.size(); ++v)
            times[v].push_back(timeOnce(app.applicationFilePath(), variants[v]));
    }
    std::printf(
        "%-12s %8s %8s %8s   (ms from process start to the main window's first paint, %d runs)\n",
        "variant", "median", "min", "max", runs);
    for (int v = 0; v < variants.size(); ++v) {
        auto t = times[v];
        std::sort(t.begin(), t.end());
        std::printf("%-12s %8.1f %8.1f %8.1f\n", qPrintable(variants[v]), t[t.size() / 2],
                    t.front(), t.back());
    }
    return 0;
}
