// What tests put at a path and read back there, without Qt: bytes, a listening socket.
#pragma once

#include <QByteArray>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qmtest {

inline QByteArray readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

inline void writeAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Something lies at p; a link counts itself, not followed.
inline bool present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

// A Unix socket listening at path: its descriptor (closing it stops it), or -1.
inline int listenAt(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                    ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace qmtest
