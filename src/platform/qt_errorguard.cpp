#include "platform/qt_errorguard.h"

#include <QApplication>
#include <QMessageBox>

namespace qm {

namespace {
ErrorPresenter& currentPresenter() {
    static ErrorPresenter presenter;
    return presenter;
}
} // namespace

ErrorPresenter setErrorPresenter(ErrorPresenter presenter) {
    ErrorPresenter old = std::move(currentPresenter());
    currentPresenter() = std::move(presenter);
    return old;
}

void presentError(const QString& text) {
    if (currentPresenter()) {
        currentPresenter()(text);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Quillomere"), text);
}

} // namespace qm
