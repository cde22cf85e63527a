// The main window's report of a transfer: the figures the status window follows, and
// the outcome line of the "Download Complete" window.
#include "download/credentials.h"
#include "download/digests.h"
#include "download/headerfields.h"
#include "download/outcome.h"
#include "download/route.h"
#include "download/statusf.h"
#include "platform/errors.h"
#include "platform/filecopy.h"
#include "platform/qt_clientsocket.h"
#include "platform/qt_elidedlabel.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"

qm::ProgressSample TMain::FiguresSample() const {
    // Only counters the reader keeps anyway: nothing is added to the work of a read.
    if (ResumeMode == Resumed::Appending && Resuming)
        return {Reader.InBody(), Resuming->keptContent + AppendedContent, ResumeTotal};
    return {Reader.InBody(), Reader.BodyBytes(), Reader.ContentLength()};
}

void TMain::BeginOutcome() {
    OutcomeData = qm::TransferOutcome();
    OutcomeData.firstUrl = qm::MaskUserInfo(FullUrl);
    OutcomeData.finalUrl = OutcomeData.firstUrl;
    OutcomeShown = false;
    WTD->OfferResume(false);
    // A "Download Complete" window left open now offers a file being replaced: the
    // line about the earlier download no longer holds, nor does its digest.
    WTD->Outcome->setFullText(QString());
    WTD->ForgetSha256();
}

void TMain::RecordOutcome() {
    OutcomeData.statusLine = Reader.StatusLine();
    OutcomeData.status = Reader.StatusCode();
    OutcomeData.contentType = Reader.ContentType();
    OutcomeData.stored = OutFile ? static_cast<std::uint64_t>(OutFile->Size()) : 0;
    OutcomeData.expected = Reader.ContentLength();
    OutcomeData.complete =
        Reader.Complete() ||
        (Reader.InBody() && Reader.BodyFraming() == qm::ResponseReader::Framing::UntilClose);
    if (Reader.BodyFraming() == qm::ResponseReader::Framing::Failed)
        OutcomeData.complete = false;
    // A resumed download is measured whole: the kept part and the rest. The part is
    // whole when its range is in, however its answer was framed; a part that ends short
    // of the file's end (a server may send less than the rest asked for) leaves the file
    // incomplete, whole as the part itself is.
    if (ResumeMode == Resumed::Appending && Resuming) {
        OutcomeData.expected = ResumeTotal;
        const std::uint64_t have = Resuming->keptContent + AppendedContent;
        const bool partWhole = have == PartEnd && !PartOverrun;
        OutcomeData.complete =
            partWhole && (ResumeTotal < 0 || have == static_cast<std::uint64_t>(ResumeTotal));
        if (partWhole && !OutcomeData.complete)
            OutcomeData.cutShort = "the server's part ends at " + qm::FormatBytes(have);
    }
    if (ResumeMode == Resumed::Keeping && Resuming) {
        OutcomeData.expected = Resuming->total;
        OutcomeData.complete = false;
    }
    OutcomeData.redirectRefusal = Route.Started() ? Route.Refusal() : std::string();
    // A digest speaks of the whole body: only a body that ended by its own framing, or
    // by the close that is its end, is checked against it.
    if (Digests.Active() && OutcomeData.complete && !OutcomeData.cancelled)
        OutcomeData.digests = Digests.Results();
    Digests.Clear();
    // A digest field that gives nothing to check is said, not passed over.
    if (Reader.InBody())
        OutcomeData.unreadableDigests =
            qm::UnreadableDigests(Reader.HeaderText(), Reader.StatusCode());
    OutcomeData.redirects = RedirectCount();
    if (OutcomeData.redirects > 0) {
        OutcomeData.firstUrl = qm::MaskUserInfo(FirstUrl());
        OutcomeData.finalUrl = FinalUrl();
    }
}

std::optional<qm::ResumePoint> TMain::PointToResume() const {
    if (Refetching)
        return std::nullopt;
    // A resume that added nothing (no answer, one that was not taken, a time-out or a
    // cancel before the part began) leaves the kept bytes, and the point, as they were.
    if (Resuming && ResumeMode != Resumed::Appending)
        return Resuming;
    if (!Route.Started() || Route.Pending() || !Reader.InBody() || OutcomeData.complete)
        return std::nullopt;
    if (ResumeMode == Resumed::Appending && Resuming) {
        // Its own chunks are written whole: the file's end is a chunk's end.
        qm::ResumePoint p = *Resuming;
        p.keptFile = OutcomeData.stored;
        p.keptContent = Resuming->keptContent + AppendedContent;
        if (p.total < 0)
            p.total = ResumeTotal;
        // Everything is in, however the part ended: there is no rest to ask for.
        if (p.total >= 0 && p.keptContent >= static_cast<std::uint64_t>(p.total))
            return std::nullopt;
        return p;
    }
    using Framing = qm::ResponseReader::Framing;
    qm::BodyFacts body;
    body.status = Reader.StatusCode();
    body.header = Reader.HeaderText();
    body.chunked = Reader.BodyFraming() == Framing::Chunked;
    body.framingBroken = Reader.BodyFraming() == Framing::Failed ||
                         (Reader.TransferChunked() && Reader.BodyFraming() != Framing::Chunked);
    body.fileBytes = Reader.BodyBytes();
    body.contentBytes = Reader.ContentBytes();
    body.boundaryFile = Reader.ChunkBoundaryBytes();
    body.boundaryContent = Reader.ChunkBoundaryContent();
    body.length = Reader.BodyFraming() == Framing::Length ? Reader.ContentLength() : -1;
    // A body the server framed by closing has no end to tell a cut from.
    if (Reader.BodyFraming() == Framing::UntilClose)
        return std::nullopt;
    std::optional<qm::ResumePoint> p = qm::ResumePointOf(Route.Current().url, body);
    if (p) {
        // The rest is asked for as this answer was: the box's lines, and the address's
        // credentials, each only where they could go.
        const bool credentials = Route.CredentialsAllowed();
        p->userInfo = credentials ? Route.First().userInfo : std::string();
        p->headerBox = credentials ? RequestBox : qm::WithoutCredentials(RequestBox);
    }
    return p;
}

bool TMain::StoredChunked() const {
    if (Resuming && !Refetching)
        return Resuming->chunked;
    return Reader.InBody() && Reader.TransferChunked();
}

std::string TMain::StoredHeader() const {
    if (!Resuming || Refetching)
        return Reader.HeaderText();
    // The kept part's coding was checked against the part's answer before it was taken.
    return qm::StoredBodyHeader(
        ResumeMode == Resumed::Appending ? std::string_view(Reader.HeaderText()) : Resuming->header,
        Resuming->chunked);
}

std::string TMain::StoredTransferEncoding() const {
    if (Resuming && !Refetching)
        return Resuming->chunked ? "chunked" : "";
    return Reader.TransferEncoding();
}

qm::CodingFacts TMain::CodingFactsAfter(const TFilterOutcome& chain,
                                        const std::optional<qm::FileIdentity>& now) const {
    qm::CodingFacts facts;
    facts.chunked = StoredChunked();
    const std::string header = StoredHeader();
    const std::string codings = qm::FieldList(header, "content-encoding");
    for (const std::string_view item : qm::ListItems(codings)) {
        if (!qm::SameToken(item, "identity"))
            facts.contentCodings.emplace_back(item);
    }
    // Transfer codings other than the chunks stay on the body as the content codings do,
    // applied after them.
    for (const std::string& item : qm::OtherTransferCodings(header))
        facts.contentCodings.push_back(item);
    facts.empty = OutcomeData.stored == 0;
    facts.fileUnchanged = now == ReceivedFile;
    for (const TFilterReport& r : chain.reports)
        facts.reports.push_back({r.plugIn, r.removed, r.remark});
    // The stored bytes speak for themselves; only the file checked after the filters.
    if (WTD->FileFit()) {
        std::string head = qm::ReadRegularHead(TempFile, 256);
        if (!head.empty())
            facts.head = std::move(head);
    }
    return facts;
}

void TMain::ShowOutcome() {
    WTD->ShowEnding(qm::EndingOf(OutcomeData));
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
    // The connection is gone, or waits for Cancel: no time-out ends it any more.
    if (socket)
        Await(qm::Wait::None);
    // The line takes the first line of a box's text; the rest explains it to the box's reader.
    const std::string what = error.what();
    OutcomeData.error =
        socket && !socket->detail().empty() ? socket->detail() : what.substr(0, what.find('\n'));
    if (OutcomeShown)
        ShowOutcome();
}
