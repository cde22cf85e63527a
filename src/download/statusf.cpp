/*
 * Runs the status window by polling. FollowTransfer stores a callback and starts a timer; each
 * tick takes a sample from it and passes it to meter_, which decides whether the bar and figures
 * are redrawn. FinishFigures and ConnectionEnded both stop the timer, take one last sample and
 * clear source_, so whichever comes second finds nothing left to sample. An empty source_
 * therefore means that no transfer is being followed.
 */
#include "download/statusf.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>

#include "platform/qt_errorguard.h"
#include "platform/qt_forms.h"
#include "shell/mainunit.h"

TStatusForm* StatusForm = nullptr;

// The flags ask for a title bar without the default frame buttons. The child widgets, shortcut and
// timer get this as parent, so Qt deletes them with the window.
TStatusForm::TStatusForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("StatusForm");
    setWindowTitle("Status");
    // Taller than the status line and Cancel alone: the bar and the figures sit between.
    qm::setClientSize(this, 472, 119);
    qm::applyWindowFont(this);

    Status = new QLabel("Status", this);
    Status->setObjectName("Status");
    Status->setGeometry(8, 16, 457, 13);
    Status->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // It names the host as typed: a "<b>" there is text, not markup.
    Status->setTextFormat(Qt::PlainText);

    Progress = new QProgressBar(this);
    Progress->setObjectName("Progress");
    Progress->setGeometry(8, 38, 457, 17);
    // The bar counts in thousandths, the unit of meter_.Permille(): 425 fills 42.5 % of it.
    Progress->setRange(0, 1000);
    Progress->setValue(0);
    Progress->setTextVisible(false);

    Figures = new QLabel(this);
    Figures->setObjectName("Figures");
    Figures->setGeometry(8, 60, 457, 13);
    Figures->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    Figures->setTextFormat(Qt::PlainText);

    Cancel = qm::stockButton(this, qm::StockKind::Cancel);
    Cancel->setObjectName("Cancel");
    Cancel->setGeometry(200, 84, 75, 25);
    connect(Cancel, &QPushButton::clicked, this,
            [this] { qm::guarded([this] { CancelClick(); }); });

    // Esc presses the Cancel button.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Goes through the button's click(), so Esc takes the same guarded path as the mouse and does
    // nothing while the button is disabled.
    connect(esc, &QShortcut::activated, Cancel, &QPushButton::click);

    figuresTimer_ = new QTimer(this);
    figuresTimer_->setTimerType(Qt::PreciseTimer);
    figuresTimer_->setInterval(static_cast<int>(qm::ProgressMeter::IntervalMs));
    connect(figuresTimer_, &QTimer::timeout, this,
            [this] { qm::guarded([this] { figuresTick(); }); });
}

void TStatusForm::SetStatusLine(const QString& text) {
    Status->setText(text);
    Status->repaint();
}

void TStatusForm::FollowTransfer(std::function<qm::ProgressSample()> source) {
    source_ = std::move(source);
    // The elapsed times given to meter_ count from here, which matches its start at 0.
    clock_.start();
    meter_.Start(0);
    Progress->setRange(0, 1000);
    Progress->setValue(0);
    Figures->clear();
    figuresTimer_->start();
}

void TStatusForm::FinishFigures() {
    figuresTimer_->stop();
    if (!source_)
        return;
    const qm::ProgressSample s = source_();
    // Cleared before the inBody test, so the early return also leaves no source behind.
    source_ = nullptr;
    if (!s.inBody)
        return;
    // Shown without asking the meter whether it is due, so bytes that came after the last tick
    // still reach the screen.
    meter_.Finish(s.bytes, s.total, clock_.elapsed());
    showFigures();
}

void TStatusForm::ConnectionEnded(const QString& why) {
    figuresTimer_->stop();
    if (source_) {
        const qm::ProgressSample s = source_();
        source_ = nullptr;
        // Stays empty when no body began, which clears the figures.
        std::string got;
        if (s.inBody) {
            got = qm::FormatBytes(s.bytes);
            // A negative total means the length is unknown; cast unchecked, -1 would read as
            // 18446744073709551615 bytes.
            if (s.total >= 0)
                got += " of " + qm::FormatBytes(static_cast<std::uint64_t>(s.total));
            got += " received";
        }
        Figures->setText(QString::fromStdString(got));
    }
    if (Progress->maximum() == 0)
        Progress->setRange(0, 1000); // a busy bar would say something still moves
    SetStatusLine(why.isEmpty() ? QString("Connection ended") : "Connection ended: " + why);
}

void TStatusForm::figuresTick() {
    if (!source_)
        return;
    const qm::ProgressSample s = source_();
    // The meter sees no sample until the body begins, and its answer says whether there is
    // something new to show.
    if (s.inBody && meter_.Sample(s.bytes, s.total, clock_.elapsed()))
        showFigures();
}

void TStatusForm::showFigures() {
    const int permille = meter_.Permille();
    if (permille < 0) {
        // No length: a busy bar.
        Progress->setRange(0, 0);
    } else {
        // Set each time, because an earlier sample without a length may have left the bar busy at
        // 0 to 0.
        Progress->setRange(0, 1000);
        Progress->setValue(permille);
    }
    Figures->setText(QString::fromUtf8(meter_.Text()));
    emit FiguresShown();
}

void TStatusForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restore after minimising;
    // centring then would undo the user's own placement.
    if (!event->spontaneous())
        qm::centerOn(this, Main);
}

void TStatusForm::closeEvent(QCloseEvent* event) {
    // No frame button closes it: Cancel is the only way out. Hiding goes through hide().
    event->ignore();
}
