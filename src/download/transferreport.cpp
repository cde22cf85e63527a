// The main window's report of a transfer: the figures the status window follows, and
// the outcome line of the "Download Complete" window.
#include "download/outcome.h"
#include "platform/errors.h"
#include "platform/qt_elidedlabel.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"

qm::ProgressSample TMain::FiguresSample() const {
    // Only counters the reader keeps anyway: nothing is added to the work of a read.
    return {Reader.InBody(), Reader.BodyBytes(), Reader.ContentLength()};
}

void TMain::BeginOutcome() {
    OutcomeData = qm::TransferOutcome();
    OutcomeData.firstUrl = FullUrl;
    OutcomeData.finalUrl = FullUrl;
    OutcomeShown = false;
    // A "Download Complete" window left open now offers a file being replaced: the
    // line about the earlier download no longer holds.
    WTD->Outcome->setFullText(QString());
}

void TMain::RecordOutcome() {
    OutcomeData.statusLine = Reader.StatusLine();
    OutcomeData.contentType = Reader.ContentType();
    OutcomeData.stored = OutFile ? static_cast<std::uint64_t>(OutFile->Size()) : 0;
    OutcomeData.expected = Reader.ContentLength();
    OutcomeData.complete =
        Reader.Complete() ||
        (Reader.InBody() && Reader.BodyFraming() == qm::ResponseReader::Framing::UntilClose);
    OutcomeData.redirects = RedirectCount();
    if (OutcomeData.redirects > 0) {
        OutcomeData.firstUrl = FirstUrl();
        OutcomeData.finalUrl = FinalUrl();
    }
}

void TMain::ShowOutcome() {
    WTD->Outcome->setFullText(QString::fromStdString(qm::OutcomeText(OutcomeData)));
    OutcomeShown = true;
}

void TMain::TransferError(const std::exception& error) {
    if (!OutcomeData.error.empty())
        return;
    const auto* socket = dynamic_cast<const qm::SocketError*>(&error);
    OutcomeData.error = socket && !socket->detail().empty() ? socket->detail() : error.what();
    if (OutcomeShown)
        ShowOutcome();
}
