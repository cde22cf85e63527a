// The shipped filters on real answers from nginx, with curl as the oracle:
// `curl --raw` gives the body exactly as the program stores it, and after the
// chunked decoder then the decompressor, each told of the answer's header as the
// program tells them, the file must equal what `curl --compressed` makes of the same
// answer. Runs in a private network namespace (nginx listens on 127.0.0.1:80).
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "filterlib.h"

using qmtest::PlugIn;

namespace {

// The program's default header lines, as curl options.
QStringList requestHeaders() {
    QStringList args;
    for (const QString& line : qmtest::defaultHeaderLines())
        args << "-H" << line;
    return args;
}

QByteArray sampleText(int lines) {
    QByteArray t;
    QRandomGenerator rng(11);
    const char* words[] = {"alpha", "Beta", "gamma", "quill", "QUILL", "<b>", "delta", "x"};
    for (int i = 0; i < lines; ++i) {
        for (int w = 0; w < 10; ++w)
            t += QByteArray(words[rng.bounded(8)]) + ' ';
        t += QByteArray::number(i) + (i % 3 ? "\n" : "\r\n");
    }
    return t;
}

const QByteArray SmallPage = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
                             "<meta charset=\"utf-8\"><title>Small</title>\n"
                             "<link rel=\"stylesheet\" href=\"style.css\">\n</head>\n"
                             "<body><p><img src=\"pics/a.png\"> <a href=\"next.html\">next</a>"
                             "</p></body>\n</html>\n";

// Three views of one folder of files: /plain/ as they are (Content-Length),
// /gz/ gzip-compressed (which nginx sends chunked), /chunked/ through SSI
// (chunked, not compressed). A .gz file is application/gzip, sent as it is.
QString locations(const QString& www) {
    return QString(R"(
        types { application/gzip gz; }
        location /plain/ { alias %1/; gzip off; }
        location /gz/ { alias %1/; gzip on; gzip_types *; gzip_min_length 1; }
        location /chunked/ { alias %1/; gzip off; ssi on; ssi_types *; }
)")
        .arg(www);
}

struct Answer {
    QByteArray raw;              // the body as it travelled
    QByteArray transferEncoding; // as the program records it
    QByteArray header;           // status line and fields, each ended by CR LF
};

// The filter's arguments for this answer, as the program makes them.
qmtest::FilterArgs argsFor(const Answer& a) {
    qmtest::FilterArgs args = qmtest::withTransferEncoding(a.transferEncoding);
    args.response = qmtest::Response{};
    args.response->header = a.header;
    return args;
}

} // namespace

class TstFiltersNginx : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void decodersGiveCurlCompressed_data();
    void decodersGiveCurlCompressed();
    void brokenAnswersStayAsTheyAre();
    void lineFilterAgreesWithGrep_data();
    void lineFilterAgreesWithGrep();
    void baseAddedToARealPage();

private:
    std::optional<Answer> fetchRaw(const QString& path);
    std::optional<QByteArray> fetchDecoded(const QString& path);
    void apply(const char* plugin, const QString& file, const qmtest::FilterArgs& args);

    QTemporaryDir www_;
    std::unique_ptr<qmtest::Nginx> nginx_;
    QTemporaryDir work_;
};

void TstFiltersNginx::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("QM_BUILD_DIR"), "run through ctest");
    QString www = www_.path();
    QVERIFY(qmtest::writeFile(www + "/small.html", SmallPage));
    QVERIFY(qmtest::writeFile(www + "/large.txt", sampleText(80000)));
    QByteArray binary(3 << 20, '\0');
    QRandomGenerator rng(5);
    for (char& c : binary)
        c = char(rng.bounded(256));
    QVERIFY(qmtest::writeFile(www + "/binary.bin", binary));
    QVERIFY(qmtest::writeFile(www + "/empty.txt", QByteArray()));
    // A real archive of two of them.
    std::optional<QByteArray> archive =
        qmtest::run("tar", {"-czf", "-", "-C", www, "small.html", "large.txt"});
    QVERIFY(archive && archive->startsWith("\x1f\x8b"));
    QVERIFY(qmtest::writeFile(www + "/archive.tar.gz", *archive));
    nginx_ = std::make_unique<qmtest::Nginx>(www, locations(www));
    QVERIFY2(nginx_->ok(), qPrintable(nginx_->log()));
}

std::optional<Answer> TstFiltersNginx::fetchRaw(const QString& path) {
    QString headers = work_.filePath("headers");
    QStringList args = {"-sS", "--http1.1", "--noproxy", "*", "--raw", "-D", headers};
    std::optional<QByteArray> body =
        qmtest::run("curl", args + requestHeaders() + QStringList{"http://127.0.0.1" + path});
    if (!body)
        return std::nullopt;
    Answer a{*body, QByteArray(), qmtest::readFile(headers)};
    a.header.chop(2); // the blank line that ends it
    // Like the program: the value of the last "Transfer-Encoding:" line, trimmed.
    for (const QByteArray& line : a.header.split('\n'))
        if (line.startsWith("Transfer-Encoding:"))
            a.transferEncoding = line.mid(18).trimmed();
    return a;
}

std::optional<QByteArray> TstFiltersNginx::fetchDecoded(const QString& path) {
    return qmtest::run("curl", QStringList{"-sS", "--http1.1", "--noproxy", "*", "--compressed"} +
                                   requestHeaders() + QStringList{"http://127.0.0.1" + path});
}

void TstFiltersNginx::apply(const char* plugin, const QString& file,
                            const qmtest::FilterArgs& args) {
    PlugIn p(PlugIn::shipped(plugin));
    QVERIFY2(p.ok(), qPrintable(p.error()));
    p.run(file, args);
}

void TstFiltersNginx::decodersGiveCurlCompressed_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("chunked");    // nginx answers in chunks
    QTest::addColumn<bool>("compressed"); // and compresses
    for (const char* file : {"small.html", "large.txt", "binary.bin"}) {
        QTest::addRow("plain %s", file) << QString("/plain/") + file << false << false;
        QTest::addRow("gzip %s", file) << QString("/gz/") + file << true << true;
        QTest::addRow("chunked %s", file) << QString("/chunked/") + file << true << false;
    }
    // nginx sends an empty file with "Content-Length: 0", gzip or not.
    QTest::addRow("plain empty") << "/plain/empty.txt" << false << false;
    QTest::addRow("gzip empty") << "/gz/empty.txt" << false << false;
    // An archive is application/gzip with no Content-Encoding: it stays as it is, though
    // it is gzip from its first byte. Where nginx compresses it once more, that coding
    // alone is undone.
    QTest::addRow("plain archive") << "/plain/archive.tar.gz" << false << false;
    QTest::addRow("gzip archive") << "/gz/archive.tar.gz" << true << true;
}

void TstFiltersNginx::decodersGiveCurlCompressed() {
    QFETCH(QString, path);
    QFETCH(bool, chunked);
    QFETCH(bool, compressed);
    std::optional<Answer> answer = fetchRaw(path);
    std::optional<QByteArray> expected = fetchDecoded(path);
    QVERIFY(answer && expected);
    // The answer is what this row is about: framed and compressed as named.
    QCOMPARE(answer->transferEncoding, chunked ? QByteArray("chunked") : QByteArray());
    QCOMPARE(answer->raw == *expected, !chunked && !compressed);

    QCOMPARE(answer->header.contains("\r\nContent-Encoding: gzip\r\n"), compressed);

    QString file = work_.filePath("tmp");
    QVERIFY(qmtest::writeFile(file, answer->raw));
    apply("chunked", file, argsFor(*answer));
    QByteArray afterChunked = qmtest::readFile(file);
    QCOMPARE(afterChunked == answer->raw, !chunked);
    apply("decompress", file, argsFor(*answer));
    QByteArray got = qmtest::readFile(file);
    QCOMPARE(got == afterChunked, !compressed);
    QCOMPARE(got.size(), expected->size());
    QVERIFY(got == *expected);
    if (path.endsWith(".tar.gz"))
        QVERIFY(got == qmtest::readFile(www_.path() + "/archive.tar.gz"));
    QCOMPARE(qmtest::entries(work_.path()), QStringList({"headers", "tmp"}));
}

void TstFiltersNginx::brokenAnswersStayAsTheyAre() {
    std::optional<Answer> answer = fetchRaw("/gz/large.txt");
    QVERIFY(answer);
    QCOMPARE(answer->transferEncoding, QByteArray("chunked"));
    QByteArray raw = answer->raw;
    QString file = work_.filePath("tmp");

    // The body decoded once, to break the gzip stream inside it.
    QVERIFY(qmtest::writeFile(file, raw));
    apply("chunked", file, argsFor(*answer));
    QByteArray gz = qmtest::readFile(file);
    QVERIFY(gz.startsWith("\x1f\x8b"));

    QByteArray badSize = raw;
    badSize.replace(0, raw.indexOf("\r\n"), "zz");
    QByteArray flippedCrc = gz;
    flippedCrc[gz.size() - 5] = char(flippedCrc[gz.size() - 5] ^ 0x10);
    struct Case {
        const char* name;
        const char* plugin;
        QByteArray input;
    } cases[] = {
        {"cut short", "chunked", raw.left(raw.size() * 3 / 5)},
        {"missing last chunk", "chunked", raw.left(raw.lastIndexOf("0\r\n\r\n"))},
        {"bad chunk size", "chunked", badSize},
        {"truncated gzip", "decompress", gz.left(gz.size() - 100)},
        {"gzip with a wrong CRC", "decompress", flippedCrc},
        {"gzip still chunked", "decompress", raw},
    };
    for (const Case& c : cases) {
        QVERIFY(qmtest::writeFile(file, c.input));
        apply(c.plugin, file, argsFor(*answer));
        QVERIFY2(qmtest::readFile(file) == c.input, c.name);
        QCOMPARE(qmtest::entries(work_.path()), QStringList({"headers", "tmp"}));
    }
}

void TstFiltersNginx::lineFilterAgreesWithGrep_data() {
    QTest::addColumn<int>("tags");
    QTest::addColumn<QStringList>("grepOptions");
    QTest::newRow("contains") << 0 << QStringList();
    QTest::newRow("ignore case") << 1 << QStringList{"-i"};
    QTest::newRow("invert") << 2 << QStringList{"-v"};
    QTest::newRow("ignore case, invert") << 3 << QStringList{"-i", "-v"};
}

void TstFiltersNginx::lineFilterAgreesWithGrep() {
    QFETCH(int, tags);
    QFETCH(QStringList, grepOptions);
    std::optional<Answer> answer = fetchRaw("/gz/large.txt");
    std::optional<QByteArray> decoded = fetchDecoded("/gz/large.txt");
    QVERIFY(answer && decoded);
    QString file = work_.filePath("tmp");
    QVERIFY(qmtest::writeFile(file, answer->raw));
    apply("chunked", file, argsFor(*answer));
    apply("decompress", file, argsFor(*answer));
    apply("linefilter", file, qmtest::withConfig(tags, "quill <b>"));

    // grep -F, byte-wise: the same lines, endings and all (the text ends in LF).
    QString plain = work_.filePath("decoded");
    QVERIFY(qmtest::writeFile(plain, *decoded));
    QProcess grep;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    grep.setProcessEnvironment(env);
    grep.start("grep",
               QStringList{"-a", "-F", "-e", "quill <b>"} + grepOptions + QStringList{plain});
    QVERIFY(grep.waitForFinished());
    QByteArray expected = grep.readAllStandardOutput();
    QVERIFY(grep.exitCode() == 0 && !expected.isEmpty());
    QByteArray got = qmtest::readFile(file);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QFile::remove(plain);
}

void TstFiltersNginx::baseAddedToARealPage() {
    std::optional<Answer> answer = fetchRaw("/gz/small.html");
    std::optional<QByteArray> decoded = fetchDecoded("/gz/small.html");
    QVERIFY(answer && decoded);
    QString file = work_.filePath("tmp");
    QVERIFY(qmtest::writeFile(file, answer->raw));
    // The order a user applies them in.
    apply("chunked", file, argsFor(*answer));
    apply("decompress", file, argsFor(*answer));
    apply("basehref", file, qmtest::withUrl("127.0.0.1", "/gz/", "small.html"));
    QByteArray expected = *decoded;
    expected.insert(expected.indexOf("<head>") + 6, "<base href=\"http://127.0.0.1/gz/\">");
    QCOMPARE(qmtest::readFile(file), expected);
    // A second run finds the element and changes nothing.
    apply("basehref", file, qmtest::withUrl("127.0.0.1", "/other/"));
    QCOMPARE(qmtest::readFile(file), expected);
}

QTEST_GUILESS_MAIN(TstFiltersNginx)
#include "tst_filters_nginx.moc"
