// Decompressor: undoes the content codings (gzip, deflate) that the response's
// Content-Encoding names, and the transfer codings its Transfer-Encoding names before a
// final chunked, the last applied first. A body without them is left alone,
// whatever it starts with: a .tar.gz sent as it is stays a .tar.gz.
#include <cstdint>
#include <memory>
#include <string>

#include "codings.h"
#include "filterfile.h"
#include "quillomere/plugin.h"

namespace {

// The most output when the user set no limit (Tags 0 or below), and the share of the
// volume that must stay free whatever the limit.
constexpr std::uint64_t DefaultLimitMiB = 16 << 10;
constexpr unsigned KeepFreePercent = 10;

// One attempt at the whole file into `output`.
decompress::Unwrapper::Result undoOnce(qmfilter::Input& input, decompress::Unwrapper& unwrapper,
                                       qmfilter::Replacement& output, unsigned char* buf,
                                       int& readError) {
    using Result = decompress::Unwrapper::Result;
    if (!input.rewind()) {
        readError = errno;
        return Result::Output;
    }
    if (!output.restart())
        return Result::Output;
    for (;;) {
        ssize_t n =
            qmfilter::readFull(input.fd(), reinterpret_cast<char*>(buf), qmfilter::BufferSize);
        if (n < 0) {
            readError = errno;
            return Result::Output;
        }
        if (n == 0 || !unwrapper.Feed(buf, static_cast<std::size_t>(n)))
            return unwrapper.Finish();
    }
}

// Why an attempt failed, in a few words.
std::string failureText(decompress::Unwrapper::Result result, const qmfilter::Replacement& output,
                        int readError, std::uint64_t limitMiB) {
    using Result = decompress::Unwrapper::Result;
    switch (result) {
    case Result::Done:
        return {};
    case Result::CutShort:
        return "cut short";
    case Result::BadChecksum:
        return "bad CRC";
    case Result::Damaged:
        return "damaged data";
    case Result::PlainText:
        return "plain text, not deflate data";
    case Result::OverLimit:
        return qmfilter::overLimitText(limitMiB);
    case Result::Output:
        break;
    }
    return readError != 0 ? qmfilter::Input::readFailureText(readError) : output.failureText();
}

// Undoes the codings, the file replaced only once all of them are. Returns nothing when
// it did; otherwise the file stays as it was, and the text says why.
std::string undoCodings(const char* fileName, const std::vector<decompress::Coding>& applied,
                        std::int32_t tags) {
    qmfilter::Input input(fileName);
    if (!input.ok())
        return input.failureText();
    qmfilter::Replacement output(fileName);
    if (!output.ok())
        return output.failureText();
    // A body that would grow past the limit, or fill the volume, stays as it was; every
    // coding's output is held to the limit, so one undone inside another cannot run on.
    const std::uint64_t limitMiB = tags > 0 ? std::uint64_t(tags) : DefaultLimitMiB;
    output.limit(limitMiB << 20, KeepFreePercent);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[qmfilter::BufferSize]);
    decompress::Unwrapper unwrapper(
        applied,
        [&output](const unsigned char* p, std::size_t n) {
            return output.write(reinterpret_cast<const char*>(p), n);
        },
        limitMiB << 20);
    std::string first; // the first reading's failure is the one to tell
    do {
        int readError = 0;
        const auto result = undoOnce(input, unwrapper, output, buf.get(), readError);
        if (result == decompress::Unwrapper::Result::Done)
            return output.commit(input) ? std::string() : output.failureText();
        if (first.empty())
            first = failureText(result, output, readError, limitMiB);
        if (readError != 0)
            break;
    } while (unwrapper.NextReading());
    return first;
}

qmfilter::CallDetails details;

void decompressFile(const char* fileName, std::int32_t tags, TResponseDetails* report) {
    // Without the response, nothing says the body was coded: a file that only looks
    // compressed is what the server meant to send.
    if (report == nullptr)
        return;
    const decompress::ContentCodings codings =
        decompress::ReadContentCodings(qmfilter::header(report));
    if (!codings.problem.empty()) {
        qmfilter::setRemark(report, codings.problem);
        return;
    }
    if (codings.applied.empty())
        return;
    const std::string why = undoCodings(fileName, codings.applied, tags);
    if (why.empty())
        qmfilter::setRemoved(report, QUILLOMERE_REMOVED_CONTENT_CODING);
    else
        qmfilter::setRemark(report, why);
}

} // namespace

extern "C" {

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInName(void) {
    return "Decompressor (gzip, zlib, deflate)";
}

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInDesc(void) {
    return "Undoes the content codings that the response's Content-Encoding names: gzip "
           "(several members in a row make one file) and deflate (zlib or raw), the last "
           "applied first; so are the same codings named as transfer codings before "
           "chunked.\r\n"
           "A body whose response names no coding is left as it was, even when it looks "
           "compressed (a .tar.gz stays a .tar.gz); so is one cut short, damaged (its "
           "checksum does not match) or in a coding it does not know.\r\n"
           "Integer setting: the most MiB it may write (0: 16 GiB); it never leaves "
           "less than a tenth of the disk free.\r\n"
           "For a chunked answer apply the chunked transfer decoder before this one.";
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereResponse(TResponseDetails* Details) {
    details.given(Details);
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo,
                                                        TResponseInfo, TFilterConfig Config) {
    TResponseDetails* report = details.take();
    try {
        decompressFile(FileName, Config.Tags, report);
    } catch (...) {
        // Out of memory for the buffers: the file stays as it was.
        qmfilter::setRemark(report, "out of memory");
    }
}

} // extern "C"
