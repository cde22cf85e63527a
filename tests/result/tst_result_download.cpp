// "Download Complete" and the viewer after real downloads, from a scripted server
// on 127.0.0.1:80: what the window knows of each download, and which file it may
// delete.
#include <QFileDialog>
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "qmtest.h"
#include "result/viewunit.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

// Presses Save as, accepts the name the dialog proposes in folder (a user pressing
// Enter there), and answers what was proposed.
QString saveAsProposed(const QString& folder) {
    QString proposed = "<no dialog>";
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog* d) {
        proposed = d->findChild<QLineEdit*>("fileNameEdit")->text();
        return folder.isEmpty() ? QString() : folder + "/" + proposed;
    };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    TWTD::RunDialog = previous;
    return proposed;
}

// A download of body from a scripted server, run to its completion.
void downloadWhole(const QByteArray& body, const QString& url) {
    ScriptedServer server(okResponse(body));
    QVERIFY(server.ok());
    startDownload(url);
    QVERIFY(completed());
}

// The size of the downloaded file at each showing of "Download Complete".
struct ShowingsOfWtd : QObject {
    QList<qint64> fileSizes;
    ShowingsOfWtd() { WTD->installEventFilter(this); }
    ~ShowingsOfWtd() override { WTD->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show)
            fileSizes << QFileInfo(tmpPath()).size();
        return false;
    }
};

} // namespace

class TstResultDownload : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(tmpPath()); }
    void closingAnOlderWindowKeepsTheRunningDownload();
    void anOlderWindowNeverOffersTheNextDownload();
    void serverTypeAndNameReachTheWindow();
    void theResponseNamesTheSavedFile_data();
    void theResponseNamesTheSavedFile();
    void aRedirectNamesTheFileByItsFinalAddress();
    void theVerdictComesFirst_data();
    void theVerdictComesFirst();
};

void TstResultDownload::closingAnOlderWindowKeepsTheRunningDownload() {
    ErrorRecorder errors;
    Windows w;
    downloadWhole("first", "http://127.0.0.1/first");
    QVERIFY(WTD->isVisible());
    QCOMPARE(readFile(tmpPath()), QByteArray("first"));

    // The next download arrives slowly: half its body, a pause, the rest.
    const QByteArray body = textBytes(200000);
    const QByteArray response = okResponse(body);
    ScriptedServer slow(response,
                        {"--pieces", QString::number(response.size() - 100000), "--pause", "2"});
    QVERIFY(slow.ok());
    startDownload("http://127.0.0.1/second");
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(tmpPath()).size(), qint64(100000), 10000);
    QVERIFY(StatusForm->isVisible());
    // "&Fermer" on the earlier window, while the body is still arriving.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!WTD->isVisible());
    QVERIFY(QFile::exists(tmpPath()));
    QVERIFY(completed());
    QCOMPARE(readFile(tmpPath()), body);
    QCOMPARE(errors.errors, QStringList());
    // The download's own window deletes it.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(tmpPath()));
}

void TstResultDownload::anOlderWindowNeverOffersTheNextDownload() {
    ErrorRecorder errors;
    Windows w;
    downloadWhole("first", "http://127.0.0.1/first.txt");
    QVERIFY(WTD->isVisible());
    // An address that cannot be fetched starts nothing: the window keeps its download.
    startDownload("ftp://127.0.0.1/first.txt");
    QCOMPARE(errors.errors.size(), 1);
    errors.errors.clear();
    QVERIFY(WTD->isVisible());
    QCOMPARE(readFile(tmpPath()), QByteArray("first"));

    // The next download arrives in two parts, seconds apart.
    ShowingsOfWtd showings;
    const QByteArray body = textBytes(64950);
    const QByteArray response = okResponse(body);
    ScriptedServer slow(
        response,
        {"--pieces", QString::number(response.size() - body.size() + 6000), "--pause", "2"});
    QVERIFY(slow.ok());
    startDownload("http://127.0.0.1/second.txt");
    // The earlier window went at the start: nothing of it can act on the new file.
    QVERIFY(!WTD->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(tmpPath()).size(), qint64(6000), 10000);
    QVERIFY(StatusForm->isVisible());
    QVERIFY(!WTD->isVisible());
    // A request to close it (from a window manager, say) deletes nothing.
    WTD->close();
    QVERIFY(QFile::exists(tmpPath()));
    QVERIFY(completed());
    QCOMPARE(readFile(tmpPath()), body);
    // Shown again once, by the completion, with the whole new file.
    QCOMPARE(showings.fileSizes, QList<qint64>{body.size()});
    QVERIFY(WTD->Outcome->fullText().startsWith("HTTP/1.1 200 OK"));

    // Its Save as now stores the new download whole, under the new name.
    QTemporaryDir saved;
    QString proposed;
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog* d) {
        proposed = d->findChild<QLineEdit*>("fileNameEdit")->text();
        return saved.filePath(proposed);
    };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    TWTD::RunDialog = previous;
    QCOMPARE(proposed, QString("second.txt"));
    QCOMPARE(readFile(saved.filePath("second.txt")), body);
    QCOMPARE(errors.errors, QStringList());
}

void TstResultDownload::serverTypeAndNameReachTheWindow() {
    ErrorRecorder errors;
    Windows w;
    const QByteArray source = "<html><body><b>the source of a page</b></body></html>";
    ScriptedServer server(okResponse(source, "Content-Type: text/plain; charset=utf-8\r\n"));
    QVERIFY(server.ok());
    startDownload("http://127.0.0.1/pages/My%20Page.html?lang=fr");
    QVERIFY(completed());

    // Save as proposes the URL's file part as a plain name.
    QCOMPARE(saveAsProposed(QString()), QString("My Page.html"));

    // The server said text: the viewer shows the page's source as text.
    QVERIFY(EnsureView()); // loaded on first use, as "Open..." does
    QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QVERIFY(loaded.wait(30000));
    QVariant type;
    TheView()->Viewer->page()->runJavaScript("document.contentType",
                                             QWebEngineScript::ApplicationWorld,
                                             [&](const QVariant& v) { type = v; });
    QTRY_COMPARE_WITH_TIMEOUT(type.toString(), QString("text/plain"), 10000);
    QCOMPARE(errors.errors, QStringList());
}

void TstResultDownload::theResponseNamesTheSavedFile_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("name");
    const QByteArray pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";
    QTest::newRow("Content-Disposition, UTF-8 filename*")
        << "http://127.0.0.1/get.php?id=7"
        << QByteArray("Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\r\n")
        << pdf << QString::fromUtf8("r\u00E9sum\u00E9.pdf");
    QTest::newRow("Content-Disposition, a climb to a dot-file")
        << "http://127.0.0.1/get.php"
        << QByteArray("Content-Disposition: attachment; filename=\"../../.bashrc\"\r\n")
        << QByteArray("echo owned\n") << "bashrc";
    QTest::newRow("a query that names a dot-file")
        << "http://127.0.0.1/report?next=/.bashrc" << QByteArray() << QByteArray("a report\n")
        << "report";
    QTest::newRow("no name at all: what the file holds")
        << "http://127.0.0.1/" << QByteArray() << pdf << "download.pdf";
}

void TstResultDownload::theResponseNamesTheSavedFile() {
    QFETCH(QString, url);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(QString, name);
    ErrorRecorder errors;
    Windows w;
    ScriptedServer server(okResponse(body, header));
    QVERIFY(server.ok());
    startDownload(url);
    QVERIFY(completed());
    // The name proposed is the one saved, and nowhere but in the folder chosen.
    QTemporaryDir folder;
    QCOMPARE(saveAsProposed(folder.path()), name);
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
    QCOMPARE(readFile(folder.path() + "/" + name), body);
    QCOMPARE(errors.errors, QStringList());
}

void TstResultDownload::aRedirectNamesTheFileByItsFinalAddress() {
    ErrorRecorder errors;
    Windows w;
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkpath("files"));
    QVERIFY(writeFile(root.path() + "/files/b.txt", "the file redirected to\n"));
    Nginx nginx(root.path(), "location = /docs/a.pdf { return 302 /files/b.txt; }");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    startDownload("http://127.0.0.1/docs/a.pdf");
    QVERIFY(completed());
    QCOMPARE(Main->RedirectCount(), 1);
    QCOMPARE(saveAsProposed(QString()), QString("b.txt"));
    QCOMPARE(errors.errors, QStringList());
}

// Every ending that is not a whole 2xx answer says so first: in the title and at the
// start of the outcome line; and Save as (Enter) never stores an error page or a part
// under the name of the file asked for.
void TstResultDownload::theVerdictComesFirst_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("response"); // empty: no server
    QTest::addColumn<QString>("end");         // "server", "cancel", "error"
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("lineStart");
    QTest::addColumn<QString>("proposed");
    const QByteArray pdf = "%PDF-1.4\n" + QByteArray(60000, 'x');
    const QByteArray page = "<html><body><h1>Not here</h1></body></html>";
    const auto answer = [&](const QByteArray& status, const QByteArray& type,
                            const QByteArray& body, qsizetype length) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" + body;
    };
    const QString url = "http://127.0.0.1/docs/report.pdf";
    const QString suffix = QString::fromUtf8(" \u2014 Download Complete");
    QTest::newRow("200 whole") << url << answer("200 OK", "application/pdf", pdf, pdf.size())
                               << "server"
                               << "Download Complete"
                               << "HTTP/1.1 200 OK · 58.6 KiB · application/pdf"
                               << "report.pdf";
    QTest::newRow("404") << url << answer("404 Not Found", "text/html", page, page.size())
                         << "server"
                         << "Not found (404)" + suffix
                         << "Not found (404): HTTP/1.1 404 Not Found · "
                         << "report (404 error page).html";
    QTest::newRow("500") << url
                         << answer("500 Internal Server Error", "text/html", page, page.size())
                         << "server"
                         << "Server error (500)" + suffix
                         << "Server error (500): HTTP/1.1 500 Internal Server Error · "
                         << "report (500 error page).html";
    QTest::newRow("incomplete") << url
                                << answer("200 OK", "application/pdf", pdf, pdf.size() + 1000)
                                << "server"
                                << "Incomplete" + suffix
                                << "Incomplete: HTTP/1.1 200 OK · 58.6 KiB of 59.6 KiB"
                                << "report (incomplete).pdf";
    QTest::newRow("cancelled") << url << answer("200 OK", "application/pdf", pdf, 100000)
                               << "cancel"
                               << "Cancelled" + suffix << "Cancelled after 58.6 KiB of 97.7 KiB"
                               << "report (incomplete).pdf";
    QTest::newRow("refused") << "http://127.0.0.1:9/docs/report.pdf" << QByteArray() << "cancel"
                             << "No answer" + suffix << "No answer: connection refused"
                             << "report (empty).pdf";
    QTest::newRow("lookup failure")
        << "http://nowhere.invalid/docs/report.pdf" << QByteArray() << "error"
        << "No answer" + suffix << "No answer: "
        << "report (empty).pdf";
}

void TstResultDownload::theVerdictComesFirst() {
    QFETCH(QString, url);
    QFETCH(QByteArray, response);
    QFETCH(QString, end);
    QFETCH(QString, title);
    QFETCH(QString, lineStart);
    QFETCH(QString, proposed);
    std::unique_ptr<ScriptedServer> server;
    if (!response.isEmpty()) {
        const qsizetype head = response.indexOf("\r\n\r\n") + 4;
        server = std::make_unique<ScriptedServer>(
            response, end == "cancel" ? QStringList{"--stall-at", QString::number(response.size())}
                                      : QStringList{"--pieces", QString::number(head)});
        QVERIFY(server->ok());
    }
    ErrorRecorder errors;
    Windows w;
    startDownload(url);
    if (end == "cancel") {
        if (server)
            QTRY_VERIFY_WITH_TIMEOUT(
                QFileInfo(tmpPath()).size() == response.size() - response.indexOf("%PDF"), 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 10000);
        QTest::keyClick(StatusForm, Qt::Key_Escape);
    }
    QVERIFY(completed());
    if (end == "error")
        QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 10000);
    QCOMPARE(WTD->windowTitle(), title);
    const QString line = WTD->Outcome->fullText();
    QVERIFY2(line.startsWith(lineStart), qPrintable(line));

    // Enter in the dialog takes the name proposed; the copy is stored under it.
    QTemporaryDir folder;
    QCOMPARE(saveAsProposed(folder.path()), proposed);
    QCOMPARE(readFile(folder.filePath(proposed)), readFile(tmpPath()));
    // Only a failed connection is said in a box as well.
    QCOMPARE(errors.errors.size(), response.isEmpty() ? 1 : 0);
}

QM_VIEWER_TEST_MAIN(TstResultDownload)

#include "tst_result_download.moc"
