#include "codings.h"

#include <algorithm>

namespace decompress {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameLetters(std::string_view text, std::string_view lowerName) {
    return text.size() == lowerName.size() &&
           std::equal(text.begin(), text.end(), lowerName.begin(),
                      [](char a, char b) { return lower(a) == b; });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (isBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (isBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A coding's name as the remark shows it: short, and nothing but visible ASCII.
std::string shown(std::string_view name) {
    constexpr std::size_t Most = 40;
    std::string out;
    for (char c : name.substr(0, Most))
        out += c > ' ' && c < 0x7f ? c : '?';
    return name.size() > Most ? out + "..." : out;
}

// Adds the items of one list to the codings; kind names them in a remark.
void addItems(std::string_view list, ContentCodings& out, std::size_t& count,
              std::string_view kind) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trimmed(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (item.empty() || sameLetters(item, "identity"))
            continue;
        ++count;
        if (!out.problem.empty() || count > MaxCodings)
            continue;
        if (sameLetters(item, "gzip") || sameLetters(item, "x-gzip"))
            out.applied.push_back(Coding::Gzip);
        else if (sameLetters(item, "deflate"))
            out.applied.push_back(Coding::Deflate);
        else
            out.problem = "unknown " + std::string(kind) + " coding " + shown(item);
    }
}

} // namespace

ContentCodings ReadContentCodings(std::string_view header) {
    ContentCodings out;
    std::size_t count = 0;
    std::string value; // the field being read, folds joined by a blank
    bool inField = false;
    bool transferField = false;
    // Transfer codings are applied after every content coding: their list is read last.
    std::string transfer;
    bool statusLine = true;
    auto endField = [&] {
        if (inField && transferField)
            transfer += "," + value;
        else if (inField)
            addItems(value, out, count, "content");
        inField = false;
        value.clear();
    };
    while (!header.empty()) {
        const std::size_t end = header.find('\n');
        const std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
        if (statusLine) {
            statusLine = false;
            continue;
        }
        if (!line.empty() && isBlank(line.front())) {
            if (inField)
                value += ' ' + std::string(trimmed(line));
            continue;
        }
        endField();
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            transferField = sameLetters(name, "transfer-encoding");
            inField = transferField || sameLetters(name, "content-encoding");
            if (inField)
                value = std::string(line.substr(colon + 1));
        }
    }
    endField();
    // A final "chunked" is the chunk decoder's to undo; the codings before it are ours.
    std::vector<std::string_view> items;
    for (std::string_view list = transfer; !list.empty();) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trimmed(list.substr(0, comma));
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (!item.empty())
            items.push_back(item);
    }
    if (!items.empty() && sameLetters(items.back(), "chunked"))
        items.pop_back();
    for (const std::string_view item : items)
        addItems(item, out, count, "transfer");
    if (out.problem.empty() && count > MaxCodings)
        out.problem = "more than " + std::string(1, char('0' + MaxCodings)) + " content codings";
    if (!out.problem.empty())
        out.applied.clear();
    return out;
}

// One coding being undone. Its reading (gzip, zlib or raw deflate) is chosen when its
// first two bytes have come, since a deflate stage tells zlib from raw deflate by them.
class Unwrapper::Stage {
public:
    Stage(Coding coding, int choice, Inflater::Sink sink, std::uint64_t limit,
          std::size_t outputSize)
        : coding_(coding), choice_(choice), sink_(std::move(sink)), limit_(limit),
          outputSize_(outputSize) {}

    bool Feed(const unsigned char* p, std::size_t n) {
        if (failed_) {
            // Bytes after the end of this stage's input, or after it failed.
            if (result_ == Result::Done)
                result_ = Result::Damaged;
            return false;
        }
        if (!inflater_) {
            while (n > 0 && headLen_ < sizeof head_) {
                head_[headLen_++] = *p++;
                --n;
            }
            if (headLen_ < sizeof head_)
                return true;
            Start();
            if (!Pass(head_, headLen_))
                return false;
        }
        return n == 0 || Pass(p, n);
    }

    // The end of this stage's input: how the stage went (its failure, if it failed).
    Result Finish() {
        if (failed_)
            return result_;
        failed_ = true; // nothing more may come
        if (!inflater_) {
            Start();
            if (headLen_ > 0 && !Pass(head_, headLen_))
                return result_;
        }
        result_ = !inflater_->complete()                    ? Result::CutShort
                  : format_ == Format::Raw && text_.plain() ? Result::PlainText
                                                            : Result::Done;
        return result_;
    }

    // How the stage went so far: Output when the stage after it (or the sink) refused.
    Result Outcome() const { return result_; }
    bool Started() const { return inflater_ != nullptr; }
    // How many readings its first bytes allow (1 or 2); 1 before they came.
    int Readings() const { return readings_; }

private:
    void Start() {
        Format formats[2];
        if (coding_ == Coding::Gzip) {
            formats[0] = Format::Gzip;
            readings_ = 1;
        } else {
            readings_ = candidateFormats(head_, headLen_, formats);
            // Not a format of this coding: only raw deflate is left to try.
            if (readings_ == 0 || formats[0] == Format::Gzip) {
                formats[0] = Format::Raw;
                readings_ = 1;
            }
        }
        format_ = formats[choice_ < readings_ ? choice_ : readings_ - 1];
        inflater_ = std::make_unique<Inflater>(
            format_,
            [this](const unsigned char* p, std::size_t n) {
                if (limit_ > 0 && produced_ + n > limit_) {
                    overLimit_ = true;
                    return false;
                }
                produced_ += n;
                return sink_(p, n);
            },
            outputSize_);
    }

    bool Pass(const unsigned char* p, std::size_t n) {
        if (format_ == Format::Raw)
            text_.feed(p, n);
        if (inflater_->feed(p, n))
            return true;
        failed_ = true;
        switch (inflater_->failure()) {
        case Inflater::Failure::Checksum:
            result_ = Result::BadChecksum;
            break;
        case Inflater::Failure::Sink:
            result_ = overLimit_ ? Result::OverLimit : Result::Output;
            break;
        case Inflater::Failure::None:
        case Inflater::Failure::Data:
            result_ = Result::Damaged;
            break;
        }
        return false;
    }

    Coding coding_;
    int choice_;
    Inflater::Sink sink_;
    std::uint64_t limit_;
    std::size_t outputSize_;
    std::uint64_t produced_ = 0;
    bool overLimit_ = false;
    unsigned char head_[2] = {};
    std::size_t headLen_ = 0;
    int readings_ = 1;
    Format format_ = Format::Raw;
    std::unique_ptr<Inflater> inflater_;
    PlainText text_;
    bool failed_ = false; // failed, or finished
    Result result_ = Result::Done;
};

Unwrapper::Unwrapper(std::vector<Coding> applied, Inflater::Sink sink, std::uint64_t stageLimit,
                     std::size_t outputSize)
    : stagesCodings_(applied.rbegin(), applied.rend()), sink_(std::move(sink)),
      stageLimit_(stageLimit), outputSize_(outputSize), choices_(stagesCodings_.size(), 0) {
    Begin();
}

Unwrapper::~Unwrapper() = default;

void Unwrapper::Begin() {
    stages_.clear();
    for (std::size_t i = 0; i < stagesCodings_.size(); ++i) {
        Inflater::Sink next =
            i + 1 < stagesCodings_.size()
                ? Inflater::Sink([this, i](const unsigned char* p, std::size_t n) {
                      return Pass(i + 1, p, n);
                  })
                : sink_;
        stages_.push_back(std::make_unique<Stage>(stagesCodings_[i], choices_[i], std::move(next),
                                                  stageLimit_, outputSize_));
    }
}

bool Unwrapper::Pass(std::size_t stage, const unsigned char* p, std::size_t n) {
    return stages_[stage]->Feed(p, n);
}

bool Unwrapper::Feed(const unsigned char* p, std::size_t n) {
    return stages_.empty() ? sink_(p, n) : Pass(0, p, n);
}

Unwrapper::Result Unwrapper::Finish() {
    // Each stage's input ends where the stage before it ended.
    for (const auto& stage : stages_)
        stage->Finish();
    // A stage that refused because the one after it did: the cause lies further on.
    for (const auto& stage : stages_)
        if (stage->Outcome() != Result::Done && stage->Outcome() != Result::Output)
            return stage->Outcome();
    for (const auto& stage : stages_)
        if (stage->Outcome() == Result::Output)
            return Result::Output;
    return Result::Done;
}

bool Unwrapper::NextReading() {
    // The last stage first, as an odometer: a later stage's readings depend on what the
    // earlier ones gave it.
    for (std::size_t i = stages_.size(); i-- > 0;) {
        if (stages_[i]->Started() && choices_[i] + 1 < stages_[i]->Readings()) {
            ++choices_[i];
            std::fill(choices_.begin() + static_cast<std::ptrdiff_t>(i) + 1, choices_.end(), 0);
            Begin();
            return true;
        }
    }
    return false;
}

} // namespace decompress
