// Downloads beyond plain HTTP on port 80, through the real windows: https against nginx
// with certificates made for the test (good and bad ones), explicit ports, IPv6 literals,
// schemes in any letter case, and the addresses that cannot be fetched.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <netdb.h>

#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_clientsocket.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "shell/urlparts.h"
#include "tlspeers.h"

using namespace qmtest;

namespace {

// curl's exit code for the address with the same trust: not 0 for a refused certificate.
int curlExitCode(const QString& url, const QString& caFile) {
    return QProcess::execute("curl",
                             {"-s", "-o", "/dev/null", "--cacert", caFile, "--globoff", url});
}

} // namespace

class TstDownloadTargets : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<NginxSites> nginx;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void matchesCurl_data();
    void matchesCurl();
    void tlsRecordAndRequestInTheLog();
    void refusedCertificates_data();
    void refusedCertificates();
    void closeNotifyEndsACloseDelimitedBody();
    void closeWithoutCloseNotifyKeepsTheBytes();
    void addressesThatCannotBeFetched_data();
    void addressesThatCannotBeFetched();
};

// nginx leaves 127.0.0.1:80 to the scripted servers of the last tests.
void TstDownloadTargets::initTestCase() {
    pki = std::make_unique<TestPki>();
    QVERIFY2(pki->ok(), qPrintable(pki->errors()));
    // The program trusts the test's authority alone, as curl does with --cacert.
    qputenv("SSL_CERT_FILE", pki->caFile().toLocal8Bit());
    qputenv("SSL_CERT_DIR", "/nonexistent");

    root = std::make_unique<QTemporaryDir>();
    const QString r = root->path();
    QDir().mkpath(r + "/gz");
    QVERIFY(writeFile(r + "/data.bin", randomBytes(300000, 5)));
    QVERIFY(writeFile(r + "/empty.bin", QByteArray()));
    QVERIFY(writeFile(r + "/small.txt", "small\r\n"));
    QVERIFY(writeFile(r + "/gz/page.html", textBytes(200000)));

    const QString gzip = "location /gz/ { gzip on; gzip_min_length 1; }";
    QString servers = QString(R"(
    server {
        listen [::1]:80;
        listen 127.0.0.1:8080;
        listen [::1]:8080;
        root %1;
        access_log %P/logs/plain.log requests;
        %2
    }
)")
                          .arg(r, gzip);
    servers += tlsSite(*pki, "good", 443, r, "good",
                       gzip + " listen 127.0.0.1:8443 ssl; "
                              "listen [::1]:8443 ssl;");
    servers += tlsSite(*pki, "good", 4436, r, "tls12", QString(), "TLSv1.2");
    servers += tlsSite(*pki, "other", 4431, r, "other");
    servers += tlsSite(*pki, "expired", 4432, r, "expired");
    servers += tlsSite(*pki, "future", 4433, r, "future");
    servers += tlsSite(*pki, "self", 4434, r, "self");
    servers += tlsSite(*pki, "stranger", 4435, r, "stranger");
    nginx = std::make_unique<NginxSites>(
        servers, QList<int>{8080, 443, 8443, 4431, 4432, 4433, 4434, 4435, 4436});
    QVERIFY2(nginx->ok(), qPrintable(nginx->log()));
}

void TstDownloadTargets::cleanupTestCase() {
    nginx.reset();
}

void TstDownloadTargets::init() {
    QFile::remove(tmpPath());
    QFile::remove(logPath());
}

void TstDownloadTargets::matchesCurl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("hostLine");
    QTest::addColumn<QString>("authorization");
    QTest::addColumn<QString>("tlsVersion");
    const QString none;
    QTest::newRow("https") << "https://localhost/data.bin"
                           << "good"
                           << "localhost"
                           << "-"
                           << "TLS 1.3";
    // nginx keeps the connection for a minute: framing ends these, over TLS as in the clear.
    QTest::newRow("https gzip chunked") << "https://127.0.0.1/gz/page.html"
                                        << "good"
                                        << "127.0.0.1"
                                        << "-"
                                        << "TLS 1.3";
    QTest::newRow("https empty") << "https://localhost:443/empty.bin"
                                 << "good"
                                 << "localhost:443"
                                 << "-"
                                 << "TLS 1.3";
    QTest::newRow("https port, scheme in capitals") << "HTTPS://localhost:8443/data.bin"
                                                    << "good"
                                                    << "localhost:8443"
                                                    << "-"
                                                    << "TLS 1.3";
    QTest::newRow("TLS 1.2 server") << "https://localhost:4436/data.bin"
                                    << "tls12"
                                    << "localhost:4436"
                                    << "-"
                                    << "TLS 1.2";
    QTest::newRow("http port") << "http://127.0.0.1:8080/data.bin"
                               << "plain"
                               << "127.0.0.1:8080"
                               << "-" << none;
    QTest::newRow("http in capitals, chunked") << "HTTP://[::1]/gz/page.html"
                                               << "plain"
                                               << "[::1]"
                                               << "-" << none;
    QTest::newRow("IPv6") << "http://[::1]/data.bin"
                          << "plain"
                          << "[::1]"
                          << "-" << none;
    QTest::newRow("IPv6 port") << "Http://[::1]:8080/data.bin"
                               << "plain"
                               << "[::1]:8080"
                               << "-" << none;
    QTest::newRow("IPv6 https port") << "https://[::1]:8443/data.bin"
                                     << "good"
                                     << "[::1]:8443"
                                     << "-"
                                     << "TLS 1.3";
    QTest::newRow("user info") << "http://user:p%40ss@127.0.0.1:8080/small.txt"
                               << "plain"
                               << "127.0.0.1:8080"
                               << "Basic dXNlcjpwQHNz" << none;
}

// The file equals curl's body for the same address and trust; the request reached the
// site once with the Host line as typed; the download ended by the answer's framing.
void TstDownloadTargets::matchesCurl() {
    QFETCH(QString, url);
    QFETCH(QString, site);
    QFETCH(QString, hostLine);
    QFETCH(QString, authorization);
    QFETCH(QString, tlsVersion);
    const QString colon = url.section(':', 0, 0);
    const QString curlUrl = colon.toLower() + url.mid(colon.size());
    // nginx records a request once it is done with it, which may be after curl has
    // the whole answer.
    const int before = nginx->requests(site).size() + 1;
    const QByteArray expected = curlRaw(curlUrl, defaultHeaderLines(), {"--cacert", pki->caFile()});
    QTRY_COMPARE(nginx->requests(site).size(), before);

    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    QVERIFY(!Main->isEnabled());
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), expected);
    QCOMPARE(Main->State, 3);

    QTRY_COMPARE(nginx->requests(site).size(), before + 1);
    const QStringList requests = nginx->requests(site);
    const QStringList fields = requests.last().split('|');
    QCOMPARE(fields.value(1), hostLine);
    QCOMPARE(fields.value(2), authorization);
    // Filters see the protocol as typed; the labels show the host part as typed.
    QCOMPARE(QString::fromStdString(Main->Protocol), colon);
    QCOMPARE(Main->LHost->text(), QString::fromStdString(UrlHost(url.toStdString())));

    const QStringList log = logLines();
    QCOMPARE(log.value(1), QString("Connected."));
    if (tlsVersion.isEmpty())
        QVERIFY(log.value(2).startsWith("1> GET "));
    else
        QVERIFY2(log.value(2).startsWith(tlsVersion + ", TLS_"), qPrintable(log.value(2)));
    // The credentials of the address never reach the log.
    QVERIFY(!readFile(logPath()).contains("dXNlcjpwQHNz"));
}

// One https download's log: the TLS record right after "Connected.", then the exchange
// as for http, credentials masked.
void TstDownloadTargets::tlsRecordAndRequestInTheLog() {
    ErrorRecorder errors;
    Windows w;
    Main->Header->setPlainText("Accept: */*\nCookie: secret=1");
    startDownload("https://localhost:8443/small.txt");
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), QByteArray("small\r\n"));
    const QStringList log = logLines();
    QCOMPARE(log.mid(0, 2),
             (QStringList{"------<( https://localhost:8443/small.txt )>------", "Connected."}));
    static const QRegularExpression tls("^TLS 1\\.3, TLS_[A-Z0-9_]+, CN=localhost$");
    QVERIFY2(tls.match(log.value(2)).hasMatch(), qPrintable(log.value(2)));
    QCOMPARE(log.mid(3, 5), (QStringList{"1> GET /small.txt HTTP/1.1", "1> Host: localhost:8443",
                                         "1> Accept: */*", "1> Cookie: ********", "1> "}));
    QCOMPARE(log.value(8), QString("3< HTTP/1.1 200 OK"));
    QCOMPARE(log.last(), QString("3< small"));
    QVERIFY(!readFile(logPath()).contains("secret=1"));
    QTRY_COMPARE(nginx->requests("good").last().split('|').value(3), QString("secret=1"));
}

void TstDownloadTargets::refusedCertificates_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("text");
    const QString notSent = " The request was not sent.";
    QTest::newRow("another name")
        << "https://localhost:4431/data.bin"
        << "other"
        << "The certificate of localhost was issued for another name: other.example, "
           "www.other.example." +
               notSent;
    QTest::newRow("another address")
        << "https://127.0.0.1:4431/data.bin"
        << "other"
        << "The certificate of 127.0.0.1 was issued for another name: other.example, "
           "www.other.example." +
               notSent;
    QTest::newRow("expired") << "https://localhost:4432/data.bin"
                             << "expired"
                             << "The certificate of localhost has expired: it was valid until "
                                "2020-01-02 00:00:00 UTC." +
                                    notSent;
    QTest::newRow("not yet valid") << "https://[::1]:4433/data.bin"
                                   << "future"
                                   << "The certificate of ::1 is not valid yet: it is valid from "
                                      "2099-01-01 00:00:00 UTC." +
                                          notSent;
    QTest::newRow("self-signed")
        << "https://localhost:4434/data.bin"
        << "self"
        << "The certificate of localhost is self-signed, and this computer does not trust it." +
               notSent;
    QTest::newRow("unknown issuer")
        << "https://localhost:4435/data.bin"
        << "stranger"
        << "The certificate of localhost was issued by an authority this computer does not "
           "trust (CN=Unknown Test Authority)." +
               notSent;
    QTest::newRow("no TLS on the port")
        << "https://127.0.0.1:8080/data.bin"
        << ""
        << "The secure connection to 127.0.0.1 failed: the server does not answer in TLS on "
           "this port." +
               notSent;
}

// A certificate that does not verify stops the download before any request byte: the
// error says why in plain words, the site recorded nothing, and the completion ran over
// the empty file.
void TstDownloadTargets::refusedCertificates() {
    QFETCH(QString, url);
    QFETCH(QString, site);
    QFETCH(QString, text);
    QVERIFY(curlExitCode(url, pki->caFile()) != 0);
    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList{text});
    QVERIFY(QFileInfo::exists(tmpPath()));
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(0));
    // The banner, then the line that says how it ended (written once the error is in): the
    // reason, without the box's last sentence.
    const QString reason = QString(text).remove(" The request was not sent.");
    QTRY_COMPARE(logLines(),
                 (QStringList{"------<( " + url + " )>------", "Ended: failed: " + reason}));
    QCOMPARE(Main->State, 1);
    if (!site.isEmpty())
        QCOMPARE(nginx->requests(site), QStringList());
}

// A body that runs until the server closes ends with its close_notify, whole.
void TstDownloadTargets::closeNotifyEndsACloseDelimitedBody() {
    const QByteArray body = randomBytes(200000, 11);
    ScriptedServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body,
                          {"--tls", pki->cert("good"), pki->key("good"), "--pieces", "1000,70000",
                           "--pause", "0.05"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("https://localhost:80/stream");
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(readFile(tmpPath()) == body);
    QVERIFY(server.request().startsWith("GET /stream HTTP/1.1\r\nHost: localhost:80\r\n"));
}

// A server that drops the socket mid-body without ending the TLS session: the bytes that
// came are kept, and the download waits for Cancel as after a reset.
void TstDownloadTargets::closeWithoutCloseNotifyKeepsTheBytes() {
    const QByteArray body = randomBytes(50000, 13);
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body,
                          {"--tls", pki->cert("good"), pki->key("good"), "--after", "eof"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("https://localhost:80/big");
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 15000);
    QCOMPARE(errors.errors.first(),
             QString("The server at localhost ended the secure connection without closing it "
                     "properly, so what was received may be incomplete."));
    QTest::qWait(100);
    QVERIFY(StatusForm->isVisible());
    // The box says why; the status line only that the connection has ended.
    QCOMPARE(StatusForm->Status->text(), QString("Connection ended"));
    QVERIFY(!WTD->isVisible());
    QVERIFY(readFile(tmpPath()) == body);
    QTest::keyClick(StatusForm, Qt::Key_Escape);
    QVERIFY(completed(1000));
    QVERIFY(readFile(tmpPath()) == body);
    QCOMPARE(errors.errors.size(), 1);
}

void TstDownloadTargets::addressesThatCannotBeFetched_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    const QString scheme = "Only http and https addresses can be downloaded.";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a" << scheme;
    QTest::newRow("blank inside the scheme") << "ht tp://127.0.0.1/" << scheme;
    QTest::newRow("host and port without scheme") << "127.0.0.1:80/a" << scheme;
    QTest::newRow("typing slip") << "htp://127.0.0.1/" << scheme;
    QTest::newRow("port too high") << "http://127.0.0.1:99999/"
                                   << "The port \"99999\" is not a number from 1 to 65535.";
    QTest::newRow("port zero") << "https://localhost:0/"
                               << "The port \"0\" is not a number from 1 to 65535.";
    QTest::newRow("port not a number") << "http://[::1]:8o8o/"
                                       << "The port \"8o8o\" is not a number from 1 to 65535.";
    QTest::newRow("unclosed bracket") << "http://[::1/x"
                                      << "The host \"[::1\" is not a valid address.";
}

// Said in a message; nothing is logged, nothing starts, no file is touched; the labels
// still show the address as typed.
void TstDownloadTargets::addressesThatCannotBeFetched() {
    QFETCH(QString, url);
    QFETCH(QString, text);
    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    QCOMPARE(errors.errors, QStringList{text});
    QTest::qWait(50);
    QVERIFY(!StatusForm->isVisible());
    QVERIFY(!WTD->isVisible());
    QVERIFY(Main->isEnabled());
    QCOMPARE(Main->State, 0);
    QVERIFY(!Main->Client->Active());
    QVERIFY(!QFileInfo::exists(logPath()));
    QVERIFY(!QFileInfo::exists(tmpPath()));
    const std::string typed = url.toStdString();
    QCOMPARE(Main->LProtocol->text(), QString::fromStdString(UrlProtocol(typed)));
    QCOMPARE(Main->LHost->text(), QString::fromStdString(UrlHost(typed)));
    QCOMPARE(Main->LPathNFile->text(), QString::fromStdString(UrlPathAndFile(typed)));
}

QTEST_MAIN(TstDownloadTargets)
#include "tst_download_targets.moc"
