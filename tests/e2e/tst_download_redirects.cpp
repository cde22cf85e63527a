// Redirects through the real windows: chains of nginx "return 301/302/303/307" across
// two loopback addresses and into https, relative and absolute Locations, a loop, and
// the header box's credentials reaching the typed host alone.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "tlspeers.h"

using namespace qmtest;

class TstDownloadRedirects : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<NginxSites> nginx;
    QByteArray finalBody;

    // The access log fields of the last request a site recorded.
    QStringList lastRequest(const QString& site) const {
        return nginx->requests(site).value(nginx->requests(site).size() - 1).split('|');
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void chainAcrossHostsAndIntoHttps();
    void relativeAndAbsoluteLocations_data();
    void relativeAndAbsoluteLocations();
    void loopEndsAtTheLimit();
    void credentialsReachTheTypedHostAlone_data();
    void credentialsReachTheTypedHostAlone();
    void refusedAfterARedirectWaitsForCancel();
};

void TstDownloadRedirects::initTestCase() {
    pki = std::make_unique<TestPki>();
    QVERIFY2(pki->ok(), qPrintable(pki->errors()));
    qputenv("SSL_CERT_FILE", pki->caFile().toLocal8Bit());
    qputenv("SSL_CERT_DIR", "/nonexistent");

    root = std::make_unique<QTemporaryDir>();
    const QString r = root->path();
    finalBody = randomBytes(150000, 21);
    QDir().mkpath(r + "/rel/c");
    QDir().mkpath(r + "/d");
    for (const char* f : {"/final.bin", "/rel/c/final.bin", "/d/final.bin"})
        QVERIFY(writeFile(r + f, finalBody));

    // Relative Locations stay as written: nginx does not make them absolute.
    const QString one = R"(
        absolute_redirect off;
        location = /start { return 301 /step2; }
        location = /step2 { return 302 http://127.0.0.2/step3; }
        location = /rel/a/b { return 307 ../c/final.bin; }
        location = /dot { return 301 ./d/./e/../final.bin; }
        location = /net { return 302 //127.0.0.2/final.bin; }
        location = /see-other { return 303 /final.bin; }
        location = /loop { return 301 /loop; }
        location = /creds { return 302 http://127.0.0.2/creds-back; }
        location = /nowhere { return 302 http://127.0.0.1:9/x; }
)";
    const QString two = R"(
        absolute_redirect off;
        location = /step3 { return 307 https://localhost:8443/final.bin?x=1; }
        location = /creds-back { return 302 http://127.0.0.1/final.bin; }
)";
    QString servers = QString(R"(
    server {
        listen 127.0.0.1:80;
        root %1;
        access_log %P/logs/one.log requests;
        %2
    }
    server {
        listen 127.0.0.2:80;
        root %1;
        access_log %P/logs/two.log requests;
        %3
    }
)")
                          .arg(r, one, two);
    servers += tlsSite(*pki, "good", 8443, r, "tls");
    nginx = std::make_unique<NginxSites>(servers, QList<int>{80, 8443});
    QVERIFY2(nginx->ok(), qPrintable(nginx->log()));
}

void TstDownloadRedirects::cleanupTestCase() {
    nginx.reset();
}

void TstDownloadRedirects::init() {
    QFile::remove(tmpPath());
    QFile::remove(logPath());
}

// 301 relative, 302 to the other address, 307 into https: each hop logged under its own
// banner, the final body alone in the file, the final address's parts for the filters,
// the typed address left in the URL box.
void TstDownloadRedirects::chainAcrossHostsAndIntoHttps() {
    const QString typed = "http://127.0.0.1/start";
    const QByteArray expected =
        curlRaw(typed, defaultHeaderLines(), {"--cacert", pki->caFile(), "-L"});
    QVERIFY(expected == finalBody);
    ErrorRecorder errors;
    Windows w;
    startDownload(typed);
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(readFile(tmpPath()) == expected);

    const QStringList log = logLines();
    const QStringList banners = log.filter("------<( ");
    QCOMPARE(banners, (QStringList{"------<( http://127.0.0.1/start )>------",
                                   "------<( http://127.0.0.1/step2 )>------",
                                   "------<( http://127.0.0.2/step3 )>------",
                                   "------<( https://localhost:8443/final.bin?x=1 )>------"}));
    for (const QString& banner : banners)
        QCOMPARE(log.value(log.indexOf(banner) + 1), QString("Connected."));
    QVERIFY(log.value(log.indexOf(banners.last()) + 2).startsWith("TLS 1.3, "));
    QVERIFY(log.contains("1> GET /step2 HTTP/1.1"));
    QVERIFY(log.contains("1> Host: 127.0.0.2"));
    QVERIFY(log.contains("3< HTTP/1.1 301 Moved Permanently"));
    QVERIFY(log.contains("3< Location: http://127.0.0.2/step3"));
    QVERIFY(log.contains("1> GET /final.bin?x=1 HTTP/1.1"));

    QCOMPARE(Main->RedirectCount(), 3);
    QCOMPARE(QString::fromStdString(Main->FirstUrl()), typed);
    QCOMPARE(QString::fromStdString(Main->FinalUrl()),
             QString("https://localhost:8443/final.bin?x=1"));
    QCOMPARE(QString::fromStdString(Main->FullUrl),
             QString("https://localhost:8443/final.bin?x=1"));
    QCOMPARE(QString::fromStdString(Main->Protocol), QString("https"));
    QCOMPARE(QString::fromStdString(Main->Host), QString("localhost:8443"));
    QCOMPARE(QString::fromStdString(Main->Path), QString("/"));
    QCOMPARE(QString::fromStdString(Main->FilePart), QString("final.bin?x=1"));
    QCOMPARE(QString::fromStdString(Main->PathNFile), QString("/final.bin?x=1"));
    QCOMPARE(Main->URL->text(), typed);
    QCOMPARE(Main->LHost->text(), QString("127.0.0.1"));
    QCOMPARE(lastRequest("tls").value(0), QString("GET /final.bin?x=1 HTTP/1.1"));
}

void TstDownloadRedirects::relativeAndAbsoluteLocations_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("request");
    QTest::newRow("307 ../") << "/rel/a/b"
                             << "one"
                             << "GET /rel/c/final.bin HTTP/1.1";
    QTest::newRow("301 dot segments") << "/dot"
                                      << "one"
                                      << "GET /d/final.bin HTTP/1.1";
    QTest::newRow("302 network path") << "/net"
                                      << "two"
                                      << "GET /final.bin HTTP/1.1";
    QTest::newRow("303 absolute path") << "/see-other"
                                       << "one"
                                       << "GET /final.bin HTTP/1.1";
}

void TstDownloadRedirects::relativeAndAbsoluteLocations() {
    QFETCH(QString, path);
    QFETCH(QString, site);
    QFETCH(QString, request);
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1" + path);
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(readFile(tmpPath()) == finalBody);
    QCOMPARE(Main->RedirectCount(), 1);
    QTRY_COMPARE(lastRequest(site).value(0), request);
}

// The tenth redirect is followed; the eleventh answer is the download, as it came.
void TstDownloadRedirects::loopEndsAtTheLimit() {
    const QString url = "http://127.0.0.1/loop";
    const QByteArray redirectPage = curlRaw(url);
    QVERIFY(redirectPage.contains("301 Moved Permanently"));
    const int before = nginx->requests("one").size();
    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), redirectPage);
    QCOMPARE(Main->RedirectCount(), 10);
    QCOMPARE(logLines().filter("------<( " + url + " )>------").size(), 11);
    QTRY_COMPARE(nginx->requests("one").size(), before + 11);
    // The line and the log say why the last redirect was not followed.
    QVERIFY2(WTD->Outcome->fullText().contains(" · too many redirects (10)"),
             qPrintable(WTD->Outcome->fullText()));
    QTRY_COMPARE(logLines().value(logLines().size() - 1),
                 QString("Ended: too many redirects (10)"));
}

void TstDownloadRedirects::credentialsReachTheTypedHostAlone_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("sent"); // Authorization, Cookie, Proxy-Authorization
    QTest::newRow("header box") << "http://127.0.0.1/creds"
                                << "Accept: */*\nAuthorization: Basic c2VjcmV0\nCookie: k=v\n"
                                   "Proxy-Authorization: Basic cHJveHk="
                                << QStringList{"Basic c2VjcmV0", "k=v", "Basic cHJveHk="};
    QTest::newRow("user info") << "http://u:pw@127.0.0.1/creds"
                               << "Accept: */*" << QStringList{"Basic dTpwdw==", "-", "-"};
}

// Typed host, then the other address (nothing), then the typed host and port again.
void TstDownloadRedirects::credentialsReachTheTypedHostAlone() {
    QFETCH(QString, url);
    QFETCH(QString, box);
    QFETCH(QStringList, sent);
    ErrorRecorder errors;
    Windows w;
    Main->Header->setPlainText(box);
    startDownload(url);
    QVERIFY(completed(15000));
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(readFile(tmpPath()) == finalBody);
    QCOMPARE(Main->RedirectCount(), 2);

    QTRY_COMPARE(lastRequest("one").value(0), QString("GET /final.bin HTTP/1.1"));
    const QStringList one = nginx->requests("one");
    const QStringList first = one.value(one.size() - 2).split('|');
    const QStringList last = one.last().split('|');
    const QStringList second = lastRequest("two");
    QCOMPARE(first.value(0), QString("GET /creds HTTP/1.1"));
    QCOMPARE(first.mid(2, 3), sent);
    QCOMPARE(second.value(0), QString("GET /creds-back HTTP/1.1"));
    QCOMPARE(second.mid(2, 3), (QStringList{"-", "-", "-"}));
    QCOMPARE(last.mid(2, 3), sent);
    // None of them in the clear in the log.
    const QByteArray log = readFile(logPath());
    for (const char* secret : {"c2VjcmV0", "k=v", "cHJveHk", "dTpwdw"})
        QVERIFY2(!log.contains(secret), secret);
}

// A hop that fails is handled as a first connection is: here a refused one waits for
// Cancel, the error naming the hop's address and the status line saying it ended.
void TstDownloadRedirects::refusedAfterARedirectWaitsForCancel() {
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/nowhere");
    QTRY_COMPARE_WITH_TIMEOUT(
        errors.errors,
        QStringList{"Erreur socket asynchrone 111\nConnection refused by "
                    "127.0.0.1 port 9: no program there accepts connections."},
        10000);
    QTest::qWait(100);
    QVERIFY(StatusForm->isVisible());
    QCOMPARE(StatusForm->Status->text(), QString("Connection ended: connection refused"));
    QVERIFY(!WTD->isVisible());
    QCOMPARE(Main->RedirectCount(), 1);
    QTest::keyClick(StatusForm, Qt::Key_Escape);
    QVERIFY(completed(1000));
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(0));
    QCOMPARE(logLines().filter("------<( ").size(), 2);
}

QTEST_MAIN(TstDownloadRedirects)
#include "tst_download_redirects.moc"
