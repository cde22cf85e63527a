#include "plugins/pluginhost.h"

#include "platform/qt_errorguard.h"
#include "plugins/pluginfo.h"

namespace hp = qm::hostproto;
using Ending = qm::HostProcess::Ending;

namespace {

// A host that ends on its own this many times in a row, with nothing asked of it, is not
// started again: something it loaded ends it.
constexpr int MaxIdleEnds = 3;

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// What a plug-in did to the host, for the messages: "crashed (segmentation fault)".
std::string whatHappened(const Ending& e) {
    switch (e.kind) {
    case Ending::Kind::Signal:
        return "crashed (" + qm::DescribeEnding(e) + ")";
    case Ending::Kind::Exit:
        return "ended its process (" + qm::DescribeEnding(e) + ")";
    case Ending::Kind::Broken:
        return "broke the filter host's link with the program";
    case Ending::Kind::Timeout:
    case Ending::Kind::Stopped:
        break;
    }
    return "was stopped";
}

} // namespace

TPlugInHost::TPlugInHost(std::string program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {
    process_.OnMessage = [this](const hp::Message& m) { Answer(m); };
    process_.OnEnded = [this](const Ending& e) { Ended(e); };
}

TPlugInHost::~TPlugInHost() = default;

void TPlugInHost::Later(std::function<void()> f) {
    QMetaObject::invokeMethod(
        this, [f = std::move(f)] { qm::guarded(f); }, Qt::QueuedConnection);
}

void TPlugInHost::Notice(const std::string& text) {
    Later([this, text] {
        if (OnNotice)
            OnNotice(text);
    });
}

std::string TPlugInHost::PlugInName(const TPlugInInfo* info) const {
    return info ? info->Name : std::string();
}

void TPlugInHost::Load(std::vector<std::string> paths, Accept accept, std::function<void()> done) {
    accept_ = std::move(accept);
    loadDone_ = std::move(done);
    loading_ = true;
    for (std::string& p : paths)
        loads_.push_back({std::move(p), nullptr});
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
    if (busy_ == Busy::Filter) {
        process_.Kill(Ending::Kind::Stopped); // Ended() finishes the chain
        return;
    }
    FinishChain(
        {TFilterOutcome::Kind::Stopped, "Filters stopped; the file is as the filters left it."});
}

void TPlugInHost::FinishChain(TFilterOutcome outcome) {
    chain_.finished = true;
    chain_.calls.clear();
    outcome.reports = std::move(chain_.reports);
    Later([this, outcome] {
        auto done = std::move(chain_.done);
        chain_ = Chain{};
        Pump(); // what waited for the chain goes on, whatever `done` does
        if (done)
            done(outcome);
    });
}

void TPlugInHost::Quit() {
    process_.Quit(QuitWaitMs);
    busy_ = Busy::None;
    records_.clear();
    dead_.clear();
    loads_.clear();
    loading_ = false;
    descs_.clear();
    descInFlight_ = {};
    idleEnds_ = 0;
    if (chain_.active && !chain_.finished)
        FinishChain({TFilterOutcome::Kind::Stopped,
                     "Filters stopped; the file is as the filters left it."});
}

bool TPlugInHost::EnsureStarted() {
    if (process_.Running())
        return true;
    std::string error;
    if (!givenUp_) {
        if (process_.Start(program_, error))
            return true;
        givenUp_ = true;
        Notice("The filter host " + quoted(program_) + " cannot be started (" + error +
               "); no filter can run.");
    }
    // Nothing can be loaded or called: every request ends here.
    for (const LoadItem& item : loads_)
        if (item.record)
            dead_.insert(item.record);
    loads_.clear();
    LoadAnswered();
    if (chain_.active && !chain_.finished)
        FinishChain({TFilterOutcome::Kind::Crashed,
                     "No filter was run: the filter host " + quoted(program_) + " cannot run."});
    while (!descs_.empty()) {
        Later([done = std::move(descs_.front().done)] { done({}); });
        descs_.pop_front();
    }
    return false;
}

void TPlugInHost::Pump() {
    while (busy_ == Busy::None) {
        if (!loads_.empty()) {
            if (!EnsureStarted())
                continue;
            loadInFlight_ = std::move(loads_.front());
            loads_.pop_front();
            busy_ = Busy::Load;
            process_.Send(hp::Message(hp::Kind::Load, 0, loadInFlight_.path), LoadWaitMs);
            return;
        }
        if (chain_.active && !chain_.finished) {
            if (chain_.next >= chain_.calls.size()) {
                FinishChain({});
                continue;
            }
            const TFilterCall& call = chain_.calls[chain_.next];
            // A plug-in that no longer loads runs nothing, as a name no record has.
            if (dead_.count(call.plugIn) || call.plugIn->HostIndex < 0) {
                ++chain_.next;
                continue;
            }
            if (!EnsureStarted())
                continue;
            busy_ = Busy::Filter;
            hp::Message m(hp::Kind::Filter, static_cast<std::uint32_t>(call.plugIn->HostIndex),
                          chain_.fileName);
            m.blocks = call.blocks;
            if (call.response) {
                m.status = call.response->statusCode;
                m.length = call.response->contentLength;
                m.finalUrl = hp::Capped(call.response->finalUrl, hp::MaxLongText);
                m.header = hp::Capped(call.response->header, hp::MaxLongText);
            }
            process_.Send(m, 0); // a filter takes as long as it takes; Cancel stops it
            return;
        }
        if (!descs_.empty()) {
            DescItem item = std::move(descs_.front());
            descs_.pop_front();
            if (dead_.count(item.info) || item.info->HostIndex < 0) {
                Later([done = std::move(item.done)] { done({}); });
                continue;
            }
            if (!EnsureStarted()) {
                Later([done = std::move(item.done)] { done({}); });
                continue;
            }
            busy_ = Busy::Describe;
            const auto index = static_cast<std::uint32_t>(item.info->HostIndex);
            descInFlight_ = std::move(item);
            process_.Send(hp::Message(hp::Kind::Describe, index), DescribeWaitMs);
            return;
        }
        return;
    }
}

void TPlugInHost::LoadAnswered() {
    if (!loading_ || (busy_ == Busy::Load && !loadInFlight_.record))
        return;
    for (const LoadItem& item : loads_)
        if (!item.record)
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

void TPlugInHost::Answer(const hp::Message& m) {
    switch (busy_) {
    case Busy::Load: {
        if (m.kind != hp::Kind::Accepted && m.kind != hp::Kind::Refused &&
            m.kind != hp::Kind::Thrown)
            break;
        busy_ = Busy::None;
        idleEnds_ = 0;
        LoadItem item = std::move(loadInFlight_);
        if (m.kind == hp::Kind::Accepted) {
            TPlugInInfo* record = item.record;
            if (!record && accept_) {
                record = accept_(item.path, m.text, m.entry);
                if (record)
                    records_.push_back(record);
            }
            if (record)
                record->HostIndex = static_cast<int>(m.number);
        } else if (item.record) {
            // It loaded before and no longer does (the file changed, say).
            dead_.insert(item.record);
            item.record->HostIndex = -1;
        } else if (m.kind == hp::Kind::Thrown) {
            // An exception from its name function: its text, as any handler shows one.
            loadNotices_.push_back(m.text);
        }
        LoadAnswered();
        Pump();
        return;
    }
    case Busy::Describe: {
        if (m.kind != hp::Kind::Text && m.kind != hp::Kind::Thrown)
            break;
        busy_ = Busy::None;
        idleEnds_ = 0;
        TDescription d;
        if (m.kind == hp::Kind::Text) {
            d.present = m.present;
            d.text = m.text;
        } else {
            d.error = m.text;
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
        idleEnds_ = 0;
        if (m.kind == hp::Kind::Done) {
            if (m.present)
                chain_.reports.push_back(
                    {PlugInName(chain_.calls[chain_.next].plugIn), m.number, m.text});
            ++chain_.next;
        } else {
            FinishChain({TFilterOutcome::Kind::Thrown, m.text});
        }
        Pump();
        return;
    }
    case Busy::None:
        break;
    }
    // An answer to nothing asked, or of the wrong kind.
    process_.Kill(Ending::Kind::Broken);
}

void TPlugInHost::ReloadAll() {
    std::deque<LoadItem> next;
    for (TPlugInInfo* r : records_) {
        r->HostIndex = -1;
        if (!dead_.count(r))
            next.push_back({r->FileName, r});
    }
    // Libraries not yet loaded the first time follow, in their order.
    for (LoadItem& item : loads_)
        if (!item.record)
            next.push_back(std::move(item));
    loads_ = std::move(next);
}

void TPlugInHost::Ended(const Ending& ending) {
    const Busy was = busy_;
    busy_ = Busy::None;
    const std::string what = whatHappened(ending);
    const bool timeout = ending.kind == Ending::Kind::Timeout;

    switch (was) {
    case Busy::Load: {
        LoadItem item = std::move(loadInFlight_);
        loadInFlight_ = {};
        if (item.record) {
            dead_.insert(item.record);
            Notice("The plug-in " + quoted(item.record->Name) + " (" + item.path + ") " +
                   (timeout
                        ? "did not load again within " + std::to_string(LoadWaitMs / 1000) + " s"
                        : what + " when loaded again") +
                   "; it can no longer run.");
        } else {
            loadNotices_.push_back("The plug-in file " + quoted(item.path) + " " +
                                   (timeout ? "did not finish loading within " +
                                                  std::to_string(LoadWaitMs / 1000) + " s"
                                            : what + " while loading") +
                                   " and was left out.");
        }
        break;
    }
    case Busy::Describe: {
        TDescription d;
        d.error = "The plug-in " + quoted(PlugInName(descInFlight_.info)) + " " +
                  (timeout ? "did not give its description within " +
                                 std::to_string(DescribeWaitMs / 1000) + " s"
                           : what + " while giving its description") +
                  ".";
        Later([done = std::move(descInFlight_.done), d] { done(d); });
        descInFlight_ = {};
        break;
    }
    case Busy::Filter: {
        const std::string name = PlugInName(chain_.calls[chain_.next].plugIn);
        if (chain_.stopping)
            FinishChain(
                {TFilterOutcome::Kind::Stopped, "Filters stopped while " + quoted(name) +
                                                    " ran; the file is as the filters left it."});
        else
            FinishChain({TFilterOutcome::Kind::Crashed, "The filter " + quoted(name) + " " + what +
                                                            "; later filters were not run."});
        break;
    }
    case Busy::None:
        if (++idleEnds_ >= MaxIdleEnds && !givenUp_) {
            givenUp_ = true;
            Notice("The filter host keeps ending on its own (" + qm::DescribeEnding(ending) +
                   "); no filter can run until Quillomere starts again.");
        }
        break;
    }

    // Every library went with the host: a fresh one loads them all again, at once, so
    // that it is ready for the next call.
    ReloadAll();
    LoadAnswered();
    Pump();
}
