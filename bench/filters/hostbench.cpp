// The cost of the filter host: one filter call through it against the same call made in
// the process, and the host's peak memory.
//
//   bench_host HOST PLUGINS-DIR WORK-DIR CALLS [BODY.gz]
//
// The calls go to the shipped chunked decoder on a small file with no transfer encoding,
// which it leaves at once: what remains is the cost of the call itself. The hosts are
// driven by the program's own client (TPlugInHost) with the four shipped plug-ins loaded
// as the program loads them, each in a host of its own. With BODY.gz, the decompressor
// then runs over a copy of it through its host, and that host's peak resident set is
// shown again.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "plugins/pluginblocks.h"
#include "plugins/pluginfo.h"
#include "plugins/pluginhost.h"

namespace {

std::string blocks(const char* transferEncoding) {
    TUrlInfo url;
    SetFixedText(url.FullUrl, "http://127.0.0.1/page.html");
    SetFixedText(url.Protocol, "http");
    SetFixedText(url.Host, "127.0.0.1");
    SetFixedText(url.Path, "/");
    SetFixedText(url.FilePart, "page.html");
    SetFixedText(url.PathNFile, "/page.html");
    TResponseInfo response;
    SetFixedText(response.TransferEncoding, transferEncoding);
    const TFilterConfig config = EmptyFilterConfig();
    return std::string(reinterpret_cast<const char*>(&url), sizeof url) +
           std::string(reinterpret_cast<const char*>(&response), sizeof response) +
           std::string(reinterpret_cast<const char*>(&config), sizeof config);
}

// The host's peak resident set in KiB (VmHWM), or -1.
long peakKiB(pid_t pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

bool runChain(TPlugInHost& host, const std::string& file, std::vector<TFilterCall> calls) {
    QEventLoop loop;
    bool ok = false;
    host.RunChain(file, std::move(calls), [&](const TFilterOutcome& o) {
        ok = o.kind == TFilterOutcome::Kind::Completed;
        loop.quit();
    });
    loop.exec();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_host HOST PLUGINS-DIR WORK-DIR CALLS [BODY.gz]\n");
        return 2;
    }
    const std::string program = argv[1];
    const std::string plugins = std::string(argv[2]) + "/";
    const std::string file = std::string(argv[3]) + "/tmp";
    const int calls = std::atoi(argv[4]);
    {
        QFile f(QString::fromStdString(file));
        if (!f.open(QIODevice::WriteOnly) || f.write("a small body\n") < 0)
            return 2;
    }

    // In the process, as the program used to call a filter.
    void* lib = dlopen((plugins + "chunked.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto filter =
        lib ? reinterpret_cast<TQuillomereFilter>(dlsym(lib, QUILLOMERE_FILTER_EXPORT)) : nullptr;
    if (!filter)
        return 2;
    const std::string b = blocks("");
    TUrlInfo url;
    TResponseInfo response;
    TFilterConfig config;
    std::memcpy(&url, b.data(), sizeof url);
    std::memcpy(&response, b.data() + sizeof url, sizeof response);
    std::memcpy(&config, b.data() + sizeof url + sizeof response, sizeof config);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < calls; ++i)
        filter(file.c_str(), url, response, config);
    const double inProcess = t.nsecsElapsed() / 1e3 / calls;
    dlclose(lib);

    // Through the host.
    std::vector<std::unique_ptr<TPlugInInfo>> records;
    TPlugInHost host(program);
    host.OnNotice = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    QEventLoop loading;
    t.restart();
    host.Load(
        {plugins + "chunked.so", plugins + "decompress.so", plugins + "basehref.so",
         plugins + "linefilter.so"},
        [&](const std::string& path, const std::string& name, const std::string&) {
            records.push_back(std::make_unique<TPlugInInfo>());
            records.back()->Name = name;
            records.back()->FileName = path;
            return records.back().get();
        },
        [&] { loading.quit(); });
    loading.exec();
    const double startMs = t.nsecsElapsed() / 1e6;
    if (records.size() != 4)
        return 1;
    const long loadedKiB = peakKiB(host.HostPid(records[0].get()));

    std::vector<TFilterCall> chain(static_cast<std::size_t>(calls),
                                   TFilterCall{records[0].get(), b, nullptr});
    // the first call pays for the page faults
    runChain(host, file, {{records[0].get(), b, nullptr}});
    t.restart();
    if (!runChain(host, file, chain))
        return 1;
    const double throughHost = t.nsecsElapsed() / 1e3 / calls;

    std::printf("filter hosts: the 4 shipped plug-ins loaded, each in a host of its own, in "
                "%.1f ms\n",
                startMs);
    std::printf("  one call, %d calls of the chunked decoder that return at once:\n", calls);
    std::printf("  %-16s %8.1f us per call\n", "in the process", inProcess);
    std::printf("  %-16s %8.1f us per call\n", "through the host", throughHost);
    std::printf("  overhead %.3f ms per call (target < 2 ms): %s\n",
                (throughHost - inProcess) / 1e3, throughHost - inProcess < 2000 ? "ok" : "MISSED");
    std::printf("  the chunked decoder's host peak memory, loaded: %ld KiB\n", loadedKiB);

    int rc = throughHost - inProcess < 2000 ? 0 : 1;
    if (argc > 5) {
        QFile::remove(QString::fromStdString(file));
        if (!QFile::copy(argv[5], QString::fromStdString(file)))
            return 2;
        // Told of an answer that names gzip as its content coding, as nginx sends one.
        auto facts = std::make_shared<TResponseFacts>();
        facts->statusCode = 200;
        facts->header = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
        t.restart();
        if (!runChain(host, file, {{records[1].get(), blocks(""), facts}}))
            return 1;
        std::printf("  decompressor through the host on %s: %.3f s; host peak memory: %ld KiB\n",
                    argv[5], t.nsecsElapsed() / 1e9, peakKiB(host.HostPid(records[1].get())));
    }
    QFile::remove(QString::fromStdString(file));
    host.Quit();
    return rc;
}
