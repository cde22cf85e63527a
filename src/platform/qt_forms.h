// Small helpers shared by the windows: absolute geometry, the window font,
// stock buttons with their captions and standard icons.
#pragma once

#include <QFont>
#include <QString>

class QWidget;
class QPushButton;

namespace qm {

enum class StockKind { OK, Cancel, Close, Retry, Ignore };

// The caption a stock button shows: "OK", "Annuler", "&Fermer"; empty for the others.
QString stockCaption(StockKind kind);
// A push button with the stock kind's standard icon and, when caption is null, its stock caption.
QPushButton* stockButton(QWidget* parent, StockKind kind, const QString& caption = QString());

// The system sans font at 11 pixels, for the windows' "MS Sans Serif 8".
QFont windowFont();
// The system fixed font at 12 pixels, for the header box.
QFont fixedFont();
void applyWindowFont(QWidget* window);

// Widens the captions (labels, radio buttons, check boxes) of a window whose text does not
// fit the width they were given: the system font is wider than the one the layout was
// drawn for. Places and heights stay as they are.
void fitCaptions(QWidget* window);

// Fixes the client area of a window to width x height.
void setClientSize(QWidget* window, int width, int height);
// Sizes window so that its outer size, frame included, is width x height. The
// frame is not known before the window is first shown on some desktops: then
// the client area takes that size, and fitOuterSize corrects it at the first show.
void setOuterSize(QWidget* window, int width, int height);
// At the window's first show: applies the size of setOuterSize again, now that
// the frame may be known. Later shows keep the size the user gave it.
void fitOuterSize(QWidget* window);
// Keeps window above owner where a window manager stacks windows (a transient of owner),
// without making it owner's child, which would disable it whenever owner is disabled.
void keepAbove(QWidget* window, QWidget* owner);
// Places window centred on other (or on its screen when other is null or hidden), kept
// within the screen it lands on.
void centerOn(QWidget* window, const QWidget* other);

} // namespace qm
