// The download engine: methods of the main window, and the status window's Cancel.
#include <QLineEdit>
#include <unistd.h>

#include "download/credentials.h"
#include "download/statusf.h"
#include "platform/errors.h"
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
    // An address that cannot be fetched is said so; nothing starts, nothing is logged.
    const qm::ParsedTarget start = Route.Begin(url);
    if (start.error != qm::ParsedTarget::Error::None &&
        start.error != qm::ParsedTarget::Error::EmptyHost)
        throw qm::Error(start.ErrorText());
    Client->Host = start.target.host;
    Client->Port = start.target.port;
    Client->Tls = start.target.tls();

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
    if (Client->Tls)
        WriteLog(Client->TlsSummary());
    StatusForm->SetStatusLine("Connected...");
    if (State != 1 || !Route.Started()) {
        Client->Close();
        return;
    }
    StatusForm->SetStatusLine("Sending Header...");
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
    OutFile.reset();
    RunFilters(TempFile);
    setEnabled(true);
    StatusForm->hide();
    WTD->show();
    WTD->raise();
}

void TStatusForm::CancelClick() {
    hide();
    Main->show();
    Main->setEnabled(true);
    Main->Client->Close();
}
