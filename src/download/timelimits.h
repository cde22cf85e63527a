// How long a download waits for each thing it waits for, and what the user is told when
// a wait runs out. Every time-out of a transfer is here, in one place; the engine's
// watchdog and the socket layer take their values from it.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

struct TimeLimits {
    // Name lookup, connection, TLS handshake and a proxy's tunnel, all together.
    std::int64_t connectMs;
    // One address of several: when it has not answered by then, the next one is tried
    // (the last address has what is left of connectMs).
    std::int64_t attemptMs;
    // From the request sent to the first byte of the answer.
    std::int64_t answerMs;
    // Between two bytes of an answer, header or body.
    std::int64_t silenceMs;
    // The body of a redirect being followed: read up to its small allowance, or for
    // this long after its header, whichever comes first.
    std::int64_t redirectBodyMs;
};

inline constexpr TimeLimits DefaultTimeLimits{
    30000, // connectMs
    10000, // attemptMs
    60000, // answerMs
    60000, // silenceMs
    500,   // redirectBodyMs
};

// The limits in force: DefaultTimeLimits unless a test shortened them.
const TimeLimits& CurrentTimeLimits();
// Tests only: shorter limits, so no test waits for the real ones.
void SetTimeLimitsForTests(const TimeLimits& limits);

// What a transfer waits for at a given moment.
enum class Wait : std::uint8_t {
    None,         // nothing (done, or an error waits for Cancel)
    Connect,      // the connection, up to the moment the request can go
    Answer,       // the first byte of the answer
    Silence,      // the next byte
    RedirectBody, // the rest of a redirect's body; running out means following it
};

std::int64_t LimitMs(Wait wait, const TimeLimits& limits = CurrentTimeLimits());

// "30 s", or "250 ms" for a limit that is no whole number of seconds.
std::string LimitText(std::int64_t ms);

// Why a download ended when the wait ran out, in plain words; host names the server
// (or the proxy) connected to.
std::string TimeoutText(Wait wait, const std::string& host,
                        const TimeLimits& limits = CurrentTimeLimits());

} // namespace qm
