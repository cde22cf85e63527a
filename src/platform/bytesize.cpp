/*
 * Formats a byte count in integer arithmetic, rounding half up to tenths; 128 bits keep bytes * 10
 * from overflowing.
 */
#include "platform/bytesize.h"

namespace qm {

std::string FormatBytes(std::uint64_t bytes) {
    using u128 = unsigned __int128;
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    constexpr int last = sizeof units / sizeof units[0] - 1;
    for (int i = 0;; ++i) {
        const u128 unit = u128(1) << (10 * (i + 1));
        const u128 tenths = (u128(bytes) * 10 + unit / 2) / unit;
        // 1048575 bytes make 10240 tenths of a KiB, so the loop goes on and returns "1.0 MiB".
        if (tenths < 10240 || i == last) {
            const auto t = static_cast<std::uint64_t>(tenths);
            return std::to_string(t / 10) + "." + std::to_string(t % 10) + " " + units[i];
        }
    }
}

} // namespace qm
