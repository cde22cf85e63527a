// Decompressor: turns a gzip, zlib or raw deflate body into the original
// bytes. The program passes no Content-Encoding, so the content decides.
#include <cstdint>
#include <memory>

#include "filterfile.h"
#include "inflatecore.h"
#include "quillomere/plugin.h"

namespace {

// The most output when the user set no limit (Tags 0 or below), and the share of the
// volume that must stay free whatever the limit.
constexpr std::uint64_t DefaultLimitMiB = 16 << 10;
constexpr unsigned KeepFreePercent = 10;

// One attempt at inflating the whole file as `format` into `output`. Raw deflate has no
// header to tell it from other bytes: a body that is plain text is taken as text.
bool inflateFile(qmfilter::Input& input, decompress::Format format, qmfilter::Replacement& output,
                 unsigned char* buf) {
    if (!input.rewind() || !output.restart())
        return false;
    decompress::Inflater inflater(format, [&output](const unsigned char* p, std::size_t n) {
        return output.write(reinterpret_cast<const char*>(p), n);
    });
    decompress::PlainText text;
    for (;;) {
        ssize_t n =
            qmfilter::readFull(input.fd(), reinterpret_cast<char*>(buf), qmfilter::BufferSize);
        if (n < 0)
            return false;
        if (n == 0)
            return inflater.complete() && !(format == decompress::Format::Raw && text.plain());
        if (format == decompress::Format::Raw)
            text.feed(buf, static_cast<std::size_t>(n));
        if (!inflater.feed(buf, static_cast<std::size_t>(n)))
            return false;
    }
}

void decompressFile(const char* fileName, std::int32_t tags) {
    qmfilter::Input input(fileName);
    if (!input.ok())
        return;
    std::unique_ptr<unsigned char[]> buf(new unsigned char[qmfilter::BufferSize]);
    ssize_t head = qmfilter::readFull(input.fd(), reinterpret_cast<char*>(buf.get()), 2);
    if (head <= 0)
        return;
    decompress::Format formats[2];
    int count = decompress::candidateFormats(buf.get(), static_cast<std::size_t>(head), formats);
    qmfilter::Replacement output(fileName);
    if (!output.ok())
        return;
    // A body that would grow past the limit, or fill the volume, stays as it was.
    const std::uint64_t limitMiB = tags > 0 ? std::uint64_t(tags) : DefaultLimitMiB;
    output.limit(limitMiB << 20, KeepFreePercent);
    for (int i = 0; i < count; ++i) {
        if (inflateFile(input, formats[i], output, buf.get())) {
            output.commit(input);
            return;
        }
    }
}

} // namespace

extern "C" {

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInName(void) {
    return "Decompressor (gzip, zlib, deflate)";
}

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInDesc(void) {
    return "Restores a compressed body: gzip (several members in a row make one file), "
           "zlib or raw deflate, recognised by the content itself.\r\n"
           "A body that is not compressed, cut short or damaged (its checksum does not "
           "match) is left as it was, and so is plain text.\r\n"
           "Integer setting: the most MiB it may write (0: 16 GiB); it never leaves "
           "less than a tenth of the disk free.\r\n"
           "For a chunked answer apply the chunked transfer decoder before this one.";
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo,
                                                        TResponseInfo, TFilterConfig Config) {
    try {
        decompressFile(FileName, Config.Tags);
    } catch (...) {
        // Out of memory for the buffers: the file stays as it was.
    }
}

} // extern "C"
