/*
 * Builds whole HTML pages as strings out of fixed markup and a few values from the caller. The
 * fixed-text pages and the one for an unshowable file go through one shared frame, while the
 * partly shown text writes its own because its layout differs. For an unshowable file, the first
 * bytes are sniffed, the result is put into words, and advice is picked to match. No state is kept
 * between calls, so they may come in any order. Text that comes from outside must be escaped
 * before it joins the markup.
 */
#include "result/viewerpages.h"

#include <cstdio>

#include "result/sniff.h"

namespace qm::pages {

namespace {

const char* const Style = "<style>"
                          "body{font-family:sans-serif;margin:2em;max-width:46em;line-height:1.4}"
                          "h1{font-size:1.3em}"
                          "</style>";

// The title is escaped here, but body goes in as markup, so the caller escapes whatever it puts
// there.
std::string document(std::string_view title, std::string_view body) {
    std::string r = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>";
    r += htmlEscape(title);
    r += "</title>";
    r += Style;
    r += "</head><body>";
    r += body;
    r += "</body></html>";
    return r;
}

std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string r;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, this one included, are a multiple of
        // three: 1234 gets one at i = 1, with three left. The i > 0 test keeps 104857600 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            r += ',';
        r += digits[i];
    }
    return r;
}

} // namespace

// One pass over the input, so the & of a reference just written is not escaped again. Other bytes
// are copied unchanged, which leaves UTF-8 sequences whole.
std::string htmlEscape(std::string_view text) {
    std::string r;
    r.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&':
            r += "&amp;";
            break;
        case '<':
            r += "&lt;";
            break;
        case '>':
            r += "&gt;";
            break;
        case '"':
            r += "&quot;";
            break;
        case '\'':
            r += "&#39;";
            break;
        default:
            r += c;
        }
    }
    return r;
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes < 1024)
        return grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(bytes) / 1024;
    int u = 0;
    // Stops at the last unit, so u stays inside the table. For 104857600, v starts at 102400, one
    // more division gives 100 with u = 1, and the result is "100 MiB".
    while (v >= 1024 && u < 5) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    if (v < 10)
        std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    else
        std::snprintf(buf, sizeof buf, "%.0f %s", v, units[u]);
    return std::string(buf) + " (" + grouped(bytes) + " bytes)";
}

std::string unsupported(std::string_view head, std::uint64_t size, bool download) {
    const std::string_view type = sniff::unknownType(head);
    std::string what =
        "<b>" + htmlEscape(sniff::describe(type)) + "</b> (" + htmlEscape(type) + ")";
    // Selects the advice further down, which is used only when download is true.
    bool compressed = type == "application/x-gzip";
    // Zero means no framing was found. An offset at the end of head leaves no content to sniff, so
    // the description by the outer bytes stays.
    if (const std::size_t data = sniff::chunkedDataOffset(head); data > 0 && data < head.size()) {
        // The chunk framing of the transfer is still around the content.
        const std::string_view inner = sniff::unknownType(head.substr(data));
        what = "<b>chunked transfer framing</b> around <b>" + htmlEscape(sniff::describe(inner)) +
               "</b> (" + htmlEscape(inner) + ")";
        compressed = true;
    }
    std::string body = "<h1>This file cannot be shown here</h1>";
    // what is already markup with its parts escaped; escaping it again would show its tags as
    // text.
    body += "<p>It holds " + what + ", " + htmlEscape(sizeText(size)) + ".</p>";
    body += "<p>What you can do:</p><ul>";
    if (download) {
        body += compressed ? "<li>The server sent it encoded: apply the decoders in "
                             "&quot;Filters...&quot; of the main window (the chunked transfer "
                             "decoder, then the decompressor) and download it again.</li>"
                           : "<li>If the server compressed or chunked it, apply the decoders in "
                             "&quot;Filters...&quot; of the main window and download it "
                             "again.</li>";
        body += "<li>Keep it as it is with &quot;Save as...&quot; in &quot;Download "
                "Complete&quot;.</li>";
        body += "<li>Open it with another program: choose &quot;Open with...&quot; or "
                "&quot;Open with default browser&quot; in &quot;Download Complete&quot;, then "
                "&quot;Open...&quot;.</li>";
    } else {
        body += "<li>Open it with another program from the file manager (&quot;Open "
                "dir...&quot; in &quot;Download Complete&quot;).</li>";
    }
    body += "</ul>";
    return document("Quillomere: nothing to show", body);
}

// The body is written with its character references in place, since document does not escape it.
std::string empty() {
    return document("Quillomere: empty download",
                    "<h1>The download is empty</h1><p>The server sent no content (0 bytes), "
                    "or the filters left nothing of it.</p>");
}

std::string deleted() {
    return document("Quillomere: file deleted",
                    "<h1>The downloaded file was deleted</h1>"
                    "<p>It is no longer in the program's folder: closing &quot;Download "
                    "Complete&quot; deletes it unless it was saved with &quot;Save "
                    "as...&quot;. Download it again to see it here.</p>");
}

std::string expired() {
    return document("Quillomere: view closed",
                    "<h1>This view is closed</h1><p>It belonged to an earlier opening of the "
                    "viewer. Open the download again with &quot;Open...&quot; in &quot;Download "
                    "Complete&quot;.</p>");
}

// The counts are printed as given, not measured from utf8Text, whose length after decoding can
// differ from the bytes in the file. The sticky line stays in sight while the text scrolls.
std::string partialText(std::string_view utf8Text, std::uint64_t shownBytes,
                        std::uint64_t totalBytes, std::uint64_t shownLines) {
    std::string r = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillomere: "
                    "text, shown in part</title><style>"
                    "body{margin:0}"
                    "#qm-shown{position:sticky;top:0;margin:0;padding:.4em .8em;"
                    "font-family:sans-serif;background:#fff3c4;border-bottom:1px solid #c9b458}"
                    "pre{margin:.5em .8em;white-space:pre-wrap;word-wrap:break-word}"
                    "</style></head><body><p id=\"qm-shown\">Shown: the first ";
    // Zero lines leaves out both the line count and the comma before "of" below. With 2000 lines
    // it reads "the first 2,000 lines, 1.0 MiB (1,048,576 bytes), of ...".
    if (shownLines > 0)
        r += grouped(shownLines) + " lines, ";
    r += htmlEscape(sizeText(shownBytes));
    r += shownLines > 0 ? ", of " : " of ";
    r += htmlEscape(sizeText(totalBytes));
    r += ". To see all of it, keep it with &quot;Save as...&quot; or open it with another "
         "program.</p><pre>";
    // Escaped so that markup within the text is displayed, not interpreted.
    r += htmlEscape(utf8Text);
    r += "</pre></body></html>";
    return r;
}

} // namespace qm::pages
