// Hostile servers and broken machines, end to end through the real windows: every
// case ends with a clear message or a correct file, never a crash, a hang of our own
// making, or bytes silently lost.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/responsereader.h"
#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/bytesize.h"
#include "platform/qt_elidedlabel.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"
#include "textutil/progdir.h"
#include "textutil/translog.h"

using namespace qmtest;

namespace {

QByteArray bytes(int n, char c) {
    return QByteArray(n, c);
}

} // namespace

class TstFaults : public QObject {
    Q_OBJECT
private slots:
    // Whatever a failed case left at the two paths goes, folders with their content
    // (a link itself, never what it points to), so that no case poisons a later run.
    void init() {
        QStringList paths = {tmpPath(), logPath()};
        // And what a download moved aside from the output file's name.
        const QFileInfo tmp(tmpPath());
        for (const QString& name : tmp.dir().entryList({tmp.fileName() + ".set-aside-*"},
                                                       QDir::AllEntries | QDir::System))
            paths << tmp.dir().filePath(name);
        for (const QString& path : paths) {
            std::error_code ec;
            std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ec);
            QVERIFY2(!ec, ec.message().c_str());
        }
    }
    void resetMidBodyWaitsForCancel();
    void stallThenClose();
    void dripOneBytePerRead();
    void oddHeaders_data();
    void oddHeaders();
    void lengthsThatAreNoLengths_data();
    void lengthsThatAreNoLengths();
    void redirectWithBrokenFramingIsFollowed();
    void headerOverTheLimit();
    void logCannotBeWritten();
    void outputCannotBeCreated();
    void diskFullWhileBodyArrives();
    void linkPlantedAtTmp_data();
    void linkPlantedAtTmp();
};

// A reset shows the asynchronous error and leaves the transfer for Cancel, which then
// completes over every byte that arrived.
void TstFaults::resetMidBodyWaitsForCancel() {
    const QByteArray body = bytes(30000, 'r');
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    ScriptedServer server(head + body, {"--pieces", QString::number(head.size() + body.size()),
                                        "--pause", "1.0", "--after", "reset"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/r");
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 10000);
    QCOMPARE(errors.errors.first(),
             QString::fromStdString(
                 "Erreur socket asynchrone 104\nConnection reset by the server at "
                 "127.0.0.1 after " +
                 qm::FormatBytes(std::uint64_t(head.size() + body.size())) + " received."));
    QVERIFY(StatusForm->isVisible());
    // The status line no longer says the file is arriving, nor shows a speed.
    QCOMPARE(StatusForm->Status->text(), QString("Connection ended: connection reset by peer"));
    QCOMPARE(StatusForm->Figures->text(), QString("29.3 KiB of 97.7 KiB received"));
    QVERIFY(!Main->isEnabled());
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(body.size()));
    QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    QVERIFY(completed(1000));
    QCOMPARE(readFile(tmpPath()), body);
}

// A server that announces more than it sends, stalls, then closes: the file holds what came.
void TstFaults::stallThenClose() {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
    const QByteArray body = bytes(1200, 's');
    ScriptedServer server(head + body,
                          {"--pieces", QString::number(head.size() + 200), "--pause", "0.5"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/s");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), body);
}

// One byte per read, the server keeping the connection: the length still ends the transfer.
void TstFaults::dripOneBytePerRead() {
    const QByteArray response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nhello\r\nworld";
    QStringList ones;
    for (int i = 0; i < response.size(); ++i)
        ones << "1";
    ScriptedServer server(response,
                          {"--pieces", ones.join(','), "--pause", "0.01", "--after", "keep"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/d");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), QByteArray("hello\r\nworld"));
    const QByteArray log = readFile(logPath());
    QVERIFY(log.contains("2< Content-Type: text/plain\r\n"));
    QVERIFY(log.contains("2< HTTP/1.1 200 OK\r\n"));
}

void TstFaults::oddHeaders_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("length");
    const QByteArray big = "X-Big: " + bytes(1 << 20, 'b') + "\r\n";
    QByteArray many;
    for (int i = 0; i < 10000; ++i)
        many += "X-Line-" + QByteArray::number(i) + ": v\r\n";
    // The server closes after its bytes: where the length is unusable, the close ends it.
    QTest::newRow("1 MiB header line")
        << "HTTP/1.1 200 OK\r\n" + big + "Content-Length: 3\r\n\r\nabc" << QByteArray("abc")
        << qint64(3);
    QTest::newRow("10000 header lines")
        << "HTTP/1.1 200 OK\r\n" + many + "Content-Length: 3\r\n\r\nabc" << QByteArray("abc")
        << qint64(3);
    QTest::newRow("NUL and bare LF")
        << QByteArray("HTTP/1.1 200 OK\nX-A: a\0b\nContent-Length: 4\n\nab\0c", 48)
        << QByteArray("ab\0c", 4) << qint64(4);
    // Lengths past 32 bits are lengths: a body cut short of one is not taken as whole.
    QTest::newRow("length past 32 bits")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n0123456789")
        << QByteArray("0123456789") << qint64(99999999999);
    QTest::newRow("blank line after an interim answer")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n\r\nHTTP/1.1 404 Not Found\r\n"
                      "Content-Length: 9\r\n\r\nnot found")
        << QByteArray("not found") << qint64(9);
    QTest::newRow("chunk size that overflows")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "FFFFFFFFFFFFFFFFFFFFFF\r\nabc")
        << QByteArray("FFFFFFFFFFFFFFFFFFFFFF\r\nabc") << qint64(-1);
}

void TstFaults::oddHeaders() {
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, file);
    QFETCH(qint64, length);
    ScriptedServer server(response);
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/o");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), file);
    QCOMPARE(Main->ContentLength, length);
}

// A length that is no number leaves no way to tell where the body ends: the download
// fails in words, with nothing of the body kept, and is never taken as whole.
void TstFaults::lengthsThatAreNoLengths_data() {
    QTest::addColumn<QByteArray>("length");
    QTest::newRow("negative") << QByteArray("-1");
    QTest::newRow("past 63 bits") << QByteArray("9223372036854775808");
    QTest::newRow("past 64 bits") << QByteArray("18446744073709551626");
    QTest::newRow("signed") << QByteArray("+10");
    QTest::newRow("two numbers folded") << QByteArray("5\r\n 5");
}

void TstFaults::lengthsThatAreNoLengths() {
    QFETCH(QByteArray, length);
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n0123456789");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/n");
    QVERIFY(completed());
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().contains("is not a length"), qPrintable(errors.errors.first()));
    QCOMPARE(readFile(tmpPath()), QByteArray());
    const QString line = WTD->Outcome->fullText();
    QVERIFY2(line.contains("is not a length") && !line.contains("200 OK · 10 B"), qPrintable(line));
    QTRY_VERIFY(readFile(logPath()).contains("Ended: failed: "));
}

// A redirect whose own body cannot be framed is followed all the same: the final answer
// alone decides how the download ended, and no box speaks of the redirect's framing.
void TstFaults::redirectWithBrokenFramingIsFollowed() {
    ScriptedServer server("HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Length: 3\r\n"
                          "Content-Length: 5\r\n\r\nabc",
                          {}, 80, {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole", ""}});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/first");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), QByteArray("whole"));
    const QString line = WTD->Outcome->fullText();
    QVERIFY2(line.startsWith("HTTP/1.1 200 OK · 5 B · after 1 redirect"), qPrintable(line));
    QVERIFY(Main->OutcomeData.error.empty());
}

// A header past the reader's bound stops the transfer with a clear message.
void TstFaults::headerOverTheLimit() {
    QByteArray response = "HTTP/1.1 200 OK\r\n";
    while (response.size() <= int(qm::ResponseReader::MaxHeaderBytes))
        response += "X-Filler: " + bytes(1000, 'f') + "\r\n";
    response += "\r\nbody";
    ScriptedServer server(response, {"--after", "keep"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/h");
    QVERIFY(completed());
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().contains("header is larger than 4 MiB"),
             qPrintable(errors.errors.first()));
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(0));
}

// The log cannot be written in the current directory: the error is shown before any
// connection is attempted, and nothing is left half started.
void TstFaults::logCannotBeWritten() {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    QVERIFY(QDir().mkdir(logPath())); // even root cannot append to a directory
    startDownload("http://127.0.0.1/l");
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().startsWith("Erreur E/S 21 : "),
             qPrintable(errors.errors.first()));
    QVERIFY(Main->isEnabled());
    QVERIFY(!StatusForm->isVisible());
    QVERIFY(!QFileInfo::exists(tmpPath()));
    QTest::qWait(200);
    QVERIFY(server.request().isEmpty());
    QVERIFY(!WTD->isVisible());
}

// The output file cannot be made beside the program (a folder lies at its name, and every
// name it could be moved aside to is taken): the error names the path, the banner is in the
// log, no connection was attempted, and nothing that lay there is lost.
void TstFaults::outputCannotBeCreated() {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    QVERIFY(QDir().mkdir(tmpPath()));
    QVERIFY(writeFile(tmpPath() + "/keep", "x"));
    const auto taken = [](int n) { return tmpPath() + ".set-aside-" + QString::number(n); };
    for (int n = 1; n <= 1000; ++n)
        QVERIFY(writeFile(taken(n), ""));
    startDownload("http://127.0.0.1/t");
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().startsWith("Erreur E/S 17 : ") &&
                 errors.errors.first().contains(tmpPath()),
             qPrintable(errors.errors.first()));
    QVERIFY(Main->isEnabled());
    QVERIFY(!StatusForm->isVisible());
    QVERIFY(readFile(logPath()).startsWith("------<( http://127.0.0.1/t )>------\r\n"));
    QTest::qWait(200);
    QVERIFY(server.request().isEmpty());
    QCOMPARE(readFile(tmpPath() + "/keep"), QByteArray("x"));
    QVERIFY(!QFileInfo::exists(taken(1001)));
}

// The disk fills while the body arrives (a file size limit stands for it): the error
// shows the system's text, the connection is closed, and the completion runs over
// exactly what was written.
void TstFaults::diskFullWhileBodyArrives() {
    // A body of bare CRs makes no log records, so only the output file meets the limit.
    const QByteArray body = bytes(300000, '\r');
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body,
                          {"--after", "keep"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 100000;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    startDownload("http://127.0.0.1/f");
    const bool done = completed();
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(done);
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().startsWith("Erreur E/S 27 : File too large"),
             qPrintable(errors.errors.first()));
    // Not the system's words alone: the box says what stopped, the line keeps it short.
    QVERIFY2(errors.errors.first().contains("\nThe download was stopped: its file could not be "
                                            "written. What arrived before is kept in it."),
             qPrintable(errors.errors.first()));
    QVERIFY2(!WTD->Outcome->fullText().contains("The download was stopped"),
             qPrintable(WTD->Outcome->fullText()));
    QCOMPARE(readFile(tmpPath()), body.left(100000));
}

void TstFaults::linkPlantedAtTmp_data() {
    QTest::addColumn<bool>("hard");
    QTest::newRow("hard link") << true;
    QTest::newRow("symbolic link") << false;
}

// Someone plants a link at tmp before a download: the file it reaches stays as it was
// (a second name of it is set aside, not deleted), and the download goes into a new file
// of the user's alone.
void TstFaults::linkPlantedAtTmp() {
    QFETCH(bool, hard);
    // Beside the program: a hard link cannot cross file systems.
    QTemporaryDir dir(QString::fromStdString(ProgramDir()) + "sentinel-XXXXXX");
    QVERIFY(dir.isValid());
    const QString sentinelPath = dir.filePath("sentinel");
    const QByteArray sentinel = QFile::encodeName(sentinelPath);
    const QByteArray tmp = QFile::encodeName(tmpPath());
    QVERIFY(writeFile(sentinelPath, "not to be touched"));
    QCOMPARE(::chmod(sentinel.constData(), 0644), 0);
    QCOMPARE(hard ? ::link(sentinel.constData(), tmp.constData())
                  : ::symlink(sentinel.constData(), tmp.constData()),
             0);
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/p");
    // A download that cannot start shows its error at once.
    QTRY_VERIFY_WITH_TIMEOUT(WTD->isVisible() || !errors.errors.isEmpty(), 20000);
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(completed());

    struct stat st {};
    QCOMPARE(::stat(sentinel.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
    QCOMPARE(st.st_nlink, nlink_t(hard ? 2 : 1));
    QCOMPARE(readFile(sentinelPath), QByteArray("not to be touched"));
    if (hard) {
        QCOMPARE(readFile(tmpPath() + ".set-aside-1"), QByteArray("not to be touched"));
        QVERIFY(WTD->Outcome->fullText().contains("a file the program did not make found at"));
    }
    QCOMPARE(::lstat(tmp.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    QCOMPARE(st.st_nlink, nlink_t(1));
    QCOMPARE(readFile(tmpPath()), QByteArray("hello"));
}

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
