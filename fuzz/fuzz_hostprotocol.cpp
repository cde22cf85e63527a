// The filter host's messages on any bytes, read by either side: the messages handed out
// never depend on how the bytes are split into reads, each re-encodes to exactly the
// bytes it was read from, a reader that found a bad frame stays stopped, and the bytes
// it holds never exceed what it was fed.
//
// Input: byte 0 chooses the reader (even: the host's, odd: the program's) and in its
// upper 4 bits the number n of read sizes that follow; each of the next n bytes is a read
// size minus 1. The sizes are used in turn until the rest of the input is fed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/hostprotocol.h"

namespace {

namespace hp = qm::hostproto;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "host protocol: %s\n", what);
        std::abort();
    }
}

struct Outcome {
    std::vector<hp::Message> messages;
    std::string consumed; // the messages' frames, re-encoded
    bool malformed = false;
};

Outcome read(hp::Direction direction, std::string_view data,
             const std::vector<std::size_t>& sizes) {
    Outcome o;
    hp::Reader reader(direction);
    std::size_t at = 0;
    std::size_t fed = 0;
    for (std::size_t k = 0; at < data.size(); ++k) {
        const std::size_t n = sizes.empty() ? data.size() : sizes[k % sizes.size()];
        const std::string_view piece = data.substr(at, n);
        at += piece.size();
        reader.Feed(piece);
        fed += piece.size();
        hp::Message m;
        hp::Reader::Status s;
        while ((s = reader.Next(m)) == hp::Reader::Status::Ready) {
            check(hp::Carries(direction, m.kind), "a message of the other direction");
            const std::string again = hp::Encode(m);
            o.consumed += again;
            o.messages.push_back(std::move(m));
        }
        if (s == hp::Reader::Status::Malformed) {
            o.malformed = true;
            reader.Feed("\x01\x00\x00\x00K");
            check(reader.Next(m) == hp::Reader::Status::Malformed, "a stopped reader went on");
            break;
        }
        check(reader.Pending() + o.consumed.size() == fed, "bytes lost or made up");
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const hp::Direction direction = data[0] & 1 ? hp::Direction::ToProgram : hp::Direction::ToHost;
    std::size_t count = data[0] >> 4;
    std::size_t at = 1;
    std::vector<std::size_t> sizes;
    for (; count > 0 && at < size; --count, ++at)
        sizes.push_back(std::size_t(data[at]) + 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data) + at, size - at);

    const Outcome whole = read(direction, bytes, {});
    const Outcome pieces = read(direction, bytes, sizes);
    check(whole.messages == pieces.messages, "the split changed the messages");
    check(whole.malformed == pieces.malformed, "the split changed the verdict");
    // Every field has one encoding: the messages are exactly the bytes they came from.
    check(bytes.substr(0, whole.consumed.size()) == whole.consumed,
          "a message re-encodes otherwise");
    return 0;
}
