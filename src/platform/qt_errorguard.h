// The error guard: every event handler that can raise runs inside guarded(),
// so an exception never crosses a Qt frame. The presenter shows the text in a
// critical message box titled "Quillomere"; tests install a recorder instead.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace qm {

using ErrorPresenter = std::function<void(const QString& text)>;

// Installs a presenter; an empty one restores the message box. Returns the previous one.
ErrorPresenter setErrorPresenter(ErrorPresenter presenter);
void presentError(const QString& text);

// Shows window, raises it and gives it the focus. Until the user turns to another window,
// it is the one a box shown now or later belongs to and returns the focus to: a status
// window whose Cancel is the only way on, a result just offered.
void bringForward(QWidget* window);
// The window a box shown now belongs to, and that gets the focus back once it is
// answered: never a disabled or hidden window.
QWidget* boxOwner();
// After a box: owner (from boxOwner) comes forward again with the focus, when it can
// still take input. Without a window manager nothing else would give it back.
void returnFocus(QWidget* owner);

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
