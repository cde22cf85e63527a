// The status window: one status line and the Cancel button, shown while a download runs.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

class TStatusForm : public QWidget {
    Q_OBJECT
public:
    explicit TStatusForm(QWidget* parent = nullptr);

    QLabel* Status;
    QPushButton* Cancel;

    // Sets the status line and repaints it at once, so it shows while the thread stays busy.
    void SetStatusLine(const QString& text);
    void CancelClick();

protected:
    void closeEvent(QCloseEvent* event) override;
};

extern TStatusForm* StatusForm;
