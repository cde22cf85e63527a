// `cmake --install` into temporary folders, with HOME and XDG_DATA_HOME
// pointing there too: the program and its plug-ins side by side (started
// there, it loads them), the documentation and the header, a desktop entry
// that starts the installed program, and the plug-in of the author's guide
// built with its own command.
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "filterlib.h"

using qmtest::PlugIn;

namespace {

// Installs the build into `prefix` with the given environment; the output
// of cmake on failure. The build's record of a real installation, which
// cmake --install overwrites, is put back afterwards.
QString install(const QString& prefix, const QProcessEnvironment& env) {
    QString manifest = qEnvironmentVariable("QM_BUILD_DIR") + "/install_manifest.txt";
    bool hadManifest = QFileInfo::exists(manifest);
    QByteArray saved = qmtest::readFile(manifest);
    auto restore = qScopeGuard([&] {
        if (hadManifest)
            qmtest::writeFile(manifest, saved);
        else
            QFile::remove(manifest);
    });
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QM_CMAKE_COMMAND,
            {"--install", qEnvironmentVariable("QM_BUILD_DIR"), "--prefix", prefix});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return "cmake --install failed: " + QString::fromLocal8Bit(p.readAll());
    return QString();
}

QProcessEnvironment environment(const QString& home, const QString& xdgDataHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.remove("DESTDIR");
    if (xdgDataHome.isEmpty())
        env.remove("XDG_DATA_HOME");
    else
        env.insert("XDG_DATA_HOME", xdgDataHome);
    return env;
}

// The value of a key of the desktop entry's main group.
QByteArray entryValue(const QByteArray& entry, const QByteArray& key) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1);
    return QByteArray();
}

// The program an Exec value starts, read the way a desktop reads it: string
// escapes first, then the quoting of the command line, then %% as %.
QString execProgram(const QByteArray& value) {
    QByteArray s;
    for (qsizetype i = 0; i < value.size(); ++i) {
        char next = i + 1 < value.size() ? value[i + 1] : '\0';
        if (value[i] == '\\' && QByteArray("sntr\\").contains(next)) {
            s += next == 's'   ? ' '
                 : next == 'n' ? '\n'
                 : next == 't' ? '\t'
                 : next == 'r' ? '\r'
                               : '\\';
            ++i;
        } else {
            s += value[i];
        }
    }
    QByteArray arg;
    if (!s.startsWith('"'))
        return QString::fromUtf8(s.left(s.indexOf(' ')));
    for (qsizetype i = 1; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        arg += s[i];
    }
    return QString::fromUtf8(arg.replace("%%", "%"));
}

// A fenced block of the given language that follows `heading` in a Markdown
// text.
QByteArray fencedBlock(const QByteArray& text, const QByteArray& heading,
                       const QByteArray& language) {
    qsizetype at = text.indexOf(heading);
    if (at < 0)
        return QByteArray();
    qsizetype start = text.indexOf("```" + language + "\n", at);
    if (start < 0)
        return QByteArray();
    start += 4 + language.size();
    qsizetype end = text.indexOf("\n```", start);
    return end < 0 ? QByteArray() : text.mid(start, end - start + 1);
}

} // namespace

class TstInstalledTree : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void folderHoldsProgramPluginsAndDocs();
    void installedProgramLoadsItsPlugins();
    void desktopEntryStartsTheInstalledProgram();
    void guidePluginBuildsAndRuns();
    void guideResponsePluginBuildsAndReports();
    void entryFollowsXdgDataHomeAndOddPrefixes();

private:
    QByteArray runGuideCommand(const QByteArray& command, const QString& dir);

    QTemporaryDir tmp_;
    QString home_ = tmp_.filePath("home");
    QString prefix_ = home_ + "/.local/opt/quillomere";
};

void TstInstalledTree::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("QM_BUILD_DIR"), "run through ctest");
    QVERIFY(QDir().mkpath(home_));
    // Installed as a user would, with the default folder under the home.
    QString failure = install(prefix_, environment(home_, QString()));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TstInstalledTree::folderHoldsProgramPluginsAndDocs() {
    QFileInfo program(prefix_ + "/quillomere");
    QVERIFY(program.isFile() && program.isExecutable());
    QFileInfo host(prefix_ + "/quillomere-filterhost");
    QVERIFY(host.isFile() && host.isExecutable());
    // The program looks for its plug-ins in plugins/ beside itself.
    for (const char* name : {"chunked", "decompress", "basehref", "linefilter"}) {
        PlugIn p(prefix_ + "/plugins/" + name + ".so");
        QVERIFY2(p.ok(), qPrintable(p.error()));
        QVERIFY(!p.name().isEmpty());
    }
    QVERIFY(QFileInfo(prefix_ + "/docs/plugins.md").size() > 1000);
    QVERIFY(QFileInfo::exists(prefix_ + "/README.md"));
    QCOMPARE(
        qmtest::readFile(prefix_ + "/include/quillomere/plugin.h"),
        qmtest::readFile(qEnvironmentVariable("QM_SOURCE_DIR") + "/include/quillomere/plugin.h"));
    QVERIFY(QFileInfo::exists(prefix_ + "/quillomere.svg"));
}

void TstInstalledTree::installedProgramLoadsItsPlugins() {
    // Started from elsewhere, offscreen, the installed program starts its
    // filter hosts beside itself when its main window shows, one for each
    // library, and each loads its plug-in beside them (in the worker below
    // it, itself perhaps below the host's supervisor): they appear among the
    // files the hosts' processes have mapped, and none in the program's own.
    QTemporaryDir cwd;
    QProcess program;
    program.setWorkingDirectory(cwd.path());
    // A runtime folder of its own: no other test's program takes this one's start.
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(prefix_ + "/quillomere", QStringList());
    QVERIFY(program.waitForStarted());
    auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });
    const QString proc = QString("/proc/%1/").arg(program.processId());
    const auto children = [](const QString& pid) {
        QStringList out;
        for (const QByteArray& child :
             qmtest::readFile("/proc/" + pid + "/task/" + pid + "/children").split(' '))
            if (!child.trimmed().isEmpty())
                out << QString::fromLatin1(child.trimmed());
        return out;
    };
    QStringList wanted;
    for (const char* name : {"chunked", "decompress", "basehref", "linefilter"})
        wanted << prefix_ + "/plugins/" + name + ".so";
    QStringList missing = wanted;
    QString host;
    for (int waited = 0; waited < 30000 && !missing.isEmpty(); waited += 100) {
        QTest::qWait(100);
        QVERIFY(program.state() == QProcess::Running);
        QString mapped;
        for (const QString& child : children(QString::number(program.processId()))) {
            if (QFileInfo("/proc/" + child + "/exe").symLinkTarget() !=
                prefix_ + "/quillomere-filterhost")
                continue;
            host = child;
            // The worker may sit below a supervisor of the host's own: every process
            // under the host is looked at.
            for (QStringList below = children(child); !below.isEmpty();) {
                const QString worker = below.takeFirst();
                mapped += QString::fromLocal8Bit(qmtest::readFile("/proc/" + worker + "/maps"));
                below << children(worker);
            }
        }
        missing.removeIf([&](const QString& so) { return mapped.contains(so); });
    }
    QVERIFY2(!host.isEmpty(), "no filter host among the program's processes");
    QVERIFY2(missing.isEmpty(), qPrintable("not loaded: " + missing.join(", ")));
    const QString own = QString::fromLocal8Bit(qmtest::readFile(proc + "maps"));
    for (const QString& so : wanted)
        QVERIFY2(!own.contains(so), qPrintable(so));
}

void TstInstalledTree::desktopEntryStartsTheInstalledProgram() {
    QString share = home_ + "/.local/share";
    QByteArray entry = qmtest::readFile(share + "/applications/quillomere.desktop");
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QCOMPARE(entryValue(entry, "Type"), QByteArray("Application"));
    QCOMPARE(entryValue(entry, "Name"), QByteArray("Quillomere"));
    QCOMPARE(execProgram(entryValue(entry, "Exec")), prefix_ + "/quillomere");
    // A link opened with the program arrives as its address.
    QVERIFY(entryValue(entry, "Exec").endsWith("\" %u"));
    QCOMPARE(QString(entryValue(entry, "TryExec")), prefix_ + "/quillomere");
    QCOMPARE(QString(entryValue(entry, "Path")), prefix_);
    QCOMPARE(entryValue(entry, "Icon"), QByteArray("quillomere"));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {share + "/applications/quillomere.desktop"});
    QVERIFY2(validate.waitForFinished(), "desktop-file-validate (desktop-file-utils) is needed");
    QByteArray complaints = validate.readAll();
    QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());

    QFile icon(share + "/icons/hicolor/scalable/apps/quillomere.svg");
    QVERIFY(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&icon);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QStringLiteral("svg"));
    while (!xml.atEnd())
        xml.readNext();
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
}

// Runs one of the guide's shell commands in dir, as its reader would: nothing when it
// succeeded without a word (no warning either), else what it said.
QByteArray TstInstalledTree::runGuideCommand(const QByteArray& command, const QString& dir) {
    QProcess sh;
    sh.setProcessEnvironment(environment(home_, QString()));
    sh.setWorkingDirectory(dir);
    sh.setProcessChannelMode(QProcess::MergedChannels);
    sh.start("sh", {"-c", QString::fromUtf8(command)});
    if (!sh.waitForFinished(60000))
        return "did not finish: " + command;
    const QByteArray output = sh.readAll();
    return sh.exitCode() == 0 ? output
                              : "exit code " + QByteArray::number(sh.exitCode()) + ": " + output;
}

void TstInstalledTree::guidePluginBuildsAndRuns() {
    // The complete plug-in of the guide, built and installed with the
    // guide's own commands, as its reader would.
    QByteArray guide = qmtest::readFile(prefix_ + "/docs/plugins.md");
    QByteArray source = fencedBlock(guide, "## A complete plug-in", "c");
    QByteArray build = fencedBlock(guide, "## A complete plug-in", "sh");
    QByteArray installCmd = fencedBlock(guide, "## Installing a plug-in", "sh");
    QVERIFY(source.contains("QuillomereFilter") && build.startsWith("gcc ") &&
            installCmd.startsWith("cp "));
    QTemporaryDir work;
    QVERIFY(qmtest::writeFile(work.filePath("upper.c"), source));
    for (const QByteArray& command : {build, installCmd}) {
        // Built without a single warning.
        const QByteArray failure = runGuideCommand(command, work.path());
        QVERIFY2(failure.isEmpty(), failure.constData());
    }

    PlugIn upper(prefix_ + "/plugins/upper.so");
    QVERIFY2(upper.ok(), qPrintable(upper.error()));
    QCOMPARE(upper.name(), QByteArray("Upper case"));
    QString file = work.filePath("tmp");
    QVERIFY(qmtest::writeFile(file, "Hello, World! 123 \xe9t\xe9\n"));
    // The download is the user's alone; the filter's new file keeps that.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    upper.run(file, qmtest::FilterArgs{});
    QCOMPARE(qmtest::readFile(file), QByteArray("HELLO, WORLD! 123 \xe9T\xe9\n"));
    QCOMPARE(QFile::permissions(file),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    upper.run(file, qmtest::withConfig(1, QByteArray()));
    QCOMPARE(qmtest::readFile(file), QByteArray("hello, world! 123 \xe9t\xe9\n"));
    QCOMPARE(qmtest::entries(work.path()), QStringList({"tmp", "upper.c", "upper.so"}));
    QFile::remove(prefix_ + "/plugins/upper.so");
}

void TstInstalledTree::guideResponsePluginBuildsAndReports() {
    // The guide's plug-in with the fourth export, built with its own command: it reads the
    // Content-Type from the header it is given and says when it is not the expected one.
    QByteArray guide = qmtest::readFile(prefix_ + "/docs/plugins.md");
    QByteArray source = fencedBlock(guide, "### A plug-in that reports", "c");
    QByteArray build = fencedBlock(guide, "### A plug-in that reports", "sh");
    QVERIFY(source.contains("QuillomereResponse") && build.startsWith("gcc ") &&
            build.contains("-o typecheck.so typecheck.c"));
    QTemporaryDir work;
    QVERIFY(qmtest::writeFile(work.filePath("typecheck.c"), source));
    const QByteArray failure = runGuideCommand(build, work.path());
    QVERIFY2(failure.isEmpty(), failure.constData());

    PlugIn check(work.filePath("typecheck.so"));
    QVERIFY2(check.ok(), qPrintable(check.error()));
    QVERIFY(check.hasResponseExport());
    const QString file = work.filePath("tmp");
    const QByteArray body = "\x89PNG\r\n\x1a\n";
    QVERIFY(qmtest::writeFile(file, body));
    const struct {
        QByteArray fields, addInfos, remark;
    } cases[] = {
        {"Content-Type: image/png\r\n", "", "served as image/png, not text/html"},
        {"content-type:  text/html; charset=utf-8 \r\n", "", ""},
        {"Server: x\r\nContent-Type: image/png\r\n", "image/", ""},
        {"X-Content-Type: text/html\r\n", "", "no Content-Type, not text/html"},
    };
    for (const auto& c : cases) {
        qmtest::FilterArgs args = qmtest::withFields(c.fields);
        args.addInfos = c.addInfos;
        const qmtest::Report r = check.run(file, args);
        QCOMPARE(r.remark, c.remark);
        QCOMPARE(r.removed, 0u);
    }
    // A program that does not tell: nothing is said, nothing written.
    const qmtest::Report untold = check.run(file, qmtest::FilterArgs{});
    QVERIFY(!untold.told);
    QCOMPARE(qmtest::readFile(file), body);
}

void TstInstalledTree::entryFollowsXdgDataHomeAndOddPrefixes() {
    // A folder name with characters that the entry's Exec line must quote
    // (CMake itself takes a backslash for a separator).
    QString prefix = tmp_.filePath("my apps/q$uill%o \"x\"`");
    QString xdg = tmp_.filePath("xdg");
    QString failure = install(prefix, environment(tmp_.filePath("nohome"), xdg));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(QFileInfo(prefix + "/quillomere").isExecutable());
    QString desktop = xdg + "/applications/quillomere.desktop";
    QByteArray entry = qmtest::readFile(desktop);
    QCOMPARE(execProgram(entryValue(entry, "Exec")), prefix + "/quillomere");
    QCOMPARE(qmtest::run("desktop-file-validate", {desktop}), std::optional<QByteArray>(""));
    QVERIFY(QFileInfo::exists(xdg + "/icons/hicolor/scalable/apps/quillomere.svg"));
    QVERIFY(!QFileInfo::exists(tmp_.filePath("nohome")));
}

QTEST_GUILESS_MAIN(TstInstalledTree)
#include "tst_installed_tree.moc"
