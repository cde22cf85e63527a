// The figures of a running transfer, with no widgets and no clock of their own: what
// the status window shows below its status line, and when it shows it.
//
//   12.3 MiB of 200.0 MiB · 85.2 MiB/s · 2 s left     the length is known
//   12.3 MiB · 85.2 MiB/s                             no length (also chunked answers)
//
// Texts are UTF-8 (the separator is a middle dot). The meter is fed samples of the
// byte count from a timer, never per read, and says when a sample is due on screen.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/bytesize.h"

namespace qm {

// FormatBytes of the rounded rate, then "/s". A rate that is not a finite positive
// number reads "0 B/s".
std::string FormatSpeed(double bytesPerSecond);
// "0 s", "59 s", "1 min 0 s", "59 min 59 s", "1 h 0 min", "23 h 59 min", "1 d 0 h".
std::string FormatDuration(std::uint64_t seconds);
// The figures line. total is the announced length, -1 when there is none; the time
// left (to the nearest second, at least 1 s while bytes are missing) is given only
// when the length is known and the speed shown is above zero.
std::string ProgressText(std::uint64_t bytes, std::int64_t total, double bytesPerSecond);

// One look at a running transfer: whether its body has begun, the body bytes so far,
// and the announced length (-1: none).
struct ProgressSample {
    bool inBody = false;
    std::uint64_t bytes = 0;
    std::int64_t total = -1;
};

class ProgressMeter {
public:
    // The figures are shown about ten times a second: a tick of a timer with this
    // interval is due, even when it arrives a little early.
    static constexpr std::int64_t IntervalMs = 100;
    static constexpr std::int64_t MinGapMs = IntervalMs - IntervalMs / 10;
    // The speed is the average over this much of the recent past.
    static constexpr std::int64_t SpeedWindowMs = 3000;

    // A new transfer begins at nowMs (milliseconds of a monotonic clock) with 0 bytes.
    void Start(std::int64_t nowMs);
    // Takes a sample: the bytes received so far and the announced total (-1: none).
    // True when the figures are due on screen: the first sample, then samples at
    // least MinGapMs after the last one shown. A count that goes down (a new answer)
    // or a clock that goes back starts the speed afresh.
    bool Sample(std::uint64_t bytes, std::int64_t total, std::int64_t nowMs);
    // The last sample of a transfer: always due, so the final count is what shows.
    void Finish(std::uint64_t bytes, std::int64_t total, std::int64_t nowMs);

    std::uint64_t Bytes() const { return bytes_; }
    std::int64_t Total() const { return total_; }
    // Bytes per second over the last SpeedWindowMs (over all samples at first).
    double Speed() const;
    // The figures line of the last sample.
    std::string Text() const;
    // Progress in thousandths (0 to 1000); -1 when no length is known (a busy bar).
    int Permille() const;

private:
    struct Point {
        std::int64_t ms;
        std::uint64_t bytes;
    };
    void record(std::uint64_t bytes, std::int64_t total, std::int64_t nowMs);

    std::deque<Point> window_;
    std::uint64_t bytes_ = 0;
    std::int64_t total_ = -1;
    std::int64_t lastShownMs_ = 0;
    bool shown_ = false;
};

} // namespace qm
