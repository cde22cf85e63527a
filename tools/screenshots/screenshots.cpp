// Renders the program's own windows offscreen into PNG files for the documentation.
// usage: QT_QPA_PLATFORM=offscreen qm_screenshots OUTDIR
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>

#include "download/outcome.h"
#include "download/progress.h"
#include "download/statusf.h"
#include "platform/qt_elidedlabel.h"
#include "plugins/filterconf.h"
#include "plugins/piconf.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"

namespace {
// Layout and painting happen through events, so a few rounds are run before the picture is taken.
// The window stays visible afterwards; the image format follows from the file's suffix.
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
    // Qt wants this attribute set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString out = argc > 1 ? argv[1] : "docs/images";
    // Saving a pixmap does not create missing folders, so the output folder has to exist first.
    QDir().mkpath(out);
    CreateWindowSet();
    bool ok = true;
    Main->URL->setText("http://info.cern.ch/hypertext/WWW/TheProject.html");
    // Unlike &&, &= still calls grab after an earlier failure, so one bad picture does not stop
    // the rest.
    ok &= grab(Main, out + "/main-window.png");
    StatusForm->SetStatusLine("Receiving file...");
    StatusForm->Progress->setValue(61);
    // The sizes are 12.3 and 200 times 1048576, the first rounded up to a whole byte.
    StatusForm->Figures->setText(
        QString::fromStdString(qm::ProgressText(12897485, 209715200, 85.2 * 1048576)));
    ok &= grab(StatusForm, out + "/status-window.png");
    StatusForm->hide();
    qm::TransferOutcome outcome;
    outcome.statusLine = "HTTP/1.1 200 OK";
    outcome.contentType = "text/html";
    outcome.stored = outcome.expected = 1258291;
    outcome.complete = true;
    WTD->Outcome->setFullText(QString::fromStdString(qm::OutcomeText(outcome)));
    // The SHA-256 of a page that size, as the window shows it once computed.
    WTD->Sha256->setText(QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(1258291, 'x'), QCryptographicHash::Sha256).toHex()));
    // Setting the text leaves the cursor at its end; moving it back shows the start of the 64
    // digits if the field is too narrow.
    WTD->Sha256->setCursorPosition(0);
    ok &= grab(WTD, out + "/download-complete.png");
    // The filter host registers the plug-ins while the event loop runs.
    QElapsedTimer loading;
    loading.start();
    // After ten seconds the wait ends and the windows are drawn as they stand.
    while (Main->PlugInsLoading() && loading.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ok &= grab(PIConfForm, out + "/filters-window.png");
    ok &= grab(FilterConfForm, out + "/filter-configuration.png");
    FilterConfForm->hide();
    // Widgets must be gone before the QApplication, which is destroyed when main returns.
    DestroyWindowSet();
    return ok ? 0 : 1;
}
