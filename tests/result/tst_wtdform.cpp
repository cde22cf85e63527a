// The "Download Complete" window, offscreen, with a launcher that records what
// would be started and file dialogs answered by the test.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/filestream.h"
#include "platform/qt_elidedlabel.h"
#include "platform/qt_shell.h"
#include "qmtest.h"
#include "result/viewunit.h"
#include "result/wtdform.h"

namespace {

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(data);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Records every program the window would start, with its arguments.
struct Launches {
    QList<QStringList> calls;
    qm::Launcher previous;
    Launches() {
        previous = qm::setLauncher([this](const QString& p, const QStringList& args) {
            calls << (QStringList{p} + args);
        });
    }
    ~Launches() { qm::setLauncher(previous); }
};

// Answers the window's file dialogs in place of a user.
struct Dialogs {
    QString answer;
    QList<QFileDialog*> shown;
    std::function<QString(QFileDialog*)> previous = TWTD::RunDialog;
    Dialogs() {
        TWTD::RunDialog = [this](QFileDialog* d) {
            shown << d;
            return answer;
        };
    }
    ~Dialogs() { TWTD::RunDialog = previous; }
};

// The window set with a downloaded file, and the window shown as a completion shows it.
struct Fixture {
    qmtest::ErrorRecorder errors;
    qmtest::Windows windows;
    QTemporaryDir dir;
    QString file;
    explicit Fixture(const QString& folder = QString()) {
        QString d = dir.path();
        if (!folder.isEmpty()) {
            d += '/' + folder;
            QDir().mkpath(d);
        }
        file = d + "/tmp";
        writeFile(file, "<html><title>downloaded</title></html>");
        WTD->DownloadFile = QFile::encodeName(file).toStdString();
        WTD->show();
        (void)QTest::qWaitForWindowExposed(WTD);
    }
};

// The editor the test desktop associates with plain text: a quoted program path.
const QString EditorPath = "/opt/Text Tools/ed";

// Writes the private desktop's text/plain association to an entry running exec.
void associateTextEditor(const QString& configHome, const QString& dataHome,
                         const QByteArray& exec) {
    QDir().mkpath(configHome);
    QDir().mkpath(dataHome + "/applications");
    writeFile(configHome + "/mimeapps.list",
              "[Default Applications]\ntext/plain=test-editor.desktop\n");
    writeFile(dataHome + "/applications/test-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=Ed\nExec=" + exec + "\n");
}

// Quotes a program path for a desktop entry's Exec value, escapes doubled for the file.
QByteArray execQuoted(const QString& program) {
    QByteArray out = "\"";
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

class TstWtdForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controlsAndWindow();
    void tabOrder();
    void showsCentredOnMainAndNotModal();
    void openingModes_data();
    void openingModes();
    void browseFillsOpenWithAndKeepsMode();
    void saveAsReplacesExistingFile();
    void browserCopyRefreshedOnEachOpen();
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
    void saveAsProposesTheNameInTheLastFolder();
    void typedNameIsSavedExactly_data();
    void typedNameIsSavedExactly();
    void closeLeavesALaterDownloadAlone();
    void sha256OfTheFileOffered();

private:
    QTemporaryDir desktop;
};

void TstWtdForm::initTestCase() {
    qputenv("XDG_CONFIG_HOME", (desktop.path() + "/config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", (desktop.path() + "/etc").toUtf8());
    qputenv("XDG_DATA_HOME", (desktop.path() + "/data").toUtf8());
    qputenv("XDG_DATA_DIRS", (desktop.path() + "/share").toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");
    associateTextEditor(desktop.path() + "/config", desktop.path() + "/data",
                        execQuoted(EditorPath) + " --new-window %F");
}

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
    QVERIFY(WTD->SaveAs->isDefault());
    QVERIFY(WTD->OpenMViewer->isChecked());
    for (QRadioButton* r : {WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW})
        QVERIFY(!r->isChecked());

    QCOMPARE(WTD->windowTitle(), QString("Download Complete"));
    // 40 pixels taller than the controls need, for the outcome line and the SHA-256.
    QCOMPARE(WTD->frameGeometry().size(), QSize(401, 228));
    QCOMPARE(WTD->Outcome->objectName(), QString("Outcome"));
    QCOMPARE(WTD->Outcome->geometry(), QRect(8, 164, WTD->width() - 16, 13));
    QCOMPARE(WTD->Sha256->geometry(), QRect(60, 184, WTD->width() - 68, 17));
    const Qt::WindowFlags flags = WTD->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinMaxButtonsHint));
    // Resizable, and the controls keep their places.
    QVERIFY(WTD->minimumSize() != WTD->maximumSize());
    WTD->resize(640, 320);
    QCOMPARE(WTD->size(), QSize(640, 320));
    for (const Control& c : controls)
        QVERIFY2(placed(c.w, c.geometry), c.name);
    QCOMPARE(WTD->Outcome->geometry(), QRect(8, 164, 624, 13));
    QCOMPARE(WTD->Sha256->geometry(), QRect(60, 184, 572, 17));

    // The file dialogs are made when first used.
    QVERIFY(!WTD->OpenDlg);
    QVERIFY(!WTD->SaveDlg);
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWtdForm::tabOrder() {
    Fixture f;
    const QList<QWidget*> expected = {
        WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW,   WTD->SaveAs, WTD->Open,
        WTD->CloseWTD,     WTD->OpenDir, WTD->OpenWith, WTD->Browse, WTD->OpenMViewer};
    QList<QWidget*> chain;
    QWidget* w = WTD->OpenMNotepad;
    do {
        if (expected.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != WTD->OpenMNotepad);
    QCOMPARE(chain, expected);
    QCOMPARE(WTD->Label1->focusPolicy(), Qt::NoFocus);
}

void TstWtdForm::showsCentredOnMainAndNotModal() {
    qmtest::ErrorRecorder errors;
    qmtest::Windows windows;
    Main->move(130, 70);
    WTD->DownloadFile = "/nowhere/tmp";
    WTD->show();
    QVERIFY(QTest::qWaitForWindowExposed(WTD));
    const QPoint delta = WTD->frameGeometry().center() - Main->frameGeometry().center();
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

void TstWtdForm::openingModes_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("notepad") << "OpenMNotepad";
    QTest::newRow("default browser") << "OpenMIE";
    QTest::newRow("open with") << "OpenMW";
    QTest::newRow("open dir") << "dir";
}

void TstWtdForm::openingModes() {
    QFETCH(QString, mode);
    Fixture f("down loads");
    Launches launches;
    WTD->OpenWith->setText("/usr/local/bin/my viewer");
    QStringList expected;
    if (mode == "dir") {
        QTest::mouseClick(WTD->OpenDir, Qt::LeftButton);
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
    QCOMPARE(launches.calls, QList<QStringList>{expected});
    // Only the browser mode makes the ".html" copy; the viewer stays untouched.
    QCOMPARE(QFile::exists(f.file + ".html"), mode == "OpenMIE");
    if (mode == "OpenMIE")
        QCOMPARE(readFile(f.file + ".html"), readFile(f.file));
    QVERIFY(!View->isVisible());
    QVERIFY(!View->EnginePrepared());
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWtdForm::browseFillsOpenWithAndKeepsMode() {
    Fixture f;
    Launches launches;
    Dialogs dialogs;
    QTest::mouseClick(WTD->OpenMNotepad, Qt::LeftButton);
    dialogs.answer = "/opt/Some App/run";
    QTest::mouseClick(WTD->Browse, Qt::LeftButton);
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

void TstWtdForm::saveAsReplacesExistingFile() {
    Fixture f;
    Dialogs dialogs;
    const QString target = f.dir.path() + "/saved.html";
    writeFile(target, "an older and much longer file that was there before");
    dialogs.answer = target;
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(dialogs.shown, QList<QFileDialog*>{WTD->SaveDlg});
    QCOMPARE(WTD->SaveDlg->nameFilters(),
             QStringList({"Html files (*.html *.htm)", "Text files (*.txt)", "All files (*)"}));
    QCOMPARE(WTD->SaveDlg->acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(WTD->SaveDlg->testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(WTD->SaveDlg->defaultSuffix(), QString());
    QCOMPARE(readFile(target), readFile(f.file));
    QVERIFY(QFile::exists(f.file)); // a copy: the download stays
    // Cancelled: nothing is written.
    writeFile(target, "kept");
    dialogs.answer.clear();
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(readFile(target), QByteArray("kept"));
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWtdForm::browserCopyRefreshedOnEachOpen() {
    Fixture f;
    Launches launches;
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(readFile(f.file + ".html"), readFile(f.file));
    // The next download lands at the same path; the copy follows it.
    writeFile(f.file, "second");
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(readFile(f.file + ".html"), QByteArray("second"));
    QCOMPARE(launches.calls.size(), 2);
    QCOMPARE(launches.calls[1], (QStringList{"xdg-open", f.file + ".html"}));
}

void TstWtdForm::closeDeletesBothFiles() {
    Fixture f;
    const QString other = f.dir.path() + "/tmp.htm";
    writeFile(f.file + ".html", "copy");
    writeFile(other, "not ours");
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!WTD->isVisible());
    QVERIFY(!QFile::exists(f.file));
    QVERIFY(!QFile::exists(f.file + ".html"));
    QVERIFY(QFile::exists(other));
    // Any close deletes them, and nothing there is nothing to do.
    WTD->show();
    writeFile(f.file, "again");
    QVERIFY(WTD->close());
    QVERIFY(!QFile::exists(f.file));
    WTD->show();
    QVERIFY(WTD->close());
    QVERIFY(Main->isVisible());
    QVERIFY(f.errors.errors.isEmpty());
}

// A link at either path goes at close, whatever it points to; what it points to stays.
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
    QVERIFY(QFile::remove(f.file));
    for (const QString& at : {f.file, f.file + ".html"})
        QVERIFY(QFile::link(dir + "/" + target, at));
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    for (const QString& at : {f.file, f.file + ".html"}) {
        std::error_code ec;
        QVERIFY2(!std::filesystem::exists(
                     std::filesystem::symlink_status(QFile::encodeName(at).toStdString(), ec)),
                 qPrintable(at));
    }
    QCOMPARE(readFile(dir + "/folder/inside"), QByteArray("kept"));
    QCOMPARE(readFile(dir + "/file"), QByteArray("kept"));
    QVERIFY(f.errors.errors.isEmpty());
}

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

void TstWtdForm::enterActsAsSaveAs() {
    Fixture f;
    Dialogs dialogs;
    Launches launches;
    dialogs.answer = f.dir.path() + "/saved";
    const QList<QWidget*> where = {WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW, WTD->OpenMViewer,
                                   WTD->OpenWith};
    for (QWidget* w : where) {
        QFile::remove(dialogs.answer);
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY2(QFile::exists(dialogs.answer), qPrintable(w->objectName()));
    }
    QTest::keyClick(WTD->OpenWith, Qt::Key_Enter, Qt::KeypadModifier);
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

void TstWtdForm::hostilePathsStayOneArgument() {
    QFETCH(QString, mode);
    Fixture f(Hostile);
    Launches launches;
    const QString folder = QFileInfo(f.file).path();
    const QString program = folder + "/my prog";
    WTD->OpenWith->setText(program);
    if (mode == "dir") {
        QTest::mouseClick(WTD->OpenDir, Qt::LeftButton);
    } else {
        QTest::mouseClick(WTD->findChild<QRadioButton*>(mode), Qt::LeftButton);
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
    }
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

void TstWtdForm::realStartRunsNoShell() {
    // The real launcher starts a real program whose path and argument hold what
    // a command interpreter would run; the program writes down what it received.
    Fixture f(Hostile);
    const QString folder = QFileInfo(f.file).path();
    const QString program = folder + "/show $(touch x) args";
    writeFile(program, "#!/bin/sh\n"
                       "{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
                       " > \"$QM_ARGS_OUT.part\"\n"
                       "mv \"$QM_ARGS_OUT.part\" \"$QM_ARGS_OUT\"\n");
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString out = f.dir.path() + "/args.out";
    qputenv("QM_ARGS_OUT", out.toUtf8());
    const QStringList traps = {QDir::current().filePath("x"), QDir::current().filePath("y"),
                               folder + "/x", folder + "/y"};
    for (const QString& t : traps)
        QFile::remove(t);

    // "Open with..." and the plain-text editor, each once.
    WTD->OpenWith->setText(program);
    QTest::mouseClick(WTD->OpenMW, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QCOMPARE(readFile(out), ("1\n" + f.file + "\n").toUtf8());
    QFile::remove(out);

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

void TstWtdForm::failuresAreShownAndDeleteNothing_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("shown");
    const QString noFile = QString::fromUtf8(std::strerror(ENOENT));
    const auto io = [](int e, const QString& what) {
        return QString("Erreur E/S %1 : %2 (%3)")
            .arg(e)
            .arg(QString::fromUtf8(std::strerror(e)), what);
    };
    QTest::newRow("save into /proc") << "save"
                                     << "/proc/saved.html" << io(ENOENT, "/proc/saved.html");
    QTest::newRow("save into a folder that does not exist")
        << "save"
        << "@/no/such/folder/x.html" << io(ENOENT, "@/no/such/folder/x.html");
    QTest::newRow("save below a file") << "save"
                                       << "@/tmp/x.html" << io(ENOTDIR, "@/tmp/x.html");
    QTest::newRow("save onto the browser copy") << "save"
                                                << "@/tmp.html"
                                                << "is the browser's copy of the download";
    QTest::newRow("open with a missing program")
        << "OpenMW"
        << "/opt/none/viewer" << io(ENOENT, "/opt/none/viewer @/tmp");
    QTest::newRow("open with no program") << "OpenMW"
                                          << ""
                                          << "no program given";
    QTest::newRow("no text editor can start")
        << "OpenMNotepad"
        << ""
        << io(ENOENT, EditorPath + " --new-window @/tmp") + "\n" + io(ENOENT, "xdg-open @/tmp");
    QTest::newRow("no desktop opener for the browser copy")
        << "OpenMIE"
        << "" << io(ENOENT, "xdg-open @/tmp.html");
    QTest::newRow("no file manager") << "dir"
                                     << "" << io(ENOENT, "xdg-open @/");
    if (::geteuid() != 0)
        QTest::newRow("save into a protected folder")
            << "save"
            << "@/locked/x.html" << io(EACCES, "@/locked/x.html");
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
    QFile::setPermissions(folder + "/locked", QFile::ReadOwner | QFile::ExeOwner);
    // The real launcher, on a search path where nothing can be found.
    QTemporaryDir emptyBin;
    const QByteArray savedPath = qgetenv("PATH");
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
    qputenv("PATH", savedPath);
    QCOMPARE(f.errors.errors.size(), 1);
    QVERIFY2(f.errors.errors.first() == shown ||
                 (!shown.startsWith("Erreur") && f.errors.errors.first().contains(shown)),
             qPrintable(f.errors.errors.first()));
    // Nothing is lost: the download is there and the window still offers it.
    QCOMPARE(readFile(f.file), before);
    QVERIFY(WTD->isVisible());
    if (action == "save" && target != folder + "/tmp.html")
        QVERIFY(!QFile::exists(target));
}

void TstWtdForm::copiesGetTheirModesAndFollowNoLink() {
    Fixture f;
    Launches launches;
    Dialogs dialogs;
    const QString copy = f.file + ".html";
    const mode_t savedMask = ::umask(022);
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777)
                                                                      : -1;
    };
    // The browser's copy is private like the download, made afresh: a link planted
    // at its name (to a file of the user, or to where a file would be made) is
    // replaced, not followed.
    writeFile(f.dir.path() + "/victim", "the user's own file");
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    for (const QString& to : {f.dir.path() + "/victim", f.dir.path() + "/made-through-link"}) {
        QFile::remove(copy);
        QVERIFY(QFile::link(to, copy));
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
        QVERIFY(!QFileInfo(copy).isSymLink());
        QCOMPARE(mode(copy), 0600);
        QCOMPARE(readFile(copy), readFile(f.file));
    }
    QCOMPARE(readFile(f.dir.path() + "/victim"), QByteArray("the user's own file"));
    QVERIFY(!QFile::exists(f.dir.path() + "/made-through-link"));
    QCOMPARE(launches.calls.size(), 2);

    // Save as: a new file gets the user's usual mode, not the download's 0600...
    dialogs.answer = f.dir.path() + "/new.html";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(mode(dialogs.answer), 0644);
    QCOMPARE(readFile(dialogs.answer), readFile(f.file));
    // ...and a replaced file keeps its own.
    dialogs.answer = f.dir.path() + "/shared.html";
    writeFile(dialogs.answer, "an older, longer file shared with the group");
    QVERIFY(::chmod(QFile::encodeName(dialogs.answer).constData(), 0640) == 0);
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QCOMPARE(mode(dialogs.answer), 0640);
    QCOMPARE(readFile(dialogs.answer), readFile(f.file));
    ::umask(savedMask);
    QVERIFY(f.errors.errors.isEmpty());
}

void TstWtdForm::saveAsProposesTheNameInTheLastFolder() {
    Fixture f;
    QStringList names, folders;
    QString answer;
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog* d) {
        names << d->findChild<QLineEdit*>("fileNameEdit")->text();
        folders << d->directory().absolutePath();
        return answer;
    };
    QDir(f.dir.path()).mkdir("kept");
    const QString kept = QDir(f.dir.path() + "/kept").absolutePath();
    WTD->ProposedName = "my%20report.pdf?version=2";
    answer = kept + "/mine.pdf";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    answer.clear(); // the next one is cancelled
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    // A URL that ends with "/" has no file part: no name is proposed.
    WTD->ProposedName = "";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    TWTD::RunDialog = previous;
    QCOMPARE(names, QStringList({"my report.pdf", "my report.pdf", ""}));
    QCOMPARE(folders.mid(1), QStringList({kept, kept}));
    QVERIFY(QFile::exists(kept + "/mine.pdf"));
}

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

void TstWtdForm::typedNameIsSavedExactly() {
    // Qt's own save dialog, run for real: the name is typed and Enter pressed.
    QFETCH(QString, typed);
    QFETCH(bool, saved);
    Fixture f;
    QTemporaryDir target, outside;
    typed.replace('@', outside.path());
    bool typedIn = false;
    QTimer::singleShot(200, WTD, [&] {
        QFileDialog* d = WTD->SaveDlg;
        auto* edit = d ? d->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!edit)
            return;
        d->setDirectory(target.path());
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
        typedIn = true;
    });
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    QVERIFY(typedIn);
    if (saved) {
        QVERIFY(f.errors.errors.isEmpty());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{typed});
        QCOMPARE(readFile(target.path() + "/" + typed), readFile(f.file));
    } else {
        QCOMPARE(f.errors.errors.size(), 1);
        QVERIFY(f.errors.errors.first().contains(target.path() + "/" + typed));
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList());
    }
    QVERIFY(!QFile::exists(outside.path() + "/elsewhere"));
}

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
        qm::FileStream writing(WTD->DownloadFile, qm::FileStream::Mode::Create);
        writing.Write("arriving", 8);
        writeFile(f.file + ".html", "the older copy");
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
        QCOMPARE(readFile(f.file), QByteArray("arriving"));
        QVERIFY(!QFile::exists(f.file + ".html"));
    }
    WTD->show();
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(f.file));
}

// The file's SHA-256 comes from a thread of its own and can be selected; a file that is
// no regular file (a FIFO no one writes) is said to have none, without a hang; a new
// download empties the line.
void TstWtdForm::sha256OfTheFileOffered() {
    Fixture f;
    const QByteArray content = QByteArray(3 << 20, 'q') + "end";
    writeFile(f.file, content);
    WTD->ComputeSha256();
    QVERIFY(QTest::qWaitFor([] { return WTD->Sha256Done(); }, 30000));
    QCOMPARE(
        WTD->Sha256->text(),
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    QVERIFY(WTD->Sha256->isReadOnly());
    WTD->Sha256->selectAll();
    QCOMPARE(WTD->Sha256->selectedText().size(), 64);
    QVERIFY(!(WTD->Sha256->focusPolicy() & Qt::TabFocus));

    WTD->ForgetSha256();
    QCOMPARE(WTD->Sha256->text(), QString());

    QFile::remove(f.file);
    QCOMPARE(::mkfifo(QFile::encodeName(f.file).constData(), 0600), 0);
    WTD->ComputeSha256();
    QVERIFY(QTest::qWaitFor([] { return WTD->Sha256Done(); }, 30000));
    QVERIFY2(WTD->Sha256->text().startsWith("not computed: "), qPrintable(WTD->Sha256->text()));
    QCOMPARE(f.errors.errors, QStringList());
}

QTEST_MAIN(TstWtdForm)
#include "tst_wtdform.moc"
