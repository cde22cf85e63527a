// The "Filter configuration" dialog: one plug-in's tags and additional text.
#pragma once

#include <QDialog>

class TFilterConfForm : public QDialog {
    Q_OBJECT
public:
    explicit TFilterConfForm(QWidget* parent = nullptr);
};

extern TFilterConfForm* FilterConfForm;
