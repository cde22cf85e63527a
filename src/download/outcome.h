// What happened to a transfer, said in one line for the "Download Complete" window:
//
//   HTTP/1.1 200 OK · 1.2 MiB · text/html
//   HTTP/1.1 404 Not Found · 3.1 KiB · text/html
//   Cancelled after 110.5 MiB of 200.0 MiB
//   No answer: connection refused
//   ... · after 2 redirects, from http://a/ to https://b/c
//
// Built from plain data that the engine records; no widgets. The server's texts (status
// line, content type, URLs) are hostile: the line is valid UTF-8 with no control or
// direction-changing characters, whatever bytes they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

struct TransferOutcome {
    std::string statusLine;   // of the final answer; empty when no answer came
    std::string contentType;  // of the final answer; may be empty
    std::uint64_t stored = 0; // bytes in the file
    // The file's size once the filters changed it (decoded, say); -1 when they did not.
    std::int64_t filtered = -1;
    std::int64_t expected = -1; // the answer's announced body length; -1 when none
    // The body ended by its own framing (length, last chunk, no body), or the server's
    // close ended a body that has no other end.
    bool complete = false;
    bool cancelled = false; // the user pressed Cancel
    std::string error;      // the first error of the transfer, in plain words; or empty
    int redirects = 0;      // redirects followed from firstUrl to finalUrl
    std::string firstUrl;
    std::string finalUrl;
    // What the start found at the output file's path and did with it (a folder moved
    // aside, a link removed); or empty.
    std::string pathNote;
    std::string note; // a remark of the filter chain (filters stopped, a filter failed)
};

// The line for the window.
std::string OutcomeText(const TransferOutcome& outcome);

// text made fit to show: invalid UTF-8 and control, format and direction-changing
// characters each become U+FFFD; longer than maxChars code points, it is cut and ends
// with "…".
std::string DisplayText(std::string_view text, std::size_t maxChars = 512);

} // namespace qm
