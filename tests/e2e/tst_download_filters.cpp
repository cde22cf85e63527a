// Real downloads through applied plug-ins: the shipped decoders against curl, and the
// test recorders seeing the blocks, the final response and the file of a real transfer.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "deflate.h"
#include "download/progress.h"
#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "plugins/piconf.h"
#include "plugins/pluginblocks.h"
#include "plugintest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

QByteArray pageText() {
    QByteArray b = "<!DOCTYPE html>\n<html><head><title>Quillomere</title></head><body>\n";
    for (int i = 0; i < 5000; ++i)
        b += "<p>Line " + QByteArray::number(i) + " of a page worth compressing.</p>\n";
    return b + "</body></html>\n";
}

} // namespace

class TstDownloadFilters : public QObject {
    Q_OBJECT
private slots:
    void init() {
        pt::resetFolder();
        QFile::remove(tmpPath());
    }
    void decodersGiveWhatCurlDecodes();
    void decodersLeaveAnArchiveAsItCame();
    void filtersSeeTheTransfer();
    void newStylePlugInLearnsTheFinalResponse();
    void outcomeSaysWhatIsStillEncoded_data();
    void outcomeSaysWhatIsStillEncoded();
};

// nginx answers gzip, chunked; the shipped decoder and decompressor start applied, in that
// order, so a download made as it comes equals what curl --compressed makes of the same
// answer.
void TstDownloadFilters::decodersGiveWhatCurlDecodes() {
    QVERIFY(pt::installDecoders());
    QTemporaryDir root;
    const QByteArray page = pageText();
    QVERIFY(writeFile(root.path() + "/page.html", page));
    Nginx nginx(root.path(), "gzip on; gzip_min_length 1;");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    const QString url = "http://127.0.0.1/page.html";
    const QByteArray onTheWire = curlRaw(url);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(onTheWire != page); // it really is compressed on the wire

    ErrorRecorder errors;
    Windows w;
    QCOMPARE(pt::entries(PIConfForm->Used), pt::decoderNames());
    QVERIFY(PIConfForm->Found->count() == 0);
    Main->URL->setText(url);
    QTest::mouseClick(Main->GO, Qt::LeftButton);
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(QByteArray::fromStdString(Main->TransferEncoding), QByteArray("chunked"));
    QCOMPARE(readFile(tmpPath()), page);
    QVERIFY(readFile(tmpPath()) == curlCompressed(url));
    // The outcome line gives what came and what the decoders made of it.
    const QString received = QString::fromStdString(qm::FormatBytes(onTheWire.size()));
    const QString decoded = QString::fromStdString(qm::FormatBytes(page.size()));
    QCOMPARE(WTD->Outcome->fullText(),
             "HTTP/1.1 200 OK · " + received + " (" + decoded + " after filters) · text/html");
    // The digest shown is the decoded file's, not the one made as the body came.
    QCOMPARE(shownSha256(), fileSha256());
}

// Two applied plug-ins run in the chain's order over a real transfer: the second sees
// the file as the first left it, and both get the transfer's blocks byte for byte.
void TstDownloadFilters::filtersSeeTheTransfer() {
    QVERIFY(pt::install("reverser"));
    QVERIFY(pt::install("alpha"));
    ScriptedServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n0\r\n\r\n",
                          {"--after", "keep"});
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({"Reverser", "Alpha"}));
    Main->URL->setText("http://127.0.0.1/dir/f.txt");
    QTest::mouseClick(Main->GO, Qt::LeftButton);
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());

    const std::vector<pt::Event> filters = pt::eventsOf('F');
    QCOMPARE(pt::trace(filters), QStringList({"F:reverser", "F:alpha"}));
    const std::string body = "5\r\nhello\r\n0\r\n\r\n";
    QCOMPARE(filters[0].content, body);
    QCOMPARE(filters[1].content, std::string(body.rbegin(), body.rend()));
    const pt::Transfer t{"http://127.0.0.1/dir/f.txt",
                         "http",
                         "127.0.0.1",
                         "/dir/",
                         "f.txt",
                         "/dir/f.txt",
                         "chunked"};
    for (const pt::Event& e : filters) {
        QCOMPARE(e.fileName, tmpPath().toStdString());
        QVERIFY(e.blocks == pt::expectedBlocks(t, 0, ""));
    }
    QCOMPARE(readFile(tmpPath()),
             QByteArray::fromStdString(std::string(body.rbegin(), body.rend())));
    QCOMPARE(shownSha256(), fileSha256());
}

// An archive is gzip from its first byte but comes as application/gzip with no
// Content-Encoding: the decoders that start applied keep it byte for byte, while a page
// nginx compresses on the way (gzip, chunked) is decoded to what curl makes of it.
void TstDownloadFilters::decodersLeaveAnArchiveAsItCame() {
    QVERIFY(pt::installDecoders());
    QTemporaryDir root;
    QVERIFY(writeFile(root.path() + "/page.html", pageText()));
    QProcess tar;
    tar.start("tar", {"-czf", root.path() + "/site.tar.gz", "-C", root.path(), "page.html"});
    QVERIFY(tar.waitForFinished(60000) && tar.exitCode() == 0);
    const QByteArray archive = readFile(root.path() + "/site.tar.gz");
    QVERIFY(archive.startsWith("\x1f\x8b"));
    Nginx nginx(root.path(), "gzip on; gzip_min_length 1; types { application/gzip gz; "
                             "text/html html; }");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));

    ErrorRecorder errors;
    Windows w;
    QCOMPARE(pt::entries(PIConfForm->Used), pt::decoderNames());
    startDownload("http://127.0.0.1/site.tar.gz");
    QVERIFY(completed());
    QVERIFY(Main->Reader.HeaderText().find("Content-Type: application/gzip\r\n") !=
            std::string::npos);
    QVERIFY(readFile(tmpPath()) == archive);
    QVERIFY2(!WTD->Outcome->fullText().contains("still"), qPrintable(WTD->Outcome->fullText()));
    // Filters ran and left the file as it came: the digest made as it came is the file's.
    QCOMPARE(shownSha256(), fileSha256());
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(tmpPath()));

    const QString page = "http://127.0.0.1/page.html";
    startDownload(page);
    QVERIFY(completed());
    QCOMPARE(QByteArray::fromStdString(Main->TransferEncoding), QByteArray("chunked"));
    QVERIFY(Main->Reader.HeaderText().find("Content-Encoding: gzip\r\n") != std::string::npos);
    QVERIFY(readFile(tmpPath()) == pageText());
    QVERIFY(readFile(tmpPath()) == curlCompressed(page));
    QCOMPARE(errors.errors, QStringList());
    // The file the decoders made in the download's place is the run's own: Fermer deletes it.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(tmpPath()));
}

// Alpha (three exports) and Responder (four) in a real download that ends after a
// redirect to another port: both run; Responder alone is told of the final response,
// right before its filter: its status, address, announced length and header lines.
void TstDownloadFilters::newStylePlugInLearnsTheFinalResponse() {
    QVERIFY(pt::install("alpha"));
    QVERIFY(pt::install("responder"));
    QTemporaryDir root;
    const QByteArray body = "the final body\n";
    QVERIFY(writeFile(root.path() + "/final.txt", body));
    NginxSites nginx(QString("server { listen 127.0.0.1:80; location / { return 302 "
                             "http://127.0.0.1:8080/dir/final.txt; } }\n"
                             "server { listen 127.0.0.1:8080; location /dir/ { alias %1/; "
                             "add_header X-Served-By second; } }")
                         .arg(root.path()),
                     {80, 8080});
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({"Alpha", "Responder"}));
    TPlugInInfo* responder = Main->FindPlugIn("Responder");
    responder->Config.Tags = int32_t(QUILLOMERE_REMOVED_CONTENT_CODING);
    SetFixedText(responder->Config.AddInfos, "said after the redirect");
    startDownload("http://127.0.0.1/start");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(Main->RedirectCount(), 1);

    const std::vector<pt::Event> events = pt::readEvents();
    QStringList calls = pt::trace(events).filter(QRegularExpression("^[FR]:"));
    QCOMPARE(calls, QStringList({"F:alpha", "R:responder", "F:responder"}));
    const pt::Event& told = *std::find_if(events.begin(), events.end(),
                                          [](const pt::Event& e) { return e.kind == 'R'; });
    QCOMPARE(told.statusCode, 200);
    QCOMPARE(told.finalUrl, std::string("http://127.0.0.1:8080/dir/final.txt"));
    QCOMPARE(told.contentLength, std::int64_t(body.size()));
    QVERIFY(QByteArray::fromStdString(told.header).startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(told.header.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") !=
            std::string::npos);
    QVERIFY(told.header.find("\r\nX-Served-By: second\r\n") != std::string::npos);
    QVERIFY(told.header.find("302") == std::string::npos); // the redirect's header is not it
    QVERIFY(told.header.size() >= 2 && told.header.substr(told.header.size() - 2) == "\r\n");
    QVERIFY(told.header.find("\r\n\r\n") == std::string::npos);

    // The chain run again over the same download gives the report back.
    const TFilterOutcome outcome = pt::runChain(tmpPath().toStdString());
    QCOMPARE(outcome.kind, TFilterOutcome::Kind::Completed);
    QCOMPARE(outcome.reports.size(), std::size_t(1));
    QCOMPARE(outcome.reports[0].plugIn, std::string("Responder"));
    QCOMPARE(outcome.reports[0].removed, QUILLOMERE_REMOVED_CONTENT_CODING);
    QCOMPARE(outcome.reports[0].remark, std::string("said after the redirect"));
}

// What the stored body still carries of the transfer is said in the outcome line, with
// the decoder's own reason, or that none decoded it.
void TstDownloadFilters::outcomeSaysWhatIsStillEncoded_data() {
    QTest::addColumn<QByteArray>("response");
    // "decoders": the shipped decoders are applied; "none"; "decoders, claim": then a
    // plug-in that claims, through the fourth export, to have decoded the content.
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QStringList>("said");
    const QByteArray page = pageText();
    QByteArray badCrc = gzipOf(page);
    badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 0x55);
    const auto chunked = [](const QByteArray& data) {
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n0\r\n\r\n";
    };
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                            "Transfer-Encoding: chunked\r\n";
    QTest::newRow("decoded") << head + "Content-Encoding: gzip\r\n\r\n" + chunked(gzipOf(page))
                             << "decoders" << QStringList();
    QTest::newRow("bad CRC") << head + "Content-Encoding: gzip\r\n\r\n" + chunked(badCrc)
                             << "decoders" << QStringList{"still compressed (gzip): bad CRC"};
    QTest::newRow("bad CRC, then a claim it was decoded")
        << head + "Content-Encoding: gzip\r\n\r\n" + chunked(badCrc) << "decoders, claim"
        << QStringList{"still compressed (gzip): bad CRC"};
    QTest::newRow("plain text sent as gzip")
        << head + "Content-Encoding: gzip\r\n\r\n" + chunked(page) << "decoders" << QStringList();
    QTest::newRow("unknown coding")
        << head + "Content-Encoding: br\r\n\r\n" + chunked("\x0b\x02\x80hello\x03") << "decoders"
        << QStringList{"still compressed (br): unknown content coding br"};
    // The server closes in the middle of the chunk: the framing stays, and so does the
    // compression under it.
    QTest::newRow("cut short") << head + "Content-Encoding: gzip\r\n\r\n" +
                                      chunked(gzipOf(page)).left(5000)
                               << "decoders"
                               << QStringList{"still chunked: cut short",
                                              "still compressed (gzip): "};
    QTest::newRow("no decoder applied")
        << head + "Content-Encoding: gzip\r\n\r\n" + chunked(gzipOf(page)) << "none"
        << QStringList{"still chunked: no filter decoded it",
                       "still compressed (gzip): no filter decoded it"};
    // A transfer coding under the chunks comes off as a content coding would.
    const QByteArray gzipTransfer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                    "Transfer-Encoding: gzip, chunked\r\n\r\n";
    QTest::newRow("gzip, chunked transfer: decoded")
        << gzipTransfer + chunked(gzipOf(page)) << "decoders" << QStringList();
    QTest::newRow("gzip, chunked transfer: no decoder applied")
        << gzipTransfer + chunked(gzipOf(page)) << "none"
        << QStringList{"still chunked: no filter decoded it",
                       "still compressed (gzip): no filter decoded it"};
    QTest::newRow("unknown transfer coding")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: compress, chunked\r\n\r\n" + chunked("\x1f\x9d")
        << "decoders"
        << QStringList{"still compressed (compress): unknown transfer coding compress"};
}

void TstDownloadFilters::outcomeSaysWhatIsStillEncoded() {
    QFETCH(QByteArray, response);
    QFETCH(QString, filters);
    QFETCH(QStringList, said);
    QVERIFY(pt::installDecoders());
    QVERIFY(pt::install("handback_claim"));
    ScriptedServer server(response);
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    if (filters == "none")
        QTest::mouseClick(PIConfForm->AllToLeft, Qt::LeftButton);
    if (filters.endsWith("claim"))
        QVERIFY(pt::apply({"Hand back claim"}));
    QCOMPARE(PIConfForm->Used->count(), filters == "none" ? 0 : filters.count(',') + 2);
    startDownload("http://127.0.0.1/page.html");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());
    const QString line = WTD->Outcome->fullText();
    QStringList still;
    for (const QString& part : line.split(" · "))
        if (part.startsWith("still "))
            still << part;
    QCOMPARE(still.size(), said.size());
    for (qsizetype i = 0; i < said.size(); ++i)
        QVERIFY2(still[i].startsWith(said[i]), qPrintable(line));
    if (said.isEmpty())
        QCOMPARE(readFile(tmpPath()), pageText());
}

QTEST_MAIN(TstDownloadFilters)
#include "tst_download_filters.moc"
