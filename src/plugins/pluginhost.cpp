#include "plugins/pluginhost.h"

#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>

#include "platform/qt_errorguard.h"
#include "plugins/pluginfo.h"

namespace hp = qm::hostproto;
using Ending = qm::HostProcess::Ending;

namespace {

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string seconds(int ms) {
    const int s = (ms + 999) / 1000;
    return std::to_string(s) + " s";
}

// A signal that the system sends a process for what its own code did.
bool faultSignal(int number) {
    switch (number) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGTRAP:
    case SIGSYS:
    case SIGXCPU:
    case SIGXFSZ:
        return true;
    default:
        return false;
    }
}

// What a plug-in did to its host, for the messages: "crashed (segmentation fault)".
std::string whatHappened(const Ending& e) {
    switch (e.kind) {
    case Ending::Kind::Signal:
        return (faultSignal(e.number) ? "crashed (" : "was ended by a signal (") +
               qm::DescribeEnding(e) + ")";
    case Ending::Kind::Exit:
        return "ended its process (" + qm::DescribeEnding(e) + ")";
    case Ending::Kind::Broken:
        return "broke the filter host's link with the program";
    case Ending::Kind::ChannelClosed:
        return "closed the filter host's channel to the program";
    case Ending::Kind::Timeout:
    case Ending::Kind::Stopped:
        break;
    }
    return "was stopped";
}

// What a plug-in that let an exception leave it did: "threw an exception: bad input".
std::string threw(const std::string& text) {
    return text.empty() ? "threw an exception without a text" : "threw an exception: " + text;
}

// What tells a file from the same file changed or replaced: its identity, size and times.
std::string fileState(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return "gone";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
           std::to_string(st.st_ctim.tv_nsec);
}

// Whether the library's own process brought about this end. A crash, an exit or a broken
// channel is its own; a signal that only another process sends (kill, hang-up, ...) is
// its own only when nothing but its own code could reach its host, in a namespace of
// its own.
bool ownEnd(const Ending& e, bool contained) {
    return e.kind != Ending::Kind::Signal || faultSignal(e.number) || contained;
}

// Ends that another process may have caused before a library is no longer loaded again.
constexpr int UnexplainedBeforeSetAside = 10;

const char* const StoppedMessage = "Filters stopped; the file is as the filters left it.";

} // namespace

TPlugInHost::Limits& TPlugInHost::DefaultLimits() {
    static Limits limits;
    return limits;
}

TPlugInHost::TPlugInHost(std::string program, QObject* parent)
    : QObject(parent), program_(std::move(program)), limits_(DefaultLimits()) {}

TPlugInHost::~TPlugInHost() = default;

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
    if (!info)
        return nullptr;
    for (const auto& lib : libraries_)
        if (lib->record == info)
            return lib.get();
    return nullptr;
}

bool TPlugInHost::Ready(const Library* lib) {
    return lib && lib->record && lib->record->HostIndex >= 0 && lib->setAside.empty() &&
           lib->process && lib->process->Running();
}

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
        loads_.push_back(lib.get());
        libraries_.push_back(std::move(lib));
    }
    LoadAnswered(); // nothing to load: done at once
    Pump();
}

void TPlugInHost::Describe(TPlugInInfo* info, std::function<void(const TDescription&)> done) {
    descs_.push_back({info, std::move(done)});
    Pump();
}

void TPlugInHost::RunChain(std::string fileName, std::vector<TFilterCall> calls,
                           std::function<void(const TFilterOutcome&)> done) {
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
    chain_.stopping = true;
    if (busy_ == Busy::Filter && busyWith_) {
        busyWith_->process->Kill(Ending::Kind::Stopped); // Ended() finishes the chain
        return;
    }
    FinishChain({TFilterOutcome::Kind::Stopped, StoppedMessage, "filters stopped"});
}

// A filter call failed. A filter that left the file as it was leaves the later ones
// their input: they run, and the failure is told when the chain ends.
void TPlugInHost::FilterFailed(TFilterOutcome::Kind kind, const std::string& what,
                               const std::string& note) {
    const std::string name = quoted(chain_.calls[chain_.next].plugIn->Name);
    const bool last = chain_.next + 1 >= chain_.calls.size();
    if (last || fileState(chain_.fileName) != chain_.fileBefore) {
        FinishChain(
            {kind,
             "The filter " + name + " " + what + (last ? "." : "; later filters were not run."),
             note});
        return;
    }
    chain_.failures.push_back("The filter " + name + " " + what +
                              " and left the file as it was; the later filters ran.");
    chain_.skipped.push_back(note);
    ++chain_.next;
}

void TPlugInHost::FinishChain(TFilterOutcome outcome) {
    chain_.finished = true;
    if (!chain_.failures.empty()) {
        std::string earlier;
        for (const std::string& f : chain_.failures)
            earlier += (earlier.empty() ? "" : "\n") + f;
        if (outcome.kind == TFilterOutcome::Kind::Completed)
            outcome.kind = TFilterOutcome::Kind::Crashed;
        outcome.message = outcome.message.empty() ? earlier : earlier + "\n" + outcome.message;
    }
    chain_.calls.clear();
    outcome.reports = std::move(chain_.reports);
    // Filters that ran nothing are said too, after what ended the chain.
    for (const std::string& s : chain_.skipped)
        outcome.note += (outcome.note.empty() ? "" : "; ") + s;
    Later([this, outcome] {
        auto done = std::move(chain_.done);
        chain_ = Chain{};
        Pump(); // what waited for the chain goes on, whatever `done` does
        if (done)
            done(outcome);
    });
}

void TPlugInHost::Quit() {
    // Their libraries unloaded one after another, in registration order; the hosts end
    // side by side meanwhile, and are collected after; all within one bound.
    QElapsedTimer clock;
    clock.start();
    for (const auto& lib : libraries_)
        if (lib->process)
            lib->process->AskToQuit(std::max<int>(0, limits_.quitWaitMs - int(clock.elapsed())));
    for (const auto& lib : libraries_)
        if (lib->process)
            lib->process->Quit(std::max<int>(0, limits_.quitWaitMs - int(clock.elapsed())));
    libraries_.clear();
    busy_ = Busy::None;
    busyWith_ = nullptr;
    loads_.clear();
    loading_ = false;
    loadNotices_.clear();
    descs_.clear();
    descInFlight_ = {};
    if (chain_.active && !chain_.finished)
        FinishChain({TFilterOutcome::Kind::Stopped, StoppedMessage, "filters stopped"});
}

// No host can be started: nothing more is loaded, and the libraries whose hosts still run
// go on.
void TPlugInHost::CannotStart(const std::string& why) {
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
    loads_.clear();
}

bool TPlugInHost::EnsureStarted(Library& lib) {
    if (lib.process && lib.process->Running())
        return true;
    if (!unavailable_.empty())
        return false;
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
    busy_ = busy;
    busyWith_ = &lib;
    lib.process->Send(m, timeoutMs);
}

void TPlugInHost::Pump() {
    while (busy_ == Busy::None) {
        if (!loads_.empty()) {
            Library* lib = loads_.front();
            loads_.pop_front();
            if (lib->gone || !lib->setAside.empty() || !EnsureStarted(*lib)) {
                LoadAnswered();
                continue;
            }
            Send(*lib, Busy::Load, hp::Message(hp::Kind::Load, 0, lib->path), limits_.loadWaitMs);
            return;
        }
        if (chain_.active && !chain_.finished) {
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
            hp::Message m(hp::Kind::Filter, static_cast<std::uint32_t>(call.plugIn->HostIndex),
                          chain_.fileName);
            m.blocks = call.blocks;
            if (call.response) {
                m.status = call.response->statusCode;
                m.length = call.response->contentLength;
                m.finalUrl = hp::Capped(call.response->finalUrl, hp::MaxLongText);
                m.header = hp::Capped(call.response->header, hp::MaxLongText);
            }
            chain_.fileBefore = fileState(chain_.fileName);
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
            descInFlight_ = std::move(item);
            Send(*lib, Busy::Describe, hp::Message(hp::Kind::Describe, index),
                 limits_.describeWaitMs);
            return;
        }
        return;
    }
}

// Said once a run, on the standard error, when the system gives the hosts no namespace.
void TPlugInHost::SayContainment(Library& lib) {
    static bool said = false;
    lib.contained = lib.process->Contained();
    if (said || lib.contained)
        return;
    said = true;
    std::fputs("quillomere: the system gives the filter hosts no PID namespace; what a filter "
               "starts is ended by a sweep of the processes below its host, which a filter "
               "that turns on its host can escape.\n",
               stderr);
}

void TPlugInHost::LoadAnswered() {
    if (!loading_ || (busy_ == Busy::Load && busyWith_ && !busyWith_->record))
        return;
    for (const Library* lib : loads_)
        if (!lib->record && !lib->gone)
            return;
    loading_ = false;
    if (!loadNotices_.empty()) {
        std::string text;
        for (const std::string& n : loadNotices_)
            text += (text.empty() ? "" : "\n") + n;
        loadNotices_.clear();
        Notice(text);
    }
    if (loadDone_)
        Later(std::move(loadDone_));
    loadDone_ = nullptr;
}

// `why` says what the library did: "it crashed (segmentation fault) 3 times outside any
// call".
void TPlugInHost::PutAside(Library& lib, const std::string& why) {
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
void TPlugInHost::CountDeath(Library& lib, const std::string& what, bool own) {
    // An end another process may have caused blames nobody; only so many are borne.
    if (!own) {
        if (++lib.unexplained >= UnexplainedBeforeSetAside)
            PutAside(lib, "its host was ended from outside " + std::to_string(lib.unexplained) +
                              " times (" + what + ")");
        else
            loads_.push_front(&lib);
        return;
    }
    ++lib.deaths;
    if (lib.deaths >= limits_.deathsBeforeSetAside) {
        PutAside(lib, "it " + what + ", " + std::to_string(lib.deaths) +
                          (lib.deaths == 1 ? " time" : " times") + " outside any call");
        return;
    }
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
        if (m.kind != hp::Kind::Accepted && m.kind != hp::Kind::Refused &&
            m.kind != hp::Kind::Thrown)
            break;
        busy_ = Busy::None;
        busyWith_ = nullptr;
        if (m.kind == hp::Kind::Accepted) {
            SayContainment(lib);
            // Its entry finds it again by name: an entry that names another finds nothing.
            if (!lib.record && m.text != m.entry)
                Notice("The plug-in file " + quoted(lib.path) +
                       " gave another name at each call of its name function (" + quoted(m.text) +
                       ", then " + quoted(m.entry) +
                       "): its entry in the \"Filters\" window runs nothing.");
            if (!lib.record && accept_)
                lib.record = accept_(lib.path, m.text, m.entry);
            if (lib.record)
                lib.record->HostIndex = static_cast<int>(m.number);
            else
                lib.gone = true;
        } else if (lib.record) {
            // It loaded before and no longer does (the file changed, say).
            PutAside(lib, m.kind == hp::Kind::Thrown ? "when loaded again, it " + threw(m.text)
                          : m.text.empty()           ? "it no longer says it is a plug-in"
                                                     : "it no longer loads: " + m.text);
        } else {
            lib.gone = true;
            lib.process->Quit(limits_.quitWaitMs);
            // A library that says it is no plug-in (its name function gave NULL) is
            // passed over without a word.
            if (m.kind == hp::Kind::Thrown)
                Notice("The plug-in file " + quoted(lib.path) +
                       " was not loaded: its name function " + threw(m.text) + ".");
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
            const std::string name = lib.record ? lib.record->Name : std::string();
            d.error = "The plug-in " + quoted(name) + ", asked for its description, " +
                      threw(m.text) + (m.text.empty() ? "." : "");
        }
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
        const std::string name = chain_.calls[chain_.next].plugIn->Name;
        if (m.kind == hp::Kind::Done) {
            if (m.present)
                chain_.reports.push_back({name, m.number, m.text});
            ++chain_.next;
        } else {
            FilterFailed(TFilterOutcome::Kind::Thrown, threw(m.text),
                         "filter threw an exception: " + quoted(name));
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
    Busy was = Busy::None;
    if (&lib == busyWith_) {
        was = busy_;
        busy_ = Busy::None;
        busyWith_ = nullptr;
    }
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
        if (!ending.ready)
            break;
        if (lib.record) {
            CountDeath(lib,
                       timeout ? "did not load again within " + seconds(limits_.loadWaitMs)
                               : what + " when loaded again",
                       timeout || ownEnd(ending, lib.contained));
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
        if (ending.ready && lib.setAside.empty())
            loads_.push_front(&lib);
        break;
    }
    case Busy::Filter: {
        const std::string name = chain_.calls[chain_.next].plugIn->Name;
        if (chain_.stopping)
            FinishChain({TFilterOutcome::Kind::Stopped,
                         "Filters stopped while " + quoted(name) +
                             " ran; the file is as the filters left it.",
                         "filters stopped during " + quoted(name)});
        else
            FilterFailed(TFilterOutcome::Kind::Crashed, what,
                         "filter " + what + ": " + quoted(name));
        if (ending.ready && lib.setAside.empty())
            loads_.push_front(&lib);
        break;
    }
    case Busy::None:
        // Outside any call: what the library does on its own. One that the program
        // stopped (a refused library, one set aside) is not loaded again.
        if (ending.ready && lib.record && lib.setAside.empty() &&
            ending.kind != Ending::Kind::Stopped)
            CountDeath(lib, what, ownEnd(ending, lib.contained));
        break;
    }
    LoadAnswered();
    Pump();
}
