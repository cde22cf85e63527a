// Byte counts as people read them, for the figures and for the socket layer's words.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// "0 B", "1023 B", "1.0 KiB", "12.3 MiB", ... up to EiB; one decimal from KiB on,
// and a value that would round to 1024.0 of a unit is shown in the next one.
std::string FormatBytes(std::uint64_t bytes);

} // namespace qm
