// The content codings a response names, and undoing them, the last applied first, in
// one pass over the body with constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inflatecore.h"

namespace decompress {

enum class Coding { Gzip, Deflate };

// A body coded more often than this is not undone: each coding may cost another pass.
constexpr std::size_t MaxCodings = 4;
static_assert(MaxCodings < 10, "said in one digit");

struct ContentCodings {
    std::vector<Coding> applied; // in the order the server applied them
    // Why they cannot be undone, in a few words ("unknown content coding br"); empty
    // when they can (or when there is none).
    std::string problem;
};

// Reads the Content-Encoding fields of a response header, then the codings of its
// Transfer-Encoding fields other than a final "chunked" (applied after the content
// codings, and left on the body by the chunk decoder): the status line, then field lines
// ended by CR LF (a bare LF ends one too; a line that starts with a blank continues the
// field before it). Field names match in any letter case, with no blank before the colon.
// Every field's list makes one list; empty items and "identity" are dropped; "gzip" and
// "x-gzip" are gzip and "deflate" is deflate, in any letter case.
ContentCodings ReadContentCodings(std::string_view header);

// Undoes the codings of one body fed in pieces, the last applied first: each stage's
// output is the input of the stage that undoes the coding applied before it. A gzip
// stage reads gzip members; a deflate stage reads zlib (HTTP's deflate) when its first
// two bytes are a zlib header, else raw deflate, which servers send too. A raw deflate
// stream that is plain text is taken as text (see PlainText), not as deflate. Since raw
// deflate can open like a zlib header, a failed attempt may be followed by another that
// reads such a stage as raw deflate (NextReading).
class Unwrapper {
public:
    enum class Result {
        Done,        // every coding undone, checksums verified
        CutShort,    // a stream ended before its end
        BadChecksum, // a CRC, an Adler-32 or a length did not match
        Damaged,     // data that is no such stream, or bytes after its end
        PlainText,   // raw deflate that is plain text
        OverLimit,   // a stage gave more than stageLimit bytes
        Output,      // the sink refused the output
    };

    // Every stage may give at most stageLimit bytes (0: no limit), in pieces of at most
    // outputSize bytes.
    Unwrapper(std::vector<Coding> applied, Inflater::Sink sink, std::uint64_t stageLimit = 0,
              std::size_t outputSize = Inflater::DefaultOutputSize);
    ~Unwrapper();
    Unwrapper(const Unwrapper&) = delete;
    Unwrapper& operator=(const Unwrapper&) = delete;

    // The next piece of the body; false once the attempt has failed.
    bool Feed(const unsigned char* p, std::size_t n);
    // The end of the body: how the attempt went.
    Result Finish();
    // Sets up the next reading of the stages after a failed attempt, for the body to be
    // fed again from its start; false when every reading has been tried.
    bool NextReading();

private:
    class Stage;
    void Begin();
    bool Pass(std::size_t stage, const unsigned char* p, std::size_t n);

    std::vector<Coding> stagesCodings_; // the last applied first
    Inflater::Sink sink_;
    std::uint64_t stageLimit_;
    std::size_t outputSize_;
    std::vector<int> choices_; // per stage: 0 its first reading, 1 the other
    std::vector<std::unique_ptr<Stage>> stages_;
};

} // namespace decompress
