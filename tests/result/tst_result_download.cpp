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

QByteArray answer(const QByteArray& body, const QByteArray& extra = QByteArray()) {
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// A download of body from a scripted server, run to its completion.
void downloadWhole(const QByteArray& body, const QString& url) {
    ScriptedServer server(answer(body));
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
};

void TstResultDownload::closingAnOlderWindowKeepsTheRunningDownload() {
    ErrorRecorder errors;
    Windows w;
    downloadWhole("first", "http://127.0.0.1/first");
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
    const QByteArray response = answer(body);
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
