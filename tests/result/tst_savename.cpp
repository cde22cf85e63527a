// The name Save as proposes, from what a server sends: its Content-Disposition and
// the final address of the download (after its redirects, as the route follows them).
#include <QtTest>

#include "download/route.h"
#include "result/savename.h"
#include "result/sniff.h"

namespace {

// QString gives UTF-8 here, so "é" in a row reaches the tested code as the two bytes C3 A9.
std::string bytes(const QString& s) {
    return s.toStdString();
}

// What any proposed name must be, whatever came in: one visible file name.
QString unsafe(const std::string& name) {
    // Counted in bytes, the way Linux file systems limit a name, not in characters: 128 letters
    // "é" are already too long.
    if (name.size() > 255)
        return "longer than 255 bytes";
    // The added 'a' exposes a character cut short at the very end: C3 alone might pass as
    // unfinished, but C3 followed by 61 is plainly wrong.
    if (!qm::sniff::isUtf8(name + 'a'))
        return "not UTF-8 throughout";
    // An empty name passes: it means that nothing usable was sent, and a name is found later from
    // the content.
    if (!name.empty() && (name[0] == '.' || name[0] == ' '))
        return "starts with a dot or a blank";
    for (const QChar c : QString::fromStdString(name)) {
        if (c == '/' || c == '\\')
            return "holds a path separator";
        // Reports the first such character by its code, so U+202E gives "holds U+202e".
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return QString("holds U+%1").arg(c.unicode(), 4, 16, QChar('0'));
    }
    // Empty means that no rule is broken. The tests compare with QString(), so a failure prints
    // the rule itself.
    return {};
}

} // namespace

// Covers three steps apart from each other: ResponseFileName() finds a name or gives an empty one,
// ProposedSaveName() fills an empty one from the kind of content, and MarkedSaveName() works a
// remark into a name.
class TstSaveName : public QObject {
    Q_OBJECT
private slots:
    void fromTheAddress_data();
    void fromTheAddress();
    void fromContentDisposition_data();
    void fromContentDisposition();
    void longNamesAreCutWhole_data();
    void longNamesAreCutWhole();
    void theFinalAddressCounts_data();
    void theFinalAddressCounts();
    void fallbackNamesWhatTheFileHolds_data();
    void fallbackNamesWhatTheFileHolds();
    void markedNamesSayWhatTheFileIs_data();
    void markedNamesSayWhatTheFileIs();
};

// An empty expected name means that the address offers none, which is a valid result and not an
// error.
void TstSaveName::fromTheAddress_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "http://h/docs/report.pdf"
                           << "report.pdf";
    // The query has to go before the last slash is looked for; the other way round, this row would
    // give "bashrc".
    QTest::newRow("the query is no name") << "http://h/report?next=/.bashrc"
                                          << "report";
    QTest::newRow("a query after a folder") << "http://h/dir/?f=/.bashrc"
                                            << "";
    QTest::newRow("the fragment is no name") << "http://h/a/page.html#/../.profile"
                                             << "page.html";
    // The "?" stands after the "#" and so belongs to the fragment. The name ends at whichever of
    // the two comes first.
    QTest::newRow("a query inside the fragment") << "http://h/x.txt#a?b=/c"
                                                 << "x.txt";
    // The slashes after "http:" begin no path, so the host must not be taken for a file name.
    QTest::newRow("no path") << "http://h"
                             << "";
    QTest::newRow("no path, a port and a query") << "http://h:8080?x=/y.txt"
                                                 << "";
    QTest::newRow("a dot-file") << "http://h/.bashrc"
                                << "bashrc";
    // The dialog would read it as the home folder and show that.
    QTest::newRow("a home folder") << "http://h/~"
                                   << "_";
    // %7E is "~", so the test for a home folder has to follow the decoding. The sign is replaced,
    // not dropped.
    QTest::newRow("a user's home folder") << "http://h/%7Eroot"
                                          << "_root";
    // Decodes to ".. . x.txt". Dots and blanks are taken off the front in any mixture until
    // something else comes.
    QTest::newRow("dots and blanks in front") << "http://h/..%20.%20x.txt"
                                              << "x.txt";
    QTest::newRow("dot dot") << "http://h/a/.."
                             << "";
    QTest::newRow("dot dot slash") << "http://h/a/../"
                                   << "";
    // Becomes ".." once decoded, and then nothing is left, just as for the plain form above.
    QTest::newRow("escaped dot dot") << "http://h/%2E%2E"
                                     << "";
    // The path is split at its real slashes first and decoded afterwards, so an escaped slash is
    // part of the name and turns into "_".
    QTest::newRow("escaped slash") << "http://h/a%2Fb.txt"
                                   << "a_b.txt";
    // "../../etc/passwd" first becomes ".._.._etc_passwd", then loses its leading dots. The dots
    // further in may stay, since no separator is left beside them.
    QTest::newRow("escaped climb") << "http://h/..%2F..%2Fetc%2Fpasswd"
                                   << "_.._etc_passwd";
    QTest::newRow("escaped backslash") << "http://h/..%5C..%5Cwin.ini"
                                       << "_.._win.ini";
    QTest::newRow("escapes decoded as UTF-8") << "http://h/r%C3%A9sum%C3%A9%20v2.pdf"
                                              << "résumé v2.pdf";
    // E9 followed by "." is not UTF-8, so the bytes are read as Latin-1, where E9 is "é".
    QTest::newRow("bytes that are not UTF-8 read as Latin-1") << "http://h/caf%E9.txt"
                                                              << "café.txt";
    QTest::newRow("a UTF-8 sequence cut short") << "http://h/a%C3"
                                                << "aÃ";
    // C0 AF is a forbidden long spelling of "/". It must not decode to a slash, and as Latin-1 it
    // gives two ordinary characters.
    QTest::newRow("an overlong slash") << "http://h/a%C0%AFb"
                                       << "aÀ¯b";
    QTest::newRow("a percent that escapes nothing") << "http://h/100%.txt"
                                                    << "100%.txt";
    // An escape needs two hexadecimal digits. "%zz" has none and "%4" only one, so both stay as
    // they are written.
    QTest::newRow("a bad escape") << "http://h/a%zz%4"
                                  << "a%zz%4";
    // Each control becomes one "_". The %00 also shows that a zero byte does not end the name
    // early.
    QTest::newRow("control bytes") << "http://h/a%0Ab%00c%09d%7F.txt"
                                   << "a_b_c_d_.txt";
    // Whole characters are replaced, not bytes: C2 85 is U+0085 and E2 80 A8 is U+2028, and each
    // gives a single "_".
    QTest::newRow("C1 controls and line separators") << "http://h/a%C2%85b%E2%80%A8c"
                                                     << "a_b_c";
    // U+202E would make the name read "invoiceexe.pdf" on screen. Such characters are removed
    // without a "_" in their place.
    QTest::newRow("right-to-left override") << "http://h/invoice%E2%80%AEfdp.exe"
                                            << "invoicefdp.exe";
    // Invisible characters have to go before the leading dots do; in the other order, ".bashrc"
    // would be left.
    QTest::newRow("an override hiding a dot-file") << "http://h/%E2%80%AE.bashrc"
                                                   << "bashrc";
    QTest::newRow("every bidirectional control")
        << "http://h/a%E2%80%8Eb%E2%80%8Fc%E2%80%AAd%E2%80%ABe%E2%80%ACf%E2%80%ADg"
           "%E2%81%A6h%E2%81%A7i%E2%81%A8j%E2%81%A9k%D8%9Cl"
        << "abcdefghijkl";
    // By category U+FE0F is a mark and U+115F a letter, which unsafe() does not look for, and
    // U+E0001 reaches it as two surrogates. The exact name expected here is what checks these
    // three.
    QTest::newRow("zero-width and other invisible characters")
        << "http://h/a%E2%80%8Bb%E2%80%8Cc%E2%80%8Dd%EF%BB%BFe%C2%ADf%E2%81%A0g%EF%B8%8Fh"
           "%F3%A0%80%81i%E1%85%9Fj"
        << "abcdefghij";
    QTest::newRow("only invisible characters") << "http://h/%E2%80%AE%E2%80%8B"
                                               << "";
    // The blank is sent unescaped and is kept, as is a character of four bytes.
    QTest::newRow("visible characters beyond ASCII stay") << "http://h/%E6%97%A5%F0%9F%98%80 x"
                                                          << "日😀 x";
}

void TstSaveName::fromTheAddress() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    // With no header fields given, the address alone can supply the name.
    const std::string got = qm::ResponseFileName({}, bytes(url));
    QCOMPARE(QString::fromStdString(got), name);
    QCOMPARE(unsafe(got), QString());
}

// A row that expects "get.php" is one where the header gave no usable name and the address took
// over.
void TstSaveName::fromContentDisposition_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("name");
    // Every row's address would give "get.php".
    QTest::newRow("filename*, UTF-8")
        << QStringList{"attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"} << "résumé.pdf";
    // The language between the quotes has no effect. E2 82 AC is the euro sign.
    QTest::newRow("filename*, charset in small letters, a language")
        << QStringList{"attachment; filename*=utf-8'fr'%E2%82%AC%20rates.txt"} << "€ rates.txt";
    QTest::newRow("filename*, ISO-8859-1")
        << QStringList{"attachment; filename*=iso-8859-1'en'%A3%20rates.txt"} << "£ rates.txt";
    // Bytes in a charset the code does not know are not guessed at; the parameter counts as
    // absent.
    QTest::newRow("filename*, an unknown charset alone")
        << QStringList{"attachment; filename*=KOI8-R''%F0%D2.txt"} << "get.php";
    QTest::newRow("filename*, no charset")
        << QStringList{"attachment; filename*=''a.txt"} << "get.php";
    // The header states its charset, so there is no second reading as Latin-1 here, unlike for an
    // address: the parameter is dropped.
    QTest::newRow("filename*, not UTF-8 as it says")
        << QStringList{"attachment; filename*=UTF-8''%E9t%E9.txt"} << "get.php";
    QTest::newRow("filename*, no quotes at all")
        << QStringList{"attachment; filename*=a.txt"} << "get.php";
    QTest::newRow("filename*, a control escaped")
        << QStringList{"attachment; filename*=UTF-8''a%0Ab.txt"} << "a_b.txt";
    // Decodes to "../.ssh/config", of which only the last part counts. In an address the same %2F
    // would become "_".
    QTest::newRow("filename*, an escaped slash")
        << QStringList{"attachment; filename*=UTF-8''..%2F.ssh%2Fconfig"} << "config";
    QTest::newRow("quoted") << QStringList{"attachment; filename=\"my file.txt\""} << "my file.txt";
    // Inside quotes a backslash stands for the character after it, so \" gives a quote and \f a
    // plain "f".
    QTest::newRow("quoted with escapes")
        << QStringList{R"(attachment; filename="my \"best\" \file.txt")"}
        << R"(my "best" file.txt)";
    // A backslash that stays after the quoting is a separator, as "/" is.
    QTest::newRow("quoted, an escaped backslash")
        << QStringList{R"(attachment; filename="dir\\x.txt")"} << "x.txt";
    // Neither ";" nor "=" ends a value inside quotes; splitting the field at each ";" first would
    // give "a".
    QTest::newRow("quoted, holding ; and =")
        << QStringList{"attachment; filename=\"a;b=c.txt\"; size=3"} << "a;b=c.txt";
    QTest::newRow("quoted, text after the quote")
        << QStringList{"attachment; filename=\"a.txt\"junk; x=1"} << "a.txt";
    // Without its closing quote the value has no certain end, so it is dropped whole.
    QTest::newRow("quoted, never closed")
        << QStringList{"attachment; filename=\"broken.txt"} << "get.php";
    QTest::newRow("token") << QStringList{"attachment; filename=plain.txt"} << "plain.txt";
    QTest::newRow("token with blanks around")
        << QStringList{"attachment ;  filename =  plain.txt  ; x"} << "plain.txt";
    QTest::newRow("inline") << QStringList{"inline; filename=shown.pdf"} << "shown.pdf";
    QTest::newRow("names in any letter case")
        << QStringList{"ATTACHMENT; FileName=upper.txt"} << "upper.txt";
    // The first piece normally holds the type, but one with "=" in it is read as a parameter.
    QTest::newRow("no type, a parameter first")
        << QStringList{"filename=direct.txt"} << "direct.txt";
    QTest::newRow("both, filename* last")
        << QStringList{"attachment; filename=\"ete.txt\"; filename*=UTF-8''%C3%A9t%C3%A9.txt"}
        << "été.txt";
    // filename* wins by its kind, not by its place: the result is the same as in the row above.
    QTest::newRow("both, filename* first")
        << QStringList{"attachment; filename*=UTF-8''%C3%A9t%C3%A9.txt; filename=\"ete.txt\""}
        << "été.txt";
    QTest::newRow("both, filename* with an unknown charset")
        << QStringList{"attachment; filename*=KOI8-R''%F0.txt; filename=\"plain.txt\""}
        << "plain.txt";
    QTest::newRow("both, filename* not UTF-8")
        << QStringList{"attachment; filename*=UTF-8''%E9.txt; filename=e.txt"} << "e.txt";
    // The choice is made on the cleaned names: "." leaves nothing, so the plain filename gets its
    // turn.
    QTest::newRow("both, filename* only a dot")
        << QStringList{"attachment; filename*=UTF-8''.; filename=e.txt"} << "e.txt";
    QTest::newRow("a name given twice: the first")
        << QStringList{"attachment; filename=first.txt; filename=second.exe"} << "first.txt";
    QTest::newRow("empty") << QStringList{"attachment; filename=\"\""} << "get.php";
    QTest::newRow("empty token") << QStringList{"attachment; filename="} << "get.php";
    QTest::newRow("no name") << QStringList{"attachment"} << "get.php";
    QTest::newRow("an empty field") << QStringList{""} << "get.php";
    QTest::newRow("only a path") << QStringList{"attachment; filename=\"/etc/passwd\""} << "passwd";
    // Nothing follows the last slash. The name is then empty, not "etc", and the address decides.
    QTest::newRow("only a folder") << QStringList{"attachment; filename=\"/etc/\""} << "get.php";
    QTest::newRow("a climb") << QStringList{"attachment; filename=\"../../.ssh/authorized_keys\""}
                             << "authorized_keys";
    // Outside quotes a backslash escapes nothing and separates folders; taken as an escape, it
    // would give "C:Usersmereport.pdf".
    QTest::newRow("a Windows path")
        << QStringList{R"(attachment; filename=C:\Users\me\report.pdf)"} << "report.pdf";
    QTest::newRow("a dot-file") << QStringList{"attachment; filename=\".bashrc\""} << "bashrc";
    QTest::newRow("dots only") << QStringList{"attachment; filename=\"...\""} << "get.php";
    QTest::newRow("raw UTF-8 with an override")
        << QStringList{QString::fromUtf8("attachment; filename=\"invoice\u202Efdp.exe\"")}
        << "invoicefdp.exe";
    QTest::newRow("two fields that agree")
        << QStringList{"attachment; filename=a.txt", "attachment; filename=a.txt"} << "a.txt";
    // Two fields that contradict each other cancel out: neither the first nor the last is
    // preferred.
    QTest::newRow("two fields that differ")
        << QStringList{"attachment; filename=a.txt", "attachment; filename=b.exe"} << "get.php";
}

void TstSaveName::fromContentDisposition() {
    QFETCH(QStringList, fields);
    QFETCH(QString, name);
    std::vector<std::string> values;
    for (const QString& f : fields)
        values.push_back(bytes(f));
    // The query on this address also checks that the fallback name goes through the same cutting
    // as in fromTheAddress().
    const std::string got = qm::ResponseFileName(values, "http://h/get.php?id=1");
    QCOMPARE(QString::fromStdString(got), name);
    QCOMPARE(unsafe(got), QString());
}

// The limit is 255 bytes. A cut falls between characters, and an extension is kept when it is
// short enough.
void TstSaveName::longNamesAreCutWhole_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("name");
    // Characters of two, three and four bytes, none of which divides every limit evenly.
    const QByteArray e = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
    // 296 + 4 bytes are too many; the extension keeps its 4, which leaves 251 for the stem.
    QTest::newRow("ASCII, its extension kept")
        << QByteArray(296, 'a') + ".pdf" << QByteArray(251, 'a') + ".pdf";
    QTest::newRow("ASCII, no extension") << QByteArray(300, 'a') << QByteArray(255, 'a');
    QTest::newRow("exactly 255 bytes")
        << QByteArray(251, 'a') + ".txt" << QByteArray(251, 'a') + ".txt";
    // The stem may have 251 bytes, but 125 characters fill 250 and half a character is not
    // written: 254 bytes in all.
    QTest::newRow("two-byte characters, extension kept")
        << e.repeated(150) + ".txt" << e.repeated(125) + ".txt";
    QTest::newRow("three-byte characters") << euro.repeated(100) << euro.repeated(85);
    // 63 characters make 252 bytes and one more would make 256, so three bytes stay unused.
    QTest::newRow("four-byte characters") << smile.repeated(70) << smile.repeated(63);
    // The extension takes 1 + 6 bytes, which leaves 248 for the stem.
    QTest::newRow("a multi-byte extension")
        << QByteArray(300, 'a') + "." + e.repeated(3) << QByteArray(248, 'a') + "." + e.repeated(3);
    // An extension of 101 bytes is not protected: the name is simply cut at its end, 200 + 1 + 54
    // = 255.
    QTest::newRow("an extension too long to keep")
        << QByteArray(200, 'a') + "." + QByteArray(100, 'b')
        << QByteArray(200, 'a') + "." + QByteArray(54, 'b');
}

void TstSaveName::longNamesAreCutWhole() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, name);
    // From the address (escaped) and from both forms of Content-Disposition alike.
    const std::string escaped = QUrl::toPercentEncoding(QString::fromUtf8(given)).toStdString();
    // The header forms come with an address that would give "x", so a header passed over cannot go
    // unnoticed.
    const std::vector<std::string> got = {
        qm::ResponseFileName({}, "http://h/" + escaped),
        qm::ResponseFileName({"attachment; filename*=UTF-8''" + escaped}, "http://h/x"),
        qm::ResponseFileName({"attachment; filename=\"" + given.toStdString() + "\""},
                             "http://h/x"),
    };
    for (const std::string& g : got) {
        QCOMPARE(QByteArray::fromStdString(g), name);
        QCOMPARE(unsafe(g), QString());
    }
}

void TstSaveName::theFinalAddressCounts_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("locations");
    QTest::addColumn<QString>("name");
    QTest::newRow("no redirect") << "http://h/docs/a.pdf" << QStringList() << "a.pdf";
    // Read against "/docs/a.pdf", this leads to "/files/b.txt".
    QTest::newRow("a relative redirect")
        << "http://h/docs/a.pdf" << QStringList{"../files/b.txt"} << "b.txt";
    QTest::newRow("to another host")
        << "http://h/a.pdf" << QStringList{"https://other/get/c.zip"} << "c.zip";
    // Only the last address counts, and its own query is left out: neither "b.pdf" nor "f.pdf"
    // comes through.
    QTest::newRow("twice") << "http://h/a.pdf" << QStringList{"/b.pdf", "/c/d.pdf?e=f.pdf"}
                           << "d.pdf";
    QTest::newRow("to a query that names a dot-file")
        << "http://h/a.pdf" << QStringList{"/report?next=/.profile"} << "report";
    // A final address without a name gives none; the "a.pdf" first typed is not brought back.
    QTest::newRow("to a folder") << "http://h/a.pdf" << QStringList{"/files/"} << "";
    QTest::newRow("a raw name in the Location")
        << "http://h/a.pdf" << QStringList{QString::fromUtf8("/r\u00E9sum\u00E9 1.pdf")}
        << QString::fromUtf8("r\u00E9sum\u00E9 1.pdf");
}

void TstSaveName::theFinalAddressCounts() {
    QFETCH(QString, typed);
    QFETCH(QStringList, locations);
    QFETCH(QString, name);
    qm::Route route;
    QCOMPARE(route.Begin(bytes(typed)).error, qm::ParsedTarget::Error::None);
    for (const QString& l : locations) {
        // One hop at a time: Redirect() is given the Location, and Advance() must follow before
        // the next one, so that Current() ends at the last address.
        QVERIFY(route.Redirect(302, bytes(l)));
        route.Advance();
    }
    QCOMPARE(QString::fromStdString(qm::ResponseFileName({}, route.Current().url)), name);
}

// The content is asked only when the name is empty, and then it supplies just the extension after
// "download".
void TstSaveName::fallbackNamesWhatTheFileHolds_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("proposed");
    // Nothing is added to a name that exists, even one without an extension whose content is
    // clearly a PDF.
    QTest::newRow("a name wins") << "report" << QByteArray("%PDF-1.7\n") << "report";
    QTest::newRow("PDF") << "" << QByteArray("%PDF-1.7\n") << "download.pdf";
    QTest::newRow("page") << "" << QByteArray("<!DOCTYPE html><title>x</title>") << "download.html";
    QTest::newRow("text") << "" << QByteArray("just some words\n") << "download.txt";
    // The length is given because the content holds zero bytes; without it the array would end at
    // the first of them.
    QTest::newRow("PNG") << "" << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << "download.png";
    QTest::newRow("gzip") << "" << QByteArray("\x1F\x8B\x08\0\0\0\0\0", 8) << "download.gz";
    QTest::newRow("ZIP") << "" << QByteArray("PK\x03\x04\x14\0", 6) << "download.zip";
    // A kind that is not recognised gets no extension, since any would be a guess.
    QTest::newRow("binary of no known kind")
        << "" << QByteArray("\x01\x02\x03\0\xFF", 5) << "download";
    QTest::newRow("empty file") << "" << QByteArray() << "download.txt";
}

void TstSaveName::fallbackNamesWhatTheFileHolds() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, proposed);
    // Built from pointer and size, so that zero bytes in the content do not shorten what is
    // classified.
    const qm::sniff::Verdict v =
        qm::sniff::classify(std::string_view(content.constData(), content.size()));
    QCOMPARE(QString::fromStdString(qm::ProposedSaveName(bytes(name), v.type)), proposed);
}

// An empty mark stands for a whole download, whose name passes through unchanged.
void TstSaveName::markedNamesSayWhatTheFileIs_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QString>("pageType"); // empty: the content asked for
    QTest::addColumn<QString>("proposed");
    QTest::newRow("whole") << "report.pdf"
                           << ""
                           << ""
                           << "report.pdf";
    QTest::newRow("incomplete") << "report.pdf"
                                << "incomplete"
                                << ""
                                << "report (incomplete).pdf";
    QTest::newRow("incomplete, no extension") << "README"
                                              << "incomplete"
                                              << ""
                                              << "README (incomplete)";
    // The mark goes before the last dot only, so "src.tar.gz" still ends in ".gz".
    QTest::newRow("the last extension") << "src.tar.gz"
                                        << "incomplete"
                                        << ""
                                        << "src.tar (incomplete).gz";
    // What was received is a page and not the PDF asked for, so its own type decides the
    // extension.
    QTest::newRow("an error page is named as a page") << "report.pdf"
                                                      << "404 error page"
                                                      << "text/html"
                                                      << "report (404 error page).html";
    // The old extension goes here as well: with no known type to replace it, the name ends with
    // the mark.
    QTest::newRow("an error page of no known type") << "report.pdf"
                                                    << "500 error page, incomplete"
                                                    << "application/octet-stream"
                                                    << "report (500 error page, incomplete)";
    QTest::newRow("nothing received") << "download.txt"
                                      << "empty"
                                      << ""
                                      << "download (empty).txt";
    // A name already at the longest gives way to the mark, which is never cut.
    QTest::newRow("longest name") << QString(251, 'a') + ".zip"
                                  << "incomplete"
                                  << "" << QString(238, 'a') + " (incomplete).zip";
}

// In the longest row the mark takes 13 bytes with its blank and brackets, so the stem shrinks from
// 251 to 238: 238 + 13 + 4 = 255.
void TstSaveName::markedNamesSayWhatTheFileIs() {
    QFETCH(QString, name);
    QFETCH(QString, mark);
    QFETCH(QString, pageType);
    QFETCH(QString, proposed);
    const std::string marked = qm::MarkedSaveName(bytes(name), bytes(mark), bytes(pageType));
    QCOMPARE(QString::fromStdString(marked), proposed);
    QCOMPARE(unsafe(marked), QString());
}

// No application object is made: these tests work on strings alone and need neither windows nor an
// event loop.
QTEST_APPLESS_MAIN(TstSaveName)
#include "tst_savename.moc"
