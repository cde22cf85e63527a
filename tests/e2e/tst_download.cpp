// Whole downloads through the real windows against real servers on 127.0.0.1:80.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <netdb.h>

#include "download/statusf.h"
#include "downloadtest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"
#include "textutil/progdir.h"
#include "textutil/translog.h"

using namespace qmtest;

class TstDownload : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(tmpPath()); }
    void nginxMatchesCurl_data();
    void nginxMatchesCurl();
    void pythonHttpServerClosesAfterAnswer();
    void requestAndLogOnTheWire();
    void headerSplitAcrossReads();
    void typedCredentialsMasked();
    void cancelMidBody();
    void refusedThenCancel();
    void unknownHost();
    void emptyHost();
    void longUrlIsCut();
    void twoDownloadsInARow();
};

void TstDownload::nginxMatchesCurl_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("chunked");
    QTest::newRow("binary with length") << "data.bin" << randomBytes(300000, 1) << false;
    QTest::newRow("empty file") << "empty.bin" << QByteArray() << false;
    QTest::newRow("html gzip chunked") << "gz/page.html" << textBytes(200000) << true;
    QTest::newRow("small gzip chunked") << "gz/small.html" << QByteArray("<p>hi</p>\r\n") << true;
}

// nginx keeps the connection alive for a minute after each answer: the download must
// end by the answer's own framing, and the file must hold the body exactly as sent.
void TstDownload::nginxMatchesCurl() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, chunked);
    QTemporaryDir root;
    QDir().mkpath(root.path() + "/gz");
    QVERIFY(writeFile(root.path() + "/" + file, content));
    Nginx nginx(root.path(), "location /gz/ { gzip on; gzip_min_length 1; }");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    const QString url = "http://127.0.0.1/" + file;
    const QByteArray expected = curlRaw(url);
    if (QTest::currentTestFailed())
        return;
    if (!chunked)
        QCOMPARE(expected, content);

    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    QVERIFY(!Main->isEnabled());
    QVERIFY(completed(20000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), expected);
    QCOMPARE(Main->State, 3);
    if (chunked) {
        QCOMPARE(QByteArray::fromStdString(Main->TransferEncoding), QByteArray("chunked"));
        QCOMPARE(Main->ContentLength, -1);
    } else {
        QCOMPARE(Main->ContentLength, content.size());
        QCOMPARE(QByteArray::fromStdString(Main->TransferEncoding), QByteArray());
    }
}

void TstDownload::pythonHttpServerClosesAfterAnswer() {
    QTemporaryDir root;
    const QByteArray content = textBytes(70000);
    QVERIFY(writeFile(root.path() + "/a.txt", content));
    PythonHttpServer server(root.path());
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/a.txt");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), content);
}

// The request as sent and the records of the log, byte for byte.
void TstDownload::requestAndLogOnTheWire() {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/dir/file.html");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(server.request(), QByteArray("GET /dir/file.html HTTP/1.1\r\n"
                                          "Host: 127.0.0.1\r\n"
                                          "Accept: */*\r\n"
                                          "Accept-Language: fr\r\n"
                                          "Accept-Encoding: gzip, deflate\r\n"
                                          "User-Agent: Quillomere\r\n"
                                          "Connection: Keep-Alive\r\n"
                                          "\r\n"));
    const QStringList expected = {
        "------<( http://127.0.0.1/dir/file.html )>------",
        "Connected.",
        "1> GET /dir/file.html HTTP/1.1",
        "1> Host: 127.0.0.1",
        "1> Accept: */*",
        "1> Accept-Language: fr",
        "1> Accept-Encoding: gzip, deflate",
        "1> User-Agent: Quillomere",
        "1> Connection: Keep-Alive",
        "1> ",
        "3< HTTP/1.1 200 OK",
        "3< Content-Length: 5",
        "3< ",
        "3< hello",
    };
    QCOMPARE(logLines(), expected);
    QCOMPARE(readFile(tmpPath()), QByteArray("hello"));
}

// The header and its blank line cut across reads anywhere: nothing of the body is lost,
// each header line is logged once, whole.
void TstDownload::headerSplitAcrossReads() {
    const QByteArray body = textBytes(3000);
    const QByteArray response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Cuts inside a line, inside the CR LF CR LF, and right after it.
    ScriptedServer server(response,
                          {"--pieces", "10,30,2,1,1,5", "--pause", "0.05", "--after", "keep"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    Main->Header->setPlainText("Authorization: Basic c2VjcmV0\nX-Empty:");
    startDownload("http://127.0.0.1/x");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), body);
    const QStringList log = logLines();
    QVERIFY(log.contains("2< HTTP/1.1 200 OK"));
    QVERIFY(log.contains("2< Content-Type: text/plain"));
    QCOMPARE(log.filter("Content-Type").size(), 1);
    // Credentials never reach the log in the clear.
    QVERIFY(log.contains("1> Authorization: ********"));
    QVERIFY(!readFile(logPath()).contains("c2VjcmV0"));
    QVERIFY(server.request().contains("Authorization: Basic c2VjcmV0\r\nX-Empty:\r\n\r\n"));
}

// Credential lines as a user may type them (any letter case, blanks or a tab before
// the colon) go out as typed, and their values never reach the log.
void TstDownload::typedCredentialsMasked() {
    const QList<QPair<QString, QString>> typedAndLogged = {
        {"Authorization: Basic c2VjcmV0", "Authorization: ********"},
        {"authorization:Basic c2VjcmV0", "authorization: ********"},
        {"Authorization\t: Basic c2VjcmV0", "Authorization\t: ********"},
        {"Proxy-Authorization: Bearer c2VjcmV0", "Proxy-Authorization: ********"},
        {"PROXY-authorization  : c2VjcmV0", "PROXY-authorization  : ********"},
        {"Cookie : a=c2VjcmV0", "Cookie : ********"},
        {"cOOKIE\t \t: a=c2VjcmV0; b=1", "cOOKIE\t \t: ********"},
        {"Set-Cookie: a=c2VjcmV0", "Set-Cookie: ********"},
        {"Cookie:", "Cookie: ********"},
        // Folded continuations of a credential line are credentials too.
        {"  b=c2VjcmV0", " ********"},
        {"\tc=c2VjcmV0", " ********"},
        // Other names stay readable, continuations included.
        {"X-Cookie: visible", "X-Cookie: visible"},
        {"Cookies : visible", "Cookies : visible"},
        {"Authorization-Hint: visible", "Authorization-Hint: visible"},
        {" still visible", " still visible"},
    };
    QStringList typed, logged = {"1> GET /c HTTP/1.1", "1> Host: 127.0.0.1"};
    for (const auto& [line, record] : typedAndLogged) {
        typed << line;
        logged << "1> " + record;
    }
    logged << "1> ";
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    Main->Header->setPlainText(typed.join('\n'));
    startDownload("http://127.0.0.1/c");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(
        server.request(),
        ("GET /c HTTP/1.1\r\nHost: 127.0.0.1\r\n" + typed.join("\r\n") + "\r\n\r\n").toLatin1());
    const QStringList log = logLines();
    QCOMPARE(log.filter(QRegularExpression("^1> ")), logged);
    QVERIFY(!readFile(logPath()).contains("c2VjcmV0"));
}

void TstDownload::cancelMidBody() {
    const QByteArray body = randomBytes(50000, 7);
    const QByteArray response =
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body; // announces more than it sends
    ScriptedServer server(response, {"--stall-at", QString::number(response.size())});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/big");
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(tmpPath()).size(), qint64(body.size()), 20000);
    QVERIFY(StatusForm->isVisible());
    QCOMPARE(StatusForm->Status->text(), QString("Receiving file..."));
    QVERIFY(!WTD->isVisible());
    QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    QVERIFY(completed(1000));
    QCOMPARE(readFile(tmpPath()), body);
    QCOMPARE(errors.errors, QStringList());
}

void TstDownload::refusedThenCancel() {
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/nothing-listens");
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 10000);
    QCOMPARE(errors.errors.first(), QString("Erreur socket asynchrone 111\nConnection refused by "
                                            "127.0.0.1 port 80: no program there accepts "
                                            "connections."));
    QTest::qWait(100);
    // Left for Cancel: the status line says the connection has ended.
    QVERIFY(StatusForm->isVisible());
    QCOMPARE(StatusForm->Status->text(), QString("Connection ended: connection refused"));
    QVERIFY(!Main->isEnabled());
    QVERIFY(!WTD->isVisible());
    QTest::keyClick(StatusForm, Qt::Key_Escape);
    QVERIFY(completed(1000));
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(0));
    QVERIFY(QFileInfo::exists(tmpPath()));
    QCOMPARE(Main->State, 1);
}

// The resolver's own text and code, as getaddrinfo gives them for the same name.
void TstDownload::unknownHost() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int code = getaddrinfo("no-such-host.invalid", nullptr, &hints, &list);
    QVERIFY(code != 0);
    ErrorRecorder errors;
    Windows w;
    startDownload("http://no-such-host.invalid/x");
    QVERIFY(completed(20000));
    QCOMPARE(
        errors.errors,
        QStringList{QString("Erreur socket : %1 (%2), avec l'API 'ASync Lookup'\nNo address "
                            "found for host no-such-host.invalid: %3")
                        .arg(QString::fromLocal8Bit(gai_strerror(code)))
                        .arg(code)
                        .arg(code == EAI_AGAIN ? "no name server answered (is the network up?)."
                                               : "no such name is known.")});
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(0));
}

void TstDownload::emptyHost() {
    ErrorRecorder errors;
    Windows w;
    QVERIFY(writeFile(tmpPath(), "earlier"));
    startDownload("http://");
    QCOMPARE(errors.errors, QStringList({"Aucune adresse spécifiée"}));
    // The completion ran over whatever lay at the path; nothing was started or logged.
    QVERIFY(WTD->isVisible());
    QVERIFY(Main->isEnabled());
    QVERIFY(!StatusForm->isVisible());
    QCOMPARE(readFile(tmpPath()), QByteArray("earlier"));
    QVERIFY(!QFileInfo::exists(logPath()));
    QCOMPARE(Main->State, 0);
}

void TstDownload::longUrlIsCut() {
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    const QString url = "http://127.0.0.1/" + QString(300, 'p');
    startDownload(url);
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(logLines().value(0), "------<( " + url.left(255) + " )>------");
    // The stored path-and-file is cut to 255 bytes and sent so; the label shows it whole.
    const QByteArray target = "/" + QByteArray(254, 'p');
    QVERIFY(server.request().startsWith("GET " + target + " HTTP/1.1\r\n"));
    QCOMPARE(Main->LPathNFile->text(), "/" + QString(300, 'p'));
}

void TstDownload::twoDownloadsInARow() {
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/long.bin", randomBytes(20000, 3)));
    QVERIFY(writeFile(root.path() + "/short.bin", "short"));
    Nginx nginx(root.path());
    QVERIFY(nginx.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/long.bin");
    QVERIFY(completed());
    QCOMPARE(QFileInfo(tmpPath()).size(), qint64(20000));
    startDownload("http://127.0.0.1/short.bin");
    QVERIFY(completed());
    QCOMPARE(readFile(tmpPath()), QByteArray("short"));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(logLines().filter("------<( ").size(), 2);
}

QTEST_MAIN(TstDownload)
#include "tst_download.moc"
