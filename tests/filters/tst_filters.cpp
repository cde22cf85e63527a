// The shipped filters on prepared files: what each decodes, what it must leave
// byte for byte as it was, the line filter's flags and the base filter's
// output. Every filter is the built plug-in file, called as the program calls
// it, on a file named "tmp" alone in its folder.
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include "filterlib.h"

using qmtest::FilterArgs;
using qmtest::PlugIn;

namespace {

// A compressed form of `data` made with zlib: windowBits 15 + 16 is gzip,
// 15 zlib, -15 raw deflate.
QByteArray deflateWith(const QByteArray& data, int windowBits, int level = 6,
                       gz_header* header = nullptr) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    if (header != nullptr)
        deflateSetHeader(&s, header);
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, uLong(data.size())) + 64), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    int ret = deflate(&s, Z_FINISH);
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return ret == Z_STREAM_END ? out : QByteArray();
}

QByteArray gzipOf(const QByteArray& d, int level = 6) {
    return deflateWith(d, 15 + 16, level);
}
QByteArray zlibOf(const QByteArray& d) {
    return deflateWith(d, 15);
}
QByteArray rawOf(const QByteArray& d) {
    return deflateWith(d, -15);
}

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

// Text that compresses well but not trivially.
QByteArray sampleText(int lines) {
    QByteArray t;
    QRandomGenerator rng(7);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "<tag>", "quill", "\t", "&amp;"};
    for (int i = 0; i < lines; ++i) {
        for (int w = 0; w < 9; ++w)
            t += QByteArray(words[rng.bounded(8)]) + ' ';
        t += QByteArray::number(i) + "\r\n";
    }
    return t;
}

// `body` in chunks of the given sizes, used in turn.
QByteArray chunk(const QByteArray& body, const QList<qsizetype>& sizes) {
    QByteArray out;
    qsizetype at = 0;
    for (int i = 0; at < body.size(); ++i) {
        qsizetype n = qMin(sizes[i % sizes.size()], body.size() - at);
        out += QByteArray::number(n, 16) + "\r\n" + body.mid(at, n) + "\r\n";
        at += n;
    }
    return out + "0\r\n\r\n";
}

// A file named "tmp" alone in a fresh folder, as the program leaves it.
struct Download {
    QTemporaryDir dir;
    QString file = dir.filePath("tmp");
    explicit Download(const QByteArray& body) { qmtest::writeFile(file, body); }
    QByteArray content() const { return qmtest::readFile(file); }
    QStringList entries() const { return qmtest::entries(dir.path()); }
};

} // namespace

class TstFilters : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void exportsAndTexts();

    void chunkedDecodes_data();
    void chunkedDecodes();
    void chunkedLeavesUndecodable_data();
    void chunkedLeavesUndecodable();

    void decompressorDecodes_data();
    void decompressorDecodes();
    void decompressorLeavesUndecodable_data();
    void decompressorLeavesUndecodable();
    void decompressorLeavesPlainText_data();
    void decompressorLeavesPlainText();
    void decompressorOutputLimit_data();
    void decompressorOutputLimit();

    void baseInserted_data();
    void baseInserted();
    void baseLeavesAlone_data();
    void baseLeavesAlone();

    void lineFilterFlags_data();
    void lineFilterFlags();
    void lineFilterLongLines_data();
    void lineFilterLongLines();

    void rewriteKeepsPermissions();
    void largeRewritesReleaseTheOriginal();
    void missingFileIsNoError();

private:
    void runOn(const char* plugin, Download& d, const FilterArgs& args);
};

void TstFilters::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("QM_BUILD_DIR"), "run through ctest");
}

void TstFilters::runOn(const char* plugin, Download& d, const FilterArgs& args) {
    PlugIn p(PlugIn::shipped(plugin));
    QVERIFY2(p.ok(), qPrintable(p.error()));
    p.run(d.file, args);
}

void TstFilters::exportsAndTexts() {
    QSet<QByteArray> names;
    for (const char* file : {"chunked", "decompress", "basehref", "linefilter"}) {
        PlugIn p(PlugIn::shipped(file));
        QVERIFY2(p.ok(), qPrintable(p.error()));
        // The program asks for the name three times and finds the plug-in by it.
        QByteArray name = p.name();
        QVERIFY(!name.isEmpty());
        QCOMPARE(p.name(), name);
        QCOMPARE(p.name(), name);
        QVERIFY(!names.contains(name));
        names.insert(name);
        QVERIFY(p.desc().size() > 40);
    }
}

// ---- chunked transfer decoder ----

void TstFilters::chunkedDecodes_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("te");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("two chunks") << QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                                << QByteArray("chunked") << QByteArray("hello world");
    QTest::newRow("extensions and trailers")
        << QByteArray("5;name=val;q=\"x;y\"\r\nhello\r\n0;last\r\nExpires: never\r\n"
                      "X-Sum: 1\r\n\r\n")
        << QByteArray("chunked") << QByteArray("hello");
    QTest::newRow("bare LF lines")
        << QByteArray("3\nabc\n0\n\n") << QByteArray("chunked") << QByteArray("abc");
    QTest::newRow("hex case, leading zeros, blank after size")
        << QByteArray("000A\r\n0123456789\r\nb \r\nabcdefghijk\r\n0000\r\n\r\n")
        << QByteArray("chunked") << QByteArray("0123456789abcdefghijk");
    QTest::newRow("framing bytes inside the data")
        << QByteArray("7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n") << QByteArray("chunked")
        << QByteArray("\r\n0\r\n\r\n");
    QTest::newRow("empty body") << QByteArray("0\r\n\r\n") << QByteArray("chunked") << QByteArray();
    QByteArray body = "a chunked body";
    QByteArray framed = chunk(body, {3, 5});
    QTest::newRow("te letter case") << framed << QByteArray("Chunked") << body;
    QTest::newRow("te after gzip") << framed << QByteArray("gzip, CHUNKED ") << body;
    QTest::newRow("te with empty elements") << framed << QByteArray("gzip,chunked, ,") << body;
    // Chunk sizes from one byte to megabytes, some around powers of two, so
    // that size lines and data ends fall across the filter's reads (powers of
    // two, at most 1 MiB) in many ways.
    QByteArray big = randomBytes(5 << 20, 1);
    QTest::newRow("chunks across reads")
        << chunk(big, {1, (1 << 20) - 9, 7, 3 << 20, 65536, 4093, 4095, 4096, 4097, 511, 513})
        << QByteArray("chunked") << big;
    QByteArray many = randomBytes(400000, 6);
    QTest::newRow("many small chunks")
        << chunk(many, {1, 17, 100, 255, 3, 1000, 2}) << QByteArray("chunked") << many;
}

void TstFilters::chunkedDecodes() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, te);
    QFETCH(QByteArray, expected);
    Download d(input);
    runOn("chunked", d, qmtest::withTransferEncoding(te));
    QVERIFY(d.content() == expected);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

void TstFilters::chunkedLeavesUndecodable_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("te");
    QByteArray good = "5\r\nhello\r\n0\r\n\r\n";
    QTest::newRow("no transfer encoding") << good << QByteArray();
    QTest::newRow("chunked not last") << good << QByteArray("chunked, gzip");
    QTest::newRow("another coding") << good << QByteArray("chunkedx");
    QTest::newRow("bad chunk size")
        << QByteArray("zz\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked");
    QTest::newRow("size line without digits")
        << QByteArray("\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked");
    QTest::newRow("size line of one letter that is no hex digit")
        << QByteArray("g\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked");
    QTest::newRow("negative size")
        << QByteArray("-5\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked");
    QTest::newRow("size beyond 64 bits")
        << QByteArray("10000000000000005\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked");
    QTest::newRow("missing last chunk") << QByteArray("5\r\nhello\r\n") << QByteArray("chunked");
    QTest::newRow("cut inside data") << QByteArray("5\r\nhel") << QByteArray("chunked");
    QTest::newRow("data longer than its size")
        << QByteArray("3\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked");
    QTest::newRow("missing final empty line")
        << QByteArray("5\r\nhello\r\n0\r\n") << QByteArray("chunked");
    QTest::newRow("trailer not ended")
        << QByteArray("5\r\nhello\r\n0\r\nX-A: b\r\n") << QByteArray("chunked");
    QTest::newRow("bytes after the body")
        << QByteArray("5\r\nhello\r\n0\r\n\r\nmore") << QByteArray("chunked");
    QTest::newRow("CR without LF") << QByteArray("5\rhello\r\n0\r\n\r\n") << QByteArray("chunked");
    QTest::newRow("empty file") << QByteArray() << QByteArray("chunked");
    QTest::newRow("not chunked at all")
        << QByteArray("<!DOCTYPE html>\n<html><body>hi</body></html>\n") << QByteArray("chunked");
    QByteArray big = randomBytes(3 << 20, 2);
    QByteArray framed = chunk(big, {(1 << 20) + 3, 1000});
    QTest::newRow("large body missing its last chunk")
        << framed.left(framed.size() - 5) << QByteArray("chunked");
    QTest::newRow("cut inside a large chunk")
        << chunk(big, {3 << 20}).left(2 << 20) << QByteArray("chunked");
}

void TstFilters::chunkedLeavesUndecodable() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, te);
    Download d(input);
    runOn("chunked", d, qmtest::withTransferEncoding(te));
    QVERIFY(d.content() == input);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

// ---- decompressor ----

void TstFilters::decompressorDecodes_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QByteArray text = sampleText(2000);
    QTest::newRow("gzip") << gzipOf(text) << text;
    QTest::newRow("zlib") << zlibOf(text) << text;
    QTest::newRow("raw deflate") << rawOf(text) << text;
    QTest::newRow("gzip, stored blocks") << gzipOf(text, 0) << text;
    QByteArray second = "and a second member\n";
    QTest::newRow("concatenated gzip members")
        << gzipOf(text) + gzipOf(second) + gzipOf(QByteArray()) + gzipOf(second)
        << text + second + second;
    gz_header h{};
    QByteArray extra("XY\x02\0ab", 6); // one subfield, "XY", two bytes long
    h.extra = reinterpret_cast<Bytef*>(extra.data());
    h.extra_len = uInt(extra.size());
    h.name = reinterpret_cast<Bytef*>(const_cast<char*>("page.html"));
    h.comment = reinterpret_cast<Bytef*>(const_cast<char*>("a comment"));
    h.hcrc = 1;
    QTest::newRow("gzip with name, comment, extra field and header CRC")
        << deflateWith(text, 15 + 16, 6, &h) << text;
    QByteArray big = randomBytes(3 << 20, 3) + sampleText(40000);
    QTest::newRow("gzip larger than the buffers") << gzipOf(big, 1) << big;
    QTest::newRow("gzip of nothing") << gzipOf(QByteArray()) << QByteArray();
    // A raw stream that begins with a stored block whose first bytes pass
    // for a zlib header: zlib fails on it, raw deflate reads it.
    QTest::newRow("raw deflate that opens like zlib") << QByteArray("\x78\x01\x00\xfe\xff"
                                                                    "A"
                                                                    "\x03\x00",
                                                                    8)
                                                      << QByteArray("A");
    // Raw deflate that is not plain text (a control byte in it) is taken as compressed.
    QTest::newRow("raw deflate of one letter") << QByteArray("K\x04\0", 3) << QByteArray("a");
    QTest::newRow("raw deflate, bytes that are no UTF-8")
        << rawOf(QByteArray("\xa5\xa5\xa5")) << QByteArray("\xa5\xa5\xa5");
}

void TstFilters::decompressorDecodes() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QVERIFY(!input.isEmpty());
    Download d(input);
    runOn("decompress", d, FilterArgs{});
    QVERIFY(d.content() == expected);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

void TstFilters::decompressorLeavesUndecodable_data() {
    QTest::addColumn<QByteArray>("input");
    QByteArray text = sampleText(3000);
    QByteArray gz = gzipOf(text);
    QByteArray zl = zlibOf(text);
    QByteArray raw = rawOf(text);
    QTest::newRow("plain text") << text;
    QTest::newRow("html") << QByteArray("<!DOCTYPE html>\n<html><head></head></html>\n");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("one byte") << QByteArray("\x1f");
    QTest::newRow("gzip header only") << gz.left(10);
    QTest::newRow("truncated gzip") << gz.left(gz.size() / 2);
    QTest::newRow("gzip without its trailer") << gz.left(gz.size() - 8);
    QTest::newRow("gzip missing its last byte") << gz.left(gz.size() - 1);
    QByteArray badCrc = gz;
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 0x55);
    QTest::newRow("gzip with a wrong CRC") << badCrc;
    QByteArray badSize = gz;
    badSize[badSize.size() - 2] = char(badSize[badSize.size() - 2] ^ 1);
    QTest::newRow("gzip with a wrong length") << badSize;
    QByteArray corrupt = gz;
    corrupt[gz.size() / 2] = char(corrupt[gz.size() / 2] ^ 0xff);
    QTest::newRow("gzip corrupted inside") << corrupt;
    QTest::newRow("gzip then garbage") << gz + "garbage";
    QTest::newRow("gzip then a truncated member") << gz + gz.left(20);
    QTest::newRow("gzip magic then junk") << QByteArray("\x1f\x8b junk that is not deflate");
    QTest::newRow("gzip still chunked") << chunk(gz, {1000});
    QByteArray badAdler = zl;
    badAdler[badAdler.size() - 1] = char(badAdler[badAdler.size() - 1] ^ 1);
    QTest::newRow("zlib with a wrong checksum") << badAdler;
    QTest::newRow("truncated zlib") << zl.left(zl.size() - 3);
    QTest::newRow("zlib then garbage") << zl + "x";
    QTest::newRow("zlib asking for a dictionary") << QByteArray("\x78\xbb\0\0\0\0\x03\0", 8);
    QTest::newRow("truncated raw deflate") << raw.left(raw.size() - 2);
    QTest::newRow("raw deflate then garbage") << raw + "tail";
    QTest::newRow("random bytes") << randomBytes(100000, 4);
}

void TstFilters::decompressorLeavesUndecodable() {
    QFETCH(QByteArray, input);
    Download d(input);
    runOn("decompress", d, FilterArgs{});
    QVERIFY(d.content() == input);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

// A few printable texts are also complete raw deflate streams: they stay text. Every such
// text of three characters (printable ASCII, tab, LF, CR) is a row, found with zlib, and a
// few longer ones.
void TstFilters::decompressorLeavesPlainText_data() {
    QTest::addColumn<QByteArray>("input");
    auto isRawDeflate = [](const QByteArray& b) {
        z_stream s{};
        if (inflateInit2(&s, -15) != Z_OK)
            return false;
        QByteArray out(64, '\0');
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.constData()));
        s.avail_in = uInt(b.size());
        s.next_out = reinterpret_cast<Bytef*>(out.data());
        s.avail_out = uInt(out.size());
        const int ret = inflate(&s, Z_FINISH);
        const bool whole = ret == Z_STREAM_END && s.avail_in == 0;
        inflateEnd(&s);
        return whole;
    };
    QByteArray chars = "\t\n\r";
    for (char c = 0x20; c < 0x7f; ++c)
        chars += c;
    int found = 0;
    for (char a : chars)
        for (char b : chars)
            for (char c : chars) {
                const QByteArray text = QByteArray(1, a) + b + c;
                if (isRawDeflate(text)) {
                    QTest::newRow(qPrintable("\"" + text.toPercentEncoding() + "\"")) << text;
                    ++found;
                }
            }
    QVERIFY(found > 50);
    QVERIFY(isRawDeflate("[\n0")); // one byte 0xA5, once
    // Longer ones.
    for (const char* text : {"+8\t0", "+9\n ", "+8\r0"}) {
        QVERIFY(isRawDeflate(text));
        QTest::newRow(text) << QByteArray(text);
    }
}

void TstFilters::decompressorLeavesPlainText() {
    QFETCH(QByteArray, input);
    Download d(input);
    runOn("decompress", d, FilterArgs{});
    QCOMPARE(d.content(), input);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

// The integer setting is the most MiB of output; 0 or less means 16 GiB.
void TstFilters::decompressorOutputLimit_data() {
    QTest::addColumn<int>("tags");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("no setting") << 0 << true;
    QTest::newRow("one MiB over the body") << 4 << true;
    QTest::newRow("exactly the body") << 3 << true;
    QTest::newRow("below the body") << 2 << false;
    QTest::newRow("one MiB") << 1 << false;
    QTest::newRow("negative: flag 32 among the flags") << int(0x80000001u) << true;
}

void TstFilters::decompressorOutputLimit() {
    QFETCH(int, tags);
    QFETCH(bool, decoded);
    static const QByteArray body = [] {
        QByteArray b = sampleText(40000);
        b.resize(3 << 20, 'x');
        return b;
    }();
    const QByteArray gz = gzipOf(body);
    Download d(gz);
    runOn("decompress", d, qmtest::withConfig(tags, QByteArray()));
    QVERIFY(d.content() == (decoded ? body : gz));
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

// ---- base address ----

void TstFilters::baseInserted_data() {
    QTest::addColumn<QByteArray>("before"); // the document up to the insertion point
    QTest::addColumn<QByteArray>("after");  // and from there on
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("element");
    const QByteArray local = "127.0.0.1";
    const QByteArray dir = "/docs/";
    const QByteArray el = "<base href=\"http://127.0.0.1/docs/\">";
    QTest::newRow("after head") << QByteArray("<!DOCTYPE html>\n<html lang=\"en\">\n<head>")
                                << QByteArray("\n<title>t</title></head><body></body></html>\n")
                                << local << dir << el;
    QTest::newRow("head with attributes holding >")
        << QByteArray("<html><head data-x=\"a>b\" data-y='c>d' data-z=e>")
        << QByteArray("<title>x</title>") << local << dir << el;
    QTest::newRow("upper case, comments and blanks first")
        << QByteArray("\r\n  <!-- a -- comment --><!DOCTYPE HTML>\n<!---->\n<HTML>\n<HEAD >")
        << QByteArray("<META charset=utf-8>") << local << dir << el;
    QTest::newRow("no head: after html")
        << QByteArray("<!doctype html><html lang=en>") << QByteArray("<body><p>x</p></body></html>")
        << local << dir << el;
    QTest::newRow("header is no head")
        << QByteArray("<!DOCTYPE html><html>") << QByteArray("<header>h</header><head></head>")
        << local << dir << el;
    QTest::newRow("no html: after the doctype")
        << QByteArray("<!doctype html>") << QByteArray("\n<title>x</title><p>y") << local << dir
        << el;
    QTest::newRow("a fragment: at the start")
        << QByteArray() << QByteArray("<p>hello</p>\n") << local << dir << el;
    QTest::newRow("byte order mark stays first")
        << QByteArray("\xef\xbb\xbf<!DOCTYPE html>") << QByteArray("<p>x") << local << dir << el;
    QTest::newRow("byte order mark, fragment")
        << QByteArray("\xef\xbb\xbf") << QByteArray("<div>x</div>") << local << dir << el;
    QTest::newRow("base in a comment does not count")
        << QByteArray("<html><head>")
        << QByteArray("<!-- <base href=\"http://x/\"> --></head></html>") << local << dir << el;
    QTest::newRow("base in script text does not count")
        << QByteArray("<html><head>")
        << QByteArray("<script>var s = \"<base href=x>\";</script></head>") << local << dir << el;
    QTest::newRow("href escaped for the attribute")
        << QByteArray("<html><head>") << QByteArray("</head>") << QByteArray("ex\"a&m<p>le")
        << QByteArray("/a'b/")
        << QByteArray("<base href=\"http://ex&quot;a&amp;m&lt;p&gt;le/a&#39;b/\">");
    QTest::newRow("port and query stay as typed")
        << QByteArray("<html><head>") << QByteArray("</head>") << QByteArray("host:8080")
        << QByteArray("/go?to=http://other/")
        << QByteArray("<base href=\"http://host:8080/go?to=http://other/\">");
    QByteArray long_ = "<!DOCTYPE html><html><head>";
    QByteArray rest = "<title>big</title></head><body>" + sampleText(60000) + "</body></html>";
    QTest::newRow("large page") << long_ << rest << local << dir << el;
}

void TstFilters::baseInserted() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, element);
    Download d(before + after);
    runOn("basehref", d, qmtest::withUrl(host, path, "index.html"));
    QByteArray got = d.content();
    if (got != before + element + after)
        QCOMPARE(got.left(before.size() + element.size() + 80),
                 (before + element + after).left(before.size() + element.size() + 80));
    QVERIFY(got == before + element + after);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

void TstFilters::baseLeavesAlone_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("host");
    const QByteArray h = "127.0.0.1";
    QTest::newRow("has a base") << QByteArray("<html><head><base href=\"http://other/\"></head>")
                                << h;
    QTest::newRow("has a base, upper case, no href")
        << QByteArray("<!DOCTYPE html><HTML><HEAD><BASE TARGET=_blank></HEAD>") << h;
    QTest::newRow("has a base late in the body")
        << QByteArray("<html><head></head><body>" + sampleText(50000) + "<base href=x></body>")
        << h;
    QTest::newRow("plain text") << QByteArray("hello <html><head>\n") << h;
    QTest::newRow("json") << QByteArray("{\"a\": \"<head>\"}") << h;
    QTest::newRow("xml") << QByteArray("<?xml version=\"1.0\"?><svg></svg>") << h;
    QTest::newRow("a tag that only starts like html") << QByteArray("<htmlx><head>") << h;
    QTest::newRow("abbr is not a") << QByteArray("<abbr>x</abbr>") << h;
    QTest::newRow("broken byte order mark") << QByteArray("\xef\xbb<html><head>") << h;
    QTest::newRow("gzip data") << gzipOf("<html><head></head></html>") << h;
    QTest::newRow("empty file") << QByteArray() << h;
    QTest::newRow("no host") << QByteArray("<html><head></head></html>") << QByteArray();
}

void TstFilters::baseLeavesAlone() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, host);
    Download d(input);
    runOn("basehref", d, qmtest::withUrl(host, "/"));
    QVERIFY(d.content() == input);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

// ---- line filter ----

void TstFilters::lineFilterFlags_data() {
    QTest::addColumn<QByteArray>("addInfos");
    QTest::addColumn<int>("tags");
    QTest::addColumn<QByteArray>("expected");
    // The last line has no LF; CR LF and LF endings are kept as they are.
    QTest::newRow("contains") << QByteArray("beta") << 0 << QByteArray("beta two\nlast beta");
    QTest::newRow("flag 1: ignore case")
        << QByteArray("beta") << 1 << QByteArray("beta two\nGamma BETA\nlast beta");
    QTest::newRow("flag 2: invert")
        << QByteArray("beta") << 2 << QByteArray("Alpha one\r\nGamma BETA\nno match here\n");
    QTest::newRow("flags 1 and 2")
        << QByteArray("BETA") << 3 << QByteArray("Alpha one\r\nno match here\n");
    QTest::newRow("other flags ignored") << QByteArray("beta") << int(INT_MIN | 4 | 1)
                                         << QByteArray("beta two\nGamma BETA\nlast beta");
    QTest::newRow("one text per line")
        << QByteArray("Alpha\r\nGamma") << 0 << QByteArray("Alpha one\r\nGamma BETA\n");
    QTest::newRow("trailing line break ignored")
        << QByteArray("beta\r\n") << 0 << QByteArray("beta two\nlast beta");
    QTest::newRow("blank inside the text")
        << QByteArray("a one") << 0 << QByteArray("Alpha one\r\n");
    QTest::newRow("no line matches") << QByteArray("zeta") << 0 << QByteArray();
}

void TstFilters::lineFilterFlags() {
    QFETCH(QByteArray, addInfos);
    QFETCH(int, tags);
    QFETCH(QByteArray, expected);
    Download d("Alpha one\r\nbeta two\nGamma BETA\nno match here\nlast beta");
    runOn("linefilter", d, qmtest::withConfig(tags, addInfos));
    QCOMPARE(d.content(), expected);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

void TstFilters::lineFilterLongLines_data() {
    QTest::addColumn<QByteArray>("addInfos");
    QTest::addColumn<int>("tags");
    QTest::addColumn<QList<int>>("kept"); // indexes of the lines kept
    QTest::newRow("match across the first read") << QByteArray("NEEDLE") << 0 << QList<int>{1, 2};
    QTest::newRow("ignoring case") << QByteArray("needle") << 1 << QList<int>{1, 2};
    QTest::newRow("inverted") << QByteArray("NEEDLE") << 2 << QList<int>{0, 3, 4};
    QTest::newRow("no match in the long lines") << QByteArray("short") << 0 << QList<int>{0};
}

void TstFilters::lineFilterLongLines() {
    QFETCH(QByteArray, addInfos);
    QFETCH(int, tags);
    QFETCH(QList<int>, kept);
    // Lines longer than the filter's reads (powers of two, at most 1 MiB): one
    // whose match straddles the first MiB, and one that ends exactly at a MiB.
    const qsizetype mib = 1 << 20;
    QList<QByteArray> lines;
    lines << "short\n";
    lines << QByteArray(mib - 6 - 3, 'a') + "NEEDLE" + QByteArray(2 * mib, 'b') + "\n";
    QByteArray prefix = lines[0] + lines[1];
    lines << "tail NEEDLE " + QByteArray(2 * mib - prefix.size() % mib - 13, 'c') + "\n";
    lines << "x\n";
    lines << QByteArray(mib + 17, 'd') + "\n";
    QCOMPARE((prefix.size() + lines[2].size()) % mib, 0);
    QByteArray expected;
    for (int i : kept)
        expected += lines[i];
    Download d(lines.join());
    runOn("linefilter", d, qmtest::withConfig(tags, addInfos));
    QVERIFY(d.content() == expected);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

// ---- the file itself ----

void TstFilters::rewriteKeepsPermissions() {
    Download d(chunk("body", {2}));
    QVERIFY(::chmod(QFile::encodeName(d.file).constData(), 0640) == 0);
    runOn("chunked", d, qmtest::withTransferEncoding("chunked"));
    QCOMPARE(d.content(), QByteArray("body"));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(d.file).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

// Whether this process still holds a descriptor of the file with this identity.
bool holdsOpen(const struct stat& file) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return true;
    bool found = false;
    while (dirent* e = ::readdir(fds)) {
        struct stat st {};
        if (e->d_name[0] != '.' &&
            ::stat(qPrintable(QString("/proc/self/fd/") + e->d_name), &st) == 0 &&
            st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            found = true;
    }
    ::closedir(fds);
    return found;
}

void TstFilters::largeRewritesReleaseTheOriginal() {
    // A large replaced file is let go of in the background: two in a row with
    // the library loaded both come out right, nothing is left in the folders,
    // and once the library is unloaded no descriptor of either original is
    // left open (its blocks are free).
    QByteArray body = randomBytes(12 << 20, 9);
    QByteArray framed = chunk(body, {1 << 20, 333});
    Download first(framed), second(framed);
    struct stat originals[2]{};
    QVERIFY(::stat(QFile::encodeName(first.file).constData(), &originals[0]) == 0);
    QVERIFY(::stat(QFile::encodeName(second.file).constData(), &originals[1]) == 0);
    {
        PlugIn p(PlugIn::shipped("chunked"));
        QVERIFY2(p.ok(), qPrintable(p.error()));
        p.run(first.file, qmtest::withTransferEncoding("chunked"));
        p.run(second.file, qmtest::withTransferEncoding("chunked"));
        QVERIFY(!holdsOpen(originals[0]));
    }
    QVERIFY(!holdsOpen(originals[1]));
    for (const Download* d : {&first, &second}) {
        QVERIFY(d->content() == body);
        QCOMPARE(d->entries(), QStringList{"tmp"});
    }
}

void TstFilters::missingFileIsNoError() {
    // Nothing to work on in an empty folder, and a folder given as the file:
    // every filter returns and creates nothing.
    QTemporaryDir dir;
    FilterArgs args = qmtest::withConfig(0, "x");
    args.transferEncoding = "chunked";
    for (const char* file : {"chunked", "decompress", "basehref", "linefilter"}) {
        PlugIn p(PlugIn::shipped(file));
        QVERIFY2(p.ok(), qPrintable(p.error()));
        p.run(dir.filePath("tmp"), args);
        p.run(dir.path(), args);
    }
    QVERIFY(qmtest::entries(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TstFilters)
#include "tst_filters.moc"
