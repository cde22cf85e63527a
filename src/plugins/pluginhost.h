// The program's side of the filter host: what it asks of the hosts and in which order,
// and what becomes of a request when a host crashes, hangs or is stopped.
//
// Each plug-in library runs in a host process of its own, so that whatever a library does
// to its process, at any time, is pinned on that library alone. One request is with the
// hosts at a time. Loading comes first (a library whose host ended is loaded again into a
// fresh host before anything else), then the next call of a running filter chain, then
// descriptions, in the order asked. When a host ends in the middle of a request, that
// request fails and the library is loaded again (the registry's records and their
// settings are the program's and stay as they are). A library that crashes or hangs while
// being loaded the first time is left out. A host that ends outside any call (a thread of
// the library crashed, say), or while its library is loaded again, counts against that
// library: after a few such ends it is set aside for the rest of the run, the user is told
// once, and nothing more is asked of it.
//
// Every callback runs from the event loop after the host's answer has been dealt with,
// never inside a call into this class, so a callback may show a modal box or ask again.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plugins/hostprocess.h"

class TPlugInInfo;

// What a plug-in with the fourth export said of one filter call.
struct TFilterReport {
    std::string plugIn;        // its name
    std::uint32_t removed = 0; // QUILLOMERE_REMOVED_* flags
    std::string remark;        // why it left the file as it was; may be empty
};

// How a run of the filter chain ended.
struct TFilterOutcome {
    enum class Kind {
        Completed, // every filter returned
        Stopped,   // the user stopped it: the file is as the filters left it so far
        Crashed,   // the host ended during a filter call (message names the filter)
        Thrown,    // a C++ exception left a filter (message is its text)
    };
    TFilterOutcome() = default;
    TFilterOutcome(Kind k, std::string m = {}, std::string n = {})
        : kind(k), message(std::move(m)), note(std::move(n)) {}

    Kind kind = Kind::Completed;
    // For a box: what went wrong, in a sentence.
    std::string message;
    // For the download's outcome line: what the chain did not do and which filter it is
    // about, the filter's name last ("filter crashed (segmentation fault): "X""); empty
    // when every filter ran.
    std::string note;
    // The reports of the calls that returned, in chain order.
    std::vector<TFilterReport> reports;
};

// The final response of the download a chain works on, as a plug-in with the response
// export learns it (TResponseDetails).
struct TResponseFacts {
    std::int32_t statusCode = 0;     // 0 when no answer came
    std::int64_t contentLength = -1; // -1 when none was announced
    std::string finalUrl;
    std::string header; // status line and field lines as received, each ended by CR LF
};

// One filter call of a chain: the plug-in, the blocks (TUrlInfo, TResponseInfo,
// TFilterConfig) it receives, and the response (shared by the calls of one chain).
struct TFilterCall {
    TPlugInInfo* plugIn = nullptr;
    std::string blocks;
    std::shared_ptr<const TResponseFacts> response; // null: as for no answer
};

// What the description function gave, or why there is none.
struct TDescription {
    bool present = false; // the function gave a text (NULL shows as empty)
    std::string text;
    std::string error;       // not empty: the call failed, and this says how
    std::string unavailable; // not empty: the plug-in was not asked, and this says why
};

class TPlugInHost : public QObject {
    Q_OBJECT
public:
    // The bounds of a run, fixed when the object is made.
    struct Limits {
        // A library may take this long to load (its start-up code and three name calls),
        // and a description this long to come back, before its host is ended.
        int loadWaitMs = 3000;
        int describeWaitMs = 3000;
        // Unloading at the end of the run, all libraries together: destructors that take
        // longer are cut short.
        int quitWaitMs = 2000;
        // Ends of a library's host outside any call before the library is set aside.
        int deathsBeforeSetAside = 3;
    };
    // The limits each new TPlugInHost takes (tests shorten them).
    static Limits& DefaultLimits();

    explicit TPlugInHost(std::string program, QObject* parent = nullptr);
    ~TPlugInHost() override;

    const Limits& Bounds() const { return limits_; }

    // Registers the libraries at these paths, one after another. For each plug-in,
    // `accept` makes the registry's record from its path, name and entry text; `done`
    // runs when the last library has been dealt with. What went wrong on the way (a file
    // refused and why, a library left out) is told in one notice before `done`.
    using Accept = std::function<TPlugInInfo*(const std::string& path, const std::string& name,
                                              const std::string& entry)>;
    void Load(std::vector<std::string> paths, Accept accept, std::function<void()> done);
    bool Loading() const { return loading_; }

    void Describe(TPlugInInfo* info, std::function<void(const TDescription&)> done);

    // Runs the calls in order over fileName; `done` gets the outcome. A call of a plug-in
    // that is set aside, or whose host cannot start, runs nothing (the outcome's note
    // says so).
    void RunChain(std::string fileName, std::vector<TFilterCall> calls,
                  std::function<void(const TFilterOutcome&)> done);
    // From RunChain until its `done` has run.
    bool ChainRunning() const { return chain_.active; }
    // Ends the running chain: the filter that runs is stopped with its whole host.
    void StopChain();

    // Unloads every library in registration order and ends the hosts (bounded by
    // quitWaitMs); forgets every record and drops every request.
    void Quit();

    // Something the user should know: a library left out or set aside, a host that
    // cannot start.
    std::function<void(const std::string&)> OnNotice;

    // Why no host can be started (the host's program is missing or broken), or empty.
    const std::string& Unavailable() const { return unavailable_; }
    // Why this plug-in runs no more in this run, or empty.
    std::string SetAside(const TPlugInInfo* info) const;

    // The process in which this plug-in's library is loaded and called, or -1 (tests and
    // benchmarks).
    pid_t HostPid(const TPlugInInfo* info) const;
    // Nothing asked of the hosts is waiting for its answer.
    bool Idle() const {
        return busy_ == Busy::None && loads_.empty() && descs_.empty() && !chain_.active;
    }

private:
    // One library file and the host it runs in.
    struct Library {
        std::string path;
        TPlugInInfo* record = nullptr; // null until it is accepted
        std::unique_ptr<qm::HostProcess> process;
        int deaths = 0;       // its host's ends outside any call
        bool gone = false;    // refused or left out at its first loading
        std::string setAside; // not empty: why nothing more is asked of it
    };
    struct DescItem {
        TPlugInInfo* info = nullptr;
        std::function<void(const TDescription&)> done;
    };
    enum class Busy { None, Load, Describe, Filter };

    Library* LibraryOf(const TPlugInInfo* info) const;
    // Loaded in a running host and not set aside: it may be asked.
    static bool Ready(const Library* lib);
    std::string WhyNotReady(const Library* lib) const;
    void Pump();
    bool EnsureStarted(Library& lib);
    void Send(Library& lib, Busy busy, const qm::hostproto::Message& m, int timeoutMs);
    void Answer(Library& lib, const qm::hostproto::Message& m);
    void Ended(Library& lib, const qm::HostProcess::Ending& ending);
    void CountDeath(Library& lib, const std::string& what);
    void PutAside(Library& lib, const std::string& why);
    void CannotStart(const std::string& why);
    void LoadAnswered();
    void FinishChain(TFilterOutcome outcome);
    void Notice(const std::string& text);
    void Later(std::function<void()> f);

    std::string program_;
    Limits limits_;
    std::vector<std::unique_ptr<Library>> libraries_; // in load order
    Busy busy_ = Busy::None;
    Library* busyWith_ = nullptr;

    std::deque<Library*> loads_;
    bool loading_ = false;
    Accept accept_;
    std::function<void()> loadDone_;
    std::vector<std::string> loadNotices_;

    std::deque<DescItem> descs_;
    DescItem descInFlight_;

    struct Chain {
        bool active = false;
        bool finished = false; // its outcome is on its way to `done`
        bool stopping = false;
        std::string fileName;
        std::vector<TFilterCall> calls;
        std::size_t next = 0;
        std::vector<TFilterReport> reports;
        std::vector<std::string> skipped; // notes of calls that ran nothing
        std::function<void(const TFilterOutcome&)> done;
    } chain_;

    std::string unavailable_;
};
