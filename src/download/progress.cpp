#include "download/progress.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

const char* const Dot = " \xC2\xB7 "; // " · "

using u128 = unsigned __int128;

} // namespace

std::string FormatSpeed(double bytesPerSecond) {
    std::uint64_t rate = 0;
    if (std::isfinite(bytesPerSecond) && bytesPerSecond > 0) {
        // 2^64 as a double: anything at or above it is shown as the largest count.
        rate = bytesPerSecond >= 18446744073709551616.0
                   ? UINT64_MAX
                   : static_cast<std::uint64_t>(bytesPerSecond + 0.5);
    }
    return FormatBytes(rate) + "/s";
}

std::string FormatDuration(std::uint64_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    if (seconds < 86400)
        return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) +
               " min";
    return std::to_string(seconds / 86400) + " d " + std::to_string(seconds % 86400 / 3600) + " h";
}

std::string ProgressText(std::uint64_t bytes, std::int64_t total, double bytesPerSecond) {
    std::string text = FormatBytes(bytes);
    if (total >= 0)
        text += " of " + FormatBytes(static_cast<std::uint64_t>(total));
    text += Dot + FormatSpeed(bytesPerSecond);
    // Only while the speed shown is above zero: "0 B/s · 3 d left" would contradict itself.
    if (total >= 0 && std::isfinite(bytesPerSecond) && bytesPerSecond >= 0.5) {
        const auto whole = static_cast<std::uint64_t>(total);
        const double left = bytes < whole ? static_cast<double>(whole - bytes) : 0.0;
        // To the nearest second, but "0 s" only once nothing is left; bounded far
        // beyond any real wait.
        double seconds = std::min(std::round(left / bytesPerSecond), 1e15);
        if (left > 0 && seconds < 1)
            seconds = 1;
        text += Dot + FormatDuration(static_cast<std::uint64_t>(seconds)) + " left";
    }
    return text;
}

void ProgressMeter::Start(std::int64_t nowMs) {
    window_.clear();
    window_.push_back({nowMs, 0});
    bytes_ = 0;
    total_ = -1;
    lastShownMs_ = 0;
    shown_ = false;
}

void ProgressMeter::record(std::uint64_t bytes, std::int64_t total, std::int64_t nowMs) {
    if (!window_.empty() && (nowMs < window_.back().ms || bytes < window_.back().bytes))
        window_.clear();
    if (!window_.empty() && window_.back().ms == nowMs)
        window_.back().bytes = bytes;
    else
        window_.push_back({nowMs, bytes});
    // The front stays the newest point at or before the window's start, so the speed
    // spans the whole window once the transfer is that old.
    while (window_.size() > 2 && window_[1].ms <= nowMs - SpeedWindowMs)
        window_.pop_front();
    // Samples far more often than the timer's would only cost memory.
    while (window_.size() > 1024)
        window_.pop_front();
    bytes_ = bytes;
    total_ = total;
}

bool ProgressMeter::Sample(std::uint64_t bytes, std::int64_t total, std::int64_t nowMs) {
    record(bytes, total, nowMs);
    const bool due = !shown_ || nowMs < lastShownMs_ || nowMs - lastShownMs_ >= MinGapMs;
    if (due) {
        shown_ = true;
        lastShownMs_ = nowMs;
    }
    return due;
}

void ProgressMeter::Finish(std::uint64_t bytes, std::int64_t total, std::int64_t nowMs) {
    record(bytes, total, nowMs);
    shown_ = true;
    lastShownMs_ = nowMs;
}

double ProgressMeter::Speed() const {
    if (window_.size() < 2)
        return 0;
    const Point& first = window_.front();
    const Point& last = window_.back();
    if (last.ms <= first.ms)
        return 0;
    return static_cast<double>(last.bytes - first.bytes) * 1000.0 /
           static_cast<double>(last.ms - first.ms);
}

std::string ProgressMeter::Text() const {
    return ProgressText(bytes_, total_, Speed());
}

int ProgressMeter::Permille() const {
    if (total_ < 0)
        return -1;
    if (total_ == 0 || bytes_ >= static_cast<std::uint64_t>(total_))
        return 1000;
    return static_cast<int>(u128(bytes_) * 1000 / static_cast<std::uint64_t>(total_));
}

} // namespace qm
