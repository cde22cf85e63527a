// The bench's helper: makes the bodies, and runs one filter on a file the way
// the program does (dlopen, the export found by name, blocks by value).
//
//   bench_filter make-gzip OUT BYTES     pseudo-text, gzip -6, until OUT has BYTES
//   bench_filter make-chunked OUT BYTES  pseudo-text in chunks of 1 byte to 64 KiB,
//                                           and the text alone in OUT.body
//   bench_filter run PLUGIN.so FILE [TRANSFER-ENCODING [CONTENT-ENCODING]]
//                                        tells the plug-in of an answer with those
//                                        fields (when it has the response export),
//                                        prints the seconds the call took, then
//                                        the seconds its unloading took
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <zlib.h>

#include "quillomere/plugin.h"

namespace {

struct Rng {
    uint64_t s = 0x9e3779b97f4a7c15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Text with the statistics of a page more than of noise: a vocabulary used
// unevenly, numbers, some markup, lines of varied length.
class TextSource {
public:
    TextSource() {
        for (int i = 0; i < 4000; ++i) {
            std::string w;
            int len = 2 + static_cast<int>(rng_.below(9));
            for (int k = 0; k < len; ++k)
                w += static_cast<char>('a' + rng_.below(26));
            words_.push_back(w);
        }
    }
    // Appends about n bytes.
    void fill(std::string& out, std::size_t n) {
        static const char* tags[] = {"<p>",  "</p>", "<a href=\"/x/", "\">", "</a>",
                                     "<li>", "<td>", "</td>",         "<b>", "</b>"};
        std::size_t target = out.size() + n;
        std::size_t line = 0;
        while (out.size() < target) {
            uint32_t r = rng_.below(100);
            if (r < 8) {
                out += tags[rng_.below(10)];
            } else if (r < 14) {
                out += std::to_string(rng_.next() % 100000);
            } else {
                // Squared uniform: a few words are common, most are rare.
                uint64_t u = rng_.below(65536);
                out += words_[(u * u * words_.size()) >> 32];
            }
            out += ' ';
            if (++line > 8 + rng_.below(10)) {
                out += '\n';
                line = 0;
            }
        }
    }

private:
    Rng rng_;
    std::vector<std::string> words_;
};

int makeGzip(const char* path, uint64_t bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return 1;
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    TextSource text;
    std::string in;
    std::vector<unsigned char> out(1 << 20);
    uint64_t written = 0;
    bool last = false;
    while (!last) {
        in.clear();
        text.fill(in, 1 << 20);
        // The last text once the output is within what one more piece adds.
        last = written + (1 << 19) >= bytes;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        int flush = last ? Z_FINISH : Z_NO_FLUSH;
        int ret;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            ret = deflate(&z, flush);
            std::size_t n = out.size() - z.avail_out;
            if (std::fwrite(out.data(), 1, n, f) != n)
                return 1;
            written += n;
        } while (z.avail_out == 0 || (last && ret != Z_STREAM_END));
    }
    deflateEnd(&z);
    return std::fclose(f) == 0 ? 0 : 1;
}

int makeChunked(const char* path, uint64_t bytes) {
    FILE* f = std::fopen(path, "wb");
    FILE* plain = std::fopen((std::string(path) + ".body").c_str(), "wb");
    if (!f || !plain)
        return 1;
    TextSource text;
    Rng sizes;
    std::string body;
    uint64_t written = 0;
    while (written < bytes) {
        std::size_t n = 1 + sizes.below(65536);
        if (n > bytes - written)
            n = static_cast<std::size_t>(bytes - written);
        if (body.size() < n)
            text.fill(body, 1 << 20);
        char head[32];
        int h = std::snprintf(head, sizeof head, "%zx\r\n", n);
        std::fwrite(head, 1, static_cast<std::size_t>(h), f);
        std::fwrite(body.data(), 1, n, f);
        std::fwrite(body.data(), 1, n, plain);
        std::fwrite("\r\n", 1, 2, f);
        body.erase(0, n);
        written += n;
    }
    std::fputs("0\r\n\r\n", f);
    return std::fclose(f) == 0 && std::fclose(plain) == 0 ? 0 : 1;
}

TFixedText fixed(const char* s) {
    TFixedText t{};
    std::size_t n = std::strlen(s);
    t.Length = static_cast<uint8_t>(n > 255 ? 255 : n);
    std::memcpy(t.Chars, s, t.Length);
    return t;
}

int runFilter(const char* plugin, const char* file, const char* te, const char* ce) {
    void* lib = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto filter = reinterpret_cast<TQuillomereFilter>(dlsym(lib, QUILLOMERE_FILTER_EXPORT));
    if (!filter)
        return 1;
    TUrlInfo url{};
    url.Protocol = fixed("http");
    url.Host = fixed("127.0.0.1");
    url.Path = fixed("/");
    url.PathNFile = fixed("/");
    TResponseInfo response{};
    response.TransferEncoding = fixed(te);
    TFilterConfig config{};
    std::string header = "HTTP/1.1 200 OK\r\n";
    if (*te)
        header += std::string("Transfer-Encoding: ") + te + "\r\n";
    if (*ce)
        header += std::string("Content-Encoding: ") + ce + "\r\n";
    TResponseDetails details{};
    details.Size = sizeof details;
    details.StatusCode = 200;
    details.ContentLength = -1;
    details.FinalUrl = "http://127.0.0.1/";
    details.Header = header.c_str();
    details.HeaderSize = header.size();
    auto told = reinterpret_cast<TQuillomereResponse>(dlsym(lib, QUILLOMERE_RESPONSE_EXPORT));
    // The call is what the program waits for before it shows the result; the
    // unloading after it waits for whatever the filter left to finish.
    auto t0 = std::chrono::steady_clock::now();
    if (told)
        told(&details);
    filter(file, url, response, config);
    auto t1 = std::chrono::steady_clock::now();
    dlclose(lib);
    auto t2 = std::chrono::steady_clock::now();
    std::printf("%.6f %.6f\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make-gzip" && argc == 4)
        return makeGzip(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (cmd == "make-chunked" && argc == 4)
        return makeChunked(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (cmd == "run" && argc >= 4 && argc <= 6)
        return runFilter(argv[2], argv[3], argc >= 5 ? argv[4] : "", argc == 6 ? argv[5] : "");
    std::fprintf(stderr, "usage: %s make-gzip|make-chunked OUT BYTES | run PLUGIN FILE [TE [CE]]\n",
                 argv[0]);
    return 2;
}
