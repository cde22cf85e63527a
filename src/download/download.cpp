// The download engine: methods of the main window, and the status window's Cancel.
#include <QLineEdit>
#include <QScopeGuard>
#include <sys/stat.h>

#include "download/credentials.h"
#include "download/headerfields.h"
#include "download/outputpath.h"
#include "download/statusf.h"
#include "platform/errors.h"
#include "platform/qt_clientsocket.h"
#include "platform/qt_errorguard.h"
#include "result/savename.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"
#include "shell/urlparts.h"
#include "textutil/progdir.h"
#include "textutil/texttools.h"
#include "textutil/translog.h"

namespace {

// The transfer state's copy of an address and its parts, each cut to 255 bytes.
void storeUrlParts(TMain& m, const std::string& url) {
    m.FullUrl = Cut255(url);
    m.Protocol = Cut255(UrlProtocol(url));
    m.Host = Cut255(UrlHost(url));
    m.Path = Cut255(UrlPath(url));
    m.FilePart = Cut255(UrlFile(url));
    m.PathNFile = Cut255(UrlPathAndFile(url));
}

} // namespace

void TMain::GOClick() {
    // The filters of the last download still work on the file.
    if (FiltersRunning())
        return;
    TempFile = DataDir() + "tmp";
    WTD->DownloadFile = TempFile;
    try {
        StartDownload(TypedAddress(URL->text().toStdString()), TempFile);
    } catch (const qm::AddressError&) {
        throw; // nothing started: the window of an earlier download keeps its line
    } catch (const std::exception& e) {
        TransferError(e);
        throw;
    }
}

void TMain::StartDownload(const std::string& url, const std::string& outPath) {
    storeUrlParts(*this, url);
    TransferEncoding.clear();

    Client->SetActive(false);
    // An address that cannot be fetched is said so; nothing starts, nothing is logged.
    const qm::ParsedTarget start = Route.Begin(url);
    if (start.error != qm::ParsedTarget::Error::None &&
        start.error != qm::ParsedTarget::Error::EmptyHost)
        throw qm::AddressError(start.ErrorText());
    Client->Host = start.target.host;
    Client->Port = start.target.port;
    Client->Tls = start.target.tls();
    // Nothing of an earlier answer belongs to this start, even one that never connects.
    Reader.Reset();
    Digests.Clear();
    BeginOutcome();

    // An empty host cannot even start: the connection layer ends the attempt at once
    // (the completion runs over whatever lies at outPath) and raises its error.
    if (start.error == qm::ParsedTarget::Error::EmptyHost) {
        Client->SetActive(true);
        return;
    }

    // The log record and the output file come before the connection is started: when
    // either fails, no connection attempt exists, so no response byte can arrive
    // without an open output file, and nothing is left to release.
    WriteLog("------<( " + FullUrl + " )>------");
    Reader.SetLogBody(true);
    LogRoom.Start();
    CheckLogRoom();
    OutFile.reset();
    // The file an earlier "Download Complete" offers is about to go: that window no
    // longer has anything to act on.
    WTD->DownloadStarting();
    // Whatever lies at the path makes way (a link is removed, not followed; a folder is
    // moved aside), and the user is told; the new file is then made in its place.
    OutcomeData.pathNote = qm::ClearedNote(outPath, qm::MakeWayForOutput(outPath));
    OutFile = std::make_unique<TExtFileStream>(outPath, qm::FileStream::Mode::Create);
    ContentLength = -1;
    State = 1;
    Client->SetActive(true);

    qm::bringForward(StatusForm);
    StatusForm->FollowTransfer([this] { return FiguresSample(); });
    setEnabled(false);
    StatusForm->SetStatusLine(QString::fromStdString("Connecting to " + Host + "..."));
}

void TMain::ClientConnect() {
    WriteLog("Connected.");
    if (Client->Tls)
        WriteLog(Client->TlsSummary());
    StatusForm->SetStatusLine("Connected...");
    if (State != 1 || !Route.Started()) {
        Client->Close();
        return;
    }
    StatusForm->SetStatusLine("Sending Header...");
    SendingCredential = false;
    for (const std::string& line : Route.RequestLines(HeaderLines()))
        SendLine(*Client, line + "\r\n");
    SendLine(*Client, "\r\n");
    State = 2;
}

void TMain::SendLine(qm::ClientSocket& socket, const std::string& text) {
    socket.SendText(text);
    WordSeparator = '\r';
    std::string_view rest = text;
    if (rest.size() > 2 && rest.substr(rest.size() - 2) == "\r\n")
        rest.remove_suffix(2);
    std::string records;
    for (std::string_view word : Words(rest)) {
        records += std::to_string(State);
        records += "> ";
        const std::string line = ReplaceAll(std::string(word), "\n", "");
        // A line that starts with a blank continues the field before it: the rest of a
        // credential stays as secret as its first line.
        const bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (continuation && SendingCredential) {
            records += " ********";
        } else {
            if (!continuation)
                SendingCredential = qm::IsCredentialLine(line);
            records += qm::MaskedHeaderLine(line);
        }
        records += "\r\n";
    }
    WordSeparator = ' ';
    AppendLog(records);
}

void TMain::ClientRead() {
    const std::string_view data = Client->ReceiveView();
    if (State == 2)
        StatusForm->SetStatusLine("Receiving header...");

    // Kept across reads: a fresh buffer of this size would cost its pages every time.
    std::string& log = LogBuffer;
    log.clear();
    qm::ResponseReader::Step step;
    try {
        step = Reader.Feed(data, log);
    } catch (...) {
        // A response the reader refuses (an oversized header) ends the transfer.
        Client->Close();
        throw;
    }
    ContentLength = Reader.ContentLength();
    TransferEncoding = Reader.TransferEncoding();
    // A redirect that is followed keeps its body out of the file.
    if (step.headerEnded) {
        Route.Redirect(Reader.StatusCode(), Reader.Location());
        if (Route.Pending())
            Digests.Clear();
        else
            Digests.Start(qm::AnnouncedDigests(Reader.HeaderText(), Reader.StatusCode()));
    }
    if (Digests.Active()) {
        for (const qm::ResponseReader::Range& r : Reader.ContentRanges())
            Digests.Add(data.substr(r.begin, r.end - r.begin));
    }

    if (State >= 2 && OutFile && step.bodyEnd > step.bodyBegin && !Route.Pending()) {
        try {
            WriteString(*OutFile, std::string_view(data).substr(step.bodyBegin,
                                                                step.bodyEnd - step.bodyBegin));
        } catch (...) {
            // A full disk or an I/O error: the completion runs over what was written.
            Client->Close();
            throw;
        }
    }
    if (State == 2 && step.headerEnded) {
        State = 3;
        StatusForm->SetStatusLine("Receiving file...");
    }
    // A redirect's body is not waited for beyond a small size.
    const bool ended =
        Reader.Complete() || (Route.Pending() && Reader.BodyBytes() > qm::Route::MaxRedirectBody);
    try {
        AppendLog(log);
        if (Reader.LogsBody() && LogRoom.Due(log.size()))
            CheckLogRoom();
    } catch (...) {
        // A complete answer still ends the transfer; the log error is shown afterwards.
        if (ended)
            Client->Close();
        throw;
    }
    if (ended)
        Client->Close();
}

void TMain::CheckLogRoom() {
    std::uint64_t freeBytes = 0, totalBytes = 0;
    if (!Reader.LogsBody() || !LogVolumeSpace(freeBytes, totalBytes) ||
        qm::LogGuard::Roomy(freeBytes, totalBytes))
        return;
    Reader.SetLogBody(false);
    WriteLog(qm::LogGuard::Notice(freeBytes));
}

bool TMain::FollowRedirect() {
    if (!Route.Pending())
        return false;
    Route.Advance();
    storeUrlParts(*this, Route.Current().url);
    TransferEncoding.clear();
    ContentLength = -1;
    Reader.Reset();
    State = 1;
    Client->Host = Route.Current().host;
    Client->Port = Route.Current().port;
    Client->Tls = Route.Current().tls();
    // Connected before the banner, so that a log that cannot be written still leaves a
    // transfer that Cancel can end.
    Client->SetActive(true);
    StatusForm->SetStatusLine(QString::fromStdString("Connecting to " + Host + "..."));
    WriteLog("------<( " + FullUrl + " )>------");
    return true;
}

int TMain::RedirectCount() const {
    return Route.Started() ? Route.Redirects() : 0;
}

std::string TMain::FirstUrl() const {
    return Route.Started() ? Route.First().url : std::string();
}

std::string TMain::FinalUrl() const {
    return Route.Started() ? Route.Current().url : std::string();
}

void TMain::ClientDisconnect() {
    // One completion per download: while its filters run, nothing completes it again.
    if (FiltersRunning())
        return;
    // A redirect being followed goes on with its next hop; the download is not over.
    if (FollowRedirect())
        return;
    StatusForm->FinishFigures();
    RecordOutcome();
    OutFile.reset();
    ReceivedFile = qm::IdentityOf(TempFile);
    WTD->BodyReceived(TempFile, Reader.ContentType());
    // Save as proposes the name the final response gives the file.
    WTD->ProposedName =
        Route.Started()
            ? qm::ResponseFileName(qm::FieldValues(Reader.HeaderText(), "content-disposition"),
                                   Route.Current().url)
            : std::string();
    RestoreWindowsAfterError = Cancelling || !StatusForm->isVisible();
    RunFilters(TempFile, [this](const TFilterOutcome& outcome) { FinishDownload(outcome); });
    if (FiltersRunning()) {
        // The filters run in the filter host while the windows stay live: the status
        // window, whose Cancel stops them, stays up and the main window takes no input
        // until they end.
        StatusForm->show();
        setEnabled(false);
    }
}

void TMain::FinishDownload(const TFilterOutcome& outcome) {
    if (outcome.kind == TFilterOutcome::Kind::Thrown) {
        // An exception that left a filter: its text is shown and the completion stops
        // there; Cancel (as the status window still offers) gives the windows back.
        if (RestoreWindowsAfterError) {
            StatusForm->hide();
            setEnabled(true);
        }
        throw qm::Error(outcome.message);
    }
    // A chain that was stopped or crashed is said in the outcome line, and so is a file
    // the filters changed (a decoded page is larger than what came).
    OutcomeData.note = FilterNote;
    const std::optional<qm::FileIdentity> filtered = qm::IdentityOf(TempFile);
    if (filtered && static_cast<std::uint64_t>(filtered->size) != OutcomeData.stored)
        OutcomeData.filtered = filtered->size;
    OutcomeData.stillEncoded = qm::StillEncoded(CodingFactsAfter(outcome, filtered));
    setEnabled(true);
    StatusForm->hide();
    ShowOutcome();
    qm::bringForward(WTD);
    WTD->ComputeSha256();
    // The download is complete all the same: the file is as the filters left it.
    if (outcome.kind == TFilterOutcome::Kind::Crashed)
        qm::presentError(
            QString::fromUtf8(outcome.message.data(), qsizetype(outcome.message.size())));
}

void TStatusForm::CancelClick() {
    // While the filters run, Cancel stops them and the completion goes on.
    if (Main->FiltersRunning()) {
        Main->StopFilters();
        return;
    }
    Main->OutcomeData.cancelled = true;
    // Cancel ends the download even between two hops of a redirect.
    Main->Route.Drop();
    {
        Main->Cancelling = true;
        const auto done = qScopeGuard([] { Main->Cancelling = false; });
        Main->Client->Close();
    }
    // The completion's filters may still run: the window stays up so Cancel can stop them.
    if (Main->FiltersRunning())
        return;
    hide();
    Main->show();
    Main->setEnabled(true);
}
