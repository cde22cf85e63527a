#include "plugins/piconf.h"

#include <QListWidget>

#include "platform/qt_forms.h"

TPIConfForm* PIConfForm = nullptr;

TPIConfForm::TPIConfForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("PIConfForm");
    setWindowTitle("Filters");
    qm::applyWindowFont(this);
    qm::setClientSize(this, 465, 380);
    Found = new QListWidget(this);
    Found->setGeometry(8, 32, 201, 201);
    Used = new QListWidget(this);
    Used->setGeometry(256, 32, 201, 201);
}
