#include "platform/qt_clientsocket.h"

namespace qm {

struct ClientSocket::Impl {
    bool active = false;
};

ClientSocket::ClientSocket(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {}
ClientSocket::~ClientSocket() = default;
bool ClientSocket::Active() const {
    return d->active;
}
void ClientSocket::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}
void ClientSocket::Open() {}
void ClientSocket::Close() {}
int ClientSocket::SendText(const std::string& text) {
    return static_cast<int>(text.size());
}
std::string ClientSocket::ReceiveText() {
    return std::string();
}

} // namespace qm
