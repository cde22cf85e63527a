#include "textutil/progdir.h"

#include "platform/programpath.h"

std::string ProgramDir() {
    std::string path = qm::programPath();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DataDir() {
    return ProgramDir();
}

void WriteString(TExtFileStream& stream, std::string_view text) {
    if (!text.empty())
        stream.Write(text.data(), text.size());
}
