#include "result/wtdform.h"

#include "platform/qt_forms.h"

TWTD* WTD = nullptr;

TWTD::TWTD(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("WTD");
    setWindowTitle("Download Complete");
    qm::applyWindowFont(this);
    resize(401, 188);
}
