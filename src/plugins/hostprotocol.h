// The exchange between the program and its filter host, the helper process in which the
// plug-in libraries are loaded and called (src/filterhost). Pure bytes: no Qt, no I/O.
//
// The host is started with one end of a stream socket as its descriptor 3. Both sides
// send frames, one message each:
//
//   frame   := length:u32 body            length = size of body, 1 to MaxFrame
//   body    := kind:u8 payload            the payload's layout follows from the kind
//   text    := size:u32 bytes             size at most MaxText
//   long    := size:u32 bytes             size at most MaxLongText
//   u32     := 4 bytes, little-endian; i32 the same bytes read as a signed value
//   u64     := 8 bytes, little-endian; i64 the same bytes read as a signed value
//
// From the program to the host (one request at a time; the host answers each):
//
//   'L' Load      text path             load the library at path and register it
//                                       -> 'A', 'R' or 'E'
//   'D' Describe  u32 record            call the record's description function
//                                       -> 'T' or 'E'
//   'F' Filter    u32 record, text file, blocks (2052 bytes: TUrlInfo, TResponseInfo,
//                 TFilterConfig exactly as the filter receives them), then the final
//                 response: i32 status code, i64 content length, long final URL,
//                 long header
//                                       call the record's response function, if it has
//                                       one, then its filter -> 'K' or 'E'
//   'Q' Quit                            unload every library in registration order and
//                                       end; no answer
//
// From the host to the program:
//
//   'H' Hello     u32 version           sent once, first, when the host is ready
//   'A' Accepted  u32 record, text name, text entry
//                                       the library is a plug-in: its record number (0,
//                                       1, ... in registration order), the name from the
//                                       second call of its name function and the entry
//                                       text from the third
//   'R' Refused   text reason           not a plug-in, and why in words: not a shared
//                                       library for this machine, the loader's message, a
//                                       missing export; empty when its name function gave
//                                       NULL (the library's own word). It is unloaded
//   'T' Text      u8 present (0 or 1), text
//                                       the description; present 0 for a NULL address
//   'K' Done      u8 reported (0 or 1), u32 removed, text remark
//                                       the filter returned; reported is 1 when the
//                                       plug-in has the response function, and then
//                                       removed and remark (at most MaxRemark bytes) are
//                                       what it wrote back; with reported 0 they are 0
//                                       and empty
//   'E' Thrown    text                  a C++ exception left the plug-in: its text
//
// Names and entry texts are cut to MaxName bytes, descriptions and exception texts to
// MaxWords bytes, each on a character boundary (CutText), before they are sent.
//
// The host ends with ExitChannelLost when it can no longer answer: its descriptor 3 is
// closed or no longer the socket it was given (a plug-in closed or replaced it), or the
// socket refuses what it sends. A host started otherwise than by the program ends with
// ExitBadStart, and one that receives a malformed request with ExitBadRequest.
//
// Every field has one encoding, so a message re-encodes to exactly the bytes it was read
// from. Anything else (an unknown kind, a kind of the other direction, a payload too
// short or too long for its kind, a length out of range, a flag other than 0 or 1, a Done
// that reports nothing yet carries flags or a remark) is malformed: the reader stops
// there for good, and the side that reads it ends the exchange (the program stops the
// host; the host ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qm::hostproto {

constexpr std::uint32_t Version = 3;
// Texts in messages: plug-in names, descriptions and exception texts are cut to this by
// the host; paths are far shorter.
constexpr std::size_t MaxText = std::size_t(1) << 20;
// The response's header and final URL: as long as a header the program accepts.
constexpr std::size_t MaxLongText = std::size_t(4) << 20;
// A plug-in's name as the program keeps it, and its description or an exception's text.
constexpr std::size_t MaxName = 255;
constexpr std::size_t MaxWords = 4096;
// A plug-in's remark: its 256-byte field, which it need not end with a NUL.
constexpr std::size_t MaxRemark = 256;
constexpr std::size_t BlocksSize = 1536 + 256 + 260;
// The largest body: a filter request with its path, blocks and response.
constexpr std::size_t MaxFrame = 1 + 4 + (4 + MaxText) + BlocksSize + 4 + 8 + 2 * (4 + MaxLongText);

// How the host ends on its own account (a plug-in may end it with any code).
constexpr int ExitBadStart = 2;
constexpr int ExitBadRequest = 3;
constexpr int ExitChannelLost = 120;

enum class Kind : std::uint8_t {
    Load = 'L',
    Describe = 'D',
    Filter = 'F',
    Quit = 'Q',
    Hello = 'H',
    Accepted = 'A',
    Refused = 'R',
    Text = 'T',
    Done = 'K',
    Thrown = 'E',
};

// Who reads: the host reads requests, the program reads answers.
enum class Direction { ToHost, ToProgram };

struct Message {
    Message() = default;
    explicit Message(Kind k, std::uint32_t n = 0, std::string t = {})
        : kind(k), number(n), text(std::move(t)) {}

    Kind kind = Kind::Quit;
    // Describe, Filter, Accepted: the record; Hello: the version; Done: the removed flags
    std::uint32_t number = 0;
    // Load: path; Filter: file; Accepted: name; Refused: the reason; Text, Thrown; Done:
    // the remark
    std::string text;
    std::string entry;    // Accepted: the entry text
    std::string blocks;   // Filter: BlocksSize bytes
    bool present = false; // Text: the function gave a text; Done: the plug-in reported
    // Filter: the final response of the download.
    std::int32_t status = 0;  // its status code; 0 when no answer came
    std::int64_t length = -1; // its announced body length; -1 when none
    std::string finalUrl;
    std::string header; // status line and field lines, each ended by CR LF

    bool operator==(const Message&) const = default;
};

// Whether kind is one that direction carries.
bool Carries(Direction direction, Kind kind);

// The frame of one message. Texts longer than their bound and blocks of another size are
// the caller's error: they are refused with std::length_error rather than sent malformed,
// as is a Done that reports nothing yet carries flags or a remark.
std::string Encode(const Message& message);

// A text cut to max bytes, for texts that come from a plug-in or a server.
std::string_view Capped(std::string_view text, std::size_t max = MaxText);
// A text cut to at most max bytes where a character begins: a UTF-8 sequence cut short
// goes whole. (Bytes of another encoding lose at most three more.)
std::string_view CutText(std::string_view text, std::size_t max);

// Takes the bytes of a stream as they arrive and hands out whole messages.
class Reader {
public:
    enum class Status { NeedMore, Ready, Malformed };

    explicit Reader(Direction direction) : direction_(direction) {}

    void Feed(std::string_view bytes);
    // Ready with the next message in `out`; NeedMore until a frame is whole; Malformed
    // from the first bad frame on.
    Status Next(Message& out);
    // Bytes received but not yet handed out as messages.
    std::size_t Pending() const { return buffer_.size() - at_; }

private:
    Direction direction_;
    std::string buffer_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

} // namespace qm::hostproto
