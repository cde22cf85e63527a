#include "result/viewunit.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <csignal>
#include <unistd.h>

#include "platform/filecopy.h"
#include "platform/qt_errorguard.h"
#include "platform/qt_forms.h"
#include "platform/qt_glshare.h"
#include "platform/qt_shell.h"
#include "result/localpages.h"
#include "result/saving.h"
#include "result/sniff.h"
#include "result/viewerpages.h"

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
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            // Nothing goes anywhere by itself: a meta refresh or any other client
            // redirect is refused, and the main frame follows only what the user
            // does (a click, a form sent, Back). Frames load what the page names.
            if (type == NavigationTypeRedirect)
                return false;
            return !isMainFrame || type == NavigationTypeLinkClicked ||
                   type == NavigationTypeFormSubmitted || type == NavigationTypeTyped ||
                   type == NavigationTypeBackForward || type == NavigationTypeReload;
        }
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

// kB of a line of /proc/<pid>/status; 0 when it cannot be read.
qint64 statusKiB(qint64 pid, const QByteArray& name) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

bool isSet(const QProcessEnvironment& env, const QString& name) {
    const QString v = env.value(name);
    return !v.isEmpty() && v != QLatin1String("0");
}

} // namespace

ViewerSandbox CheckViewerSandbox(const QProcessEnvironment& env, uid_t uid) {
    ViewerSandbox r;
    r.without = uid == 0 || isSet(env, QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")) ||
                env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                    .split(QLatin1Char(' '))
                    .contains(QLatin1String("--no-sandbox"));
    if (!r.without || env.value(QStringLiteral("QM_VIEWER_WITHOUT_SANDBOX")) == QLatin1String("1"))
        return r;
    r.allowed = false;
    r.reason = uid == 0 ? QStringLiteral("The viewer does not run as root: there its web engine "
                                         "has no sandbox, and a downloaded page would be shown "
                                         "by a process with all of root's rights.")
                        : QStringLiteral("The web engine's sandbox is turned off here "
                                         "(QTWEBENGINE_DISABLE_SANDBOX or --no-sandbox), and the "
                                         "viewer does not show downloaded pages without it.");
    r.reason += QStringLiteral(" Open the download with another program, or start Quillomere "
                               "with QM_VIEWER_WITHOUT_SANDBOX=1 to show it here all the same.");
    return r;
}

qint64 TView::DefaultMemoryLimit() {
    const qint64 twoGiB = qint64{2} << 30;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return twoGiB;
    return std::min(twoGiB, qint64{pages} * pageSize / 4);
}

TView::TView(QWidget* parent)
    : TViewBase(parent, Qt::Window),
      Sandbox(CheckViewerSandbox(QProcessEnvironment::systemEnvironment(), geteuid())),
      MemoryLimit(DefaultMemoryLimit()) {
    setObjectName("View");
    setWindowTitle("Viewer");
    qm::applyWindowFont(this);
    qm::setOuterSize(this, 687, 550);

    // Before any web engine object exists.
    qm::registerLocalPageScheme();

    const auto toolButton = [this](const char* name, QStyle::StandardPixmap icon,
                                   const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setIcon(style()->standardIcon(icon));
        b->setToolTip(tip);
        b->setEnabled(false);
        return b;
    };
    Back = toolButton("Back", QStyle::SP_ArrowBack, "Back (Alt+Left)");
    Stop = toolButton("Stop", QStyle::SP_BrowserStop, "Stop loading");
    Address = new QLineEdit(this);
    Address->setObjectName("Address");
    Address->setReadOnly(true);
    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    Progress->setRange(0, 100);
    Progress->setFixedWidth(90);
    Progress->hide();
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 2);
    bar->addWidget(Back);
    bar->addWidget(Stop);
    bar->addWidget(Address, 1);
    bar->addWidget(Progress);

    // A bare view costs nothing until it gets a page.
    Viewer = new QWebEngineView(this);
    Viewer->setObjectName("Viewer");

    Notice = new QWidget(this);
    Notice->setObjectName("Notice");
    NoticeText = new QLabel(Notice);
    NoticeText->setObjectName("NoticeText");
    NoticeText->setWordWrap(true);
    NoticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ShowAnyway = new QPushButton("Show anyway", Notice);
    ShowAnyway->setObjectName("ShowAnyway");
    ShowAsText = new QPushButton("Show as text (the first part)", Notice);
    ShowAsText->setObjectName("ShowAsText");
    OpenWith = new QPushButton("Open with...", Notice);
    OpenWith->setObjectName("OpenWith");
    OpenWith->setToolTip("Open the download with the desktop's application for its type");
    auto* actions = new QHBoxLayout;
    actions->addWidget(ShowAnyway);
    actions->addWidget(ShowAsText);
    actions->addWidget(OpenWith);
    actions->addStretch(1);
    auto* noticeLayout = new QVBoxLayout(Notice);
    noticeLayout->addWidget(NoticeText);
    noticeLayout->addLayout(actions);
    noticeLayout->addStretch(1);

    auto* loading = new QLabel("Opening the download...", this);
    loading->setObjectName("Loading");
    loading->setAlignment(Qt::AlignCenter);

    Stack = new QStackedWidget(this);
    Stack->addWidget(Viewer);
    Stack->addWidget(Notice);
    Stack->addWidget(loading);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(Stack, 1);

    connect(Back, &QToolButton::clicked, this, &TView::goBack);
    connect(Stop, &QToolButton::clicked, Viewer, &QWebEngineView::stop);
    connect(ShowAnyway, &QPushButton::clicked, this, [this] { load(Mode::AsContent); });
    connect(ShowAsText, &QPushButton::clicked, this, [this] { load(Mode::AsText); });
    connect(OpenWith, &QPushButton::clicked, this,
            [this] { qm::guarded([this] { openElsewhere(); }); });
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(back, &QShortcut::activated, this, &TView::goBack);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    connect(Viewer, &QWebEngineView::loadStarted, this, [this] {
        Loading = true;
        Progress->setValue(0);
        updateBar();
    });
    connect(Viewer, &QWebEngineView::loadProgress, Progress, &QProgressBar::setValue);
    connect(Viewer, &QWebEngineView::loadFinished, this, &TView::pageLoaded);
    connect(Viewer, &QWebEngineView::urlChanged, this, &TView::updateBar);
    connect(Viewer, &QWebEngineView::titleChanged, this, &TView::updateBar);
    connect(Viewer, &QWebEngineView::renderProcessTerminated, this,
            [this] { rendererEnded(Stopped); });

    // The renderer's memory, watched while the window is open.
    Watchdog = new QTimer(this);
    Watchdog->setInterval(250);
    connect(Watchdog, &QTimer::timeout, this, &TView::watchMemory);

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
    if (Profile || !Sandbox.allowed)
        return;
    // Told to go without the sandbox (as root the engine would otherwise end the
    // program at its start).
    if (Sandbox.without && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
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

void TView::Navigate(const std::string& path, const std::string& serverType,
                     const std::string& finalUrl) {
    OpenPath = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absoluteFilePath();
    ServerType = QByteArray::fromStdString(serverType);
    FinalUrl = QUrl(QString::fromStdString(finalUrl));
    if (!Sandbox.allowed) {
        showNotice(Sandbox.reason, false);
        return;
    }
    PrepareEngine();
    // Never through a link, and never waiting on a pipe.
    QFile file;
    const int fd = qm::OpenRegularForReading(QFile::encodeName(OpenPath).toStdString());
    const qint64 size = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                            ? file.size()
                            : 0;
    const QByteArray head = file.read(qm::sniff::HeaderBytes);
    const qm::sniff::Verdict v = qm::sniff::classify(
        std::string_view(head.constData(), static_cast<std::size_t>(head.size())), serverType);
    const bool markup =
        v.kind == qm::sniff::Kind::Html ||
        (v.kind == qm::sniff::Kind::Picture && v.type.find("xml") != std::string::npos);
    if (markup && size > MarkupLimit) {
        const QString what = v.kind == qm::sniff::Kind::Html ? "page" : "SVG picture";
        showNotice(
            QStringLiteral("This %1 is %2: larger than the %3 the viewer shows without asking. "
                           "Laid out, a page takes several times its size in memory, and "
                           "showing it may take a long time.")
                .arg(what,
                     QString::fromStdString(qm::pages::sizeText(static_cast<std::uint64_t>(size))),
                     QString::fromStdString(
                         qm::pages::sizeText(static_cast<std::uint64_t>(MarkupLimit)))),
            true);
        return;
    }
    load(Mode::AsContent);
}

void TView::load(Mode mode) {
    PrepareEngine();
    if (!Profile)
        return;
    Opening = Pages->open(OpenPath, ServerType, FinalUrl,
                          mode == Mode::AsText ? qm::LocalPageHandler::Show::AsText
                                               : qm::LocalPageHandler::Show::AsContent);
    Stopped = false;
    // The previous download leaves the screen at once.
    Stack->setCurrentIndex(2);
    Viewer->load(Opening);
    updateBar();
}

void TView::showNotice(const QString& text, bool offerShow) {
    NoticeText->setText(text);
    ShowAnyway->setVisible(offerShow);
    ShowAsText->setVisible(offerShow);
    OpenWith->setVisible(!OpenPath.isEmpty());
    Stack->setCurrentWidget(Notice);
    updateBar();
}

void TView::showPage() {
    Stack->setCurrentWidget(Viewer);
    updateBar();
}

void TView::pageLoaded(bool ok) {
    Loading = false;
    if (Stack->currentIndex() == 2) {
        if (Viewer->url() == Opening)
            showPage();
        else if (!ok)
            showNotice("Stopped before any of the download was shown.", false);
    }
    updateBar();
}

void TView::watchMemory() {
    QWebEnginePage* page = Profile ? Viewer->page() : nullptr;
    const qint64 pid = page ? page->renderProcessPid() : 0;
    if (pid <= 0 || Stopped)
        return;
    if (statusKiB(pid, "VmRSS:") * 1024 > MemoryLimit) {
        // Its own renderer, by its pid: the engine starts another for the next page.
        Stopped = true;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

void TView::rendererEnded(bool killedByUs) {
    Loading = false;
    showNotice(killedByUs ? QStringLiteral("The page was stopped: it took more than %1 of memory.")
                                .arg(QString::fromStdString(
                                    qm::pages::sizeText(static_cast<std::uint64_t>(MemoryLimit))))
                          : QStringLiteral("The page's renderer ended before the page was shown."),
               false);
}

void TView::updateBar() {
    const bool showingPage = Stack->currentWidget() == Viewer;
    QWebEnginePage* page = Profile ? Viewer->page() : nullptr;
    Back->setEnabled(page && page->history()->currentItemIndex() > 0);
    Stop->setEnabled(Loading);
    Progress->setVisible(Loading);
    // Asked without the engine, the view would start it for a page of its own.
    const QUrl url = page ? page->url() : QUrl();
    const bool download = !Opening.isEmpty() && url == Opening;
    if (!showingPage || download || url.isEmpty())
        Address->setText(FinalUrl.isEmpty()
                             ? QStringLiteral("the downloaded file")
                             : FinalUrl.toString() + QStringLiteral(" (downloaded)"));
    else
        Address->setText(url.toString());
    const QString title = page ? page->title() : QString();
    const bool named = showingPage && !title.isEmpty() && title != url.toString() &&
                       !title.startsWith(qm::localPageScheme() + QLatin1Char(':'));
    setWindowTitle(named ? title + QStringLiteral(" - Viewer") : QStringLiteral("Viewer"));
}

void TView::goBack() {
    // By the list itself: the engine's own Back skips an entry the page left without
    // a gesture it saw, which is every page the user left by a click here.
    QWebEngineHistory* history = Profile ? Viewer->history() : nullptr;
    if (history && history->currentItemIndex() > 0)
        history->goToItem(history->itemAt(history->currentItemIndex() - 1));
}

void TView::openElsewhere() {
    if (OpenPath.isEmpty())
        return;
    const std::string path = QFile::encodeName(OpenPath).toStdString();
    const QByteArray head =
        QByteArray::fromStdString(qm::ReadRegularHead(path, qm::sniff::HeaderBytes));
    const qm::sniff::Verdict v = qm::sniff::classify(
        std::string_view(head.constData(), static_cast<std::size_t>(head.size())),
        ServerType.toStdString());
    qm::Shell::openWithDefaultApp(qm::saving::MakeBrowserCopy(path, v.type));
}

void TView::setVisible(bool visible) {
    // The view would otherwise make a page of the default profile when shown.
    if (visible)
        PrepareEngine();
    // Shown, a view makes a page of the engine's default profile: where the engine may
    // not run, the notice stands in for it from the start.
    if (visible && !Sandbox.allowed)
        showNotice(Sandbox.reason, false);
    QWidget::setVisible(visible);
    if (visible)
        Watchdog->start();
    else
        Watchdog->stop();
}

void TView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        qm::fitOuterSize(this);
        qm::centerOn(this, nullptr);
    }
}

// What the program asks the module for, by name, once it has loaded it.
extern "C" Q_DECL_EXPORT TViewBase* QuillomereCreateViewer() {
    return new TView();
}
