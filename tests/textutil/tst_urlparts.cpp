// The five URL parts: the table of worked examples, the typing edge cases, and the
// shape every result keeps whatever is typed.
#include <QtTest>

#include <random>

#include "shell/urlparts.h"

namespace {

// The conversion goes by length, so a NUL inside the string reaches the comparison instead of
// cutting it short.
QByteArray qb(const std::string& s) {
    return QByteArray::fromStdString(s);
}

// Path "/.../", path-and-file "/...", and path + file == path-and-file unless a "/"
// is doubled after the host.
QString shapeFault(const std::string& url) {
    // All three parts are taken from the same input, so they can be checked against one another
    // without knowing the right answer; that is what lets random URLs be tested.
    const std::string path = UrlPath(url), file = UrlFile(url), pnf = UrlPathAndFile(url);
    // The empty test comes first because front() and back() on an empty string are undefined. A
    // lone "/" passes, being both first and last character.
    if (path.empty() || path.front() != '/' || path.back() != '/')
        return "path " + QString::fromStdString(path);
    if (pnf.empty() || pnf.front() != '/')
        return "path-and-file " + QString::fromStdString(pnf);
    if (pnf.find("//") == std::string::npos && path + file != pnf)
        return "path + file " + QString::fromStdString(path + file) + " vs " +
               QString::fromStdString(pnf);
    // An empty string means no fault, and both callers rely on that.
    return QString();
}

} // namespace

class TstUrlParts : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row;
    // shapeOnRandomUrls has no such partner and runs once.
    void parts_data();
    void parts();
    void shapeOnRandomUrls();
    void typedAddress_data();
    void typedAddress();
};

// Values are streamed into a row in the order the columns are added, and QFETCH finds them by name
// and type, so a new column needs a change here, in Row and in parts().
void TstUrlParts::parts_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("protocol");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("pathAndFile");
    struct Row {
        const char *url, *protocol, *host, *path, *file, *pnf;
    };
    // The first colon ends the protocol even before a port or inside a query:
    // "host:8080/dir/file.html" gives protocol "host" and host "8080". The last slash ends the
    // path even inside a query, so "page.php?u=x/y" leaves only "y" as the file.
    const Row rows[] = {
        {"http://host/dir/sub/file.html", "http", "host", "/dir/sub/", "file.html",
         "/dir/sub/file.html"},
        {"http://host/", "http", "host", "/", "", "/"},
        {"http://host", "http", "host", "/", "", "/"},
        {"host/dir/file.txt", "http", "host", "/dir/", "file.txt", "/dir/file.txt"},
        {"http://host/dir/", "http", "host", "/dir/", "", "/dir/"},
        {"http://host/dir", "http", "host", "/", "dir", "/dir"},
        {"http://host:8080/dir/file.html", "http", "host:8080", "/dir/", "file.html",
         "/dir/file.html"},
        {"host:8080/dir/file.html", "host", "8080", "/dir/", "file.html", "/dir/file.html"},
        {"http://host/dir/page.php?a=1&b=2", "http", "host", "/dir/", "page.php?a=1&b=2",
         "/dir/page.php?a=1&b=2"},
        {"http://host/dir/page.php?u=x/y", "http", "host", "/dir/page.php?u=x/", "y",
         "/dir/page.php?u=x/y"},
        {"http://host/go?to=http://other/x.html", "http", "host", "/go?to=http://other/", "x.html",
         "/go?to=http://other/x.html"},
        {"http://host?q=1", "http", "host?q=1", "/", "", "/"},
        {"HTTP://host/a.txt", "HTTP", "host", "/", "a.txt", "/a.txt"},
        {"ftp://host/pub/a.zip", "ftp", "host", "/pub/", "a.zip", "/pub/a.zip"},
        {"http://host//dir//file", "http", "host", "//dir/", "file", "//dir//file"},
        {"http:///a/b", "http", "a", "/", "b", "/b"},
        {"http:", "http", "", "/", "", "/"},
        {"", "http", "", "/", "", "/"},
        {"/dir/file", "http", "dir", "/", "file", "/file"},
        {"host/page?t=12:30", "host/page?t=12", "30", "/", "", "/"},
        // Typing edge cases beyond the worked examples.
        {" http://host/a ", " http", "host", "/", "a ", "/a "},
        {"http://host ", "http", "host ", "/", "", "/"},
        {"http://user:pw@host/x", "http", "user:pw@host", "/", "x", "/x"},
        {":host/a", "", "host", "/", "a", "/a"},
        {"http://host#top", "http", "host#top", "/", "", "/"},
        {"http://host/a%20b/c", "http", "host", "/a%20b/", "c", "/a%20b/c"},
    };
    // The URL doubles as the row's name in the test output; the empty one gets a readable name
    // instead.
    for (const Row& r : rows)
        QTest::newRow(*r.url ? r.url : "(empty)")
            << QByteArray(r.url) << QByteArray(r.protocol) << QByteArray(r.host)
            << QByteArray(r.path) << QByteArray(r.file) << QByteArray(r.pnf);
}

void TstUrlParts::parts() {
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, protocol);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, pathAndFile);
    const std::string u = url.toStdString();
    QCOMPARE(qb(UrlProtocol(u)), protocol);
    QCOMPARE(qb(UrlHost(u)), host);
    QCOMPARE(qb(UrlPath(u)), path);
    QCOMPARE(qb(UrlFile(u)), file);
    QCOMPARE(qb(UrlPathAndFile(u)), pathAndFile);
    // Comparing with an empty string, rather than testing for emptiness, makes a failure print the
    // fault text.
    QCOMPARE(shapeFault(u), QString());
}

void TstUrlParts::shapeOnRandomUrls() {
    // The fixed seed repeats the same URLs on each run with a given standard library, so a failure
    // can be reproduced.
    std::mt19937 rng(3);
    // Few letters and many separators make colons, slashes and blanks collide often, even in short
    // strings.
    const char alphabet[] = "h:/?. ";
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 14, so the empty URL is drawn as well.
        std::string url(std::uniform_int_distribution<int>(0, 14)(rng), ' ');
        // sizeof counts the closing NUL: 7 bytes for 6 characters, so the last valid index is 7 -
        // 2 = 5.
        for (char& c : url)
            c = alphabet[std::uniform_int_distribution<int>(0, sizeof alphabet - 2)(rng)];
        const QString fault = shapeFault(url);
        QVERIFY2(fault.isEmpty(), qPrintable("'" + QString::fromStdString(url) + "': " + fault));
        // Without a ":" the protocol is "http"; with one it is what stands before it.
        const std::size_t colon = url.find(':');
        // A colon in first place gives an empty protocol, not "http": ":h" expects "".
        QCOMPARE(qb(UrlProtocol(url)),
                 qb(colon == std::string::npos ? "http" : url.substr(0, colon)));
    }
}

// A pasted address brings blanks and line breaks along: those around it go, those inside
// its target never go out raw.
void TstUrlParts::typedAddress_data() {
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("leading space") << QByteArray(" http://a/b") << QByteArray("http://a/b");
    QTest::newRow("trailing space") << QByteArray("http://a/b ") << QByteArray("http://a/b");
    // The length is given because the literal holds a NUL, where a plain conversion would stop: 4
    // bytes before the address, 10 of address, 3 after.
    QTest::newRow("tabs, CR LF, NUL and DEL around")
        << QByteArray("\t\r\n\0http://a/b\x7f\r\n", 17) << QByteArray("http://a/b");
    QTest::newRow("blank in the path")
        << QByteArray("  http://a/b c  ") << QByteArray("http://a/b%20c");
    // Each control byte becomes "%" and two upper-case hex digits, as DEL, 0x7F, becomes "%7F";
    // "?" and "#" stay as separators.
    QTest::newRow("tab, CR LF, NUL and DEL in path, query and fragment")
        << QByteArray("http://a/b\tc?d\r\ne#f\0g\x7fh", 23)
        << QByteArray("http://a/b%09c?d%0D%0Ae#f%00g%7Fh");
    QTest::newRow("no scheme") << QByteArray("a.org/x y") << QByteArray("a.org/x%20y");
    QTest::newRow("blank in the host stays for the lookup")
        << QByteArray("http://a b/c d") << QByteArray("http://a b/c%20d");
    // An escape already typed is not escaped again: "%20" must not turn into "%2520".
    QTest::newRow("percent and UTF-8 inside stay")
        << QByteArray("http://a/%20\xc3\xa9") << QByteArray("http://a/%20\xc3\xa9");
    // Where char is signed these bytes are negative, so a trim that compared plain chars with ' '
    // would eat them.
    QTest::newRow("UTF-8 at the ends stays")
        << QByteArray("\xc3\xa9http://a/\xc3\xa9") << QByteArray("\xc3\xa9http://a/\xc3\xa9");
    QTest::newRow("nothing but blanks") << QByteArray(" \t ") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TstUrlParts::typedAddress() {
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, sent);
    QCOMPARE(qb(TypedAddress(typed.toStdString())), sent);
}

// No application object is created, so tests added here cannot count on an event loop.
QTEST_APPLESS_MAIN(TstUrlParts)
#include "tst_urlparts.moc"
