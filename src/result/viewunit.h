// The built-in viewer window.
#pragma once

#include <QWidget>

class TView : public QWidget {
    Q_OBJECT
public:
    explicit TView(QWidget* parent = nullptr);
};

extern TView* View;
