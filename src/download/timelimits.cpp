/*
 * Turns each kind of wait into its limit in milliseconds and into the message for when it runs
 * out, reading one set of limits shared by the whole process.
 */
#include "download/timelimits.h"

namespace qm {

namespace {

// Created on first use from the defaults. Callers of CurrentTimeLimits() hold a reference to this
// one object, so they see a later replacement too.
TimeLimits& limitsInForce() {
    static TimeLimits limits = DefaultTimeLimits;
    return limits;
}

} // namespace

const TimeLimits& CurrentTimeLimits() {
    return limitsInForce();
}

void SetTimeLimitsForTests(const TimeLimits& limits) {
    limitsInForce() = limits;
}

std::int64_t LimitMs(Wait wait, const TimeLimits& limits) {
    switch (wait) {
    case Wait::None:
        return 0;
    case Wait::Connect:
        return limits.connectMs;
    case Wait::Answer:
        return limits.answerMs;
    case Wait::Silence:
        return limits.silenceMs;
    case Wait::RedirectBody:
        return limits.redirectBodyMs;
    }
    // Reached only by a value outside the enumerators.
    return 0;
}

std::string LimitText(std::int64_t ms) {
    // 30000 gives "30 s", while 1500 stays "1500 ms" rather than being rounded.
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string TimeoutText(Wait wait, const std::string& host, const TimeLimits& limits) {
    const std::string limit = LimitText(LimitMs(wait, limits));
    switch (wait) {
    case Wait::Connect:
        return "timed out: no connection to " + host + " within " + limit;
    case Wait::Answer:
        return "timed out: no answer within " + limit + " of the request";
    case Wait::Silence:
        return "timed out: nothing received for " + limit;
    case Wait::None:
    // Running out here is no failure to report, so the text is empty.
    case Wait::RedirectBody:
        break;
    }
    return std::string();
}

} // namespace qm
