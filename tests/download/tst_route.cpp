// The route core: reading an address into where to connect and what to send.
#include <QUrl>
#include <QtTest>
#include <map>

#include "download/route.h"

using qm::HostPort;
using qm::ParsedTarget;

Q_DECLARE_METATYPE(HostPort::Error)
Q_DECLARE_METATYPE(ParsedTarget::Error)

class TstRoute : public QObject {
    Q_OBJECT
private slots:
    void splitHostPort_data();
    void splitHostPort();
    void parseTarget_data();
    void parseTarget();
    void errorTexts();
    void requestLines_data();
    void requestLines();
    void firstHopIsCutAsStored();
    void resolveReference_data();
    void resolveReference();
    void redirect_data();
    void redirect();
    void hopLimit();
    void credentialsOnlyToTheTypedOrigin_data();
    void credentialsOnlyToTheTypedOrigin();
    void userInfoMasked_data();
    void userInfoMasked();
    void internationalHostGoesOutInAscii();
    void proxyFromTheEnvironment_data();
    void proxyFromTheEnvironment();
    void requestsThroughAProxy();
};

void TstRoute::splitHostPort_data() {
    QTest::addColumn<QString>("authority");
    QTest::addColumn<HostPort::Error>("error");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("bad");
    using E = HostPort::Error;
    QTest::newRow("name") << "host" << E::None << "host" << 0 << "";
    QTest::newRow("name and port") << "host:8080" << E::None << "host" << 8080 << "";
    QTest::newRow("empty port") << "host:" << E::None << "host" << 0 << "";
    QTest::newRow("leading zeros") << "host:00080" << E::None << "host" << 80 << "";
    QTest::newRow("lowest") << "h:1" << E::None << "h" << 1 << "";
    QTest::newRow("highest") << "h:65535" << E::None << "h" << 65535 << "";
    QTest::newRow("zero") << "h:0" << E::Port << "h" << 0 << "0";
    QTest::newRow("too high") << "h:65536" << E::Port << "h" << 0 << "65536";
    QTest::newRow("huge") << "h:99999999999999999999" << E::Port << "h" << 0
                          << "99999999999999999999";
    QTest::newRow("letters") << "h:8o8o" << E::Port << "h" << 0 << "8o8o";
    QTest::newRow("sign") << "h:+80" << E::Port << "h" << 0 << "+80";
    QTest::newRow("blank") << "h: 80" << E::Port << "h" << 0 << " 80";
    QTest::newRow("two colons") << "h:80:81" << E::Port << "h" << 0 << "80:81";
    QTest::newRow("IPv4") << "127.0.0.1:8080" << E::None << "127.0.0.1" << 8080 << "";
    QTest::newRow("IPv6") << "[::1]" << E::None << "::1" << 0 << "";
    QTest::newRow("IPv6 port") << "[::1]:8080" << E::None << "::1" << 8080 << "";
    QTest::newRow("IPv6 empty port") << "[2001:db8::1]:" << E::None << "2001:db8::1" << 0 << "";
    QTest::newRow("IPv6 bad port") << "[::1]:http" << E::Port << "::1" << 0 << "http";
    QTest::newRow("IPv6 zone encoded")
        << "[fe80::1%25eth0]:8080" << E::None << "fe80::1%eth0" << 8080 << "";
    QTest::newRow("IPv6 zone as typed") << "[fe80::1%eth0]" << E::None << "fe80::1%eth0" << 0 << "";
    QTest::newRow("IPv6 empty zone") << "[fe80::1%25]" << E::Host << "" << 0 << "[fe80::1%25]";
    QTest::newRow("IPv6 without brackets") << "::1" << E::None << "::1" << 0 << "";
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]" << E::Host << "" << 0 << "[127.0.0.1]";
    QTest::newRow("unclosed") << "[::1" << E::Host << "" << 0 << "[::1";
    QTest::newRow("after bracket") << "[::1]x" << E::Host << "" << 0 << "[::1]x";
    QTest::newRow("empty brackets") << "[]" << E::Host << "" << 0 << "[]";
    QTest::newRow("blank in host") << "exa mple:80" << E::Host << "" << 0 << "exa mple:80";
    QTest::newRow("NUL in host") << QString::fromLatin1("a\0b", 3) << E::Host << "" << 0
                                 << QString::fromLatin1("a\0b", 3);
    QTest::newRow("empty") << "" << E::None << "" << 0 << "";
    QTest::newRow("port only") << ":8080" << E::None << "" << 8080 << "";
}

void TstRoute::splitHostPort() {
    QFETCH(QString, authority);
    QFETCH(HostPort::Error, error);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, bad);
    const HostPort r = qm::SplitHostPort(authority.toStdString());
    QCOMPARE(r.error, error);
    QCOMPARE(QString::fromStdString(r.host), host);
    QCOMPARE(r.port, port);
    QCOMPARE(QString::fromStdString(r.bad), bad);
}

void TstRoute::parseTarget_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<ParsedTarget::Error>("error");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("hostField");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("absolute");
    using E = ParsedTarget::Error;
    QTest::newRow("http") << "http://host/dir/file.html" << E::None << "http"
                          << "host" << 80 << "host"
                          << "/dir/file.html"
                          << "http://host/dir/file.html";
    QTest::newRow("https") << "https://host/" << E::None << "https"
                           << "host" << 443 << "host"
                           << "/"
                           << "https://host/";
    QTest::newRow("schemes in any case") << "HtTpS://Host/a" << E::None << "https"
                                         << "Host" << 443 << "Host"
                                         << "/a"
                                         << "https://Host/a";
    QTest::newRow("no scheme") << "host/dir/file.txt" << E::None << "http"
                               << "host" << 80 << "host"
                               << "/dir/file.txt"
                               << "http://host/dir/file.txt";
    QTest::newRow("nothing after host") << "http://host" << E::None << "http"
                                        << "host" << 80 << "host"
                                        << "/"
                                        << "http://host/";
    QTest::newRow("port kept in Host") << "http://host:8080/x" << E::None << "http"
                                       << "host" << 8080 << "host:8080"
                                       << "/x"
                                       << "http://host:8080/x";
    QTest::newRow("default port typed") << "https://host:443/x" << E::None << "https"
                                        << "host" << 443 << "host:443"
                                        << "/x"
                                        << "https://host:443/x";
    QTest::newRow("IPv6") << "http://[::1]:8080/x" << E::None << "http"
                          << "::1" << 8080 << "[::1]:8080"
                          << "/x"
                          << "http://[::1]:8080/x";
    QTest::newRow("many slashes") << "http:///a/b" << E::None << "http"
                                  << "a" << 80 << "a"
                                  << "/b"
                                  << "http://a/b";
    QTest::newRow("query after host") << "http://host?q=1/x" << E::None << "http"
                                      << "host" << 80 << "host"
                                      << "/?q=1/x"
                                      << "http://host/?q=1/x";
    QTest::newRow("fragment not sent") << "http://host/a?b#c/d" << E::None << "http"
                                       << "host" << 80 << "host"
                                       << "/a?b"
                                       << "http://host/a?b#c/d";
    QTest::newRow("user info") << "http://u:p%40ss@host:81/" << E::None << "http"
                               << "host" << 81 << "host:81"
                               << "/"
                               << "http://host:81/";
    QTest::newRow("ftp") << "ftp://host/a" << E::Scheme << ""
                         << "" << 0 << ""
                         << ""
                         << "";
    QTest::newRow("blank before scheme") << " http://host/" << E::Scheme << ""
                                         << "" << 0 << ""
                                         << ""
                                         << "";
    QTest::newRow("port without scheme") << "host:8080/x" << E::Scheme << ""
                                         << "" << 0 << ""
                                         << ""
                                         << "";
    QTest::newRow("bad port") << "https://host:70000/" << E::Port << "https"
                              << "" << 0 << ""
                              << ""
                              << "";
    QTest::newRow("bad brackets") << "http://[::1/" << E::Host << "http"
                                  << "" << 0 << ""
                                  << ""
                                  << "";
    QTest::newRow("empty host") << "http://" << E::EmptyHost << "http"
                                << "" << 0 << ""
                                << ""
                                << "";
    QTest::newRow("empty url") << "" << E::EmptyHost << "http"
                               << "" << 0 << ""
                               << ""
                               << "";
    QTest::newRow("port without host") << "https://:8443/" << E::EmptyHost << "https"
                                       << "" << 0 << ""
                                       << ""
                                       << "";
}

void TstRoute::parseTarget() {
    QFETCH(QString, url);
    QFETCH(ParsedTarget::Error, error);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, hostField);
    QFETCH(QString, target);
    QFETCH(QString, absolute);
    const ParsedTarget r = qm::ParseTarget(url.toStdString());
    QCOMPARE(r.error, error);
    QCOMPARE(QString::fromStdString(r.target.scheme), scheme);
    QCOMPARE(QString::fromStdString(r.target.host), host);
    QCOMPARE(r.target.port, port);
    QCOMPARE(QString::fromStdString(r.target.hostField), hostField);
    QCOMPARE(QString::fromStdString(r.target.target), target);
    QCOMPARE(QString::fromStdString(r.target.url), absolute);
}

void TstRoute::errorTexts() {
    QCOMPARE(qm::ParseTarget("ftp://host/").ErrorText(),
             std::string("Only http and https addresses can be downloaded."));
    QCOMPARE(qm::ParseTarget("http://host:99999/").ErrorText(),
             std::string("The port \"99999\" is not a number from 1 to 65535."));
    QCOMPARE(qm::ParseTarget("http://[zz]:1/").ErrorText(),
             std::string("The host \"[zz]:1\" is not a valid address."));
    QCOMPARE(qm::ParseTarget("http://").ErrorText(), std::string());
}

void TstRoute::requestLines_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("box");
    QTest::addColumn<QStringList>("lines");
    const QStringList box = {"Accept: */*", "Connection: Keep-Alive"};
    QTest::newRow("plain") << "http://h:8080/a" << box
                           << QStringList{"GET /a HTTP/1.1", "Host: h:8080", "Accept: */*",
                                          "Connection: Keep-Alive"};
    QTest::newRow("empty box") << "https://[::1]/" << QStringList()
                               << QStringList{"GET / HTTP/1.1", "Host: [::1]"};
    // "user:p@ss", from the address's percent-encoded form.
    QTest::newRow("user info") << "http://user:p%40ss@h/" << box
                               << QStringList{"GET / HTTP/1.1", "Host: h",
                                              "Authorization: Basic dXNlcjpwQHNz", "Accept: */*",
                                              "Connection: Keep-Alive"};
    QTest::newRow("box's Authorization wins")
        << "http://a@h/" << QStringList{"authorization : Bearer x"}
        << QStringList{"GET / HTTP/1.1", "Host: h", "authorization : Bearer x"};
    QTest::newRow("base64 padding")
        << "http://ab@h/" << QStringList()
        << QStringList{"GET / HTTP/1.1", "Host: h", "Authorization: Basic YWI="};
}

void TstRoute::requestLines() {
    QFETCH(QString, url);
    QFETCH(QStringList, box);
    QFETCH(QStringList, lines);
    qm::Route route;
    QCOMPARE(route.Begin(url.toStdString()).error, ParsedTarget::Error::None);
    std::vector<std::string> boxLines;
    for (const QString& l : box)
        boxLines.push_back(l.toStdString());
    QStringList got;
    for (const std::string& l : route.RequestLines(boxLines))
        got << QString::fromStdString(l);
    QCOMPARE(got, lines);
}

// The typed address's Host line and target are those the transfer state keeps: at most
// 255 bytes each. The connection still goes to the whole host.
void TstRoute::firstHopIsCutAsStored() {
    qm::Route route;
    const std::string path(300, 'p');
    QCOMPARE(route.Begin("http://h/" + path).error, ParsedTarget::Error::None);
    QCOMPARE(route.Current().target, "/" + std::string(254, 'p'));
    QCOMPARE(route.RequestLines({}).front(), "GET /" + std::string(254, 'p') + " HTTP/1.1");
    // An address that cannot be fetched leaves no hop behind.
    QCOMPARE(route.Begin("ftp://h/").error, ParsedTarget::Error::Scheme);
    QVERIFY(!route.Started());
}

void TstRoute::resolveReference_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("resolved");
    // RFC 3986 section 5.4, normal and abnormal examples.
    const QString b = "http://a/b/c/d;p?q";
    const QList<QPair<QString, QString>> rfc = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, resolved] : rfc)
        QTest::newRow(qPrintable("RFC " + reference)) << b << reference << resolved;
    // The base's fragment stays unless the reference has one of its own.
    QTest::newRow("fragment kept") << "http://a/b#top"
                                   << "c"
                                   << "http://a/c#top";
    QTest::newRow("fragment replaced") << "http://a/b#top"
                                       << "c#end"
                                       << "http://a/c#end";
    QTest::newRow("empty path base") << "http://a"
                                     << "g"
                                     << "http://a/g";
    QTest::newRow("other scheme and host") << "http://a/b"
                                           << "HTTPS://B:8443/c/../d"
                                           << "HTTPS://B:8443/d";
    QTest::newRow("bytes a request line cannot carry")
        << "http://a/b" << QString::fromLatin1("x y\r\nZ: 1?\x7f\xe9#\t")
        << "http://a/x%20y%0D%0AZ:%201?%7F%E9#%09";
    QTest::newRow("escapes kept") << "http://a/b"
                                  << "%41%zz"
                                  << "http://a/%41%zz";
}

void TstRoute::resolveReference() {
    QFETCH(QString, base);
    QFETCH(QString, reference);
    QFETCH(QString, resolved);
    QCOMPARE(QString::fromLatin1(qm::ResolveReference(base.toLatin1().toStdString(),
                                                      reference.toLatin1().toStdString())),
             resolved);
}

void TstRoute::redirect_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("next"); // empty: not followed
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("why"); // of a redirect not followed
    QTest::newRow("301 relative") << "http://a/b/c" << 301 << "d"
                                  << "http://a/b/d"
                                  << "/b/d"
                                  << "";
    QTest::newRow("302 absolute") << "http://a/" << 302 << "http://127.0.0.2:8080/x?y"
                                  << "http://127.0.0.2:8080/x?y"
                                  << "/x?y"
                                  << "";
    QTest::newRow("303") << "https://a/" << 303 << "/see"
                         << "https://a/see"
                         << "/see"
                         << "";
    QTest::newRow("307 network path") << "https://a/x" << 307 << "//b/y"
                                      << "https://b/y"
                                      << "/y"
                                      << "";
    QTest::newRow("308 to https in capitals") << "http://a/" << 308 << "HTTPS://b"
                                              << "https://b/"
                                              << "/"
                                              << "";
    QTest::newRow("fragment kept, not sent") << "http://a/p#f" << 301 << "/q"
                                             << "http://a/q#f"
                                             << "/q"
                                             << "";
    QTest::newRow("user info dropped") << "http://a/" << 302 << "http://u:p@b/"
                                       << "http://b/"
                                       << "/"
                                       << "";
    QTest::newRow("300") << "http://a/" << 300 << "/x"
                         << ""
                         << ""
                         << "";
    QTest::newRow("304") << "http://a/" << 304 << "/x"
                         << ""
                         << ""
                         << "";
    QTest::newRow("200 with Location") << "http://a/" << 200 << "/x"
                                       << ""
                                       << ""
                                       << "";
    QTest::newRow("no Location") << "http://a/" << 301 << ""
                                 << ""
                                 << ""
                                 << "not followed: the answer names no Location";
    QTest::newRow("ftp") << "http://a/" << 301 << "ftp://b/x"
                         << ""
                         << ""
                         << "not followed: ftp: addresses are never opened";
    QTest::newRow("no host") << "http://a/" << 301 << "http:///x"
                             << ""
                             << ""
                             << "not followed: the Location names no host";
    QTest::newRow("no authority") << "http://a/" << 301 << "http:x"
                                  << ""
                                  << ""
                                  << "not followed: the Location names no host";
    QTest::newRow("port out of range") << "http://a/" << 301 << "http://b:99999/"
                                       << ""
                                       << ""
                                       << "not followed: the Location's address is not valid";
    QTest::newRow("blank in host") << "http://a/" << 301 << "http://b c/"
                                   << ""
                                   << ""
                                   << "not followed: the Location's address is not valid";
    QTest::newRow("file") << "http://a/" << 302 << "file:///etc/passwd"
                          << ""
                          << ""
                          << "not followed: file: addresses are never opened";
    QTest::newRow("javascript in capitals")
        << "http://a/" << 302 << "JavaScript:alert(1)"
        << ""
        << ""
        << "not followed: javascript: addresses are never opened";
    QTest::newRow("data") << "http://a/" << 307 << "data:text/html,<p>x"
                          << ""
                          << ""
                          << "not followed: data: addresses are never opened";
    QTest::newRow("empty authority") << "http://a/" << 301 << "//"
                                     << ""
                                     << ""
                                     << "not followed: the Location names no host";
}

void TstRoute::redirect() {
    QFETCH(QString, from);
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(QString, next);
    QFETCH(QString, target);
    QFETCH(QString, why);
    qm::Route route;
    QCOMPARE(route.Begin(from.toStdString()).error, ParsedTarget::Error::None);
    QCOMPARE(route.Redirect(status, location.toStdString()), !next.isEmpty());
    QCOMPARE(route.Pending(), !next.isEmpty());
    QCOMPARE(QString::fromStdString(route.Refusal()), why);
    route.Advance();
    if (next.isEmpty()) {
        QCOMPARE(route.Redirects(), 0);
        return;
    }
    QCOMPARE(route.Redirects(), 1);
    QCOMPARE(QString::fromStdString(route.Current().url), next);
    QCOMPARE(QString::fromStdString(route.Current().target), target);
    QVERIFY(route.Current().userInfo.empty());
    QCOMPARE(QString::fromStdString(route.First().url),
             QString::fromStdString(qm::ParseTarget(from.toStdString()).target.url));
}

// Ten redirects are followed; the eleventh answer is the download. Drop forgets a hop.
void TstRoute::hopLimit() {
    qm::Route route;
    route.Begin("http://a/loop");
    for (int i = 0; i < qm::Route::MaxRedirects; ++i) {
        QVERIFY(route.Redirect(301, "/loop"));
        route.Advance();
    }
    QCOMPARE(route.Redirects(), 10);
    QVERIFY(!route.Redirect(301, "/loop"));
    QVERIFY(!route.Pending());
    QCOMPARE(route.Refusal(), std::string("too many redirects (10)"));
    // A 200 after it is no refusal.
    QVERIFY(!route.Redirect(200, "/loop"));
    QCOMPARE(route.Refusal(), std::string());

    route.Begin("http://a/");
    QVERIFY(route.Redirect(302, "/x"));
    route.Drop();
    route.Advance();
    QCOMPARE(route.Redirects(), 0);
    QCOMPARE(route.Current().url, std::string("http://a/"));
}

void TstRoute::credentialsOnlyToTheTypedOrigin_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("locations");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("same host and port")
        << "http://a/" << QStringList{"/x", "http://A:80/y"} << true;
    QTest::newRow("other host") << "http://a/" << QStringList{"http://b/"} << false;
    QTest::newRow("other port") << "http://a/" << QStringList{"http://a:8080/"} << false;
    QTest::newRow("back to the typed host")
        << "http://a/" << QStringList{"http://b/", "http://a/z"} << true;
    QTest::newRow("https to http, same port")
        << "https://a:8000/" << QStringList{"http://a:8000/"} << false;
    QTest::newRow("http to https, same port")
        << "http://a:8000/" << QStringList{"https://a:8000/"} << true;
    QTest::newRow("http to https, default ports")
        << "http://a/" << QStringList{"https://a/"} << false;
}

void TstRoute::credentialsOnlyToTheTypedOrigin() {
    QFETCH(QString, typed);
    QFETCH(QStringList, locations);
    QFETCH(bool, allowed);
    // The typed address carries user info too: its credentials follow the same rule.
    const qsizetype hostStart = typed.indexOf("//") + 2;
    const QString withUser = typed.left(hostStart) + "u:p@" + typed.mid(hostStart);
    qm::Route route;
    QCOMPARE(route.Begin(withUser.toStdString()).error, ParsedTarget::Error::None);
    for (const QString& location : locations) {
        QVERIFY(route.Redirect(302, location.toStdString()));
        route.Advance();
    }
    QCOMPARE(route.CredentialsAllowed(), allowed);
    const std::vector<std::string> box = {"Accept: */*", "Cookie: a=1", " b=2",
                                          "proxy-authorization: x", "X-Keep: 1"};
    QStringList got;
    for (const std::string& l : route.RequestLines(box))
        got << QString::fromStdString(l);
    QStringList expected = {got.value(0), got.value(1)};
    if (allowed)
        expected << "Authorization: Basic dTpw"
                 << "Accept: */*"
                 << "Cookie: a=1"
                 << " b=2"
                 << "proxy-authorization: x"
                 << "X-Keep: 1";
    else
        expected << "Accept: */*"
                 << "X-Keep: 1";
    QCOMPARE(got, expected);
}

// The log's banner: the user info of a typed address, whatever it holds, never in clear.
void TstRoute::userInfoMasked_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and password") << "http://u:secret@host/p"
                                       << "http://********@host/p";
    QTest::newRow("user alone") << "https://u@host:8443/"
                                << "https://********@host:8443/";
    QTest::newRow("@ in the password") << "http://u:a@b@host/"
                                       << "http://********@host/";
    QTest::newRow("scheme in capitals, one slash") << "HTTP:/u:secret@host/x"
                                                   << "HTTP:/********@host/x";
    QTest::newRow("@ in the path only") << "http://host/a@b"
                                        << "http://host/a@b";
    QTest::newRow("@ in the query only") << "http://host?x=a@b"
                                         << "http://host?x=a@b";
    QTest::newRow("no user info") << "http://host/"
                                  << "http://host/";
}

void TstRoute::userInfoMasked() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(QString::fromStdString(qm::MaskUserInfo(url.toStdString())), shown);
}

namespace {
std::string ace(const std::string& host) {
    return QUrl::toAce(QString::fromStdString(host)).toStdString();
}
} // namespace

// The Host line, the lookup and redirects use the ASCII form; a name without one is refused.
void TstRoute::internationalHostGoesOutInAscii() {
    qm::Route route;
    route.SetHostEncoder(ace);
    QCOMPARE(route
                 .Begin("http://b\xC3\xBC"
                        "cher.test:8080/x")
                 .error,
             ParsedTarget::Error::None);
    QCOMPARE(route.Current().host, std::string("xn--bcher-kva.test"));
    QCOMPARE(route.Current().hostField, std::string("xn--bcher-kva.test:8080"));
    QCOMPARE(route.RequestLines({}).at(1), std::string("Host: xn--bcher-kva.test:8080"));
    QVERIFY(route.Redirect(302, "https://B\xC3\x9C"
                                "CHER.test/y"));
    route.Advance();
    QCOMPARE(route.Current().hostField, std::string("xn--bcher-kva.test"));
    QCOMPARE(route.Current().url, std::string("https://xn--bcher-kva.test/y"));
    // Invalid UTF-8 has no ASCII form.
    QCOMPARE(route
                 .Begin("http://b\xFF"
                        "cher.test/")
                 .error,
             ParsedTarget::Error::Host);
    // Without an encoder (the fuzzers' cores), names stay as typed.
    QCOMPARE(qm::ParseTarget("http://b\xC3\xBC"
                             "cher.test/")
                 .target.host,
             std::string("b\xC3\xBC"
                         "cher.test"));
}

void TstRoute::proxyFromTheEnvironment_data() {
    QTest::addColumn<QStringList>("environment"); // name=value
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy"); // host:port, "" for none, "!" + error text
    const QStringList both = {"http_proxy=http://p:3128", "https_proxy=http://s:8080/"};
    QTest::newRow("http") << both << "http://a/"
                          << "p:3128";
    QTest::newRow("https") << both << "https://a/"
                           << "s:8080";
    QTest::newRow("upper-case HTTP_PROXY left alone")
        << QStringList{"HTTP_PROXY=http://p:3128"} << "http://a/"
        << "";
    QTest::newRow("upper-case HTTPS_PROXY") << QStringList{"HTTPS_PROXY=s"} << "https://a/"
                                            << "s:1080";
    QTest::newRow("all_proxy for both") << QStringList{"all_proxy=q:1"} << "https://a/"
                                        << "q:1";
    QTest::newRow("empty is unset") << QStringList{"http_proxy="} << "http://a/"
                                    << "";
    QTest::newRow("credentials") << QStringList{"http_proxy=http://u:p%40ss@p:3128"} << "http://a/"
                                 << "p:3128";
    QTest::newRow("IPv6 proxy") << QStringList{"http_proxy=http://[::1]:3128"} << "http://a/"
                                << "[::1]:3128";
    QTest::newRow("no_proxy name") << both + QStringList{"no_proxy=a"} << "http://a/"
                                   << "";
    QTest::newRow("no_proxy suffix")
        << both + QStringList{"no_proxy=example.org"} << "https://www.Example.org/"
        << "";
    QTest::newRow("no_proxy leading dot")
        << both + QStringList{"NO_PROXY=.example.org"} << "http://example.org/"
        << "";
    QTest::newRow("no_proxy is no substring")
        << both + QStringList{"no_proxy=ample.org"} << "http://example.org/"
        << "p:3128";
    QTest::newRow("no_proxy list with blanks")
        << both + QStringList{"no_proxy= x , 127.0.0.1 ,y"} << "http://127.0.0.1:8080/"
        << "";
    QTest::newRow("no_proxy address is whole")
        << both + QStringList{"no_proxy=0.0.1"} << "http://127.0.0.1/"
        << "p:3128";
    QTest::newRow("no_proxy IPv6 in brackets")
        << both + QStringList{"no_proxy=[::1]"} << "http://[::1]/"
        << "";
    QTest::newRow("no_proxy *") << both + QStringList{"no_proxy=*"} << "https://a/"
                                << "";
    QTest::newRow("socks is refused") << QStringList{"https_proxy=socks5://s:1080"} << "https://a/"
                                      << "!The proxy in https_proxy (socks5://s:1080) cannot be "
                                         "used: its scheme socks5: is not supported (only http: "
                                         "proxies are).";
    QTest::newRow("bad port") << QStringList{"http_proxy=p:x"} << "http://a/"
                              << "!The proxy in http_proxy (p:x) cannot be used: its port \"x\" "
                                 "is no port.";
    QTest::newRow("a bad proxy bypassed is no error")
        << QStringList{"http_proxy=p:x", "no_proxy=a"} << "http://a/"
        << "";
}

void TstRoute::proxyFromTheEnvironment() {
    QFETCH(QStringList, environment);
    QFETCH(QString, url);
    QFETCH(QString, proxy);
    std::map<std::string, std::string> env;
    for (const QString& e : environment)
        env[e.section('=', 0, 0).toStdString()] = e.section('=', 1).toStdString();
    qm::Route route;
    route.SetProxies(qm::ProxySettings::FromEnvironment([&env](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    }));
    QCOMPARE(route.Begin(url.toStdString()).error, ParsedTarget::Error::None);
    if (proxy.startsWith('!')) {
        QCOMPARE(QString::fromStdString(route.ProxyError()), proxy.mid(1));
        return;
    }
    QCOMPARE(QString::fromStdString(route.ProxyError()), QString());
    const qm::ProxyServer* p = route.Proxy();
    QCOMPARE(p ? QString::fromStdString(p->hostField) : QString(), proxy);
}

// Through a proxy: http names the whole address and carries the proxy's credentials; https
// asks for a tunnel with them and sends its request inside it as if direct.
void TstRoute::requestsThroughAProxy() {
    qm::Route route;
    route.SetProxies(qm::ProxySettings::FromEnvironment([](const char* name) -> const char* {
        const std::string n = name;
        return n == "http_proxy" || n == "https_proxy" ? "http://u:p%40ss@proxy:3128" : nullptr;
    }));
    route.SetExtraLines({"Range: bytes=5-"});
    route.Begin("http://a:8080/x?y#f");
    using Lines = std::vector<std::string>;
    QCOMPARE(route.RequestLines({"Accept: */*"}),
             (Lines{"GET http://a:8080/x?y HTTP/1.1", "Host: a:8080",
                    "Proxy-Authorization: Basic dTpwQHNz", "Range: bytes=5-", "Accept: */*"}));
    route.SetExtraLines({});
    route.Begin("https://b/z");
    QCOMPARE(route.RequestLines({}), (Lines{"GET /z HTTP/1.1", "Host: b"}));
    QCOMPARE(route.TunnelLines(), (Lines{"CONNECT b:443 HTTP/1.1", "Host: b:443",
                                         "Proxy-Authorization: Basic dTpwQHNz"}));
    route.Begin("https://[::1]:8443/");
    QCOMPARE(route.TunnelLines().front(), std::string("CONNECT [::1]:8443 HTTP/1.1"));
}

QTEST_APPLESS_MAIN(TstRoute)
#include "tst_route.moc"
