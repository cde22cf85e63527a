/*
 * Reads the start arguments and settles whether this process goes on or hands its address to the
 * one already running for the same data folder. Addresses from the command line and from another
 * process pass the same check, AddressFromBytes, before they reach the URL box. The constructor
 * prepares the channel, then Begin uses it and tells the caller how to proceed.
 */
#include "shell/oneprogram.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QStandardPaths>
#include <QStringDecoder>

#include "platform/qt_errorguard.h"
#include "platform/qt_instancechannel.h"
#include "shell/mainunit.h"

namespace {

// What QLineEdit takes by default, so an address is never cut when it goes into the box.
constexpr qsizetype MaxAddressChars = 32767;

const char* const Usage =
    "Usage: quillomere [URL]\n"
    "Opens Quillomere with URL in its address box. When Quillomere already runs for the\n"
    "same download folder, URL goes to that one, whose window comes forward.\n";

} // namespace

// An exitStatus left empty means the start goes on; help sets 0 and a wrong argument 2, each with
// a message to print. argv[0] counts too, so argc 2 means one address and argc 1 leaves the
// address empty.
TStartArguments ReadStartArguments(int argc, const char* const* argv) {
    TStartArguments r;
    const auto fail = [&r](const QString& why) {
        r.exitStatus = 2;
        r.message = "quillomere: " + why + "\n" + Usage;
        return r;
    };
    if (argc > 2)
        return fail(QStringLiteral("one address at most"));
    if (argc < 2)
        return r;
    const QByteArray arg(argv[1]);
    if (arg == "-h" || arg == "--help") {
        r.exitStatus = 0;
        r.message = Usage;
        return r;
    }
    if (arg.startsWith('-'))
        return fail("unknown option " + QString::fromUtf8(arg.left(100)));
    const std::optional<QString> address = AddressFromBytes(arg);
    if (!address)
        return fail(QStringLiteral("the address must be UTF-8 text without control characters, "
                                   "at most %1 characters long")
                        .arg(MaxAddressChars));
    r.address = *address;
    return r;
}

// The length counts UTF-16 units, so a character outside the basic plane counts as two. A space
// (0x20) passes, a tab or line break does not. Empty input gives an empty text, not a refusal: a
// start without an address hands over just that.
std::optional<QString> AddressFromBytes(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError() || text.size() > MaxAddressChars)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
    }
    return text;
}

// Main is null until the window is made, which main() does after Begin. An empty address leaves
// the box as it is and only brings the window forward; a new one fills the box without starting a
// download.
void ReceiveAddress(const QString& address) {
    if (!Main)
        return;
    if (!address.isEmpty())
        Main->URL->setText(address);
    Main->setWindowState(Main->windowState() & ~Qt::WindowMinimized);
    Main->show();
    Main->raise();
    Main->activateWindow();
}

// Keeps 32 hex digits, 128 bits of the hash, so the name has 43 characters however long the
// folder's path is; Unix socket paths have a small fixed limit. The text is hashed as given: "/a"
// and "/a/" yield different names.
QString TOneProgram::ChannelName(const std::string& dataDir) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(dataDir), QCryptographicHash::Sha256);
    return "quillomere-" + QString::fromLatin1(hash.toHex().left(32));
}

TOneProgram::TOneProgram(const std::string& dataDir, const QString& runtimeDir) {
    const QString folder = runtimeDir.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                               : runtimeDir;
    if (folder.isEmpty()) {
        warning_ = QStringLiteral("no runtime folder for this user, so later starts from the "
                                  "same folder are not handed over");
        // channel_ stays null: Begin then answers First and SocketPath an empty text, so the
        // program still runs, just without handing over.
        return;
    }
    channel_ = std::make_unique<qm::InstanceChannel>(folder, ChannelName(dataDir));
    channel_->OnMessage = [](const QByteArray& message) {
        // Bytes from any process of the user: taken only as an address could be typed.
        if (const std::optional<QString> address = AddressFromBytes(message))
            qm::guarded([&address] { ReceiveAddress(*address); });
    };
}

TOneProgram::~TOneProgram() = default;

QString TOneProgram::SocketPath() const {
    return channel_ ? channel_->SocketPath() : QString();
}

// Warning is meaningful after First, ErrorText after Failed. Without a channel, the constructor's
// warning stands.
TOneProgram::Start TOneProgram::Begin(const QString& address) {
    if (!channel_)
        return Start::First;
    switch (channel_->Start(address.toUtf8())) {
    case qm::InstanceChannel::Outcome::First:
        warning_ = channel_->Warning();
        return Start::First;
    case qm::InstanceChannel::Outcome::Delivered:
        return Start::HandedOver;
    case qm::InstanceChannel::Outcome::Failed:
        break;
    }
    error_ = channel_->ErrorText();
    return Start::Failed;
}
