/*
 * Runs each plug-in library in a host process of its own and keeps at most one request outstanding
 * among them all. Load, Describe and RunChain queue work; Pump sends the next item while busy_ is
 * None, taking loads first, then the filter chain, then descriptions. Answer or Ended frees busy_,
 * records the result and pumps again. Completion callbacks and notices go out from the event loop
 * through Later. A library whose host dies is queued for loading again or set aside, and its
 * record stays in place with HostIndex at -1.
 */
#include "plugins/pluginhost.h"

#include <QElapsedTimer>
#include <algorithm>

#include "platform/qt_errorguard.h"
#include "plugins/pluginfo.h"

namespace hp = qm::hostproto;
using Ending = qm::HostProcess::Ending;

namespace {

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string seconds(int ms) {
    // Rounds up, so that a limit is not stated shorter than it is: 1500 ms reads as 2 s, 1000 ms
    // as 1 s.
    const int s = (ms + 999) / 1000;
    return std::to_string(s) + " s";
}

// What a plug-in did to its host, for the messages: "crashed (segmentation fault)".
std::string whatHappened(const Ending& e) {
    switch (e.kind) {
    case Ending::Kind::Signal:
        return "crashed (" + qm::DescribeEnding(e) + ")";
    case Ending::Kind::Exit:
        return "ended its process (" + qm::DescribeEnding(e) + ")";
    case Ending::Kind::Broken:
        return "broke the filter host's link with the program";
    case Ending::Kind::ChannelClosed:
        return "closed the filter host's channel to the program";
    // Ended words the timeout of a load or a description itself, naming the limit that ran out.
    case Ending::Kind::Timeout:
    case Ending::Kind::Stopped:
        break;
    }
    return "was stopped";
}

const char* const StoppedMessage = "Filters stopped; the file is as the filters left it.";

} // namespace

TPlugInHost::Limits& TPlugInHost::DefaultLimits() {
    static Limits limits;
    return limits;
}

TPlugInHost::TPlugInHost(std::string program, QObject* parent)
    : QObject(parent), program_(std::move(program)), limits_(DefaultLimits()) {}

TPlugInHost::~TPlugInHost() = default;

// Runs f from the event loop, after the present call has returned, so a callback may call this
// object again without meeting half-changed state. Qt drops the queued call if this object is
// destroyed first.
void TPlugInHost::Later(std::function<void()> f) {
    QMetaObject::invokeMethod(
        this, [f = std::move(f)] { qm::guarded(f); }, Qt::QueuedConnection);
}

void TPlugInHost::Notice(const std::string& text) {
    // While the folder is being loaded, everything goes into one notice at its end.
    if (loading_) {
        loadNotices_.push_back(text);
        return;
    }
    Later([this, text] {
        if (OnNotice)
            OnNotice(text);
    });
}

TPlugInHost::Library* TPlugInHost::LibraryOf(const TPlugInInfo* info) const {
    // Needed for more than safety of the caller: libraries not accepted yet have a null record,
    // and a null info would match the first of them.
    if (!info)
        return nullptr;
    for (const auto& lib : libraries_)
        if (lib->record == info)
            return lib.get();
    return nullptr;
}

// HostIndex is -1 from the end of a host until its library has been accepted again, so a process
// that runs but has not finished reloading does not count as ready.
bool TPlugInHost::Ready(const Library* lib) {
    return lib && lib->record && lib->record->HostIndex >= 0 && lib->setAside.empty() &&
           lib->process && lib->process->Running();
}

// The library's own reason comes before the general one, because a library that was set aside
// would not run even if hosts could be started.
std::string TPlugInHost::WhyNotReady(const Library* lib) const {
    if (lib && !lib->setAside.empty())
        return "Set aside until Quillomere starts again: " + lib->setAside + ".";
    if (!unavailable_.empty())
        return "Not running: " + unavailable_ + ".";
    return "Not running.";
}

std::string TPlugInHost::SetAside(const TPlugInInfo* info) const {
    const Library* lib = LibraryOf(info);
    return lib ? lib->setAside : std::string();
}

pid_t TPlugInHost::HostPid(const TPlugInInfo* info) const {
    const Library* lib = LibraryOf(info);
    if (!lib || !lib->process || !lib->process->Running())
        return -1;
    return lib->process->WorkerPid();
}

void TPlugInHost::Load(std::vector<std::string> paths, Accept accept, std::function<void()> done) {
    accept_ = std::move(accept);
    loadDone_ = std::move(done);
    loading_ = true;
    for (std::string& p : paths) {
        auto lib = std::make_unique<Library>();
        lib->path = std::move(p);
        // The queue holds plain pointers. They stay valid because libraries_ owns each Library
        // through a unique_ptr, so the objects do not move when the container grows.
        loads_.push_back(lib.get());
        libraries_.push_back(std::move(lib));
    }
    LoadAnswered(); // nothing to load: done at once
    Pump();
}

void TPlugInHost::Describe(TPlugInInfo* info, std::function<void(const TDescription&)> done) {
    // The answer can be long in coming: Pump gets to descriptions after queued loads and after the
    // filters of a running chain.
    descs_.push_back({info, std::move(done)});
    Pump();
}

void TPlugInHost::RunChain(std::string fileName, std::vector<TFilterCall> calls,
                           std::function<void(const TFilterOutcome&)> done) {
    // Overwrites the state of any earlier chain, its callback included, so a new chain may be
    // started only after the previous one has delivered its outcome.
    chain_ = Chain{};
    chain_.active = true;
    chain_.fileName = std::move(fileName);
    chain_.calls = std::move(calls);
    chain_.done = std::move(done);
    Pump();
}

void TPlugInHost::StopChain() {
    if (!chain_.active || chain_.finished || chain_.stopping)
        return;
    // Set before the kill, so that Ended words the result as a stop and not as a crash.
    chain_.stopping = true;
    if (busy_ == Busy::Filter && busyWith_) {
        busyWith_->process->Kill(Ending::Kind::Stopped); // Ended() finishes the chain
        return;
    }
    // No filter is in flight, for instance because the chain waits behind a load, so there is no
    // host to end and the chain finishes here.
    FinishChain({TFilterOutcome::Kind::Stopped, StoppedMessage, "filters stopped"});
}

// The chain stays active until the queued call below has run. Meanwhile finished keeps Pump from
// sending more filters and StopChain from ending the chain a second time.
void TPlugInHost::FinishChain(TFilterOutcome outcome) {
    chain_.finished = true;
    chain_.calls.clear();
    outcome.reports = std::move(chain_.reports);
    // Filters that ran nothing are said too, after what ended the chain.
    for (const std::string& s : chain_.skipped)
        outcome.note += (outcome.note.empty() ? "" : "; ") + s;
    Later([this, outcome] {
        // Taken out before chain_ is reset, and called last, so that the callback may itself start
        // the next chain.
        auto done = std::move(chain_.done);
        chain_ = Chain{};
        Pump(); // what waited for the chain goes on, whatever `done` does
        if (done)
            done(outcome);
    });
}

void TPlugInHost::Quit() {
    // One after another, in registration order, within one bound for them all.
    QElapsedTimer clock;
    clock.start();
    // Each host gets what is left of the common limit. With a limit of 2000 ms and 1500 ms already
    // spent, the next host gets 500 ms; once the limit has passed, the rest get 0.
    for (const auto& lib : libraries_)
        if (lib->process)
            lib->process->Quit(std::max<int>(0, limits_.quitWaitMs - int(clock.elapsed())));
    // busyWith_ and loads_ point into these objects, so they are reset along with them.
    libraries_.clear();
    busy_ = Busy::None;
    busyWith_ = nullptr;
    loads_.clear();
    loading_ = false;
    loadNotices_.clear();
    // Descriptions still waiting are dropped without a callback, whereas an unfinished chain is
    // still given an outcome below.
    descs_.clear();
    descInFlight_ = {};
    if (chain_.active && !chain_.finished)
        FinishChain({TFilterOutcome::Kind::Stopped, StoppedMessage, "filters stopped"});
}

// No host can be started: nothing more is loaded, and the libraries whose hosts still run
// go on.
void TPlugInHost::CannotStart(const std::string& why) {
    // The failure is announced once; later calls change nothing.
    if (!unavailable_.empty())
        return;
    unavailable_ = "the filter host cannot start";
    bool anyRuns = false;
    for (const auto& lib : libraries_)
        anyRuns = anyRuns || Ready(lib.get());
    Notice("The filter host " + quoted(program_) + " cannot be started (" + why + "); " +
           (anyRuns ? "plug-ins whose host ended no longer run."
                    : "no filter can run, so chunked or compressed answers are stored as "
                      "they arrive."));
    // LoadAnswered looks at this queue to tell whether loading is over. Emptying it lets the
    // initial load end, together with the notice just collected, although these libraries were not
    // tried.
    loads_.clear();
}

bool TPlugInHost::EnsureStarted(Library& lib) {
    if (lib.process && lib.process->Running())
        return true;
    // After one failed start no further process is tried; the hosts that already run passed the
    // test above.
    if (!unavailable_.empty())
        return false;
    // The process object and its callbacks are made once and used again for every restart. The
    // pointer captured is to the Library that owns the process.
    if (!lib.process) {
        lib.process = std::make_unique<qm::HostProcess>();
        Library* l = &lib;
        lib.process->OnMessage = [this, l](const hp::Message& m) { Answer(*l, m); };
        lib.process->OnEnded = [this, l](const Ending& e) { Ended(*l, e); };
    }
    std::string error;
    if (lib.process->Start(program_, error))
        return true;
    CannotStart(error);
    return false;
}

void TPlugInHost::Send(Library& lib, Busy busy, const hp::Message& m, int timeoutMs) {
    // Set before sending, because Answer and Ended go by these two to tell which request a message
    // or an ending belongs to.
    busy_ = busy;
    busyWith_ = &lib;
    lib.process->Send(m, timeoutMs);
}

void TPlugInHost::Pump() {
    // An item settled without asking a host goes round the loop again; one that was sent returns,
    // and its answer or its host's end calls Pump again.
    while (busy_ == Busy::None) {
        // Loads come first so that a library whose host has ended is back before the chain reaches
        // it; otherwise Ready would fail and the filter would be skipped.
        if (!loads_.empty()) {
            Library* lib = loads_.front();
            loads_.pop_front();
            // The library may have been given up since it was queued. LoadAnswered is still
            // called, because this may have been the last load being waited for.
            if (lib->gone || !lib->setAside.empty() || !EnsureStarted(*lib)) {
                LoadAnswered();
                continue;
            }
            Send(*lib, Busy::Load, hp::Message(hp::Kind::Load, 0, lib->path), limits_.loadWaitMs);
            return;
        }
        if (chain_.active && !chain_.finished) {
            // Reached when the last filter is through, and at once for a chain without calls.
            // FinishChain marks the chain finished, so the next round passes on to the
            // descriptions.
            if (chain_.next >= chain_.calls.size()) {
                FinishChain({});
                continue;
            }
            const TFilterCall& call = chain_.calls[chain_.next];
            Library* lib = LibraryOf(call.plugIn);
            // A plug-in that cannot be asked runs nothing, as a name no record has; one
            // the user applied is named in the outcome.
            if (!Ready(lib)) {
                if (lib && lib->record && !lib->setAside.empty())
                    chain_.skipped.push_back("filter set aside for this run: " +
                                             quoted(lib->record->Name));
                else if (lib && lib->record)
                    chain_.skipped.push_back("filter not run, its host cannot start: " +
                                             quoted(lib->record->Name));
                ++chain_.next;
                continue;
            }
            // Ready has made sure that HostIndex is not negative, so the conversion keeps its
            // value.
            hp::Message m(hp::Kind::Filter, static_cast<std::uint32_t>(call.plugIn->HostIndex),
                          chain_.fileName);
            m.blocks = call.blocks;
            if (call.response) {
                m.status = call.response->statusCode;
                m.length = call.response->contentLength;
                m.finalUrl = hp::Capped(call.response->finalUrl, hp::MaxLongText);
                m.header = hp::Capped(call.response->header, hp::MaxLongText);
            }
            Send(*lib, Busy::Filter, m, 0); // a filter takes as long as it takes; Cancel stops it
            return;
        }
        if (!descs_.empty()) {
            DescItem item = std::move(descs_.front());
            descs_.pop_front();
            Library* lib = LibraryOf(item.info);
            if (!Ready(lib)) {
                TDescription d;
                d.unavailable = WhyNotReady(lib);
                Later([done = std::move(item.done), d] { done(d); });
                continue;
            }
            const auto index = static_cast<std::uint32_t>(item.info->HostIndex);
            // Holds the callback until Answer or Ended fetches it. One slot is enough, as a single
            // request is outstanding at a time.
            descInFlight_ = std::move(item);
            Send(*lib, Busy::Describe, hp::Message(hp::Kind::Describe, index),
                 limits_.describeWaitMs);
            return;
        }
        return;
    }
}

void TPlugInHost::LoadAnswered() {
    // Called after each step that could complete the initial load. A load in flight counts here
    // only if its library has no record; loading a known library again does not hold up the end.
    if (!loading_ || (busy_ == Busy::Load && busyWith_ && !busyWith_->record))
        return;
    for (const Library* lib : loads_)
        if (!lib->record && !lib->gone)
            return;
    // Cleared before the joined text is given to Notice, which would otherwise put it back among
    // the collected notices.
    loading_ = false;
    if (!loadNotices_.empty()) {
        std::string text;
        for (const std::string& n : loadNotices_)
            text += (text.empty() ? "" : "\n") + n;
        loadNotices_.clear();
        Notice(text);
    }
    // Queued after the notice, so the notice is delivered first.
    if (loadDone_)
        Later(std::move(loadDone_));
    // A moved-from function has no specified value; null makes sure that it is not called twice.
    loadDone_ = nullptr;
}

// `why` says what the library did: "it crashed (segmentation fault) 3 times outside any
// call".
void TPlugInHost::PutAside(Library& lib, const std::string& why) {
    // Set before the host is told to quit, so that Ended finds it and neither counts the ending
    // nor loads the library again.
    lib.setAside = why;
    if (lib.record)
        lib.record->HostIndex = -1;
    if (lib.process)
        lib.process->Quit(limits_.quitWaitMs);
    Notice("The plug-in " + quoted(lib.record ? lib.record->Name : std::string()) + " (" +
           lib.path + ") is set aside until Quillomere starts again: " + why +
           ". The other plug-ins go on working.");
}

// A host that ended outside any call, or while its library was loaded again: the library
// is loaded again, unless this has happened too often.
void TPlugInHost::CountDeath(Library& lib, const std::string& what) {
    ++lib.deaths;
    // The count runs over the whole session, and a successful reload does not reset it. With a
    // limit of 3, the first two deaths lead to another load and the third sets the library aside.
    if (lib.deaths >= limits_.deathsBeforeSetAside) {
        PutAside(lib, "it " + what + ", " + std::to_string(lib.deaths) +
                          (lib.deaths == 1 ? " time" : " times") + " outside any call");
        return;
    }
    // Goes ahead of other waiting loads; the Pump at the end of Ended sends it.
    loads_.push_front(&lib);
}

void TPlugInHost::Answer(Library& lib, const hp::Message& answer) {
    // The host cuts a plug-in's texts, but the plug-in's code runs in it and may write to
    // the channel itself: they are cut here again.
    hp::Message m = answer;
    const bool named = m.kind == hp::Kind::Accepted;
    m.text = std::string(hp::CutText(m.text, named ? hp::MaxName : hp::MaxWords));
    m.entry = std::string(hp::CutText(m.entry, hp::MaxName));
    if (&lib != busyWith_) {
        lib.process->Kill(Ending::Kind::Broken); // an answer to nothing asked
        return;
    }
    switch (busy_) {
    case Busy::Load: {
        // A message of another kind leaves the switch and has the host killed. busy_ is
        // deliberately still set then, so that Ended can report which request failed.
        if (m.kind != hp::Kind::Accepted && m.kind != hp::Kind::Refused &&
            m.kind != hp::Kind::Thrown)
            break;
        busy_ = Busy::None;
        busyWith_ = nullptr;
        if (m.kind == hp::Kind::Accepted) {
            // The accept callback is asked once per library. On a reload the record exists
            // already, keeps its settings, and just receives the new index.
            if (!lib.record && accept_)
                lib.record = accept_(lib.path, m.text, m.entry);
            if (lib.record)
                lib.record->HostIndex = static_cast<int>(m.number);
            else
                lib.gone = true;
        } else if (lib.record) {
            // It loaded before and no longer does (the file changed, say).
            PutAside(lib, m.kind == hp::Kind::Thrown
                              ? "it threw an exception when loaded again: " + m.text
                          : m.text.empty() ? "it no longer says it is a plug-in"
                                           : "it no longer loads: " + m.text);
        } else {
            lib.gone = true;
            lib.process->Quit(limits_.quitWaitMs);
            // A library that says it is no plug-in (its name function gave NULL) is
            // passed over without a word.
            if (m.kind == hp::Kind::Thrown)
                Notice("The plug-in file " + quoted(lib.path) +
                       " was not loaded: its name function threw an exception: " + m.text);
            else if (!m.text.empty())
                Notice("The plug-in file " + quoted(lib.path) + " was not loaded: " + m.text + ".");
        }
        LoadAnswered();
        Pump();
        return;
    }
    case Busy::Describe: {
        if (m.kind != hp::Kind::Text && m.kind != hp::Kind::Thrown)
            break;
        busy_ = Busy::None;
        busyWith_ = nullptr;
        TDescription d;
        if (m.kind == hp::Kind::Text) {
            d.present = m.present;
            d.text = m.text;
        } else {
            d.error = m.text;
        }
        // The callback is moved out and the slot emptied before Pump, which may fill it with the
        // next description.
        Later([done = std::move(descInFlight_.done), d] { done(d); });
        descInFlight_ = {};
        Pump();
        return;
    }
    case Busy::Filter: {
        if (m.kind != hp::Kind::Done && m.kind != hp::Kind::Thrown)
            break;
        busy_ = Busy::None;
        busyWith_ = nullptr;
        // Copied, because FinishChain clears the calls. next still points at the filter that was
        // sent, since it is advanced only after the answer.
        const std::string name = chain_.calls[chain_.next].plugIn->Name;
        if (m.kind == hp::Kind::Done) {
            if (m.present)
                chain_.reports.push_back({name, m.number, m.text});
            ++chain_.next;
        } else {
            FinishChain({TFilterOutcome::Kind::Thrown, m.text,
                         "filter threw an exception: " + quoted(name)});
        }
        Pump();
        return;
    }
    case Busy::None:
        break;
    }
    // An answer of the wrong kind.
    lib.process->Kill(Ending::Kind::Broken);
}

void TPlugInHost::Ended(Library& lib, const Ending& ending) {
    // Keeps what was in flight, as busy_ must be free before anything below queues or sends work.
    // It stays None when the host that ended is not the one being waited for.
    Busy was = Busy::None;
    if (&lib == busyWith_) {
        was = busy_;
        busy_ = Busy::None;
        busyWith_ = nullptr;
    }
    // The index belonged to the process that has gone; until the library is accepted again, Ready
    // refuses it.
    if (lib.record)
        lib.record->HostIndex = -1;
    const std::string what = whatHappened(ending);
    const bool timeout = ending.kind == Ending::Kind::Timeout;
    // A host that ends before it is ready has run no plug-in code: the host is broken,
    // and no library is to blame.
    if (!ending.ready) {
        CannotStart(timeout ? "it did not answer" : qm::DescribeEnding(ending));
        if (was == Busy::Load && !lib.record)
            lib.gone = true;
    }

    switch (was) {
    case Busy::Load:
        // CannotStart has already announced the failure, so the library is not blamed for it here.
        if (!ending.ready)
            break;
        if (lib.record) {
            CountDeath(lib, timeout ? "did not load again within " + seconds(limits_.loadWaitMs)
                                    : what + " when loaded again");
        } else {
            lib.gone = true;
            Notice("The plug-in file " + quoted(lib.path) + " " +
                   (timeout ? "did not finish loading within " + seconds(limits_.loadWaitMs)
                            : what + " while loading") +
                   " and was left out.");
        }
        break;
    case Busy::Describe: {
        TDescription d;
        const std::string name = lib.record ? lib.record->Name : std::string();
        d.error =
            "The plug-in " + quoted(name) + " " +
            (timeout ? "did not give its description within " + seconds(limits_.describeWaitMs)
                     : what + " while giving its description") +
            ".";
        Later([done = std::move(descInFlight_.done), d] { done(d); });
        descInFlight_ = {};
        // The library is loaded again without adding to its deaths: those count endings outside
        // any call and during reloads, not ones during a description or a filter.
        if (ending.ready && lib.setAside.empty())
            loads_.push_front(&lib);
        break;
    }
    case Busy::Filter: {
        const std::string name = chain_.calls[chain_.next].plugIn->Name;
        // The user's stop kills the host, which ends up here as well; the flag set in StopChain
        // tells the two cases apart.
        if (chain_.stopping)
            FinishChain({TFilterOutcome::Kind::Stopped,
                         "Filters stopped while " + quoted(name) +
                             " ran; the file is as the filters left it.",
                         "filters stopped during " + quoted(name)});
        else
            FinishChain(
                {TFilterOutcome::Kind::Crashed,
                 "The filter " + quoted(name) + " " + what + "; later filters were not run.",
                 "filter " + what + ": " + quoted(name)});
        // The chain is over, but the library is brought back for later chains and descriptions.
        if (ending.ready && lib.setAside.empty())
            loads_.push_front(&lib);
        break;
    }
    case Busy::None:
        // Outside any call: what the library does on its own. One that the program
        // stopped (a refused library, one set aside) is not loaded again.
        if (ending.ready && lib.record && lib.setAside.empty() &&
            ending.kind != Ending::Kind::Stopped)
            CountDeath(lib, what);
        break;
    }
    // The library that ended may have been the last one the initial load was waiting for.
    LoadAnswered();
    Pump();
}
