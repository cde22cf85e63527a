// The "Filters" window: choose, order and configure the applied filters.
#pragma once

#include <QWidget>

class QListWidget;
class TMain;

class TPIConfForm : public QWidget {
    Q_OBJECT
public:
    explicit TPIConfForm(QWidget* parent = nullptr);

    QListWidget* Found;
    QListWidget* Used;
    TMain* MainWin = nullptr;
};

extern TPIConfForm* PIConfForm;
