#include "download/statusf.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include "platform/qt_errorguard.h"
#include "platform/qt_forms.h"

TStatusForm* StatusForm = nullptr;

TStatusForm::TStatusForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("StatusForm");
    setWindowTitle("Status");
    qm::setClientSize(this, 472, 75);
    qm::applyWindowFont(this);

    Status = new QLabel("Status", this);
    Status->setObjectName("Status");
    Status->setGeometry(8, 16, 457, 13);
    Status->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    Cancel = qm::stockButton(this, qm::StockKind::Cancel);
    Cancel->setObjectName("Cancel");
    Cancel->setGeometry(200, 40, 75, 25);
    connect(Cancel, &QPushButton::clicked, this,
            [this] { qm::guarded([this] { CancelClick(); }); });

    // Esc presses the Cancel button.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, Cancel, &QPushButton::click);
}

void TStatusForm::SetStatusLine(const QString& text) {
    Status->setText(text);
    Status->repaint();
}

void TStatusForm::closeEvent(QCloseEvent* event) {
    // No frame button closes it: Cancel is the only way out. Hiding goes through hide().
    event->ignore();
}
