#include "result/viewunit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "platform/qt_forms.h"
#include "platform/qt_localpages.h"

TView* View = nullptr;

TView::TView(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("View");
    setWindowTitle("Viewer");
    qm::applyWindowFont(this);
    qm::setOuterSize(this, 687, 550);

    // Before any web engine object exists.
    qm::registerLocalPageScheme();

    // A bare view costs nothing until it gets a page.
    Viewer = new QWebEngineView(this);
    Viewer->setObjectName("Viewer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Viewer);

    // The windows live until the process ends, but the engine must be gone
    // before the application object is.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TView::ReleaseEngine);
}

TView::~TView() {
    ReleaseEngine();
}

void TView::ReleaseEngine() {
    if (!Profile)
        return;
    // The page goes before its profile, and the profile before its scheme handler.
    delete Viewer->page();
    delete Profile;
    Profile = nullptr;
    delete Pages;
    Pages = nullptr;
}

void TView::PrepareEngine() {
    if (Profile)
        return;
    // Off the record: nothing of what a page does is kept on disk.
    Profile = new QWebEngineProfile();
    Pages = new qm::LocalPageHandler();
    Pages->installOn(Profile);
    QWebEngineSettings* s = Profile->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // A page may not save anything onto the disk by itself.
    connect(Profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    Viewer->setPage(new QWebEnginePage(Profile, Viewer));
}

void TView::Navigate(const std::string& path) {
    PrepareEngine();
    const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(path)));
    Pages->setRoot(file.absolutePath());
    Viewer->load(qm::localPageUrl(file.absoluteFilePath()));
}

void TView::setVisible(bool visible) {
    // The view would otherwise make a page of the default profile when shown.
    if (visible)
        PrepareEngine();
    QWidget::setVisible(visible);
}

void TView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        qm::fitOuterSize(this);
        qm::centerOn(this, nullptr);
    }
}
