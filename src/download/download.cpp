// The download engine: methods of the main window, and the status window's Cancel.
#include <QLineEdit>
#include <QScopeGuard>
#include <unistd.h>

#include "download/credentials.h"
#include "download/statusf.h"
#include "platform/errors.h"
#include "platform/qt_clientsocket.h"
#include "platform/qt_errorguard.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"
#include "shell/urlparts.h"
#include "textutil/progdir.h"
#include "textutil/texttools.h"
#include "textutil/translog.h"

void TMain::GOClick() {
    // The filters of the last download still work on the file.
    if (FiltersRunning())
        return;
    TempFile = ProgramDir() + "tmp";
    WTD->DownloadFile = TempFile;
    StartDownload(URL->text().toStdString(), TempFile);
}

void TMain::StartDownload(const std::string& url, const std::string& outPath) {
    FullUrl = Cut255(url);
    Protocol = Cut255(UrlProtocol(url));
    Host = Cut255(UrlHost(url));
    Path = Cut255(UrlPath(url));
    FilePart = Cut255(UrlFile(url));
    PathNFile = Cut255(UrlPathAndFile(url));
    TransferEncoding.clear();

    Client->SetActive(false);
    Client->Host = Host;
    if (Protocol != "http")
        return;
    Client->Port = 80;

    // An empty host cannot even start: the connection layer ends the attempt at once
    // (the completion runs over whatever lies at outPath) and raises its error.
    if (Host.empty()) {
        Client->SetActive(true);
        return;
    }

    // The log record and the output file come before the connection is started: when
    // either fails, no connection attempt exists, so no response byte can arrive
    // without an open output file, and nothing is left to release.
    WriteLog("------<( " + FullUrl + " )>------");
    OutFile.reset();
    // Whatever lies at the path goes first (a link is removed, not followed); the new
    // file is then made in its place.
    ::unlink(outPath.c_str());
    OutFile = std::make_unique<TExtFileStream>(outPath, qm::FileStream::Mode::Create);
    ContentLength = -1;
    Reader.Reset();
    State = 1;
    Client->SetActive(true);

    StatusForm->show();
    StatusForm->raise();
    setEnabled(false);
    StatusForm->SetStatusLine(QString::fromStdString("Connecting to " + Host + "..."));
}

void TMain::ClientConnect() {
    WriteLog("Connected.");
    StatusForm->SetStatusLine("Connected...");
    if (State != 1 || Protocol != "http") {
        Client->Close();
        return;
    }
    StatusForm->SetStatusLine("Sending Header...");
    SendLine(*Client, "GET " + PathNFile + " HTTP/1.1\r\n");
    SendLine(*Client, "Host: " + Host + "\r\n");
    const std::vector<std::string> lines = HeaderLines();
    for (const std::string& line : lines)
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
        records += qm::MaskedHeaderLine(ReplaceAll(std::string(word), "\n", ""));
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

    if (State >= 2 && OutFile && step.bodyEnd > step.bodyBegin) {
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
    try {
        AppendLog(log);
    } catch (...) {
        // A complete answer still ends the transfer; the log error is shown afterwards.
        if (Reader.Complete())
            Client->Close();
        throw;
    }
    if (Reader.Complete())
        Client->Close();
}

void TMain::ClientDisconnect() {
    // One completion per download: while its filters run, nothing completes it again.
    if (FiltersRunning())
        return;
    OutFile.reset();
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
    setEnabled(true);
    StatusForm->hide();
    WTD->show();
    WTD->raise();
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
