// Chunked-transfer decoder: turns a body that travelled in chunks back into
// the body itself.
#include <memory>

#include "chunkdecode.h"
#include "filterfile.h"
#include "quillomere/plugin.h"

namespace {

// Decodes the file into a replacement; false leaves the file as it was.
bool decodeFile(const char* fileName) {
    qmfilter::Input input(fileName);
    if (!input.ok())
        return false;
    qmfilter::Replacement output(fileName);
    if (!output.ok())
        return false;
    std::unique_ptr<char[]> buf(new char[qmfilter::BufferSize]);
    chunked::Decoder decoder;
    for (;;) {
        ssize_t n = qmfilter::readFull(input.fd(), buf.get(), qmfilter::BufferSize);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        std::size_t body = decoder.decode(buf.get(), static_cast<std::size_t>(n));
        if (decoder.failed() || !output.write(buf.get(), body))
            return false;
    }
    return decoder.complete() && output.commit(input.mode());
}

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

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo,
                                                        TResponseInfo Response, TFilterConfig) {
    try {
        if (chunked::namesChunked(qmfilter::text(Response.TransferEncoding)))
            decodeFile(FileName);
    } catch (...) {
        // Out of memory for the buffer: the file stays as it was.
    }
}

} // extern "C"
