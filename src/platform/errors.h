// Errors raised by the platform layer. Every window handler runs inside the
// error guard (qt_errorguard.h), which shows what() in the error box.
#pragma once

#include <stdexcept>
#include <string>

namespace qm {

// Base of every error the program shows to the user.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An address that cannot be downloaded (a scheme, a port, a host): nothing was started.
class AddressError : public Error {
public:
    using Error::Error;
};

// A failed open, write, close or delete of a file: carries the system's error number.
class InOutError : public Error {
public:
    InOutError(int code, const std::string& message) : Error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// A socket failure, with the socket layer's French text.
class SocketError : public Error {
public:
    SocketError(int code, const std::string& message, const std::string& detail = std::string())
        : Error(message), code_(code), detail_(detail) {}
    int code() const { return code_; }
    // The failure in the system's own words ("Connection refused"), without the frame of
    // the message; empty when there are none.
    const std::string& detail() const { return detail_; }

private:
    int code_;
    std::string detail_;
};

// "Erreur E/S <code> : <system text>" followed by " (<what>)" when what is not empty.
InOutError ioError(int code, const std::string& what);

} // namespace qm
