// The filter host: the helper process in which the program loads and calls its plug-ins,
// so that a plug-in that crashes, hangs or ends its process costs that call and never the
// program. The program starts it beside itself as
//
//   quillomere-filterhost PROGRAM-PID
//
// with one end of a stream socket as descriptor 3, and exchanges the messages of
// plugins/hostprotocol.h over it, one request at a time. The host inherits the program's
// environment, working folder and standard streams, so a plug-in sees what it would see
// inside the program. It ends when asked to, when the program closes its end, or (by the
// kernel) when the program ends.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plugins/hostprotocol.h"
#include "plugins/pluginfo.h"

namespace {

namespace hp = qm::hostproto;

constexpr int Channel = 3;

std::vector<std::unique_ptr<TPlugInInfo>> records;

void send(const hp::Message& m) {
    const std::string frame = hp::Encode(m);
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(Channel, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(4); // the program is gone
        done += static_cast<std::size_t>(n);
    }
}

void sendText(hp::Kind kind, const char* text, bool present = true) {
    hp::Message m;
    m.kind = kind;
    m.present = present && text != nullptr;
    m.text = std::string(hp::Capped(text ? text : ""));
    send(m);
}

// The text the program's error box shows for an exception that left a plug-in.
std::string exceptionText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "Erreur inconnue";
    }
}

template <class F> F lookUp(void* handle, const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
}

// Loads and registers one library: the name function is called three times, as the
// program always did (is it a plug-in, the record's name, the entry's text).
void load(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        send(hp::Message(hp::Kind::Refused));
        return;
    }
    auto nameFunc = lookUp<TQuillomerePlugInName>(handle, QUILLOMERE_NAME_EXPORT);
    auto filterFunc = lookUp<TQuillomereFilter>(handle, QUILLOMERE_FILTER_EXPORT);
    auto descFunc = lookUp<TQuillomerePlugInDesc>(handle, QUILLOMERE_DESC_EXPORT);
    std::unique_ptr<TPlugInInfo> info;
    try {
        if (!nameFunc || !filterFunc || !descFunc || !nameFunc()) {
            dlclose(handle);
            send(hp::Message(hp::Kind::Refused));
            return;
        }
        // From here the record owns the handle and unloads it when freed.
        info = std::make_unique<TPlugInInfo>(handle, nameFunc, filterFunc, descFunc, path);
        info->ResponseFunc = lookUp<TQuillomereResponse>(handle, QUILLOMERE_RESPONSE_EXPORT);
        const char* entry = nameFunc();
        hp::Message m;
        m.kind = hp::Kind::Accepted;
        m.number = static_cast<std::uint32_t>(records.size());
        m.text = std::string(hp::Capped(info->Name));
        m.entry = std::string(hp::Capped(entry ? entry : ""));
        records.push_back(std::move(info));
        send(m);
    } catch (...) {
        const std::string text = exceptionText(std::current_exception());
        if (info)
            info.reset();
        else
            dlclose(handle);
        sendText(hp::Kind::Thrown, text.c_str());
    }
}

TPlugInInfo& record(std::uint32_t number) {
    if (number >= records.size())
        _exit(3); // the program asked for a record it was never given
    return *records[number];
}

void describe(std::uint32_t number) {
    TPlugInInfo& info = record(number);
    try {
        const char* text = info.DescFunc();
        sendText(hp::Kind::Text, text);
    } catch (...) {
        sendText(hp::Kind::Thrown, exceptionText(std::current_exception()).c_str());
    }
}

// A plug-in with the response function is told of the response before its filter runs,
// and what it wrote back goes to the program with the answer.
void filter(const hp::Message& m) {
    TPlugInInfo& info = record(m.number);
    TUrlInfo url;
    TResponseInfo response;
    TFilterConfig config;
    std::memcpy(&url, m.blocks.data(), sizeof url);
    std::memcpy(&response, m.blocks.data() + sizeof url, sizeof response);
    std::memcpy(&config, m.blocks.data() + sizeof url + sizeof response, sizeof config);
    TResponseDetails details;
    std::memset(&details, 0, sizeof details);
    details.Size = sizeof details;
    details.StatusCode = m.status;
    details.ContentLength = m.length;
    details.FinalUrl = m.finalUrl.c_str();
    details.Header = m.header.c_str();
    details.HeaderSize = m.header.size();
    try {
        if (info.ResponseFunc)
            info.ResponseFunc(&details);
        info.FilterFunc(m.text.c_str(), url, response, config);
        hp::Message done(hp::Kind::Done);
        if (info.ResponseFunc) {
            done.present = true;
            done.number = details.Removed;
            done.text.assign(details.Remark, strnlen(details.Remark, sizeof details.Remark));
        }
        send(done);
    } catch (...) {
        sendText(hp::Kind::Thrown, exceptionText(std::current_exception()).c_str());
    }
}

// Frees the records one by one from the first, each unloading its library, and ends.
[[noreturn]] void quit() {
    for (auto& info : records)
        info.reset();
    records.clear();
    std::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    static_assert(sizeof(TUrlInfo) + sizeof(TResponseInfo) + sizeof(TFilterConfig) ==
                  hp::BlocksSize);
    static_assert(sizeof(TResponseDetails::Remark) == hp::MaxRemark);
    // Ends with the program, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || std::strtol(argv[1], nullptr, 10) != static_cast<long>(getppid())) {
        std::fputs("quillomere-filterhost: started by Quillomere only\n", stderr);
        return 2;
    }
    // Programs a plug-in starts do not inherit the channel.
    if (fcntl(Channel, F_SETFD, FD_CLOEXEC) != 0)
        return 2;

    send(hp::Message(hp::Kind::Hello, hp::Version));
    hp::Reader reader(hp::Direction::ToHost);
    std::unique_ptr<char[]> buf(new char[64 << 10]);
    for (;;) {
        const ssize_t n = ::read(Channel, buf.get(), 64 << 10);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            quit(); // the program closed its end
        reader.Feed(std::string_view(buf.get(), static_cast<std::size_t>(n)));
        hp::Message m;
        for (;;) {
            const hp::Reader::Status s = reader.Next(m);
            if (s == hp::Reader::Status::NeedMore)
                break;
            if (s == hp::Reader::Status::Malformed)
                _exit(3);
            switch (m.kind) {
            case hp::Kind::Load:
                load(m.text);
                break;
            case hp::Kind::Describe:
                describe(m.number);
                break;
            case hp::Kind::Filter:
                filter(m);
                break;
            case hp::Kind::Quit:
                quit();
            default:
                _exit(3);
            }
        }
    }
}
