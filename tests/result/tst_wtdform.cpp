// The "Download Complete" window, offscreen, with a launcher that records what
// would be started and file dialogs answered by the test.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "download/outcome.h"
#include "folders.h"
#include "platform/filestream.h"
#include "platform/qt_elidedlabel.h"
#include "platform/qt_shell.h"
#include "qmtest.h"
#include "result/ownedfiles.h"
#include "result/viewer.h"
#include "result/wtdform.h"

namespace {

// Rewrites an existing file in place and follows a link at the path, because it opens the name
// itself with Truncate. QVERIFY2 inside a helper leaves the helper alone: the failure is recorded,
// but the calling test runs on.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(data);
}

// Returns the marker "<missing>" when the file can't be opened, so a comparison tells an absent
// file from an empty one and its failure output says which it was.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Answers the window's file dialogs in place of a user.
struct Dialogs {
    // An empty answer stands for a cancelled dialog. The hook reads this member at each call, so a
    // test can change the answer between two clicks.
    QString answer;
    // The dialogs in the order they were run, one entry per run. The pointers are not owned here;
    // tests compare them with WTD->OpenDlg and WTD->SaveDlg to tell which dialog appeared.
    QList<QFileDialog*> shown;
    // This initializer runs before the constructor's body, so it holds the runner that was
    // installed before the body replaces it.
    std::function<QString(QFileDialog*)> previous = TWTD::RunDialog;
    Dialogs() {
        // The lambda keeps the address of this object, so the object must neither move nor die
        // while the hook is installed. The destructor puts the earlier runner back for that
        // reason.
        TWTD::RunDialog = [this](QFileDialog* d) {
            shown << d;
            return answer;
        };
    }
    ~Dialogs() { TWTD::RunDialog = previous; }
};

// The window set with a downloaded file, and the window shown as a completion shows it.
struct Fixture {
    // Members are built in this order before the constructor's body runs, so the error recorder
    // and the windows are already there when WTD is first used. They are destroyed in reverse, the
    // temporary folder going before the windows.
    qmtest::ErrorRecorder errors;
    qmtest::Windows windows;
    QTemporaryDir dir;
    QString file;
    // With no argument the download lies directly in the temporary folder. With "down loads" it is
    // <temp>/down loads/tmp, which lets a test choose a folder name with spaces or shell
    // characters.
    explicit Fixture(const QString& folder = QString()) {
        QString d = dir.path();
        if (!folder.isEmpty()) {
            d += '/' + folder;
            QDir().mkpath(d);
        }
        // The name "tmp" is the base the other tests count on: the browser's copy is this path
        // plus an extension, such as "tmp.html".
        file = d + "/tmp";
        writeFile(file, "<html><title>downloaded</title></html>");
        // DownloadFile holds the bytes of the name as the file system takes them, hence
        // encodeName. The same string is what gets registered with RunFiles below, and that
        // registration matters: closeDeletesBothFiles shows that an unregistered file is left in
        // place on closing.
        WTD->DownloadFile = QFile::encodeName(file).toStdString();
        // As a download leaves it: a file this run made.
        qm::RunFiles().Made(WTD->DownloadFile);
        WTD->show();
        (void)QTest::qWaitForWindowExposed(WTD);
    }
};

// The editor the test desktop associates with plain text: a quoted program path.
const QString EditorPath = "/opt/Text Tools/ed";

// Writes the private desktop's text/plain association to an entry running exec.
void associateTextEditor(const QString& configHome, const QString& dataHome,
                         const QByteArray& exec) {
    // Both folders are created first, since opening a file for writing doesn't create its parent
    // folders.
    QDir().mkpath(configHome);
    QDir().mkpath(dataHome + "/applications");
    // The association takes two files: mimeapps.list under the config folder names a desktop entry
    // for text/plain, and the entry of that name is looked up in the applications folder under the
    // data folder.
    writeFile(configHome + "/mimeapps.list",
              "[Default Applications]\ntext/plain=test-editor.desktop\n");
    // exec goes into the entry as it is, so a program path with spaces or special characters has
    // to pass through execQuoted first; field codes such as %f are added by the caller outside the
    // quotes.
    writeFile(dataHome + "/applications/test-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Ed\nExec=" + exec + "\n");
}

// Quotes a program path for a desktop entry's Exec value, escapes doubled for the file.
QByteArray execQuoted(const QString& program) {
    // A desktop entry is unescaped twice, once as a string value and once as a quoted argument. So
    // a "$" is written as two backslashes and "$": the first pass leaves one backslash and "$",
    // the second leaves "$".
    QByteArray out = "\"";
    // Working on single UTF-8 bytes is fine here: the characters that need escaping are ASCII, and
    // no byte of a multi-byte character equals an ASCII one.
    for (const char c : program.toUtf8()) {
        if (c == '"' || c == '`' || c == '$')
            out += "\\\\";
        else if (c == '\\')
            out += "\\\\\\";
        out += c;
    }
    return out + "\"";
}

} // namespace

// Qt Test runs the private slots in the order declared. initTestCase runs once before the others,
// and a slot whose name ends in _data fills the table of rows for the test of the same name, which
// then runs once per row.
class TstWtdForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controlsAndWindow();
    void tabOrder();
    void verdictStaysInView_data();
    void verdictStaysInView();
    void showsCentredOnMainAndNotModal();
    void openingModes_data();
    void openingModes();
    void browseFillsOpenWithAndKeepsMode();
    void saveAsAsksBeforeReplacing();
    void browserCopyReplacedWholeOnEachOpen();
    void browserCopyNamedForWhatItHolds_data();
    void browserCopyNamedForWhatItHolds();
    void closeDeletesBothFiles();
    void closeDeletesLinksNotTheirTargets_data();
    void closeDeletesLinksNotTheirTargets();
    void selectionAndProgramLastForTheRun();
    void enterActsAsSaveAs();
    void hostilePathsStayOneArgument_data();
    void hostilePathsStayOneArgument();
    void realStartRunsNoShell();
    void enterNeverClosesAfterAnEarlierShowing();
    void failuresAreShownAndDeleteNothing_data();
    void failuresAreShownAndDeleteNothing();
    void copiesGetTheirModesAndFollowNoLink();
    void saveDialogStartsInDownloadsThenTheLastFolder();
    void saveDialogProposesANameAndHidesNoFile_data();
    void saveDialogProposesANameAndHidesNoFile();
    void saveAsRefusesWhatItMustNotWrite_data();
    void saveAsRefusesWhatItMustNotWrite();
    void saveThroughALinkReplacesWhatItPointsTo();
    void aDownloadThatIsNoFileIsNeitherSavedNorCopied_data();
    void aDownloadThatIsNoFileIsNeitherSavedNorCopied();
    void typedNameIsSavedExactly_data();
    void typedNameIsSavedExactly();
    void closeLeavesALaterDownloadAlone();
    void sha256OfTheFileOffered();

private:
    // Holds the private config and data folders for the whole run. It is a member, not a local of
    // initTestCase, because the environment variables set there keep pointing into it during every
    // later test.
    QTemporaryDir desktop;
};

// Cuts the tests off from the desktop settings of the machine they run on: the XDG folders all lie
// in the temporary folder, so the only text editor association found through them is the one
// written here.
void TstWtdForm::initTestCase() {
    qputenv("XDG_CONFIG_HOME", (desktop.path() + "/config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", (desktop.path() + "/etc").toUtf8());
    qputenv("XDG_DATA_HOME", (desktop.path() + "/data").toUtf8());
    qputenv("XDG_DATA_DIRS", (desktop.path() + "/share").toUtf8());
    // With a current desktop named, an association list specific to that desktop could take
    // precedence over the plain mimeapps.list.
    qunsetenv("XDG_CURRENT_DESKTOP");
    // %F is replaced by the file, so opening "tmp" as text should give three arguments: the
    // editor's path, "--new-window" and the file. EditorPath contains a space and stays one
    // argument thanks to the quoting.
    associateTextEditor(desktop.path() + "/config", desktop.path() + "/data",
                        execQuoted(EditorPath) + " --new-window %F");
}

// Pins the window's layout, captions and window flags, first at its initial size and then after a
// resize. Geometries are relative to WTD, which the parent check below ensures.
void TstWtdForm::controlsAndWindow() {
    Fixture f;
    struct Control {
        QWidget* w;
        const char* name;
        QRect geometry;
        QString text;
    };
    const Control controls[] = {
        {WTD->OpenMNotepad, "OpenMNotepad", {8, 88, 113, 17}, "Open with notepad"},
        {WTD->OpenMIE, "OpenMIE", {8, 112, 177, 17}, "Open with default browser"},
        {WTD->OpenMW, "OpenMW", {8, 136, 113, 17}, "Open with..."},
        {WTD->SaveAs, "SaveAs", {8, 8, 89, 25}, "Save as..."},
        {WTD->Open, "Open", {104, 8, 89, 25}, "Open..."},
        {WTD->CloseWTD, "CloseWTD", {296, 8, 89, 25}, "&Fermer"},
        {WTD->OpenDir, "OpenDir", {200, 8, 89, 25}, "Open dir..."},
        {WTD->Label1, "Label1", {8, 45, 72, 13}, "Opening mode:"},
        {WTD->OpenWith, "OpenWith", {96, 133, 209, 21}, ""},
        {WTD->Browse, "Browse", {312, 133, 75, 22}, "Browse..."},
        {WTD->OpenMViewer, "OpenMViewer", {8, 64, 129, 17}, "Open in Quillomere"},
    };
    // Picks the caption by widget kind. The last branch doesn't test its cast, so a control added
    // to the table must be a button, a label or a line edit.
    auto textOf = [](QWidget* w) {
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            return b->text();
        if (auto* l = qobject_cast<QLabel*>(w))
            return l->text();
        return qobject_cast<QLineEdit*>(w)->text();
    };
    // Captions keep their places and heights; one whose text is wider than its box in
    // the system font grows to show it whole.
    auto placed = [](QWidget* w, const QRect& g) {
        // A label or radio button has its corner and height fixed but may be wider than listed.
        // With a listed width of 72, a size hint of 60 requires 72 and a hint of 80 requires 80.
        // Other controls must match exactly.
        if (qobject_cast<QLabel*>(w) || qobject_cast<QRadioButton*>(w))
            return w->pos() == g.topLeft() && w->height() == g.height() &&
                   w->width() == qMax(g.width(), w->sizeHint().width());
        return w->geometry() == g;
    };
    for (const Control& c : controls) {
        QCOMPARE(c.w->objectName(), QString(c.name));
        QCOMPARE(c.w->parentWidget(), static_cast<QWidget*>(WTD));
        QVERIFY2(placed(c.w, c.geometry), c.name);
        QCOMPARE(textOf(c.w), c.text);
    }
    for (QPushButton* b : {WTD->SaveAs, WTD->Open, WTD->CloseWTD, WTD->OpenDir})
        QVERIFY(!b->icon().isNull());
    // The default button is the one that takes Enter when no other button has the focus;
    // enterActsAsSaveAs relies on it.
    QVERIFY(WTD->SaveAs->isDefault());
    QVERIFY(WTD->OpenMViewer->isChecked());
    for (QRadioButton* r : {WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW})
        QVERIFY(!r->isChecked());

    QCOMPARE(WTD->windowTitle(), QString("Download Complete"));
    // 40 pixels taller than the controls need, for the outcome line and the SHA-256.
    QCOMPARE(WTD->frameGeometry().size(), QSize(401, 250));
    QCOMPARE(WTD->Outcome->objectName(), QString("Outcome"));
    // The height follows the font of the running system, so it is computed from the line spacing;
    // the position and the 8 pixel margins on either side are fixed.
    const int twoLines = 2 * WTD->Outcome->fontMetrics().lineSpacing();
    QCOMPARE(WTD->Outcome->geometry(), QRect(8, 164, WTD->width() - 16, twoLines));
    // The SHA-256 under it, its caption whole, the line up to the window's edge.
    QVERIFY(WTD->Sha256Label->geometry().top() > WTD->Outcome->geometry().bottom());
    QVERIFY(WTD->Sha256Label->width() >= WTD->Sha256Label->sizeHint().width());
    QCOMPARE(WTD->Sha256->y(), WTD->Sha256Label->y());
    QVERIFY(WTD->Sha256->x() > WTD->Sha256Label->geometry().right());
    // QRect::right() is the last column inside the rectangle, x + width - 1. A value of width - 9
    // therefore leaves the 8 columns from width - 8 to width - 1 free, the same margin as on the
    // left.
    QCOMPARE(WTD->Sha256->geometry().right(), WTD->width() - 9);
    QVERIFY(WTD->Sha256->geometry().bottom() < WTD->height());
    // An outcome of two remarks stays whole at the window's own width.
    const QString long_ = "HTTP/1.1 200 OK · 7.6 KiB (7.6 KiB after filters) · text/html · still "
                          "compressed (gzip): bad CRC";
    WTD->Outcome->setFullText(long_);
    // text() gives what the label displays after shortening, so equality with the full text means
    // nothing was cut.
    QCOMPARE(WTD->Outcome->text(), long_);
    WTD->Outcome->setFullText(QString());
    const Qt::WindowFlags flags = WTD->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinMaxButtonsHint));
    // Resizable, and the controls keep their places.
    QVERIFY(WTD->minimumSize() != WTD->maximumSize());
    // Larger in both directions than the window started, so a control tied to the right or bottom
    // edge would move and be noticed. Only the outcome line and the SHA-256 field follow the
    // width: 640 - 16 = 624 for the first.
    WTD->resize(640, 320);
    QCOMPARE(WTD->size(), QSize(640, 320));
    for (const Control& c : controls)
        QVERIFY2(placed(c.w, c.geometry), c.name);
    QCOMPARE(WTD->Outcome->geometry(), QRect(8, 164, 624, twoLines));
    QCOMPARE(WTD->Sha256->geometry().right(), 640 - 9);

    // The file dialogs are made when first used.
    QVERIFY(!WTD->OpenDlg);
    QVERIFY(!WTD->SaveDlg);
    QVERIFY(f.errors.errors.isEmpty());
}

// Compares the real keyboard order with the visual one, independent of the order in which the
// widgets were created.
void TstWtdForm::tabOrder() {
    Fixture f;
    // As on screen: the row of buttons left to right, then the modes top to bottom.
    const QList<QWidget*> expected = {
        WTD->SaveAs,       WTD->Open,    WTD->OpenDir, WTD->CloseWTD, WTD->OpenMViewer,
        WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW,  WTD->OpenWith, WTD->Browse};
    QList<QWidget*> chain;
    QWidget* w = WTD->SaveAs;
    // The focus chain is a ring, so the walk ends on coming back to SaveAs. It also passes through
    // widgets that are not in the expected list; those are skipped, and the check is on the
    // relative order of the ten listed.
    do {
        if (expected.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != WTD->SaveAs);
    QCOMPARE(chain, expected);
    QCOMPARE(WTD->Label1->focusPolicy(), Qt::NoFocus);
}

// The word that says a download went wrong is never what a narrow window cuts, however
// long the rest of the line.
void TstWtdForm::verdictStaysInView_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("verdict");
    // Three widths times two verdicts give six rows. The narrower two are well below the window's
    // usual 401 pixels.
    for (int width : {401, 250, 160}) {
        QTest::addRow("incomplete at %d", width) << width << false << "Incomplete";
        QTest::addRow("cancelled at %d", width) << width << true << "Cancelled";
    }
}

// Builds a real outcome line with OutcomeText instead of a made-up string, so the test covers both
// the order of the parts in the line and the way the label shortens it.
void TstWtdForm::verdictStaysInView() {
    QFETCH(int, width);
    QFETCH(bool, cancelled);
    QFETCH(QString, verdict);
    Fixture f;
    qm::TransferOutcome o;
    o.statusLine = "HTTP/1.1 200 OK";
    o.contentType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    // A tenth of the expected bytes arrived, which makes the outcome "Incomplete". With cancelled
    // set the same numbers must give "Cancelled", so a cancellation takes precedence over the
    // missing bytes.
    o.stored = 100000;
    o.expected = 1000000;
    o.cancelled = cancelled;
    o.redirects = 2;
    o.firstUrl = "http://example.com/a/very/long/path/that/goes/on/and/on/first.html";
    o.finalUrl = "https://www.example.com/another/long/path/to/the/final/document.docx";
    o.stillEncoded = {"still compressed (gzip): no filter decoded it"};
    const QString line = QString::fromStdString(qm::OutcomeText(o));
    QVERIFY2(line.startsWith(verdict), qPrintable(line));
    WTD->resize(width, WTD->height());
    WTD->Outcome->setFullText(line);
    // Guards the check after it: if the whole line fitted, nothing would be shortened and the
    // verdict would be in view whatever the label does.
    QVERIFY2(WTD->Outcome->text() != line, "the line should not fit");
    QVERIFY2(WTD->Outcome->text().startsWith(verdict), qPrintable(WTD->Outcome->text()));
}

// Does without Fixture because the main window has to be moved before WTD is first shown, and
// Fixture shows it in its constructor.
void TstWtdForm::showsCentredOnMainAndNotModal() {
    qmtest::ErrorRecorder errors;
    qmtest::Windows windows;
    Main->move(130, 70);
    // Nothing exists at this path: showing the window must not depend on the file being there.
    WTD->DownloadFile = "/nowhere/tmp";
    WTD->show();
    QVERIFY(QTest::qWaitForWindowExposed(WTD));
    const QPoint delta = WTD->frameGeometry().center() - Main->frameGeometry().center();
    // One pixel of difference is allowed, since the centre of a rectangle with an even side falls
    // between two pixels and is rounded to a whole one.
    QVERIFY2(delta.manhattanLength() <= 1,
             qPrintable(QString("off by %1,%2").arg(delta.x()).arg(delta.y())));
    QCOMPARE(WTD->windowModality(), Qt::NonModal);
    QVERIFY(Main->isEnabled());
    QVERIFY(!QApplication::activeModalWidget());
    // Shown again while visible: it stays where the user put it.
    WTD->move(10, 10);
    WTD->show();
    QCOMPARE(WTD->pos(), QPoint(10, 10));
}

// Each value is the object name of a radio button, used to find it in the window, except "dir",
// which stands for the separate "Open dir..." button.
void TstWtdForm::openingModes_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("notepad") << "OpenMNotepad";
    QTest::newRow("default browser") << "OpenMIE";
    QTest::newRow("open with") << "OpenMW";
    QTest::newRow("open dir") << "dir";
}

void TstWtdForm::openingModes() {
    QFETCH(QString, mode);
    // The space in the folder's name makes the expected lists meaningful: a command line joined
    // and split again would break the path in two.
    Fixture f("down loads");
    qmtest::Launches launches;
    // Filled in for every row, so the notepad and browser rows also show that a program typed here
    // is ignored unless its mode is selected.
    WTD->OpenWith->setText("/usr/local/bin/my viewer");
    QStringList expected;
    if (mode == "dir") {
        QTest::mouseClick(WTD->OpenDir, Qt::LeftButton);
        // The folder is passed with its trailing slash, not the file in it.
        expected = {"xdg-open", QFileInfo(f.file).path() + "/"};
    } else {
        auto* radio = WTD->findChild<QRadioButton*>(mode);
        QTest::mouseClick(radio, Qt::LeftButton);
        QVERIFY(radio->isChecked());
        QVERIFY(!WTD->OpenMViewer->isChecked());
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
        if (mode == "OpenMNotepad")
            expected = {EditorPath, "--new-window", f.file};
        else if (mode == "OpenMIE")
            expected = {"xdg-open", f.file + ".html"};
        else
            expected = {"/usr/local/bin/my viewer", f.file};
    }
    // The complete list of launches is compared, so a second start or a missing one fails as
    // surely as a wrong argument does.
    QCOMPARE(launches.calls, QList<QStringList>{expected});
    // Only the browser mode makes the ".html" copy; the viewer stays untouched.
    QCOMPARE(QFile::exists(f.file + ".html"), mode == "OpenMIE");
    if (mode == "OpenMIE")
        QCOMPARE(readFile(f.file + ".html"), readFile(f.file));
    QVERIFY(!View); // not even loaded
    QVERIFY(f.errors.errors.isEmpty());
}

// Browsing fills in a path and nothing more. A mode other than "Open with..." is selected first,
// so a switch of mode by the button would show both in the radio buttons and in the program
// started at the end.
void TstWtdForm::browseFillsOpenWithAndKeepsMode() {
    Fixture f;
    qmtest::Launches launches;
    Dialogs dialogs;
    QTest::mouseClick(WTD->OpenMNotepad, Qt::LeftButton);
    dialogs.answer = "/opt/Some App/run";
    QTest::mouseClick(WTD->Browse, Qt::LeftButton);
    // The expected list is built after the click, when OpenDlg has been created by this first use.
    QCOMPARE(dialogs.shown, QList<QFileDialog*>{WTD->OpenDlg});
    QCOMPARE(WTD->OpenDlg->nameFilters(), QStringList({"Apps (*.exe)", "All files (*)"}));
    QCOMPARE(WTD->OpenDlg->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(WTD->OpenWith->text(), QString("/opt/Some App/run"));
    QVERIFY(WTD->OpenMNotepad->isChecked());
    QVERIFY(!WTD->OpenMW->isChecked());
    // Cancelled: the edit keeps its text.
    dialogs.answer.clear();
    QTest::mouseClick(WTD->Browse, Qt::LeftButton);
    QCOMPARE(WTD->OpenWith->text(), QString("/opt/Some App/run"));
    // "Open..." still uses the selected mode.
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(launches.calls, (QList<QStringList>{{EditorPath, "--new-window", f.file}}));
}

// Walks one window through five saves in a row. The number of questions asked runs 1, 2, 3 and
// then stays at 3, which proves that a new name and a cancelled dialog ask nothing.
void TstWtdForm::saveAsAsksBeforeReplacing() {
    Fixture f;
    Dialogs dialogs;
    qmtest::Questions questions;
    const QString target = f.dir.path() + "/saved.html";
    // These 51 bytes are more than the 38 of the download, so a copy written over the old file
    // without cutting it would leave a tail of 13 bytes and fail the comparison after Yes.
    const QByteArray older = "an older and much longer file that was there before";
    writeFile(target, older);
    dialogs.answer = target;
    // Enter on the question takes its default, No: the file stays.
    questions.byEnter = true;
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(dialogs.shown, QList<QFileDialog*>{WTD->SaveDlg});
    QCOMPARE(WTD->SaveDlg->nameFilters(),
             QStringList({"Html files (*.html *.htm)", "Text files (*.txt)", "All files (*)"}));
    QCOMPARE(WTD->SaveDlg->acceptMode(), QFileDialog::AcceptSave);
    // The window asks itself, once, knowing links and the download: not the dialog.
    QVERIFY(WTD->SaveDlg->testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(WTD->SaveDlg->defaultSuffix(), QString());
    QCOMPARE(questions.texts,
             QStringList{"\"" + target + "\" already exists.\nDo you want to replace it?"});
    QCOMPARE(questions.defaults, QList<QMessageBox::StandardButton>{QMessageBox::No});
    // The file must be untouched, not emptied, after No: the question has to come before the
    // target is opened for writing.
    QCOMPARE(readFile(target), older);
    // No, clicked.
    questions.byEnter = false;
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(questions.texts.size(), 2);
    QCOMPARE(readFile(target), older);
    // Yes replaces it; the download stays.
    questions.answer = QMessageBox::Yes;
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(questions.texts.size(), 3);
    QCOMPARE(readFile(target), readFile(f.file));
    QVERIFY(QFile::exists(f.file));
    // A name where nothing is asks nothing.
    dialogs.answer = f.dir.path() + "/new.html";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(questions.texts.size(), 3);
    QCOMPARE(readFile(dialogs.answer), readFile(f.file));
    // Cancelled: nothing is written.
    writeFile(target, "kept");
    dialogs.answer.clear();
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(readFile(target), QByteArray("kept"));
    QCOMPARE(questions.texts.size(), 3);
    // Compares the whole folder, so a temporary file left behind by any of the saves would appear
    // here.
    QCOMPARE(qmtest::folderEntries(f.dir.path()), QStringList({"new.html", "saved.html", "tmp"}));
    QVERIFY(f.errors.errors.isEmpty());
}

// The copy must be replaced by a new file taking its name, not rewritten. A process that has the
// first copy open keeps reading the old content to its end.
void TstWtdForm::browserCopyReplacedWholeOnEachOpen() {
    Fixture f;
    qmtest::Launches launches;
    const QString copy = f.file + ".html";
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(readFile(copy), readFile(f.file));
    // The browser is still reading the first copy when the next download lands at the
    // same path and is opened: the new copy takes the name, the browser's stays whole.
    const QByteArray first = readFile(copy);
    // This open handle stands for the browser. It stays tied to the file it opened, even after
    // another file has taken the name.
    QFile browser(copy);
    QVERIFY(browser.open(QIODevice::ReadOnly));
    // The same path gets new content while the mode selected above stays, so the second click on
    // "Open..." goes through the same steps with a copy already in place.
    writeFile(f.file, "<html>second</html>");
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(readFile(copy), QByteArray("<html>second</html>"));
    // Had the copy been truncated and refilled, this handle would read the second page or a
    // mixture instead of the first.
    QCOMPARE(browser.readAll(), first);
    QCOMPARE(qmtest::modeOf(copy), 0600);
    QCOMPARE(qmtest::folderEntries(f.dir.path()), QStringList({"tmp", "tmp.html"}));
    QCOMPARE(launches.calls.size(), 2);
    QCOMPARE(launches.calls[1], (QStringList{"xdg-open", copy}));
}

void TstWtdForm::browserCopyNamedForWhatItHolds_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("serverType");
    QTest::addColumn<QString>("extension");
    // The length is given explicitly because the data contains zero bytes, at which a construction
    // from a plain C string would stop. The PNG and binary rows do the same.
    const QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    QTest::newRow("page") << QByteArray("<!DOCTYPE html><title>t</title>") << QByteArray()
                          << "html";
    // Run as a page in the browser, it would run its script.
    QTest::newRow("text/plain holding <script>")
        << QByteArray("<script>alert(1)</script>\n") << QByteArray("text/plain") << "txt";
    QTest::newRow("text") << QByteArray("just words\n") << QByteArray() << "txt";
    QTest::newRow("PNG under a page's type")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << QByteArray("text/html") << "png";
    QTest::newRow("PDF") << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n") << QByteArray() << "pdf";
    QTest::newRow("SVG") << QByteArray(
                                "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'/>")
                         << QByteArray() << "svg";
    QTest::newRow("gzip") << gzip + QByteArray(20, 'x') << QByteArray() << "gz";
    QTest::newRow("unknown binary") << QByteArray("\x93\0\x01\x02\x03", 5) << QByteArray() << "bin";
}

// The extension comes from the content together with the server's type. The rows pull both ways: a
// PNG sent as text/html is still named "png", while markup sent as text/plain is named "txt" and
// not "html".
void TstWtdForm::browserCopyNamedForWhatItHolds() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, serverType);
    QFETCH(QString, extension);
    Fixture f;
    qmtest::Launches launches;
    writeFile(f.file, content);
    // Rows without a server type skip this call and leave the name to be found from the content
    // alone.
    if (!serverType.isEmpty())
        WTD->BodyReceived(WTD->DownloadFile, serverType.toStdString());
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    const QString copy = f.file + "." + extension;
    QCOMPARE(launches.calls, (QList<QStringList>{{"xdg-open", copy}}));
    QCOMPARE(readFile(copy), content);
    QCOMPARE(qmtest::modeOf(copy), 0600);
    // Exactly two entries: the download and one copy. A second copy under another extension, or a
    // leftover of the writing, would fail here.
    QCOMPARE(qmtest::folderEntries(f.dir.path()), QStringList({"tmp", "tmp." + extension}));
    QVERIFY(f.errors.errors.isEmpty());
    // The copy goes when the window closes, whatever its name.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(copy));
}

// Three showings of the window in turn: files made by the run are deleted, a file put in place of
// the copy is kept, and a file put in place of the download is kept. Ownership decides, not the
// name.
void TstWtdForm::closeDeletesBothFiles() {
    Fixture f;
    qmtest::Launches launches;
    // The browser's copy this run makes, and files of the user's named like the copies.
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QVERIFY(QFile::exists(f.file + ".html"));
    // Names the program could itself have given to a copy, though in this showing it made only the
    // ".html" one. Deleting by pattern would take these too.
    const QStringList users = {f.file + ".htm", f.file + ".pdf", f.file + ".zip", f.file + ".txt"};
    for (const QString& u : users)
        writeFile(u, "the user's own " + u.toUtf8());
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!WTD->isVisible());
    QVERIFY(!QFile::exists(f.file));
    QVERIFY(!QFile::exists(f.file + ".html"));
    for (const QString& u : users)
        QCOMPARE(readFile(u), "the user's own " + u.toUtf8());
    // A file of the user's put where the copy was, after the copy: it stays too.
    WTD->show();
    writeFile(f.file, "again");
    // The first close deleted the download, so the new file at the same path has to be registered
    // again before the window counts it as made by this run.
    qm::RunFiles().Made(WTD->DownloadFile);
    // The browser mode is still selected from the first showing, and "again" is plain text, so
    // this copy is named "tmp.txt".
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QVERIFY(QFile::remove(f.file + ".txt")); // the copy of a text
    writeFile(f.file + ".txt", "the user's, in the copy's place");
    QVERIFY(WTD->close());
    QVERIFY(!QFile::exists(f.file));
    QCOMPARE(readFile(f.file + ".txt"), QByteArray("the user's, in the copy's place"));
    // A file at tmp that this run did not make stays as well.
    WTD->show();
    // The same path as before but without a call to Made, which is the whole difference from the
    // showing above.
    writeFile(f.file, "not the program's");
    QVERIFY(WTD->close());
    QCOMPARE(readFile(f.file), QByteArray("not the program's"));
    QVERIFY(Main->isVisible());
    QVERIFY(f.errors.errors.isEmpty());
}

// A link at either path is not the program's: it stays, and so does what it points to.
void TstWtdForm::closeDeletesLinksNotTheirTargets_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("dangling link") << "missing";
    QTest::newRow("link to a folder") << "folder";
    QTest::newRow("link to a file") << "file";
}

void TstWtdForm::closeDeletesLinksNotTheirTargets() {
    QFETCH(QString, target);
    Fixture f;
    const QString dir = f.dir.path();
    QVERIFY(QDir(dir).mkdir("folder"));
    writeFile(dir + "/folder/inside", "kept");
    writeFile(dir + "/file", "kept");
    // The download is swapped for a link while its path stays registered, so having been
    // registered is not enough for whatever now lies there to be deleted.
    QVERIFY(QFile::remove(f.file));
    for (const QString& at : {f.file, f.file + ".html"})
        QVERIFY(QFile::link(dir + "/" + target, at));
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    // isSymLink looks at the link itself. QFile::exists would follow it and report false for the
    // dangling row even though the link is still there.
    for (const QString& at : {f.file, f.file + ".html"})
        QVERIFY2(QFileInfo(at).isSymLink(), qPrintable(at));
    QCOMPARE(readFile(dir + "/folder/inside"), QByteArray("kept"));
    QCOMPARE(readFile(dir + "/file"), QByteArray("kept"));
    QVERIFY(f.errors.errors.isEmpty());
}

// The window is closed and shown again as the same object, so both the selected mode and the typed
// program must survive; they are kept for the run, and this test says nothing about later runs.
void TstWtdForm::selectionAndProgramLastForTheRun() {
    Fixture f;
    QTest::mouseClick(WTD->OpenMW, Qt::LeftButton);
    QTest::keyClicks(WTD->OpenWith, "/usr/bin/less");
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    WTD->show();
    QVERIFY(WTD->OpenMW->isChecked());
    QCOMPARE(WTD->OpenWith->text(), QString("/usr/bin/less"));
    // Exactly one mode at any time.
    QTest::mouseClick(WTD->OpenMViewer, Qt::LeftButton);
    int checked = 0;
    for (QRadioButton* r : {WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW, WTD->OpenMViewer})
        checked += r->isChecked();
    QCOMPARE(checked, 1);
    QVERIFY(WTD->OpenMViewer->isChecked());
}

// Presses Enter in each control that isn't a push button and expects a save each time, with both
// the main Enter key and the one on the keypad.
void TstWtdForm::enterActsAsSaveAs() {
    Fixture f;
    Dialogs dialogs;
    qmtest::Launches launches;
    dialogs.answer = f.dir.path() + "/saved";
    const QList<QWidget*> where = {WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW, WTD->OpenMViewer,
                                   WTD->OpenWith};
    for (QWidget* w : where) {
        // Removing the result first makes its existence afterwards proof of a new save, and spares
        // the question about replacing, for which this test has no answer ready.
        QFile::remove(dialogs.answer);
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY2(QFile::exists(dialogs.answer), qPrintable(w->objectName()));
    }
    QFile::remove(dialogs.answer);
    QTest::keyClick(WTD->OpenWith, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(QFile::exists(dialogs.answer));
    // Five controls and one more press on the keypad make six dialogs; the check below uses the
    // same number to show that Enter on "Open..." added none.
    QCOMPARE(dialogs.shown.size(), where.size() + 1);
    for (QFileDialog* d : dialogs.shown)
        QCOMPARE(d, WTD->SaveDlg);
    // Enter on another button presses that button; Esc closes nothing.
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    QTest::keyClick(WTD->Open, Qt::Key_Return);
    QCOMPARE(launches.calls.size(), 1);
    QCOMPARE(dialogs.shown.size(), where.size() + 1);
    QTest::keyClick(WTD->OpenMIE, Qt::Key_Escape);
    QVERIFY(WTD->isVisible());
    QVERIFY(QFile::exists(f.file));
}

// A folder name a command interpreter would act on.
const QString Hostile = R"(a b "c" 'd' ; $(touch x) `touch y` & z)";

void TstWtdForm::hostilePathsStayOneArgument_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("notepad") << "OpenMNotepad";
    QTest::newRow("default browser") << "OpenMIE";
    QTest::newRow("open with") << "OpenMW";
    QTest::newRow("open dir") << "dir";
}

// Compares argument lists, not a command line, so the folder's quotes, "$(...)" and backquotes
// must arrive unchanged and in one piece. Nothing is started here; realStartRunsNoShell does that
// part.
void TstWtdForm::hostilePathsStayOneArgument() {
    QFETCH(QString, mode);
    Fixture f(Hostile);
    qmtest::Launches launches;
    const QString folder = QFileInfo(f.file).path();
    const QString program = folder + "/my prog";
    WTD->OpenWith->setText(program);
    if (mode == "dir") {
        QTest::mouseClick(WTD->OpenDir, Qt::LeftButton);
    } else {
        QTest::mouseClick(WTD->findChild<QRadioButton*>(mode), Qt::LeftButton);
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
    }
    // Checked before first() is called, which needs a list that isn't empty.
    QCOMPARE(launches.calls.size(), 1);
    const QStringList call = launches.calls.first();
    if (mode == "OpenMNotepad")
        QCOMPARE(call, (QStringList{EditorPath, "--new-window", f.file}));
    else if (mode == "OpenMIE")
        QCOMPARE(call, (QStringList{"xdg-open", f.file + ".html"}));
    else if (mode == "OpenMW")
        QCOMPARE(call, (QStringList{program, f.file}));
    else
        QCOMPARE(call, (QStringList{"xdg-open", folder + "/"}));
}

// No Launches recorder is created here, so the clicks reach the real launcher.
void TstWtdForm::realStartRunsNoShell() {
    // The real launcher starts a real program whose path and argument hold what
    // a command interpreter would run; the program writes down what it received.
    Fixture f(Hostile);
    const QString folder = QFileInfo(f.file).path();
    const QString program = folder + "/show $(touch x) args";
    // The script writes the number of its arguments and then each one on a line. It writes to a
    // ".part" file and renames it at the end, so as soon as the awaited file exists it is
    // complete.
    writeFile(program, "#!/bin/sh\n"
                       "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
                       " > \"$QM_ARGS_OUT.part\"\n"
                       "mv \"$QM_ARGS_OUT.part\" \"$QM_ARGS_OUT\"\n");
    // A written file isn't executable by itself; without the owner's execute permission the start
    // would fail.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString out = f.dir.path() + "/args.out";
    qputenv("QM_ARGS_OUT", out.toUtf8());
    // "touch x" and "touch y" would create their files in the working directory of whatever ran
    // them, so both the test's own directory and the download's folder are watched.
    const QStringList traps = {QDir::current().filePath("x"), QDir::current().filePath("y"),
                               folder + "/x", folder + "/y"};
    // A file left over from an earlier run would look like a command that was carried out.
    for (const QString& t : traps)
        QFile::remove(t);

    // "Open with..." and the plain-text editor, each once.
    WTD->OpenWith->setText(program);
    QTest::mouseClick(WTD->OpenMW, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    // The program runs on its own after the click returns, so the test waits for its result, up to
    // ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    // "1" followed by the path means the program received a single argument, for all the spaces
    // and quotes in that path.
    QCOMPARE(readFile(out), ("1\n" + f.file + "\n").toUtf8());
    // The second wait below would otherwise be satisfied at once by the result of the first start.
    QFile::remove(out);

    // A desktop of its own, whose text editor is the script. The settings are restored right after
    // the click, so the association written by initTestCase serves the tests that follow.
    QTemporaryDir editorDesktop;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME"), savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", (editorDesktop.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (editorDesktop.path() + "/data").toUtf8());
    associateTextEditor(editorDesktop.path() + "/config", editorDesktop.path() + "/data",
                        execQuoted(program) + " %f");
    QTest::mouseClick(WTD->OpenMNotepad, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_DATA_HOME", savedData);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QCOMPARE(readFile(out), ("1\n" + f.file + "\n").toUtf8());

    for (const QString& t : traps)
        QVERIFY2(!QFile::exists(t), qPrintable(t));
    qunsetenv("QM_ARGS_OUT");
}

// Closing deletes the download, so a focus left on "&Fermer" from an earlier showing would turn a
// hasty Enter into the loss of the next file. Every show, on a hidden or a visible window, has to
// bring the focus back to "Save as...".
void TstWtdForm::enterNeverClosesAfterAnEarlierShowing() {
    Fixture f;
    Dialogs dialogs; // every Save as is cancelled
    QCOMPARE(WTD->focusWidget(), WTD->SaveAs);
    // The user moves to "&Fermer" by hand and presses Enter: that closes.
    WTD->CloseWTD->setFocus(Qt::TabFocusReason);
    QTest::keyClick(WTD->CloseWTD, Qt::Key_Return);
    QVERIFY(!WTD->isVisible());
    QVERIFY(!QFile::exists(f.file));

    // The next download's window: Enter saves, whatever had the focus before.
    writeFile(f.file, "the next download");
    WTD->BodyReceived(WTD->DownloadFile, "text/plain");
    WTD->show();
    QVERIFY(QTest::qWaitForWindowExposed(WTD));
    QCOMPARE(WTD->focusWidget(), WTD->SaveAs);
    QVERIFY(WTD->SaveAs->isDefault());
    // The key goes to whichever widget has the focus, as a user's key would, and not to SaveAs by
    // name.
    QTest::keyClick(WTD->focusWidget(), Qt::Key_Return);
    QCOMPARE(dialogs.shown.size(), 1);
    QVERIFY(WTD->isVisible());

    // Shown again while open, for a download that ended meanwhile: the same.
    WTD->CloseWTD->setFocus(Qt::TabFocusReason);
    WTD->BodyReceived(WTD->DownloadFile, "text/plain");
    WTD->show();
    QCOMPARE(WTD->focusWidget(), WTD->SaveAs);
    QTest::keyClick(WTD->focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(dialogs.shown.size(), 2);
    QVERIFY(WTD->isVisible());
    QCOMPARE(readFile(f.file), QByteArray("the next download"));
}

// In the target and in the expected text "@" stands for the download's folder, which is known only
// when the test runs and is put in there.
void TstWtdForm::failuresAreShownAndDeleteNothing_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("shown");
    // The system's own texts are asked for, not written out, so the expected messages match the C
    // library and locale of the machine.
    const QString noFile = QString::fromUtf8(std::strerror(ENOENT));
    const auto io = [](int e, const QString& what) {
        return QString("Erreur E/S %1 : %2 (%3)")
            .arg(e)
            .arg(QString::fromUtf8(std::strerror(e)), what);
    };
    const auto notSaved = [](const QString& path, const QString& why) {
        return "Could not save \"" + path + "\": " + why + ". Nothing was written.";
    };
    const auto folder = [](const QString& path, int e) {
        return "the folder \"" + path + "\" cannot be used: " + QString::fromUtf8(std::strerror(e));
    };
    QTest::newRow("save into /proc") << "save"
                                     << "/proc/saved.html" << notSaved("/proc/saved.html", noFile);
    QTest::newRow("save into a folder that does not exist")
        << "save"
        << "@/no/such/folder/x.html"
        << notSaved("@/no/such/folder/x.html", folder("@/no/such/folder", ENOENT));
    // "tmp" is the download, a regular file, so using it as a folder gives ENOTDIR and not ENOENT.
    QTest::newRow("save below a file")
        << "save"
        << "@/tmp/x.html" << notSaved("@/tmp/x.html", folder("@/tmp", ENOTDIR));
    QTest::newRow("save onto the browser copy") << "save"
                                                << "@/tmp.html"
                                                << "is the browser's copy of the download";
    QTest::newRow("open with a missing program")
        << "OpenMW"
        << "/opt/none/viewer" << io(ENOENT, "/opt/none/viewer @/tmp");
    QTest::newRow("open with no program") << "OpenMW"
                                          << ""
                                          << "no program given";
    // Two attempts fail here, the associated editor and then xdg-open as a fallback, and both
    // reasons appear in one message on separate lines.
    QTest::newRow("no text editor can start")
        << "OpenMNotepad"
        << ""
        << io(ENOENT, EditorPath + " --new-window @/tmp") + "\n" + io(ENOENT, "xdg-open @/tmp");
    QTest::newRow("no desktop opener for the browser copy")
        << "OpenMIE"
        << "" << io(ENOENT, "xdg-open @/tmp.html");
    QTest::newRow("no file manager") << "dir"
                                     << "" << io(ENOENT, "xdg-open @/");
    // Root isn't held back by folder permissions, so for root this save would succeed; the row is
    // left out then.
    if (::geteuid() != 0)
        QTest::newRow("save into a protected folder")
            << "save"
            << "@/locked/x.html"
            << notSaved("@/locked/x.html", QString::fromUtf8(std::strerror(EACCES)));
}

void TstWtdForm::failuresAreShownAndDeleteNothing() {
    QFETCH(QString, action);
    QFETCH(QString, target);
    QFETCH(QString, shown);
    Fixture f;
    Dialogs dialogs;
    const QString folder = QFileInfo(f.file).path();
    target.replace('@', folder);
    shown.replace('@', folder);
    QDir(folder).mkdir("locked");
    // Read and execute without write: the folder can be entered, but no file can be created in it.
    QFile::setPermissions(folder + "/locked", QFile::ReadOwner | QFile::ExeOwner);
    // The real launcher, on a search path where nothing can be found.
    QTemporaryDir emptyBin;
    const QByteArray savedPath = qgetenv("PATH");
    // xdg-open is given without a path and is looked up through PATH, so an empty folder there
    // makes it impossible to find. Programs given by an absolute path are not looked up this way;
    // those rows name files that don't exist.
    qputenv("PATH", emptyBin.path().toUtf8());
    const QByteArray before = readFile(f.file);
    if (action == "save") {
        dialogs.answer = target;
        QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    } else if (action == "dir") {
        QTest::mouseClick(WTD->OpenDir, Qt::LeftButton);
    } else {
        WTD->OpenWith->setText(target);
        QTest::mouseClick(WTD->findChild<QRadioButton*>(action), Qt::LeftButton);
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
    }
    // Restored before the checks, because a failing QCOMPARE returns from the test at once and
    // would leave the later tests without a search path.
    qputenv("PATH", savedPath);
    QCOMPARE(f.errors.errors.size(), 1);
    // Rows that give a full message must match it exactly. The others, such as "no program given",
    // hold a fragment and need only be contained in what was shown.
    const bool whole = shown.startsWith("Erreur") || shown.startsWith("Could not");
    QVERIFY2(f.errors.errors.first() == shown ||
                 (!whole && f.errors.errors.first().contains(shown)),
             qPrintable(f.errors.errors.first()));
    // Nothing is lost: the download is there and the window still offers it.
    QCOMPARE(readFile(f.file), before);
    QVERIFY(WTD->isVisible());
    if (action == "save" && target != folder + "/tmp.html")
        QVERIFY(!QFile::exists(target));
}

void TstWtdForm::copiesGetTheirModesAndFollowNoLink() {
    Fixture f;
    qmtest::Launches launches;
    Dialogs dialogs;
    qmtest::Questions questions;
    questions.answer = QMessageBox::Yes;
    const QString copy = f.file + ".html";
    // Fixes the mask so that the expected mode doesn't depend on who runs the test: a new file
    // asked for with 0666 becomes 0644 under a mask of 022.
    const mode_t savedMask = ::umask(022);
    // The browser's copy is private like the download, made afresh: a link planted
    // at its name (to a file of the user, or to where a file would be made) is
    // replaced, not followed.
    writeFile(f.dir.path() + "/victim", "the user's own file");
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    // The first link leads to an existing file, which must not be overwritten, and the second to a
    // name where nothing is yet, which must not be created.
    for (const QString& to : {f.dir.path() + "/victim", f.dir.path() + "/made-through-link"}) {
        QFile::remove(copy);
        QVERIFY(QFile::link(to, copy));
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
        // Checked before the mode and content, which would otherwise be read through the link from
        // the file behind it.
        QVERIFY(!QFileInfo(copy).isSymLink());
        QCOMPARE(qmtest::modeOf(copy), 0600);
        QCOMPARE(readFile(copy), readFile(f.file));
    }
    QCOMPARE(readFile(f.dir.path() + "/victim"), QByteArray("the user's own file"));
    QVERIFY(!QFile::exists(f.dir.path() + "/made-through-link"));
    QCOMPARE(launches.calls.size(), 2);

    // Save as: a new file gets the user's usual mode, not the download's 0600...
    dialogs.answer = f.dir.path() + "/new.html";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(qmtest::modeOf(dialogs.answer), 0644);
    QCOMPARE(readFile(dialogs.answer), readFile(f.file));
    // ...and a replaced file keeps its own.
    dialogs.answer = f.dir.path() + "/shared.html";
    writeFile(dialogs.answer, "an older, longer file shared with the group");
    // 0640 differs from both the private 0600 of the download and the usual 0644, so whichever
    // mode wrongly took over would be visible.
    QVERIFY(::chmod(QFile::encodeName(dialogs.answer).constData(), 0640) == 0);
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    // One question in all: saving to "new.html" met no existing file, and the browser's copies are
    // replaced without asking.
    QCOMPARE(questions.texts.size(), 1);
    QCOMPARE(qmtest::modeOf(dialogs.answer), 0640);
    QCOMPARE(readFile(dialogs.answer), readFile(f.file));
    ::umask(savedMask);
    QVERIFY(f.errors.errors.isEmpty());
}

// Records the folder each save dialog starts in over five clicks, in a home folder made for the
// test, and compares the whole sequence at the end.
void TstWtdForm::saveDialogStartsInDownloadsThenTheLastFolder() {
    Fixture f;
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // The desktop's downloads folder, named in the user's language.
    const QString downloads = home.path() + QString::fromUtf8("/T\u00E9l\u00E9chargements");
    // This lies in the config folder that initTestCase set up, which later tests share, so the
    // file is removed again at the end.
    const QString userDirs = desktop.path() + "/config/user-dirs.dirs";
    writeFile(userDirs,
              QString::fromUtf8("XDG_DOWNLOAD_DIR=\"$HOME/T\u00E9l\u00E9chargements\"\n").toUtf8());
    QStringList folders;
    QString answer;
    const auto previous = TWTD::RunDialog;
    // Captures by reference, so the changes to answer below take effect at the next click. The
    // earlier runner is put back before these locals go out of scope.
    TWTD::RunDialog = [&](QFileDialog* d) {
        folders << d->directory().absolutePath();
        return answer;
    };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton); // no downloads folder yet: home
    QVERIFY(QDir().mkpath(downloads));
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    // A save elsewhere: the next dialogs start there, while that folder exists.
    const QString kept = f.dir.path() + "/kept";
    QVERIFY(QDir().mkpath(kept));
    // The dialog that receives this answer still starts in the downloads folder; the effect of the
    // save shows from the next click on.
    answer = kept + "/mine.html";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    answer.clear();
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    // The remembered folder is gone now, so the last dialog has to fall back to the downloads
    // folder instead of pointing at nothing.
    QVERIFY(QDir(kept).removeRecursively());
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    TWTD::RunDialog = previous;
    qputenv("HOME", savedHome);
    QFile::remove(userDirs);
    // In order: home while no downloads folder exists, downloads once it does, downloads again for
    // the save elsewhere, the folder of that save, and downloads after that folder was removed.
    QCOMPARE(folders, QStringList({home.path(), downloads, downloads, kept, downloads}));
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWtdForm::saveDialogProposesANameAndHidesNoFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("filter");
    const QByteArray page = "<!DOCTYPE html><title>t</title>", text = "some words\n",
                     pdf = "%PDF-1.4\n", binary("\x01\x02\x00\xFF\xFE", 5);
    const QString html = "Html files (*.html *.htm)", txt = "Text files (*.txt)",
                  all = "All files (*)";
    QTest::newRow("a page named .html") << "page.html" << page << "page.html" << html;
    QTest::newRow("a page named .HTM") << "PAGE.HTM" << page << "PAGE.HTM" << html;
    // The HTML filter would hide the file of that name the user may be replacing.
    QTest::newRow("a page from a script") << "index.php" << page << "index.php" << all;
    QTest::newRow("text named .txt") << "notes.txt" << text << "notes.txt" << txt;
    QTest::newRow("text of another name")
        << "data.csv" << QByteArray("a,b\n1,2\n") << "data.csv" << all;
    QTest::newRow("binary") << "big.bin" << binary << "big.bin" << all;
    QTest::newRow("a PDF with its name") << "report.pdf" << pdf << "report.pdf" << all;
    // Nothing named it: the name says what the file holds now.
    QTest::newRow("a nameless page") << "" << page << "download.html" << html;
    QTest::newRow("nameless text") << "" << text << "download.txt" << txt;
    QTest::newRow("a nameless PDF") << "" << pdf << "download.pdf" << all;
    QTest::newRow("nameless gzip")
        << "" << QByteArray("\x1F\x8B\x08\x00\x00\x00", 6) << "download.gz" << all;
    QTest::newRow("nameless binary of no known kind") << "" << binary << "download" << all;
}

// Two things are read from the dialog at the moment it would open: the name filled in and the
// filter selected. A filter that doesn't match the proposed name would hide an existing file of
// that name, hence "All files" for "data.csv" although it is text.
void TstWtdForm::saveDialogProposesANameAndHidesNoFile() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, proposed);
    QFETCH(QString, filter);
    Fixture f;
    writeFile(f.file, content);
    // An empty name here means that nothing named the download, and the proposal is then
    // "download" with an extension chosen from the content.
    WTD->ProposedName = name.toStdString();
    QString shownName, shownFilter;
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog* d) {
        // "fileNameEdit" is the object name of the line edit inside Qt's own file dialog; a dialog
        // drawn by the platform would have no such child to find.
        shownName = d->findChild<QLineEdit*>("fileNameEdit")->text();
        shownFilter = d->selectedNameFilter();
        return QString();
    };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    TWTD::RunDialog = previous;
    QCOMPARE(shownName, proposed);
    QCOMPARE(shownFilter, filter);
}

// The setup column is a small list of steps separated by commas: "sub", "copy", "alias" and "fifo"
// each create one thing, while "link:NAME" and "hard:NAME" create a link to NAME in the same
// folder. "copy,link:tmp.html" makes the browser's copy and then a link to it.
void TstWtdForm::saveAsRefusesWhatItMustNotWrite_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("said");
    const QString itself = "is the downloaded file itself", copy = "is the browser's copy";
    // "@" is the download's folder.
    QTest::newRow("the download, by a dot") << ""
                                            << "@/./tmp" << itself;
    QTest::newRow("the download, through a folder and back") << "sub"
                                                             << "@/sub/../tmp" << itself;
    QTest::newRow("a link to the download") << "link:tmp"
                                            << "@/link" << itself;
    // A download with a second name is not acted on at all, whatever the target.
    QTest::newRow("a hard link to the download") << "hard:tmp"
                                                 << "@/tmp"
                                                 << "a file with other names (a hard link)";
    QTest::newRow("the download, through a linked folder") << "alias"
                                                           << "@/alias/tmp" << itself;
    QTest::newRow("the browser's copy before it is made") << ""
                                                          << "@/./tmp.html" << copy;
    QTest::newRow("the browser's copy, made") << "copy"
                                              << "@/./tmp.html" << copy;
    QTest::newRow("the browser's copy of a text or a picture") << ""
                                                               << "@/tmp.txt" << copy;
    QTest::newRow("the browser's copy through a linked folder, before it is made")
        << "alias"
        << "@/alias/tmp.html" << copy;
    QTest::newRow("a link to the browser's copy") << "copy,link:tmp.html"
                                                  << "@/link" << copy;
    QTest::newRow("a hard link to the browser's copy") << "copy,hard:tmp.html"
                                                       << "@/hard" << copy;
    QTest::newRow("a folder") << "sub"
                              << "@/sub"
                              << "is a folder";
    QTest::newRow("a FIFO") << "fifo"
                            << "@/fifo"
                            << "is not a regular file";
    QTest::newRow("a device") << ""
                              << "/dev/null"
                              << "is not a regular file";
    QTest::newRow("a link to nothing") << "link:nowhere"
                                       << "@/link"
                                       << "is a link to \"@/nowhere\", which does not exist";
}

// The targets reach the download or its copy by different spellings and links, so comparing path
// strings would not be enough to refuse them. Each row must end in a single message and an
// unchanged folder.
void TstWtdForm::saveAsRefusesWhatItMustNotWrite() {
    QFETCH(QString, setup);
    QFETCH(QString, target);
    QFETCH(QString, said);
    Fixture f;
    Dialogs dialogs;
    qmtest::Questions questions;
    const QString dir = QFileInfo(f.file).path();
    const QByteArray theCopy = "the browser's copy";
    // SkipEmptyParts makes an empty setup mean no steps at all instead of one empty step.
    for (const QString& step : setup.split(',', Qt::SkipEmptyParts)) {
        // The part after the first colon, such as "tmp.html" in "link:tmp.html"; empty for the
        // steps without one.
        const QString arg = step.section(':', 1);
        if (step == "sub")
            QVERIFY(QDir(dir).mkdir("sub"));
        else if (step == "copy")
            writeFile(f.file + ".html", theCopy);
        else if (step == "alias")
            QVERIFY(QFile::link(dir, dir + "/alias"));
        else if (step == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0600), 0);
        else if (step.startsWith("link:"))
            QVERIFY(QFile::link(dir + "/" + arg, dir + "/link"));
        else if (step.startsWith("hard:"))
            QCOMPARE(::link(QFile::encodeName(dir + "/" + arg).constData(),
                            QFile::encodeName(dir + "/hard").constData()),
                     0);
    }
    target.replace('@', dir);
    said.replace('@', dir);
    // Taken after the setup, so the links and folders made above belong to the expected state and
    // any file added by the save stands out.
    const QStringList before = qmtest::folderEntries(dir);
    const QByteArray download = readFile(f.file);
    dialogs.answer = target;
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(f.errors.errors.size(), 1);
    const QString shown = f.errors.errors.first();
    // The message must name the path as it was entered, not the file it resolves to, and give the
    // reason as well.
    QVERIFY2(shown.contains("\"" + target + "\"") && shown.contains(said), qPrintable(shown));
    // Refused before anything is asked or written.
    QCOMPARE(questions.texts, QStringList());
    QCOMPARE(qmtest::folderEntries(dir), before);
    QCOMPARE(readFile(f.file), download);
    if (setup.contains("copy"))
        QCOMPARE(readFile(f.file + ".html"), theCopy);
    QVERIFY(WTD->isVisible());
}

// Saving through a link to an existing file is allowed after a question that names both ends. The
// real file gets the new content and keeps its mode, and the link stays a link.
void TstWtdForm::saveThroughALinkReplacesWhatItPointsTo() {
    Fixture f;
    Dialogs dialogs;
    qmtest::Questions questions;
    questions.answer = QMessageBox::Yes;
    // The real file lies in another folder than the link, so a replacement prepared beside the
    // link instead of beside its target, or left behind there, would be noticed.
    QTemporaryDir other;
    const QString real = other.path() + "/real.txt", link = f.dir.path() + "/link.txt";
    writeFile(real, "the file the link points to");
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    QVERIFY(QFile::link(real, link));
    dialogs.answer = link;
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(questions.texts, QStringList{"\"" + link + "\" is a link to \"" + real +
                                          "\", which already exists.\nDo you want to replace it?"});
    QCOMPARE(readFile(real), readFile(f.file));
    QCOMPARE(qmtest::modeOf(real), 0640);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QCOMPARE(qmtest::folderEntries(other.path()), QStringList{"real.txt"});
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWtdForm::aDownloadThatIsNoFileIsNeitherSavedNorCopied_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    // A FIFO without a writer would make a blocking open wait for ever.
    QTest::newRow("a FIFO") << "fifo"
                            << "a pipe, a socket or a device";
    QTest::newRow("a link") << "link"
                            << "a symbolic link";
}

// The path of the download is taken over by something else after the window was shown. Saving and
// opening must each notice it at the moment of use and say so, which gives the same message twice.
void TstWtdForm::aDownloadThatIsNoFileIsNeitherSavedNorCopied() {
    QFETCH(QString, kind);
    QFETCH(QString, said);
    Fixture f;
    Dialogs dialogs;
    qmtest::Launches launches;
    const QString dir = QFileInfo(f.file).path();
    QVERIFY(QFile::remove(f.file));
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(f.file).constData(), 0600), 0);
    } else {
        writeFile(dir + "/elsewhere", "some file");
        QVERIFY(QFile::link(dir + "/elsewhere", f.file));
    }
    // An answer is ready although no dialog should come, so a save that went ahead would leave a
    // file to be found below.
    dialogs.answer = dir + "/saved";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    // Refused before any dialog, copy or program.
    const QString refused = "Something left " + said + " at \"" + f.file +
                            "\" in place of the downloaded file: nothing of it is shown, hashed "
                            "or copied.";
    QCOMPARE(f.errors.errors, QStringList({refused, refused}));
    QCOMPARE(dialogs.shown.size(), 0);
    QVERIFY(!QFile::exists(dir + "/saved"));
    QVERIFY(!QFile::exists(f.file + ".txt"));
    QCOMPARE(launches.calls, QList<QStringList>());
}

// On Unix, quotes and a tilde are ordinary characters in a file name, so the first three rows must
// each produce one file whose name equals the typed text.
void TstWtdForm::typedNameIsSavedExactly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saved");
    QTest::newRow("quotes inside") << R"(report "final" v2.txt)" << true;
    QTest::newRow("quoted whole") << R"("quoted")" << true;
    QTest::newRow("a lone quote and a tilde") << R"(~a"b.txt)" << true;
    // A "/" makes it a path below the folder shown, and that folder does not exist:
    // an error, not a file written elsewhere.
    QTest::newRow("quoted absolute path inside") << R"(x "@/elsewhere" y)" << false;
}

// Dialogs isn't used here, so the click opens the real dialog and returns only when that has
// closed. The typing therefore has to be arranged beforehand.
void TstWtdForm::typedNameIsSavedExactly() {
    // Qt's own save dialog, run for real: the name is typed and Enter pressed.
    QFETCH(QString, typed);
    QFETCH(bool, saved);
    Fixture f;
    QTemporaryDir target, outside;
    typed.replace('@', outside.path());
    bool typedIn = false;
    // Fires inside the dialog's own event loop, 200 ms after being set. The locals it captures by
    // reference are still alive, because the click below is waiting for the dialog.
    QTimer::singleShot(200, WTD, [&] {
        QFileDialog* d = WTD->SaveDlg;
        auto* edit = d ? d->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!edit)
            return;
        // Sets the folder before the name, so that a plain name is saved in this folder, where the
        // test then looks for it.
        d->setDirectory(target.path());
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
        typedIn = true;
    });
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    // If the dialog or its edit wasn't there when the timer fired, nothing was typed, and the
    // checks below would say nothing about names.
    QVERIFY(typedIn);
    if (saved) {
        QVERIFY(f.errors.errors.isEmpty());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{typed});
        QCOMPARE(readFile(target.path() + "/" + typed), readFile(f.file));
    } else {
        QCOMPARE(f.errors.errors.size(), 1);
        // The whole typed text, quotes and slash included, is taken as a path below the folder
        // shown, and the message has to name it that way. The absolute path within the quotes must
        // not be picked out and used.
        QVERIFY(f.errors.errors.first().contains(target.path() + "/" + typed));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList());
    }
    QVERIFY(!QFile::exists(outside.path() + "/elsewhere"));
}

// Three cases for one path: a later download that finished but hasn't been shown, the same one
// once shown, and one that is still being written. Closing deletes the file in the second case
// alone, and once more at the end when the writer has gone.
void TstWtdForm::closeLeavesALaterDownloadAlone() {
    Fixture f;
    // A later download ended after the window was shown (its filters may still run):
    // closing this showing leaves its file.
    WTD->BodyReceived(WTD->DownloadFile, "text/html");
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!WTD->isVisible());
    QVERIFY(QFile::exists(f.file));
    // Once shown for it, closing deletes it.
    WTD->show();
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(f.file));

    // A download is writing the file (it holds it as a download's output does).
    WTD->show();
    {
        // The stream stays open to the end of this block, which is what marks the file as being
        // written. Closing the window within the block must leave it, even though Made has
        // registered it.
        qm::FileStream writing(WTD->DownloadFile, qm::FileStream::Mode::Create);
        writing.Write("arriving", 8);
        qm::RunFiles().Made(WTD->DownloadFile);
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
        QCOMPARE(readFile(f.file), QByteArray("arriving"));
    }
    qm::RunFiles().Made(WTD->DownloadFile);
    // With the stream closed, the file registered and the window shown for it, the same click now
    // deletes the file.
    WTD->show();
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(f.file));
}

// The file's SHA-256 comes from a thread of its own and can be selected; a file that is
// no regular file (a FIFO no one writes) is said to have none, without a hang; a new
// download empties the line.
void TstWtdForm::sha256OfTheFileOffered() {
    Fixture f;
    // 3 << 20 is 3,145,728 bytes, 3,145,731 with the ending. The different last three bytes make a
    // hash that stopped early or dropped the final piece come out wrong.
    const QByteArray content = QByteArray(3 << 20, 'q') + "end";
    writeFile(f.file, content);
    WTD->ComputeSha256();
    // qWaitFor keeps processing events while it polls, so a result handed over from the other
    // thread through the event loop can arrive. The limit is 30 seconds.
    QVERIFY(QTest::qWaitFor([] { return WTD->Sha256Done(); }, 30000));
    QCOMPARE(
        WTD->Sha256->text(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    QVERIFY(WTD->Sha256->isReadOnly());
    WTD->Sha256->selectAll();
    // A SHA-256 value is 32 bytes, written as two hexadecimal digits each.
    QCOMPARE(WTD->Sha256->selectedText().size(), 64);
    // The field can be selected with the mouse but is left out of the Tab order, in keeping with
    // the list in tabOrder.
    QVERIFY(!(WTD->Sha256->focusPolicy() & Qt::TabFocus));

    WTD->ForgetSha256();
    QCOMPARE(WTD->Sha256->text(), QString());

    QFile::remove(f.file);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, which no one
    // does here. The time limit below turns such a wait into a failed test.
    QCOMPARE(::mkfifo(QFile::encodeName(f.file).constData(), 0600), 0);
    WTD->ComputeSha256();
    QVERIFY(QTest::qWaitFor([] { return WTD->Sha256Done(); }, 30000));
    QVERIFY2(WTD->Sha256->text().startsWith("not computed: "), qPrintable(WTD->Sha256->text()));
    // The reason for the missing hash appears in the field itself; no error window is raised for
    // it.
    QCOMPARE(f.errors.errors, QStringList());
}

// Provides main, which creates the application object the widgets need and runs the slots. The moc
// output is included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TstWtdForm)
#include "tst_wtdform.moc"
