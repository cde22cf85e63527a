/*
 * Builds stock buttons and sets the fonts, sizes and places of windows. Outer sizing takes two
 * calls that share dynamic properties on the window: setOuterSize records the wanted size and
 * applies it with the frame known so far, then fitOuterSize applies it once more. The other
 * helpers keep no state of their own.
 */
#include "platform/qt_forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace qm {

QString stockCaption(StockKind kind) {
    switch (kind) {
    case StockKind::OK:
        return QStringLiteral("OK");
    case StockKind::Cancel:
        return QStringLiteral("Annuler");
    case StockKind::Close:
        return QStringLiteral("&Fermer");
    default:
        return QString();
    }
}

QPushButton* stockButton(QWidget* parent, StockKind kind, const QString& caption) {
    QStyle::StandardPixmap icon = QStyle::SP_DialogOkButton;
    switch (kind) {
    case StockKind::OK:
        icon = QStyle::SP_DialogOkButton;
        break;
    case StockKind::Cancel:
        icon = QStyle::SP_DialogCancelButton;
        break;
    case StockKind::Close:
        icon = QStyle::SP_DialogCloseButton;
        break;
    case StockKind::Retry:
        icon = QStyle::SP_BrowserReload;
        break;
    case StockKind::Ignore:
        // No stock "ignore" picture here: a list stands for the filter list it opens.
        icon = QStyle::SP_FileDialogContentsView;
        break;
    }
    // Only a null caption falls back to the stock one; an empty but non-null string gives a button
    // without text.
    auto* b = new QPushButton(caption.isNull() ? stockCaption(kind) : caption, parent);
    b->setIcon(parent->style()->standardIcon(icon));
    // In a dialog, an auto-default button becomes the default one when it gets the focus, and
    // Enter would then press it.
    b->setAutoDefault(false);
    return b;
}

QFont windowFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(11);
    return f;
}

QFont fixedFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    return f;
}

void applyWindowFont(QWidget* window) {
    window->setFont(windowFont());
}

void fitCaptions(QWidget* window) {
    const auto widen = [](QWidget* w) {
        const int need = w->sizeHint().width();
        if (need > w->width())
            w->resize(need, w->height());
    };
    for (QLabel* l : window->findChildren<QLabel*>())
        widen(l);
    for (QRadioButton* r : window->findChildren<QRadioButton*>())
        widen(r);
    for (QCheckBox* c : window->findChildren<QCheckBox*>())
        widen(c);
}

void setClientSize(QWidget* window, int width, int height) {
    window->setFixedSize(width, height);
}

namespace {
// The frame is the difference between the two geometries: 8 by 30 pixels of it turn an outer 400 x
// 300 into a client area of 392 x 270. While no frame is known the difference is zero.
void applyOuterSize(QWidget* window, QSize outer) {
    const QSize frame = window->frameGeometry().size() - window->geometry().size();
    window->resize(outer - frame);
}
} // namespace

void setOuterSize(QWidget* window, int width, int height) {
    window->setProperty("qmOuterSize", QSize(width, height));
    applyOuterSize(window, QSize(width, height));
}

void fitOuterSize(QWidget* window) {
    const QVariant outer = window->property("qmOuterSize");
    // The flag is set on the first call that finds a recorded size, so a later call cannot undo a
    // resize by the user.
    if (!outer.isValid() || window->property("qmOuterFitted").toBool())
        return;
    window->setProperty("qmOuterFitted", true);
    applyOuterSize(window, outer.toSize());
}

void keepAbove(QWidget* window, QWidget* owner) {
    // winId() forces the native window into being; before that windowHandle() may be null, and it
    // is dereferenced below.
    window->winId();
    owner->winId();
    window->windowHandle()->setTransientParent(owner->windowHandle());
}

void centerOn(QWidget* window, const QWidget* other) {
    QScreen* screen = window->screen() ? window->screen() : QApplication::primaryScreen();
    QRect area;
    if (other && other->isVisible())
        area = other->frameGeometry();
    else if (screen)
        area = screen->availableGeometry();
    else
        return;
    QRect g = window->frameGeometry();
    g.moveCenter(area.center());
    // Kept on the screen it lands on, its top-left corner first: on a screen smaller
    // than the window the title bar stays within reach.
    QScreen* landing = QApplication::screenAt(area.center());
    // The centre can fall on no screen at all, for instance when the other window is partly
    // dragged off the desktop.
    if (!landing)
        landing = screen;
    if (landing) {
        const QRect fit = landing->availableGeometry();
        if (g.right() > fit.right())
            g.moveRight(fit.right());
        if (g.bottom() > fit.bottom())
            g.moveBottom(fit.bottom());
        // Left and top are checked last so that they win: on a screen spanning 0 to 799, a window
        // 1000 wide is first moved to left -200, then back to 0.
        if (g.left() < fit.left())
            g.moveLeft(fit.left());
        if (g.top() < fit.top())
            g.moveTop(fit.top());
    }
    window->move(g.topLeft());
}

} // namespace qm
