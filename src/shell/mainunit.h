// The main window: URL box with its live breakdown, the header box, "Download"
// and "Filters...". It owns the transfer state, the client connection and the
// plug-in registry; their methods live in src/download and src/plugins.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "download/outcome.h"
#include "download/progress.h"
#include "download/responsereader.h"
#include "download/route.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;
class QPlainTextEdit;
class QStatusBar;
class TExtFileStream;
class TPlugInInfo;
namespace qm {
class ClientSocket;
}

class TMain : public QWidget {
    Q_OBJECT
public:
    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // Controls
    QLabel* Label1;
    QLineEdit* URL;
    QPushButton* GO;
    QGroupBox* URLInf;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* LProtocol;
    QLabel* LHost;
    QLabel* LPath;
    QLabel* LFile;
    QLabel* LPathNFile;
    QPlainTextEdit* Header;
    QPushButton* PIConfig;
    QLabel* Label7;
    QStatusBar* Status;
    qm::ClientSocket* Client;

    bool FirstShow = true;

    // Transfer state. The URL texts and TransferEncoding hold at most 255 bytes.
    std::uint8_t State = 0;
    std::string FullUrl;
    std::string Protocol;
    std::string Host;
    std::string Path;
    std::string FilePart;
    std::string PathNFile;
    std::unique_ptr<TExtFileStream> OutFile;
    std::int32_t ContentLength = -1;
    std::string TempFile;
    std::string TransferEncoding;
    // Where the download goes: the connection and the request of each hop.
    qm::Route Route;
    // Frames the response across reads (header, length, chunks).
    qm::ResponseReader Reader;
    // The log records of one read, reused from read to read.
    std::string LogBuffer;
    // What the "Download Complete" window says of the last transfer. Gathered at its
    // completion; an error reported after it (the socket layer closes before it
    // reports) is added then. The filter chain may leave a remark in its note.
    qm::TransferOutcome OutcomeData;
    bool OutcomeShown = false;

    // The plug-in registry; null until the first loading.
    std::unique_ptr<std::vector<std::unique_ptr<TPlugInInfo>>> PlugInList;

    // Handlers of this window
    void FormCreate();
    void FormShow();
    void FormClose();
    void URLChange();
    void PIConfigClick();
    void ShowUrlParts();
    // The header box's lines as sent: a line break at the very end makes no empty line.
    std::vector<std::string> HeaderLines() const;

    // Download engine (src/download/download.cpp)
    void GOClick();
    void StartDownload(const std::string& url, const std::string& outPath);
    void ClientConnect();
    void SendLine(qm::ClientSocket& socket, const std::string& text);
    void ClientRead();
    void ClientDisconnect();
    // Goes on to the next hop of a redirect, if one is pending; false when none is.
    bool FollowRedirect();
    // Redirects followed by the last download, and its first and final addresses (in
    // absolute form, without user info; empty before any download started).
    int RedirectCount() const;
    std::string FirstUrl() const;
    std::string FinalUrl() const;

    // The transfer's report (src/download/transferreport.cpp): figures and outcome line.
    qm::ProgressSample FiguresSample() const;
    void BeginOutcome();
    void RecordOutcome();
    void ShowOutcome();
    void TransferError(const std::exception& error);

    // Plug-in registry and filter chain (src/plugins/registry.cpp)
    void LoadPlugIns(const std::string& folder);
    void FreePlugIns();
    TPlugInInfo* FindPlugIn(const std::string& name);
    void RunFilters(const std::string& fileName);
    void RunFilter(const std::string& name, const std::string& fileName);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

extern TMain* Main;

// Creates the six windows once, in their fixed order: Main, StatusForm, WTD,
// PIConfForm, FilterConfForm, View.
void CreateWindowSet();
// Destroys them (tests; the program lets them live until it ends).
void DestroyWindowSet();
