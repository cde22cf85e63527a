// The resume core: which incomplete answers can be taken up, what asks for the rest, and
// what an answer to that request is taken for.
#include <QtTest>

#include "download/resume.h"

using namespace std::string_literals;
using Verdict = qm::ResumeCheck::Verdict;
// Lets the enum be held in a QVariant, which both addColumn<Verdict> and QFETCH(Verdict, ...)
// below rely on.
Q_DECLARE_METATYPE(Verdict)

class TstResume : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs a slot with the one of the same name plus _data and runs it once per row. The
    // two names must change together, or QFETCH finds no columns.
    void pointOfAnIncompleteAnswer_data();
    void pointOfAnIncompleteAnswer();
    void linesAskForTheRest();
    void answerToTheResume_data();
    void answerToTheResume();
    void storedHeaderAndCodings();
    void contentRange_data();
    void contentRange();
};

// In rows with resumable false, the validator and kept columns are only fillers, since the test
// returns before it compares them.
void TstResume::pointOfAnIncompleteAnswer_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("resumable");
    QTest::addColumn<QString>("validator");
    QTest::addColumn<qint64>("keptFile");
    QTest::addColumn<qint64>("keptContent");
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    QTest::newRow("strong ETag") << ok + "ETag: \"v1\"\r\nContent-Length: 100\r\n"
                                 << false << true << "\"v1\"" << qint64(40) << qint64(40);
    // A weak ETag is passed over, but it does not spoil the date beside it.
    QTest::newRow("weak ETag and a date: the date")
        << ok + "ETag: W/\"v1\"\r\nLast-Modified: Tue, 01 Oct 2024 10:00:00 GMT\r\n"
        << false << true << "Tue, 01 Oct 2024 10:00:00 GMT" << qint64(40) << qint64(40);
    QTest::newRow("weak ETag alone") << ok + "ETag: W/\"v1\"\r\n"
                                     << false << false << "" << qint64(0) << qint64(0);
    // Here a point exists although its validator is empty, so an empty validator must not be read
    // as "cannot be resumed".
    QTest::newRow("Accept-Ranges alone: no If-Range")
        << ok + "Accept-Ranges: bytes\r\n"
        << false << true << "" << qint64(40) << qint64(40);
    // An explicit refusal of ranges outweighs even a strong ETag.
    QTest::newRow("Accept-Ranges: none") << ok + "ETag: \"v1\"\r\nAccept-Ranges: none\r\n"
                                         << false << false << "" << qint64(0) << qint64(0);
    // A known length alone is no ground for resuming: nothing here names the file's version or
    // offers ranges.
    QTest::newRow("no validator") << ok + "Content-Length: 100\r\n"
                                  << false << false << "" << qint64(0) << qint64(0);
    QTest::newRow("two ETags") << ok + "ETag: \"a\"\r\nETag: \"b\"\r\n"
                               << false << false << "" << qint64(0) << qint64(0);
    // Of the 40 bytes in the file only 25 are kept, up to the last chunk boundary. They hold 17
    // bytes of content, the other 8 being chunk framing, so file and content offsets differ.
    QTest::newRow("chunked: from the last whole chunk")
        << ok + "ETag: \"v1\"\r\nTransfer-Encoding: chunked\r\n"
        << true << true << "\"v1\"" << qint64(25) << qint64(17);
    QTest::newRow("not a 200") << QByteArray("HTTP/1.1 404 Not Found\r\nETag: \"v1\"\r\n") << false
                               << false << "" << qint64(0) << qint64(0);
    // A Range counts the content: bytes under another transfer coding cannot be counted.
    QTest::newRow("gzip, chunked transfer")
        << ok + "ETag: \"v1\"\r\nTransfer-Encoding: gzip, chunked\r\n"
        << true << false << "" << qint64(0) << qint64(0);
}

void TstResume::pointOfAnIncompleteAnswer() {
    QFETCH(QByteArray, header);
    QFETCH(bool, chunked);
    QFETCH(bool, resumable);
    QFETCH(QString, validator);
    QFETCH(qint64, keptFile);
    QFETCH(qint64, keptContent);
    qm::BodyFacts body;
    // "HTTP/1.1 " is nine characters long, so the three from index 9 are the status code. Every
    // header in the rows must start with a version of that length.
    body.status = header.mid(9, 3).toInt();
    const std::string text = header.toStdString();
    body.header = text;
    body.chunked = chunked;
    body.fileBytes = 40;
    // A chunked body counts less content than file bytes (30 against 40) because the framing is
    // stored too. Otherwise the two counts are equal.
    body.contentBytes = chunked ? 30 : 40;
    body.boundaryFile = 25;
    body.boundaryContent = 17;
    // -1 stands for a length the header does not give. The same value is expected back as the
    // point's total.
    body.length = header.contains("Content-Length: 100") ? 100 : -1;
    const std::optional<qm::ResumePoint> p = qm::ResumePointOf("http://a/f", body);
    QCOMPARE(p.has_value(), resumable);
    // Refused rows end here, so the check with broken framing below runs only for bodies that did
    // give a point.
    if (!p)
        return;
    QCOMPARE(QString::fromStdString(p->Validator()), validator);
    QCOMPARE(qint64(p->keptFile), keptFile);
    QCOMPARE(qint64(p->keptContent), keptContent);
    QCOMPARE(p->chunked, chunked);
    QCOMPARE(p->total, body.length);
    QCOMPARE(p->url, "http://a/f"s);
    QCOMPARE(p->header, text);

    // Broken framing leaves nothing to continue.
    body.framingBroken = true;
    // The same body gave a point just above, so the flag alone must be what refuses it.
    QVERIFY(!qm::ResumePointOf("http://a/f", body));
}

// One point is built up in steps, so each later check still carries the fields set before it.
void TstResume::linesAskForTheRest() {
    qm::ResumePoint p;
    p.keptContent = 4096;
    // The 4096 kept bytes have offsets 0 to 4095, so the first one missing is 4096. The range has
    // no end, and without a validator no If-Range line is sent.
    QCOMPARE(qm::ResumeLines(p), std::vector<std::string>{"Range: bytes=4096-"});
    p.lastModified = "Tue, 01 Oct 2024 10:00:00 GMT";
    QCOMPARE(qm::ResumeLines(p),
             (std::vector<std::string>{"Range: bytes=4096-",
                                       "If-Range: Tue, 01 Oct 2024 10:00:00 GMT"}));
    p.etag = "\"v1\"";
    // The date is still set, so this shows that the ETag is preferred to it.
    QCOMPARE(qm::ResumeLines(p).back(), "If-Range: \"v1\""s);
}

// The point: 1000 bytes kept of 3000, ETag "v1".
void TstResume::answerToTheResume_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("length"); // that frames the answer's body
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("why");
    const QByteArray part = "HTTP/1.1 206 Partial Content\r\n";
    // Both ends of the range count: 2999 - 1000 + 1 = 2000, which matches the framed length.
    QTest::newRow("206 exact") << part + "Content-Range: bytes 1000-2999/3000\r\nETag: \"v1\"\r\n"
                               << qint64(2000) << Verdict::Append << "";
    // A length of -1 means that none is known, so there is nothing to hold against the range. A
    // missing ETag is not taken for a changed one.
    QTest::newRow("206 exact, no ETag repeated, chunked")
        << part + "Content-Range: bytes 1000-2999/3000\r\n"
        << qint64(-1) << Verdict::Append << "";
    QTest::newRow("206 at a wrong offset")
        << part + "Content-Range: bytes 0-2999/3000\r\n"
        << qint64(3000) << Verdict::Refetch << "the server's part starts at 0 B, not at 1000 B";
    // The reason shows sizes in readable units: 2000 / 1024 rounds to 2.0 KiB, while 1000 is below
    // 1024 and stays in bytes.
    QTest::newRow("206 past the kept bytes: a gap")
        << part + "Content-Range: bytes 2000-2999/3000\r\n"
        << qint64(1000) << Verdict::Refetch << "the server's part starts at 2.0 KiB, not at 1000 B";
    // The start fits and 1000-3999 is indeed 3000 bytes long, so only the total, 4000 against
    // 3000, refuses this part.
    QTest::newRow("206, another total")
        << part + "Content-Range: bytes 1000-3999/4000\r\n"
        << qint64(3000) << Verdict::Refetch << "the file's length changed on the server";
    // The parser accepts the star, as contentRange_data shows. It is the check against the point
    // that demands a total.
    QTest::newRow("206, unknown total")
        << part + "Content-Range: bytes 1000-2999/*\r\n"
        << qint64(2000) << Verdict::Refetch << "the server's part does not say the file's length";
    QTest::newRow("206, changed ETag")
        << part + "Content-Range: bytes 1000-2999/3000\r\nETag: \"v2\"\r\n"
        << qint64(2000) << Verdict::Refetch << "the file changed on the server (its ETag differs)";
    QTest::newRow("206, length and range disagree")
        << part + "Content-Range: bytes 1000-2999/3000\r\n"
        << qint64(5) << Verdict::Refetch
        << "the server's part is not as long as its Content-Range says";
    QTest::newRow("206 without Content-Range")
        << part + "Content-Type: multipart/byteranges; boundary=x\r\n"
        << qint64(-1) << Verdict::Refetch << "the server's part has no usable Content-Range";
    // The first of the two would fit by itself. A repeated field is refused, not settled by taking
    // the first.
    QTest::newRow("206, two Content-Ranges")
        << part + "Content-Range: bytes 1000-2999/3000\r\nContent-Range: bytes 0-1/3000\r\n"
        << qint64(-1) << Verdict::Refetch << "the server's part has no usable Content-Range";
    QTest::newRow("200 instead of 206")
        << QByteArray("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\n") << qint64(3000) << Verdict::WholeAgain
        << "the server sent the whole file again";
    // The verdict is the same as for an unchanged ETag; only the reason differs.
    QTest::newRow("200, changed ETag")
        << QByteArray("HTTP/1.1 200 OK\r\nETag: \"v2\"\r\n") << qint64(3000) << Verdict::WholeAgain
        << "the file changed on the server (its ETag differs)";
    QTest::newRow("416") << QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\n") << qint64(0)
                         << Verdict::Refetch << "the server cannot send the rest (416)";
    QTest::newRow("503 keeps the bytes")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\n") << qint64(0) << Verdict::Keep << "";
    // The kept bytes are identity-coded: a part in another coding does not continue them,
    // nor one whose transfer coding leaves more than the chunks on it.
    QTest::newRow("206 coded otherwise")
        << part + "Content-Range: bytes 1000-2999/3000\r\nContent-Encoding: gzip\r\n"
        << qint64(2000) << Verdict::Refetch
        << "the server's part is coded as gzip, the kept bytes as identity";
    // Naming identity is the same as naming no coding, so it does not stand in the way of
    // appending.
    QTest::newRow("206, identity named") << part + "Content-Range: bytes 1000-2999/3000\r\n"
                                                   "Content-Encoding: identity\r\n"
                                         << qint64(2000) << Verdict::Append << "";
    QTest::newRow("206 in a gzip transfer coding")
        << part + "Content-Range: bytes 1000-2999/3000\r\nTransfer-Encoding: gzip, chunked\r\n"
        << qint64(-1) << Verdict::Refetch
        << "the server's part comes in a transfer coding (gzip) that cannot be joined to the kept "
           "bytes";
    // A part may stop early and still be appended: 1000-1999 continues the kept bytes without a
    // gap, and the part's end is then 2000 of 3000.
    QTest::newRow("206 ending before the file's end")
        << part + "Content-Range: bytes 1000-1999/3000\r\n"
        << qint64(1000) << Verdict::Append << "";
}

void TstResume::answerToTheResume() {
    QFETCH(QByteArray, header);
    QFETCH(qint64, length);
    QFETCH(Verdict, verdict);
    QFETCH(QString, why);
    qm::ResumePoint p;
    p.etag = "\"v1\"";
    p.keptContent = 1000;
    p.keptFile = 1000;
    p.total = 3000;
    const qm::ResumeCheck c =
        qm::CheckResumed(p, header.mid(9, 3).toInt(), header.toStdString(), length);
    QCOMPARE(c.verdict, verdict);
    QCOMPARE(QString::fromStdString(c.why), why);
    if (verdict == Verdict::Append) {
        // The total is that of the whole file, even when the part ends before it.
        QCOMPARE(c.total, qint64(3000));
        // The part's own end, where nothing more is taken.
        const qint64 last =
            header.mid(header.indexOf("bytes ") + 6).split('-')[1].split('/')[0].toLongLong();
        // The range's last offset is inclusive and partEnd is one past it: "bytes 1000-2999/3000"
        // gives 2999, so partEnd is 3000.
        QCOMPARE(qint64(c.partEnd), last + 1);
    }
}

// The stored file's framing, told to the decoders in place of the last answer's; the
// codings a header names.
void TstResume::storedHeaderAndCodings() {
    // The first Transfer-Encoding is folded onto a second line and the field comes again in lower
    // case, so dropping it must take the continuation line and ignore letter case.
    const std::string header = "HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: gzip,\r\n"
                               " chunked\r\nContent-Encoding: GZIP, identity\r\n"
                               "transfer-encoding: chunked\r\nX: y\r\n";
    QCOMPARE(qm::StoredBodyHeader(header, false),
             "HTTP/1.1 206 Partial Content\r\nContent-Encoding: GZIP, identity\r\nX: y\r\n"s);
    // However many such fields came in, a single one is written, after all the others.
    QCOMPARE(qm::StoredBodyHeader(header, true),
             "HTTP/1.1 206 Partial Content\r\nContent-Encoding: GZIP, identity\r\nX: y\r\n"
             "Transfer-Encoding: chunked\r\n"s);
    // The coding comes back in lower case and identity is left out.
    QCOMPARE(qm::ContentCodingsOf(header), "gzip"s);
    // The fields join into gzip, chunked, chunked. Only the final chunked is taken off as plain
    // framing; an earlier one still counts as a coding.
    QCOMPARE(qm::OtherTransferCodings(header), (std::vector<std::string>{"gzip", "chunked"}));
    QCOMPARE(qm::OtherTransferCodings("HTTP/1.1 200 OK\r\nTransfer-Encoding: Gzip, Chunked\r\n"),
             std::vector<std::string>{"gzip"});
    QCOMPARE(qm::OtherTransferCodings("HTTP/1.1 200 OK\r\n"), std::vector<std::string>{});
}

void TstResume::contentRange_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("complete");
    QTest::newRow("whole") << "bytes 5-9/10" << true << qint64(5) << qint64(9) << qint64(10);
    // An unknown total is still a valid range and is reported as -1.
    QTest::newRow("unknown total") << "bytes 5-9/*" << true << qint64(5) << qint64(9) << qint64(-1);
    // All three numbers exceed a signed 32-bit integer, so a narrower type anywhere in the parsing
    // would show here.
    QTest::newRow("a 5 GB file") << "bytes 3000000000-4999999999/5000000000" << true
                                 << qint64(3000000000) << qint64(4999999999) << qint64(5000000000);
    // The smallest range: first and last are equal and name one byte.
    QTest::newRow("letter case") << "BYTES 0-0/1" << true << qint64(0) << qint64(0) << qint64(1);
    QTest::newRow("last before first")
        << "bytes 9-5/10" << false << qint64(0) << qint64(0) << qint64(0);
    // Offsets start at 0, so the last one in 10 bytes is 9.
    QTest::newRow("last past the end")
        << "bytes 5-10/10" << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("unsatisfied form")
        << "bytes */10" << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("other unit") << "items 0-1/2" << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("sign") << "bytes -1-5/10" << false << qint64(0) << qint64(0) << qint64(0);
    // The last offset does not fit in 64 bits. It must be refused, not wrapped or clamped.
    QTest::newRow("overflow") << "bytes 0-99999999999999999999999/1" << false << qint64(0)
                              << qint64(0) << qint64(0);
    QTest::newRow("trailing text")
        << "bytes 0-1/2x" << false << qint64(0) << qint64(0) << qint64(0);
}

void TstResume::contentRange() {
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, complete);
    const std::optional<qm::ContentRange> r = qm::ParseContentRange(value.toStdString());
    QCOMPARE(r.has_value(), valid);
    // For invalid rows the numbers are fillers and there is no value to read.
    if (!r)
        return;
    QCOMPARE(qint64(r->first), first);
    QCOMPARE(qint64(r->last), last);
    QCOMPARE(r->complete, complete);
}

// The Q_OBJECT class is defined in this .cpp, so moc's output has to be included here, after the
// class, for its meta-object to be compiled.
QTEST_MAIN(TstResume)
#include "tst_resume.moc"
