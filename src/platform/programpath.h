#pragma once

#include <string>

namespace qm {
// The full path of the running program's file, as the system reports it (/proc/self/exe)
// at the time of the call.
std::string programPath();
} // namespace qm
