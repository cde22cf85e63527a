// Line filter: keeps the lines that contain the "Additional infos" text.
// It shows how the user's settings reach a filter: the text comes in
// AddInfos, the options as flags in Tags.
#include <algorithm>
#include <memory>

#include "filterfile.h"
#include "linematch.h"
#include "quillomere/plugin.h"

namespace {

constexpr std::int32_t IgnoreCaseFlag = 1 << 0; // flag 1
constexpr std::int32_t InvertFlag = 1 << 1;     // flag 2

void filterLines(const char* fileName, const TFilterConfig& config) {
    std::vector<std::string> patterns = linefilter::patternsFrom(qmfilter::text(config.AddInfos));
    if (patterns.empty())
        return; // nothing to look for: the file stays as it is
    bool invert = (config.Tags & InvertFlag) != 0;
    qmfilter::Input input(fileName);
    if (!input.ok())
        return;
    qmfilter::Replacement output(fileName);
    if (!output.ok())
        return;
    std::unique_ptr<char[]> piece(new char[qmfilter::BufferSize]);
    std::uint64_t pieceStart = 0; // file offset of piece[0]
    std::uint64_t lineStart = 0;
    bool ok = true;
    bool allKept = true;

    // A line is decided when it ends. Its start lies in earlier pieces when it
    // is longer than one: that part is copied again from the file.
    auto onLine = [&](std::uint64_t end, bool matched) {
        if (matched == invert) {
            allKept = false;
        } else if (ok) {
            std::uint64_t from = std::max(lineStart, pieceStart);
            ok = (from == lineStart ||
                  output.copyFrom(input.fd(), static_cast<off_t>(lineStart), from - lineStart)) &&
                 output.write(piece.get() + (from - pieceStart),
                              static_cast<std::size_t>(end - from));
        }
        lineStart = end;
    };

    linefilter::LineMatcher matcher(std::move(patterns), (config.Tags & IgnoreCaseFlag) != 0);
    for (std::uint64_t next = 0; ok;) {
        ssize_t n = qmfilter::readFull(input.fd(), piece.get(), qmfilter::BufferSize);
        if (n < 0)
            return;
        if (n == 0)
            break;
        pieceStart = next;
        next += static_cast<std::uint64_t>(n);
        matcher.feed(piece.get(), static_cast<std::size_t>(n), onLine);
    }
    matcher.finish(onLine);
    // When every line stays, so does the file.
    if (ok && !allKept)
        output.commit(input);
}

} // namespace

extern "C" {

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInName(void) {
    return "Line filter";
}

QUILLOMERE_EXPORT const char* QUILLOMERE_CALL QuillomerePlugInDesc(void) {
    return "Keeps the lines that contain the text given in \"Additional infos\"; with several "
           "lines there, a line is kept when it contains any of them. Line endings are kept.\r\n"
           "Flag 1: ignore the case of the letters A to Z.\r\n"
           "Flag 2: invert, keeping the lines that contain none of the texts.\r\n"
           "With no text given, the file is left as it is.";
}

QUILLOMERE_EXPORT void QUILLOMERE_CALL QuillomereFilter(const char* FileName, TUrlInfo,
                                                        TResponseInfo, TFilterConfig Config) {
    try {
        filterLines(FileName, Config);
    } catch (...) {
        // Out of memory for the buffers: the file stays as it was.
    }
}

} // extern "C"
