// Downloads through a real proxy (tinyproxy, run here in the test's network namespace),
// chosen from the environment as curl chooses it, with curl as the oracle reading the
// same environment: http through the proxy, https through its tunnel, no_proxy, the
// proxy's credentials, and the errors that name it.
#include <QLabel>
#include <QScopeGuard>
#include <QtTest>

#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "tlspeers.h"

using namespace qmtest;

namespace {

// tinyproxy on 127.0.0.1:port, in the foreground, its log kept; with a user and password
// when auth is given ("user pa55").
class Tinyproxy {
public:
    Tinyproxy(int port, const QString& auth = QString()) {
        QString conf = QString("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\n"
                               "Allow 127.0.0.1\nLogLevel Connect\nDisableViaHeader Yes\n")
                           .arg(port);
        if (!auth.isEmpty())
            conf += "BasicAuth " + auth + "\n";
        writeFile(dir_.path() + "/tinyproxy.conf", conf.toUtf8());
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start("tinyproxy", {"-d", "-c", dir_.path() + "/tinyproxy.conf"});
        ok_ = proc_.waitForStarted(10000) && waitForPort(port);
    }
    ~Tinyproxy() {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ok() const { return ok_; }
    // What it logged so far.
    QString log() {
        text_ += QString::fromUtf8(proc_.readAll());
        return text_;
    }

private:
    QTemporaryDir dir_;
    QProcess proc_;
    QString text_;
    bool ok_ = false;
};

const char* const ProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                      "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

void clearProxies() {
    for (const char* v : ProxyVariables)
        qunsetenv(v);
}

} // namespace

class TstDownloadProxy : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<NginxSites> nginx;
    std::unique_ptr<Tinyproxy> open;
    std::unique_ptr<Tinyproxy> guarded;
    QByteArray body;

    QStringList lastRequest(const QString& site) const {
        return nginx->requests(site).value(nginx->requests(site).size() - 1).split('|');
    }
    // Downloads url through the windows: it ends without an error, with curl's copy (under
    // the same environment) in the file.
    void downloadsAsCurl(const QString& url) {
        const QByteArray expected = curlRaw(url, defaultHeaderLines(), {"--cacert", pki->caFile()});
        QVERIFY(expected == body);
        ErrorRecorder errors;
        Windows w;
        startDownload(url);
        QVERIFY(completed());
        QCOMPARE(errors.errors, QStringList());
        QVERIFY(readFile(tmpPath()) == expected);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup() { clearProxies(); }
    void httpThroughTheProxy();
    void httpsThroughItsTunnel();
    void noProxyGoesDirect_data();
    void noProxyGoesDirect();
    void credentialsForTheProxyAlone();
    void proxyErrorsNameIt_data();
    void proxyErrorsNameIt();
};

void TstDownloadProxy::initTestCase() {
    pki = std::make_unique<TestPki>();
    QVERIFY2(pki->ok(), qPrintable(pki->errors()));
    qputenv("SSL_CERT_FILE", pki->caFile().toLocal8Bit());
    qputenv("SSL_CERT_DIR", "/nonexistent");
    root = std::make_unique<QTemporaryDir>();
    body = randomBytes(300000, 17);
    QVERIFY(writeFile(root->path() + "/page.bin", body));
    const QString servers = QString(R"(
    server {
        listen 127.0.0.1:80;
        root %1;
        access_log %P/logs/plain.log requests;
    }
)")
                                .arg(root->path()) +
                            tlsSite(*pki, "good", 8443, root->path(), "tls");
    nginx = std::make_unique<NginxSites>(servers, QList<int>{80, 8443});
    QVERIFY2(nginx->ok(), qPrintable(nginx->log()));
    open = std::make_unique<Tinyproxy>(3128);
    QVERIFY2(open->ok(), qPrintable(open->log()));
    guarded = std::make_unique<Tinyproxy>(3129, "user pa55");
    QVERIFY2(guarded->ok(), qPrintable(guarded->log()));
}

void TstDownloadProxy::cleanupTestCase() {
    guarded.reset();
    open.reset();
    nginx.reset();
}

void TstDownloadProxy::init() {
    clearProxies();
    QFile::remove(tmpPath());
    QFile::remove(logPath());
}

// http: the whole address goes to the proxy, which fetches it; the status line names it.
void TstDownloadProxy::httpThroughTheProxy() {
    qputenv("http_proxy", "http://127.0.0.1:3128");
    const QString url = "http://127.0.0.1/page.bin";
    const QByteArray expected = curlRaw(url);
    QVERIFY(expected == body);
    const int before = open->log().count("GET http://127.0.0.1/page.bin HTTP/1.1");
    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    QCOMPARE(StatusForm->Status->text(),
             QString("Connecting to 127.0.0.1 through the proxy 127.0.0.1:3128..."));
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(readFile(tmpPath()) == expected);
    const QStringList log = logLines();
    QVERIFY(log.contains("1> GET http://127.0.0.1/page.bin HTTP/1.1"));
    QVERIFY(log.contains("1> Host: 127.0.0.1"));
    QTRY_COMPARE(open->log().count("GET http://127.0.0.1/page.bin HTTP/1.1"), before + 2);
}

// https: CONNECT, then TLS with the server inside the tunnel, its certificate checked.
void TstDownloadProxy::httpsThroughItsTunnel() {
    qputenv("https_proxy", "http://127.0.0.1:3128");
    downloadsAsCurl("https://localhost:8443/page.bin");
    if (QTest::currentTestFailed())
        return;
    const QStringList log = logLines();
    const qsizetype connect = log.indexOf("1> CONNECT localhost:8443 HTTP/1.1");
    QVERIFY(connect > 0);
    QCOMPARE(log.value(connect + 1), QString("1> Host: localhost:8443"));
    QVERIFY(log.value(connect + 3).contains(" 200 "));
    const qsizetype tls = log.indexOf(QRegularExpression("^TLS 1\\.[23], .*CN=localhost$"));
    QVERIFY(tls > connect);
    QCOMPARE(log.value(tls - 1), QString("Connected."));
    QCOMPARE(log.value(tls + 1), QString("1> GET /page.bin HTTP/1.1"));
    QVERIFY(open->log().contains("CONNECT localhost:8443 HTTP/1.1"));
    QCOMPARE(lastRequest("tls").value(0), QString("GET /page.bin HTTP/1.1"));
}

void TstDownloadProxy::noProxyGoesDirect_data() {
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<QString>("url");
    QTest::newRow("address") << "example.org, 127.0.0.1"
                             << "http://127.0.0.1/page.bin";
    QTest::newRow("name under a suffix, https") << ".localhost"
                                                << "https://localhost:8443/page.bin";
    QTest::newRow("*") << "*"
                       << "http://127.0.0.1/page.bin";
}

// The proxy set is nothing that listens: a download that tried it would fail.
void TstDownloadProxy::noProxyGoesDirect() {
    QFETCH(QString, noProxy);
    QFETCH(QString, url);
    qputenv("http_proxy", "http://127.0.0.1:9");
    qputenv("https_proxy", "http://127.0.0.1:9");
    qputenv("no_proxy", noProxy.toLocal8Bit());
    downloadsAsCurl(url);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!logLines().filter("CONNECT").size());
}

// The proxy's user and password go to the proxy alone (inside the tunnel the server gets
// none), and never into the log in clear.
void TstDownloadProxy::credentialsForTheProxyAlone() {
    qputenv("http_proxy", "http://user:pa55@127.0.0.1:3129");
    qputenv("https_proxy", "http://user:pa55@127.0.0.1:3129");
    ErrorRecorder errors;
    Windows w;
    for (const QString url : {"http://127.0.0.1/page.bin", "https://localhost:8443/page.bin"}) {
        startDownload(url);
        QVERIFY(completed());
        QCOMPARE(errors.errors, QStringList());
        QVERIFY(readFile(tmpPath()) == body);
    }
    QCOMPARE(lastRequest("tls").value(4), QString("-"));
    const QStringList log = logLines();
    QCOMPARE(log.filter("Proxy-Authorization").size(), 2);
    QCOMPARE(log.filter("Proxy-Authorization"),
             QStringList({"1> Proxy-Authorization: ********", "1> Proxy-Authorization: ********"}));
    const QByteArray text = readFile(logPath());
    QVERIFY(!text.contains("pa55") && !text.contains("dXNlcjpwYTU1"));
}

void TstDownloadProxy::proxyErrorsNameIt_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error"); // the message box
    QTest::addColumn<QString>("line");  // the outcome after Cancel
    QTest::newRow("refused") << "http://127.0.0.1:9"
                             << "http://127.0.0.1/page.bin"
                             << "Erreur socket asynchrone 111 (proxy 127.0.0.1:9)\nConnection "
                                "refused by 127.0.0.1 port 9: no program there accepts "
                                "connections."
                             << "No answer: connection refused (proxy 127.0.0.1:9)";
    QTest::newRow("tunnel refused") << "http://127.0.0.1:3129"
                                    << "https://localhost:8443/page.bin"
                                    << "The download was stopped: the proxy 127.0.0.1:3129 did "
                                       "not open a tunnel to localhost: it answered HTTP/1.0 407 "
                                       "Proxy Authentication Required."
                                    << "No answer: the proxy 127.0.0.1:3129 did not open a "
                                       "tunnel to localhost: it answered HTTP/1.0 407 Proxy "
                                       "Authentication Required";
}

void TstDownloadProxy::proxyErrorsNameIt() {
    QFETCH(QString, proxy);
    QFETCH(QString, url);
    QFETCH(QString, error);
    QFETCH(QString, line);
    qputenv("http_proxy", proxy.toLocal8Bit());
    qputenv("https_proxy", proxy.toLocal8Bit());
    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors, QStringList{error}, 10000);
    if (StatusForm->isVisible())
        QTest::keyClick(StatusForm, Qt::Key_Escape);
    QVERIFY(completed());
    QCOMPARE(WTD->Outcome->fullText(), line);
}

QTEST_MAIN(TstDownloadProxy)
#include "tst_download_proxy.moc"
