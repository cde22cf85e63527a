// A download that goes wrong never leaves the user stuck or guessing: the error box (a
// real one, answered with Enter) says why in words; once it is answered, the status
// window, whose Annuler is the only way on, or "Download Complete" is in front with the
// focus; Esc then goes on.
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QWindow>
#include <QtTest>

#include "download/statusf.h"
#include "downloadtest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

bool activeIs(QWidget* window, int ms = 30000) {
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, ms);
}

QString activeName() {
    QWidget* w = QApplication::activeWindow();
    return w ? w->objectName() : QString("none");
}

// Esc as a user presses it: to whatever has the keyboard focus.
void pressEsc() {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus, "nothing has the keyboard focus");
    QTest::keyClick(focus, Qt::Key_Escape);
}

} // namespace

class TstNeverStuck : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(tmpPath()); }
    void keptAboveTheMainWindow();
    void errorBoxThenEsc_data();
    void errorBoxThenEsc();
    void emptyHostLeavesDownloadCompleteInFront();
    void blanksAroundTheAddress_data();
    void blanksAroundTheAddress();
};

// Where a window manager stacks windows, the status window and "Download Complete" stay
// above the main window, whatever gets activated.
void TstNeverStuck::keptAboveTheMainWindow() {
    Windows w;
    for (QWidget* window : {static_cast<QWidget*>(StatusForm), static_cast<QWidget*>(WTD)}) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->windowHandle());
        QCOMPARE(window->windowHandle()->transientParent(), Main->windowHandle());
        window->hide();
    }
}

void TstNeverStuck::errorBoxThenEsc_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("reset"); // a server that sends part of a body, then resets
    QTest::addColumn<QString>("box");
    // The status line once the box is answered; empty when the download has completed.
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("refused")
        << "http://127.0.0.1:9/x" << false
        << "^Erreur socket asynchrone 111\\nConnection refused by 127\\.0\\.0\\.1 "
           "port 9: no program there accepts connections\\.$"
        << "Connection ended: connection refused";
    QTest::newRow("reset") << "http://127.0.0.1/big" << true
                           << "^Erreur socket asynchrone 104\\nConnection reset by the server at "
                              "127\\.0\\.0\\.1 after [0-9.]+ (B|KiB) received\\.$"
                           << "Connection ended: connection reset by peer";
    QTest::newRow("lookup") << "http://no-such-host.invalid/x" << false
                            << "^Erreur socket : .+ \\(-?\\d+\\), avec l'API 'ASync Lookup'\\n"
                               "No address found for host no-such-host\\.invalid: .+\\.$"
                            << "";
}

void TstNeverStuck::errorBoxThenEsc() {
    QFETCH(QString, url);
    QFETCH(bool, reset);
    QFETCH(QString, box);
    QFETCH(QString, statusLine);
    const QByteArray response =
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + randomBytes(3000, 3);
    std::unique_ptr<ScriptedServer> server;
    if (reset) {
        server = std::make_unique<ScriptedServer>(
            response, QStringList{"--after", "reset", "--connections", "2"});
        QVERIFY(server->ok());
    }
    Questions boxes;
    boxes.byEnter = true;
    Windows w;
    // Twice: the second time from a main window the user has brought forward again.
    for (int round = 1; round <= 2; ++round) {
        // Asked until the window manager grants it, as a user clicks until a window comes.
        QVERIFY2(QTest::qWaitFor(
                     [] {
                         if (QApplication::activeWindow() == Main)
                             return true;
                         Main->raise();
                         Main->activateWindow();
                         return false;
                     },
                     10000),
                 qPrintable(activeName()));
        startDownload(url);
        QVERIFY(QTest::qWaitFor([&] { return boxes.texts.size() == round; }, 20000));
        QVERIFY2(QRegularExpression(box).match(boxes.texts.last()).hasMatch(),
                 qPrintable(boxes.texts.last()));

        if (!statusLine.isEmpty()) {
            // Answered: the status window is back in front with the focus, and says the
            // connection has ended; it no longer shows a speed.
            QVERIFY2(activeIs(StatusForm), qPrintable(activeName()));
            QVERIFY(StatusForm->isVisible());
            QVERIFY(!Main->isEnabled());
            QCOMPARE(StatusForm->Status->text(), statusLine);
            QVERIFY2(!StatusForm->Figures->text().contains("/s"),
                     qPrintable(StatusForm->Figures->text()));
            pressEsc();
        }
        QVERIFY(completed(20000));
        QVERIFY2(activeIs(WTD), qPrintable(activeName()));
        QCOMPARE(boxes.texts.size(), round);
    }
}

// The completion runs inside the start, before its error is shown: once the box is
// answered, the "Download Complete" it opened is in front, not under the main window.
void TstNeverStuck::emptyHostLeavesDownloadCompleteInFront() {
    Questions boxes;
    boxes.byEnter = true;
    Windows w;
    // Where a window manager runs, the new main window is given the focus in its own time.
    Main->raise();
    Main->activateWindow();
    QVERIFY(activeIs(Main));
    startDownload("http://");
    QCOMPARE(boxes.texts, QStringList{"Aucune adresse spécifiée"});
    QVERIFY(WTD->isVisible());
    QVERIFY2(activeIs(WTD), qPrintable(activeName()));
}

void TstNeverStuck::blanksAroundTheAddress_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("requestLine");
    QTest::newRow("space before") << " http://127.0.0.1/x" << QByteArray("GET /x HTTP/1.1");
    QTest::newRow("space after") << "http://127.0.0.1/x " << QByteArray("GET /x HTTP/1.1");
    QTest::newRow("tab around, blank inside")
        << "\thttp://127.0.0.1/a b\t" << QByteArray("GET /a%20b HTTP/1.1");
    QTest::newRow("control character inside")
        << "http://127.0.0.1/a\x01z" << QByteArray("GET /a%01z HTTP/1.1");
}

// Blanks around the address are dropped before it is split, shown and sent; a blank or a
// control character inside never goes out raw.
void TstNeverStuck::blanksAroundTheAddress() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, requestLine);
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    Main->URL->setText(typed);
    QCOMPARE(Main->LProtocol->text(), QString("http"));
    QCOMPARE(Main->LHost->text(), QString("127.0.0.1"));
    QTest::mouseClick(Main->GO, Qt::LeftButton);
    QVERIFY(completed(20000));
    QCOMPARE(errors.errors, QStringList());
    const QByteArray request = server.request();
    QCOMPARE(request.left(request.indexOf("\r\n")), requestLine);
    QVERIFY(request.contains("\r\nHost: 127.0.0.1\r\n"));
    QCOMPARE(readFile(tmpPath()), QByteArray("ok"));
}

QTEST_MAIN(TstNeverStuck)
#include "tst_never_stuck.moc"
