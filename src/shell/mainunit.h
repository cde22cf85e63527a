// The main window: URL box with its live breakdown, the header box, "Download"
// and "Filters...". It owns the transfer state, the client connection and the
// plug-in registry; their methods live in src/download and src/plugins.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/contentcheck.h"
#include "download/logguard.h"
#include "download/outcome.h"
#include "download/progress.h"
#include "download/responsereader.h"
#include "download/resume.h"
#include "download/route.h"
#include "download/timelimits.h"
#include "platform/fileidentity.h"
#include "plugins/pluginhost.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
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
    std::int64_t ContentLength = -1;
    std::string TempFile;
    std::string TransferEncoding;
    // Where the download goes: the connection and the request of each hop.
    qm::Route Route;
    // Frames the response across reads (header, length, chunks).
    qm::ResponseReader Reader;
    // What the transfer waits for, since when, and the timer that ends a wait that
    // runs out (limits in download/timelimits.h).
    qm::Wait Waiting = qm::Wait::None;
    QElapsedTimer WaitClock;
    QTimer* Watchdog = nullptr;
    // An https hop through a proxy: the CONNECT exchange that opens its tunnel.
    enum class Tunnel : std::uint8_t { None, Needed, Asking, Open };
    Tunnel TunnelState = Tunnel::None;
    qm::ResponseReader TunnelReader;
    // Where the last download can be taken up again ("Resume"), when it can.
    std::optional<qm::ResumePoint> ResumeAt;
    // The point the running download takes up, and what its answer made of it.
    std::optional<qm::ResumePoint> Resuming;
    enum class Resumed : std::uint8_t { No, Appending, Keeping };
    Resumed ResumeMode = Resumed::No;
    std::int64_t ResumeTotal = -1;
    // The part being appended: the content taken so far, and where the part ends; bytes
    // past its end are not taken (PartOverrun).
    std::uint64_t AppendedContent = 0;
    std::uint64_t PartEnd = 0;
    bool PartOverrun = false;
    // A resumed answer that did not fit: the whole is asked for again on a new connection.
    bool Refetching = false;
    // The header box's lines this download sends on every hop, as they were when it
    // started (a resume sends those of the download it takes up).
    std::vector<std::string> RequestBox;
    // The log's line on how the last download ended, written once its errors are in.
    bool EndLinePending = false;
    // The request line being logged continues a credential field (it is masked too).
    bool SendingCredential = false;
    // The log records of one read, reused from read to read.
    std::string LogBuffer;
    // The body's content against the digests its response announced.
    qm::ContentCheck Digests;
    // The downloaded file as it was when the transfer ended, before any filter.
    std::optional<qm::FileIdentity> ReceivedFile;
    // Stops body lines from filling the log's disk.
    qm::LogGuard LogRoom;
    // Looks at the log's disk; when it runs low, body lines stop being logged.
    void CheckLogRoom();
    // What the "Download Complete" window says of the last transfer. Gathered at its
    // completion; an error reported after it (the socket layer closes before it
    // reports) is added then. The filter chain may leave a remark in its note.
    qm::TransferOutcome OutcomeData;
    bool OutcomeShown = false;

    // The plug-in registry; null until the first loading.
    std::unique_ptr<std::vector<std::unique_ptr<TPlugInInfo>>> PlugInList;
    // The helper process that loads and calls the plug-ins; made at the first loading.
    std::unique_ptr<TPlugInHost> FilterHost;
    // What the last filter chain did not do (stopped, a filter crashed, set aside, none
    // could run), for the outcome line; empty when every filter ran.
    std::string FilterNote;
    // Why no filter can run in this run (the plug-in folder cannot be read, the filter
    // host cannot start), as the outcome line says it; or empty.
    std::string NoFilters;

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
    // Goes on to the next hop of a redirect (or asks again for a whole that a resume
    // could not continue); false when there is nothing to go on with.
    bool FollowRedirect();
    // "Resume" of "Download Complete": asks for the rest of the last download.
    void ResumeDownload();
    // Starts a wait of the transfer (None: stops waiting); checked by WatchdogTick.
    void Await(qm::Wait wait);
    void WatchdogTick();
    void WriteEndLine();
    // Redirects followed by the last download, and its first and final addresses (in
    // absolute form, without user info; empty before any download started).
    int RedirectCount() const;
    std::string FirstUrl() const;
    std::string FinalUrl() const;

    // The transfer's report (src/download/transferreport.cpp): figures and outcome line.
    qm::ProgressSample FiguresSample() const;
    void BeginOutcome();
    void RecordOutcome();
    // What the transfer put on the body, and what the filter chain that ended with
    // `chain` did about it; `now` is the file as the chain left it.
    qm::CodingFacts CodingFactsAfter(const TFilterOutcome& chain,
                                     const std::optional<qm::FileIdentity>& now) const;
    void ShowOutcome();
    void TransferError(const std::exception& error);

    // The rest of the completion, once the filters have ended.
    void FinishDownload(const TFilterOutcome& outcome);

    // Plug-in registry and filter chain (src/plugins/registry.cpp). Loading and the chain
    // run in the filter host while the event loop goes on.
    void LoadPlugIns(const std::string& folder);
    void FreePlugIns();
    TPlugInInfo* FindPlugIn(const std::string& name);
    // Runs the "Applied:" chain over the file; `done` gets the outcome when it has ended
    // (at once, inside this call, when nothing is to run).
    using FiltersDone = std::function<void(const TFilterOutcome&)>;
    void RunFilters(const std::string& fileName, FiltersDone done = {});
    // The calls of one entry: every plug-in of that name, in registry order.
    void RunFilter(const std::string& name, const std::string& fileName);
    bool FiltersRunning() const;
    void StopFilters();
    bool PlugInsLoading() const { return LoadingPlugIns; }
    void DescribePlugIn(TPlugInInfo* info, std::function<void(const TDescription&)> done);
    // The shipped chunked decoder and decompressor, when found, start applied, in that
    // order: the default request asks for chunked, compressed answers.
    void ApplyDefaultFilters();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TStatusForm;
    void StartTransfer(const std::string& url, const std::string& outPath,
                       const qm::ResumePoint* resume);
    // The connection of the current hop: to its server, or to the proxy it goes through.
    void AimConnection();
    std::string ConnectingText() const;
    void TunnelRead(std::string_view data);
    void JudgeResumedAnswer();
    void WriteBody(std::string_view data, const qm::ResponseReader::Step& step);
    void StopFollowing();
    std::optional<qm::ResumePoint> PointToResume() const;
    // How the stored file is framed, and the header the decoders judge it by: a resumed
    // file keeps the framing of its first part, whatever the last answer used.
    bool StoredChunked() const;
    std::string StoredHeader() const;
    std::string StoredTransferEncoding() const;
    void PlugInsLoaded();
    void StartChain(const std::string& fileName, FiltersDone done);

    bool LoadingPlugIns = false;
    bool ApplyDefaultsAfterLoad = false;
    // The calls RunFilter gathers for the chain RunFilters is making.
    std::vector<TFilterCall> ChainCalls;
    bool MakingChain = false;
    // A chain asked for while plug-ins still load: it starts once they are in.
    bool ChainPending = false;
    std::string PendingFile;
    FiltersDone PendingDone;
};

extern TMain* Main;

// Creates the windows once, in their fixed order: Main, StatusForm, WTD, PIConfForm,
// FilterConfForm. The viewer (View) is made when it is first used (EnsureView).
void CreateWindowSet();
// The same in two steps, for a start that shows the main window first: Main alone, then
// the other four (nothing when they exist). Main's buttons complete the set themselves
// when pressed before the second step ran.
void CreateMainWindow();
void CompleteWindowSet();
// Destroys them (tests; the program lets them live until it ends).
void DestroyWindowSet();
