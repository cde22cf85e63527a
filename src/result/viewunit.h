// The built-in viewer window: a bar (Back, Stop, what is loading, the address of
// what is shown) over the web view showing the downloaded file, or over a notice of
// the viewer's own standing in for it (a page too large, a renderer stopped, an
// engine that cannot run safely).
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <string>
#include <sys/types.h>

#include "result/viewer.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class QWebEngineProfile;
class QWebEngineView;
namespace qm {
class LocalPageHandler;
}

// Whether the web engine may show hostile pages under the given environment and
// user: its renderers are sandboxed, or the user said to go without the sandbox
// (QM_VIEWER_WITHOUT_SANDBOX=1). As root the engine has no sandbox (and, unless told
// to go without, ends the whole program when started).
struct ViewerSandbox {
    bool allowed = true;
    // Started without the sandbox: the engine must be told so before it starts.
    bool without = false;
    // Why the viewer does not start the engine (when not allowed).
    QString reason;
};
ViewerSandbox CheckViewerSandbox(const QProcessEnvironment& env, uid_t uid);

class TView : public TViewBase {
    Q_OBJECT
public:
    // Pages, SVG pictures and XML larger than this are not handed to the engine before
    // the user says so: laid out, a page takes some eight times its size in memory.
    static constexpr qint64 DefaultMarkupLimit = qint64{16} << 20;
    // A renderer whose resident memory passes this is stopped: 2 GiB, or a quarter of
    // the machine's memory when that is less.
    static qint64 DefaultMemoryLimit();

    explicit TView(QWidget* parent = nullptr);
    ~TView() override;

    QWebEngineView* Viewer;
    QToolButton* Back;
    QToolButton* Stop;
    QProgressBar* Progress;
    QLineEdit* Address;
    // The notice standing in for the page, and its actions.
    QWidget* Notice;
    QLabel* NoticeText;
    QPushButton* ShowAnyway;
    QPushButton* ShowAsText;
    QPushButton* OpenWith;

    // Loads the local file at path into Viewer (see TViewBase).
    void Navigate(const std::string& path, const std::string& serverType = std::string(),
                  const std::string& finalUrl = std::string()) override;

    // Starts the web engine behind Viewer: its profile, page and settings. Starting
    // the engine takes most of a second, so it waits for the first show or Navigate.
    // Every page shown is untrusted: no script runs, nothing is kept, and no page
    // that came from the network leads back into local files. Does nothing when the
    // engine may not run here (see CheckViewerSandbox).
    void PrepareEngine();
    // Ends the engine: page, profile and scheme handler, in that order. Done when
    // the application is about to quit.
    void ReleaseEngine();
    bool EnginePrepared() const { return Profile != nullptr; }
    QWebEngineProfile* engineProfile() const { return Profile; }

    // The bounds, for tests that reach them without gigabytes.
    void SetMarkupLimit(qint64 bytes) { MarkupLimit = bytes; }
    void SetMemoryLimit(qint64 bytes) { MemoryLimit = bytes; }
    // Decides again whether the engine may run (tests: as another user would).
    void SetSandbox(const ViewerSandbox& sandbox) { Sandbox = sandbox; }

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Mode { AsContent, AsText };
    void load(Mode mode);
    void showNotice(const QString& text, bool offerShow);
    void showPage();
    void pageLoaded(bool ok);
    void watchMemory();
    void rendererEnded(bool killedByUs);
    void updateBar();
    void openElsewhere();
    void goBack();

    QWebEngineProfile* Profile = nullptr;
    qm::LocalPageHandler* Pages = nullptr;
    QStackedWidget* Stack;
    QTimer* Watchdog;
    ViewerSandbox Sandbox;
    qint64 MarkupLimit = DefaultMarkupLimit;
    qint64 MemoryLimit;
    // The opened download: its path, the server's type while unchanged, its remote
    // address, and the address of its current opening.
    QString OpenPath;
    QByteArray ServerType;
    QUrl FinalUrl;
    QUrl Opening;
    bool Loading = false;
    bool Stopped = false; // the watchdog ended the renderer
};

// The viewer window as made by the module (tests and benchmarks that look inside it).
inline TView* TheView() {
    return static_cast<TView*>(View);
}
