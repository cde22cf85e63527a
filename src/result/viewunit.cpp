#include "result/viewunit.h"

#include "platform/qt_forms.h"

TView* View = nullptr;

TView::TView(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("View");
    setWindowTitle("Viewer");
    qm::applyWindowFont(this);
    resize(687, 550);
}
