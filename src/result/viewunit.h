// The built-in viewer window: one web view filling the window, showing the
// downloaded file.
#pragma once

#include <QWidget>
#include <string>

class QWebEngineProfile;
class QWebEngineView;
namespace qm {
class LocalPageHandler;
}

class TView : public QWidget {
    Q_OBJECT
public:
    explicit TView(QWidget* parent = nullptr);
    ~TView() override;

    QWebEngineView* Viewer;

    // Loads the local file at path into Viewer (the window is shown by the caller).
    // serverType: the response's Content-Type while the file is still the body the
    // server sent, else empty.
    void Navigate(const std::string& path, const std::string& serverType = std::string());

    // Starts the web engine behind Viewer: its profile, page and settings. Starting
    // the engine takes most of a second, so it waits for the first show or Navigate.
    // Every page shown is untrusted: no script runs, nothing is kept, and no page
    // that came from the network leads back into local files.
    void PrepareEngine();
    // Ends the engine: page, profile and scheme handler, in that order. Done when
    // the application is about to quit.
    void ReleaseEngine();
    bool EnginePrepared() const { return Profile != nullptr; }
    QWebEngineProfile* engineProfile() const { return Profile; }

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWebEngineProfile* Profile = nullptr;
    qm::LocalPageHandler* Pages = nullptr;
};

extern TView* View;
