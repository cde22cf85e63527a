// Chunked-transfer decoder: turns a body that travelled in chunks back into
// the body itself.
#include <memory>
#include <string>

#include "chunkdecode.h"
#include "filterfile.h"
#include "quillomere/plugin.h"

namespace {

// Framing is read in windows that start small and grow while chunks are
// small. The data of a large chunk goes from file to file by the kernel, never
// through the filter's memory; below this size one call per chunk costs more
// than copying through the window.
constexpr std::size_t MinWindow = 512;
constexpr std::uint64_t KernelCopyMin = std::uint64_t(256) << 10;

// Decodes the file into a replacement. Returns nothing when it did; otherwise the file
// stays as it was, and the text says why.
std::string decodeFile(const char* fileName) {
    qmfilter::Input input(fileName);
    if (!input.ok())
        return input.failureText();
    qmfilter::Replacement output(fileName);
    if (!output.ok())
        return output.failureText();
    std::unique_ptr<char[]> window(new char[qmfilter::BufferSize]);
    std::size_t windowSize = MinWindow;
    std::size_t used = 0; // bytes in the window
    std::size_t at = 0;   // bytes of the window already decoded
    off_t next = 0;       // file offset after the window
    chunked::Decoder decoder;
    while (!decoder.failed()) {
        std::uint64_t data = decoder.dataLeft();
        if (data >= KernelCopyMin) {
            // All of it by the kernel, the part already in the window too.
            off_t from = next - static_cast<off_t>(used - at);
            if (!output.copyFrom(input.fd(), from, data))
                return output.failureText();
            decoder.takeData(data);
            next = from + static_cast<off_t>(data);
            used = at = 0;
            windowSize = MinWindow;
            continue;
        }
        if (data > 0 && at < used) {
            std::size_t n = used - at < data ? used - at : static_cast<std::size_t>(data);
            if (!output.write(window.get() + at, n))
                return output.failureText();
            at += n;
            decoder.takeData(n);
            continue;
        }
        if (at == used) {
            ssize_t n = qmfilter::preadFull(input.fd(), window.get(), windowSize, next);
            if (n < 0)
                return qmfilter::Input::readFailureText(errno);
            if (n == 0)
                break;
            used = static_cast<std::size_t>(n);
            at = 0;
            next += n;
            if (windowSize < qmfilter::BufferSize)
                windowSize *= 2;
        }
        if (decoder.dataLeft() == 0)
            at += decoder.readFraming(window.get() + at, used - at);
    }
    if (decoder.failed())
        return "not validly chunked";
    if (!decoder.complete())
        return "cut short"; // the last chunk never came
    if (!output.commit(input))
        return output.failureText();
    return {};
}

qmfilter::CallDetails details;

} // namespace

extern "C" {

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInName(void) {
    return "Chunked transfer decoder";
}

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInDesc(void) {
    return "Removes the chunk framing from a body sent with \"Transfer-Encoding: chunked\": "
           "chunk sizes, extensions and trailer fields go, the data stays.\r\n"
           "Runs only when the response named chunked as its last transfer coding. "
           "A body that is cut short or not properly chunked is left as it was.\r\n"
           "Apply it first, before any filter that reads the content.";
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereResponse(TResponseDetails* Details) {
    details.given(Details);
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo,
                                                        TResponseInfo Response, TFilterConfig) {
    TResponseDetails* report = details.take();
    try {
        if (!chunked::namesChunked(qmfilter::text(Response.TransferEncoding)))
            return;
        const std::string why = decodeFile(FileName);
        if (why.empty())
            qmfilter::setRemoved(report, QUILLOMERE_REMOVED_TRANSFER_CODING);
        else
            qmfilter::setRemark(report, why);
    } catch (...) {
        // Out of memory for the buffer: the file stays as it was.
        qmfilter::setRemark(report, "out of memory");
    }
}

} // extern "C"
