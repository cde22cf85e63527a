// The response reader on exact byte sequences and every kind of read split.
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "download/credentials.h"
#include "download/responsereader.h"
#include "platform/errors.h"
#include "reference_bodylog.h"

using namespace std::string_literals;
using Framing = qm::ResponseReader::Framing;

// QTest carries row values through QVariant, so the types named in addColumn and QFETCH have to be
// known to Qt's meta-type system. std::string is used for the byte sequences because it holds NUL
// bytes.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(Framing)

namespace {

// One log record taken apart: the state digit, and the text without its "< " prefix and closing CR
// LF.
struct Record {
    char digit;
    std::string text;
};

// Every record must be "<2|3>< text" CR LF with no CR or LF inside the text.
std::vector<Record> records(const std::string& log) {
    // Walks the log from one CR LF to the next and throws on the first record that breaks the
    // form. With "2< X: a\r\n", e is 7, the text is the 4 bytes from offset 3, and the next record
    // starts at 9. An empty log gives an empty list.
    std::vector<Record> out;
    std::size_t i = 0;
    while (i < log.size()) {
        std::size_t e = log.find("\r\n", i);
        // The checks run in this order because the later ones rely on the earlier: a record needs
        // at least 3 bytes before its CR LF for the digit and "< ", and only then are those bytes
        // compared.
        if (e == std::string::npos || e - i < 3 || (log[i] != '2' && log[i] != '3') ||
            log.compare(i + 1, 2, "< ") != 0)
            throw std::runtime_error("malformed log record at " + std::to_string(i));
        std::string text = log.substr(i + 3, e - i - 3);
        // The search above stops at a CR LF pair, so a lone CR or a lone LF can still sit in the
        // text. Such a byte means the reader let a line end through into a record.
        if (text.find_first_of("\r\n") != std::string::npos)
            throw std::runtime_error("CR or LF inside a record at " + std::to_string(i));
        out.push_back({log[i], text});
        i = e + 2;
    }
    return out;
}

// What one response gives when fed in the given pieces.
struct Run {
    // The bytes handed out for the file, joined over the reads. For a chunked body this includes
    // size lines, chunk line ends and the trailer.
    std::string file;
    std::string content; // the file with the chunk framing taken off (ContentRanges)
    std::string headerText;
    // Kept for callers that look at one-read logs. compareSplit leaves it out, because the digits
    // and the cuts between body records depend on where the reads fall.
    std::string log;
    std::vector<std::string> headerRecords; // texts, in order
    // -1 is what the reader reports when it has no usable length, whether the field is absent,
    // invalid or contradictory.
    std::int64_t contentLength = -1;
    std::string transferEncoding;
    std::string statusLine;
    std::string contentType;
    Framing framing = Framing::Header;
    bool complete = false;
    // Counted from the start of the data, not of the read, so runs with different splits can be
    // compared. It stays npos when the header does not end.
    std::size_t headerEnd = std::string::npos;   // offset after the final blank line
    std::size_t completedAt = std::string::npos; // offset after the last byte of the message
    std::string error;                           // the first check that failed
};

// Feeds the pieces and checks what must hold for any split: ranges inside the
// read, nothing after completion, each read's log = its header records (digit 2
// before the read that ends the header, 3 from it) then exactly its body records.
Run feed(const std::string& data, const std::vector<std::size_t>& sizes) {
    // Only the first failure is kept, since later ones are often just its consequences. The loop
    // carries on after a failure unless the offsets themselves cannot be used, and callers must
    // look at run.error before trusting the other fields.
    Run run;
    auto fail = [&run](const std::string& what) {
        if (run.error.empty())
            run.error = what;
    };
    qm::ResponseReader r;
    std::size_t offset = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        // substr clamps a size that runs past the end, and offset grows by the real piece length,
        // so offset never passes the end of the data. Sizes of 0 are allowed and make an empty
        // read.
        const std::string_view piece = std::string_view(data).substr(offset, sizes[k]);
        const std::string where = " in read " + std::to_string(k);
        std::string log;
        // Both states are taken before Feed, because the checks below are about what this read
        // changed.
        const bool wasComplete = r.Complete();
        const bool wasInBody = r.InBody();
        const qm::ResponseReader::Step s = r.Feed(piece, log);
        // The substr calls further down use these offsets, so a bad range has to end the loop
        // here.
        if (s.bodyBegin > s.bodyEnd || s.bodyEnd > piece.size()) {
            fail("range outside the read" + where);
            break;
        }
        // The read that completes the message may still hand out bytes and log lines. The silence
        // is asked of the reads after it, which is why the state before Feed counts.
        if (wasComplete && (s.bodyEnd != s.bodyBegin || !log.empty()))
            fail("output after completion" + where);
        // headerEnded must be true in exactly the read that moves the reader from header to body,
        // and false in the reads before and after.
        if (s.headerEnded != (!wasInBody && r.InBody()))
            fail("headerEnded does not match InBody" + where);
        // In the read that ends the header, the body begins right behind the final blank line, so
        // bodyBegin gives the end of the header even when no body byte follows.
        if (s.headerEnded)
            run.headerEnd = offset + s.bodyBegin;
        if (!wasComplete && r.Complete())
            run.completedAt = offset + s.bodyEnd;
        const std::string_view body = piece.substr(s.bodyBegin, s.bodyEnd - s.bodyBegin);
        run.file.append(body);
        // Moves to the end of each content range in turn. A range must start at or after it, be
        // non-empty and end inside the body part, so ranges that overlap, run backwards or reach
        // outside are caught.
        std::size_t contentAt = s.bodyBegin;
        for (const qm::ResponseReader::Range& c : r.ContentRanges()) {
            if (c.begin < contentAt || c.begin >= c.end || c.end > s.bodyEnd)
                fail("content range out of order or outside the body" + where);
            else
                run.content.append(piece.substr(c.begin, c.end - c.begin));
            contentAt = c.end;
        }

        // The log of a read is header records followed by body records. The expected body part is
        // computed separately and matched against the tail, and what remains in front must parse
        // as header records.
        const std::string bodyLog = referenceBodyLog(body);
        if (log.size() < bodyLog.size() ||
            log.compare(log.size() - bodyLog.size(), bodyLog.size(), bodyLog) != 0) {
            fail("body records differ" + where);
        } else {
            try {
                // Asked after Feed, so in the read that ends the header even the status line
                // carries 3. Header lines from earlier reads carry 2.
                const char digit = r.InBody() ? '3' : '2';
                for (const Record& rec : records(log.substr(0, log.size() - bodyLog.size()))) {
                    if (rec.digit != digit)
                        fail("wrong state digit" + where);
                    run.headerRecords.push_back(rec.text);
                }
            } catch (const std::exception& e) {
                // records() throws on a malformed log. Turning that into a failure keeps the read
                // number with the message and lets the caller report the split.
                fail(e.what() + where);
            }
        }
        run.log += log;
        offset += piece.size();
    }
    // Guards the test itself: sizes that add up to less than the data would otherwise compare a
    // shortened response.
    if (offset != data.size())
        fail("pieces do not cover the data");
    // BodyBytes counts what is handed out, chunk framing included, and not the content alone.
    if (run.file.size() != r.BodyBytes())
        fail("BodyBytes differs from the bytes handed out");
    run.contentLength = r.ContentLength();
    run.headerText = r.HeaderText();
    run.transferEncoding = r.TransferEncoding();
    run.statusLine = r.StatusLine();
    run.contentType = r.ContentType();
    run.framing = r.BodyFraming();
    run.complete = r.Complete();
    return run;
}

// The one-read run is the yardstick: split runs of the same bytes are compared with it.
Run feedWhole(const std::string& data) {
    return feed(data, {data.size()});
}

// What differs between a split run and the same bytes in one read.
std::string compareSplit(const Run& whole, const Run& split) {
    // Gives an empty string when the runs agree, otherwise the first difference. The split run's
    // own failed check comes first, as it says more than a differing field. The error of the whole
    // run is left to the caller.
    if (!split.error.empty())
        return split.error;
    if (split.file != whole.file)
        return "file differs";
    if (split.content != whole.content)
        return "content differs";
    if (split.headerText != whole.headerText)
        return "header text differs";
    if (split.contentLength != whole.contentLength)
        return "ContentLength differs";
    if (split.transferEncoding != whole.transferEncoding)
        return "TransferEncoding differs";
    if (split.statusLine != whole.statusLine || split.contentType != whole.contentType)
        return "status line or content type differs";
    if (split.framing != whole.framing)
        return "framing differs";
    if (split.complete != whole.complete || split.completedAt != whole.completedAt)
        return "completion point differs";
    if (split.headerEnd != whole.headerEnd)
        return "end of header differs";
    // Texts only: a header line has the same text in any split, while its digit depends on the
    // read it ended in.
    if (split.headerRecords != whole.headerRecords)
        return "header records differ";
    return {};
}

// One row of the framing table. The file column holds the bytes expected to be handed out, chunk
// framing included, and complete tells whether the reader knows the message is over without
// waiting for the connection to close.
struct FramingCase {
    std::string name;
    std::string response;
    std::string file;
    std::int64_t contentLength;
    std::string transferEncoding;
    Framing framing;
    bool complete;
};

// Responses in one read: what goes to the file, the fields, and the framing.
std::vector<FramingCase> framingCases() {
    std::vector<FramingCase> cases;
    // Arguments in the order of the FramingCase fields. The rows need explicit std::string values
    // wherever a literal contains NUL, hence the s suffix there: a plain char pointer would be cut
    // at the first one.
    auto row = [&cases](std::string name, std::string response, std::string file, std::int64_t cl,
                        std::string te, Framing f, bool complete) {
        cases.push_back({name, response, file, cl, te, f, complete});
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Content-Length
    row("length: extra bytes not written", ok + "Content-Length: 3\r\n\r\nabcHTTP/1.1", "abc", 3,
        "", Framing::Length, true);
    // With nothing to wait for, the message is over at the blank line, and xyz belongs to no body.
    row("length 0: complete at the header", ok + "Content-Length: 0\r\n\r\nxyz", "", 0, "",
        Framing::Length, true);
    // The 3 bytes that came are handed out, but the message stays incomplete with 7 outstanding.
    // Only this lets a caller tell a cut transfer from a finished one.
    row("length: fewer bytes than announced", ok + "Content-Length: 10\r\n\r\nabc", "abc", 10, "",
        Framing::Length, false);
    row("lower-case name", ok + "content-length: 2\r\n\r\nabc", "ab", 2, "", Framing::Length, true);
    row("upper-case name", ok + "CONTENT-LENGTH: 2\r\n\r\nabc", "ab", 2, "", Framing::Length, true);
    // Blanks and tabs on both sides of the value are dropped before it is read as a number.
    row("value trimmed", ok + "Content-Length: \t 2 \t\r\n\r\nabc", "ab", 2, "", Framing::Length,
        true);
    row("largest length", ok + "Content-Length: 2147483647\r\n\r\nab", "ab", 2147483647, "",
        Framing::Length, false);
    row("leading zeros", ok + "Content-Length: 0002\r\n\r\nabc", "ab", 2, "", Framing::Length,
        true);
    // A length that is no number leaves the body without an end: it fails at its header.
    row("invalid: abc", ok + "Content-Length: abc\r\n\r\nabc", "", -1, "", Framing::Failed, true);
    // A sign is refused, although the usual C number parsers accept one. Failed counts as
    // complete, and nothing of the body is handed out.
    row("invalid: -5", ok + "Content-Length: -5\r\n\r\nabc", "", -1, "", Framing::Failed, true);
    row("invalid: +5", ok + "Content-Length: +5\r\n\r\nabc", "", -1, "", Framing::Failed, true);
    // Lengths are 64-bit: past 2^31 and 2^32 they still frame the body.
    row("past 31 bits", ok + "Content-Length: 2147483648\r\n\r\nabc", "abc", 2147483648, "",
        Framing::Length, false);
    row("past 32 bits", ok + "Content-Length: 99999999999\r\n\r\nabc", "abc", 99999999999, "",
        Framing::Length, false);
    // 9223372036854775807 is the highest value the signed 64-bit length can hold. A row further
    // down adds 1 and must fail.
    row("largest 64-bit length", ok + "Content-Length: 9223372036854775807\r\n\r\nabc", "abc",
        INT64_MAX, "", Framing::Length, false);
    // This is 2^64 + 10. Unchecked 64-bit arithmetic would wrap it to 10 and frame a body of the
    // wrong length.
    row("invalid: 18446744073709551626", ok + "Content-Length: 18446744073709551626\r\n\r\nabc", "",
        -1, "", Framing::Failed, true);
    // -1 is also the value reported for "no length". The field must still make the response fail
    // and not pass as absent, which would read the body until close.
    row("invalid: -1", ok + "Content-Length: -1\r\n\r\nabc", "", -1, "", Framing::Failed, true);
    // A bad length does no harm when the chunks give the body its end. The length is reported as
    // -1 and the framing is Chunked.
    row("invalid length, chunked frames the body",
        ok + "Content-Length: -1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
        "1\r\na\r\n0\r\n\r\n", -1, "chunked", Framing::Chunked, true);
    row("gzip, chunked: framed by the chunks, both codings named",
        ok + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\nxyz",
        "2\r\nab\r\n0\r\n\r\n", -1, "gzip, chunked", Framing::Chunked, true);
    row("invalid: 9223372036854775808", ok + "Content-Length: 9223372036854775808\r\n\r\nabc", "",
        -1, "", Framing::Failed, true);
    row("invalid: 20 digits", ok + "Content-Length: 99999999999999999999\r\n\r\nabc", "", -1, "",
        Framing::Failed, true);
    // An empty value is an invalid length, not a missing field, so the response fails instead of
    // running until close.
    row("invalid: empty", ok + "Content-Length:\r\n\r\nabc", "", -1, "", Framing::Failed, true);
    row("invalid: blank", ok + "Content-Length:   \r\n\r\nabc", "", -1, "", Framing::Failed, true);
    row("invalid: 1 2", ok + "Content-Length: 1 2\r\n\r\nabc", "", -1, "", Framing::Failed, true);
    // Equal items of a list collapse to one value, with or without blanks after the commas.
    row("list of equal values", ok + "Content-Length: 2, 2,2\r\n\r\nabc", "ab", 2, "",
        Framing::Length, true);
    // Two lengths that disagree leave no end to the body: it fails at its header.
    row("list of different values", ok + "Content-Length: 2, 3\r\n\r\nabc", "", -1, "",
        Framing::Failed, true);
    row("different values, then an invalid one", ok + "Content-Length: 2, 3, x\r\n\r\nabc", "", -1,
        "", Framing::Failed, true);
    // The fold is joined before the list is judged: the value is "2, 3", which is a conflict.
    row("different values folded", ok + "Content-Length: 2,\r\n 3\r\n\r\nabc", "", -1, "",
        Framing::Failed, true);
    // The two lengths stand on either side of the encoding line, so the decision cannot be taken
    // field by field. It has to wait for the end of the header.
    row("different values, chunked frames the body",
        ok +
            "Content-Length: 2\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
        "0\r\n\r\n", -1, "chunked", Framing::Chunked, true);
    row("an interim answer's length is no conflict",
        "HTTP/1.1 100 Continue\r\nContent-Length: 1\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nab",
        "ab", 2, "", Framing::Length, true);
    // An empty item spoils a length list, whereas the encoding list further down tolerates a
    // trailing comma.
    row("list with an empty item", ok + "Content-Length: 2,\r\n\r\nabc", "", -1, "",
        Framing::Failed, true);
    row("repeated, equal", ok + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nabc", "ab", 2, "",
        Framing::Length, true);
    row("repeated, different", ok + "Content-Length: 2\r\nContent-Length: 1\r\n\r\nabc", "", -1, "",
        Framing::Failed, true);
    // An invalid length sticks: a valid one after it does not repair the response.
    row("invalid, then valid", ok + "Content-Length: x\r\nContent-Length: 1\r\n\r\nabc", "", -1, "",
        Framing::Failed, true);
    // The blank makes the name a different one, so there is no length and the body runs until
    // close. Masking of credentials is less strict and accepts such a blank.
    row("blank before the colon is no length field", ok + "Content-Length : 1\r\n\r\nabc", "abc",
        -1, "", Framing::UntilClose, false);
    row("status line is no field", "HTTP/1.1 200 Content-Length: 1\r\n\r\nabc"s, "abc", -1, "",
        Framing::UntilClose, false);
    row("body quoting a length changes nothing",
        "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nsee Content-Length: 1\r\nContent-Length: 0\r\n\r\n"s,
        "see Content-Length: 1\r\nContent-Length: 0\r\n\r\n", -1, "", Framing::UntilClose, false);
    // The quoted line is 17 characters plus CR LF, 19 bytes against 20 announced, so the body is
    // one byte short of complete.
    row("body quoting a length after a length",
        ok + "Content-Length: 20\r\n\r\nContent-Length: 1\r\n", "Content-Length: 1\r\n", 20, "",
        Framing::Length, false);
    row("bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nab\n"s, "ab", 2, "",
        Framing::Length, true);
    row("CR inside a line is a blank", "HTTP/1.1 200 OK\r\nX: a\rb\r\nContent-Length: 1\r\n\r\nab"s,
        "a", 1, "", Framing::Length, true);
    // Of the two CRs before the LF one is part of the line end. The other becomes a blank and is
    // trimmed, while the CRs around the comma stay as blanks: "gzip , chunked".
    row("stray CR in the encoding is a blank",
        ok + "Transfer-Encoding: gzip\r,\rchunked\r\r\n\r\n" + "0\r\n\r\n", "0\r\n\r\n", -1,
        "gzip , chunked", Framing::Chunked, true);
    // Read as "HTTP/1.1 204 No Content". The status code must be found after the CRs have become
    // blanks, or the 204 would be missed and ab taken as a body.
    row("stray CR in the status line is a blank", "HTTP/1.1\r204\rNo Content\r\n\r\nab"s, "", -1,
        "", Framing::NoBody, true);
    // An octal escape takes at most three digits, so \0001 is a NUL followed by the character 1.
    // The value is NUL, 1, NUL and trims to 1.
    row("NUL in the header, trimmed off a value",
        "HTTP/1.1 200 OK\r\nX: \0\r\nContent-Length: \0001\0\r\n\r\nab"s, "a", 1, "",
        Framing::Length, true);
    // A NUL between the digits is not trimmed, and the value is not cut there either: it is
    // neither 1 nor 12 but invalid.
    row("NUL inside a length", "HTTP/1.1 200 OK\r\nContent-Length: 1\0002\r\n\r\nab"s, "", -1, "",
        Framing::Failed, true);
    row("NUL bytes in a body", ok + "Content-Length: 5\r\n\r\n\0a\0\r\0"s + "zz", "\0a\0\r\0"s, 5,
        "", Framing::Length, true);
    // Empty lines where a status line is awaited are skipped, not an empty header.
    row("blank lines before the status line",
        "\r\n\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc"s, "ab", 2, "", Framing::Length,
        true);
    // The reader is still waiting for a status line, so the framing stays Header and the message
    // is not complete.
    row("only blank lines: no answer yet", "\r\n\r\n\n\r\n"s, "", -1, "", Framing::Header, false);

    // Folded lines: the value is read with each fold as one blank.
    row("folded length: 5 5 is no length", ok + "Content-Length: 5\r\n 5\r\n\r\nhelloworld", "", -1,
        "", Framing::Failed, true);
    row("folded length: a list of equal values", ok + "Content-Length: 3,\r\n\t3\r\n\r\nabcd",
        "abc", 3, "", Framing::Length, true);
    // The first line alone holds an empty value, which would be invalid. The value can therefore
    // be judged only once the field can have no further continuation.
    row("folded length: the value on the next line", ok + "Content-Length:\r\n  3\r\n\r\nabcd",
        "abc", 3, "", Framing::Length, true);
    row("folded length: blank continuation", ok + "Content-Length: 3 \r\n \t \r\n\r\nabcd", "abc",
        3, "", Framing::Length, true);
    // The folded value reads "3 3", one invalid item and not two equal ones, and the later valid
    // field cannot undo that.
    row("folded 3 3 is no length, and a later 3 does not mend it",
        ok + "Content-Length: 3\r\n 3\r\nContent-Length: 3\r\n\r\nabcd", "", -1, "",
        Framing::Failed, true);
    // The 5 goes to X-Other. Were it added to the last framing field seen, the length would read
    // "3 5" and fail.
    row("a fold continues only its own field",
        ok + "Content-Length: 3\r\nX-Other: a\r\n 5\r\n\r\nabcd", "abc", 3, "", Framing::Length,
        true);
    row("a fold after the status line continues nothing",
        ok + " Content-Length: 1\r\nContent-Length: 3\r\n\r\nabcd", "abc", 3, "", Framing::Length,
        true);
    // A line without a colon also closes the field before it, so the 5 does not reach the length.
    row("a fold after a line that is no field continues nothing",
        ok + "Content-Length: 3\r\nno field\r\n 5\r\n\r\nabcd", "abc", 3, "", Framing::Length,
        true);
    // The last coding is gzip once the fold is joined, so the chunks are not interpreted and all
    // bytes, "more" included, go to the file.
    row("folded encoding: chunked , gzip",
        ok + "Transfer-Encoding: chunked\r\n , gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\nmore",
        "3\r\nabc\r\n0\r\n\r\nmore", -1, "chunked , gzip", Framing::UntilClose, false);
    row("folded encoding: chunked abc",
        ok + "Transfer-Encoding: chunked\r\n  abc\r\n\r\n3\r\nabc\r\n0\r\n\r\nmore",
        "3\r\nabc\r\n0\r\n\r\nmore", -1, "chunked abc", Framing::UntilClose, false);
    row("folded encoding: chunked on the continuation",
        "HTTP/1.1 200 OK\nTransfer-Encoding: gzip, \t\n\t chunked \n\n3\nabc\n0\n\nmore"s,
        "3\nabc\n0\n\n", -1, "gzip, chunked", Framing::Chunked, true);
    // Continuations holding nothing but blanks add nothing, and the run of line ends and blanks
    // between a and b shrinks to one blank.
    row("folded encoding: blanks around each fold make one",
        ok + "Transfer-Encoding: a \r\n \r\n\t\r\n b\r\n\r\nx", "x", -1, "a b", Framing::UntilClose,
        false);
    // The text kept for display is 200 x, a blank and 54 y, which makes 255. The word chunked lies
    // past that cut yet still frames the body, so framing has to be decided from the value as it
    // arrives, not from the kept text.
    row("folded encoding cut to 255",
        ok + "Transfer-Encoding: " + std::string(200, 'x') + "\r\n " + std::string(100, 'y') +
            ", chunked\r\n\r\n0\r\n\r\n",
        "0\r\n\r\n", -1, std::string(200, 'x') + " " + std::string(54, 'y'), Framing::Chunked,
        true);
    // A field that is masked in the log still takes its own continuation, so gzip does not become
    // part of the encoding.
    row("folded, masked field between",
        ok + "Transfer-Encoding: chunked\r\nCookie: a\r\n gzip\r\n\r\n" + "0\r\n\r\n", "0\r\n\r\n",
        -1, "chunked", Framing::Chunked, true);

    // Status codes without a body, and interim responses
    row("204", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nabc"s, "", 3, "",
        Framing::NoBody, true);
    // The status wins over the encoding. The field is still reported, but the bytes after the
    // header are not read as a body.
    row("304", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"s, "", -1,
        "chunked", Framing::NoBody, true);
    row("100 then 200",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc"s, "ab", 2,
        "", Framing::Length, true);
    // Neither the length nor the encoding of the 103 may leak into the 200, which has no framing
    // field of its own and so runs until close.
    row("100, 103 then 200",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n"
        "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n"
        "HTTP/1.1 200 OK\r\n\r\nabc"s,
        "abc", -1, "", Framing::UntilClose, false);
    row("100, a blank line, then 404",
        "HTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabcd"s,
        "abc", 3, "", Framing::Length, true);
    row("103 then 204", "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 204 No Content\r\n\r\nx"s, "", -1,
        "", Framing::NoBody, true);
    // 101 is a final response here, unlike 100 and 103. What follows is handed out as it comes,
    // even when it looks like another response.
    row("101: the rest until close",
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"s,
        "HTTP/1.1 200 OK\r\n\r\n", -1, "", Framing::UntilClose, false);

    // Transfer-Encoding
    const std::string chunkedBody = "3\r\nabc\r\n0\r\n\r\n";
    row("chunked", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunkedBody + "extra", chunkedBody,
        -1, "chunked", Framing::Chunked, true);
    // The length is valid and still reported as 2, but the body is ended by its last chunk.
    row("chunked wins over length",
        ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBody, chunkedBody,
        2, "chunked", Framing::Chunked, true);
    row("chunked in any case, last of a list",
        ok + "transfer-encoding:  gzip , CHUNKED \r\n\r\n" + chunkedBody, chunkedBody, -1,
        "gzip , CHUNKED", Framing::Chunked, true);
    // The last encoding line replaces the earlier one, so the codings end in gzip. The length of 1
    // is not used either, because an encoding is present: the whole body is handed out.
    row("chunked on an earlier line",
        ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n\r\n" +
            chunkedBody,
        chunkedBody, 1, "gzip", Framing::UntilClose, false);
    row("chunked then an empty list item", ok + "Transfer-Encoding: chunked,\r\n\r\n" + chunkedBody,
        chunkedBody, -1, "chunked,", Framing::Chunked, true);
    row("not ending in chunked", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + chunkedBody,
        chunkedBody, -1, "chunked, gzip", Framing::UntilClose, false);
    // Even an empty encoding field switches the length off, so both bytes are handed out although
    // the length says 1.
    row("empty encoding: until close", ok + "Transfer-Encoding:\r\nContent-Length: 1\r\n\r\nab",
        "ab", 1, "", Framing::UntilClose, false);
    row("encoding cut to 255", ok + "Transfer-Encoding: " + std::string(300, 'x') + "\r\n\r\nab",
        "ab", -1, std::string(255, 'x'), Framing::UntilClose, false);
    // The first size is hexadecimal A, 10 bytes of data, with a semicolon inside a quoted
    // extension. The second has blanks before its extension. The last chunk has an extension too
    // and is followed by two trailer fields, one of which holds a 0 that must not be taken for a
    // chunk.
    const std::string fancy = "A;a=1;b=\"x;y\"\r\n0123456789\r\n1 \t;z\r\n!\r\n"
                              "0 ; last\r\nExpires: 0\r\nX: 1\r\n\r\n";
    row("extensions and trailer", ok + "Transfer-Encoding: chunked\r\n\r\n" + fancy + "0\r\n\r\n",
        fancy, -1, "chunked", Framing::Chunked, true);
    row("bare LF chunk lines", ok + "Transfer-Encoding: chunked\r\n\r\n2\nab\n0\n\nz",
        "2\nab\n0\n\n", -1, "chunked", Framing::Chunked, true);
    // Hexadecimal 13 is 19: the 17 characters of the quoted field and its CR LF. The data must be
    // passed by count, not searched for line ends or a last chunk.
    row("body quoting a length in chunks",
        ok + "Transfer-Encoding: chunked\r\n\r\n13\r\nContent-Length: 0\r\n\r\n0\r\n\r\n",
        "13\r\nContent-Length: 0\r\n\r\n0\r\n\r\n", -1, "chunked", Framing::Chunked, true);

    // Broken chunk framing: everything from the start of the body, until close.
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // Once a chunk cannot be read, the end of the body is unknown, so a later "0 CR LF CR LF" ends
    // nothing. Expected are the whole body with its framing, UntilClose and an incomplete message,
    // while the encoding is still reported.
    auto broken = [&](std::string name, const std::string& body) {
        row(name, chunked + body, body, -1, "chunked", Framing::UntilClose, false);
    };
    broken("bad hex", "3\r\nabc\r\nzz\r\nab\r\n0\r\n\r\n");
    broken("no size", "\r\nabc\r\n0\r\n\r\n");
    broken("one letter that is no hex digit", "g\r\nabc\r\n0\r\n\r\n");
    // A 1 and 16 zeros in hexadecimal is 2^64. Wrapped to 64 bits it would be 0, the last chunk,
    // and the message would seem complete.
    broken("size overflows 64 bits", "10000000000000000\r\nabc\r\n0\r\n\r\n");
    // Blanks may follow the size, as in the row with extensions, but a digit after them breaks it.
    broken("blank inside the size", "1 0\r\nabc\r\n0\r\n\r\n");
    // After 3 data bytes the d stands where the CR must be.
    broken("no CR LF after data", "3\r\nabcd\r\n0\r\n\r\n");
    broken("CR without LF after data", "3\r\nabc\rx0\r\n\r\n");
    broken("CR without LF after size", "3\rabc\r\n0\r\n\r\n");
    // A CR inside the trailer must be followed by LF as well, otherwise the blank line that ends
    // the message could be faked by a lone CR.
    broken("CR without LF ends trailer", "0\r\n\rx\r\n\r\n");
    broken("size line over the bound",
           "1;" + std::string(qm::ResponseReader::MaxChunkLineBytes, 'e') + "\r\na\r\n0\r\n\r\n");
    // 16 f digits are 2^64 - 1, which still fits. The framing holds, and the body is merely
    // incomplete.
    row("largest size", chunked + "ffffffffffffffff\r\nabc", "ffffffffffffffff\r\nabc", -1,
        "chunked", Framing::Chunked, false);
    // The bound covers the whole line with its end: 2 bytes for "1;", MaxChunkLineBytes - 4 for
    // the filler and 2 for CR LF add up to exactly MaxChunkLineBytes.
    row("size line at the bound",
        chunked + "1;" + std::string(qm::ResponseReader::MaxChunkLineBytes - 4, 'e') +
            "\r\na\r\n0\r\n\r\n",
        "1;" + std::string(qm::ResponseReader::MaxChunkLineBytes - 4, 'e') + "\r\na\r\n0\r\n\r\n",
        -1, "chunked", Framing::Chunked, true);
    return cases;
}

} // namespace

// QtTest runs the private slots as tests. A slot with a _data partner runs once per row of that
// table, and a failed check returns from the slot, so a test builds its own readers and leaves
// nothing for the next.
class TstResponseReader : public QObject {
    Q_OBJECT
private slots:
    void logOfOneRead();
    void logOfHeaderThenBody();
    void logOfHeaderCutMidLine();
    void headerRecords_data();
    void headerRecords();
    void bodyRecords_data();
    void bodyRecords();
    void framing_data();
    void framing();
    void statusLineAndType_data();
    void statusLineAndType();
    void everySplit_data();
    void everySplit();
    void credentialsMasked_data();
    void credentialsMasked();
    void namesMatchWhateverTheLocale();
    void headerLimit();
    void content_data();
    void content();
    void conflictingLengthsSaySo();
    void chunkBoundaryFollowsWholeChunks();
    void headerText_data();
    void headerText();
    void sizesPast32Bits();
};

void TstResponseReader::logOfOneRead() {
    qm::ResponseReader r;
    std::string log;
    const std::string data = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    auto s = r.Feed(data, log);
    QCOMPARE(data.substr(s.bodyBegin, s.bodyEnd - s.bodyBegin), "hello"s);
    // Header and body came in one read, so the status line already carries 3. The blank line that
    // ends the header has a record of its own with an empty text.
    QCOMPARE(log, "3< HTTP/1.1 200 OK\r\n3< Content-Length: 5\r\n3< \r\n3< hello\r\n"s);
    QVERIFY(s.headerEnded);
    QVERIFY(r.InBody());
    QVERIFY(r.Complete());
    QCOMPARE(r.ContentLength(), 5);
    QCOMPARE(r.BodyBytes(), 5u);
}

void TstResponseReader::logOfHeaderThenBody() {
    qm::ResponseReader r;
    std::string log;
    auto s = r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", log);
    QVERIFY(s.headerEnded);
    // The range may be empty in the read that ends the header, and the length of 5 keeps the
    // message open.
    QCOMPARE(s.bodyEnd - s.bodyBegin, 0u);
    QCOMPARE(log, "3< HTTP/1.1 200 OK\r\n3< Content-Length: 5\r\n3< \r\n"s);
    QVERIFY(!r.Complete());
    // Emptied so that the comparison below sees the records of the second read alone.
    log.clear();
    s = r.Feed("hello", log);
    QVERIFY(!s.headerEnded);
    QCOMPARE(s.bodyBegin, 0u);
    QCOMPARE(s.bodyEnd, 5u);
    QCOMPARE(log, "3< hello\r\n"s);
    QVERIFY(r.Complete());
}

// A line cut between reads is logged once, whole, in the read that ends it; the
// blank line split as CR | LF ends the header only when its LF arrives.
void TstResponseReader::logOfHeaderCutMidLine() {
    qm::ResponseReader r;
    std::string log1, log2, log3;
    auto s1 = r.Feed("HTTP/1.1 200 OK\r\nContent-Le", log1);
    QCOMPARE(log1, "2< HTTP/1.1 200 OK\r\n"s);
    // The name is cut after "Content-Le", so no length is known yet, and the half line is absent
    // from the log.
    QCOMPARE(r.ContentLength(), -1);
    auto s2 = r.Feed("ngth: 12\r\nX-A: b\r\n\r", log2);
    QCOMPARE(log2, "2< Content-Length: 12\r\n2< X-A: b\r\n"s);
    QCOMPARE(r.ContentLength(), 12);
    QVERIFY(!r.InBody());
    // The LF alone ends the blank line held over from the read before, so the body begins at
    // offset 1. The rest is 12 bytes, just the announced length, which puts bodyEnd at 13.
    auto s3 = r.Feed("\nab\r\ncd\r\n\r\nef", log3);
    QCOMPARE(log3, "3< \r\n3< ab\r\n3< cd\r\n3< \r\n3< ef\r\n"s);
    QVERIFY(!s1.headerEnded && !s2.headerEnded && s3.headerEnded);
    QCOMPARE(s1.bodyEnd - s1.bodyBegin + s2.bodyEnd - s2.bodyBegin, 0u);
    QCOMPARE(s3.bodyBegin, 1u);
    QCOMPARE(s3.bodyEnd, 13u);
    QVERIFY(r.Complete());
}

// Header lines are logged as they stand, without line ends: only LF ends a line,
// one CR before it is dropped, and any other CR is logged as a blank.
void TstResponseReader::headerRecords_data() {
    QTest::addColumn<std::string>("header");
    QTest::addColumn<std::string>("log");
    QTest::newRow("CR LF") << "HTTP/1.1 200 OK\r\nX: a\r\n\r\n"s
                           << "3< HTTP/1.1 200 OK\r\n3< X: a\r\n3< \r\n"s;
    QTest::newRow("bare LF") << "HTTP/1.1 200 OK\nX: a\n\n"s
                             << "3< HTTP/1.1 200 OK\r\n3< X: a\r\n3< \r\n"s;
    // The first line ends in CR CR LF: the CR next to the LF is dropped and the other stays as a
    // trailing blank.
    QTest::newRow("stray CRs") << "HTTP/1.1 200 OK\r\r\nX: a\rb\r\n\r\n"s
                               << "3< HTTP/1.1 200 OK \r\n3< X: a b\r\n3< \r\n"s;
    QTest::newRow("NUL and high bytes kept") << "HTTP/1.1 200 OK\nX: \0\xff\n\n"s
                                             << "3< HTTP/1.1 200 OK\r\n3< X: \0\xff\r\n3< \r\n"s;
    // In the record of the folded line one blank belongs to the "3< " prefix and the next is the
    // line's own.
    QTest::newRow("no colon, folded line")
        << "HTTP/1.1 200 OK\nno colon\nX: a\n b\n\n"s
        << "3< HTTP/1.1 200 OK\r\n3< no colon\r\n3< X: a\r\n3<  b\r\n3< \r\n"s;
    // Joining folds is for reading the value only. The log keeps the lines apart, as they were
    // received.
    QTest::newRow("a folded framing field: one record per line")
        << "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\t5\r\n\r\n"s
        << "3< HTTP/1.1 200 OK\r\n3< Content-Length: 5\r\n3< \t5\r\n3< \r\n"s;
    QTest::newRow("skipped blank lines logged")
        << "\r\n\nHTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 200 OK\r\n\r\n"s
        << "3< \r\n3< \r\n3< HTTP/1.1 100 Continue\r\n3< \r\n3< \r\n3< HTTP/1.1 200 OK\r\n3< \r\n"s;
}

void TstResponseReader::headerRecords() {
    QFETCH(std::string, header);
    QFETCH(std::string, log);
    qm::ResponseReader r;
    std::string got;
    auto s = r.Feed(header, got);
    QVERIFY(s.headerEnded);
    // The input is all header, so the body must begin exactly at its end.
    QCOMPARE(s.bodyBegin, header.size());
    QCOMPARE(got, log);
}

// How each read's body part is logged: the piece that goes to the file, one closing
// CR LF dropped, cut at CRs, LFs removed.
void TstResponseReader::bodyRecords_data() {
    // Expected records follow from the dropping, cutting and removing in that order. The reader is
    // told nothing about lines split between reads here, as each row is one read.
    QTest::addColumn<std::string>("body");
    QTest::addColumn<std::string>("log");
    QTest::newRow("no CR: one record") << "a\nb c"s
                                       << "3< ab c\r\n"s;
    // Dropping the pair leaves an empty piece, which still gives one record. An empty read part
    // gives none.
    QTest::newRow("CR LF alone: one empty record") << "\r\n"s
                                                   << "3< \r\n"s;
    QTest::newRow("closing CR LF dropped") << "ab\r\n"s
                                           << "3< ab\r\n"s;
    // After the drop "ab CR LF" is left. The CR cuts it into ab and a lone LF, and removing the LF
    // makes the second record empty.
    QTest::newRow("only one closing CR LF dropped") << "ab\r\n\r\n"s
                                                    << "3< ab\r\n3< \r\n"s;
    // CRs at the start, at the end or in a row produce no empty records.
    QTest::newRow("runs of CR are one cut") << "\ra\r\r\rb\r"s
                                            << "3< a\r\n3< b\r\n"s;
    QTest::newRow("NUL bytes kept") << "a\0b\r\n\0"s
                                    << "3< a\0b\r\n3< \0\r\n"s;
    QTest::newRow("empty read part: nothing") << ""s
                                              << ""s;
}

void TstResponseReader::bodyRecords() {
    QFETCH(std::string, body);
    QFETCH(std::string, log);
    qm::ResponseReader r;
    std::string headerLog, bodyLog;
    // No length and no encoding, so the body runs until close and the next read is handed out in
    // full whatever it contains.
    r.Feed("HTTP/1.0 200 OK\r\n\r\n", headerLog);
    auto s = r.Feed(body, bodyLog);
    QCOMPARE(s.bodyEnd - s.bodyBegin, body.size());
    QCOMPARE(bodyLog, log);
}

// Each response in one read: what goes to the file, the fields and the framing.
// Every row is also checked across every two-way split in everySplit.
void TstResponseReader::framing_data() {
    QTest::addColumn<std::string>("response");
    QTest::addColumn<std::string>("file");
    QTest::addColumn<qint64>("contentLength");
    QTest::addColumn<std::string>("transferEncoding");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<bool>("complete");

    // The cast matters: a row value must have exactly the type its column was declared with, and
    // int64_t and qint64 can be different types of the same size.
    for (const FramingCase& c : framingCases())
        QTest::newRow(c.name.c_str()) << c.response << c.file << qint64(c.contentLength)
                                      << c.transferEncoding << c.framing << c.complete;
}

void TstResponseReader::framing() {
    QFETCH(std::string, response);
    QFETCH(std::string, file);
    QFETCH(qint64, contentLength);
    QFETCH(std::string, transferEncoding);
    QFETCH(Framing, framing);
    QFETCH(bool, complete);
    Run run = feedWhole(response);
    QVERIFY2(run.error.empty(), run.error.c_str());
    QCOMPARE(run.file, file);
    QCOMPARE(run.contentLength, contentLength);
    QCOMPARE(run.transferEncoding, transferEncoding);
    QCOMPARE(run.framing, framing);
    QCOMPARE(run.complete, complete);
    // All came in one read: every record says whether the header ended in it.
    for (const Record& r : records(run.log))
        QCOMPARE(r.digit, framing == Framing::Header ? '2' : '3');
}

// What the completion shows of the final response: its status line and content type.
void TstResponseReader::statusLineAndType_data() {
    QTest::addColumn<std::string>("response");
    QTest::addColumn<std::string>("statusLine");
    QTest::addColumn<std::string>("contentType");
    QTest::newRow("plain") << "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\nx"s
                           << "HTTP/1.1 404 Not Found"s
                           << "text/html"s;
    // The earlier a/b is replaced, not joined. The blank after utf-8 is trimmed.
    QTest::newRow("trimmed, any case, last one wins")
        << "HTTP/1.1 200 OK\r\ncontent-TYPE: a/b\r\nContent-Type:  text/plain; charset=utf-8 "
           "\r\n\r\n"s
        << "HTTP/1.1 200 OK"s
        << "text/plain; charset=utf-8"s;
    QTest::newRow("interim response forgotten")
        << "HTTP/1.1 100 Continue\r\nContent-Type: x/y\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"s
        << "HTTP/1.1 204 No Content"s
        << ""s;
    // "HTTP/1.1 200 " takes 13 of the 255 characters, which leaves room for 242 of the 300 r.
    QTest::newRow("cut to 255, CR as a blank")
        << "HTTP/1.1 200 " + std::string(300, 'r') + "\r\nContent-Type: a\rb\r\n\r\n"
        << "HTTP/1.1 200 " + std::string(255 - 13, 'r') << "a b"s;
    QTest::newRow("folded, blanks around the fold make one")
        << "HTTP/1.1 200 OK\r\nContent-Type: text/html; \r\n\t charset=utf-8\r\n\r\n"s
        << "HTTP/1.1 200 OK"s
        << "text/html; charset=utf-8"s;
    // Both values can be asked for before the blank line has come.
    QTest::newRow("header not ended") << "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n"s
                                      << "HTTP/1.0 200 OK"s
                                      << "text/html"s;
}

void TstResponseReader::statusLineAndType() {
    QFETCH(std::string, response);
    QFETCH(std::string, statusLine);
    QFETCH(std::string, contentType);
    Run run = feedWhole(response);
    QVERIFY2(run.error.empty(), run.error.c_str());
    QCOMPARE(run.statusLine, statusLine);
    QCOMPARE(run.contentType, contentType);
    // Cuts at 0 and at the end are left out here. content() and everySplit() try those.
    for (std::size_t cut = 1; cut < response.size(); ++cut) {
        Run split = feed(response, {cut, response.size() - cut});
        QCOMPARE(compareSplit(run, split), std::string());
    }
}

// Realistic responses plus every row of the framing table: split at every byte
// position, and in seeded random pieces, each gives what one read gives.
void TstResponseReader::everySplit_data() {
    // These rows hold no expected values: a split run is measured against the one-read run of the
    // same bytes. The second column sets how many random splits are tried.
    QTest::addColumn<std::string>("response");
    QTest::addColumn<int>("randomSplits");

    // The body holds a quoted length and a NUL. Its 40 bytes are 10 + 10 + 2 + 17 + 1 and stop
    // between the CR and the LF after the quoted field, so what follows the body starts in the
    // middle of a line end.
    QTest::newRow("nginx, Content-Length")
        << "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nDate: Mon, 03 Jun 2024 10:00:00 GMT\r\n"
           "Content-Type: text/plain\r\nContent-Length: 40\r\nLast-Modified: Mon, 03 Jun 2024 "
           "09:00:00 GMT\r\nConnection: keep-alive\r\nETag: \"665d8e10-28\"\r\n"
           "Accept-Ranges: bytes\r\n\r\nline one\r\nline\0two\r\n\r\nContent-Length: 1\r\nend"
           "HTTP/1.1 200 OK\r\n"s
        << 400;
    QTest::newRow("nginx, gzip chunked")
        << "HTTP/1.1 200 OK\r\nServer: nginx/1.22.1\r\nContent-Type: text/html\r\n"
           "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\nContent-Encoding: gzip\r\n\r\n"
           "a;name=\"v;1\"\r\n\x1f\x8b\x08\0\0\0\0\0\0\x03\r\n"
           "1C ; ext\r\n\r\n\r\x0d\x0a\r\r\n\n\n0\r\n\r\nContent-Length: 0\r\n\0\0\0\0\0\0\r\n"
           "0;end\r\nX-Checksum: abc\r\nExpires: 0\r\n\r\nnext response"s
        << 400;
    QTest::newRow("http.server, close-delimited")
        << "HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\n"
           "Date: Mon, 03 Jun 2024 10:00:00 GMT\r\nContent-type: text/plain\r\n"
           "Content-Length: \r\nLast-Modified: Mon, 03 Jun 2024 09:00:00 GMT\r\n\r\n"
           "a\r\n\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n\0\r\r\n\nz\r\n"s
        << 400;
    // The length of 4 covers "ab" and its CR LF, and xx is left over. The header mixes bare LF and
    // CR LF, even around its last blank line.
    QTest::newRow("interim, masked, bare LF")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\nLink: </a>\n\n"
           "HTTP/1.1 200 OK\r\nSet-Cookie: id=1\r\nContent-Length: 4\n\r\nab\r\nxx"s
        << 200;

    // Cuts fall inside folds and between skipped blank lines, where the reader has to remember
    // which field is open.
    QTest::newRow("blank lines, folds, a masked fold")
        << "\r\nHTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/plain;\r\n"
           " charset=utf-8\r\nSet-Cookie: a=1;\r\n\tsecret=2\r\nTransfer-Encoding: gzip,\n"
           "  chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nnext response"s
        << 200;

    // The prefix keeps these row names apart from the ones above. There are many rows, so they get
    // fewer random splits.
    for (const FramingCase& c : framingCases())
        QTest::newRow(("table: " + c.name).c_str()) << c.response << 20;
}

void TstResponseReader::everySplit() {
    QFETCH(std::string, response);
    QFETCH(int, randomSplits);
    // Checked first, since a comparison against a run that broke a rule itself would prove
    // nothing.
    const Run whole = feedWhole(response);
    QVERIFY2(whole.error.empty(), whole.error.c_str());

    // Every cut of a short response. A long one (the chunk-size line bound) is cut at
    // every byte of its first and last stretch, where its boundaries lie, and at a
    // sample in between, and also fed a byte at a time: each cut costs the whole
    // response, so all of them would cost its square.
    const std::size_t n = response.size();
    constexpr std::size_t Short = 2048, Edge = 512, Stride = 61;
    // The cuts at 0 and n add an empty read before or after the data, which must change nothing.
    for (std::size_t cut = 0; cut <= n; ++cut) {
        // For a response of 5000 bytes the cuts 0 to 512 and 4488 to 5000 are tried. Between them
        // only multiples of 61 are, starting with 549.
        if (n > Short && cut > Edge && cut + Edge < n && cut % Stride != 0)
            continue;
        const Run split = feed(response, {cut, n - cut});
        const std::string diff = compareSplit(whole, split);
        QVERIFY2(diff.empty(), ("cut at " + std::to_string(cut) + ": " + diff).c_str());
    }
    if (n > Short) {
        const std::string diff =
            compareSplit(whole, feed(response, std::vector<std::size_t>(n, 1)));
        QVERIFY2(diff.empty(), ("a byte at a time: " + diff).c_str());
    }

    // Many pieces: runs of tiny reads (a byte each, a CR apart from its LF) mixed
    // with large ones.
    std::mt19937 rng(20240603u + static_cast<unsigned>(response.size()));
    // The seed depends only on the response length, and the raw generator is used with a remainder
    // instead of a library distribution. A failing split therefore comes back on the next run.
    for (int i = 0; i < randomSplits; ++i) {
        std::vector<std::size_t> sizes;
        std::string shown;
        // Drawn anew for each split, so some runs have small pieces throughout and others have
        // nearly everything in one. The remainder needs a response that is not empty.
        const std::size_t largest = 1 + rng() % response.size();
        for (std::size_t left = response.size(); left > 0;) {
            // About one piece in three is 1 to 3 bytes long, the others up to largest. The clamp
            // below makes the sizes add up to the response exactly, as feed() demands.
            std::size_t n = rng() % 3 == 0 ? 1 + rng() % 3 : 1 + rng() % largest;
            n = std::min(n, left);
            sizes.push_back(n);
            // The list of sizes goes into the failure message, so that the split can be fed again
            // by hand.
            shown += std::to_string(n) + " ";
            left -= n;
        }
        const Run split = feed(response, sizes);
        const std::string diff = compareSplit(whole, split);
        QVERIFY2(diff.empty(), ("pieces " + shown + ": " + diff).c_str());
    }
}

void TstResponseReader::credentialsMasked_data() {
    QTest::addColumn<std::string>("line");
    QTest::addColumn<std::string>("logged");
    // The whole value is replaced, attributes such as Path included, by a fixed row of stars that
    // does not show its length. The name stays as received.
    QTest::newRow("Set-Cookie") << "Set-Cookie: id=secret; Path=/"s
                                << "Set-Cookie: ********"s;
    QTest::newRow("set-cookie") << "set-cookie: id=secret"s
                                << "set-cookie: ********"s;
    QTest::newRow("Cookie") << "COOKIE: a=secret"s
                            << "COOKIE: ********"s;
    QTest::newRow("Authorization") << "Authorization: Basic c2VjcmV0"s
                                   << "Authorization: ********"s;
    QTest::newRow("Proxy-Authorization") << "proxy-Authorization: Bearer secret"s
                                         << "proxy-Authorization: ********"s;
    // Masked even with nothing to hide, and with a blank put after the colon.
    QTest::newRow("empty value") << "Cookie:"s
                                 << "Cookie: ********"s;
    // The name counts as a credential despite the blank, although the same blank stops
    // Content-Length from being a length. A doubtful credential is better hidden.
    QTest::newRow("blank before the colon") << "Set-Cookie : secret"s
                                            << "Set-Cookie : ********"s;
    // The name must match as a whole. Containing Set-Cookie is not enough.
    QTest::newRow("a longer name is no credential") << "X-Set-Cookie-Count: 2"s
                                                    << "X-Set-Cookie-Count: 2"s;
    QTest::newRow("a challenge is no credential") << "WWW-Authenticate: Basic realm=\"x\""s
                                                  << "WWW-Authenticate: Basic realm=\"x\""s;
}

void TstResponseReader::credentialsMasked() {
    QFETCH(std::string, line);
    QFETCH(std::string, logged);
    for (const char* end : {"\r\n", "\n"}) {
        qm::ResponseReader r;
        std::string log;
        // A folded continuation of the field stays masked too.
        r.Feed("HTTP/1.1 200 OK" + std::string(end) + line + end + " more secret" + end + "X: y" +
                   end + " visible" + end + end,
               log);
        // Derived from the row: where the expected line equals the input, the field is no
        // credential, and its continuation must then appear unchanged.
        const bool masked = logged != line;
        // A masked continuation keeps its leading blank and loses the rest. The X field and its
        // fold show that masking stops with the field it belongs to.
        QCOMPARE(log, "3< HTTP/1.1 200 OK\r\n3< " + logged + "\r\n3< " +
                          (masked ? " ********"s : " more secret"s) +
                          "\r\n3< X: y\r\n3<  visible\r\n3< \r\n");
        QVERIFY(log.find("secret") == std::string::npos || !masked);
    }
}

// In a Turkish 8-bit locale the C library lowers "I" to a dotless i: field and coding
// names must still match in capitals, so that no credential is logged in the clear.
void TstResponseReader::namesMatchWhateverTheLocale() {
    QTemporaryDir dir;
    QProcess localedef;
    // Builds the locale in a temporary directory, so the test does not depend on which locales are
    // installed.
    localedef.start("localedef", {"-f", "ISO-8859-9", "-i", "tr_TR", dir.filePath("tr")});
    QVERIFY2(localedef.waitForFinished(60000) && localedef.exitCode() == 0,
             localedef.readAllStandardError().constData());
    // glibc looks in LOCPATH when a locale is loaded, so it must be set before setlocale.
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    QVERIFY(std::setlocale(LC_ALL, "tr") != nullptr);
    // The locale belongs to the whole process, and a failed check below returns early, so a
    // destructor puts it back for the tests that follow. Declared after dir, it runs before the
    // directory is removed.
    struct RestoreLocale {
        ~RestoreLocale() {
            std::setlocale(LC_ALL, "C");
            qunsetenv("LOCPATH");
        }
    } restore;

    // The names here contain a capital I, the letter that the Turkish rules lower differently.
    QVERIFY(qm::IsCredentialField("AUTHORIZATION"));
    QCOMPARE(qm::MaskedHeaderLine("PROXY-AUTHORIZATION: Basic c2VjcmV0"),
             "PROXY-AUTHORIZATION: ********"s);
    qm::ResponseReader r;
    std::string log;
    r.Feed("HTTP/1.1 200 OK\r\nAUTHORIZATION: secret\r\nTRANSFER-ENCODING: CHUNKED\r\n\r\n"
           "5\r\nhello\r\n0\r\n\r\n",
           log);
    QVERIFY(log.find("secret") == std::string::npos);
    QCOMPARE(r.BodyFraming(), Framing::Chunked);
    QVERIFY(r.Complete());
    qm::ResponseReader sized;
    sized.Feed("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\n\r\nhello", log);
    QCOMPARE(sized.ContentLength(), 5);
    QVERIFY(sized.Complete());
}

// A header past the bound stops with an error, however it arrives; one at the bound
// is read.
void TstResponseReader::headerLimit() {
    const std::size_t max = qm::ResponseReader::MaxHeaderBytes;
    const std::string start = "HTTP/1.1 200 OK\r\nX: ";
    const std::string end = "\r\nContent-Length: 1\r\n\r\n";
    // Start, filler and end add up to exactly max, the final blank line included.
    const std::size_t fill = max - start.size() - end.size();

    // Exactly at the bound, in 64 KiB reads, in odd-sized reads and in one read; the
    // memory kept for the long line never exceeds the bound.
    const std::string atBound = start + std::string(fill, 'a') + end + "zz";
    for (std::size_t piece : {std::size_t(65536), std::size_t(7777), atBound.size()}) {
        qm::ResponseReader r;
        std::string file;
        for (std::size_t off = 0; off < atBound.size(); off += piece) {
            std::string log;
            std::string_view p = std::string_view(atBound).substr(off, piece);
            auto s = r.Feed(p, log);
            file.append(p.substr(s.bodyBegin, s.bodyEnd - s.bodyBegin));
            // Checked after each read, since the held part of the line peaks somewhere along the
            // way and not at the end.
            QVERIFY(r.HeldHeaderBytes() <= max);
        }
        QCOMPARE(file, "z"s);
        QVERIFY(r.Complete());
    }

    // One byte more: one long line, or many short lines, or interim headers.
    const std::string longLine = start + std::string(fill + 1, 'a') + end;
    // Has no blank line, so the header is still open when the bound is passed. No line is long, so
    // the limit has to count the header as a whole.
    std::string manyLines = "HTTP/1.1 200 OK\r\n";
    while (manyLines.size() <= max)
        manyLines += "X-Some-Field: some value\r\n";
    // Each interim header is small and complete. The bound must hold for their sum, or a server
    // could send them forever.
    std::string interims;
    while (interims.size() <= max)
        interims += "HTTP/1.1 100 Continue\r\n\r\n";
    for (const std::string* data :
         std::array<const std::string*, 3>{&longLine, &manyLines, &interims}) {
        for (std::size_t piece : {std::size_t(65536), std::size_t(7777), data->size()}) {
            qm::ResponseReader r;
            std::string log;
            bool threw = false;
            std::string message;
            try {
                for (std::size_t off = 0; off < data->size(); off += piece)
                    r.Feed(std::string_view(*data).substr(off, piece), log);
            } catch (const qm::Error& e) {
                threw = true;
                message = e.what();
            }
            QVERIFY(threw);
            QVERIFY2(message.find("header") != std::string::npos, message.c_str());
            // The input fed next would end an open header and start a body. Failing again shows
            // that the error is a lasting state and not tied to the bytes that caused it.
            QVERIFY(!r.InBody());
            // The reader stays stopped.
            QVERIFY_THROWS_EXCEPTION(qm::Error, r.Feed("\r\n\r\nabc", log));
        }
    }
}

// What a content digest covers: the body without its chunk framing, whatever the reads.
void TstResponseReader::content_data() {
    QTest::addColumn<std::string>("response");
    QTest::addColumn<std::string>("content");
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    QTest::newRow("length") << ok + "Content-Length: 5\r\n\r\nhelloXX"
                            << "hello"s;
    QTest::newRow("until close") << ok + "\r\nab\r\ncd"
                                 << "ab\r\ncd"s;
    // The second chunk's data is itself a CR LF, which belongs to the content, while the CR LF
    // after it is framing. The trailer field and the Z are left out.
    QTest::newRow("chunked, extensions and trailer")
        << ok + "Transfer-Encoding: chunked\r\n\r\n3;x=\"a;b\"\r\nabc\r\n2\r\n\r\n\r\n0\r\nT: "
                "1\r\n\r\nZ"
        << "abc\r\n"s;
    QTest::newRow("chunked, bare LF") << ok + "Transfer-Encoding: chunked\r\n\r\n2\nab\n0\n\n"
                                      << "ab"s;
    QTest::newRow("no body") << "HTTP/1.1 204 No Content\r\n\r\nabc"s
                             << ""s;
    // After broken framing nothing is interpreted: the rest is taken as it comes.
    QTest::newRow("broken framing") << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\ng\r\nxyz"
                                    << "abg\r\nxyz"s;
}

void TstResponseReader::content() {
    QFETCH(std::string, response);
    QFETCH(std::string, content);
    const Run whole = feedWhole(response);
    QVERIFY2(whole.error.empty(), whole.error.c_str());
    // In the broken row the chunk ab was already content and its framing already dropped. The bad
    // size line g and all behind it then count as content, which gives "abg", CR LF and "xyz".
    QCOMPARE(whole.content, content);
    // Content ranges are offsets into one read, so a chunk cut in two comes as two ranges. Joined,
    // they must give the same bytes.
    for (std::size_t cut = 0; cut <= response.size(); ++cut) {
        const Run split = feed(response, {cut, response.size() - cut});
        QVERIFY2(split.error.empty(), split.error.c_str());
        QCOMPARE(split.content, content);
    }
}

// The failure names both lengths, or the bad one; an answer that frames its body has none.
void TstResponseReader::conflictingLengthsSaySo() {
    // Goes through feedWhole so that the general checks of feed() cover the failed response as
    // well. The reader below is used directly because Run does not carry the framing error.
    const Run run =
        feedWhole("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello");
    QCOMPARE(run.framing, Framing::Failed);
    qm::ResponseReader r;
    std::string log;
    r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 7\r\n\r\nhello", log);
    // The lengths are named in the order they arrived, and the differing case of the two names
    // plays no part.
    QCOMPARE(r.FramingError(), "the answer gives two different lengths (5 and 7)"s);
    QCOMPARE(r.BodyBytes(), std::uint64_t(0));
    qm::ResponseReader fine;
    fine.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", log);
    QCOMPARE(fine.FramingError(), ""s);
    // A length that is no number is named, made safe to show.
    qm::ResponseReader bad;
    // The value holds an ESC, which could start a control sequence on a terminal. It is shown as a
    // question mark, and the printable characters after it stay.
    bad.Feed("HTTP/1.1 200 OK\r\nContent-Length: -1\x1b[2J\r\n\r\nhello", log);
    QCOMPARE(bad.FramingError(), "the answer's Content-Length \"-1?[2J\" is not a length"s);
    QCOMPARE(bad.BodyBytes(), std::uint64_t(0));
}

// Where a cut chunked body can be taken up again: after the last chunk that came whole
// with its CR LF, wherever the reads split it; before any, at the start.
void TstResponseReader::chunkBoundaryFollowsWholeChunks() {
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunks end at 7 + 5 = 12, then 12 + 3 + 7 = 22, then 22 + 3 + 6 = 31 body bytes, with 3,
    // 8 and 12 bytes of content. The size line's extension counts among the file bytes.
    const std::string body = "3;x=1\r\nabc\r\n5\r\nhello\r\n4\r\nwxyz\r\n";
    // Cut after n body bytes: the boundary (file bytes, content) expected.
    const std::vector<std::pair<std::size_t, std::pair<std::uint64_t, std::uint64_t>>> cuts = {
        {0, {0, 0}},   {6, {0, 0}},   {11, {0, 0}},  {12, {12, 3}},          {13, {12, 3}},
        {21, {12, 3}}, {22, {22, 8}}, {30, {22, 8}}, {body.size(), {31, 12}}};
    // The cuts at 11, 21 and 30 lack just the LF that closes a chunk, so the boundary stays at the
    // chunk before. One byte more, as at 12 and 22, moves it.
    for (const auto& [cut, expected] : cuts) {
        const std::string data = header + body.substr(0, cut);
        // The split may fall inside the header or at either end of the data, which gives an empty
        // read. The boundary depends on the bytes received, not on the reads.
        for (std::size_t split = 0; split <= data.size(); ++split) {
            qm::ResponseReader r;
            std::string log;
            r.Feed(std::string_view(data).substr(0, split), log);
            r.Feed(std::string_view(data).substr(split), log);
            const std::string where =
                "cut " + std::to_string(cut) + ", split " + std::to_string(split);
            QVERIFY2(r.ChunkBoundaryBytes() == expected.first, where.c_str());
            QVERIFY2(r.ChunkBoundaryContent() == expected.second, where.c_str());
        }
    }
}

// The final response's header, kept for those who read other fields of it.
void TstResponseReader::headerText_data() {
    QTest::addColumn<std::string>("response");
    QTest::addColumn<std::string>("header");
    // The folded line stays a line of its own and the final blank line is left out. Unlike the
    // log, this text keeps the cookie's value in the clear.
    QTest::newRow("lines as received, CR LF ended")
        << "HTTP/1.1 200 OK\r\nA: 1\r\n  folded\r\nSet-Cookie: s=1\r\n\r\nbody"s
        << "HTTP/1.1 200 OK\r\nA: 1\r\n  folded\r\nSet-Cookie: s=1\r\n"s;
    // Line ends are written anew as CR LF, whatever the server sent.
    QTest::newRow("bare LF ends a line too") << "HTTP/1.1 200 OK\nA: 1\n\nbody"s
                                             << "HTTP/1.1 200 OK\r\nA: 1\r\n"s;
    QTest::newRow("interim headers are dropped")
        << "HTTP/1.1 100 Continue\r\nX: i\r\n\r\n\r\nHTTP/1.1 404 Not Found\r\nY: f\r\n\r\n"s
        << "HTTP/1.1 404 Not Found\r\nY: f\r\n"s;
    // "B: 2" has no line end yet and could still grow, so it is left out.
    QTest::newRow("header still open") << "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2"s
                                       << "HTTP/1.1 200 OK\r\nA: 1\r\n"s;
}

void TstResponseReader::headerText() {
    QFETCH(std::string, response);
    QFETCH(std::string, header);
    QCOMPARE(feedWhole(response).headerText, header);
}

// Lengths and chunk sizes past 2^31 and 2^32 frame the body like small ones. The body
// is fed in big slices of one buffer, with its lines not logged, so no gigabytes are
// written or copied.
void TstResponseReader::sizesPast32Bits() {
    // 64 MiB of one letter, viewed again and again, so the memory needed does not grow with the
    // body.
    const std::string slice(std::size_t(64) << 20, 'x');
    // Feeds `total` body bytes in slices, then `extra` bytes more in one read; the
    // bytes handed out for the file.
    auto feedBody = [&slice](qm::ResponseReader& r, std::uint64_t total, std::size_t extra) {
        std::string log;
        std::uint64_t handed = 0;
        for (std::uint64_t left = total; left > 0;) {
            // The smaller of the two is taken in 64 bits before the cast, so a large remainder
            // cannot be cut short where size_t is narrower.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, slice.size()));
            const auto s = r.Feed(std::string_view(slice).substr(0, n), log);
            handed += s.bodyEnd - s.bodyBegin;
            left -= n;
        }
        // Lets a caller send bytes past the end in a single read. With a total of 0 this is the
        // only read made.
        if (extra > 0) {
            const auto s = r.Feed(std::string_view(slice).substr(0, extra), log);
            handed += s.bodyEnd - s.bodyBegin;
        }
        return std::make_pair(handed, log);
    };

    // 5 GiB announced and sent: complete at its last byte, not a byte more handed out.
    const std::uint64_t five = std::uint64_t(5) << 30;
    {
        qm::ResponseReader r;
        r.SetLogBody(false);
        std::string log;
        r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5368709120\r\n\r\n", log);
        QCOMPARE(r.ContentLength(), qint64(five));
        // One byte is held back, so the message must still be open here and the next read crosses
        // the end.
        const auto [handed, bodyLog] = feedBody(r, five - 1, 0);
        QVERIFY(!r.Complete());
        QVERIFY(bodyLog.empty());
        const auto [last, more] = feedBody(r, 0, 100);
        // Of the 100 bytes offered only the missing one is handed out.
        QCOMPARE(last, std::uint64_t(1));
        QVERIFY(r.Complete());
        QCOMPARE(r.BodyBytes(), five);
        Q_UNUSED(handed);
        Q_UNUSED(more);
    }
    // 3 GiB announced, 10 MiB sent: the body is not complete.
    {
        qm::ResponseReader r;
        r.SetLogBody(false);
        std::string log;
        // 3 GiB is 3221225472, above 2^31 but below 2^32, so it would turn negative in a signed
        // 32-bit value.
        r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 3221225472\r\n\r\n", log);
        feedBody(r, std::uint64_t(10) << 20, 0);
        QCOMPARE(r.BodyFraming(), Framing::Length);
        QCOMPARE(r.ContentLength(), qint64(3221225472));
        QVERIFY(!r.Complete());
    }
    // One chunk of 4 GiB and a byte, then the last chunk.
    {
        qm::ResponseReader r;
        r.SetLogBody(false);
        std::string log;
        r.Feed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000001\r\n", log);
        // Hexadecimal 100000001, as in the size line above. Cut to 32 bits it would be a chunk of
        // a single byte.
        const std::uint64_t chunk = (std::uint64_t(1) << 32) + 1;
        const auto [handed, bodyLog] = feedBody(r, chunk, 0);
        // The size line went in with the header, so these reads hand out chunk data only.
        QCOMPARE(handed, chunk);
        // All data has come, but the CR LF behind it and the last chunk are still due.
        QVERIFY(!r.Complete());
        r.Feed("\r\n0\r\n\r\n", log);
        QVERIFY(r.Complete());
        // The framing around the data counts too: 11 bytes for the size line, 9 digits and CR LF,
        // and 7 for the CR LF after the data, the last chunk and the blank line.
        QCOMPARE(r.BodyBytes(), chunk + 11 + 7);
        Q_UNUSED(bodyLog);
    }
    // Body logging back on: the lines of a body are logged again.
    {
        qm::ResponseReader r;
        r.SetLogBody(false);
        // Reset must leave the logging switch as it was set, so that a reader used for another
        // response does not begin to log bodies unasked.
        r.Reset();
        QVERIFY(!r.LogsBody());
        r.SetLogBody(true);
        std::string log;
        r.Feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", log);
        QVERIFY(log.ends_with("3< ab\r\n"));
    }
}

// Provides a main() without an application object, so the tests here must not need a running event
// loop. The moc output is included below because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_APPLESS_MAIN(TstResponseReader)
#include "tst_responsereader.moc"
