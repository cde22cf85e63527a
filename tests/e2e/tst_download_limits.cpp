// What bounds a download and what it says when it stops, through the real windows against
// scripted servers on loopback: the time-outs (shortened for the test), conflicting
// lengths, redirects not followed, an internationalised host, the typed password kept out
// of the log, the log's line on every failure, and TLS failures in plain words.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "download/statusf.h"
#include "download/timelimits.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "tlspeers.h"

using namespace qmtest;

namespace {

// Short limits, so that no test waits for the real ones.
constexpr qm::TimeLimits Short{1000, 400, 1000, 1000, 300};

// A listener on address:80 whose accept queue is full: the kernel drops further SYNs, so a
// connection to it hangs as one to a host that drops packets does.
class Blackhole {
public:
    explicit Blackhole(const char* address) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        inet_pton(AF_INET, address, &a.sin_addr);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::listen(listener_, 0) == 0;
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ok_ = ok_ && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Blackhole() {
        ::close(filler_);
        ::close(listener_);
    }
    bool ok() const { return ok_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    bool ok_ = false;
};

// /etc/hosts replaced, in this test's own mount namespace, by the given lines.
class Hosts {
public:
    explicit Hosts(const QByteArray& lines) {
        ok_ = writeFile(dir_.path() + "/hosts", lines) &&
              ::mount(QFile::encodeName(dir_.path() + "/hosts").constData(), "/etc/hosts", nullptr,
                      MS_BIND, nullptr) == 0;
    }
    ~Hosts() {
        if (ok_)
            ::umount2("/etc/hosts", MNT_DETACH);
    }
    bool ok() const { return ok_; }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

QString outcome() {
    return WTD->Outcome->fullText();
}

// The log's lines from the last banner on.
QStringList lastDownloadLog() {
    const QStringList log = logLines();
    qsizetype banner = -1;
    for (qsizetype i = 0; i < log.size(); ++i)
        if (log[i].startsWith("------<( "))
            banner = i;
    return banner < 0 ? log : log.mid(banner);
}

// The log's last line becomes line (it is written once the completion's errors are in).
bool endLineIs(const QString& line) {
    return QTest::qWaitFor(
        [&line] {
            const QStringList log = lastDownloadLog();
            return log.value(log.size() - 1) == line;
        },
        5000);
}

} // namespace

class TstDownloadLimits : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QFile::remove(tmpPath());
        QFile::remove(logPath());
        qm::SetTimeLimitsForTests(Short);
    }
    void cleanup() { qm::SetTimeLimitsForTests(qm::DefaultTimeLimits); }
    void waitsRunOut_data();
    void waitsRunOut();
    void connectionThatNeverComes();
    void nextAddressAfterASilentOne();
    void cancelWhileWaitingForTheAnswer();
    void redirectBodyIsNotWaitedFor();
    void conflictingLengthsFail();
    void redirectsNotFollowed_data();
    void redirectsNotFollowed();
    void internationalHost();
    void typedPasswordMasked();
    void failureLines();
    void tlsFailuresInPlainWords_data();
    void tlsFailuresInPlainWords();
};

// A server that never answers, one that stops in the middle of the body, one that stops
// in the middle of the header: each ends the download as incomplete with its reason,
// without a message box, and the log says so.
void TstDownloadLimits::waitsRunOut_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("stallAt");
    QTest::addColumn<QString>("seen"); // the status line while it waits
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("ended");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<bool>("resumable");
    const QByteArray body(50000, 'b');
    const QByteArray head = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 100000\r\n\r\n";
    QTest::newRow("no answer") << head << 0 << "Waiting for the answer..."
                               << "No answer: timed out: no answer within 1 s of the request"
                               << "Ended: timed out: no answer within 1 s of the request"
                               << qint64(0) << false;
    QTest::newRow("silence mid-body")
        << head + body << int(head.size() + body.size()) << "Receiving file..."
        << "Incomplete: HTTP/1.1 200 OK · 48.8 KiB of 97.7 KiB · timed out: nothing received for "
           "1 s"
        << "Ended: timed out: nothing received for 1 s" << qint64(50000) << true;
    QTest::newRow("silence mid-header")
        << head << 20 << "Receiving header..."
        << "Incomplete: HTTP/1.1 200 OK · 0 B · timed out: nothing received for 1 s"
        << "Ended: timed out: nothing received for 1 s" << qint64(0) << false;
}

void TstDownloadLimits::waitsRunOut() {
    QFETCH(QByteArray, response);
    QFETCH(int, stallAt);
    QFETCH(QString, seen);
    QFETCH(QString, outcome);
    QFETCH(QString, ended);
    QFETCH(qint64, stored);
    QFETCH(bool, resumable);
    ScriptedServer server(response, {"--stall-at", QString::number(stallAt)});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/f");
    QTRY_COMPARE_WITH_TIMEOUT(StatusForm->Status->text(), seen, 10000);
    QVERIFY(completed(20000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(::outcome(), outcome);
    QCOMPARE(QFileInfo(tmpPath()).size(), stored);
    QVERIFY(endLineIs(ended));
    QCOMPARE(WTD->Resume->isVisible(), resumable);
    QVERIFY(server.request().startsWith("GET /f HTTP/1.1\r\n"));
}

// SYNs dropped: the connection ends at its limit, not after the kernel's two minutes.
void TstDownloadLimits::connectionThatNeverComes() {
    Blackhole hole("127.0.0.1");
    QVERIFY(hole.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/");
    QCOMPARE(StatusForm->Status->text(), QString("Connecting to 127.0.0.1..."));
    QVERIFY(completed(20000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(outcome(), QString("No answer: timed out: no connection to 127.0.0.1 within 1 s"));
    QVERIFY(endLineIs("Ended: timed out: no connection to 127.0.0.1 within 1 s"));
}

// A name with two addresses, the first silent: after its share of time the second is
// tried, and the download comes whole.
void TstDownloadLimits::nextAddressAfterASilentOne() {
    Hosts hosts("127.0.0.2 two.test\n127.0.0.1 two.test\n");
    QVERIFY2(hosts.ok(), "the test needs its own mount namespace (ctest gives it one)");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    QCOMPARE(getaddrinfo("two.test", nullptr, &hints, &list), 0);
    char first[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, first,
              sizeof first);
    QVERIFY(list->ai_next);
    char second[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_next->ai_addr)->sin_addr, second,
              sizeof second);
    freeaddrinfo(list);
    Blackhole hole(first);
    QVERIFY(hole.ok());
    ScriptedServer server(okResponse("arrived"), {"--address", second});
    QVERIFY(server.ok());
    qm::SetTimeLimitsForTests({5000, 400, 5000, 5000, 300});
    ErrorRecorder errors;
    Windows w;
    startDownload("http://two.test/");
    QVERIFY(completed(20000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), QByteArray("arrived"));
}

// Cancel still ends a wait at any moment, and no time-out follows it.
void TstDownloadLimits::cancelWhileWaitingForTheAnswer() {
    ScriptedServer server("HTTP/1.1 200 OK\r\n\r\n", {"--stall-at", "0"});
    QVERIFY(server.ok());
    qm::SetTimeLimitsForTests({30000, 10000, 30000, 30000, 500});
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/");
    QTRY_COMPARE_WITH_TIMEOUT(StatusForm->Status->text(), QString("Waiting for the answer..."),
                              10000);
    QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    QVERIFY(completed(1000));
    QCOMPARE(outcome(), QString("Cancelled before an answer"));
    QVERIFY(endLineIs("Ended: cancelled before an answer"));
    QVERIFY(!Main->Watchdog->isActive());
}

// A 302 without a length from a server that keeps the connection: followed after a short
// wait, not when the server closes (it would hold two minutes).
void TstDownloadLimits::redirectBodyIsNotWaitedFor() {
    ScriptedServer server("HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\nmoved", {"--after", "keep"},
                          80, {{okResponse("the page"), ""}});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/first");
    QVERIFY(completed(10000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), QByteArray("the page"));
    const QStringList log = logLines();
    QVERIFY(log.contains("3< moved"));
    QCOMPARE(log.filter("------<( ").size(), 2);
    QVERIFY(server.request().contains("GET /next HTTP/1.1\r\n"));
}

// Two lengths: no way to tell where the body ends. The download stops at the header with
// an error that says why; nothing of the body is stored.
void TstDownloadLimits::conflictingLengthsFail() {
    ScriptedServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello!!",
        {"--after", "keep"});
    QVERIFY(server.ok());
    qm::SetTimeLimitsForTests(qm::DefaultTimeLimits);
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/x");
    QVERIFY(completed(10000));
    QCOMPARE(errors.errors, QStringList{"The download was stopped: the answer gives two different "
                                        "lengths (5 and 7), so its end cannot be told."});
    QCOMPARE(outcome(),
             QString("Incomplete: HTTP/1.1 200 OK · 0 B · error: the answer gives two different "
                     "lengths (5 and 7)"));
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(0));
    QVERIFY(endLineIs("Ended: failed: the answer gives two different lengths (5 and 7)"));
    QVERIFY(!WTD->Resume->isVisible());
}

void TstDownloadLimits::redirectsNotFollowed_data() {
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("why");
    QTest::newRow("file") << QByteArray("file:///etc/passwd")
                          << "not followed: file: addresses are never opened";
    QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/x")
                         << "not followed: ftp: addresses are never opened";
    QTest::newRow("javascript") << QByteArray("javascript:alert(1)")
                                << "not followed: javascript: addresses are never opened";
    QTest::newRow("data") << QByteArray("data:text/html,<b>x</b>")
                          << "not followed: data: addresses are never opened";
    QTest::newRow("no host") << QByteArray("http:///x")
                             << "not followed: the Location names no host";
}

// The redirect's own answer is the download, and the line and the log say why.
void TstDownloadLimits::redirectsNotFollowed() {
    QFETCH(QByteArray, location);
    QFETCH(QString, why);
    ScriptedServer server("HTTP/1.1 302 Found\r\nLocation: " + location +
                          "\r\nContent-Length: 5\r\n\r\nmoved");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/x");
    QVERIFY(completed(10000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(outcome(), "Redirect not followed (302): HTTP/1.1 302 Found · 5 B · " + why);
    QCOMPARE(readFile(tmpPath()), QByteArray("moved"));
    QVERIFY(endLineIs("Ended: " + why));
}

// The Host line and the lookup use the ASCII form; the address box and its breakdown, the
// status line and the log's banner keep what was typed.
void TstDownloadLimits::internationalHost() {
    Hosts hosts("127.0.0.1 xn--bcher-kva.test\n");
    QVERIFY2(hosts.ok(), "the test needs its own mount namespace (ctest gives it one)");
    ScriptedServer server(okResponse("ok"));
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    const QString typed = QString::fromUtf8("http://bücher.test/x");
    startDownload(typed);
    QCOMPARE(StatusForm->Status->text(), QString::fromUtf8("Connecting to bücher.test..."));
    QVERIFY(completed(10000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(server.request().split('\n').value(1), QByteArray("Host: xn--bcher-kva.test\r"));
    QCOMPARE(Main->URL->text(), typed);
    QCOMPARE(Main->LHost->text(), QString::fromUtf8("bücher.test"));
    QVERIFY(readFile(logPath()).contains("------<( http://b\xC3\xBC"
                                         "cher.test/x )>------"));
    QVERIFY(readFile(logPath()).contains("1> Host: xn--bcher-kva.test\r\n"));
}

// The password typed in the address: sent, and masked in the log like the Authorization
// line it becomes.
void TstDownloadLimits::typedPasswordMasked() {
    ScriptedServer server(okResponse("ok"));
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://user:s3cr%65t@127.0.0.1/x");
    QVERIFY(completed(10000));
    QVERIFY(server.request().contains("Authorization: Basic dXNlcjpzM2NyZXQ=\r\n"));
    const QStringList log = logLines();
    QCOMPARE(log.value(0), QString("------<( http://********@127.0.0.1/x )>------"));
    QVERIFY(log.contains("1> Authorization: ********"));
    const QByteArray text = readFile(logPath());
    QVERIFY(!text.contains("s3cr") && !text.contains("dXNlcjpzM2NyZXQ"));
}

// A refused connection and a certificate that does not verify: each leaves its reason in
// the log, not the banner alone.
void TstDownloadLimits::failureLines() {
    {
        ErrorRecorder errors;
        Windows w;
        startDownload("http://127.0.0.1/nothing-listens");
        QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 10000);
        QTest::keyClick(StatusForm, Qt::Key_Escape);
        QVERIFY(completed(5000));
        QVERIFY(endLineIs("Ended: failed: Connection refused; cancelled before an answer"));
    }
    TestPki pki;
    QVERIFY2(pki.ok(), qPrintable(pki.errors()));
    qputenv("SSL_CERT_FILE", pki.caFile().toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });
    ScriptedServer server(okResponse("x"), {"--tls", pki.cert("expired"), pki.key("expired")}, 443);
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("https://localhost/");
    QVERIFY(completed(10000));
    QVERIFY(QTest::qWaitFor(
        [] {
            const QStringList log = lastDownloadLog();
            return log.value(log.size() - 1)
                .startsWith("Ended: failed: The certificate of localhost has expired: it was "
                            "valid until 2020-01-02");
        },
        5000));
}

void TstDownloadLimits::tlsFailuresInPlainWords_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("words");
    QTest::newRow("protocol version") << QStringList{"--tls-max", "TLSv1_1"}
                                      << "the server does not speak TLS 1.2 or 1.3, the oldest "
                                         "versions accepted here (OpenSSL: ";
    QTest::newRow("no shared cipher")
        << QStringList{"--tls-ciphers", "ECDHE-RSA-AES128-GCM-SHA256"}
        << "the server refused the handshake: it shares no cipher or key exchange with this "
           "program (OpenSSL: sslv3 alert handshake failure).";
}

void TstDownloadLimits::tlsFailuresInPlainWords() {
    QFETCH(QStringList, options);
    QFETCH(QString, words);
    TestPki pki;
    QVERIFY2(pki.ok(), qPrintable(pki.errors()));
    qputenv("SSL_CERT_FILE", pki.caFile().toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });
    ScriptedServer server(okResponse("x"),
                          QStringList{"--tls", pki.cert("good"), pki.key("good")} + options, 443);
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("https://localhost/");
    QVERIFY(completed(10000));
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(
        errors.errors.first().startsWith("The secure connection to localhost failed: " + words),
        qPrintable(errors.errors.first()));
    QVERIFY2(outcome().contains(words), qPrintable(outcome()));
}

QTEST_MAIN(TstDownloadLimits)
#include "tst_download_limits.moc"
