// Base-address filter: gives a downloaded HTML page a <base href> built from
// its URL, so that the viewer and the browser resolve its links and images
// against the server instead of the folder the file lies in.
#include <memory>
#include <string>

#include "filterfile.h"
#include "htmlbase.h"
#include "quillomere/plugin.h"

namespace {

void addBase(const char* fileName, const TUrlInfo& url) {
    if (url.Host.Length == 0)
        return; // no address to point at
    qmfilter::Input input(fileName);
    if (!input.ok())
        return;
    std::unique_ptr<char[]> buf(new char[qmfilter::BufferSize]);
    basehref::Scanner scanner;
    for (;;) {
        ssize_t n = qmfilter::readFull(input.fd(), buf.get(), qmfilter::BufferSize);
        if (n < 0)
            return;
        if (n == 0)
            break;
        scanner.feed(buf.get(), static_cast<std::size_t>(n));
        if (scanner.settled())
            return;
    }
    scanner.finish();
    if (!scanner.looksLikeHtml() || scanner.hasBase())
        return;

    qmfilter::Replacement output(fileName);
    std::string element = basehref::baseElement(qmfilter::text(url.Host), qmfilter::text(url.Path));
    off_t at = static_cast<off_t>(scanner.insertAt());
    if (output.ok() && output.copyFrom(input.fd(), 0, scanner.insertAt()) &&
        output.write(element) &&
        output.copyFrom(input.fd(), at, static_cast<std::uint64_t>(input.size() - at)))
        output.commit(input);
}

} // namespace

extern "C" {

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInName(void) {
    return "HTML base address";
}

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInDesc(void) {
    return "Adds <base href=\"http://host/path/\"> to a downloaded HTML page, right after "
           "its <head> tag, so that relative links and images point at the server the page "
           "came from.\r\n"
           "Files that do not look like HTML, and pages that already have a base element, "
           "are left as they are.\r\n"
           "Apply it after the decoders.";
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo Url,
                                                        TResponseInfo, TFilterConfig) {
    try {
        addBase(FileName, Url);
    } catch (...) {
        // Out of memory for the buffer: the file stays as it was.
    }
}

} // extern "C"
