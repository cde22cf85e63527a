// The "Download Complete" window, offscreen, with a launcher that records what
// would be started and file dialogs answered by the test.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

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
    // 20 pixels taller than the controls need, for the outcome line under them.
    QCOMPARE(WTD->frameGeometry().size(), QSize(401, 208));
    QCOMPARE(WTD->Outcome->objectName(), QString("Outcome"));
    QCOMPARE(WTD->Outcome->geometry(), QRect(8, 164, WTD->width() - 16, 13));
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
    // Into a folder that does not exist: the copy fails silently.
    dialogs.answer = f.dir.path() + "/no/such/folder/x";
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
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

QTEST_MAIN(TstWtdForm)
#include "tst_wtdform.moc"
