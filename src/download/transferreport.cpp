// The main window's report of a transfer: the figures the status window follows, and
// the outcome line of the "Download Complete" window.
#include "download/credentials.h"
#include "download/headerfields.h"
#include "download/outcome.h"
#include "download/statusf.h"
#include "platform/errors.h"
#include "platform/qt_clientsocket.h"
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
    // line about the earlier download no longer holds, nor does its digest.
    WTD->Outcome->setFullText(QString());
    WTD->ForgetSha256();
}

void TMain::RecordOutcome() {
    OutcomeData.statusLine = Reader.StatusLine();
    OutcomeData.contentType = Reader.ContentType();
    OutcomeData.stored = OutFile ? static_cast<std::uint64_t>(OutFile->Size()) : 0;
    OutcomeData.expected = Reader.ContentLength();
    OutcomeData.complete =
        Reader.Complete() ||
        (Reader.InBody() && Reader.BodyFraming() == qm::ResponseReader::Framing::UntilClose);
    // A digest speaks of the whole body: only a body that ended by its own framing, or
    // by the close that is its end, is checked against it.
    if (Digests.Active() && OutcomeData.complete && !OutcomeData.cancelled)
        OutcomeData.digests = Digests.Results();
    Digests.Clear();
    OutcomeData.redirects = RedirectCount();
    if (OutcomeData.redirects > 0) {
        OutcomeData.firstUrl = FirstUrl();
        OutcomeData.finalUrl = FinalUrl();
    }
}

qm::CodingFacts TMain::CodingFactsAfter(const TFilterOutcome& chain,
                                        const std::optional<qm::FileIdentity>& now) const {
    qm::CodingFacts facts;
    facts.chunked = Reader.InBody() && Reader.TransferChunked();
    const std::string codings = qm::FieldList(Reader.HeaderText(), "content-encoding");
    std::string_view list = codings;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (!item.empty() && !qm::SameToken(item, "identity"))
            facts.contentCodings.emplace_back(item);
    }
    facts.empty = OutcomeData.stored == 0;
    facts.fileUnchanged = now == ReceivedFile;
    for (const TFilterReport& r : chain.reports)
        facts.reports.push_back({r.plugIn, r.removed, r.remark});
    return facts;
}

void TMain::ShowOutcome() {
    WTD->Outcome->setFullText(QString::fromStdString(qm::OutcomeText(OutcomeData)));
    OutcomeShown = true;
}

void TMain::TransferError(const std::exception& error) {
    const auto* socket = dynamic_cast<const qm::SocketError*>(&error);
    // A connection an error ended waits for Cancel: the status window says it has ended.
    if (socket && Client->Failed() && StatusForm->isVisible() && !FiltersRunning()) {
        // The system's short words fit the line ("connection refused"); the program's own
        // sentences are for the box.
        QString why = socket->code() != 0 ? QString::fromStdString(socket->detail()) : QString();
        if (why.size() > 1 && why[0].isUpper() && why[1].isLower())
            why[0] = why[0].toLower();
        StatusForm->ConnectionEnded(why);
    }
    if (!OutcomeData.error.empty())
        return;
    OutcomeData.error = socket && !socket->detail().empty() ? socket->detail() : error.what();
    if (OutcomeShown)
        ShowOutcome();
}
