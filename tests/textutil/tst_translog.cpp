// The transfer log on disk: record texts, the file's name and place, its life over a
// run, and failures reaching the caller with the system's error.
#include <QtTest>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "download/logguard.h"
#include "platform/errors.h"
#include "platform/programpath.h"
#include "textutil/progdir.h"
#include "textutil/translog.h"

namespace fs = std::filesystem;

namespace {

QByteArray readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

QByteArray lines(std::initializer_list<const char*> records) {
    QByteArray out;
    for (const char* r : records)
        out += QByteArray(r) + "\r\n";
    return out;
}

// Runs program with args in dir; its exit status, or -1.
int runChild(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::chdir(dir.c_str()) == 0)
            ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int openDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::string expectedIoText(int code, const std::string& what) {
    return "Erreur E/S " + std::to_string(code) + " : " + std::strerror(code) + " (" + what + ")";
}

} // namespace

class TstTransLog : public QObject {
    Q_OBJECT
    fs::path start_; // the test's own folder, also the program's
    fs::path ws_;    // a fresh current directory for each test
    std::string log_;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logFileName_data();
    void logFileName();
    void valueKinds();
    void bytesWrittenUnchanged();
    void createAppendResetRecreate();
    void followsTheCurrentDirectory();
    void renamedProgramElsewhere();
    void renamedWhileRunning();
    void programForEveryoneLogsInTheCache();
    void openFailureRaises();
    void writeFailureRaisesAndReleasesTheFile();
    void privateAndFollowsNoLink();
    void roomForBodyLines_data();
    void roomForBodyLines();
};

void TstTransLog::initTestCase() {
    start_ = fs::current_path();
    // The test program's own name, before its first dot and lowered, names the log.
    QCOMPARE(QByteArray::fromStdString(ProgramFileName()), QByteArray("tst_translog"));
    log_ = LogFileNameFor(ProgramFileName());
    QCOMPARE(QByteArray::fromStdString(log_), QByteArray("tst_translog_log.txt"));
}

void TstTransLog::init() {
    std::string tmpl = (start_ / "ws.XXXXXX").string();
    QVERIFY(::mkdtemp(tmpl.data()));
    ws_ = tmpl;
    fs::current_path(ws_);
}

void TstTransLog::cleanup() {
    fs::current_path(start_);
    std::error_code ec;
    fs::remove_all(ws_, ec);
}

void TstTransLog::logFileName_data() {
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArray>("log");
    QTest::newRow("upper-case extension")
        << QByteArray("Getter.EXE") << QByteArray("getter_log.txt");
    QTest::newRow("first dot decides") << QByteArray("My.Tool.exe") << QByteArray("my_log.txt");
    QTest::newRow("no dot") << QByteArray("getter") << QByteArray("getter_log.txt");
    QTest::newRow("no dot, capitals") << QByteArray("GeTTer") << QByteArray("getter_log.txt");
    QTest::newRow("only A to Z lowered") << QByteArray("A-Z_09[]@\xC3\x89T\xC3\x89.bin")
                                         << QByteArray("a-z_09[]@\xC3\x89t\xC3\x89_log.txt");
    QTest::newRow("leading dot") << QByteArray(".Hidden") << QByteArray("_log.txt");
}

void TstTransLog::logFileName() {
    QFETCH(QByteArray, program);
    QFETCH(QByteArray, log);
    QCOMPARE(QByteArray::fromStdString(LogFileNameFor(program.toStdString())), log);
}

void TstTransLog::valueKinds() {
    int x = 0;
    WriteLog(1, std::string("> x"));
    WriteLog(-1);
    WriteLog(INT32_MIN, ' ', INT32_MAX);
    WriteLog(std::int64_t{-9000000000}, ' ', std::numeric_limits<std::int64_t>::min());
    WriteLog(std::numeric_limits<std::uint64_t>::max(), ' ', std::uint32_t{4000000000u}, ' ',
             static_cast<short>(-7));
    WriteLog(true, false);
    WriteLog('c', std::string("long"), "zero", std::string_view("view"),
             static_cast<const char*>(nullptr));
    WriteLog(1.5, ' ', 0.1, ' ', 1e20, ' ', -2.5e-7, ' ', 1.0 / 3, ' ', 100.0, ' ', 1e14, ' ', 1e15,
             ' ', 123456789012345678.0, ' ', 0.5f);
    WriteLog(std::numeric_limits<double>::quiet_NaN(), ' ', HUGE_VAL, ' ', -HUGE_VAL);
    WriteLog("<", L"wide", std::wstring(L"w"), L'w', u'x', U'y', static_cast<const void*>(&x), &x,
             nullptr, ">");
    WriteLog();
    WriteLog("------<( ", std::string("http://host/"), " )>------");

    QCOMPARE(readAll(log_),
             lines({"1> x", "-1", "-2147483648 2147483647", "-9000000000 -9223372036854775808",
                    "18446744073709551615 4000000000 -7", "TF", "clongzeroview",
                    "1.5 0.1 1E20 -2.5E-7 0.333333333333333 100 100000000000000 1E15 "
                    "1.23456789012346E17 0.5",
                    "NAN INF -INF", "<>", "", "------<( http://host/ )>------"}));
}

void TstTransLog::bytesWrittenUnchanged() {
    const std::string odd("a\rb\nc\0d\r\n", 9);
    WriteLog(odd, '\0', std::string(1, '\xff'));
    QCOMPARE(readAll(log_), QByteArray::fromStdString(odd) + QByteArray("\0\xff\r\n", 4));
}

void TstTransLog::createAppendResetRecreate() {
    ResetLog(); // nothing to delete: not an error
    QVERIFY(!fs::exists(log_));
    WriteLog("one");
    QCOMPARE(readAll(log_), lines({"one"}));
    WriteLog("two");
    AppendLog("three\r\nfour\r\n");
    QCOMPARE(readAll(log_), lines({"one", "two", "three", "four"}));
    ResetLog();
    QVERIFY(!fs::exists(log_));
    WriteLog("again");
    QCOMPARE(readAll(log_), lines({"again"}));
}

void TstTransLog::followsTheCurrentDirectory() {
    // A log beside the program is left alone: the name resolves in the current directory.
    const fs::path besideProgram = fs::path(ProgramDir()) / log_;
    writeAll(besideProgram, "sentinel");
    const fs::path other = ws_ / "other";
    fs::create_directory(other);

    WriteLog("here");
    fs::current_path(other);
    WriteLog("there");
    ResetLog();
    QVERIFY(!fs::exists(other / log_));
    WriteLog("there again");
    fs::current_path(ws_);
    ResetLog();

    QVERIFY(!fs::exists(ws_ / log_));
    QCOMPARE(readAll(other / log_), lines({"there again"}));
    QCOMPARE(readAll(besideProgram), QByteArray("sentinel"));
    fs::remove(besideProgram);
}

void TstTransLog::renamedProgramElsewhere() {
    // The same program under another name, in a folder with a dot and a blank, run from
    // yet another directory that holds the previous run's log.
    const fs::path folder = ws_ / "a.b" / "c d";
    const fs::path program = folder / "My.Tool.EXE";
    const fs::path run = ws_ / "run";
    fs::create_directories(folder);
    fs::create_directory(run);
    fs::copy_file("/proc/self/exe", program);
    fs::permissions(program, fs::perms::owner_all);
    writeAll(run / "my_log.txt", "previous run\r\n");

    QCOMPARE(runChild(program, run, {"--child-log"}), 0);
    QCOMPARE(readAll(run / "my_log.txt"),
             QByteArray::fromStdString("child " + folder.string() + "/\r\n"));
    QVERIFY(!fs::exists(folder / "my_log.txt"));
}

void TstTransLog::renamedWhileRunning() {
    // Renamed and moved between two records: the second goes to the new name's log and
    // names the new folder.
    const fs::path program = ws_ / "Before.bin";
    const fs::path moved = ws_ / "after dir" / "After.Name";
    const fs::path run = ws_ / "run";
    fs::create_directories(moved.parent_path());
    fs::create_directory(run);
    fs::copy_file("/proc/self/exe", program);
    fs::permissions(program, fs::perms::owner_all);

    QCOMPARE(runChild(program, run, {"--child-log", moved.string()}), 0);
    QCOMPARE(readAll(run / "before_log.txt"),
             QByteArray::fromStdString("child " + ws_.string() + "/\r\n"));
    QCOMPARE(readAll(run / "after_log.txt"),
             QByteArray::fromStdString("moved " + moved.parent_path().string() + "/\r\n"));
}

void TstTransLog::programForEveryoneLogsInTheCache() {
    // Installed in a folder that is not the user's own, the program keeps its log with its
    // downloads in the user's cache folder; the current directory is left alone.
    const fs::path folder = ws_ / "for everyone";
    const fs::path program = folder / "Tool";
    const fs::path run = ws_ / "run";
    const fs::path cache = ws_ / "cache";
    fs::create_directories(folder);
    fs::create_directory(run);
    fs::copy_file("/proc/self/exe", program);
    fs::permissions(program, fs::perms(0755));
    if (::geteuid() == 0)
        QCOMPARE(::chown(folder.c_str(), 65534, 65534), 0);
    else
        fs::permissions(folder, fs::perms(0555));
    writeAll(run / "tool_log.txt", "not the program's\r\n");

    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.string()));
    const int status = runChild(program, run, {"--child-log"});
    if (hadCache)
        qputenv("XDG_CACHE_HOME", saved);
    else
        qunsetenv("XDG_CACHE_HOME");
    fs::permissions(folder, fs::perms(0755));

    QCOMPARE(status, 0);
    QCOMPARE(readAll(cache / "quillomere" / "tool_log.txt"),
             QByteArray::fromStdString("child " + folder.string() + "/\r\n"));
    QCOMPARE(readAll(run / "tool_log.txt"), QByteArray("not the program's\r\n"));
    QVERIFY(!fs::exists(folder / "tool_log.txt"));
}

void TstTransLog::openFailureRaises() {
    // A directory under the log's name cannot be opened for writing, even by root.
    fs::create_directory(log_);
    try {
        WriteLog("lost");
        QFAIL("no error raised");
    } catch (const qm::InOutError& e) {
        QCOMPARE(e.code(), EISDIR);
        QCOMPARE(QByteArray(e.what()), QByteArray::fromStdString(expectedIoText(EISDIR, log_)));
    }
    ResetLog(); // cannot delete it, says nothing
    QVERIFY(fs::is_directory(log_));
    fs::remove(log_);
    WriteLog("kept");
    QCOMPARE(readAll(log_), lines({"kept"}));
}

void TstTransLog::writeFailureRaisesAndReleasesTheFile() {
    // The log opens but every write fails: the process may write no byte to a file.
    const int before = openDescriptors();
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = saved;
    none.rlim_cur = 0;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &none), 0);
    QStringList failures;
    for (int i = 0; i < 3; ++i) {
        try {
            WriteLog(i, "> lost");
            failures << "no error raised";
        } catch (const qm::InOutError& e) {
            if (e.code() != EFBIG || e.what() != expectedIoText(EFBIG, log_))
                failures << e.what();
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    QCOMPARE(failures, QStringList());
    QCOMPARE(openDescriptors(), before);
    WriteLog("kept");
    QCOMPARE(readAll(log_), lines({"kept"}));
}

void TstTransLog::privateAndFollowsNoLink() {
    // Created readable by its owner only, whatever the umask.
    const mode_t savedMask = ::umask(0);
    WriteLog("first");
    ::umask(savedMask);
    QCOMPARE(fs::status(log_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A log left readable by others (an older version, a copy) is made private.
    fs::permissions(log_, fs::perms::all);
    WriteLog("second");
    QCOMPARE(fs::status(log_).permissions(), fs::perms::owner_all);
    QCOMPARE(readAll(log_), lines({"first", "second"}));
    fs::remove(log_);

    // A link planted at the log's name, to a file or to nowhere: refused, nothing
    // written through it, nothing created at its target.
    writeAll(ws_ / "victim", "untouched");
    for (const char* target : {"victim", "created"}) {
        fs::remove(log_);
        fs::create_symlink(ws_ / target, log_);
        try {
            WriteLog("through the link");
            QFAIL("no error raised");
        } catch (const qm::InOutError& e) {
            QCOMPARE(e.code(), ELOOP);
        }
    }
    QCOMPARE(readAll(ws_ / "victim"), QByteArray("untouched"));
    QVERIFY(!fs::exists(ws_ / "created"));
    fs::remove(log_);

    // A FIFO there would block the open for ever: refused at once.
    QCOMPARE(::mkfifo(log_.c_str(), 0600), 0);
    try {
        WriteLog("into the pipe");
        QFAIL("no error raised");
    } catch (const qm::InOutError& e) {
        QVERIFY2(e.code() == ENXIO || e.code() == EINVAL, e.what());
    }
    fs::remove(log_);

    // A file of another user (planted in a shared folder) is not written to.
    if (::geteuid() == 0) {
        writeAll(log_, "");
        fs::permissions(log_, fs::perms::all);
        QCOMPARE(::chown(log_.c_str(), 65534, 65534), 0);
        try {
            WriteLog("to a stranger");
            QFAIL("no error raised");
        } catch (const qm::InOutError& e) {
            QCOMPARE(e.code(), EPERM);
        }
        QCOMPARE(readAll(log_), QByteArray());
    }
}

// Body lines go on being logged only while the log's disk keeps 1 GiB and 5 % free;
// the disk is looked at every CheckEveryBytes of log.
void TstTransLog::roomForBodyLines_data() {
    QTest::addColumn<quint64>("freeBytes");
    QTest::addColumn<quint64>("totalBytes");
    QTest::addColumn<bool>("roomy");
    const quint64 GiB = quint64(1) << 30;
    QTest::newRow("1 GiB of 10 GiB") << GiB << 10 * GiB << true;
    QTest::newRow("a byte under 1 GiB") << GiB - 1 << 10 * GiB << false;
    QTest::newRow("4 GiB of 100 GiB: under 5 %") << 4 * GiB << 100 * GiB << false;
    QTest::newRow("5 GiB of 100 GiB") << 5 * GiB << 100 * GiB << true;
    QTest::newRow("nothing free") << quint64(0) << GiB << false;
}

void TstTransLog::roomForBodyLines() {
    QFETCH(quint64, freeBytes);
    QFETCH(quint64, totalBytes);
    QFETCH(bool, roomy);
    QCOMPARE(qm::LogGuard::Roomy(freeBytes, totalBytes), roomy);

    qm::LogGuard guard;
    guard.Start();
    QVERIFY(guard.Due(0)); // at the start of a transfer
    QVERIFY(!guard.Due(qm::LogGuard::CheckEveryBytes - 1));
    QVERIFY(guard.Due(1));
    QVERIFY(!guard.Due(10));
}

int main(int argc, char** argv) {
    // A copy of this program as the program under test: it logs its folder, and when
    // given a path, moves itself there and logs again.
    if (argc >= 2 && std::strcmp(argv[1], "--child-log") == 0) {
        try {
            ResetLog();
            WriteLog("child ", ProgramDir());
            if (argc == 3) {
                if (::rename(qm::programPath().c_str(), argv[2]) != 0)
                    return 3;
                WriteLog("moved ", ProgramDir());
            }
        } catch (...) {
            return 2;
        }
        return 0;
    }
    TstTransLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_translog.moc"
