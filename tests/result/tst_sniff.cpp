// What a downloaded file holds (content sniffing) and the viewer's own pages: the
// pure cores behind the viewer, as tables.
#include <QtTest>

#include "result/sniff.h"
#include "result/viewerpages.h"

using qm::sniff::Kind;

namespace {

// The length is given because a literal turned straight into a QByteArray ends at its first zero
// byte. n counts bytes after the escapes are read: in the png row, 8 of signature, 4 of chunk
// length and IHDR make 16.
QByteArray bytes(const char* data, std::size_t n) {
    return QByteArray(data, static_cast<qsizetype>(n));
}

// The result refers to the bytes of b and owns nothing, so b must outlive it; the tests pass named
// arrays, not temporaries.
std::string_view view(const QByteArray& b) {
    return std::string_view(b.constData(), static_cast<std::size_t>(b.size()));
}

// A minimal MP4 file start: an ftyp box of 24 bytes naming the brand at byte 16.
QByteArray mp4(const char* brand, const char* compatible) {
    // The literal is split after \x18 because the f of ftyp is a hex digit and would join the
    // escape. The size adds up only with four-letter brands: 8 bytes of head, 4 of brand, 4 of
    // version, 4 of compatible brand and 4 for "free" make 24, or 0x18.
    QByteArray b("\x00\x00\x00\x18"
                 "ftyp",
                 8);
    b += brand;
    b += QByteArray("\x00\x00\x00\x00", 4);
    b += compatible;
    b += "free";
    return b;
}

// Two MPEG audio frame headers one frame apart, the frame's size computed as the
// standard does for this header (version bits 11, bit-rate index 9, 44.1 kHz): 261.
QByteArray mp3Frames() {
    QByteArray frame("\xFF\xFB\x90\x00", 4);
    frame += QByteArray(261 - 4, '\x55');
    return frame + frame;
}

} // namespace

class TstSniff : public QObject {
    Q_OBJECT
private slots:
    void unknownType_data();
    void unknownType();
    void serverTypeWhenContentAgrees_data();
    void serverTypeWhenContentAgrees();
    void contentTypeValues_data();
    void contentTypeValues();
    void utf8_data();
    void utf8();
    void pagesSayWhatAndHowMuch();
};

void TstSniff::unknownType_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    // Kind goes into the table as an int, which needs no metatype of its own and shows as a number
    // when a comparison fails. A plain literal passed as content ends at its first zero byte, so
    // rows that need such bytes use bytes().
    const auto row = [](const char* name, const QByteArray& content, const char* type, Kind k) {
        QTest::newRow(name) << content << QString(type) << int(k);
    };
    // Pages: the tags the rules know, after blanks, in any case, ended by a blank or ">".
    row("<p> after blanks", "\r\n \t<p>Hello</p>", "text/html", Kind::Html);
    row("<div>", "<div class=x>text</div>", "text/html", Kind::Html);
    row("<TABLE>", "<TABLE>", "text/html", Kind::Html);
    row("<h1>", "<h1>Title</h1>", "text/html", Kind::Html);
    row("<h2> after blanks", "  \n<h2>Chapter</h2>", "text/html", Kind::Html);
    row("<h6>", "<H6>x", "text/html", Kind::Html);
    row("doctype", "<!doctype html><title>t</title>", "text/html", Kind::Html);
    row("comment", "<!-- x -->", "text/html", Kind::Html);
    row("<a href>", "<a href=x>y</a>", "text/html", Kind::Html);
    row("<br>", "<br>", "text/html", Kind::Html);
    // Not a tag the rules know, or not ended by a blank or ">": text.
    row("<pre>", "<pre>code</pre>", "text/plain", Kind::Text);
    row("<html without its end", "<html", "text/plain", Kind::Text);
    row("<p/> (no blank or >)", "<p/>", "text/plain", Kind::Text);
    row("<h7>", "<h7>x", "text/plain", Kind::Text);
    row("letter mentioning <html> in its third paragraph",
        "Dear Ann,\n\nThanks for the notes.\n\nThe page starts with <html> and then <body>.\n",
        "text/plain", Kind::Text);
    row("log line quoting <script> past its start",
        "GET /?q=<script>alert(1)</script> 404\n<!-- not at the start either -->\n", "text/plain",
        Kind::Text);
    row("empty", "", "text/plain", Kind::Text);
    row("UTF-8 BOM", "\xEF\xBB\xBFhello", "text/plain", Kind::Text);
    row("UTF-16LE BOM", bytes("\xFF\xFEh\x00i\x00", 6), "text/plain", Kind::Text);
    // XML: shown as what it is when it says, else as its text.
    row("xml shown as its text", "<?xml version='1.0'?><note>x</note>", "text/plain", Kind::Text);
    // After an XML declaration the root element decides: svg makes a picture, html a page, and
    // another one such as note leaves plain text.
    row("xml svg", "<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg'/>",
        "image/svg+xml", Kind::Picture);
    row("xhtml", "<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'>", "text/html",
        Kind::Html);
    // Pictures.
    row("png", bytes("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16), "image/png", Kind::Picture);
    row("jpeg", bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), "image/jpeg", Kind::Picture);
    row("gif", "GIF89a\x01\x00", "image/gif", Kind::Picture);
    row("webp", bytes("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), "image/webp", Kind::Picture);
    row("bmp", "BM\x36\x00", "image/bmp", Kind::Picture);
    row("icon", bytes("\x00\x00\x01\x00\x01\x00", 6), "image/x-icon", Kind::Picture);
    // Everything else is explained, not shown.
    row("gzip", bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10), "application/x-gzip",
        Kind::Other);
    row("zip", "PK\x03\x04\x14\x00", "application/zip", Kind::Other);
    row("rar", bytes("Rar \x1A\x07\x00\x01", 8), "application/x-rar-compressed", Kind::Other);
    row("pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "application/pdf", Kind::Other);
    // The PDF mark must be at byte 0, unlike the tags above, which may follow blanks.
    row("pdf after blanks is text", "\n%PDF-1.7\n", "text/plain", Kind::Text);
    row("postscript", "%!PS-Adobe-3.0\n", "application/postscript", Kind::Other);
    row("ogg", bytes("OggS\x00\x02", 6), "application/ogg", Kind::Other);
    row("mp3 with ID3", "ID3\x04\x00", "audio/mpeg", Kind::Other);
    row("mp3 frames", mp3Frames(), "audio/mpeg", Kind::Other);
    row("wave", bytes("RIFF\x24\x00\x00\x00WAVEfmt ", 16), "audio/wave", Kind::Other);
    // The literal is split after the size because the A of AVI is a hex digit and would join \x00.
    row("avi",
        bytes("RIFF\x24\x00\x00\x00"
              "AVI LIST",
              16),
        "video/avi", Kind::Other);
    row("midi", bytes("MThd\x00\x00\x00\x06\x00\x01", 10), "audio/midi", Kind::Other);
    row("mp4 brand", mp4("mp42", "isom"), "video/mp4", Kind::Other);
    row("mp4 compatible brand", mp4("isom", "mp41"), "video/mp4", Kind::Other);
    // This row and the next begin with the same four bytes; the name after 42 82 and its length
    // byte decides. The low digit of that length byte is the size of the name, 4 for webm and 8
    // for matroska.
    row("webm", bytes("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16), "video/webm",
        Kind::Other);
    row("matroska is no webm", bytes("\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska", 16),
        "application/octet-stream", Kind::Other);
    row("random bytes", bytes("\x93\x07\xC1\x00\x5A\xEE\x12\x80", 8), "application/octet-stream",
        Kind::Other);
    row("zeros", QByteArray(64, '\0'), "application/octet-stream", Kind::Other);
    // One \x01 is enough to make the content binary, while bells, backspaces and escapes are
    // tolerated in small numbers. In the next row 3 bells and backspaces in 61 bytes stay under
    // one in 16; the two escapes are not counted with them, since 5 in 61 would be over.
    row("text then a control byte", "plain\x01text", "application/octet-stream", Kind::Other);
    // Terminal output: a few bells and backspaces, and escapes, in readable text.
    row("a few bells and backspaces",
        "make: \x1b[1mdone\x1b[0m\x07\nprogress 9%\x08\x08\nall targets are up to date\n",
        "text/plain", Kind::Text);
    row("more bells than text", "\x07a\x07b\x07c\x07d\x07", "application/octet-stream",
        Kind::Other);
    row("a NUL among text", bytes("plain text\0", 11), "application/octet-stream", Kind::Other);
    // Only the first 1445 bytes count.
    row("binary byte past the header", QByteArray(1445, 'a') + '\x01', "text/plain", Kind::Text);
    // The share is taken of the 1445 bytes looked at: 91 times 16 is 1456, over 1445, so this is
    // binary; 90 times 16 is 1440, so the next row stays text.
    row("bells past one in 16 of the header", QByteArray(1354, 'a') + QByteArray(91, '\x07'),
        "application/octet-stream", Kind::Other);
    row("bells up to one in 16 of the header", QByteArray(1355, 'a') + QByteArray(90, '\x07'),
        "text/plain", Kind::Text);
    // Here \x01 is the 1445th byte, the last one looked at; in the first row of this group it is
    // the 1446th and goes unseen.
    row("binary byte inside the header", QByteArray(1444, 'a') + '\x01', "application/octet-stream",
        Kind::Other);
}

// Without a server type the verdict rests on the content alone: fromServer is false and no charset
// is given, not even for the rows that begin with a byte order mark.
void TstSniff::unknownType() {
    QFETCH(QByteArray, content);
    QFETCH(QString, type);
    QFETCH(int, kind);
    const qm::sniff::Verdict v = qm::sniff::classify(view(content));
    QCOMPARE(QString::fromStdString(v.type), type);
    QCOMPARE(int(v.kind), kind);
    QVERIFY(!v.fromServer);
    QVERIFY(v.charset.empty());
}

// Each row pairs a content with the server's Content-Type and tells which of them counts.
// fromServer is true where the server's claim is accepted; in the rows with false, the expected
// type is what the content alone gives.
void TstSniff::serverTypeWhenContentAgrees_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<bool>("fromServer");
    const QByteArray gzip = bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    const QByteArray png = bytes("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
    QTest::newRow("html that does not start with a known tag")
        << QByteArray("<section>hi</section>") << "text/html; charset=ISO-8859-1"
        << "text/html" << int(Kind::Html) << "ISO-8859-1" << true;
    QTest::newRow("the server says text: a page's source as text")
        << QByteArray("<html><body>x</body></html>") << "text/plain"
        << "text/plain" << int(Kind::Text) << "" << true;
    // Whatever markup a text holds, the server said text: no page, no picture, no script.
    QTest::newRow("text holding <script>")
        << QByteArray("<script>alert(1)</script>\n") << "text/plain"
        << "text/plain" << int(Kind::Text) << "" << true;
    QTest::newRow("text holding <SCRIPT> after a line")
        << QByteArray("a log line\n<SCRIPT src=x></SCRIPT>") << "text/plain; charset=utf-8"
        << "text/plain" << int(Kind::Text) << "utf-8" << true;
    QTest::newRow("text holding <svg>")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'/>") << "text/plain"
        << "text/plain" << int(Kind::Text) << "" << true;
    QTest::newRow("text holding an XML <svg> picture")
        << QByteArray("<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg'/>")
        << "text/plain"
        << "text/plain" << int(Kind::Text) << "" << true;
    QTest::newRow("text holding an XML <html> page")
        << QByteArray("<?xml version='1.0'?><html xmlns='http://www.w3.org/1999/xhtml'>")
        << "text/plain"
        << "text/plain" << int(Kind::Text) << "" << true;
    QTest::newRow("text holding an HTML comment")
        << QByteArray("<!-- a comment --><p>x</p>") << "text/plain"
        << "text/plain" << int(Kind::Text) << "" << true;
    // A textual type is shown as text, so the verdict's type becomes text/plain and not the
    // server's own name, while fromServer stays true. The css row adds that the server's type is
    // matched in any case.
    QTest::newRow("json as text") << QByteArray("{\"a\": 1}") << "application/json"
                                  << "text/plain" << int(Kind::Text) << "" << true;
    QTest::newRow("css as text") << QByteArray("p { color: red }") << "Text/CSS;charset=utf-8"
                                 << "text/plain" << int(Kind::Text) << "utf-8" << true;
    QTest::newRow("gzip body served as html: content decides")
        << gzip << "text/html"
        << "application/x-gzip" << int(Kind::Other) << "" << false;
    // The zero byte refutes the claim of text, so the content is sniffed, and its opening <html>
    // tag makes it a page. The explicit length carries that zero byte, where a plain literal would
    // stop.
    QTest::newRow("a page with a zero byte served as text: content decides")
        << QByteArray("<html><\0body>", 14) << "text/plain"
        << "text/html" << int(Kind::Html) << "" << false;
    QTest::newRow("binary served as text: content decides")
        << QByteArray("ab\x02\x03", 4) << "text/plain"
        << "application/octet-stream" << int(Kind::Other) << "" << false;
    // Here fromServer means that the server was right about the kind, a picture; the exact format
    // still comes from the content's own signature.
    QTest::newRow("picture under another image type")
        << png << "image/jpeg"
        << "image/png" << int(Kind::Picture) << "" << true;
    QTest::newRow("svg from the server")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>") << "image/svg+xml"
        << "image/svg+xml" << int(Kind::Picture) << "" << true;
    QTest::newRow("text served as a picture: content decides")
        << QByteArray("not a picture") << "image/png"
        << "text/plain" << int(Kind::Text) << "" << false;
    QTest::newRow("octet-stream: content decides")
        << QByteArray("<p>page</p>") << "application/octet-stream"
        << "text/html" << int(Kind::Html) << "" << false;
    QTest::newRow("value that does not parse: content decides")
        << QByteArray("<p>page</p>") << "text"
        << "text/html" << int(Kind::Html) << "" << false;
    QTest::newRow("xhtml from the server")
        << QByteArray("<?xml version='1.0'?><html/>") << "application/xhtml+xml"
        << "application/xhtml+xml" << int(Kind::Html) << "" << true;
}

void TstSniff::serverTypeWhenContentAgrees() {
    QFETCH(QByteArray, content);
    QFETCH(QString, serverType);
    QFETCH(QString, type);
    QFETCH(int, kind);
    QFETCH(QString, charset);
    QFETCH(bool, fromServer);
    const qm::sniff::Verdict v = qm::sniff::classify(view(content), serverType.toStdString());
    QCOMPARE(QString::fromStdString(v.type), type);
    QCOMPARE(int(v.kind), kind);
    QCOMPARE(QString::fromStdString(v.charset), charset);
    QCOMPARE(v.fromServer, fromServer);
}

// An empty essence marks a value that does not parse. A missing charset is also empty but leaves
// the essence as it is.
void TstSniff::contentTypeValues_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("essence");
    QTest::addColumn<QString>("charset");
    QTest::newRow("plain") << "text/html"
                           << "text/html"
                           << "";
    QTest::newRow("case and blanks") << " Text/HTML ; Charset=UTF-8 "
                                     << "text/html"
                                     << "UTF-8";
    // Inside the raw literal the backslash is real input: within a quoted value it escapes the
    // next character, so win\"1252 becomes win"1252. The parameter before charset is skipped.
    QTest::newRow("quoted") << R"(text/plain; format=flowed; charset="win\"1252")"
                            << "text/plain"
                            << "win\"1252";
    QTest::newRow("first charset wins") << "text/plain;charset=a;charset=b"
                                        << "text/plain"
                                        << "a";
    QTest::newRow("parameter without value") << "text/plain;foo;charset=x"
                                             << "text/plain"
                                             << "x";
    QTest::newRow("no subtype") << "text/"
                                << ""
                                << "";
    QTest::newRow("no slash") << "html"
                              << ""
                              << "";
    QTest::newRow("blank inside") << "text/ html"
                                  << ""
                                  << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TstSniff::contentTypeValues() {
    QFETCH(QString, value);
    QFETCH(QString, essence);
    QFETCH(QString, charset);
    const qm::sniff::ContentType t = qm::sniff::parseContentType(value.toStdString());
    QCOMPARE(QString::fromStdString(t.essence), essence);
    QCOMPARE(QString::fromStdString(t.charset), charset);
}

void TstSniff::utf8_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("abc") << true;
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << true;
    // E2 announces three bytes and only two are there. Such a cut is accepted at the very end,
    // since a piece taken from the start of a file may stop inside a character. The latin-1 row
    // fails because a blank follows its E9 where a continuation byte is due.
    QTest::newRow("cut off at the end") << QByteArray("abc\xE2\x82") << true;
    QTest::newRow("latin-1") << QByteArray("caf\xE9 au lait") << false;
    // C0 AF would be a two-byte form of "/", which must be written as one byte. The next two rows
    // spell U+D800 and U+110000, which UTF-8 does not allow either.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << false;
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("stray continuation") << QByteArray("a\x80") << false;
}

void TstSniff::utf8() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QCOMPARE(qm::sniff::isUtf8(view(text)), valid);
}

void TstSniff::pagesSayWhatAndHowMuch() {
    using namespace qm::pages;
    QCOMPARE(sizeText(0), std::string("0 bytes"));
    QCOMPARE(sizeText(1), std::string("1 byte"));
    QCOMPARE(sizeText(1023), std::string("1,023 bytes"));
    // 1234 / 1024 is 1.205, shown as 1.2. From here on the exact count follows in brackets, while
    // sizes below 1 KiB are given in bytes only. The larger 100 MiB has no decimal.
    QCOMPARE(sizeText(1234), std::string("1.2 KiB (1,234 bytes)"));
    QCOMPARE(sizeText(104857600), std::string("100 MiB (104,857,600 bytes)"));

    const QByteArray gzip = bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // The size is passed on its own because the view may hold just the start of a file: 10 bytes
    // here against a stated 1234. The last argument, true, allows the offer to save.
    const QString page = QString::fromStdString(unsupported(view(gzip), 1234, true));
    QVERIFY(page.contains("<b>gzip-compressed data</b> (application/x-gzip), 1.2 KiB (1,234 "
                          "bytes)"));
    QVERIFY(page.contains("&quot;Filters...&quot;"));
    QVERIFY(page.contains("&quot;Save as...&quot;"));
    QVERIFY(!page.contains("<script", Qt::CaseInsensitive));
    // Chunk framing around compressed data is named as such.
    const QByteArray chunked = "1f4\r\n" + gzip;
    QVERIFY(QString::fromStdString(unsupported(view(chunked), 600, true))
                .contains("<b>chunked transfer framing</b> around <b>gzip-compressed data</b>"));
    // A file beside the download cannot be saved from "Download Complete".
    QVERIFY(!QString::fromStdString(unsupported(view(gzip), 10, false)).contains("Save as"));

    // The shown part of a text is escaped; the line tells how much is shown.
    const QString text = QString::fromStdString(partialText("<b>&", 4194304, 104857600));
    // The sample holds "<", ">" and "&" together, so escaping the ampersand after the brackets
    // would give &amp;lt; and fail here.
    QVERIFY(text.contains("<pre>&lt;b&gt;&amp;</pre>"));
    QVERIFY(text.contains("Shown: the first 4.0 MiB (4,194,304 bytes) of 100 MiB (104,857,600 "
                          "bytes)"));
    // The optional last argument puts the number of lines before the size. The sizes are rounded
    // to whole units here: 80000 / 1024 is 78.1 and 100000 / 1024 is 97.7, shown as 78 and 98.
    QVERIFY(QString::fromStdString(partialText("x", 80000, 100000, 40000))
                .contains("Shown: the first 40,000 lines, 78 KiB (80,000 bytes), of 98 KiB "
                          "(100,000 bytes)"));
}

QTEST_APPLESS_MAIN(TstSniff)
#include "tst_sniff.moc"
