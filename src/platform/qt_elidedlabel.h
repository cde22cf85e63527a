// A plain-text label of one line, or of a few wrapped at word boundaries, that shows a
// text too long for it cut in the middle ("HTTP/1.1 200 OK · 1.2 MiB · after 2
// redirects, from http://a/ … /c"), with the whole text as its tooltip.
#pragma once

#include <QLabel>

namespace qm {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    // The lines the text may take, wrapped at word boundaries, before it is cut (1 at
    // first); the label's height should hold them.
    void setMaxLines(int lines);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
    int maxLines_ = 1;
};

} // namespace qm
