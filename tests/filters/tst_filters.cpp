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

#include "deflate.h"
#include "filterlib.h"

using qmtest::FilterArgs;
using qmtest::PlugIn;

namespace {

using qmtest::deflateWith;
using qmtest::gzipOf;

// Window bits of 15 ask zlib for its own wrapper: a two-byte header before the data and a
// four-byte Adler-32 checksum after it. This is the form HTTP means by "deflate".
QByteArray zlibOf(const QByteArray& d) {
    return deflateWith(d, 15);
}
// Negative window bits ask zlib for the bare deflate stream, with no header and no checksum.
// Damage in such a stream shows only when the stream itself stops making sense.
QByteArray rawOf(const QByteArray& d) {
    return deflateWith(d, -15);
}

// A fixed seed gives the same bytes on every run, so a failing row can be repeated. Random bytes
// hardly compress, which keeps the coded form about as large as the body and lets it span many
// reads.
QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray b(n, '\0');
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

// Text that compresses well but not trivially.
QByteArray sampleText(int lines) {
    // The generator is seeded with a constant, so two calls with the same line count return the
    // same text. Each line holds nine words drawn from the list, then its own number and CR LF.
    QByteArray t;
    QRandomGenerator rng(7);
    // The words include a tag, a tab and an entity, so the text also serves as page content for
    // the base filter without holding a real base element.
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
    // Sizes repeat from the start when they run out, and the last chunk is cut to what remains.
    // The 14 bytes "a chunked body" with sizes 3 and 5 become chunks of 3, 5, 3 and 3 bytes. The
    // list must not be empty, and its sizes must be above zero: a zero would write a last chunk in
    // mid-body and make no progress. An empty body gives just the last chunk.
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
    // The folder is declared before the path because members are initialised in that order and the
    // path is built from the folder. The folder and whatever a filter left in it are deleted with
    // this object.
    QTemporaryDir dir;
    QString file = dir.filePath("tmp");
    explicit Download(const QByteArray& body) { qmtest::writeFile(file, body); }
    QByteArray content() const { return qmtest::readFile(file); }
    // Hidden names are listed too, so a temporary file that a filter forgot shows up beside "tmp".
    QStringList entries() const { return qmtest::entries(dir.path()); }
};

} // namespace

// Runs the built plug-ins through real dlopen and dlclose on a file in a fresh folder, then
// compares content, folder listing and report. QtTest pairs the slots by name: a slot ending in
// _data builds a table, and its partner runs once for each row, fetching the columns by name and
// type. Nearly every case goes through runOn(), which loads and unloads the library around one
// call, so rows share no plug-in state. The few that need the library to stay loaded, or that look
// at its exports, hold a PlugIn themselves.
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
    void decompressorNeedsTheContentEncoding_data();
    void decompressorNeedsTheContentEncoding();
    void decompressorLeavesPlainText_data();
    void decompressorLeavesPlainText();
    void decompressorOutputLimit_data();
    void decompressorOutputLimit();
    void decodersKeepToTheBlocksSize_data();
    void decodersKeepToTheBlocksSize();

    void baseInserted_data();
    void baseInserted();
    void baseLeavesAlone_data();
    void baseLeavesAlone();
    void baseFromTheFinalAddress_data();
    void baseFromTheFinalAddress();

    void lineFilterFlags_data();
    void lineFilterFlags();
    void lineFilterLongLines_data();
    void lineFilterLongLines();

    void rewriteKeepsPermissions();
    void largeRewritesReleaseTheOriginal();
    void missingFileIsNoError();

private:
    qmtest::Report runOn(const char* plugin, Download& d, const FilterArgs& args);
};

// The plug-in folder is derived from this variable. A failure in this slot makes QtTest skip the
// remaining test functions, so a wrong start gives one clear message instead of a failure in every
// row.
void TstFilters::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("QM_BUILD_DIR"), "run through ctest");
}

// The plug-in lives just as long as this call, so its library is closed before the caller looks at
// the file. QVERIFY cannot be used here because it expands to a return without a value. The load
// failure is recorded with qFail instead and an empty report goes back, so the caller carries on
// with the test already marked as failed.
qmtest::Report TstFilters::runOn(const char* plugin, Download& d, const FilterArgs& args) {
    PlugIn p(PlugIn::shipped(plugin));
    if (!p.ok())
        QTest::qFail(qPrintable(p.error()), __FILE__, __LINE__);
    return p.ok() ? p.run(d.file, args) : qmtest::Report{};
}

void TstFilters::exportsAndTexts() {
    // Collects the names across the four plug-ins, since two filters with one name could not be
    // told apart by it.
    QSet<QByteArray> names;
    for (const char* file : {"chunked", "decompress", "basehref", "linefilter"}) {
        PlugIn p(PlugIn::shipped(file));
        QVERIFY2(p.ok(), qPrintable(p.error()));
        // The program asks for the name three times and finds the plug-in by it.
        QByteArray name = p.name();
        // PlugIn::name() copies the text into a QByteArray, so the first answer stays intact for
        // the comparisons even if a later call were to reuse the plug-in's buffer.
        QVERIFY(!name.isEmpty());
        QCOMPARE(p.name(), name);
        QCOMPARE(p.name(), name);
        QVERIFY(!names.contains(name));
        names.insert(name);
        QVERIFY(p.desc().size() > 40);
        // The decoders and the base filter learn the response; the line filter has no use
        // for it and stays a plug-in of the first kind.
        QCOMPARE(p.hasResponseExport(), std::string_view(file) != "linefilter");
    }
    // Unloading a filter unloads it: nothing in it (a unique symbol of the standard
    // library, say) keeps it mapped, so its background close is joined at dlclose.
    for (const char* file : {"chunked", "decompress", "basehref", "linefilter"}) {
        const QByteArray path = QFile::encodeName(PlugIn::shipped(file));
        { PlugIn p(PlugIn::shipped(file)); }
        // RTLD_NOLOAD gives a handle only when the library is still mapped and loads nothing
        // itself. A handle obtained this way counts as a reference, so it is closed again before
        // the check; otherwise the probe would keep the library in memory.
        void* still = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
        if (still)
            dlclose(still);
        QVERIFY2(!still, file);
    }
}

// ---- chunked transfer decoder ----

void TstFilters::chunkedDecodes_data() {
    // The rows cover what chunked framing allows beyond the plain case. Each gives the framed
    // input, the Transfer-Encoding value and the body that must come out.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("te");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("two chunks") << QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                                << QByteArray("chunked") << QByteArray("hello world");
    // The quoted semicolon belongs to the extension's value, and the trailer fields after the last
    // chunk are framing too. None of it may reach the body.
    QTest::newRow("extensions and trailers")
        << QByteArray("5;name=val;q=\"x;y\"\r\nhello\r\n0;last\r\nExpires: never\r\n"
                      "X-Sum: 1\r\n\r\n")
        << QByteArray("chunked") << QByteArray("hello");
    QTest::newRow("bare LF lines")
        << QByteArray("3\nabc\n0\n\n") << QByteArray("chunked") << QByteArray("abc");
    // "000A" is ten bytes and "b " is eleven, matching the digits and the letters a to k. "0000"
    // must count as the last chunk just as a single zero does.
    QTest::newRow("hex case, leading zeros, blank after size")
        << QByteArray("000A\r\n0123456789\r\nb \r\nabcdefghijk\r\n0000\r\n\r\n")
        << QByteArray("chunked") << QByteArray("0123456789abcdefghijk");
    // The seven data bytes look exactly like an end of body. A decoder that searched for that
    // pattern instead of counting seven bytes would stop too early.
    QTest::newRow("framing bytes inside the data")
        << QByteArray("7\r\n\r\n0\r\n\r\n\r\n0\r\n\r\n") << QByteArray("chunked")
        << QByteArray("\r\n0\r\n\r\n");
    QTest::newRow("empty body") << QByteArray("0\r\n\r\n") << QByteArray("chunked") << QByteArray();
    QByteArray body = "a chunked body";
    QByteArray framed = chunk(body, {3, 5});
    // The coding's name is matched without regard to case, and chunked has to be the last item
    // that is not empty. With "gzip, chunked" the chunks come off and whatever lies beneath is
    // left as it is.
    QTest::newRow("te letter case") << framed << QByteArray("Chunked") << body;
    QTest::newRow("te after gzip") << framed << QByteArray("gzip, CHUNKED ") << body;
    QTest::newRow("te with empty elements") << framed << QByteArray("gzip,chunked, ,") << body;
    // Chunk sizes from one byte to megabytes, some around powers of two, so
    // that size lines and data ends fall across the filter's reads (powers of
    // two, at most 1 MiB) in many ways.
    QByteArray big = randomBytes(5 << 20, 1);
    // The first chunk takes 6 bytes with its framing and the next size line, "ffff7" and CR LF,
    // takes 7. The second chunk's 1048567 data bytes therefore end at offset 1048580, four bytes
    // past the first MiB, so a read of that size ends just inside the data. The sizes then start
    // over until the 5 MiB are used up.
    QTest::newRow("chunks across reads")
        << chunk(big, {1, (1 << 20) - 9, 7, 3 << 20, 65536, 4093, 4095, 4096, 4097, 511, 513})
        << QByteArray("chunked") << big;
    QByteArray many = randomBytes(400000, 6);
    // Chunks this short put many size lines into one read, the opposite case to the row above.
    QTest::newRow("many small chunks")
        << chunk(many, {1, 17, 100, 255, 3, 1000, 2}) << QByteArray("chunked") << many;
}

void TstFilters::chunkedDecodes() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, te);
    QFETCH(QByteArray, expected);
    Download d(input);
    // The value is passed both as a header field in the response block and as the TransferEncoding
    // text of the filter call, as it would be for a real answer.
    const qmtest::Report r =
        runOn("chunked", d, qmtest::withFields("Transfer-Encoding: " + te + "\r\n", te));
    QVERIFY(d.content() == expected);
    QCOMPARE(d.entries(), QStringList{"tmp"});
    QVERIFY(r.told);
    // The report must name the transfer coding and nothing else, and a successful decode leaves no
    // remark.
    QCOMPARE(r.removed, QUILLOMERE_REMOVED_TRANSFER_CODING);
    QCOMPARE(r.remark, QByteArray());
}

// Two remarks are told apart. "cut short" means that the input ended while it still fitted the
// framing; "not validly chunked" means that some byte contradicts it. An empty remark means that
// the filter saw no reason to act.
void TstFilters::chunkedLeavesUndecodable_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("te");
    QTest::addColumn<QByteArray>("remark"); // what it says of the file it left
    const QByteArray good = "5\r\nhello\r\n0\r\n\r\n";
    const QByteArray cut = "cut short";
    const QByteArray bad = "not validly chunked";
    // Not chunked: nothing to do and nothing to say.
    QTest::newRow("no transfer encoding") << good << QByteArray() << QByteArray();
    // Codings are listed in the order they were applied, so with gzip last the outermost layer is
    // not chunks, although this body happens to look like them.
    QTest::newRow("chunked not last") << good << QByteArray("chunked, gzip") << QByteArray();
    QTest::newRow("another coding") << good << QByteArray("chunkedx") << QByteArray();
    QTest::newRow("bad chunk size")
        << QByteArray("zz\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked") << bad;
    QTest::newRow("size line without digits")
        << QByteArray("\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked") << bad;
    QTest::newRow("size line of one letter that is no hex digit")
        << QByteArray("g\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked") << bad;
    QTest::newRow("negative size")
        << QByteArray("-5\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked") << bad;
    // The size has 17 hex digits and equals 2^64 + 5. Arithmetic that wrapped at 64 bits would see
    // 5, find "hello" and decode the file as if nothing were wrong.
    QTest::newRow("size beyond 64 bits")
        << QByteArray("10000000000000005\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked") << bad;
    QTest::newRow("missing last chunk")
        << QByteArray("5\r\nhello\r\n") << QByteArray("chunked") << cut;
    QTest::newRow("cut inside data") << QByteArray("5\r\nhel") << QByteArray("chunked") << cut;
    // After the three bytes "hel" the line end is due, but "lo" stands there. That contradicts the
    // framing, so it counts as invalid rather than as cut short.
    QTest::newRow("data longer than its size")
        << QByteArray("3\r\nhello\r\n0\r\n\r\n") << QByteArray("chunked") << bad;
    // The last chunk's own line is there, but the empty line that closes the trailer section is
    // not, so the end of the body was not seen.
    QTest::newRow("missing final empty line")
        << QByteArray("5\r\nhello\r\n0\r\n") << QByteArray("chunked") << cut;
    QTest::newRow("trailer not ended")
        << QByteArray("5\r\nhello\r\n0\r\nX-A: b\r\n") << QByteArray("chunked") << cut;
    QTest::newRow("bytes after the body")
        << QByteArray("5\r\nhello\r\n0\r\n\r\nmore") << QByteArray("chunked") << bad;
    QTest::newRow("CR without LF")
        << QByteArray("5\rhello\r\n0\r\n\r\n") << QByteArray("chunked") << bad;
    // Even an empty body needs its last chunk and the empty line, so no bytes at all is a body cut
    // short.
    QTest::newRow("empty file") << QByteArray() << QByteArray("chunked") << cut;
    QTest::newRow("not chunked at all")
        << QByteArray("<!DOCTYPE html>\n<html><body>hi</body></html>\n") << QByteArray("chunked")
        << bad;
    QByteArray big = randomBytes(3 << 20, 2);
    // The final five bytes of framed output are the last chunk and the empty line. Dropping them
    // leaves complete data chunks with no end, and the filter learns that only after working
    // through 3 MiB.
    QByteArray framed = chunk(big, {(1 << 20) + 3, 1000});
    QTest::newRow("large body missing its last chunk")
        << framed.left(framed.size() - 5) << QByteArray("chunked") << cut;
    // One chunk announces 3 MiB and the file stops at 2 MiB, so the input runs out in the middle
    // of the data rather than at a size line.
    QTest::newRow("cut inside a large chunk")
        << chunk(big, {3 << 20}).left(2 << 20) << QByteArray("chunked") << cut;
}

void TstFilters::chunkedLeavesUndecodable() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, te);
    QFETCH(QByteArray, remark);
    Download d(input);
    // No header field is given here, only the TransferEncoding text. The remarks expected for the
    // chunked rows show that the decoder goes by that text.
    const qmtest::Report r = runOn("chunked", d, qmtest::withFields(QByteArray(), te));
    // By the time the fault is found, much of the body may have been decoded. The file must still
    // hold its original bytes, framing included.
    QVERIFY(d.content() == input);
    QCOMPARE(d.entries(), QStringList{"tmp"});
    QCOMPARE(r.removed, 0u);
    QCOMPARE(r.remark, remark);
}

// ---- decompressor ----

namespace {

// The field line naming the codings.
QByteArray coded(const QByteArray& codings) {
    return "Content-Encoding: " + codings + "\r\n";
}

} // namespace

// Each row names the codings in header fields, since those are what the decompressor goes by. In
// the row that opens like zlib, 78 01 is a valid zlib header. Read as raw deflate, the low three
// bits of 78 start a stored block that is not the last, 01 00 and fe ff are its length 1 and the
// complement, "A" is its data, and 03 00 is an empty final block.
void TstFilters::decompressorDecodes_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("fields"); // the response's field lines
    QTest::addColumn<QByteArray>("expected");
    QByteArray text = sampleText(2000);
    // Letter case, the old name x-gzip and both readings of "deflate" must give the same text.
    QTest::newRow("gzip") << gzipOf(text) << coded("gzip") << text;
    QTest::newRow("x-gzip, upper case") << gzipOf(text) << coded("X-GZIP") << text;
    QTest::newRow("deflate as zlib") << zlibOf(text) << coded("deflate") << text;
    QTest::newRow("deflate as raw deflate") << rawOf(text) << coded("Deflate") << text;
    // Level 0 stores the data uncompressed, so the gzip file is larger than the text it holds.
    QTest::newRow("gzip, stored blocks") << gzipOf(text, 0) << coded("gzip") << text;
    QByteArray second = "and a second member\n";
    // A gzip file may consist of several members whose outputs are joined. The empty member in the
    // middle must not be taken for the end.
    QTest::newRow("concatenated gzip members")
        << gzipOf(text) + gzipOf(second) + gzipOf(QByteArray()) + gzipOf(second) << coded("gzip")
        << text + second + second;
    // The header structure starts zeroed so that fields not set here are off. It holds plain
    // pointers, so the extra bytes must stay alive until the compression below has used them.
    gz_header h{};
    // The length is given because the bytes include a zero, at which a plain string would end.
    QByteArray extra("XY\x02\0ab", 6); // one subfield, "XY", two bytes long
    h.extra = reinterpret_cast<Bytef*>(extra.data());
    h.extra_len = uInt(extra.size());
    h.name = reinterpret_cast<Bytef*>(const_cast<char*>("page.html"));
    h.comment = reinterpret_cast<Bytef*>(const_cast<char*>("a comment"));
    // Asks zlib to add a CRC over the header itself, which puts two more bytes between the header
    // and the data.
    h.hcrc = 1;
    // Adding 16 to the window bits selects the gzip wrapper, the one kind of stream that carries
    // these header fields.
    QTest::newRow("gzip with name, comment, extra field and header CRC")
        << deflateWith(text, 15 + 16, 6, &h) << coded("gzip") << text;
    QByteArray big = randomBytes(3 << 20, 3) + sampleText(40000);
    QTest::newRow("gzip larger than the buffers") << gzipOf(big, 1) << coded("gzip") << big;
    // The input is not empty although the output is: header, empty block and trailer are all
    // there, so this counts as a successful decode to an empty file.
    QTest::newRow("gzip of nothing") << gzipOf(QByteArray()) << coded("gzip") << QByteArray();
    // A raw stream that begins with a stored block whose first bytes pass
    // for a zlib header: zlib fails on it, raw deflate reads it.
    QTest::newRow("raw deflate that opens like zlib") << QByteArray("\x78\x01\x00\xfe\xff"
                                                                    "A"
                                                                    "\x03\x00",
                                                                    8)
                                                      << coded("deflate") << QByteArray("A");
    // Raw deflate that is not plain text (a control byte in it) is taken as compressed.
    QTest::newRow("raw deflate of one letter")
        << QByteArray("K\x04\0", 3) << coded("deflate") << QByteArray("a");
    QTest::newRow("raw deflate, bytes that are no UTF-8")
        << rawOf(QByteArray("\xa5\xa5\xa5")) << coded("deflate") << QByteArray("\xa5\xa5\xa5");
    // Several codings, undone the last applied first; fields and list items make one list.
    QTest::newRow("gzip, then deflate") << zlibOf(gzipOf(text)) << coded("gzip, deflate") << text;
    // The list gives the order of application: deflate first, gzip over it. Undoing starts from
    // the last name, so gzip comes off first and raw deflate second.
    QTest::newRow("raw deflate, then gzip") << gzipOf(rawOf(text)) << coded("deflate,gzip") << text;
    // Two fields of the same name, in different letter case, act like one list "gzip, gzip".
    QTest::newRow("gzip twice, over two fields")
        << gzipOf(gzipOf(text)) << coded("gzip") + "content-encoding: gzip\r\n"
        << text;
    QTest::newRow("identity ignored, empty items skipped")
        << gzipOf(text) << coded("identity, , gzip ,identity") << text;
    // A line that starts with a blank or a tab continues the field before it, so the list here is
    // "gzip, deflate".
    QTest::newRow("a folded field")
        << zlibOf(gzipOf(text)) << QByteArray("Content-Encoding: gzip,\r\n\tdeflate\r\n") << text;
    QTest::newRow("among other fields, bare LF")
        << gzipOf(text)
        << QByteArray("Content-Type: text/plain\nCONTENT-ENCODING:gzip\n"
                      "X-Content-Encoding: br\r\n")
        << text;
    // Transfer codings under the chunks (the chunk decoder took those off) come off too,
    // after the content codings they were applied over.
    QTest::newRow("gzip transfer coding, then chunked")
        << gzipOf(text) << QByteArray("Transfer-Encoding: gzip, chunked\r\n") << text;
    // The transfer coding lies outside the content coding, whichever field stands first in the
    // header. Deflate comes off before gzip.
    QTest::newRow("content gzip under transfer deflate")
        << zlibOf(gzipOf(text))
        << QByteArray("Transfer-Encoding: deflate,\r\n chunked\r\n") + coded("gzip") << text;
}

void TstFilters::decompressorDecodes() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, fields);
    QFETCH(QByteArray, expected);
    // Guards the table: an input that came out empty by mistake could otherwise agree with an
    // empty expected body.
    QVERIFY(!input.isEmpty());
    Download d(input);
    const qmtest::Report r = runOn("decompress", d, qmtest::withFields(fields));
    QVERIFY(d.content() == expected);
    QCOMPARE(d.entries(), QStringList{"tmp"});
    // The same flag is expected in the rows where a transfer coding other than chunked was undone.
    // The transfer-coding flag is what the chunk decoder reports.
    QCOMPARE(r.removed, QUILLOMERE_REMOVED_CONTENT_CODING);
    QCOMPARE(r.remark, QByteArray());
}

// Three remarks separate the failures: the input ended too soon, the data decoded but its check
// values disagree, or the bytes are not what the coding calls for.
void TstFilters::decompressorLeavesUndecodable_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QByteArray>("remark");
    QByteArray text = sampleText(3000);
    QByteArray gz = gzipOf(text);
    QByteArray zl = zlibOf(text);
    QByteArray raw = rawOf(text);
    const QByteArray gzip = coded("gzip");
    const QByteArray deflate = coded("deflate");
    const QByteArray cut = "cut short";
    const QByteArray crc = "bad CRC";
    const QByteArray damaged = "damaged data";
    QTest::newRow("plain text") << text << gzip << damaged;
    QTest::newRow("html") << QByteArray("<!DOCTYPE html>\n<html><head></head></html>\n") << gzip
                          << damaged;
    QTest::newRow("empty file") << QByteArray() << gzip << cut;
    // 1f is the first byte of the gzip signature, so this could still be the start of a proper
    // file: it counts as cut short, not as damaged.
    QTest::newRow("one byte") << QByteArray("\x1f") << gzip << cut;
    // Ten bytes are the whole fixed gzip header, so the cut falls right before the compressed
    // data.
    QTest::newRow("gzip header only") << gz.left(10) << gzip << cut;
    QTest::newRow("truncated gzip") << gz.left(gz.size() / 2) << gzip << cut;
    // The trailer is eight bytes: a CRC-32 and then the length of the output. All of the data can
    // be inflated here, yet without the trailer it must not be accepted.
    QTest::newRow("gzip without its trailer") << gz.left(gz.size() - 8) << gzip << cut;
    QTest::newRow("gzip missing its last byte") << gz.left(gz.size() - 1) << gzip << cut;
    QByteArray badCrc = gz;
    // The CRC fills the eighth to the fifth byte from the end, so the sixth from the end lies
    // inside it.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 0x55);
    QTest::newRow("gzip with a wrong CRC") << badCrc << gzip << crc;
    QByteArray badSize = gz;
    // The length fills the last four bytes, so this changes the length alone. The remark is the
    // same as for a wrong CRC.
    badSize[badSize.size() - 2] = char(badSize[badSize.size() - 2] ^ 1);
    QTest::newRow("gzip with a wrong length") << badSize << gzip << crc;
    QByteArray corrupt = gz;
    // The middle of the file lies well inside the compressed data, away from header and trailer.
    corrupt[gz.size() / 2] = char(corrupt[gz.size() / 2] ^ 0xff);
    // The flipped byte still inflates, to other bytes: the checksum finds them out.
    QTest::newRow("gzip corrupted inside") << corrupt << gzip << crc;
    // After a complete member there may be another member, but nothing else. These letters do not
    // start one.
    QTest::newRow("gzip then garbage") << gz + "garbage" << gzip << damaged;
    // The 20 bytes open a second member properly and then end. The first member's complete output
    // must not be kept on its own.
    QTest::newRow("gzip then a truncated member") << gz + gz.left(20) << gzip << cut;
    // The byte after the signature names the method and has to be 8 for deflate; here it is a
    // blank.
    QTest::newRow("gzip magic then junk")
        << QByteArray("\x1f\x8b junk that is not deflate") << gzip << damaged;
    QTest::newRow("gzip still chunked") << chunk(gz, {1000}) << gzip << damaged;
    // The gzip signature fails both readings of "deflate". The low four bits of 1f name no zlib
    // method, and as raw deflate the low three bits announce a final block of the reserved type.
    QTest::newRow("gzip named deflate") << gz << deflate << damaged;
    QByteArray badAdler = zl;
    // The last byte belongs to the Adler-32 checksum that ends a zlib stream. A mismatch there
    // gets the same remark as a wrong CRC.
    badAdler[badAdler.size() - 1] = char(badAdler[badAdler.size() - 1] ^ 1);
    QTest::newRow("zlib with a wrong checksum") << badAdler << deflate << crc;
    // Three of the checksum's four bytes are missing, so all of the data is there but cannot be
    // confirmed.
    QTest::newRow("truncated zlib") << zl.left(zl.size() - 3) << deflate << cut;
    QTest::newRow("zlib then garbage") << zl + "x" << deflate << damaged;
    // bb has the bit set that announces a preset dictionary, which a response has no means to
    // supply. Raw deflate fails on it as well: 78 opens a stored block, and the two length fields
    // after it do not complement each other.
    QTest::newRow("zlib asking for a dictionary")
        << QByteArray("\x78\xbb\0\0\0\0\x03\0", 8) << deflate << damaged;
    // Raw deflate has no checksum, so the missing end-of-block code is what shows the cut.
    QTest::newRow("truncated raw deflate") << raw.left(raw.size() - 2) << deflate << cut;
    QTest::newRow("raw deflate then garbage") << raw + "tail" << deflate << damaged;
    QTest::newRow("random bytes") << randomBytes(100000, 4) << gzip << damaged;
    // Of two codings, the inner one fails: nothing of the outer one's work stays.
    QTest::newRow("gzip inside deflate, cut short")
        << zlibOf(gz.left(gz.size() - 4)) << coded("gzip, deflate") << cut;
    // The outer layer is intact and comes off without error; the fault shows only in the second
    // step.
    QTest::newRow("gzip inside gzip, wrong CRC") << gzipOf(badCrc) << coded("gzip, gzip") << crc;
    // The list says that gzip was applied last, but the outermost layer is zlib, so the first step
    // fails already.
    QTest::newRow("deflate over gzip named the other way")
        << zlibOf(gz) << coded("deflate, gzip") << damaged;
}

void TstFilters::decompressorLeavesUndecodable() {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, fields);
    QFETCH(QByteArray, remark);
    Download d(input);
    const qmtest::Report r = runOn("decompress", d, qmtest::withFields(fields));
    // For the rows with two codings this also means that no half-decoded state is left: the file
    // is the input, not the result of the first step.
    QVERIFY(d.content() == input);
    QCOMPARE(d.entries(), QStringList{"tmp"});
    QCOMPARE(r.removed, 0u);
    QCOMPARE(r.remark, remark);
}

// Only the codings the response names make the decompressor act: a body that merely
// starts like gzip (a .tar.gz sent as it is) stays as it came.
void TstFilters::decompressorNeedsTheContentEncoding_data() {
    // The same valid gzip body is used in every row, so a filter that went by the content would
    // change it and fail.
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("told"); // the response export is called before the filter
    QTest::addColumn<QByteArray>("remark");
    QTest::newRow("a program that does not tell") << coded("gzip") << false << QByteArray();
    QTest::newRow("no Content-Encoding")
        << QByteArray("Content-Type: application/gzip\r\n") << true << QByteArray();
    // "identity" means that no coding was applied, so there is nothing to undo and nothing to
    // remark.
    QTest::newRow("identity only") << coded("identity") << true << QByteArray();
    QTest::newRow("an empty field") << coded("") << true << QByteArray();
    QTest::newRow("another field's name")
        << QByteArray("Content-Encodings: gzip\r\n") << true << QByteArray();
    // The name has to be followed directly by the colon; with a blank between them this is not the
    // field.
    QTest::newRow("a blank before the colon")
        << QByteArray("Content-Encoding : gzip\r\n") << true << QByteArray();
    // The second line starts with a blank, so it is part of X-Note's value and not a field of its
    // own.
    QTest::newRow("inside a folded field")
        << QByteArray("X-Note: a\r\n Content-Encoding: gzip\r\n") << true << QByteArray();
    QTest::newRow("unknown coding")
        << coded("br") << true << QByteArray("unknown content coding br");
    QTest::newRow("unknown coding applied last")
        << coded("gzip, zstd") << true << QByteArray("unknown content coding zstd");
    // Gzip is outermost here and could be undone, but compress beneath it could not. The file is
    // left whole rather than half decoded.
    QTest::newRow("unknown coding applied first")
        << coded("compress, gzip") << true << QByteArray("unknown content coding compress");
    // The item is taken as a whole, parameter included, so it does not equal "gzip".
    QTest::newRow("parameters make no coding")
        << coded("gzip;q=1") << true << QByteArray("unknown content coding gzip;q=1");
    // The name comes from the server and ends up in a remark for people. The bytes 01, 7f and ff
    // each turn into a question mark.
    QTest::newRow("control bytes in a coding's name")
        << coded(QByteArray("b\x01r\x7f\xff", 5)) << true
        << QByteArray("unknown content coding b?r??");
    // A name is cut to its first 40 characters with dots after it, so 300 letters cannot crowd out
    // the rest of the remark.
    QTest::newRow("a long coding name") << coded(QByteArray(300, 'z')) << true
                                        << "unknown content coding " + QByteArray(40, 'z') + "...";
    // Five valid codings are one above the bound. None of them is undone, even though four could
    // be.
    QTest::newRow("more codings than it undoes") << coded("gzip, gzip, gzip, gzip, gzip") << true
                                                 << QByteArray("more than 4 content codings");
    // Chunked alone is the chunk decoder's; a transfer coding it does not know is named.
    QTest::newRow("chunked transfer only")
        << QByteArray("Transfer-Encoding: chunked\r\n") << true << QByteArray();
    QTest::newRow("unknown transfer coding")
        << QByteArray("Transfer-Encoding: compress, chunked\r\n") << true
        << QByteArray("unknown transfer coding compress");
}

void TstFilters::decompressorNeedsTheContentEncoding() {
    QFETCH(QByteArray, fields);
    QFETCH(bool, told);
    QFETCH(QByteArray, remark);
    const QByteArray tarGz = gzipOf(sampleText(500));
    Download d(tarGz);
    FilterArgs args = qmtest::withFields(fields);
    // Without a response block run() skips the response export, as a program that does not know it
    // would. The filter then has no way to learn of the coding.
    if (!told)
        args.response.reset();
    // Both report fields stay at their defaults when nothing was told, which is what the first row
    // expects.
    const qmtest::Report r = runOn("decompress", d, args);
    QVERIFY(d.content() == tarGz);
    QCOMPARE(d.entries(), QStringList{"tmp"});
    QCOMPARE(r.told, told);
    QCOMPARE(r.removed, 0u);
    QCOMPARE(r.remark, remark);
}

// A few printable texts are also complete raw deflate streams: they stay text. Every such
// text of three characters (printable ASCII, tab, LF, CR) is a row, found with zlib, and a
// few longer ones.
void TstFilters::decompressorLeavesPlainText_data() {
    QTest::addColumn<QByteArray>("input");
    // True when the bytes are one complete raw deflate stream with nothing after it. Output beyond
    // the 64-byte buffer would keep inflate from reaching the end of the stream, so such a text
    // would count as not deflate.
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
        // Reaching the end is not enough: input left over would mean that only the beginning of
        // the text is a deflate stream.
        const bool whole = ret == Z_STREAM_END && s.avail_in == 0;
        inflateEnd(&s);
        return whole;
    };
    // 95 printable characters and three control characters make 98, so the loops below try 98^3 =
    // 941192 texts.
    QByteArray chars = "\t\n\r";
    for (char c = 0x20; c < 0x7f; ++c)
        chars += c;
    int found = 0;
    for (char a : chars)
        for (char b : chars)
            for (char c : chars) {
                // Starting from a QByteArray makes the plus signs append. Three plain chars would
                // be added up as numbers.
                const QByteArray text = QByteArray(1, a) + b + c;
                if (isRawDeflate(text)) {
                    // Percent encoding keeps tab and line breaks out of the row names while
                    // leaving each name distinct.
                    QTest::newRow(qPrintable("\"" + text.toPercentEncoding() + "\"")) << text;
                    ++found;
                }
            }
    // Without this, a broken detector would find no texts and the test would pass with hardly a
    // row.
    QVERIFY(found > 50);
    // Worked through from the low bits: the first three of 5b mean a final block with fixed codes.
    // The next nine, 110100101, are the code for the byte a5. Seven zero bits then end the block,
    // and the last five bits of "0" are padding.
    QVERIFY(isRawDeflate("[\n0")); // one byte 0xA5, once
    // Longer ones.
    for (const char* text : {"+8\t0", "+9\n ", "+8\r0"}) {
        // Confirms that these four-character texts really are deflate streams, so that the rows
        // test what they claim.
        QVERIFY(isRawDeflate(text));
        QTest::newRow(text) << QByteArray(text);
    }
}

void TstFilters::decompressorLeavesPlainText() {
    QFETCH(QByteArray, input);
    Download d(input);
    // The response names deflate, so the decompressor has every reason to try. It must notice the
    // plain text and say why it held back.
    const qmtest::Report r = runOn("decompress", d, qmtest::withFields(coded("deflate")));
    QCOMPARE(d.content(), input);
    QCOMPARE(d.entries(), QStringList{"tmp"});
    QCOMPARE(r.remark, QByteArray("plain text, not deflate data"));
}

// The integer setting is the most MiB of output; 0 or less means 16 GiB.
void TstFilters::decompressorOutputLimit_data() {
    // The body is exactly 3 MiB, so the settings 2, 3 and 4 lie just below, on and above it.
    QTest::addColumn<int>("tags");
    QTest::addColumn<QByteArray>("codings");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("no setting") << 0 << QByteArray("gzip") << true;
    QTest::newRow("one MiB over the body") << 4 << QByteArray("gzip") << true;
    // The limit itself is still allowed; the decoder refuses what goes past it.
    QTest::newRow("exactly the body") << 3 << QByteArray("gzip") << true;
    QTest::newRow("below the body") << 2 << QByteArray("gzip") << false;
    QTest::newRow("one MiB") << 1 << QByteArray("gzip") << false;
    // With the top bit set the value is negative and so means the default limit. Its remaining
    // bits are 1; taken as 1 MiB they would refuse this body.
    QTest::newRow("negative: flag 32 among the flags")
        << int(0x80000001u) << QByteArray("gzip") << true;
    // Under two codings the limit holds the same.
    QTest::newRow("inside a second coding, below the body")
        << 2 << QByteArray("gzip, gzip") << false;
    // Undoing the outer coding gives the inner gzip data, and undoing that gives exactly 3 MiB,
    // which is still within the limit.
    QTest::newRow("inside a second coding, exactly the body")
        << 3 << QByteArray("gzip, gzip") << true;
}

void TstFilters::decompressorOutputLimit() {
    QFETCH(int, tags);
    QFETCH(QByteArray, codings);
    QFETCH(bool, decoded);
    // Built once and shared by all rows. The resize cuts or pads the text to exactly 3 MiB, which
    // the boundary rows rely on.
    static const QByteArray body = [] {
        QByteArray b = sampleText(40000);
        b.resize(3 << 20, 'x');
        return b;
    }();
    const QByteArray gz = codings == "gzip" ? gzipOf(body) : gzipOf(gzipOf(body));
    Download d(gz);
    FilterArgs args = qmtest::withFields(coded(codings));
    args.tags = tags;
    const qmtest::Report r = runOn("decompress", d, args);
    QVERIFY(d.content() == (decoded ? body : gz));
    QCOMPARE(d.entries(), QStringList{"tmp"});
    QCOMPARE(r.removed, decoded ? QUILLOMERE_REMOVED_CONTENT_CODING : 0u);
    // Only rows with a positive setting fail, so the number in the remark is the setting itself.
    QCOMPARE(r.remark,
             decoded ? QByteArray() : "over its limit of " + QByteArray::number(tags) + " MiB");
}

// The block's Size says which fields the program built: a plug-in reads and writes only
// those, so an older, shorter block works too.
void TstFilters::decodersKeepToTheBlocksSize_data() {
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<bool>("reported");
    // The sizes are taken from the structure's own offsets, so they follow the public header when
    // its layout changes.
    const int all = int(sizeof(TResponseDetails));
    // Ends right after HeaderSize: the plug-in can read the header and its length but has no field
    // to report in. The file is decoded without a report.
    const int upToHeader = int(offsetof(TResponseDetails, HeaderSize) + sizeof(uint64_t));
    // Ends right before the Header pointer, so the status and the other earlier fields may be
    // there but no coding is named.
    const int noHeader = int(offsetof(TResponseDetails, Header));
    // Leaves out only what starts at Remark. The Removed field still fits, so this row expects a
    // report.
    const int noRemark = int(offsetof(TResponseDetails, Remark));
    QTest::newRow("decompress, whole block") << QByteArray("decompress") << all << true << true;
    QTest::newRow("decompress, no Remark") << QByteArray("decompress") << noRemark << true << true;
    QTest::newRow("decompress, up to the header")
        << QByteArray("decompress") << upToHeader << true << false;
    // Without the header nothing names a coding.
    QTest::newRow("decompress, no header")
        << QByteArray("decompress") << noHeader << false << false;
    // Four bytes hold the Size field and nothing more, the smallest block that can describe
    // itself.
    QTest::newRow("decompress, Size alone") << QByteArray("decompress") << 4 << false << false;
    QTest::newRow("chunked, whole block") << QByteArray("chunked") << all << true << true;
    // The chunk decoder gets the coding from the TransferEncoding text of the filter call, so it
    // decodes without any field of this block.
    QTest::newRow("chunked, Size alone") << QByteArray("chunked") << 4 << true << false;
}

void TstFilters::decodersKeepToTheBlocksSize() {
    QFETCH(QByteArray, plugin);
    QFETCH(int, size);
    QFETCH(bool, decoded);
    QFETCH(bool, reported);
    const QByteArray text = sampleText(100);
    const bool chunked = plugin == "chunked";
    const QByteArray input = chunked ? chunk(text, {100}) : gzipOf(text);
    Download d(input);
    FilterArgs args =
        qmtest::withFields(chunked ? QByteArray("Transfer-Encoding: chunked\r\n") : coded("gzip"),
                           chunked ? "chunked" : "");
    // run() zeroes just this many bytes and leaves a known pattern after them, so a write past the
    // size can be seen.
    args.response->size = uint32_t(size);
    const qmtest::Report r = runOn(plugin.constData(), d, args);
    QVERIFY(d.content() == (decoded ? text : input));
    QVERIFY(!r.wroteBeyondSize);
    // run() reads the Removed field only when the size covers it, so "not reported" means here
    // that the block had no room for it.
    QCOMPARE(r.removed != 0, reported);
}

// ---- base address ----

void TstFilters::baseInserted_data() {
    // Splitting the page in two marks the expected place: the result must be the first part, the
    // element and the second part, with no other byte changed.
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
    // A > inside quotes does not end the tag, while an unquoted value ends at the first one. The
    // element goes after the real end of the head tag.
    QTest::newRow("head with attributes holding >")
        << QByteArray("<html><head data-x=\"a>b\" data-y='c>d' data-z=e>")
        << QByteArray("<title>x</title>") << local << dir << el;
    QTest::newRow("upper case, comments and blanks first")
        << QByteArray("\r\n  <!-- a -- comment --><!DOCTYPE HTML>\n<!---->\n<HTML>\n<HEAD >")
        << QByteArray("<META charset=utf-8>") << local << dir << el;
    QTest::newRow("no head: after html")
        << QByteArray("<!doctype html><html lang=en>") << QByteArray("<body><p>x</p></body></html>")
        << local << dir << el;
    // A tag's name has to match in full, so <header> is not the head. It also ends the search, as
    // the later <head> is not used.
    QTest::newRow("header is no head")
        << QByteArray("<!DOCTYPE html><html>") << QByteArray("<header>h</header><head></head>")
        << local << dir << el;
    // The places are tried from the inside out: after the head tag, after the html tag, after the
    // doctype, and otherwise at the start.
    QTest::newRow("no html: after the doctype")
        << QByteArray("<!doctype html>") << QByteArray("\n<title>x</title><p>y") << local << dir
        << el;
    QTest::newRow("a fragment: at the start")
        << QByteArray() << QByteArray("<p>hello</p>\n") << local << dir << el;
    // The mark tells the page's encoding only as its first three bytes, so the element goes behind
    // it.
    QTest::newRow("byte order mark stays first")
        << QByteArray("\xef\xbb\xbf<!DOCTYPE html>") << QByteArray("<p>x") << local << dir << el;
    QTest::newRow("byte order mark, fragment")
        << QByteArray("\xef\xbb\xbf") << QByteArray("<div>x</div>") << local << dir << el;
    // Counting this one would make the filter think that the page has its base already and leave
    // it alone.
    QTest::newRow("base in a comment does not count")
        << QByteArray("<html><head>")
        << QByteArray("<!-- <base href=\"http://x/\"> --></head></html>") << local << dir << el;
    QTest::newRow("base in script text does not count")
        << QByteArray("<html><head>")
        << QByteArray("<script>var s = \"<base href=x>\";</script></head>") << local << dir << el;
    // The address ends up inside a quoted attribute. Each of the five characters that could end it
    // or be read as markup is written as an entity.
    QTest::newRow("href escaped for the attribute")
        << QByteArray("<html><head>") << QByteArray("</head>") << QByteArray("ex\"a&m<p>le")
        << QByteArray("/a'b/")
        << QByteArray("<base href=\"http://ex&quot;a&amp;m&lt;p&gt;le/a&#39;b/\">");
    // A typed path is used whole, query included. The final address of a redirect is treated
    // differently and loses its query.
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
    // The file part is passed as well and must not show in the element: the base is the folder.
    runOn("basehref", d, qmtest::withUrl(host, path, "index.html"));
    QByteArray got = d.content();
    // Compares just the beginning, up to 80 bytes past the element, so that a failure shows the
    // place that matters. If the difference lies further on, the full check below still catches
    // it.
    if (got != before + element + after)
        QCOMPARE(got.left(before.size() + element.size() + 80),
                 (before + element + after).left(before.size() + element.size() + 80));
    QVERIFY(got == before + element + after);
    QCOMPARE(d.entries(), QStringList{"tmp"});
}

// Two kinds of rows: pages that already have a base, and files that are no HTML page or for which
// no address is known.
void TstFilters::baseLeavesAlone_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("host");
    const QByteArray h = "127.0.0.1";
    QTest::newRow("has a base") << QByteArray("<html><head><base href=\"http://other/\"></head>")
                                << h;
    // Any base element counts, even one without an address, and in any letter case.
    QTest::newRow("has a base, upper case, no href")
        << QByteArray("<!DOCTYPE html><HTML><HEAD><BASE TARGET=_blank></HEAD>") << h;
    // The whole file has to be searched before anything is inserted, since the element may come
    // megabytes after the head.
    QTest::newRow("has a base late in the body")
        << QByteArray("<html><head></head><body>" + sampleText(50000) + "<base href=x></body>")
        << h;
    // The file begins with text and not with a tag, so the tags further in do not make it a page.
    QTest::newRow("plain text") << QByteArray("hello <html><head>\n") << h;
    QTest::newRow("json") << QByteArray("{\"a\": \"<head>\"}") << h;
    QTest::newRow("xml") << QByteArray("<?xml version=\"1.0\"?><svg></svg>") << h;
    QTest::newRow("a tag that only starts like html") << QByteArray("<htmlx><head>") << h;
    QTest::newRow("abbr is not a") << QByteArray("<abbr>x</abbr>") << h;
    // Two of the mark's three bytes are not a mark, and a file that starts with them does not
    // start with a tag.
    QTest::newRow("broken byte order mark") << QByteArray("\xef\xbb<html><head>") << h;
    QTest::newRow("gzip data") << gzipOf("<html><head></head></html>") << h;
    QTest::newRow("empty file") << QByteArray() << h;
    // Without a host no absolute address can be built, so a proper page is left alone.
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

// After redirects the page came from its final address, which may differ from the typed
// one in scheme, host, port and path: the base follows the final address, and the typed
// one only when the program does not say.
void TstFilters::baseFromTheFinalAddress_data() {
    QTest::addColumn<bool>("told");
    QTest::addColumn<QByteArray>("finalUrl");
    QTest::addColumn<QByteArray>("href");
    const QByteArray typed = "http://typed.example/typed/";
    // Query and fragment go first and the file name after them. Cutting at the last slash of the
    // whole address would stop inside the fragment instead of after /a/b/.
    QTest::newRow("https, port, query and fragment")
        << true << QByteArray("https://example.org:8443/a/b/page.html?x=1/2#f/g")
        << QByteArray("https://example.org:8443/a/b/");
    QTest::newRow("a folder") << true << QByteArray("http://127.0.0.1/docs/")
                              << QByteArray("http://127.0.0.1/docs/");
    // An address without a path gets the root folder as its base.
    QTest::newRow("no path") << true << QByteArray("http://h") << QByteArray("http://h/");
    QTest::newRow("a query, no path")
        << true << QByteArray("http://h?to=/x/") << QByteArray("http://h/");
    // The colons inside the brackets belong to the host and must not be mistaken for the start of
    // a port.
    QTest::newRow("IPv6 and a port")
        << true << QByteArray("https://[::1]:8443/x/y") << QByteArray("https://[::1]:8443/x/");
    // The file part d&e is cut off and the folder before it is escaped for the attribute.
    QTest::newRow("escaped for the attribute") << true << QByteArray("http://h/a\"b'<c>/d&e")
                                               << QByteArray("http://h/a&quot;b&#39;&lt;c&gt;/");
    QTest::newRow("not told") << false << QByteArray("https://other/") << typed;
    QTest::newRow("no final address") << true << QByteArray() << typed;
    QTest::newRow("no scheme") << true << QByteArray("//host/path/") << typed;
    // A scheme has to start with a letter, so this is not an address to build on and the typed one
    // is used.
    QTest::newRow("a scheme that is none") << true << QByteArray("1http://host/") << typed;
}

void TstFilters::baseFromTheFinalAddress() {
    QFETCH(bool, told);
    QFETCH(QByteArray, finalUrl);
    QFETCH(QByteArray, href);
    const QByteArray before = "<!DOCTYPE html><html><head>";
    const QByteArray after = "<title>t</title></head><body></body></html>";
    Download d(before + after);
    FilterArgs args = qmtest::withUrl("typed.example", "/typed/", "index.html");
    if (told) {
        // The default response carries a status line and no fields, which is enough here: this
        // filter needs the final address alone.
        args.response = qmtest::Response{};
        args.response->finalUrl = finalUrl;
    }
    const qmtest::Report r = runOn("basehref", d, args);
    QCOMPARE(d.content(), before + "<base href=\"" + href + "\">" + after);
    QCOMPARE(d.entries(), QStringList{"tmp"});
    QCOMPARE(r.told, told);
    // Inserting an element undoes no coding, so nothing is reported as removed although the file
    // changed.
    QCOMPARE(r.removed, 0u);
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
    // With the flag set, exactly the lines that the first row drops are kept, each with its own
    // line ending.
    QTest::newRow("flag 2: invert")
        << QByteArray("beta") << 2 << QByteArray("Alpha one\r\nGamma BETA\nno match here\n");
    QTest::newRow("flags 1 and 2")
        << QByteArray("BETA") << 3 << QByteArray("Alpha one\r\nno match here\n");
    // The value sets flag 1, the bit with value 4 and the top bit. The result equals that of flag
    // 1 alone.
    QTest::newRow("other flags ignored") << QByteArray("beta") << int(INT_MIN | 4 | 1)
                                         << QByteArray("beta two\nGamma BETA\nlast beta");
    // Each line of the setting is a text of its own, and a line is kept when it holds any of them.
    QTest::newRow("one text per line")
        << QByteArray("Alpha\r\nGamma") << 0 << QByteArray("Alpha one\r\nGamma BETA\n");
    // An empty text after the last break would be found in every line and make the filter keep the
    // whole file.
    QTest::newRow("trailing line break ignored")
        << QByteArray("beta\r\n") << 0 << QByteArray("beta two\nlast beta");
    // The blank is part of the text and does not separate two: "a one" is found at the end of
    // "Alpha one".
    QTest::newRow("blank inside the text")
        << QByteArray("a one") << 0 << QByteArray("Alpha one\r\n");
    // The file ends up empty but stays in the folder.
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
    // The lines are numbered from 0: a short one, two long ones with the text, another short one
    // and a long one without it.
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
    // Six bytes come before this line, so the text starts at 6 + 2^20 - 9, three bytes before the
    // first MiB, and ends three bytes after it. A search that looked at each read by itself would
    // miss it.
    lines << QByteArray(mib - 6 - 3, 'a') + "NEEDLE" + QByteArray(2 * mib, 'b') + "\n";
    QByteArray prefix = lines[0] + lines[1];
    // The first two lines make 3 MiB + 4 bytes. The 13 taken off are the 12 letters in front and
    // the line end, so this line is 2 MiB - 4 bytes long and ends at exactly 5 MiB.
    lines << "tail NEEDLE " + QByteArray(2 * mib - prefix.size() % mib - 13, 'c') + "\n";
    lines << "x\n";
    // Longer than one read and without a match, so the filter has to decide about a line of which
    // it cannot hold everything in a single read.
    lines << QByteArray(mib + 17, 'd') + "\n";
    // Checks the arithmetic above, since the test loses its point if the line end slips off the
    // boundary.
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
    // The decoder puts a new file in place of the old one, so the permissions survive only if they
    // are carried over.
    Download d(chunk("body", {2}));
    // 0640 differs from the 0600 of a private temporary file, so permissions left as they were
    // created would show.
    QVERIFY(::chmod(QFile::encodeName(d.file).constData(), 0640) == 0);
    runOn("chunked", d, qmtest::withTransferEncoding("chunked"));
    QCOMPARE(d.content(), QByteArray("body"));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(d.file).constData(), &st) == 0);
    // The mask takes off the file type bits and leaves the permission bits.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

// Whether this process still holds a descriptor of the file with this identity.
bool holdsOpen(const struct stat& file) {
    // If the list cannot be opened the answer is true, so that the callers' "not held" checks fail
    // instead of passing without proof.
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return true;
    bool found = false;
    // Each entry is a link to an open file. Following it with stat works even when that file has
    // no name left, and device and inode together identify it.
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
    // Two downloads with the same content but separate folders, so each rewrite has an original of
    // its own to release.
    Download first(framed), second(framed);
    // The identities are taken before the filter runs; afterwards the same paths lead to the new
    // files.
    struct stat originals[2]{};
    QVERIFY(::stat(QFile::encodeName(first.file).constData(), &originals[0]) == 0);
    QVERIFY(::stat(QFile::encodeName(second.file).constData(), &originals[1]) == 0);
    {
        // The braces decide when the library is unloaded. The first original is checked while it
        // is still loaded, the second only after it is gone.
        PlugIn p(PlugIn::shipped("chunked"));
        QVERIFY2(p.ok(), qPrintable(p.error()));
        p.run(first.file, qmtest::withTransferEncoding("chunked"));
        p.run(second.file, qmtest::withTransferEncoding("chunked"));
        // By the end of the second rewrite the first original must be closed, so that originals do
        // not pile up while a plug-in stays loaded. The second may still be on its way out here.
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
    // The line filter gets a text to look for and the chunk decoder gets its coding, so they do
    // not hold back merely for lack of a setting.
    FilterArgs args = qmtest::withConfig(0, "x");
    args.transferEncoding = "chunked";
    for (const char* file : {"chunked", "decompress", "basehref", "linefilter"}) {
        PlugIn p(PlugIn::shipped(file));
        QVERIFY2(p.ok(), qPrintable(p.error()));
        p.run(dir.filePath("tmp"), args);
        // Here the path exists but is a folder, so a check for existence alone would not stop the
        // filter.
        p.run(dir.path(), args);
    }
    QVERIFY(qmtest::entries(dir.path()).isEmpty());
}

// These tests need no windows, so they run with the core application and without a display.
QTEST_GUILESS_MAIN(TstFilters)
#include "tst_filters.moc"
