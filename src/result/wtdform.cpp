#include "result/wtdform.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "platform/errors.h"
#include "platform/filecopy.h"
#include "platform/filestream.h"
#include "platform/hasher.h"
#include "platform/qt_elidedlabel.h"
#include "platform/qt_errorguard.h"
#include "platform/qt_forms.h"
#include "platform/qt_shell.h"
#include "result/ownedfiles.h"
#include "result/savename.h"
#include "result/saving.h"
#include "result/sniff.h"
#include "result/viewer.h"
#include "shell/mainunit.h"

TWTD* WTD = nullptr;

std::function<QString(QFileDialog*)> TWTD::RunDialog = [](QFileDialog* dialog) {
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    return ChosenFile(dialog);
};

QString TWTD::ChosenFile(QFileDialog* dialog) {
    // The name box of Qt's own dialog (a desktop's native dialog has none and gives
    // the name as typed).
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (dialog->acceptMode() == QFileDialog::AcceptSave && edit && !edit->text().isEmpty()) {
        const QString typed = edit->text();
        return typed.startsWith(QLatin1Char('/')) ? typed
                                                  : dialog->directory().absoluteFilePath(typed);
    }
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

namespace {

QRadioButton* radio(QWidget* parent, const char* name, const QString& text, int x, int y, int w) {
    auto* r = new QRadioButton(text, parent);
    r->setObjectName(name);
    r->setGeometry(x, y, w, 17);
    return r;
}

QPushButton* placed(QPushButton* b, const char* name, int x, int y, int w, int h) {
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    // Enter on a focused button presses that button, as on any dialog.
    b->setAutoDefault(true);
    return b;
}

QFileDialog* fileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode,
                        const QStringList& filters) {
    auto* d = new QFileDialog(parent);
    d->setObjectName(name);
    d->setAcceptMode(mode);
    d->setNameFilters(filters);
    if (mode == QFileDialog::AcceptOpen) {
        d->setFileMode(QFileDialog::ExistingFile);
    } else {
        // The window asks itself before replacing a file, after the dialog has
        // closed, with what it knows (a link followed, the download refused).
        d->setOption(QFileDialog::DontConfirmOverwrite, true);
    }
    return d;
}

std::string fileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

TWTD::TWTD(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("WTD");
    setWindowTitle("Download Complete");
    qm::applyWindowFont(this);
    // Taller than the controls need: the outcome (two lines) and the file's SHA-256 sit
    // below them.
    qm::setOuterSize(this, 401, 250);

    OpenMNotepad = radio(this, "OpenMNotepad", "Open with notepad", 8, 88, 113);
    OpenMIE = radio(this, "OpenMIE", "Open with default browser", 8, 112, 177);
    OpenMW = radio(this, "OpenMW", "Open with...", 8, 136, 113);
    SaveAs = placed(qm::stockButton(this, qm::StockKind::OK, "Save as..."), "SaveAs", 8, 8, 89, 25);
    SaveAs->setDefault(true);
    Open = placed(qm::stockButton(this, qm::StockKind::Retry, "Open..."), "Open", 104, 8, 89, 25);
    CloseWTD = placed(qm::stockButton(this, qm::StockKind::Close), "CloseWTD", 296, 8, 89, 25);
    OpenDir = placed(qm::stockButton(this, qm::StockKind::Retry, "Open dir..."), "OpenDir", 200, 8,
                     89, 25);

    Label1 = new QLabel("Opening mode:", this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 45, 72, 13);

    OpenWith = new QLineEdit(this);
    OpenWith->setObjectName("OpenWith");
    OpenWith->setGeometry(96, 133, 209, 21);

    Browse = placed(new QPushButton("Browse...", this), "Browse", 312, 133, 75, 22);

    Resume =
        placed(qm::stockButton(this, qm::StockKind::Retry, "Resume"), "Resume", 296, 40, 89, 25);
    Resume->hide();

    OpenMViewer = radio(this, "OpenMViewer", "Open in Quillomere", 8, 64, 129);
    OpenMViewer->setChecked(true);
    qm::fitCaptions(this);

    // Two lines: what matters of an outcome ("still compressed", "incomplete") is not
    // cut from a line of ordinary length.
    Outcome = new qm::ElidedLabel(this);
    Outcome->setObjectName("Outcome");
    Outcome->setMaxLines(2);
    Outcome->setGeometry(8, 164, qMax(0, width() - 16), 2 * Outcome->fontMetrics().lineSpacing());

    const int shaTop = Outcome->geometry().bottom() + 6;
    Sha256Label = new QLabel("SHA-256:", this);
    Sha256Label->setObjectName("Sha256Label");
    Sha256Label->setGeometry(8, shaTop, Sha256Label->sizeHint().width(), 17);
    Sha256 = new QLineEdit(this);
    Sha256->setObjectName("Sha256");
    Sha256->setReadOnly(true);
    Sha256->setFrame(false);
    // Selected and copied with the mouse or the keyboard, but no stop of the Tab order.
    Sha256->setFocusPolicy(Qt::ClickFocus);
    Sha256->setFont(qm::fixedFont());
    const int shaLeft = Sha256Label->geometry().right() + 5;
    Sha256->setGeometry(shaLeft, shaTop, qMax(0, width() - shaLeft - 8), 17);

    // Tab follows the screen: the row of buttons, Resume below its end, then the opening
    // modes top to bottom.
    setTabOrder(SaveAs, Open);
    setTabOrder(Open, OpenDir);
    setTabOrder(OpenDir, CloseWTD);
    setTabOrder(CloseWTD, Resume);
    setTabOrder(Resume, OpenMViewer);
    setTabOrder(OpenMViewer, OpenMNotepad);
    setTabOrder(OpenMNotepad, OpenMIE);
    setTabOrder(OpenMIE, OpenMW);
    setTabOrder(OpenMW, OpenWith);
    setTabOrder(OpenWith, Browse);

    connect(SaveAs, &QPushButton::clicked, this,
            [this] { qm::guarded([this] { SaveAsClick(); }); });
    connect(Open, &QPushButton::clicked, this, [this] { qm::guarded([this] { OpenClick(); }); });
    connect(OpenDir, &QPushButton::clicked, this,
            [this] { qm::guarded([this] { OpenDirClick(); }); });
    connect(Browse, &QPushButton::clicked, this,
            [this] { qm::guarded([this] { BrowseClick(); }); });
    connect(Resume, &QPushButton::clicked, this,
            [this] { qm::guarded([this] { ResumeClick(); }); });
    connect(CloseWTD, &QPushButton::clicked, this, &QWidget::close);
}

QFileDialog* TWTD::openDialog() {
    if (!OpenDlg)
        OpenDlg =
            fileDialog(this, "OpenDlg", QFileDialog::AcceptOpen, {"Apps (*.exe)", "All files (*)"});
    return OpenDlg;
}

QFileDialog* TWTD::saveDialog() {
    if (!SaveDlg)
        SaveDlg = fileDialog(this, "SaveDlg", QFileDialog::AcceptSave, qm::saving::Filters());
    return SaveDlg;
}

std::string TWTD::ServerTypeIfUnchanged() const {
    // The server's Content-Type counts while the file is still its body.
    const bool unchanged = BodyIdentity && qm::IdentityOf(DownloadFile) == BodyIdentity;
    return unchanged ? BodyContentType : std::string();
}

qm::sniff::Verdict TWTD::HeldVerdict() const {
    return qm::sniff::classify(qm::ReadRegularHead(DownloadFile, qm::sniff::HeaderBytes),
                               ServerTypeIfUnchanged());
}

void TWTD::ShowEnding(const qm::Ending& ending) {
    Ending = ending;
    const QString title = QStringLiteral("Download Complete");
    setWindowTitle(ending.verdict.empty() ? title
                                          : QString::fromStdString(ending.verdict) +
                                                QStringLiteral(" \u2014 ") + title);
}

void TWTD::SaveAsClick() {
    RequireChecked();
    QFileDialog* dialog = saveDialog();
    // What the file holds now, after the filters: it names the file when the server
    // did not, and decides which files the dialog shows. An error page or a part is
    // named for what it is, so that Enter never stores it as the file asked for.
    const qm::sniff::Verdict held = HeldVerdict();
    const QString proposed = QString::fromStdString(
        qm::MarkedSaveName(qm::ProposedSaveName(ProposedName, held.type), Ending.saveMark,
                           Ending.errorPage ? held.type : std::string()));
    dialog->setDirectory(qm::saving::StartFolder(LastSaveFolder));
    dialog->selectNameFilter(qm::saving::FilterFor(held.kind, proposed));
    dialog->selectFile(proposed);
    const QString target = RunDialog(dialog);
    if (target.isEmpty())
        return;
    qm::saving::SaveCopy(this, DownloadFile, fileName(target));
    // Only a folder saved into is where the next dialog starts.
    LastSaveFolder = QFileInfo(target).absolutePath();
}

void TWTD::OpenClick() {
    RequireChecked();
    if (OpenMNotepad->isChecked())
        qm::Shell::openInTextEditor(DownloadFile);
    if (OpenMIE->isChecked()) {
        // Named for what it holds: a text holding markup must not run as a page there.
        qm::Shell::openWithDefaultApp(
            qm::saving::MakeBrowserCopy(DownloadFile, HeldVerdict().type));
    }
    if (OpenMW->isChecked())
        qm::Shell::startProgram(fileName(OpenWith->text()), DownloadFile);
    if (OpenMViewer->isChecked()) {
        QString why;
        if (!EnsureView(&why)) {
            qm::presentError(why);
            return;
        }
        View->show();
        View->raise();
        View->activateWindow();
        View->Navigate(DownloadFile, ServerTypeIfUnchanged(), FinalUrl);
    }
}

void TWTD::OpenDirClick() {
    const std::size_t slash = DownloadFile.rfind('/');
    qm::Shell::openFolder(slash == std::string::npos ? std::string()
                                                     : DownloadFile.substr(0, slash + 1));
}

void TWTD::BrowseClick() {
    const QString program = RunDialog(openDialog());
    if (!program.isEmpty())
        OpenWith->setText(program);
}

void TWTD::ResumeClick() {
    Main->ResumeDownload();
}

void TWTD::OfferResume(bool offered) {
    Resume->setVisible(offered);
}

void TWTD::FormClose() {
    if (DownloadFile.empty())
        return; // no download yet: "" + ".html" would name a file of the current folder
    // A download that is still writing the file, or one that ended after this window
    // was shown, owns it: closing an older showing must not take it away.
    // Only what this run made goes: a file of the user's with one of these names stays.
    if (!BodySinceShown && !qm::FileStream::IsHeld(DownloadFile))
        qm::RunFiles().DeleteIfOwned(DownloadFile);
    for (const std::string& copy : qm::saving::BrowserCopyPaths(DownloadFile))
        qm::RunFiles().DeleteIfOwned(copy);
}

void TWTD::BodyReceived(const std::string& path, const std::string& contentType) {
    BodyIdentity = qm::IdentityOf(path);
    BodyOwned = qm::RunFiles().Owns(path);
    Checked.reset();
    Filters.clear();
    Refusal.clear();
    BodyContentType = contentType;
    BodySinceShown = true;
}

void TWTD::FiltersDone(const std::vector<std::string>& filters) {
    const qm::FileCheck check = qm::CheckFile(DownloadFile);
    Filters = filters;
    Refusal = qm::HandBackRefusal(DownloadFile, check, filters);
    Checked = check.identity;
    if (BodyOwned && check.fit())
        qm::RunFiles().Made(DownloadFile);
}

void TWTD::RequireChecked() const {
    if (!Refusal.empty())
        throw qm::Error(Refusal);
    const qm::FileCheck now = qm::CheckFile(DownloadFile);
    if (Checked && (!now.fit() || *now.identity != *Checked))
        throw qm::Error(qm::ChangedSinceRefusal(DownloadFile, Filters));
    if (!now.fit())
        throw qm::Error(qm::HandBackRefusal(DownloadFile, now, Filters));
}

TWTD::~TWTD() {
    ForgetSha256();
}

void TWTD::ComputeSha256() {
    ForgetSha256();
    // The file as the download wrote it, no filter having changed it since: its digest
    // was made while it was written.
    const std::optional<qm::FileIdentity> file = qm::IdentityOf(DownloadFile);
    if (const std::optional<std::string> ready = file ? qm::ReadySha256(*file) : std::nullopt) {
        Sha256->setText(QString::fromStdString(*ready));
        Sha256->setCursorPosition(0);
        return;
    }
    Sha256->setText(QStringLiteral("computing…"));
    HashRunning = true;
    const unsigned generation = ++HashGeneration;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    HashStop = stop;
    HashThread = std::thread([this, stop, generation, file, path = DownloadFile] {
        QString text;
        try {
            // Still being finished from the written bytes, or else read from the file.
            std::optional<std::string> known = file ? qm::KnownSha256(*file, *stop) : std::nullopt;
            const std::string hex = known ? *known : qm::FileSha256(path, *stop);
            text = QString::fromStdString(hex);
        } catch (const std::exception& e) {
            text = QStringLiteral("not computed: ") + QString::fromLocal8Bit(e.what());
        }
        if (stop->load())
            return;
        // Posted while the window still exists: ForgetSha256 (and so the destructor)
        // waits for this thread before the window goes.
        QMetaObject::invokeMethod(
            this,
            [this, generation, text] {
                if (generation != HashGeneration)
                    return;
                HashRunning = false;
                Sha256->setText(text);
                Sha256->setCursorPosition(0);
            },
            Qt::QueuedConnection);
    });
}

void TWTD::ForgetSha256() {
    if (HashStop)
        HashStop->store(true);
    if (HashThread.joinable())
        HashThread.join();
    HashStop.reset();
    ++HashGeneration;
    HashRunning = false;
    if (Sha256)
        Sha256->clear();
}

void TWTD::DownloadStarting() {
    // Hidden, not closed: closing deletes files.
    hide();
}

void TWTD::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (visible) {
        BodySinceShown = false;
        SaveAs->setDefault(true);
        SaveAs->setFocus(Qt::OtherFocusReason);
    }
}

void TWTD::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        qm::fitOuterSize(this);
        qm::centerOn(this, Main);
    }
}

void TWTD::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The outcome line takes the window's width; everything else keeps its place.
    if (Outcome)
        Outcome->resize(qMax(0, width() - 16), Outcome->height());
    if (Sha256)
        Sha256->resize(qMax(0, width() - Sha256->x() - 8), Sha256->height());
}

void TWTD::closeEvent(QCloseEvent* event) {
    qm::guarded([this] { FormClose(); });
    event->accept();
}

void TWTD::keyPressEvent(QKeyEvent* event) {
    // Enter that no control took (a radio button, the edit box) presses the default button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (SaveAs->isEnabled())
            SaveAs->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
