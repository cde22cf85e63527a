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
#include "platform/qt_glshare.h"
#include "platform/qt_localpages.h"

TView* View = nullptr;

namespace {

// The viewer's page: where it may go. The web's pages, and the files of the current
// opening; those only from the viewer itself or from a page of that opening, so a
// page that came from the network never leads back into local files.
class ViewerPage : public QWebEnginePage {
public:
    ViewerPage(QWebEngineProfile* profile, qm::LocalPageHandler* pages, QObject* parent)
        : QWebEnginePage(profile, parent), Pages(pages) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            return true;
        if (scheme == qm::localPageScheme()) {
            if (!Pages->isCurrent(url) || type == NavigationTypeRedirect)
                return false;
            // A frame's own load is checked where it is served: who asks decides.
            if (!isMainFrame || type == NavigationTypeTyped || type == NavigationTypeBackForward)
                return true;
            return Pages->isCurrent(this->url());
        }
        // Blank and inline frames only inside a page.
        return !isMainFrame &&
               (scheme == QLatin1String("about") || scheme == QLatin1String("data"));
    }

private:
    qm::LocalPageHandler* Pages;
};

} // namespace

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
    qm::ensureGlShareContext();
    // Off the record: nothing of what a page does is kept on disk.
    Profile = new QWebEngineProfile();
    Pages = new qm::LocalPageHandler();
    Pages->installOn(Profile);
    // Shown the way a mail client shows a message: no script of any page or frame
    // runs, so none can read what a page displays or send anything anywhere. Pictures
    // and styles still load, the page's own and those it names on the web.
    QWebEngineSettings* s = Profile->settings();
    using S = QWebEngineSettings;
    for (const auto off :
         {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard,
          S::JavascriptCanPaste, S::LocalContentCanAccessFileUrls,
          S::LocalContentCanAccessRemoteUrls, S::LocalStorageEnabled, S::PluginsEnabled,
          S::PdfViewerEnabled, S::HyperlinkAuditingEnabled, S::AutoLoadIconsForPage,
          S::DnsPrefetchEnabled, S::NavigateOnDropEnabled, S::ScreenCaptureEnabled, S::WebGLEnabled,
          S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
          S::AllowWindowActivationFromJavaScript})
        s->setAttribute(off, false);
    s->setAttribute(S::AutoLoadImages, true);
    s->setAttribute(S::WebRTCPublicInterfacesOnly, true);
    s->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);
    // A page may not save anything onto the disk by itself.
    connect(Profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });
    Viewer->setPage(new ViewerPage(Profile, Pages, Viewer));
}

void TView::Navigate(const std::string& path, const std::string& serverType) {
    PrepareEngine();
    const QFileInfo file(QFile::decodeName(QByteArray::fromStdString(path)));
    Viewer->load(Pages->open(file.absoluteFilePath(), QByteArray::fromStdString(serverType)));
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
