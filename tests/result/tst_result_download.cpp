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
#include "qmtest.h"
#include "result/viewunit.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

QByteArray answer(const QByteArray& body, const QByteArray& extra = QByteArray()) {
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace

class TstResultDownload : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(tmpPath()); }
    void closingAnOlderWindowKeepsTheRunningDownload();
    void serverTypeAndNameReachTheWindow();
};

void TstResultDownload::closingAnOlderWindowKeepsTheRunningDownload() {
    ErrorRecorder errors;
    Windows w;
    {
        ScriptedServer first(answer("first"));
        QVERIFY(first.ok());
        startDownload("http://127.0.0.1/first");
        QVERIFY(completed());
    }
    QVERIFY(WTD->isVisible());
    QCOMPARE(readFile(tmpPath()), QByteArray("first"));

    // The next download arrives slowly: half its body, a pause, the rest.
    const QByteArray body = textBytes(200000);
    const QByteArray response = answer(body);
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

void TstResultDownload::serverTypeAndNameReachTheWindow() {
    ErrorRecorder errors;
    Windows w;
    const QByteArray source = "<html><body><b>the source of a page</b></body></html>";
    ScriptedServer server(answer(source, "Content-Type: text/plain; charset=utf-8\r\n"));
    QVERIFY(server.ok());
    startDownload("http://127.0.0.1/pages/My%20Page.html?lang=fr");
    QVERIFY(completed());

    // Save as proposes the URL's file part as a plain name.
    QString proposed = "<no dialog>";
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog* d) {
        proposed = d->findChild<QLineEdit*>("fileNameEdit")->text();
        return QString();
    };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    TWTD::RunDialog = previous;
    QCOMPARE(proposed, QString("My Page.html"));

    // The server said text: the viewer shows the page's source as text.
    QSignalSpy loaded(View->Viewer, &QWebEngineView::loadFinished);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QVERIFY(loaded.wait(30000));
    QVariant type;
    View->Viewer->page()->runJavaScript("document.contentType", QWebEngineScript::ApplicationWorld,
                                        [&](const QVariant& v) { type = v; });
    QTRY_COMPARE_WITH_TIMEOUT(type.toString(), QString("text/plain"), 10000);
    QCOMPARE(errors.errors, QStringList());
}

int main(int argc, char** argv) {
    // The web engine shares its GL context with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TstResultDownload test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_result_download.moc"
