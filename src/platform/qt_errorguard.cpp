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
    // Plain text: a message may quote a host name or a certificate's name, which are
    // not ours to render as markup.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillomere"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace qm
