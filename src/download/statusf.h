// The status window: the status line, the transfer's progress bar and figures, and
// the Cancel button, shown while a download runs.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <functional>

#include "download/progress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TStatusForm : public QWidget {
    Q_OBJECT
public:
    explicit TStatusForm(QWidget* parent = nullptr);

    QLabel* Status;
    QProgressBar* Progress;
    QLabel* Figures;
    QPushButton* Cancel;

    // Sets the status line and repaints it at once, so it shows while the thread stays busy.
    void SetStatusLine(const QString& text);
    void CancelClick();

    // Starts the figures of a new transfer: an empty bar and no figures until its body
    // begins; then source is asked about ten times a second, from a timer.
    void FollowTransfer(std::function<qm::ProgressSample()> source);
    // The transfer has ended: its final count is shown and the timer stops.
    void FinishFigures();
    // An error ended the connection while the window waits for Cancel: the status line
    // says so, and why when why is not empty; the figures keep what came, with no speed.
    void ConnectionEnded(const QString& why);
    // The figures as last shown.
    const qm::ProgressMeter& Meter() const { return meter_; }

signals:
    // The figures on screen changed.
    void FiguresShown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void figuresTick();
    void showFigures();

    QTimer* figuresTimer_;
    QElapsedTimer clock_;
    std::function<qm::ProgressSample()> source_;
    qm::ProgressMeter meter_;
};

extern TStatusForm* StatusForm;
