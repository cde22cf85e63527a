// Resume through the real windows: a download cut short is taken up with "Resume" in
// "Download Complete", against scripted servers for every answer a resume can get, and
// against nginx for a file cut in the middle.
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <zlib.h>

#include <QPlainTextEdit>
#include <fcntl.h>
#include <sys/stat.h>

#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "plugintest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

const QByteArray Ok = "HTTP/1.1 200 OK\r\n";
const QByteArray Part = "HTTP/1.1 206 Partial Content\r\n";

QByteArray length(qsizetype n) {
    return "Content-Length: " + QByteArray::number(n) + "\r\n";
}

QByteArray range(qsizetype first, qsizetype total) {
    return "Content-Range: bytes " + QByteArray::number(first) + "-" +
           QByteArray::number(total - 1) + "/" + QByteArray::number(total) + "\r\n";
}

// Chunks of 4096 bytes, then the last chunk.
QByteArray chunked(const QByteArray& content) {
    QByteArray out;
    for (qsizetype i = 0; i < content.size(); i += 4096) {
        const QByteArray piece = content.mid(i, 4096);
        out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The content of a chunked body, read strictly; empty when it is no whole chunked body.
QByteArray dechunked(const QByteArray& body) {
    QByteArray out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype eol = body.indexOf("\r\n", pos);
        if (eol < 0)
            return QByteArray();
        bool ok = false;
        const qsizetype size = body.mid(pos, eol - pos).toLongLong(&ok, 16);
        if (!ok || body.mid(eol + 2 + size, 2) != "\r\n")
            return QByteArray();
        if (size == 0)
            return eol + 4 == body.size() ? (out.isEmpty() ? QByteArray("") : out) : QByteArray();
        out += body.mid(eol + 2, size);
        pos = eol + 2 + size + 2;
    }
}

QByteArray gzipped(const QByteArray& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray gunzipped(const QByteArray& data) {
    z_stream z{};
    inflateInit2(&z, 31);
    QByteArray out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && z.avail_in == 0 ? out : QByteArray();
}

QString outcome() {
    return WTD->Outcome->fullText();
}

// The outcome line against a pattern in which "*" stands for any text.
bool outcomeMatches(const QString& pattern) {
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
        .match(outcome())
        .hasMatch();
}

// An answer cut after its header and n bytes of its body.
QByteArray cutAfter(const QByteArray& answer, qsizetype n) {
    return answer.left(answer.indexOf("\r\n\r\n") + 4 + n);
}

// The chunk data in the body of an answer cut in the middle of its chunks.
qsizetype chunkDataIn(const QByteArray& answer) {
    qsizetype pos = answer.indexOf("\r\n\r\n") + 4, data = 0;
    for (;;) {
        const qsizetype eol = answer.indexOf("\r\n", pos);
        if (eol < 0)
            return data;
        const qsizetype size = answer.mid(pos, eol - pos).toLongLong(nullptr, 16);
        const qsizetype here = std::min(size, answer.size() - (eol + 2));
        data += here;
        if (here < size || size == 0)
            return data;
        pos = eol + 2 + size + 2;
    }
}

} // namespace

class TstDownloadResume : public QObject {
    Q_OBJECT
private slots:
    void init() {
        pt::resetFolder();
        QFile::remove(tmpPath());
        QFile::remove(logPath());
    }
    void answersToTheResume_data();
    void answersToTheResume();
    void oneBodyAfterTheDecoders_data();
    void oneBodyAfterTheDecoders();
    void notResumedOntoARewrittenFile();
    void notOfferedWithoutAValidator();
    void secondBreakThenResumeAgain();
    void nginxCutAndResumed();
};

// 100000 bytes, ETag "v1"; the first answer stops after 40000 of them. What the resume
// asks for, what the answer makes of the file, and what the line says.
void TstDownloadResume::answersToTheResume_data() {
    QTest::addColumn<QByteArray>("first");         // the first answer, cut short
    QTest::addColumn<QList<LaterAnswer>>("later"); // the answers to the resume (and after)
    QTest::addColumn<QByteArray>("range");         // the Range line of the resume
    QTest::addColumn<QString>("line");             // the outcome line after the resume
    QTest::addColumn<QString>("decoding");         // "chunked", "gzip" or "": how the file reads
    QTest::addColumn<QByteArray>("content");       // what the file holds, decoded
    const QByteArray content = randomBytes(100000, 5);
    const QByteArray tag = "ETag: \"v1\"\r\n";
    const QByteArray head = Ok + tag + length(content.size()) + "\r\n";
    const QByteArray cut = head + content.left(40000);
    const QByteArray rest =
        Part + tag + range(40000, content.size()) + length(60000) + "\r\n" + content.mid(40000);
    QTest::newRow("206 exact") << cut << QList<LaterAnswer>{{rest, ""}}
                               << QByteArray("bytes=40000-")
                               << "HTTP/1.1 206 Partial Content · 97.7 KiB · resumed at 39.1 KiB"
                               << "" << content;
    QTest::newRow("206 at a wrong offset")
        << cut
        << QList<LaterAnswer>{{Part + tag + range(0, content.size()) + length(content.size()) +
                                   "\r\n" + content,
                               ""},
                              {head + content, ""}}
        << QByteArray("bytes=40000-")
        << "HTTP/1.1 200 OK · 97.7 KiB · started over: the server's part starts at 0 B, not at "
           "39.1 KiB"
        << "" << content;
    QTest::newRow("200 instead of 206")
        << cut << QList<LaterAnswer>{{head + content, ""}} << QByteArray("bytes=40000-")
        << "HTTP/1.1 200 OK · 97.7 KiB · started over: the server sent the whole file again"
        << "" << content;
    const QByteArray changed = randomBytes(90000, 6);
    QTest::newRow("changed ETag, 200")
        << cut
        << QList<LaterAnswer>{{Ok + "ETag: \"v2\"\r\n" + length(changed.size()) + "\r\n" + changed,
                               ""}}
        << QByteArray("bytes=40000-")
        << "HTTP/1.1 200 OK · 87.9 KiB · started over: the file changed on the server (its ETag "
           "differs)"
        << "" << changed;
    QTest::newRow("changed ETag, 206")
        << cut
        << QList<LaterAnswer>{{Part + "ETag: \"v2\"\r\n" + range(40000, content.size()) +
                                   length(60000) + "\r\n" + content.mid(40000),
                               ""},
                              {head + content, ""}}
        << QByteArray("bytes=40000-")
        << "HTTP/1.1 200 OK · 97.7 KiB · started over: the file changed on the server (its ETag "
           "differs)"
        << "" << content;
    QTest::newRow("206 short of the end")
        << cut
        << QList<LaterAnswer>{{Part + tag + "Content-Range: bytes 40000-69999/100000\r\n" +
                                   length(30000) + "\r\n" + content.mid(40000, 30000),
                               ""}}
        << QByteArray("bytes=40000-")
        << "Incomplete: HTTP/1.1 206 Partial Content · 68.4 KiB of 97.7 KiB · the server's part "
           "ends at 68.4 KiB · resumed at 39.1 KiB"
        << "" << content.left(70000);
    const QByteArray kept = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy";
    QTest::newRow("503: the kept bytes stay")
        << cut << QList<LaterAnswer>{{kept, ""}} << QByteArray("bytes=40000-")
        << "Incomplete: HTTP/1.1 503 Service Unavailable · 39.1 KiB of 97.7 KiB · not resumed: "
           "the server "
           "answered HTTP/1.1 503 Service Unavailable; the 39.1 KiB kept are unchanged"
        << "" << content.left(40000);

    // Chunked: taken up after the last whole chunk (9 of them, 36864 bytes), the rest in
    // chunks of its own, the file one chunked body.
    const QByteArray wire = chunked(content);
    const QByteArray chunkedHead = Ok + tag + "Transfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("chunked") << chunkedHead + wire.left(40000)
                             << QList<LaterAnswer>{{Part + tag + range(36864, content.size()) +
                                                        length(100000 - 36864) + "\r\n" +
                                                        content.mid(36864),
                                                    ""}}
                             << QByteArray("bytes=36864-")
                             << "HTTP/1.1 206 Partial Content · * · resumed at 36.0 KiB · "
                                "still chunked: no filter decoded it"
                             << "chunked" << content;
    // gzip over chunks: the range is of the compressed bytes, and the rest comes chunked too.
    const QByteArray gz = gzipped(content);
    const QByteArray gzWire = chunked(gz);
    const QByteArray gzHead =
        Ok + tag + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("gzip, chunked")
        << gzHead + gzWire.left(20000)
        << QList<LaterAnswer>{{Part + tag +
                                   "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n" +
                                   range(16384, gz.size()) + "\r\n" + chunked(gz.mid(16384)),
                               ""}}
        << QByteArray("bytes=16384-") << "HTTP/1.1 206 Partial Content · * · resumed at 16.0 KiB*"
        << "gzip" << content;
}

void TstDownloadResume::answersToTheResume() {
    QFETCH(QByteArray, first);
    QFETCH(QList<LaterAnswer>, later);
    QFETCH(QByteArray, range);
    QFETCH(QString, line);
    QFETCH(QString, decoding);
    QFETCH(QByteArray, content);
    ScriptedServer server(first, {}, 80, later);
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/f");
    QVERIFY(completed());
    QVERIFY2(outcome().startsWith("Incomplete: ") &&
                 outcome().contains("the connection closed early"),
             qPrintable(outcome()));
    QVERIFY(WTD->Resume->isVisible());
    QTest::mouseClick(WTD->Resume, Qt::LeftButton);
    QVERIFY(!WTD->isVisible());
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    // A chunked file's size depends on how the rest arrived (a chunk for each read): "*"
    // stands for it.
    QVERIFY2(outcomeMatches(line), qPrintable(outcome()));

    const QByteArray file = readFile(tmpPath());
    if (decoding == "chunked")
        QVERIFY(dechunked(file) == content);
    else if (decoding == "gzip")
        QVERIFY(gunzipped(dechunked(file)) == content);
    else
        QVERIFY(file == content);

    // The resume asked for the rest of what it had, with the validator; a start over asks
    // for the whole.
    const QByteArray sent = server.request();
    QVERIFY2(sent.contains("\r\nRange: " + range + "\r\nIf-Range: \"v1\"\r\n"), sent.constData());
    QCOMPARE(sent.count("Range: "), 2); // Range and If-Range of the resume alone
    // The log shows both exchanges under their banners.
    const QStringList log = logLines();
    QCOMPARE(log.filter("------<( http://127.0.0.1/f )>------").size(), 1 + int(later.size()));
    QVERIFY(log.contains("1> Range: " + QString::fromLatin1(range)));
    QCOMPARE(log.filter(QRegularExpression("^Started over: ")).size(),
             line.contains("started over") ? 1 : 0);
    // Offered again while the file is not whole.
    QCOMPARE(WTD->Resume->isVisible(),
             line.contains("not resumed") || line.startsWith("Incomplete"));
    // The digest shown covers the whole file, the kept part with the rest.
    QCOMPARE(shownSha256(), fileSha256());
}

// However each answer frames its part, the stored file is one body: with the decoders
// that start applied it equals the source, and the line says nothing is still encoded.
// Every row cuts its first answer, then clicks Resume once for each later answer.
void TstDownloadResume::oneBodyAfterTheDecoders_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QList<LaterAnswer>>("later");
    QTest::addColumn<int>("clicks");   // on Resume; a part that does not fit refetches itself
    QTest::addColumn<QString>("line"); // the outcome line at the end, * for any text
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<bool>("resumable"); // Resume offered at the end
    const QByteArray content = randomBytes(100000, 21);
    const QByteArray gz = gzipped(QByteArray(200000, 'q') + randomBytes(60000, 22));
    const QByteArray tag = "ETag: \"v1\"\r\n";
    const QByteArray te = "Transfer-Encoding: chunked\r\n";
    const QByteArray ce = "Content-Encoding: gzip\r\n";
    const QString url = "http://127.0.0.1/f";
    const auto plain = [&](const QByteArray& body, const QByteArray& extra = {}) {
        return Ok + tag + extra + length(body.size()) + "\r\n" + body;
    };
    const auto framed = [&](const QByteArray& body, const QByteArray& extra = {}) {
        return Ok + tag + extra + te + "\r\n" + chunked(body);
    };
    const auto part = [&](const QByteArray& body, qsizetype from, bool inChunks,
                          const QByteArray& extra = {}) {
        const QByteArray head = Part + tag + extra + range(from, body.size());
        return inChunks ? head + te + "\r\n" + chunked(body.mid(from))
                        : head + length(body.size() - from) + "\r\n" + body.mid(from);
    };
    // 9 whole chunks of 4096 bytes (36864) are kept of a chunked first part cut at 40000.
    QTest::newRow("chunked, then plain")
        << url << cutAfter(framed(content), 40000)
        << QList<LaterAnswer>{{part(content, 36864, false), ""}} << 1
        << "HTTP/1.1 206 Partial Content · * (97.7 KiB after filters) · resumed at 36.0 KiB"
        << content << false;
    QTest::newRow("plain, then chunked")
        << url << cutAfter(plain(content), 40000)
        << QList<LaterAnswer>{{part(content, 40000, true), ""}} << 1
        << "HTTP/1.1 206 Partial Content · 97.7 KiB · resumed at 39.1 KiB" << content << false;
    QTest::newRow("gzip: plain, then chunked")
        << url << cutAfter(plain(gz, ce), 20000)
        << QList<LaterAnswer>{{part(gz, 20000, true, ce), ""}} << 1
        << "HTTP/1.1 206 Partial Content · * after filters) · resumed at 19.5 KiB" << gz << false;
    QTest::newRow("gzip: chunked, then plain")
        << url << cutAfter(framed(gz, ce), 20000)
        << QList<LaterAnswer>{{part(gz, 16384, false, ce), ""}} << 1
        << "HTTP/1.1 206 Partial Content · * after filters) · resumed at 16.0 KiB" << gz << false;
    // Cut again in the middle of the resumed part, then taken up from there.
    const QByteArray second = cutAfter(part(content, 36864, true), 30000);
    const qsizetype third = 36864 + chunkDataIn(second);
    QTest::newRow("chunked twice")
        << url << cutAfter(framed(content), 40000)
        << QList<LaterAnswer>{{second, ""}, {part(content, third, true), ""}} << 2
        << "HTTP/1.1 206 Partial Content · * · resumed at *" << content << false;
    // A part with no length of its own: its range says where it ends. Bytes past it are not
    // taken; a part that ends there is whole, even while its connection stays open.
    const QByteArray loose =
        Part + tag + range(40000, content.size()) + "\r\n" + content.mid(40000);
    QTest::newRow("206 past its range")
        << url << cutAfter(plain(content), 40000)
        << QList<LaterAnswer>{{loose + QByteArray(5000, 'X'), ""}} << 1
        << "Incomplete: HTTP/1.1 206 Partial Content · * · error: the server sent more than the "
           "part it announced, which ends at 97.7 KiB; nothing past it was kept · resumed at "
           "39.1 KiB"
        << content << false;
    QTest::newRow("206 without a length, whole")
        << url << cutAfter(plain(content), 40000) << QList<LaterAnswer>{{loose, "after=keep"}} << 1
        << "HTTP/1.1 206 Partial Content · 97.7 KiB · resumed at 39.1 KiB" << content << false;
    QTest::newRow("206 whole, short of the file's end")
        << url << cutAfter(plain(content), 40000)
        << QList<LaterAnswer>{{Part + tag + "Content-Range: bytes 40000-69999/100000\r\n\r\n" +
                                   content.mid(40000, 30000),
                               ""}}
        << 1
        << "Incomplete: HTTP/1.1 206 Partial Content · 68.4 KiB of 97.7 KiB · the server's part "
           "ends at 68.4 KiB · resumed at 39.1 KiB"
        << content.left(70000) << true;
    // The first resume gets no answer at all: the kept bytes are still good, and so is
    // Resume.
    QTest::newRow("a failed resume, then a good one")
        << url << cutAfter(plain(content), 40000)
        << QList<LaterAnswer>{{QByteArray(), ""}, {part(content, 40000, false), ""}} << 2
        << "HTTP/1.1 206 Partial Content · 97.7 KiB · resumed at 39.1 KiB" << content << false;
    // The address's credentials go with the resume too.
    QTest::newRow("credentials in the address")
        << "http://user:secret@127.0.0.1/f" << cutAfter(plain(content), 40000)
        << QList<LaterAnswer>{{part(content, 40000, false), ""}} << 1
        << "HTTP/1.1 206 Partial Content · 97.7 KiB · resumed at 39.1 KiB" << content << false;
    // A coding that cannot be joined to the kept bytes: the whole is asked for again.
    QTest::newRow("a part coded otherwise starts over")
        << url << cutAfter(plain(gz, ce), 20000)
        << QList<LaterAnswer>{{part(gz, 20000, false), ""}, {plain(gz, ce), ""}} << 1
        << "HTTP/1.1 200 OK · * after filters) · started over: the server's part is coded as "
           "identity, the kept bytes as gzip"
        << gz << false;
}

void TstDownloadResume::oneBodyAfterTheDecoders() {
    QFETCH(QString, address);
    QFETCH(QByteArray, first);
    QFETCH(QList<LaterAnswer>, later);
    QFETCH(int, clicks);
    QFETCH(QString, line);
    QFETCH(QByteArray, source);
    QFETCH(bool, resumable);
    QVERIFY(pt::installDecoders());
    ScriptedServer server(first, {}, 80, later);
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    Main->Header->setPlainText("Accept: */*\nX-Token: first");
    startDownload(address);
    QVERIFY(completed());
    // The box as it is now plays no part in taking the download up.
    Main->Header->setPlainText("X-Token: changed");
    for (int i = 0; i < clicks; ++i) {
        QVERIFY2(WTD->Resume->isVisible(), qPrintable(outcome()));
        QTest::mouseClick(WTD->Resume, Qt::LeftButton);
        QVERIFY(completed());
    }
    QCOMPARE(errors.errors, QStringList());
    QVERIFY2(outcomeMatches(line), qPrintable(outcome()));
    QVERIFY(!outcome().contains("still"));
    QCOMPARE(WTD->Resume->isVisible(), resumable);

    // The stored file, decoded, is the source: compared as cmp would.
    const QByteArray expected = source.startsWith("\x1f\x8b") ? gunzipped(source) : source;
    QVERIFY(!expected.isEmpty());
    const QByteArray file = readFile(tmpPath());
    QCOMPARE(file.size(), expected.size());
    QVERIFY(file == expected);

    // Every request sent the box's lines as they were, and the address's credentials.
    const QByteArray sent = server.request();
    QCOMPARE(sent.count("X-Token: first\r\n"), 1 + later.size());
    QVERIFY(!sent.contains("X-Token: changed"));
    if (address.contains('@'))
        QCOMPARE(sent.count("Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"), 1 + later.size());
}

// A file rewritten in place at its size, its modification time put back, is not the file
// that arrived: nothing is appended to it.
void TstDownloadResume::notResumedOntoARewrittenFile() {
    const QByteArray content = randomBytes(100000, 23);
    const QByteArray tag = "ETag: \"v1\"\r\n";
    ScriptedServer server(
        Ok + tag + length(content.size()) + "\r\n" + content.left(40000), {}, 80,
        {{Part + tag + range(40000, content.size()) + length(60000) + "\r\n" + content.mid(40000),
          ""}});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/f");
    QVERIFY(completed());
    QVERIFY(WTD->Resume->isVisible());
    struct stat before {};
    QCOMPARE(::stat(tmpPath().toLocal8Bit().constData(), &before), 0);
    // The rewrite gets a later change time once the file system's clock has moved on.
    QVERIFY(QTest::qWaitFor([&] {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > before.st_ctim.tv_sec ||
               (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec > before.st_ctim.tv_nsec);
    }));
    QFile f(tmpPath());
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.write(QByteArray(40000, 'R'));
    f.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, tmpPath().toLocal8Bit().constData(), times, 0), 0);
    QTest::mouseClick(WTD->Resume, Qt::LeftButton);
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().contains("has changed since it arrived"),
             qPrintable(errors.errors.first()));
    QCOMPARE(readFile(tmpPath()), QByteArray(40000, 'R'));
}

// Without ETag, Last-Modified or Accept-Ranges there is nothing to take up.
void TstDownloadResume::notOfferedWithoutAValidator() {
    ScriptedServer server(Ok + length(100000) + "\r\n" + QByteArray(40000, 'x'));
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/f");
    QVERIFY(completed());
    QVERIFY(!WTD->Resume->isVisible());
    QVERIFY(!Main->ResumeAt);
}

// The resume breaks too: what came of it is kept, Resume is offered again and takes up
// from there, and a date serves as the validator when there is no ETag.
void TstDownloadResume::secondBreakThenResumeAgain() {
    const QByteArray content = randomBytes(100000, 9);
    const QByteArray date = "Last-Modified: Tue, 01 Oct 2024 10:00:00 GMT\r\n";
    const QByteArray second =
        Part + date + range(40000, content.size()) + length(60000) + "\r\n" + content.mid(40000);
    const QByteArray third =
        Part + date + range(70000, content.size()) + length(30000) + "\r\n" + content.mid(70000);
    ScriptedServer server(Ok + date + length(content.size()) + "\r\n" + content.left(40000), {}, 80,
                          {{second, "cut=" + QString::number(second.size() - 30000)}, {third, ""}});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/f");
    QVERIFY(completed());
    QTest::mouseClick(WTD->Resume, Qt::LeftButton);
    QVERIFY(completed());
    QCOMPARE(outcome(), QString("Incomplete: HTTP/1.1 206 Partial Content · 68.4 KiB of 97.7 KiB · "
                                "the connection closed early · resumed at 39.1 KiB"));
    QCOMPARE(readFile(tmpPath()), content.left(70000));
    QVERIFY(WTD->Resume->isVisible());
    QTest::mouseClick(WTD->Resume, Qt::LeftButton);
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(outcome(), QString("HTTP/1.1 206 Partial Content · 97.7 KiB · resumed at 68.4 KiB"));
    QVERIFY(readFile(tmpPath()) == content);
    const QByteArray sent = server.request();
    QVERIFY(sent.contains("Range: bytes=70000-\r\nIf-Range: Tue, 01 Oct 2024 10:00:00 GMT\r\n"));
    QVERIFY(!WTD->Resume->isVisible());
}

// nginx sends a file slowly; Cancel in the middle, then Resume: the file equals the source.
void TstDownloadResume::nginxCutAndResumed() {
    QTemporaryDir root;
    const QByteArray source = randomBytes(3 << 20, 13);
    QVERIFY(writeFile(root.path() + "/big.bin", source));
    Nginx nginx(root.path(), "limit_rate 2m;");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/big.bin");
    QVERIFY(QTest::qWaitFor([] { return QFileInfo(tmpPath()).size() > (1 << 20); }, 30000));
    QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    QVERIFY(completed());
    const qint64 kept = QFileInfo(tmpPath()).size();
    QVERIFY(kept > 0 && kept < source.size());
    QVERIFY(WTD->Resume->isVisible());
    QTest::mouseClick(WTD->Resume, Qt::LeftButton);
    QVERIFY(completed(60000));
    QCOMPARE(errors.errors, QStringList());
    QVERIFY2(outcome().startsWith("HTTP/1.1 206 Partial Content · 3.0 MiB · "),
             qPrintable(outcome()));
    QVERIFY(QFile::copy(tmpPath(), root.path() + "/got.bin"));
    QCOMPARE(QProcess::execute("cmp", {root.path() + "/big.bin", root.path() + "/got.bin"}), 0);
}

QTEST_MAIN(TstDownloadResume)
#include "tst_download_resume.moc"
