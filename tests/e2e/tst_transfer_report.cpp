// What a user follows of a transfer through the real windows, against real servers on
// 127.0.0.1:80: the figures in the status window while the body arrives, and the
// outcome line of "Download Complete".
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "download/logguard.h"
#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "plugintest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

// Lines of a page, cut to n bytes.
QByteArray htmlBytes(qsizetype n) {
    const QByteArray line = "<p>The quick brown fox jumps over the lazy dog. 0123456789</p>\r\n";
    QByteArray b;
    b.reserve(n + line.size());
    while (b.size() < n)
        b += line;
    b.truncate(n);
    return b;
}

// The tooltip's text as the user reads it (it is escaped markup).
QString tooltipText(const QWidget* w) {
    QTextDocument d;
    d.setHtml(w->toolTip());
    return d.toPlainText();
}

struct Update {
    qint64 ms;
    QString text;
    quint64 bytes;
    int bar;
    int barMax;
    bool statusShown;
};

} // namespace

class TstTransferReport : public QObject {
    Q_OBJECT
private slots:
    void init() { QFile::remove(tmpPath()); }
    void figuresFollowARateLimitedBody();
    void outcomeLine_data();
    void outcomeLine();
    void statusLineIsPlainText();
    void emptyHostAfterADownload();
    void logStopsTakingBodyLinesWhenItsDiskRunsLow();
    void digestsChecked_data();
    void digestsChecked();
};

// 20 MB at 8 MB/s: the figures change while the body arrives, never more than about
// ten times a second, and end at the exact byte count.
void TstTransferReport::figuresFollowARateLimitedBody() {
    constexpr qint64 size = 20000000;
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/big.bin", QByteArray(size, 'x')));
    Nginx nginx(root.path(), "limit_rate 8m;");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;

    QList<Update> updates;
    QElapsedTimer clock;
    connect(StatusForm, &TStatusForm::FiguresShown, this, [&] {
        updates.append({clock.elapsed(), StatusForm->Figures->text(), StatusForm->Meter().Bytes(),
                        StatusForm->Progress->value(), StatusForm->Progress->maximum(),
                        StatusForm->isVisible()});
    });
    clock.start();
    startDownload("http://127.0.0.1/big.bin");
    QCOMPARE(StatusForm->Figures->text(), QString());
    QCOMPARE(StatusForm->Progress->value(), 0);
    QVERIFY(completed(30000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(QFileInfo(tmpPath()).size(), size);

    // Updates came during the body, with growing counts and changing texts.
    QVERIFY2(updates.size() >= 10, qPrintable(QString::number(updates.size())));
    QSet<QString> texts;
    int during = 0;
    for (qsizetype i = 0; i < updates.size(); ++i) {
        const Update& u = updates[i];
        texts.insert(u.text);
        if (u.bytes > 0 && u.bytes < quint64(size))
            ++during;
        if (i > 0)
            QVERIFY(u.bytes >= updates[i - 1].bytes);
        QVERIFY2(u.text.contains(" of 19.1 MiB · "), qPrintable(u.text));
        QCOMPARE(u.barMax, 1000);
    }
    QVERIFY2(during >= 8, qPrintable(QString::number(during)));
    QVERIFY(texts.size() >= 8);
    const Update& mid = updates[updates.size() / 2];
    QVERIFY2(mid.text.contains(QRegularExpression("^[0-9.]+ MiB of 19\\.1 MiB · [0-9.]+ MiB/s · "
                                                  "[0-9]+ s left$")),
             qPrintable(mid.text));
    QVERIFY(mid.bar > 0 && mid.bar < 1000);
    // The speed shown is the limit the server keeps, give or take its bursts.
    const double speed = StatusForm->Meter().Speed();
    QVERIFY2(speed > 4e6 && speed < 16e6, qPrintable(QString::number(speed)));

    // The last update is the final count, shown before the status window goes; then the
    // figures stop.
    const Update& last = updates.last();
    QVERIFY(last.statusShown);
    QCOMPARE(last.bytes, quint64(size));
    QCOMPARE(StatusForm->Meter().Bytes(), quint64(size));
    QVERIFY2(last.text.startsWith("19.1 MiB of 19.1 MiB · "), qPrintable(last.text));
    QVERIFY2(last.text.endsWith(" · 0 s left"), qPrintable(last.text));
    QCOMPARE(last.bar, 1000);
    const qsizetype shown = updates.size();
    QTest::qWait(300);
    QCOMPARE(updates.size(), shown);

    // Never more than about ten a second: at most 15 in any second.
    for (qsizetype i = 0; i < updates.size(); ++i) {
        qsizetype inSecond = 0;
        for (qsizetype j = i; j < updates.size() && updates[j].ms < updates[i].ms + 1000; ++j)
            ++inSecond;
        QVERIFY2(
            inSecond <= 15,
            qPrintable(
                QString("%1 updates in the second after %2 ms").arg(inSecond).arg(updates[i].ms)));
    }
    QCOMPARE(WTD->Outcome->fullText(), QString("HTTP/1.1 200 OK · 19.1 MiB · "
                                               "application/octet-stream"));
}

void TstTransferReport::outcomeLine_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected"); // %1: the size of nginx's own page
    QTest::newRow("200") << "200"
                         << "HTTP/1.1 200 OK · 1.2 MiB · text/html";
    QTest::newRow("404") << "404"
                         << "Not found (404): HTTP/1.1 404 Not Found · %1 B · text/html";
    QTest::newRow("cancel") << "cancel"
                            << "Cancelled after 48.8 KiB of 97.7 KiB";
    QTest::newRow("refused") << "refused"
                             << "No answer: connection refused";
}

void TstTransferReport::outcomeLine() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/page.html", htmlBytes(1258291)));
    std::unique_ptr<Nginx> nginx;
    std::unique_ptr<ScriptedServer> scripted;
    if (kind == "200" || kind == "404") {
        nginx = std::make_unique<Nginx>(root.path());
        QVERIFY(nginx->ok());
    }
    if (kind == "404") {
        const QByteArray page = curlRaw("http://127.0.0.1/missing");
        QVERIFY(page.size() > 0 && page.size() < 1024);
        expected = expected.arg(page.size());
    }
    if (kind == "cancel") {
        // Announces 100000 bytes, sends 50000, then waits.
        const QByteArray response =
            "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(50000, 'c');
        scripted = std::make_unique<ScriptedServer>(
            response, QStringList{"--stall-at", QString::number(response.size())});
        QVERIFY(scripted->ok());
    }

    ErrorRecorder errors;
    Windows w;
    startDownload(kind == "404" ? "http://127.0.0.1/missing" : "http://127.0.0.1/page.html");
    if (kind == "cancel") {
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(tmpPath()).size(), qint64(50000), 20000);
        QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    } else if (kind == "refused") {
        QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 10000);
        QTest::qWait(100);
        QVERIFY(!WTD->isVisible());
        QTest::keyClick(StatusForm, Qt::Key_Escape);
    }
    QVERIFY(completed());

    QCOMPARE(WTD->Outcome->fullText(), expected);
    QCOMPARE(tooltipText(WTD->Outcome), expected);
    QVERIFY(WTD->Outcome->isVisible());
    QCOMPARE(WTD->Outcome->textFormat(), Qt::PlainText);
    // Under the controls, as wide as the window allows.
    QVERIFY(WTD->Outcome->geometry().top() >= WTD->OpenWith->geometry().bottom());
    QVERIFY(WTD->Outcome->geometry().bottom() < WTD->height());
    QCOMPARE(WTD->Outcome->width(), WTD->width() - 16);
    // Too narrow for its text in two lines, it is cut in the middle; the tooltip keeps
    // the whole.
    WTD->resize(100, WTD->height());
    const QString shown = WTD->Outcome->text();
    QVERIFY2(shown.size() < expected.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(expected.startsWith(shown.section(QChar(0x2026), 0, 0)));
    QVERIFY(expected.endsWith(shown.section(QChar(0x2026), 1)));
    QCOMPARE(tooltipText(WTD->Outcome), expected);
    WTD->resize(640, WTD->height());
    QCOMPARE(WTD->Outcome->text(), expected);
}

// The status line shows the host as typed, markup included; the outcome line shows the
// failed lookup once its error arrives, after the completion; the next download starts
// with an empty line.
void TstTransferReport::statusLineIsPlainText() {
    ErrorRecorder errors;
    Windows w;
    startDownload("http://a<b>c<i>d");
    QCOMPARE(StatusForm->Status->textFormat(), Qt::PlainText);
    QCOMPARE(StatusForm->Status->text(), QString("Connecting to a<b>c<i>d..."));
    QVERIFY(completed());
    QTRY_COMPARE(errors.errors.size(), 1);
    QVERIFY2(WTD->Outcome->fullText().startsWith("No answer: "),
             qPrintable(WTD->Outcome->fullText()));
    QVERIFY2(WTD->Outcome->fullText() != "No answer: the connection closed",
             qPrintable(WTD->Outcome->fullText()));

    // The window left open goes at the next download, whose line is empty until it
    // completes.
    startDownload("http://127.0.0.1/nothing-listens");
    QVERIFY(!WTD->isVisible());
    QCOMPARE(WTD->Outcome->fullText(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 2, 10000);
    QCOMPARE(WTD->Outcome->fullText(), QString());
    QTest::keyClick(StatusForm, Qt::Key_Escape);
    QVERIFY(completed());
    QCOMPARE(WTD->Outcome->fullText(), QString("No answer: connection refused"));
}

// A URL with no host completes at once, without a connection: its line says so, and
// nothing of the download before it.
void TstTransferReport::emptyHostAfterADownload() {
    ScriptedServer server(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/ok");
    QVERIFY(completed());
    QCOMPARE(WTD->Outcome->fullText(), QString("HTTP/1.1 200 OK · 2 B · text/plain"));
    startDownload("http://");
    QCOMPARE(errors.errors, QStringList({"Aucune adresse spécifiée"}));
    QCOMPARE(WTD->Outcome->fullText(), QString("No answer: no address given"));
}

// The log's disk is a volume of its own, 1,100 MiB, so it starts with more than 1 GiB
// free. A download's body lines are logged until the volume fills below 1 GiB in the
// middle of the body: from there on only one line says why, the download goes on and
// its file is whole; the next download logs its header and no body line at all.
void TstTransferReport::logStopsTakingBodyLinesWhenItsDiskRunsLow() {
    QTemporaryDir volume;
    const QByteArray dir = QFile::encodeName(volume.path());
    QVERIFY2(::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=1100m,mode=0700") == 0,
             "mounting a tmpfs needs the test's own mount namespace (ctest runs it in one)");
    const auto unmount = qScopeGuard([&dir] { ::umount2(dir.constData(), MNT_DETACH); });
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(volume.path())); // the log goes to the current folder
    const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });

    const QByteArray body = textBytes(6 << 20);
    const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n";
    const QString gate = volume.path() + "/../gate-" + QString::number(::getpid());
    ScriptedServer server(header + body, {"--gate-at", QString::number(header.size() + (3 << 20)),
                                          "--gate", gate, "--connections", "2"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/big.txt");
    // The first half of the body is in the log; then the disk runs low.
    QVERIFY(QTest::qWaitFor([] { return QFileInfo(logPath()).size() > (2 << 20); }, 60000));
    const int filler =
        ::open((volume.path() + "/filler").toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(filler >= 0);
    QCOMPARE(::posix_fallocate(filler, 0, off_t(200) << 20), 0);
    ::close(filler);
    QVERIFY(writeFile(gate, "open"));
    const auto removeGate = qScopeGuard([&gate] { QFile::remove(gate); });
    QVERIFY(completed(60000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), body);
    QVERIFY2(WTD->Outcome->fullText().startsWith("HTTP/1.1 200 OK · 6.0 MiB"),
             qPrintable(WTD->Outcome->fullText()));

    QStringList lines = logLines();
    const auto isNotice = [](const QString& l) {
        return l.startsWith("Body lines are not logged from here on: the log's disk has ");
    };
    qsizetype notice = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (isNotice(lines[i])) {
            QCOMPARE(notice, qsizetype(-1));
            notice = i;
        }
    QVERIFY2(notice > 0, "no line says why body lines stopped");
    QVERIFY(lines.indexOf("3< HTTP/1.1 200 OK") < notice);
    QVERIFY(lines.mid(notice - 10, 10).filter(QRegularExpression("^3< The quick")).size() > 0);
    QCOMPARE(lines.mid(notice + 1), QStringList());
    // Body lines stop within a check's worth of log after the disk ran low.
    QVERIFY(QFileInfo(logPath()).size() < (3 << 20) + qint64(2 * qm::LogGuard::CheckEveryBytes));

    // The next download: its header lines, the line that says why, no body line.
    QFile::remove(gate);
    startDownload("http://127.0.0.1/again.txt");
    QVERIFY(
        QTest::qWaitFor([] { return QFileInfo(logPath()).size() > 0 && Main->State == 3; }, 60000));
    QVERIFY(writeFile(gate, "open"));
    QVERIFY(completed(60000));
    QCOMPARE(readFile(tmpPath()), body);
    lines = logLines();
    const qsizetype banner = lines.indexOf("------<( http://127.0.0.1/again.txt )>------");
    QVERIFY(banner > notice);
    QVERIFY(isNotice(lines.value(banner + 1)));
    QVERIFY(lines.mid(banner).contains("3< HTTP/1.1 200 OK"));
    QCOMPARE(lines.mid(banner).filter(QRegularExpression("^3< The quick")), QStringList());
}

namespace {

QByteArray gzipped(const QByteArray& data) {
    QProcess gzip;
    gzip.start("gzip", {"-nc"});
    gzip.write(data);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(30000) || gzip.exitCode() != 0)
        return QByteArray();
    return gzip.readAllStandardOutput();
}

QByteArray chunkedBody(const QByteArray& data) {
    const qsizetype half = data.size() / 2;
    return QByteArray::number(half, 16) + ";x=1\r\n" + data.left(half) + "\r\n" +
           QByteArray::number(data.size() - half, 16) + "\r\n" + data.mid(half) +
           "\r\n0\r\nTrailer: t\r\n\r\n";
}

QByteArray digestOf(QCryptographicHash::Algorithm a, const QByteArray& data) {
    return QCryptographicHash::hash(data, a).toBase64();
}

} // namespace

// A digest the server announces is checked over exactly the bytes it covers: the body
// without its chunk framing, still compressed, whether the file keeps both or the
// decoders take them off. The line says whether it matches; a body cut short is not
// checked. The SHA-256 shown is the file's own.
void TstTransferReport::digestsChecked_data() {
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("decoders"); // the shipped decoders are applied
    QTest::addColumn<QString>("said");  // empty: no digest is mentioned
    QTest::addColumn<QByteArray>("stored");
    const QByteArray text = textBytes(200000);
    const QByteArray gz = gzipped(text);
    QVERIFY(!gz.isEmpty());
    const QByteArray gzipChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                   "Content-Encoding: gzip\r\n";
    const QByteArray matching =
        gzipChunked + "Content-Digest: sha-256=:" + digestOf(QCryptographicHash::Sha256, gz) +
        ":\r\n\r\n" + chunkedBody(gz);
    QTest::newRow("Content-Digest over the gzip bytes, chunked")
        << matching << false << "Content-Digest sha-256 matches" << chunkedBody(gz);
    QTest::newRow("the same, decoded by the filters")
        << matching << true << "Content-Digest sha-256 matches" << text;
    QTest::newRow("the same digest, other bytes")
        << gzipChunked +
               "Content-Digest: sha-256=:" + digestOf(QCryptographicHash::Sha256, gz + "x") +
               ":\r\n\r\n" + chunkedBody(gz)
        << false << "Content-Digest sha-256 does not match" << chunkedBody(gz);
    QTest::newRow("Repr-Digest sha-512 and Content-MD5, a plain length")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(text.size()) +
               "\r\nRepr-Digest: sha-512=:" + digestOf(QCryptographicHash::Sha512, text) +
               ":\r\nContent-MD5: " + digestOf(QCryptographicHash::Md5, text) + "\r\n\r\n" + text
        << false << "Repr-Digest sha-512 matches · Content-MD5 md5 matches" << text;
    QTest::newRow("cut short: not checked")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(text.size() + 10) +
               "\r\nContent-MD5: " + digestOf(QCryptographicHash::Md5, text) + "\r\n\r\n" + text
        << false << QString() << text;
}

void TstTransferReport::digestsChecked() {
    QFETCH(QByteArray, response);
    QFETCH(bool, decoders);
    QFETCH(QString, said);
    QFETCH(QByteArray, stored);
    pt::resetFolder();
    if (decoders)
        QVERIFY(pt::installDecoders());
    ScriptedServer server(response, {"--pieces", "100,7,5000,1,60000"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/page");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(readFile(tmpPath()), stored);
    const QString line = WTD->Outcome->fullText();
    if (said.isEmpty())
        QVERIFY2(!line.contains("match"), qPrintable(line));
    else
        QVERIFY2(line.contains(" · " + said), qPrintable(line));
    QVERIFY(QTest::qWaitFor([] { return WTD->Sha256Done(); }, 30000));
    QCOMPARE(
        WTD->Sha256->text(),
        QString::fromLatin1(QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex()));
}

QTEST_MAIN(TstTransferReport)
#include "tst_transfer_report.moc"
