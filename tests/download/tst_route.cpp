// The route core: reading an address into where to connect and what to send.
#include <QtTest>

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

QTEST_APPLESS_MAIN(TstRoute)
#include "tst_route.moc"
