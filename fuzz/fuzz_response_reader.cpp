// The response reader on arbitrary bytes in arbitrary splits must give what the same
// bytes give in one read: the same file, lengths, encoding, framing, end of header
// and completion point, the same header records, and per read exactly the body
// records of the bytes it handed out. The status line and the content type shown
// after the download must agree too.
//
// Input: byte 0 holds in its low 4 bits the number n of read sizes that follow;
// each of the next n bytes is a read size minus 1. The sizes are used in turn,
// over and over, until the rest of the input (the response) is fed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "download/responsereader.h"
#include "platform/errors.h"
#include "reference_bodylog.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "response reader: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

struct Outcome {
    std::string file;
    std::string headerText; // header records without their digits
    std::string content;    // the body without its chunk framing
    std::string kept;       // the header as the reader keeps it
    std::int64_t contentLength = -1;
    std::string transferEncoding;
    std::string statusLine;
    std::string contentType;
    qm::ResponseReader::Framing framing = qm::ResponseReader::Framing::Header;
    bool complete = false;
    bool threw = false;
    std::size_t headerEnd = SIZE_MAX;
    std::size_t completedAt = SIZE_MAX;
};

Outcome run(std::string_view data, const std::vector<std::size_t>& sizes) {
    Outcome o;
    qm::ResponseReader r;
    std::size_t offset = 0;
    for (std::size_t k = 0; offset < data.size(); ++k) {
        std::size_t size = sizes.empty() ? data.size() : sizes[k % sizes.size()];
        std::string_view piece = data.substr(offset, size);
        const bool wasComplete = r.Complete();
        const bool wasInBody = r.InBody();
        std::string log;
        qm::ResponseReader::Step s;
        try {
            s = r.Feed(piece, log);
        } catch (const qm::Error&) {
            o.threw = true;
            break;
        }
        check(s.bodyBegin <= s.bodyEnd && s.bodyEnd <= piece.size(), "range outside the read");
        check(!wasComplete || (s.bodyBegin == s.bodyEnd && log.empty()), "output after completion");
        check(s.headerEnded == (!wasInBody && r.InBody()), "headerEnded disagrees with InBody");
        if (s.headerEnded)
            o.headerEnd = offset + s.bodyBegin;
        if (!wasComplete && r.Complete())
            o.completedAt = offset + s.bodyEnd;
        std::string_view body = piece.substr(s.bodyBegin, s.bodyEnd - s.bodyBegin);
        o.file.append(body);
        std::size_t contentAt = s.bodyBegin;
        for (const qm::ResponseReader::Range& c : r.ContentRanges()) {
            check(c.begin >= contentAt && c.begin < c.end && c.end <= s.bodyEnd,
                  "content range out of order or outside the body");
            o.content.append(piece.substr(c.begin, c.end - c.begin));
            contentAt = c.end;
        }

        const std::string bodyLog = referenceBodyLog(body);
        check(log.size() >= bodyLog.size() &&
                  log.compare(log.size() - bodyLog.size(), bodyLog.size(), bodyLog) == 0,
              "body records differ");
        const char digit = r.InBody() ? '3' : '2';
        std::string_view header = std::string_view(log).substr(0, log.size() - bodyLog.size());
        while (!header.empty()) {
            std::size_t e = header.find("\r\n");
            check(e != std::string_view::npos && e >= 3 && header[0] == digit &&
                      header.substr(1, 2) == "< ",
                  "malformed header record");
            std::string_view text = header.substr(3, e - 3);
            check(text.find_first_of("\r\n") == std::string_view::npos, "line end in a record");
            o.headerText.append(text);
            o.headerText += '\n';
            header.remove_prefix(e + 2);
        }
        offset += piece.size();
    }
    if (!o.threw) {
        check(r.BodyBytes() == o.file.size(), "BodyBytes differs from the bytes handed out");
        check(r.TransferEncoding().size() <= 255 && r.ContentType().size() <= 255 &&
                  r.StatusLine().size() <= 255,
              "kept value longer than 255");
        if (r.BodyFraming() == qm::ResponseReader::Framing::Length)
            check(o.file.size() <= static_cast<std::uint64_t>(r.ContentLength()),
                  "more than the announced length");
        check(r.Complete() == (o.completedAt != SIZE_MAX), "completion not seen");
    }
    o.contentLength = r.ContentLength();
    o.kept = r.HeaderText();
    // Each line keeps at most one byte more than it came with (a bare LF becomes CR LF).
    check(o.kept.size() <= 2 * qm::ResponseReader::MaxHeaderBytes, "kept header beyond the bound");
    o.transferEncoding = r.TransferEncoding();
    o.statusLine = r.StatusLine();
    o.contentType = r.ContentType();
    o.framing = r.BodyFraming();
    o.complete = r.Complete();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t n = data[0] & 15u;
    if (size < 1 + n)
        return 0;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < n; ++i)
        sizes.push_back(std::size_t(data[1 + i]) + 1);
    std::string_view response(reinterpret_cast<const char*>(data) + 1 + n, size - 1 - n);

    const Outcome whole = run(response, {});
    const Outcome split = run(response, sizes);
    check(split.threw == whole.threw, "error differs");
    if (whole.threw)
        return 0;
    check(split.file == whole.file, "file differs");
    check(split.contentLength == whole.contentLength, "ContentLength differs");
    check(split.transferEncoding == whole.transferEncoding, "TransferEncoding differs");
    check(split.statusLine == whole.statusLine, "status line differs");
    check(split.contentType == whole.contentType, "content type differs");
    check(split.framing == whole.framing, "framing differs");
    check(split.complete == whole.complete, "completion differs");
    check(split.completedAt == whole.completedAt, "completion point differs");
    check(split.headerEnd == whole.headerEnd, "end of header differs");
    check(split.headerText == whole.headerText, "header records differ");
    check(split.content == whole.content, "content differs");
    check(split.kept == whole.kept, "kept header differs");
    return 0;
}
