// What happened to a transfer, said in one line for the "Download Complete" window:
//
//   HTTP/1.1 200 OK · 1.2 MiB · text/html
//   HTTP/1.1 404 Not Found · 3.1 KiB · text/html
//   Cancelled after 110.5 MiB of 200.0 MiB
//   No answer: connection refused
//   No answer: timed out: no connection to example.org within 30 s
//   Incomplete: HTTP/1.1 200 OK · 97.7 KiB of 976.6 KiB · the connection closed early
//   Incomplete: HTTP/1.1 200 OK · 48.8 KiB of 97.7 KiB · timed out: nothing received for 60 s
//   HTTP/1.1 302 Found · 0 B · not followed: file: addresses are never opened
//   HTTP/1.1 206 Partial Content · 97.7 KiB · resumed at 48.8 KiB
//   ... · after 2 redirects, from http://a/ to https://b/c
//   HTTP/1.1 200 OK · 3.0 KiB · text/html · still compressed (gzip): bad CRC
//   HTTP/1.1 200 OK · 3.0 KiB · text/html · Content-Digest sha-256 matches
//
// Built from plain data that the engine records; no widgets. The server's texts (status
// line, content type, URLs) are hostile: the line is valid UTF-8 with no control or
// direction-changing characters, whatever bytes they hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// A digest the response announced, checked against the body's content.
struct DigestCheck {
    std::string field;     // "Content-Digest", "Repr-Digest", "Content-MD5"
    std::string algorithm; // "sha-256", ...
    bool matches = false;
};

// What a filter that reports said of its call: the codings it removed
// (QUILLOMERE_REMOVED_* flags of the plug-in header) and why it left the file alone.
struct FilterReport {
    std::string filter;
    std::uint32_t removed = 0;
    std::string remark;
};

// What the transfer put on the body, and what the filters did about it.
struct CodingFacts {
    bool chunked = false;                    // the answer came with chunk framing
    std::vector<std::string> contentCodings; // its Content-Encoding, "identity" left out
    bool empty = false;                      // nothing was stored
    bool fileUnchanged = true;               // no filter changed the file
    std::vector<FilterReport> reports;       // in chain order
    // The first bytes of the file after the filters; none when they could not be read.
    std::optional<std::string> head;
};

// One phrase for each coding still on the stored body, with why: "still chunked: ...",
// "still compressed (gzip): ...". Empty when the body holds what was sent, decoded. What
// the file shows decides where it can tell (chunk framing, gzip); a filter's claim never
// outweighs it, nor a file left as it arrived.
std::vector<std::string> StillEncoded(const CodingFacts& facts);

struct TransferOutcome {
    std::string statusLine;   // of the final answer; empty when no answer came
    int status = 0;           // its code; 0 when no answer came
    std::string contentType;  // of the final answer; may be empty
    std::uint64_t stored = 0; // bytes in the file
    // The file's size once the filters changed it (decoded, say); -1 when they did not.
    std::int64_t filtered = -1;
    std::int64_t expected = -1; // the answer's announced body length; -1 when none
    // The body ended by its own framing (length, last chunk, no body), or the server's
    // close ended a body that has no other end.
    bool complete = false;
    bool cancelled = false;      // the user pressed Cancel
    std::string error;           // the first error of the transfer, in plain words; or empty
    std::string timeout;         // the wait that ran out and ended it (TimeoutText); or empty
    std::string redirectRefusal; // why the final answer, a redirect, was not followed
    std::int64_t resumedAt = -1; // a resumed download: the content kept from before
    std::string startedOver;     // why a resumed download started again from zero
    // Why an incomplete body stopped where it did, when it was not a close, an error or a
    // time-out (a resumed part that ends short of the file's end); or empty.
    std::string cutShort;
    // Why an answer to a resume request was not taken: the kept bytes stay as they were.
    std::string notResumed;
    int redirects = 0; // redirects followed from firstUrl to finalUrl
    std::string firstUrl;
    std::string finalUrl;
    // What the start found at the output file's path and did with it (a folder moved
    // aside, a link removed); or empty.
    std::string pathNote;
    std::string note; // a remark of the filter chain (filters stopped, a filter failed)
    // Codings the stored body still carries (StillEncoded), and the digests checked.
    std::vector<std::string> stillEncoded;
    std::vector<DigestCheck> digests;
    // Digest fields the answer holds that give nothing to check ("Content-Digest").
    std::vector<std::string> unreadableDigests;
};

// How a transfer ended when that is not a whole 2xx answer, said before anything else.
struct Ending {
    // "Not found (404)", "Server error (500)", "Incomplete", "No answer", "Cancelled"...;
    // empty for a whole 2xx answer.
    std::string verdict;
    // What the stored file is, for a name that says so: "404 error page", "incomplete",
    // "404 error page, incomplete", "empty"; empty for the whole content asked for.
    std::string saveMark;
    // The file holds the server's page about its answer, not the content asked for.
    bool errorPage = false;
};
Ending EndingOf(const TransferOutcome& outcome);

// The line for the window; it starts with the verdict when there is one.
std::string OutcomeText(const TransferOutcome& outcome);

// How the transfer ended, for the log's line after it: the failure, the time-out, the
// cancel, the redirect not followed or the early close, in plain words; empty when the
// answer came whole.
std::string EndText(const TransferOutcome& outcome);

// text made fit to show: invalid UTF-8 and control, format and direction-changing
// characters each become U+FFFD; longer than maxChars code points, it is cut and ends
// with "…".
std::string DisplayText(std::string_view text, std::size_t maxChars = 512);

} // namespace qm
