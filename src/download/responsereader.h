// Frames one HTTP/1.1 response across reads, with no sockets and no widgets:
// the engine feeds it each read and acts on what it says.
//
// - The header is kept across reads until its blank line arrives; each header
//   line is logged and scanned once, whole. A bare LF ends a header line too.
//   Field names match in any letter case. A line that starts with a blank continues
//   the field before it (an obsolete fold): the value is read with the fold as one
//   blank. Empty lines where a status line is awaited are logged and skipped.
// - Only header lines set the content length and the transfer encoding. A length that
//   is no number (signs, other characters, beyond 63 bits), or two valid lengths that
//   disagree (in one field or in several), leave no way to tell where the body ends
//   (RFC 9112 section 6.3): without a transfer coding, the response fails at the end
//   of its header and nothing of its body is handed out.
// - Interim (1xx) responses are logged and skipped; the final response decides.
// - The response is complete, by HTTP/1.1 message framing: at the end of the header
//   for 204 and 304, after the last chunk and its trailer (chunked), once the
//   announced length is in (Content-Length), or only when the server closes.
// - The body range of each read is exactly what belongs in the file: chunk framing
//   kept as sent, never a byte past the end of the message.
// - Chunk framing that does not parse is no longer interpreted: from there on every
//   byte goes to the file until the server closes, so nothing is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class ResponseReader {
public:
    // A header larger than this (interim responses included) stops the transfer
    // with an error; it also bounds the header bytes kept across reads.
    static constexpr std::size_t MaxHeaderBytes = 4u << 20;
    // A chunk-size line longer than this is taken as broken framing.
    static constexpr std::size_t MaxChunkLineBytes = 16u << 10;

    // How the body of the final response ends.
    enum class Framing {
        Header,     // the final header has not ended yet
        NoBody,     // 204, 304: the header is the whole response
        Length,     // Content-Length
        Chunked,    // Transfer-Encoding ending in chunked
        UntilClose, // anything else, and chunk framing that broke
        Failed,     // a bad length or lengths that disagree: complete at the header, no body
    };

    struct Step {
        std::size_t bodyBegin = 0; // the bytes [bodyBegin, bodyEnd) of the read go to the file
        std::size_t bodyEnd = 0;
        bool headerEnded = false; // the blank line that ends the header came in this read
    };

    // Starts a new response. The body-logging choice stays as it was.
    void Reset();

    // Whether the body's lines are logged (the default) or only the header's: a log
    // whose disk fills up stops taking body lines, and the transfer goes on.
    void SetLogBody(bool on) { logBody_ = on; }
    bool LogsBody() const { return logBody_; }

    // The pieces of the last read that carry the body's content: what the body holds
    // with the chunk framing taken off (the bytes a content digest covers). Ranges of
    // that read's data, in order, within [bodyBegin, bodyEnd).
    struct Range {
        std::size_t begin;
        std::size_t end;
    };
    const std::vector<Range>& ContentRanges() const { return content_; }

    // Takes one read. Appends its log records to log: each one is the state digit
    // (2 while the header is still open after this read, else 3), "< ", the line
    // with its LFs removed, and CR LF. Credentials (Authorization, Cookie, ...)
    // are masked. Throws qm::Error when the header exceeds MaxHeaderBytes.
    // Once the response is complete, further reads hand out and log nothing.
    Step Feed(std::string_view data, std::string& log);

    bool InBody() const;                         // the final header has ended
    bool Complete() const;                       // the response is complete by its framing
    std::int64_t ContentLength() const;          // -1 while absent
    const std::string& TransferEncoding() const; // last field value, at most 255 bytes
    std::uint64_t BodyBytes() const;             // bytes handed out for the file so far
    int StatusCode() const;                      // of the response being read; 0 if unknown
    // The final response's status line and Content-Type value (each at most 255 bytes,
    // a CR inside read as a blank); empty until the final header has them. Field
    // values here are trimmed, their folds read as one blank.
    const std::string& StatusLine() const;
    const std::string& ContentType() const;
    // The response's header as received: its status line and field lines (folded ones
    // included, credentials too), each ended by CR LF, without the blank line that ends
    // it. An interim response's header is dropped when it ends. At most MaxHeaderBytes.
    const std::string& HeaderText() const;
    // The final response's Location value, trimmed; empty until the final header has one.
    const std::string& Location() const;
    Framing BodyFraming() const;
    // Why the framing failed, in plain words; empty unless BodyFraming() is Failed.
    std::string FramingError() const;
    // Bytes of the body's content handed out so far: the body without its chunk framing.
    std::uint64_t ContentBytes() const;
    // Where the last whole chunk of a chunked body ended: the body bytes up to there
    // (framing included) and the content they carry. A cut body can be taken up again
    // from there. Both 0 before the first chunk has ended.
    std::uint64_t ChunkBoundaryBytes() const { return boundaryWire_; }
    std::uint64_t ChunkBoundaryContent() const { return boundaryContent_; }
    // The final response named chunked as its last transfer coding.
    bool TransferChunked() const { return encodingChunked_; }
    // Memory kept for a header line whose end has not arrived; never above MaxHeaderBytes.
    std::size_t HeldHeaderBytes() const;

private:
    enum class Chunk : std::uint8_t {
        SizeStart,    // first hex digit of a chunk-size line
        SizeDigits,   // more hex digits
        SizeAfter,    // blanks after the size
        Extension,    // ";" and what follows, to the line end
        SizeLF,       // the LF after the CR of a chunk-size line
        Data,         // chunk data
        DataCR,       // the CR LF after chunk data
        DataLF,       //
        TrailerStart, // start of a trailer line, or of the final blank line
        TrailerLine,  // inside a trailer line
        TrailerLF,    // the LF of the final blank line
    };

    // The value of a field the reader interprets, taken as its line and then each
    // folded continuation come in. It keeps only what the field's meaning needs, so
    // a value folded over megabytes costs no memory.
    class FieldValue {
    public:
        enum class Kind : std::uint8_t { None, Length, Type, Encoding };
        void Start(Kind kind);
        void Add(std::string_view text); // value text of a field line or a continuation
        void Fold();                     // a fold between two lines: one blank
        Kind Which() const { return kind_; }
        // Of the trimmed value, the fold read as one blank:
        const std::string& Shown() const; // the first 255 bytes, a CR as a blank
        std::int64_t Length() const;      // a number or a list of equal numbers; else -1
        bool HasItem() const;             // the list has a non-empty item
        bool LastItemChunked() const;     // the last non-empty item is "chunked"
        // Two valid numbers of the list that differ: true, with the first two of them.
        bool Conflict(std::int64_t& first, std::int64_t& second) const;

    private:
        void flushBlanks();
        void endItem();

        Kind kind_ = Kind::None;
        std::string shown_;
        std::string blanks_;        // blanks after the last non-blank, at most 255 of them
        bool blanksFolded_ = false; // a fold among them: they read as one blank
        // Length: items of digits between commas, blanks only around them.
        enum class Num : std::uint8_t { Before, Digits, After, Bad } num_ = Num::Before;
        std::int64_t numValue_ = -1; // the value all items so far agree on
        std::int64_t numItem_ = 0;
        bool conflict_ = false; // two valid items differed
        std::int64_t conflictWith_ = 0;
        // The list item being read, enough of it to tell "chunked": its first bytes
        // from its first non-blank, its size, and blanks not yet known to be inside it.
        char item_[8] = {};
        std::size_t itemSize_ = 0;
        std::size_t itemBlanks_ = 0;
        bool hasItem_ = false;
        bool lastChunked_ = false;
    };

    std::size_t feedHeader(std::string_view data, std::string& log);
    bool headerLine(std::string_view line, std::string& log);
    void endOfField();
    void endOfHeaderSection();
    std::size_t feedChunked(std::string_view data, std::size_t pos);
    void lengthsDisagree(std::int64_t first, std::int64_t second);
    bool chunkByte(unsigned char c);
    [[noreturn]] void headerTooLarge();

    std::string partial_; // header bytes of a line whose end has not arrived
    std::string transferEncoding_;
    std::string statusLine_;
    std::string contentType_;
    FieldValue field_; // the interpreted field that a folded line may still continue
    std::string location_;
    std::string header_;
    std::uint64_t headerBytes_ = 0; // bytes of complete header lines so far
    std::uint64_t bodyBytes_ = 0;
    std::uint64_t chunkSize_ = 0;         // size being read, then the data left of the chunk
    std::uint64_t contentBytes_ = 0;      // chunk data handed out so far
    std::uint64_t boundaryWire_ = 0;      // body bytes up to the end of the last whole chunk
    std::uint64_t boundaryContent_ = 0;   // and the chunk data among them
    std::int64_t conflict_[2] = {-1, -1}; // two lengths that disagree
    std::size_t chunkLineBytes_ = 0;
    std::int64_t contentLength_ = -1;
    int status_ = 0;
    Framing framing_ = Framing::Header;
    Chunk chunk_ = Chunk::SizeStart;
    bool atStatusLine_ = true;
    bool complete_ = false;
    bool lengthInvalid_ = false;  // some length line was invalid or disagreed
    bool lengthConflict_ = false; // two valid lengths disagreed
    bool lengthBad_ = false;      // a length was no number
    std::string badLength_;       // the first such length, as shown
    bool encodingSeen_ = false;
    bool encodingChunked_ = false; // the final transfer coding is chunked
    bool maskingField_ = false;    // continuation lines of a masked field stay masked
    bool failed_ = false;
    bool logBody_ = true;
    std::vector<Range> content_;
};

} // namespace qm
