// The download engine: methods of the main window and the status window's Cancel.
#include "download/statusf.h"
#include "platform/qt_clientsocket.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"

void TMain::GOClick() {}
void TMain::StartDownload(const std::string&, const std::string&) {}
void TMain::ClientConnect() {}
void TMain::SendLine(qm::ClientSocket&, const std::string&) {}
void TMain::ClientRead() {}
void TMain::ClientDisconnect() {}
void TStatusForm::CancelClick() {}
