// The download engine: methods of the main window, and the status window's Cancel.
#include <QLineEdit>
#include <unistd.h>

#include "download/credentials.h"
#include "download/statusf.h"
#include "platform/qt_clientsocket.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"
#include "shell/urlparts.h"
#include "textutil/progdir.h"
#include "textutil/texttools.h"
#include "textutil/translog.h"

void TMain::GOClick() {
    TempFile = ProgramDir() + "tmp";
    WTD->DownloadFile = TempFile;
    WTD->ProposedName = UrlFile(URL->text().toStdString());
    try {
        StartDownload(URL->text().toStdString(), TempFile);
    } catch (const std::exception& e) {
        TransferError(e);
        throw;
    }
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
    // Nothing of an earlier answer belongs to this start, even one that never connects.
    Reader.Reset();
    BeginOutcome();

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
    State = 1;
    Client->SetActive(true);

    StatusForm->show();
    StatusForm->raise();
    StatusForm->FollowTransfer([this] { return FiguresSample(); });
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
    StatusForm->FinishFigures();
    RecordOutcome();
    OutFile.reset();
    WTD->BodyReceived(TempFile, Reader.ContentType());
    RunFilters(TempFile);
    setEnabled(true);
    StatusForm->hide();
    ShowOutcome();
    WTD->show();
    WTD->raise();
}

void TStatusForm::CancelClick() {
    hide();
    Main->show();
    Main->setEnabled(true);
    Main->OutcomeData.cancelled = true;
    Main->Client->Close();
}
