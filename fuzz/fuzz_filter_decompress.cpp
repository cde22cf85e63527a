// The inflater on any bytes, in each format: the outcome never depends on
// how the input is split into reads, and data compressed here (several gzip
// members in a row included) comes back whole. The plain-text test gives the
// same verdict in pieces as whole, and as a decoder written the plain way. The same
// holds for a list of codings undone in one pass, and any bytes read as a response
// header give a bounded list of codings, or a remark in visible ASCII.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <zlib.h>

#include "codings.h"
#include "inflatecore.h"

namespace {

// Bodies that inflate to more than this are cut off with an error, so that
// a small input cannot ask for gigabytes.
constexpr size_t OutputLimit = size_t(4) << 20;
// Each stage's output pieces: small, so that a stage's full output buffer in the middle of
// its input is common (and each stage's buffer stays in the sanitizer's quick allocator).
constexpr size_t StageOutputSize = size_t(4) << 10;

struct Outcome {
    std::string out;
    bool ok;
    bool complete;
};

// Small output pieces, so that a full output buffer in the middle of the
// input is common.
Outcome inflateInPieces(decompress::Format f, const std::string& in, size_t piece,
                        size_t outputSize) {
    Outcome o{{}, true, false};
    decompress::Inflater inf(
        f,
        [&o](const unsigned char* p, size_t n) {
            if (o.out.size() + n > OutputLimit)
                return false;
            o.out.append(reinterpret_cast<const char*>(p), n);
            return true;
        },
        outputSize);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    for (size_t at = 0; at < in.size() && o.ok; at += piece)
        o.ok = inf.feed(p + at, in.size() - at < piece ? in.size() - at : piece);
    o.complete = inf.complete();
    if (o.complete && !o.ok)
        abort();
    return o;
}

// Plain text the plain way: decode each UTF-8 character, then judge it.
bool plainText(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        uint32_t cp = len == 1 ? b : b & (0xff >> (len + 1));
        for (size_t k = 1; k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (c & 0x3f);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        const bool control = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
        if (control && cp != '\t' && cp != '\n' && cp != '\f' && cp != '\r')
            return false;
        i += len;
    }
    return true;
}

// deflate's state (some 270 KiB) from one block kept for the whole run: taking it
// from the sanitizer's allocator on every call cost more than all the checks here.
// zlib is not instrumented, so nothing is lost to the sanitizer by it.
struct Arena {
    alignas(16) unsigned char block[512 << 10];
    size_t used = 0;
};

voidpf arenaAlloc(voidpf opaque, uInt items, uInt size) {
    Arena& a = *static_cast<Arena*>(opaque);
    const size_t n = (size_t(items) * size + 15) & ~size_t(15);
    if (n > sizeof a.block - a.used)
        abort();
    voidpf p = a.block + a.used;
    a.used += n;
    return p;
}

void arenaFree(voidpf, voidpf) {}

std::string compress(const std::string& data, int windowBits, int level) {
    static Arena arena;
    arena.used = 0;
    z_stream s{};
    s.zalloc = arenaAlloc;
    s.zfree = arenaFree;
    s.opaque = &arena;
    if (deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    std::string out(deflateBound(&s, data.size()) + 32, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END)
        abort();
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct Unwrapped {
    std::string out;
    decompress::Unwrapper::Result result;
    // Which stage notices a fault first may depend on the split; whether the body
    // comes out, and what comes out, may not.
    bool operator==(const Unwrapped& o) const {
        const auto done = decompress::Unwrapper::Result::Done;
        return (result == done) == (o.result == done) && (result != done || out == o.out);
    }
};

// Every reading of the stages in turn, as the filter tries them, until one is done.
Unwrapped unwrapInPieces(const std::vector<decompress::Coding>& applied, const std::string& in,
                         size_t piece) {
    Unwrapped u{{}, decompress::Unwrapper::Result::Done};
    decompress::Unwrapper unwrapper(
        applied,
        [&u](const unsigned char* p, size_t n) {
            if (u.out.size() + n > OutputLimit)
                return false;
            u.out.append(reinterpret_cast<const char*>(p), n);
            return true;
        },
        OutputLimit, StageOutputSize);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    do {
        u.out.clear();
        bool ok = true;
        for (size_t at = 0; at < in.size() && ok; at += piece)
            ok = unwrapper.Feed(p + at, in.size() - at < piece ? in.size() - at : piece);
        u.result = unwrapper.Finish();
    } while (u.result != decompress::Unwrapper::Result::Done && unwrapper.NextReading());
    return u;
}

void checkHeader(const std::string& header) {
    const decompress::ContentCodings c = decompress::ReadContentCodings(header);
    if (c.applied.size() > decompress::MaxCodings || (!c.problem.empty() && !c.applied.empty()))
        abort();
    for (char ch : c.problem)
        if (ch < 0x20 || ch > 0x7e)
            abort();
    if (c.problem.size() > 80)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    size_t piece = 1 + data[0] % 97;
    size_t outputSize = 1 + size_t(data[2]) * 61;
    int level = data[1] % 10;
    std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);

    decompress::Format formats[2];
    int count = decompress::candidateFormats(reinterpret_cast<const unsigned char*>(input.data()),
                                             input.size(), formats);
    if (count < 0 || count > 2 || (input.empty() && count != 0))
        abort();

    for (decompress::Format f :
         {decompress::Format::Gzip, decompress::Format::Zlib, decompress::Format::Raw}) {
        Outcome whole = inflateInPieces(f, input, input.size() + 1, 1 << 16);
        Outcome split = inflateInPieces(f, input, piece, outputSize);
        if (whole.complete != split.complete || (whole.complete && whole.out != split.out))
            abort();
    }

    decompress::PlainText whole, split;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(input.data());
    whole.feed(bytes, input.size());
    for (size_t at = 0; at < input.size(); at += piece)
        split.feed(bytes + at, input.size() - at < piece ? input.size() - at : piece);
    if (whole.plain() != split.plain() || whole.plain() != plainText(input))
        abort();

    std::string gz = compress(input, 16 + MAX_WBITS, level);
    struct {
        decompress::Format f;
        std::string stream;
        std::string expected;
    } trips[] = {
        {decompress::Format::Gzip, gz + compress("", 16 + MAX_WBITS, level) + gz, input + input},
        {decompress::Format::Zlib, compress(input, MAX_WBITS, level), input},
        {decompress::Format::Raw, compress(input, -MAX_WBITS, level), input},
    };
    for (const auto& t : trips) {
        Outcome o = inflateInPieces(t.f, t.stream, piece, outputSize);
        if (!o.complete || o.out != t.expected)
            abort();
        // What the filter would try on it includes the right format.
        count = decompress::candidateFormats(
            reinterpret_cast<const unsigned char*>(t.stream.data()), t.stream.size(), formats);
        bool listed = false;
        for (int i = 0; i < count; ++i)
            listed = listed || formats[i] == t.f;
        if (!listed)
            abort();
    }

    checkHeader(input);

    // Codings undone in one pass: the split changes nothing that comes out, and what is
    // coded here comes back.
    using decompress::Coding;
    const std::vector<std::vector<Coding>> lists = {{Coding::Gzip},
                                                    {Coding::Deflate},
                                                    {Coding::Gzip, Coding::Deflate},
                                                    {Coding::Deflate, Coding::Gzip}};
    const std::vector<Coding>& applied = lists[data[1] / 10 % lists.size()];
    if (!(unwrapInPieces(applied, input, input.size() + 1) ==
          unwrapInPieces(applied, input, piece)))
        abort();
    std::string coded = input;
    for (Coding c : applied)
        coded = c == Coding::Gzip ? compress(coded, 16 + MAX_WBITS, level)
                                  : compress(coded, data[2] & 1 ? MAX_WBITS : -MAX_WBITS, level);
    const Unwrapped back = unwrapInPieces(applied, coded, piece);
    // Raw deflate that is plain text is taken as the text itself, by design.
    if (back.result != decompress::Unwrapper::Result::PlainText &&
        (back.result != decompress::Unwrapper::Result::Done || back.out != input))
        abort();

    return 0;
}
