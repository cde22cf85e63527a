// Base-address filter: gives a downloaded HTML page a <base href> built from
// the address it came from, so that the viewer and the browser resolve its links and
// images against the server instead of the folder the file lies in.
#include <memory>
#include <string>

#include "filterfile.h"
#include "htmlbase.h"
#include "quillomere/plugin.h"

namespace {

// The page's folder: where the response came from, after redirects, when the program
// says; else the address as typed.
std::string folder(const TUrlInfo& url, const TResponseDetails* details) {
    std::string href = basehref::folderOf(qmfilter::finalUrl(details));
    if (href.empty() && url.Host.Length > 0)
        href = basehref::folderOf(qmfilter::text(url.Host), qmfilter::text(url.Path));
    return href;
}

void addBase(const char* fileName, const std::string& href) {
    if (href.empty())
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
    std::string element = basehref::baseElement(href);
    off_t at = static_cast<off_t>(scanner.insertAt());
    if (output.ok() && output.copyFrom(input.fd(), 0, scanner.insertAt()) &&
        output.write(element) &&
        output.copyFrom(input.fd(), at, static_cast<std::uint64_t>(input.size() - at)))
        output.commit(input);
}

qmfilter::CallDetails details;

} // namespace

extern "C" {

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInName(void) {
    return "HTML base address";
}

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInDesc(void) {
    return "Adds <base href=\"http://host/path/\"> to a downloaded HTML page, right after "
           "its <head> tag, so that relative links and images point at the server the page "
           "came from (the address it ended at, after redirects).\r\n"
           "Files that do not look like HTML, and pages that already have a base element, "
           "are left as they are.\r\n"
           "Apply it after the decoders.";
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereResponse(TResponseDetails* Details) {
    details.given(Details);
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo Url,
                                                        TResponseInfo, TFilterConfig) {
    const TResponseDetails* response = details.take();
    try {
        addBase(FileName, folder(Url, response));
    } catch (...) {
        // Out of memory for the buffer: the file stays as it was.
    }
}

} // extern "C"
