// Renders the program's own windows offscreen into PNG files for the documentation.
// usage: QT_QPA_PLATFORM=offscreen qm_screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "download/statusf.h"
#include "plugins/filterconf.h"
#include "plugins/piconf.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"

namespace {
bool grab(QWidget* w, const QString& path) {
    w->show();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    const bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString out = argc > 1 ? argv[1] : "docs/images";
    QDir().mkpath(out);
    CreateWindowSet();
    bool ok = true;
    Main->URL->setText("http://info.cern.ch/hypertext/WWW/TheProject.html");
    ok &= grab(Main, out + "/main-window.png");
    StatusForm->SetStatusLine("Receiving file...");
    ok &= grab(StatusForm, out + "/status-window.png");
    StatusForm->hide();
    ok &= grab(WTD, out + "/download-complete.png");
    // The filter host registers the plug-ins while the event loop runs.
    QElapsedTimer loading;
    loading.start();
    while (Main->PlugInsLoading() && loading.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ok &= grab(PIConfForm, out + "/filters-window.png");
    ok &= grab(FilterConfForm, out + "/filter-configuration.png");
    FilterConfForm->hide();
    DestroyWindowSet();
    return ok ? 0 : 1;
}
