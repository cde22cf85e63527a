/*
 * Judges whether a volume has room for more body lines, and spaces out the looks at it by counting
 * logged bytes.
 */
#include "download/logguard.h"

#include "download/progress.h"

namespace qm {

bool LogGuard::Roomy(std::uint64_t freeBytes, std::uint64_t totalBytes) {
    // Dividing first avoids overflow; below 20 GiB in total, the 1 GiB floor decides.
    return freeBytes >= MinFreeBytes && freeBytes >= totalBytes / 100 * MinFreePercent;
}

std::string LogGuard::Notice(std::uint64_t freeBytes) {
    return "Body lines are not logged from here on: the log's disk has " + FormatBytes(freeBytes) +
           " free, and the log keeps 1 GiB and " + std::to_string(MinFreePercent) +
           " % of it free. The download goes on.";
}

bool LogGuard::Due(std::size_t bytes) {
    sinceCheck_ += bytes;
    if (sinceCheck_ < CheckEveryBytes)
        return false;
    sinceCheck_ = 0;
    return true;
}

} // namespace qm
