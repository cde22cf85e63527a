// The error guard: every event handler that can raise runs inside guarded(),
// so an exception never crosses a Qt frame. The presenter shows the text in a
// critical message box titled "Quillomere"; tests install a recorder instead.
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace qm {

using ErrorPresenter = std::function<void(const QString& text)>;

// Installs a presenter; an empty one restores the message box. Returns the previous one.
ErrorPresenter setErrorPresenter(ErrorPresenter presenter);
void presentError(const QString& text);

template <class F> void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        presentError(QString::fromUtf8(e.what()));
    } catch (...) {
        presentError(QStringLiteral("Erreur inconnue"));
    }
}

} // namespace qm
