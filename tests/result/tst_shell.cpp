// The shell layer: desktop entries, the plain-text editor of the desktop, file copies.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>

#include "platform/errors.h"
#include "platform/qt_errorguard.h"
#include "platform/qt_shell.h"

namespace {

// A QVERIFY that fails here records the failure but returns only from this helper, so the calling
// test runs on. The parent folders are made first because QFile creates none.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// An unreadable file gives the marker "<missing>", so a comparison can tell it from a file that is
// there but empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A private desktop: its own configuration and data folders and search path.
struct Desktop {
    QTemporaryDir dir;
    // Values from before the constructor's changes, written back by the destructor. A test that
    // changes a further variable must add it to the constructor's loop to have it restored.
    QHash<QByteArray, QByteArray> saved;
    // The saving loop must run before the first set(), or the private paths would be stored as the
    // old values. PATH then names only the bin folder here, so editors and openers installed on
    // the machine are out of reach and a test finds just the programs it puts there.
    Desktop() {
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME",
                              "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "PATH"})
            saved.insert(v, qgetenv(v));
        set("XDG_CONFIG_HOME", "home/config");
        set("XDG_CONFIG_DIRS", "etc/xdg");
        set("XDG_DATA_HOME", "home/data");
        set("XDG_DATA_DIRS", "usr/share");
        set("PATH", "bin");
        qunsetenv("XDG_CURRENT_DESKTOP");
        QDir(dir.path()).mkpath("bin");
    }
    ~Desktop() {
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            qputenv(it.key().constData(), it.value());
    }
    QString path(const QString& rel) const { return dir.path() + '/' + rel; }
    void set(const char* var, const QString& rel) { qputenv(var, path(rel).toUtf8()); }
    void write(const QString& rel, const QByteArray& data) const { writeFile(path(rel), data); }
    void entry(const QString& rel, const QByteArray& body) const {
        write(rel, "[Desktop Entry]\nType=Application\nName=Editor\n" + body);
    }
    // Makes a file that passes for an installed program: the system needs the execute right to
    // start it, the shell the read right to run it. The script does nothing and exits with 0.
    void program(const QString& name) const {
        write("bin/" + name, "#!/bin/sh\n");
        QFile::setPermissions(path("bin/" + name), QFile::ReadOwner | QFile::ExeOwner);
    }
};

} // namespace

class TstShell : public QObject {
    Q_OBJECT
private slots:
    void desktopExec_data();
    void desktopExec();
    void textEditor_data();
    void textEditor();
    void deletes();
    void launchFailuresNameWhatWasTried();
    void textEditorFallsBackToTheNextCandidate();
    void openerFailureIsReported();
};

// An empty expected list means that the Exec line is refused as a whole; the file is not appended
// to it. The blank in the folder name of F shows that the file stays one argument and is not split
// after expansion.
void TstShell::desktopExec_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QStringList>("expected");
    const QString F = "/home/u/a b/tmp";
    QTest::newRow("file code") << "gedit %U"
                               << "" << QStringList{"gedit", F};
    QTest::newRow("quoted program with blanks")
        << R"("/opt/my editor/ed" --flag %f)"
        << "" << QStringList{"/opt/my editor/ed", "--flag", F};
    QTest::newRow("no file code: file appended") << "kate -b"
                                                 << "" << QStringList{"kate", "-b", F};
    QTest::newRow("name and file inside words")
        << "ed --title=%c --file=%f"
        << "" << QStringList{"ed", "--title=Editor", "--file=" + F};
    QTest::newRow("icon") << "ed %i %f"
                          << "ic" << QStringList{"ed", "--icon", "ic", F};
    QTest::newRow("no icon: no argument") << "ed %i %f"
                                          << "" << QStringList{"ed", F};
    QTest::newRow("percent") << "ed 100%% %f"
                             << "" << QStringList{"ed", "100%", F};
    // A word made only of a dropped code leaves no empty argument behind, unlike the quoted ""
    // further down, which is kept.
    QTest::newRow("deprecated codes vanish") << "ed %d %m %f"
                                             << "" << QStringList{"ed", F};
    // In the file, \\ is one backslash; inside quotes \" \$ \` \\ escape one character.
    QTest::newRow("quote escapes") << R"(ed "a \\"b\\" \\$c \\`d\\` e\\\\f" %f)"
                                   << "" << QStringList{"ed", R"(a "b" $c `d` e\f)", F};
    // Value escapes are undone before the words are split, so \s turns into a blank inside the
    // quotes and the program is the single word "my ed". The same two passes take the four
    // backslashes of the row above to two and then to one.
    QTest::newRow("value escape \\s") << R"("my\sed" %f)"
                                      << "" << QStringList{"my ed", F};
    QTest::newRow("field codes stay literal in quotes") << R"(ed "%f" %f)"
                                                        << "" << QStringList{"ed", "%f", F};
    QTest::newRow("empty quoted argument") << R"(ed "" %f)"
                                           << "" << QStringList{"ed", "", F};
    QTest::newRow("unterminated quote") << R"("ed %f)"
                                        << "" << QStringList{};
    QTest::newRow("unknown field code") << "ed %z"
                                        << "" << QStringList{};
    QTest::newRow("percent at the end") << "ed %"
                                        << "" << QStringList{};
    QTest::newRow("empty") << ""
                           << "" << QStringList{};
    QTest::newRow("only blanks") << "   "
                                 << "" << QStringList{};
}

void TstShell::desktopExec() {
    QFETCH(QString, exec);
    QFETCH(QString, icon);
    QFETCH(QStringList, expected);
    QCOMPARE(qm::expandDesktopExec(exec, "/home/u/a b/tmp", "/e.desktop", "Editor", icon),
             expected);
}

void TstShell::textEditor_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("user default, entry in a subfolder, missing one skipped")
        << "user" << QStringList{"/opt/Text Tools/ed", "--new", "F"};
    QTest::newRow("desktop-specific list first") << "desktop" << QStringList{"xed", "F"};
    QTest::newRow("hidden and unavailable entries skipped")
        << "hidden" << QStringList{"pluma", "F"};
    QTest::newRow("terminal program")
        << "terminal" << QStringList{"x-terminal-emulator", "-e", "vi", "F"};
    QTest::newRow("installed entry for the type, removed one skipped")
        << "cache" << QStringList{"mousepad", "F"};
    QTest::newRow("no association: an editor on the path") << "path" << QStringList{"kate", "F"};
    QTest::newRow("nothing: the generic opener") << "nothing" << QStringList{"xdg-open", "F"};
}

void TstShell::textEditor() {
    QFETCH(QString, setup);
    QFETCH(QStringList, expected);
    Desktop d;
    const QString apps = "usr/share/applications/";
    // Installed in every case but associated by only some of them: an entry must not be taken
    // merely for being there.
    d.entry(apps + "other.desktop", "Exec=other %f\n");
    if (setup == "user") {
        // gone.desktop has no file and is passed over. The dash in tools-ed.desktop stands for a
        // folder, so the id leads to applications/tools/ed.desktop. other.desktop is valid too but
        // comes later in the list.
        d.write("home/config/mimeapps.list",
                "[Default Applications]\ntext/html=other.desktop\n"
                "text/plain=gone.desktop;tools-ed.desktop;other.desktop\n");
        d.entry("home/data/applications/tools/ed.desktop",
                "Exec=\"/opt/Text Tools/ed\" --new %F\n");
    } else if (setup == "desktop") {
        // The first name of the colon list, in lower case, gives the file name
        // x-test-mimeapps.list, which goes before the plain mimeapps.list in the same folder;
        // otherwise other.desktop would be chosen.
        qputenv("XDG_CURRENT_DESKTOP", "X-Test:Other");
        d.write("home/config/mimeapps.list", "[Default Applications]\ntext/plain=other.desktop\n");
        d.write("home/config/x-test-mimeapps.list",
                "[Default Applications]\ntext/plain=xed.desktop\n");
        d.entry(apps + "xed.desktop", "Exec=xed %U\n");
    } else if (setup == "hidden") {
        // The first two entries fall: h is marked hidden and t asks for a program that bin lacks.
        // p is taken because pluma is put there for its TryExec.
        d.write("etc/xdg/mimeapps.list",
                "[Default Applications]\ntext/plain=h.desktop;t.desktop;p.desktop\n");
        d.entry(apps + "h.desktop", "Exec=h %f\nHidden=true\n");
        d.entry(apps + "t.desktop", "Exec=t %f\nTryExec=no-such-program\n");
        d.entry(apps + "p.desktop", "Exec=pluma %f\nTryExec=pluma\n");
        d.program("pluma");
    } else if (setup == "terminal") {
        // This list lies in the data folder beside the entries. Terminal=true puts the terminal
        // and -e in front of the command, and the command is given although bin holds neither
        // program.
        d.write(apps + "defaults.list", "[Default Applications]\ntext/plain=vi.desktop\n");
        d.entry(apps + "vi.desktop", "Exec=vi %f\nTerminal=true\n");
    } else if (setup == "cache") {
        // The user's removal also holds against the cache of installed entries, where
        // other.desktop stands first, so the second one is taken.
        d.write("home/config/mimeapps.list", "[Removed Associations]\ntext/plain=other.desktop\n");
        d.write(apps + "mimeinfo.cache",
                "[MIME Cache]\ntext/plain=other.desktop;mousepad.desktop;\n");
        d.entry(apps + "mousepad.desktop", "Exec=mousepad %U\n");
    } else if (setup == "path") {
        // No list or cache names an entry, so an editor is looked for on the search path. The
        // "nothing" row has no branch: its bin folder stays empty and the opener is left.
        d.program("kate");
    }
    QCOMPARE(qm::Shell::textEditorCommand("F"), expected);
}

void TstShell::deletes() {
    QTemporaryDir dir;
    const QString a = dir.path() + "/a", b = dir.path() + "/b";
    writeFile(a, "new content");
    writeFile(b, "old and longer content");
    QDir(dir.path()).mkdir("folder");
    qm::Shell::deleteFile((dir.path() + "/folder").toStdString());
    QVERIFY(QFileInfo(dir.path() + "/folder").isDir());
    qm::Shell::deleteFile(b.toStdString());
    QVERIFY(!QFile::exists(b));
    qm::Shell::deleteFile(b.toStdString()); // already gone: nothing happens
    // A link goes, its target stays.
    QVERIFY(QFile::link(a, dir.path() + "/link"));
    qm::Shell::deleteFile((dir.path() + "/link").toStdString());
    QVERIFY(!QFileInfo(dir.path() + "/link").isSymLink());
    QCOMPARE(readFile(a), QByteArray("new content"));
}

void TstShell::launchFailuresNameWhatWasTried() {
    Desktop d; // an empty search path: no xdg-open, no editor
    const std::string file = d.path("down loads/tmp").toStdString();
    // Turns an error into its text. A call that throws nothing gives "<nothing raised>", which
    // matches none of the expected messages; exceptions of other types pass through.
    const auto raised = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const qm::Error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString("<nothing raised>");
    };
    const QString noFile = QString::fromUtf8(std::strerror(ENOENT));
    // The arg() call with two strings fills %2 and %3 in one pass, so a percent sign in the path
    // is not taken for a placeholder. With ENOENT being 2, the text begins "Erreur E/S 2 :".
    QCOMPARE(raised([&] { qm::Shell::startProgram("/opt/none/prog", file); }),
             QString("Erreur E/S %1 : %2 (/opt/none/prog %3)")
                 .arg(ENOENT)
                 .arg(noFile, QString::fromStdString(file)));
    // Named without a folder: looked up on the search path.
    QVERIFY(raised([&] {
                qm::Shell::startProgram("no-such-viewer", file);
            }).startsWith(QString("Erreur E/S %1 : %2 (no-such-viewer ").arg(ENOENT).arg(noFile)));
    // Found but not executable: the system's own reason.
    d.write("bin/plain", "not a program");
    // writeFile() gives no execute right, so the file is found and its start fails with EACCES,
    // not ENOENT.
    QVERIFY(raised([&] {
                qm::Shell::startProgram(d.path("bin/plain").toStdString(), file);
            }).startsWith(QString("Erreur E/S %1 : ").arg(EACCES)));
    QVERIFY(raised([&] { qm::Shell::startProgram("", file); }).contains("no program given"));
    QCOMPARE(
        raised([&] { qm::Shell::openFolder(d.path("down loads/").toStdString()); }),
        QString("Erreur E/S %1 : %2 (xdg-open %3)").arg(ENOENT).arg(noFile, d.path("down loads/")));
    QVERIFY(raised([&] {
                qm::Shell::openWithDefaultApp(file + ".html");
            }).contains("(xdg-open " + QString::fromStdString(file) + ".html)"));
    // The editor: every candidate tried, every failure told.
    d.write("home/config/mimeapps.list", "[Default Applications]\ntext/plain=gone.desktop\n");
    d.entry("home/data/applications/gone.desktop", "Exec=/opt/none/editor %f\n");
    // One line for each candidate, in the order tried: the program of gone.desktop, which does not
    // exist, then xdg-open, which bin lacks.
    const QStringList lines = raised([&] { qm::Shell::openInTextEditor(file); }).split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains("(/opt/none/editor " + QString::fromStdString(file) + ")"),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].contains("(xdg-open " + QString::fromStdString(file) + ")"),
             qPrintable(lines[1]));
}

void TstShell::textEditorFallsBackToTheNextCandidate() {
    // The desktop's editor runs in a terminal, and there is none: the next editor
    // found is started.
    Desktop d;
    d.write("home/config/mimeapps.list",
            "[Default Applications]\ntext/plain=vi.desktop;gone.desktop\n");
    d.entry("home/data/applications/vi.desktop", "Exec=vi %f\nTerminal=true\n");
    d.entry("home/data/applications/gone.desktop", "Exec=gone-editor %f\n");
    const QString out = d.path("args");
    // The script writes each argument on a line of its own, so a path split at its blank would
    // show as two lines. It renames a .part file at the end, so the awaited file appears only when
    // complete. mv needs its full path because PATH names just the bin folder.
    d.write("bin/mousepad", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.toUtf8() +
                                ".part'\n"
                                "/bin/mv '" +
                                out.toUtf8() + ".part' '" + out.toUtf8() + "'\n");
    QFile::setPermissions(d.path("bin/mousepad"), QFile::ReadOwner | QFile::ExeOwner);
    const QString file = d.path("a b/tmp");
    // The order matters: associated entries as listed, then the editor found on the path, then the
    // opener. The first two are listed although their programs are not in bin, which makes the
    // fallback below necessary.
    QCOMPARE(qm::Shell::textEditorCommands(file),
             (QList<QStringList>{{"x-terminal-emulator", "-e", "vi", file},
                                 {"gone-editor", file},
                                 {"mousepad", file},
                                 {"xdg-open", file}}));
    qm::Shell::openInTextEditor(file.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 10000);
    QCOMPARE(readFile(out), (file + "\n").toUtf8());
}

void TstShell::openerFailureIsReported() {
    // The desktop opener starts, then says it found no program for the file.
    Desktop d;
    QStringList shown;
    // The former presenter is kept to be put back at the end, because the lambda writes to a list
    // that lives only in this test.
    const qm::ErrorPresenter previous =
        qm::setErrorPresenter([&](const QString& text) { shown << text; });
    for (const int status : {3, 0}) {
        d.write("bin/xdg-open", "#!/bin/sh\nexit " + QByteArray::number(status) + "\n");
        QFile::setPermissions(d.path("bin/xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
        shown.clear();
        qm::Shell::openFolder(d.path("some folder/").toStdString());
        if (status != 0) {
            QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
            QCOMPARE(shown.first(), "xdg-open " + d.path("some folder/") +
                                        ": a required tool could not be found: no program is "
                                        "set to open this kind of file");
        } else {
            // The absence of a message cannot be polled for, so events are handled for half a
            // second to let a wrong one arrive before the list is checked.
            QTest::qWait(500);
            QCOMPARE(shown, QStringList());
        }
    }
    qm::setErrorPresenter(previous);
}

QTEST_GUILESS_MAIN(TstShell)
#include "tst_shell.moc"
