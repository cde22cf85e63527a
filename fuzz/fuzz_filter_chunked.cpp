// The chunked decoder on any bytes: the outcome never depends on how the
// input is split into reads, a body that fails to decode is never reported
// complete, and a body framed here with extensions and trailers comes back
// whole.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chunkdecode.h"

namespace {

struct Outcome {
    std::string body;
    bool failed;
    bool complete;
    bool operator==(const Outcome&) const = default;
};

// Decodes `in` in pieces whose sizes cycle through `sizes` (0: all at once).
Outcome decodeInPieces(std::string in, const uint8_t* sizes, size_t nsizes) {
    chunked::Decoder d;
    Outcome o{{}, false, false};
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
        size_t n = nsizes == 0 ? in.size() : 1 + sizes[i % nsizes] % 64;
        if (n > in.size() - at)
            n = in.size() - at;
        size_t got = d.decode(in.data() + at, n);
        if (got > n)
            abort();
        o.body.append(in.data() + at, got);
        at += n;
    }
    o.failed = d.failed();
    o.complete = d.complete();
    if (o.failed && o.complete)
        abort();
    return o;
}

std::string hex(size_t n) {
    static const char digits[] = "0123456789aBcDeF";
    std::string s;
    do {
        s.insert(s.begin(), digits[n % 16]);
        n /= 16;
    } while (n != 0);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint8_t* sizes = data;
    std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);

    (void)chunked::namesChunked(input);

    Outcome whole = decodeInPieces(input, nullptr, 0);
    if (!(decodeInPieces(input, sizes, 4) == whole))
        abort();
    if (whole.complete && whole.body.size() > input.size())
        abort();

    // The same bytes as a body, framed with chunk sizes taken from the first
    // bytes, an extension, a trailer field and LF-only lines now and then.
    std::string framed;
    size_t at = 0;
    for (size_t i = 0; at < input.size(); ++i) {
        size_t n = 1 + sizes[i % 4];
        if (n > input.size() - at)
            n = input.size() - at;
        framed += hex(n) + (i % 3 == 1 ? " ;ext=\"a;b\"" : "") + (i % 5 == 2 ? "\n" : "\r\n");
        framed.append(input, at, n);
        framed += "\r\n";
        at += n;
    }
    framed += "0\r\nX-Trailer: yes\r\n\r\n";
    Outcome back = decodeInPieces(framed, sizes + 1, 3);
    if (!back.complete || back.body != input)
        abort();
    return 0;
}
