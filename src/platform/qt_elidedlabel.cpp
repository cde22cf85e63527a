#include "platform/qt_elidedlabel.h"

#include <QFontMetrics>
#include <climits>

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

void ElidedLabel::setMaxLines(int lines) {
    maxLines_ = qMax(1, lines);
    setWordWrap(maxLines_ > 1);
    setAlignment(maxLines_ > 1 ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
    elide();
}

void ElidedLabel::elide() {
    const QFontMetrics fm = fontMetrics();
    const int width = contentsRect().width();
    if (maxLines_ == 1) {
        setText(fm.elidedText(full_, Qt::ElideMiddle, width));
        return;
    }
    // Wrapped: the longest middle cut whose lines still fit. Wrapping at words loses a
    // little of each line, so the cut is searched for rather than computed.
    const auto fits = [&](const QString& t) {
        const QRect r =
            fm.boundingRect(QRect(0, 0, qMax(1, width), INT_MAX / 2), Qt::TextWordWrap, t);
        return r.height() <= maxLines_ * fm.lineSpacing() && r.width() <= width;
    };
    if (fits(full_)) {
        setText(full_);
        return;
    }
    int low = 0, high = width * maxLines_;
    QString best = fm.elidedText(full_, Qt::ElideMiddle, width);
    while (low <= high) {
        const int mid = (low + high) / 2;
        const QString t = fm.elidedText(full_, Qt::ElideMiddle, mid);
        if (fits(t)) {
            best = t;
            low = mid + 1;
        } else {
            high = mid - 1;
        }
    }
    setText(best);
}

} // namespace qm
