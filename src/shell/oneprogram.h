// One program per user and per folder where downloads go: a later start hands its address
// to the program already running for that folder, which puts it into its address box and
// comes forward; the later start then leaves.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <string>

namespace qm {
class InstanceChannel;
}

// What the command line asks for: `quillomere [URL]`.
struct TStartArguments {
    QString address; // empty when none was given
    // Set when the program is to end at once with this status, after printing message
    // (to the standard output for status 0, else to the standard error).
    std::optional<int> exitStatus;
    QString message;
};
// Reads the arguments the GUI library has left (its own options taken out).
TStartArguments ReadStartArguments(int argc, const char* const* argv);

// An address as given on a command line or handed over: valid UTF-8 with no control
// character, no longer than the address box takes. Nothing otherwise.
std::optional<QString> AddressFromBytes(const QByteArray& bytes);

// What the running program does with an address handed over: puts it (when not empty)
// into the main window's address box, then brings that window forward.
void ReceiveAddress(const QString& address);

class TOneProgram {
public:
    enum class Start {
        First,      // no program runs for the folder: this one goes on
        HandedOver, // the running one has the address: this one ends, with status 0
        Failed,     // ErrorText() says why
    };

    // dataDir: the folder where downloads go, which names the lock and the socket; they lie
    // in runtimeDir (the user's runtime folder when empty).
    explicit TOneProgram(const std::string& dataDir, const QString& runtimeDir = QString());
    ~TOneProgram();

    // Becomes the program for the folder, or hands address to the one that is.
    Start Begin(const QString& address);
    QString ErrorText() const { return error_; }
    // Why this first program cannot be reached by later starts; empty when it can.
    QString Warning() const { return warning_; }
    QString SocketPath() const;

    // The channel's name for a folder: a hash of it, so any folder name fits.
    static QString ChannelName(const std::string& dataDir);

private:
    std::unique_ptr<qm::InstanceChannel> channel_;
    QString error_;
    QString warning_;
};
