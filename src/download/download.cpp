// The download engine: methods of the main window, and the status window's Cancel.
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

#include "download/credentials.h"
#include "download/headerfields.h"
#include "download/outputpath.h"
#include "download/proxy.h"
#include "download/statusf.h"
#include "platform/errors.h"
#include "platform/hasher.h"
#include "platform/qt_clientsocket.h"
#include "platform/qt_errorguard.h"
#include "plugins/piconf.h"
#include "result/ownedfiles.h"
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
    StartTransfer(url, outPath, nullptr);
}

void TMain::ResumeDownload() {
    if (FiltersRunning() || !ResumeAt)
        return;
    // The kept bytes must be the body as it came: a filter that rewrote the file, or
    // anything else that touched it, leaves nothing to append to.
    if (qm::IdentityOf(TempFile) != ReceivedFile)
        throw qm::Error("The downloaded file has changed since it arrived, so it cannot be "
                        "resumed; download it again.");
    const qm::ResumePoint point = *ResumeAt;
    WTD->DownloadFile = TempFile;
    try {
        StartTransfer(point.url, TempFile, &point);
    } catch (const qm::AddressError&) {
        throw;
    } catch (const std::exception& e) {
        TransferError(e);
        throw;
    }
}

void TMain::StartTransfer(const std::string& url, const std::string& outPath,
                          const qm::ResumePoint* resume) {
    // The line on how the download before ended goes before anything of this one.
    WriteEndLine();
    storeUrlParts(*this, url);
    TransferEncoding.clear();

    Client->SetActive(false);
    Route.SetHostEncoder(qm::AsciiHostName);
    Route.SetProxies(
        qm::ProxySettings::FromEnvironment([](const char* name) { return std::getenv(name); }));
    Route.SetExtraLines(resume ? qm::ResumeLines(*resume) : std::vector<std::string>());
    // An address that cannot be fetched is said so; nothing starts, nothing is logged.
    const qm::ParsedTarget start = Route.Begin(url);
    if (start.error != qm::ParsedTarget::Error::None &&
        start.error != qm::ParsedTarget::Error::EmptyHost)
        throw qm::AddressError(start.ErrorText());
    if (start.error == qm::ParsedTarget::Error::None && !Route.ProxyError().empty())
        throw qm::AddressError(Route.ProxyError());
    if (start.error == qm::ParsedTarget::Error::None) {
        // The rest is asked for as the first request asked: with its credentials.
        if (resume)
            Route.SetUserInfo(resume->userInfo);
        AimConnection();
    } else {
        Client->Host = start.target.host;
        Client->Port = start.target.port;
        Client->Tls = start.target.tls();
        Client->Via.clear();
    }
    // Nothing of an earlier answer belongs to this start, even one that never connects.
    Reader.Reset();
    Digests.Clear();
    BeginOutcome();
    ResumeAt.reset();
    Resuming = resume ? std::optional<qm::ResumePoint>(*resume) : std::nullopt;
    ResumeMode = Resumed::No;
    ResumeTotal = -1;
    AppendedContent = 0;
    PartEnd = 0;
    PartOverrun = false;
    Refetching = false;
    RequestBox = resume ? resume->headerBox : HeaderLines();

    // An empty host cannot even start: the connection layer ends the attempt at once
    // (the completion runs over whatever lies at outPath) and raises its error.
    if (start.error == qm::ParsedTarget::Error::EmptyHost) {
        Client->SetActive(true);
        return;
    }

    // The log record and the output file come before the connection is started: when
    // either fails, no connection attempt exists, so no response byte can arrive
    // without an open output file, and nothing is left to release.
    WriteLog("------<( " + qm::MaskUserInfo(FullUrl) + " )>------");
    Reader.SetLogBody(true);
    LogRoom.Start();
    CheckLogRoom();
    OutFile.reset();
    // The file an earlier "Download Complete" offers is about to go: that window no
    // longer has anything to act on.
    WTD->DownloadStarting();
    if (resume) {
        // The kept bytes stay until the answer says what becomes of them.
        OutFile = std::make_unique<TExtFileStream>(outPath, qm::FileStream::Mode::Continue);
    } else {
        // Whatever lies at the path makes way (a link is removed, not followed; a folder
        // is moved aside), and the user is told; the new file is then made in its place.
        OutcomeData.pathNote = qm::ClearedNote(outPath, qm::MakeWayForOutput(outPath));
        OutFile = std::make_unique<TExtFileStream>(outPath, qm::FileStream::Mode::Create);
    }
    OutFile->Observe(qm::HashAsWritten(*OutFile)); // "Download Complete" shows its SHA-256
    ContentLength = -1;
    State = 1;
    Client->SetActive(true);
    Await(qm::Wait::Connect);

    qm::bringForward(StatusForm);
    StatusForm->FollowTransfer([this] { return FiguresSample(); });
    setEnabled(false);
    StatusForm->SetStatusLine(QString::fromStdString(ConnectingText()));
}

void TMain::AimConnection() {
    const qm::Target& hop = Route.Current();
    const qm::ProxyServer* proxy = Route.Proxy();
    Client->AttemptMs = static_cast<int>(qm::CurrentTimeLimits().attemptMs);
    if (proxy) {
        Client->Host = proxy->host;
        Client->Port = proxy->port;
        Client->Tls = false;
        Client->Via = "proxy " + proxy->hostField;
        TunnelState = hop.tls() ? Tunnel::Needed : Tunnel::None;
    } else {
        Client->Host = hop.host;
        Client->Port = hop.port;
        Client->Tls = hop.tls();
        Client->Via.clear();
        TunnelState = Tunnel::None;
    }
}

std::string TMain::ConnectingText() const {
    const qm::ProxyServer* proxy = Route.Started() ? Route.Proxy() : nullptr;
    return "Connecting to " + Host + (proxy ? " through the proxy " + proxy->hostField : "") +
           "...";
}

void TMain::Await(qm::Wait wait) {
    if (!Watchdog) {
        Watchdog = new QTimer(this);
        Watchdog->setObjectName("Watchdog");
        connect(Watchdog, &QTimer::timeout, this,
                [this] { qm::guarded([this] { WatchdogTick(); }); });
    }
    Waiting = wait;
    WaitClock.start();
    if (wait == qm::Wait::None) {
        Watchdog->stop();
        return;
    }
    // Looked at ten times per limit (at most once a second): a wait ends within a tenth
    // of its limit after it ran out, for the price of a timer.
    Watchdog->start(static_cast<int>(std::clamp<std::int64_t>(qm::LimitMs(wait) / 10, 5, 1000)));
}

void TMain::WatchdogTick() {
    if (Waiting == qm::Wait::None || WaitClock.elapsed() < qm::LimitMs(Waiting))
        return;
    const qm::Wait ran = Waiting;
    Await(qm::Wait::None);
    // A redirect's body has had its time: the next hop goes on.
    if (ran == qm::Wait::RedirectBody) {
        Client->Close();
        return;
    }
    const qm::ProxyServer* proxy =
        ran == qm::Wait::Connect && Route.Started() ? Route.Proxy() : nullptr;
    OutcomeData.timeout = qm::TimeoutText(ran, proxy ? "the proxy " + proxy->hostField : Host);
    StopFollowing();
    Client->Close();
}

void TMain::StopFollowing() {
    Route.Drop();
    Refetching = false;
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
    SendingCredential = false;
    if (TunnelState == Tunnel::Needed) {
        // The proxy opens a tunnel to the server; TLS with the server goes inside it.
        StatusForm->SetStatusLine(QString::fromStdString(
            "Asking the proxy " + Route.Proxy()->hostField + " for a tunnel to " + Host + "..."));
        for (const std::string& line : Route.TunnelLines())
            SendLine(*Client, line + "\r\n");
        SendLine(*Client, "\r\n");
        TunnelReader.Reset();
        TunnelState = Tunnel::Asking;
        return;
    }
    StatusForm->SetStatusLine("Sending Header...");
    for (const std::string& line : Route.RequestLines(RequestBox))
        SendLine(*Client, line + "\r\n");
    SendLine(*Client, "\r\n");
    State = 2;
    StatusForm->SetStatusLine("Waiting for the answer...");
    Await(qm::Wait::Answer);
}

void TMain::TunnelRead(std::string_view data) {
    std::string log;
    qm::ResponseReader::Step step;
    try {
        step = TunnelReader.Feed(data, log);
    } catch (...) {
        Client->Close();
        throw;
    }
    AppendLog(log);
    if (!step.headerEnded)
        return;
    const qm::ProxyServer& proxy = *Route.Proxy();
    const int status = TunnelReader.StatusCode();
    // Nothing may come from the server before TLS starts: bytes after the proxy's answer
    // would be taken for the handshake.
    if (status < 200 || status > 299 || step.bodyBegin != data.size()) {
        const std::string why = "the proxy " + proxy.hostField + " did not open a tunnel to " +
                                Route.Current().host + ": " +
                                (status >= 200 && status <= 299
                                     ? std::string("it sent bytes of its own after its answer")
                                     : "it answered " + TunnelReader.StatusLine());
        OutcomeData.error = why;
        StopFollowing();
        Client->Close();
        throw qm::Error("The download was stopped: " + why + ".");
    }
    TunnelState = Tunnel::Open;
    Client->Via.clear();
    Client->StartTls(Route.Current().host);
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
    if (TunnelState == Tunnel::Asking) {
        TunnelRead(data);
        return;
    }
    // Every byte of the answer starts the silence afresh.
    if (!data.empty()) {
        if (Waiting == qm::Wait::Answer)
            Await(qm::Wait::Silence);
        else if (Waiting == qm::Wait::Silence)
            WaitClock.restart();
    }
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
    TransferEncoding = StoredTransferEncoding();
    // A redirect that is followed keeps its body out of the file.
    if (step.headerEnded) {
        Route.Redirect(Reader.StatusCode(), Reader.Location());
        if (Route.Pending()) {
            Digests.Clear();
            // Its body is not waited for beyond a short time either.
            Await(qm::Wait::RedirectBody);
        } else if (Resuming) {
            Digests.Clear();
            JudgeResumedAnswer();
        } else {
            Digests.Start(qm::AnnouncedDigests(Reader.HeaderText(), Reader.StatusCode()));
        }
    }
    if (Digests.Active()) {
        for (const qm::ResponseReader::Range& r : Reader.ContentRanges())
            Digests.Add(data.substr(r.begin, r.end - r.begin));
    }

    if (State >= 2 && OutFile && !Route.Pending()) {
        try {
            WriteBody(data, step);
        } catch (const qm::InOutError& e) {
            // A full disk or an I/O error: the completion runs over what was written. The
            // system's words alone do not say what stopped.
            Client->Close();
            throw qm::InOutError(e.code(), std::string(e.what()) +
                                               "\nThe download was stopped: its file could not "
                                               "be written. What arrived before is kept in it.");
        } catch (...) {
            Client->Close();
            throw;
        }
    }
    if (State == 2 && step.headerEnded) {
        State = 3;
        StatusForm->SetStatusLine("Receiving file...");
    }
    // A redirect's body is not waited for beyond a small size; an answer to a resume
    // that is not taken is not read at all, nor one past the part asked for.
    // A redirect that is followed is not judged by its own body's framing: the final
    // answer alone decides. The reason is taken now: the close below starts the next hop.
    const bool failed =
        Reader.BodyFraming() == qm::ResponseReader::Framing::Failed && !Route.Pending();
    const std::string failure = failed ? Reader.FramingError() : std::string();
    const bool partEnded = ResumeMode == Resumed::Appending &&
                           (PartOverrun || Resuming->keptContent + AppendedContent >= PartEnd);
    const bool ended = Reader.Complete() ||
                       (Route.Pending() && Reader.BodyBytes() > qm::Route::MaxRedirectBody) ||
                       Refetching || ResumeMode == Resumed::Keeping || partEnded;
    if (failed && OutcomeData.error.empty())
        OutcomeData.error = failure;
    if (PartOverrun && OutcomeData.error.empty())
        OutcomeData.error = "the server sent more than the part it announced, which ends at " +
                            qm::FormatBytes(PartEnd) + "; nothing past it was kept";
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
    if (failed)
        throw qm::Error("The download was stopped: " + failure + ", so its end cannot be told.");
}

void TMain::JudgeResumedAnswer() {
    const std::int64_t length =
        Reader.BodyFraming() == qm::ResponseReader::Framing::Length ? Reader.ContentLength() : -1;
    const qm::ResumeCheck check =
        qm::CheckResumed(*Resuming, Reader.StatusCode(), Reader.HeaderText(), length);
    switch (check.verdict) {
    case qm::ResumeCheck::Verdict::Append:
        // Whatever lay past the last whole chunk goes: the rest is framed anew from there.
        OutFile->Truncate(static_cast<std::int64_t>(Resuming->keptFile));
        ResumeMode = Resumed::Appending;
        ResumeTotal = check.total;
        PartEnd = check.partEnd;
        OutcomeData.resumedAt = static_cast<std::int64_t>(Resuming->keptContent);
        return;
    case qm::ResumeCheck::Verdict::WholeAgain:
        // The answer is the whole file: it replaces the kept bytes, as any download would.
        OutFile->Truncate(0);
        Resuming.reset();
        OutcomeData.startedOver = check.why;
        LogBuffer += "Started over: " + check.why + "\r\n";
        Digests.Start(qm::AnnouncedDigests(Reader.HeaderText(), Reader.StatusCode()));
        return;
    case qm::ResumeCheck::Verdict::Refetch:
        OutFile->Truncate(0);
        Refetching = true;
        OutcomeData.startedOver = check.why;
        LogBuffer += "Started over: " + check.why + "\r\n";
        return;
    case qm::ResumeCheck::Verdict::Keep:
        ResumeMode = Resumed::Keeping;
        OutcomeData.notResumed = "not resumed: the server answered " + Reader.StatusLine() +
                                 "; the " + qm::FormatBytes(Resuming->keptFile) +
                                 " kept are unchanged";
        return;
    }
}

void TMain::WriteBody(std::string_view data, const qm::ResponseReader::Step& step) {
    if (Refetching || ResumeMode == Resumed::Keeping)
        return;
    if (ResumeMode != Resumed::Appending) {
        if (step.bodyEnd > step.bodyBegin)
            WriteString(*OutFile, data.substr(step.bodyBegin, step.bodyEnd - step.bodyBegin));
        return;
    }
    // The rest's content, framed as the kept bytes are: a chunked body goes on in chunks
    // of its own, so the decoders still read one whole body. Only the part's own range
    // is taken.
    for (const qm::ResponseReader::Range& r : Reader.ContentRanges()) {
        std::string_view part = data.substr(r.begin, r.end - r.begin);
        const std::uint64_t at = Resuming->keptContent + AppendedContent;
        const std::uint64_t room = PartEnd > at ? PartEnd - at : 0;
        if (part.size() > room) {
            PartOverrun = true;
            part = part.substr(0, static_cast<std::size_t>(room));
        }
        if (part.empty())
            continue;
        AppendedContent += part.size();
        if (!Resuming->chunked) {
            WriteString(*OutFile, part);
            continue;
        }
        char size[32];
        const int n = std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        std::string chunk(size, static_cast<std::size_t>(n));
        chunk.append(part);
        chunk += "\r\n";
        WriteString(*OutFile, chunk);
    }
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
    if (Refetching) {
        // The same address again, asking for the whole.
        Refetching = false;
        Resuming.reset();
        ResumeMode = Resumed::No;
        OutcomeData.resumedAt = -1;
        Route.SetExtraLines({});
        // Begin forgets the hops it comes from: what could go to this address still goes,
        // and nothing more.
        const std::string url = Route.Current().url;
        const bool credentials = Route.CredentialsAllowed();
        const std::string userInfo = credentials ? Route.First().userInfo : std::string();
        if (!credentials)
            RequestBox = qm::WithoutCredentials(RequestBox);
        Route.Begin(url);
        Route.SetUserInfo(userInfo);
    } else if (Route.Pending()) {
        Route.Advance();
    } else {
        return false;
    }
    storeUrlParts(*this, Route.Current().url);
    TransferEncoding.clear();
    ContentLength = -1;
    Reader.Reset();
    State = 1;
    AimConnection();
    // Connected before the banner, so that a log that cannot be written still leaves a
    // transfer that Cancel can end.
    Client->SetActive(true);
    Await(qm::Wait::Connect);
    StatusForm->SetStatusLine(QString::fromStdString(ConnectingText()));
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

void TMain::WriteEndLine() {
    if (!EndLinePending)
        return;
    EndLinePending = false;
    const std::string text = qm::EndText(OutcomeData);
    if (!text.empty())
        WriteLog("Ended: " + text);
}

void TMain::ClientDisconnect() {
    // One completion per download: while its filters run, nothing completes it again.
    if (FiltersRunning())
        return;
    // A redirect being followed goes on with its next hop; the download is not over.
    if (FollowRedirect())
        return;
    Await(qm::Wait::None);
    StatusForm->FinishFigures();
    RecordOutcome();
    // A chunked body taken up again ends with a last chunk of its own once the rest is in.
    if (ResumeMode == Resumed::Appending && Resuming && Resuming->chunked && OutcomeData.complete &&
        OutFile) {
        try {
            WriteString(*OutFile, "0\r\n\r\n");
            OutcomeData.stored = static_cast<std::uint64_t>(OutFile->Size());
        } catch (const std::exception& e) {
            TransferError(e);
        }
    }
    ResumeAt = PointToResume();
    // The file this download wrote is the run's own; what an empty host finds there is not.
    const bool wrote = OutFile != nullptr;
    OutFile.reset();
    if (wrote)
        qm::RunFiles().Made(TempFile);
    ReceivedFile = qm::IdentityOf(TempFile);
    WTD->BodyReceived(TempFile, Reader.ContentType());
    WTD->FinalUrl = FinalUrl();
    // Save as proposes the name the final response gives the file.
    WTD->ProposedName =
        Route.Started()
            ? qm::ResponseFileName(qm::FieldValues(Reader.HeaderText(), "content-disposition"),
                                   Route.Current().url)
            : std::string();
    // Its line goes into the log once the errors of this event are in (the socket layer
    // reports some after the close that ran this completion).
    EndLinePending = true;
    QMetaObject::invokeMethod(
        this, [this] { qm::guarded([this] { WriteEndLine(); }); }, Qt::QueuedConnection);
    // What the filters leave beside the file, however the chain ends, goes with it.
    RunFilters(TempFile, [this, before = qm::NamesBeside(TempFile)](const TFilterOutcome& outcome) {
        const std::vector<std::string> left = qm::RemoveLeftBeside(TempFile, before);
        FinishDownload(outcome);
        if (!left.empty()) {
            std::string names;
            for (const std::string& n : left)
                names += (names.empty() ? "" : ", ") + n;
            OutcomeData.note += (OutcomeData.note.empty() ? "" : "; ") +
                                std::string("removed what the filters left beside it: ") + names;
            ShowOutcome();
        }
    });
    if (FiltersRunning()) {
        // The filters run in the filter host while the windows stay live: the status
        // window, whose Cancel stops them, stays up and the main window takes no input
        // until they end.
        StatusForm->show();
        setEnabled(false);
    }
}

void TMain::FinishDownload(const TFilterOutcome& outcome) {
    // A chain that was stopped or failed is said in the outcome line, and so is a file
    // the filters changed (a decoded page is larger than what came).
    OutcomeData.note = FilterNote;
    // What the filters left is checked before anything is said of it: a link's or a
    // folder's size is not the download's.
    std::vector<std::string> ran;
    for (int i = 0; i < PIConfForm->Used->count(); ++i)
        ran.push_back(PIConfForm->Used->item(i)->text().toStdString());
    WTD->FiltersDone(ran);
    const std::optional<qm::FileIdentity> filtered = qm::IdentityOf(TempFile);
    if (!WTD->FileFit())
        OutcomeData.note += (OutcomeData.note.empty() ? "" : "; ") + WTD->FileRefusal();
    else if (filtered && static_cast<std::uint64_t>(filtered->size) != OutcomeData.stored)
        OutcomeData.filtered = filtered->size;
    OutcomeData.stillEncoded = qm::StillEncoded(CodingFactsAfter(outcome, filtered));
    setEnabled(true);
    StatusForm->hide();
    ShowOutcome();
    WTD->OfferResume(ResumeAt && qm::IdentityOf(TempFile) == ReceivedFile);
    qm::bringForward(WTD);
    if (WTD->FileFit())
        WTD->ComputeSha256();
    else
        WTD->ForgetSha256();
    // The download is complete all the same: the file is as the filters left it. A filter
    // that crashed or threw is said in a box as well.
    if (outcome.kind == TFilterOutcome::Kind::Crashed ||
        outcome.kind == TFilterOutcome::Kind::Thrown)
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
    Main->StopFollowing();
    Main->Client->Close();
    // The completion's filters may still run: the window stays up so Cancel can stop them.
    if (Main->FiltersRunning())
        return;
    hide();
    Main->show();
    Main->setEnabled(true);
}
