// The program's side of the filter host: what it asks of the host and in which order, and
// what becomes of a request when the host crashes, hangs or is stopped.
//
// One request is with the host at a time. Loading comes first (a fresh host loads every
// registered plug-in again before anything else), then the next call of a running filter
// chain, then descriptions, in the order asked. When the host ends in the middle of a
// request, that request fails, a fresh host is started and loads every plug-in again (the
// registry's records and their settings are the program's and stay as they are), and the
// requests that were waiting go to the fresh host. A library that crashes or hangs while
// being loaded is left out; one that does so when loaded again is left out from then on.
//
// Every callback runs from the event loop after the host's answer has been dealt with,
// never inside a call into this class, so a callback may show a modal box or ask again.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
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
    TFilterOutcome(Kind k, std::string m = {}) : kind(k), message(std::move(m)) {}

    Kind kind = Kind::Completed;
    std::string message;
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
    std::string error; // not empty: the call failed, and this says how
};

class TPlugInHost : public QObject {
    Q_OBJECT
public:
    // A library may take this long to load (its start-up code and three name calls),
    // and a description this long to come back, before the host is ended.
    static constexpr int LoadWaitMs = 3000;
    static constexpr int DescribeWaitMs = 3000;
    // Unloading at the end of the run: destructors that take longer are cut short.
    static constexpr int QuitWaitMs = 2000;

    explicit TPlugInHost(std::string program, QObject* parent = nullptr);
    ~TPlugInHost() override;

    // Registers the libraries at these paths, one after another. For each plug-in,
    // `accept` makes the registry's record from its path, name and entry text; `done`
    // runs when the last library has been dealt with.
    using Accept = std::function<TPlugInInfo*(const std::string& path, const std::string& name,
                                              const std::string& entry)>;
    void Load(std::vector<std::string> paths, Accept accept, std::function<void()> done);
    bool Loading() const { return loading_; }

    void Describe(TPlugInInfo* info, std::function<void(const TDescription&)> done);

    // Runs the calls in order over fileName; `done` gets the outcome.
    void RunChain(std::string fileName, std::vector<TFilterCall> calls,
                  std::function<void(const TFilterOutcome&)> done);
    // From RunChain until its `done` has run.
    bool ChainRunning() const { return chain_.active; }
    // Ends the running chain: the filter that runs is stopped with the whole host.
    void StopChain();

    // Unloads every library in registration order and ends the host (bounded by
    // QuitWaitMs); forgets every record and drops every request.
    void Quit();

    // Something the user should know: a library left out, a host that cannot start.
    std::function<void(const std::string&)> OnNotice;

    // The host's process id, or -1 (tests and benchmarks).
    pid_t HostPid() const { return process_.Pid(); }
    // Nothing asked of the host is waiting for its answer.
    bool Idle() const {
        return busy_ == Busy::None && loads_.empty() && descs_.empty() && !chain_.active;
    }

private:
    struct LoadItem {
        std::string path;
        TPlugInInfo* record = nullptr; // null: a new library; else loaded again
    };
    struct DescItem {
        TPlugInInfo* info = nullptr;
        std::function<void(const TDescription&)> done;
    };
    enum class Busy { None, Load, Describe, Filter };

    void Pump();
    bool EnsureStarted();
    void Answer(const qm::hostproto::Message& m);
    void Ended(const qm::HostProcess::Ending& ending);
    void LoadAnswered();
    void FinishChain(TFilterOutcome outcome);
    void Notice(const std::string& text);
    void Later(std::function<void()> f);
    void ReloadAll();
    std::string PlugInName(const TPlugInInfo* info) const;

    std::string program_;
    qm::HostProcess process_;
    Busy busy_ = Busy::None;

    std::vector<TPlugInInfo*> records_; // registry order
    std::set<const TPlugInInfo*> dead_; // failed to load again: never called
    std::deque<LoadItem> loads_;
    LoadItem loadInFlight_;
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
        std::function<void(const TFilterOutcome&)> done;
    } chain_;

    // Ends on its own with nothing asked of it: after a few in a row, no more restarts.
    int idleEnds_ = 0;
    bool givenUp_ = false;
};
