#include "platform/qt_elidedlabel.h"

#include <QFontMetrics>

namespace qm {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    // A tooltip that looks like markup is shown as markup: escaped, it reads as typed.
    setToolTip(text.isEmpty()
                   ? QString()
                   : "<p style=\"white-space:pre-wrap\">" + text.toHtmlEscaped() + "</p>");
    elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width()));
}

} // namespace qm
