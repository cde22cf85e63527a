// A one-line plain-text label that shows a text too long for it cut in the middle
// ("HTTP/1.1 200 OK · 1.2 MiB · after 2 redirects, from http://a/ … /c"), with the
// whole text as its tooltip.
#pragma once

#include <QLabel>

namespace qm {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace qm
