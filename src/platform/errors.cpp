/*
 * Builds the file error from an errno value and returns it, leaving the throw to the caller.
 */
#include "platform/errors.h"

#include <cstring>

namespace qm {

InOutError ioError(int code, const std::string& what) {
    std::string text = "Erreur E/S " + std::to_string(code) + " : " + std::strerror(code);
    if (!what.empty())
        text += " (" + what + ")";
    return InOutError(code, text);
}

} // namespace qm
