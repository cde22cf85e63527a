#include "platform/qt_errorguard.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/qt_displaytext.h"

namespace qm {

namespace {

// What a box shows of its text before the rest goes under "Show Details...".
constexpr int BoxLines = 12;
constexpr int BoxColumns = 160;
// The details hold this much of a text at most.
constexpr qsizetype MaxDetails = 64 * 1024;

ErrorPresenter& currentPresenter() {
    static ErrorPresenter presenter;
    return presenter;
}

// The window last brought forward, and whether that happened in the event being
// handled (its activation may not have reached the application yet).
QPointer<QWidget>& forwardWindow() {
    static QPointer<QWidget> window;
    return window;
}
bool forwardFresh = false;

bool takesInput(const QWidget* w) {
    return w && w->isVisible() && w->isEnabled() && !w->isMinimized();
}
} // namespace

ErrorPresenter setErrorPresenter(ErrorPresenter presenter) {
    ErrorPresenter old = std::move(currentPresenter());
    currentPresenter() = std::move(presenter);
    return old;
}

void bringForward(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    forwardWindow() = window;
    forwardFresh = true;
    QTimer::singleShot(0, qApp, [] { forwardFresh = false; });
}

QWidget* boxOwner() {
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    QWidget* forward = forwardWindow();
    QWidget* active = QApplication::activeWindow();
    // A window just brought forward, or the one standing in for a disabled main window,
    // comes before whatever the window system last activated.
    if (takesInput(forward) && (forwardFresh || !takesInput(active)))
        return forward;
    if (takesInput(active))
        return active;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (takesInput(w) && type != Qt::Popup && type != Qt::ToolTip)
            return w;
    }
    return nullptr;
}

void returnFocus(QWidget* owner) {
    if (!takesInput(owner))
        return;
    owner->raise();
    owner->activateWindow();
}

void presentError(const QString& text) {
    if (currentPresenter()) {
        currentPresenter()(text);
        return;
    }
    QPointer<QWidget> owner = boxOwner();
    {
        // Plain text: a message may quote a host name or a certificate's name, which are
        // not ours to render as markup. What it quotes may also be long or laid out to
        // mislead: the box shows it neutralised and bounded, and the whole of it,
        // selectable, under "Show Details...".
        const QString whole = NeutralText(text, Lines::Kept);
        const QString shown = BoundedText(whole, BoxLines, BoxColumns);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillomere"), shown, QMessageBox::Ok,
                        owner);
        box.setTextFormat(Qt::PlainText);
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        if (shown != whole)
            box.setDetailedText(whole.size() > MaxDetails
                                    ? whole.left(MaxDetails) + QStringLiteral("\n\u2026")
                                    : whole);
        box.exec();
    }
    returnFocus(owner);
}

} // namespace qm
