#include "platform/qt_errorguard.h"

#include <QApplication>
#include <QMessageBox>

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
    // not ours to render as markup. What it quotes may also be long or laid out to
    // mislead: the box shows it neutralised and bounded, and the whole of it, selectable,
    // under "Show Details...".
    const QString whole = NeutralText(text, Lines::Kept);
    const QString shown = BoundedText(whole, BoxLines, BoxColumns);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillomere"), shown, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (shown != whole)
        box.setDetailedText(whole.size() > MaxDetails
                                ? whole.left(MaxDetails) + QStringLiteral("\n\u2026")
                                : whole);
    box.exec();
}

} // namespace qm
