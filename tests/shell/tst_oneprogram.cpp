// One program per user and per folder where downloads go. This test process is the running
// program (the window set, and the start that main() makes for the build folder); the real
// build/quillomere is started beside it, as a user or the desktop would start it again.
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "plugins/piconf.h"
#include "qmtest.h"
#include "servers.h"
#include "shell/oneprogram.h"

using namespace qmtest;

namespace {

QString buildDir() {
    return QFileInfo(qEnvironmentVariable("QM_BUILD_DIR")).canonicalFilePath();
}

// Where the program in the build folder keeps its downloads: that folder itself.
std::string buildDataDir() {
    return QFile::encodeName(buildDir() + "/").toStdString();
}

struct Run {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts program and waits for its end with the event loop running: the program it may
// hand over to is this process.
Run run(const QString& program, const QStringList& args, const QString& cwd,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000))
        return r;
    r.finished = QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 60000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(10000);
    }
    r.status = p.exitStatus();
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A message on the running program's socket, framed as a later start sends it.
QByteArray frame(const QByteArray& message) {
    QByteArray head(4, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(message.size()), head.data());
    return head + message;
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

} // namespace

class TstOneProgram : public QObject {
    Q_OBJECT
    QTemporaryDir runtime_;
    QTemporaryDir cwd_;
    QString program_;

private slots:
    void initTestCase();
    void addressIsHandedOver();
    void startWithoutAddressRaisesTheWindow();
    void commandLines_data();
    void commandLines();
    void crashedProgramDoesNotBlock();
    void hostileClientsDoNotDisturb();
    void programsForEveryoneShareTheCache();
};

void TstOneProgram::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("QM_BUILD_DIR"), "run through ctest");
    // A runtime folder of this test's own, for itself and the programs it starts: no other
    // test's program can take their starts, nor they another's.
    QVERIFY(runtime_.isValid() && cwd_.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    program_ = buildDir() + "/quillomere";
    QVERIFY(QFileInfo(program_).isExecutable());
}

void TstOneProgram::addressIsHandedOver() {
    ErrorRecorder errors;
    Windows w;
    TOneProgram first(buildDataDir());
    QCOMPARE(first.Begin(QString()), TOneProgram::Start::First);
    QVERIFY(first.Warning().isEmpty());
    // The running program's log, where a later start may be started: not the later one's.
    const QString log = cwd_.filePath("quillomere_log.txt");
    QVERIFY(writeFile(log, "the running program's\r\n"));

    const QString address =
        QString::fromUtf8("http://example.org:8080/caf\xC3\xA9/a b?q=1&e=\xE2\x82\xAC");
    const Run r = run(program_, {address}, cwd_.path());
    QVERIFY(r.finished);
    QCOMPARE(r.status, QProcess::NormalExit);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // In the box once the later start has ended, read as a typed address is.
    QCOMPARE(Main->URL->text(), address);
    QCOMPARE(Main->LHost->text(), QString("example.org:8080"));
    QCOMPARE(readFile(log), QByteArray("the running program's\r\n"));
    QCOMPARE(errors.errors, QStringList());
}

void TstOneProgram::startWithoutAddressRaisesTheWindow() {
    Windows w;
    TOneProgram first(buildDataDir());
    QCOMPARE(first.Begin(QString()), TOneProgram::Start::First);
    const QString typed = "http://typed.example/";
    Main->URL->setText(typed);
    Main->showMinimized();
    QTRY_VERIFY(Main->isMinimized());
    PIConfForm->show();
    PIConfForm->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(PIConfForm));

    const Run r = run(program_, {}, cwd_.path());
    QVERIFY(r.finished);
    QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, r.err.constData());
    QVERIFY(Main->isVisible());
    QVERIFY(!Main->isMinimized());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(Main));
    QCOMPARE(Main->URL->text(), typed);
}

void TstOneProgram::commandLines_data() {
    // Each command runs the program as "$0" through sh, so any byte can be given.
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said"); // on the standard error, or output for status 0
    QTest::addColumn<QString>("box");     // the address box afterwards; empty for unchanged
    const QByteArray usage = "Usage: quillomere [URL]";
    const auto row = [](const char* name, const char* command, int status, const QByteArray& said,
                        const QString& box = QString()) {
        QTest::newRow(name) << QString(command) << status << said << box;
    };
    row("two addresses", "exec \"$0\" http://a/ http://b/", 2, "one address at most");
    row("unknown option", "exec \"$0\" --frobnicate", 2, "unknown option --frobnicate");
    row("control character", "exec \"$0\" \"$(printf 'http://a/\\tb')\"", 2, usage);
    row("line break", "exec \"$0\" \"$(printf 'http://a/\\r\\nHost: b')\"", 2, usage);
    row("not UTF-8", "exec \"$0\" \"$(printf 'http://a/\\377')\"", 2, usage);
    row("longer than the box takes",
        "exec \"$0\" \"http://a/$(head -c 32759 /dev/zero | tr '\\0' x)\"", 2, usage);
    row("longest address", "exec \"$0\" \"http://a/$(head -c 32758 /dev/zero | tr '\\0' x)\"", 0,
        QByteArray(), "http://a/" + QString(32758, 'x'));
    row("help", "exec \"$0\" --help", 0, usage);
}

void TstOneProgram::commandLines() {
    QFETCH(QString, command);
    QFETCH(int, status);
    QFETCH(QByteArray, said);
    QFETCH(QString, box);
    Windows w(false);
    TOneProgram first(buildDataDir());
    QCOMPARE(first.Begin(QString()), TOneProgram::Start::First);
    const QString before = Main->URL->text();
    const Run r = run("sh", {"-c", command, program_}, cwd_.path());
    QVERIFY(r.finished);
    QCOMPARE(r.status, QProcess::NormalExit);
    QVERIFY2(r.exitCode == status, r.err.constData());
    QVERIFY2((status == 0 ? r.out : r.err).contains(said), r.err.constData());
    QCOMPARE(Main->URL->text(), box.isEmpty() ? before : box);
}

void TstOneProgram::crashedProgramDoesNotBlock() {
    // A program for the build folder that is killed leaves its lock and socket behind.
    const QString name = TOneProgram::ChannelName(buildDataDir());
    const QString lock = runtime_.filePath(name + ".lock");
    const QString socket = runtime_.filePath(name + ".socket");
    {
        QProcess crashed;
        crashed.setWorkingDirectory(cwd_.path());
        crashed.start(program_, {});
        QVERIFY(crashed.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        crashed.kill();
        QVERIFY(crashed.waitForFinished(30000));
    }
    QVERIFY(QFileInfo::exists(lock));
    QVERIFY(QFileInfo::exists(socket));

    // The next program takes over, and later starts reach it.
    Windows w;
    TOneProgram first(buildDataDir());
    QCOMPARE(first.Begin(QString()), TOneProgram::Start::First);
    QVERIFY(first.Warning().isEmpty());
    const Run r = run(program_, {"http://after.the.crash/"}, cwd_.path());
    QVERIFY(r.finished);
    QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, r.err.constData());
    QCOMPARE(Main->URL->text(), QString("http://after.the.crash/"));
}

void TstOneProgram::hostileClientsDoNotDisturb() {
    ErrorRecorder errors;
    Windows w;
    TOneProgram first(buildDataDir());
    QCOMPARE(first.Begin(QString()), TOneProgram::Start::First);
    const QString before = Main->URL->text();
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    // What each client got back (a closed socket's buffer cannot be read afterwards).
    QHash<QLocalSocket*, QByteArray> answers;
    const auto connectOne = [&](const QByteArray& bytes) {
        auto s = std::make_unique<QLocalSocket>();
        QLocalSocket* raw = s.get();
        connect(raw, &QLocalSocket::readyRead, this,
                [&answers, raw] { answers[raw] += raw->readAll(); });
        s->connectToServer(first.SocketPath());
        if (!s->waitForConnected(10000))
            return static_cast<QLocalSocket*>(nullptr);
        s->write(bytes);
        s->flush();
        clients.push_back(std::move(s));
        return clients.back().get();
    };
    // Silent ones, and one that stops in the middle of its message: left waiting.
    QList<QLocalSocket*> waiting;
    for (int i = 0; i < 4; ++i)
        waiting << connectOne(QByteArray());
    waiting << connectOne(frame(QByteArray(100, 'a')).left(14));
    // A length beyond any address: cut off.
    QLocalSocket* oversized = connectOne(QByteArray::fromHex("ffffffff") + "http://a/");
    // Whole messages that no one could type: taken, and dropped.
    QList<QLocalSocket*> dropped;
    for (const QByteArray& m : {QByteArray("http://a/\xff\xfe"), QByteArray("http://a/\r\nHost: b"),
                                QByteArray("http://a/\0b", 11), QByteArray(40000, 'x')})
        dropped << connectOne(frame(m));
    QVERIFY(!waiting.contains(nullptr) && oversized && !dropped.contains(nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(oversized->state(), QLocalSocket::UnconnectedState, 10000);
    for (QLocalSocket* s : dropped)
        QTRY_COMPARE_WITH_TIMEOUT(answers[s], QByteArray("K"), 10000);
    QCOMPARE(Main->URL->text(), before);

    // A real later start gets through while the others wait.
    const Run r = run(program_, {"http://through/"}, cwd_.path());
    QVERIFY(r.finished);
    QVERIFY2(r.status == QProcess::NormalExit && r.exitCode == 0, r.err.constData());
    QCOMPARE(Main->URL->text(), QString("http://through/"));
    // The others are cut off after a while.
    for (QLocalSocket* s : waiting)
        QTRY_COMPARE_WITH_TIMEOUT(s->state(), QLocalSocket::UnconnectedState, 30000);
    QCOMPARE(Main->URL->text(), QString("http://through/"));
    QCOMPARE(errors.errors, QStringList());
}

void TstOneProgram::programsForEveryoneShareTheCache() {
    // Two copies of the program in folders that are not the user's (installed for everyone,
    // say) keep their downloads in the user's cache folder: they are one program.
    QTemporaryDir place;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CACHE_HOME", place.filePath("cache"));
    for (const QString folder : {"a", "b"}) {
        const QString dir = place.filePath(folder);
        QVERIFY(QDir().mkdir(dir));
        for (const char* file : {"quillomere", "quillomere-filterhost"})
            QVERIFY(QFile::copy(buildDir() + "/" + file, dir + "/" + file));
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        else
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    }
    const QString cache = place.filePath("cache/quillomere/");
    const QString socket = runtime_.filePath(
        TOneProgram::ChannelName(QFile::encodeName(cache).toStdString()) + ".socket");

    QProcess a;
    a.setWorkingDirectory(place.path());
    a.setProcessEnvironment(env);
    a.start(place.filePath("a/quillomere"), {});
    QVERIFY(a.waitForStarted(30000));
    const auto stop = qScopeGuard([&a] {
        a.kill();
        a.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
    QCOMPARE(modeOf(cache), 0700u);
    QCOMPARE(modeOf(place.filePath("cache")), 0700u);

    const Run b = run(place.filePath("b/quillomere"), {"http://shared/"}, place.path(), env);
    QVERIFY(b.finished);
    QVERIFY2(b.status == QProcess::NormalExit && b.exitCode == 0, b.err.constData());
    QCOMPARE(a.state(), QProcess::Running);
    for (const QString folder : {"a", "b"})
        QVERIFY(QFile::setPermissions(place.filePath(folder),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QTEST_MAIN(TstOneProgram)
#include "tst_oneprogram.moc"
