// Keeps the transfer log from filling its disk. The log holds every body line, so a
// large download would write as much again into it: when the log's volume runs low,
// body lines stop being logged (header lines still are), and the download goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm {

class LogGuard {
public:
    // Body lines are logged only while the volume keeps this much free, and this share.
    static constexpr std::uint64_t MinFreeBytes = std::uint64_t(1) << 30;
    static constexpr unsigned MinFreePercent = 5;
    // The disk is looked at again after this many logged bytes.
    static constexpr std::uint64_t CheckEveryBytes = std::uint64_t(1) << 20;

    // Whether a volume with freeBytes of totalBytes left may take more body lines.
    static bool Roomy(std::uint64_t freeBytes, std::uint64_t totalBytes);
    // The log line that says body lines stop here, and why.
    static std::string Notice(std::uint64_t freeBytes);

    // A transfer starts: the next Due() is true.
    void Start() { sinceCheck_ = CheckEveryBytes; }
    // `bytes` more were logged; true when the disk is to be looked at now.
    bool Due(std::size_t bytes);

private:
    std::uint64_t sinceCheck_ = CheckEveryBytes;
};

} // namespace qm
