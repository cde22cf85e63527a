#include "plugins/filterconf.h"

#include "platform/qt_forms.h"

TFilterConfForm* FilterConfForm = nullptr;

TFilterConfForm::TFilterConfForm(QWidget* parent) : QDialog(parent) {
    setObjectName("FilterConfForm");
    setWindowTitle("Filter configuration");
    qm::applyWindowFont(this);
    qm::setClientSize(this, 347, 287);
}
