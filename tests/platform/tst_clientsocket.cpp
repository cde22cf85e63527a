// The client connection against real sockets on port 80 of the private network namespace:
// the test plays the server with plain POSIX sockets so it controls every byte, every
// close and every reset.
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/qt_clientsocket.h"
#include "platform/qt_errorguard.h"
#include "tlspeers.h"

namespace {

// One accepted connection, seen from the server's side.
struct Peer {
    int fd = -1;
    Peer() = default;
    explicit Peer(int f) : fd(f) {}
    Peer(Peer&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    ~Peer() { close(); }

    void close() {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
    // Closes with an RST instead of a FIN.
    void reset() {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    bool sendAll(const std::string& data) const {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // Reads up to limit bytes, until the client closes or nothing comes for 5 s.
    std::string read(size_t limit) const {
        std::string got;
        char buf[65536];
        while (got.size() < limit) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            ssize_t n = ::recv(fd, buf, std::min(sizeof buf, limit - got.size()), 0);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
        return got;
    }
};

// A listening socket on port 80 of the loopback, IPv4 or IPv6.
struct Listener {
    int fd = -1;
    explicit Listener(int family = AF_INET) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        int rc;
        if (family == AF_INET6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(80);
            a.sin6_addr = in6addr_loopback;
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(80);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        if (rc != 0 || ::listen(fd, 8) != 0)
            qFatal("cannot listen on port 80 (run inside the test's network namespace): %s",
                   strerror(errno));
    }
    ~Listener() { ::close(fd); }
    // True when a connection waits to be accepted.
    bool pending(int timeoutMs = 0) const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }
    Peer accept() const {
        if (!pending(5000))
            return Peer();
        return Peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
};

// A client connection whose events and shown errors land in one ordered log.
struct Probe {
    qm::ClientSocket sock;
    QStringList log;
    std::string received;
    size_t largestRead = 0;
    size_t receivedAtDisconnect = 0;
    bool closing = false; // true while the test's own Close() call runs
    bool disconnectInsideClose = false;
    qm::ErrorPresenter previous;

    explicit Probe(const char* host) {
        previous = qm::setErrorPresenter([this](const QString& t) { log << "error: " + t; });
        sock.Host = host;
        sock.Port = 80;
        sock.OnConnect = [this] { log << "connect"; };
        sock.OnRead = [this] {
            std::string data = sock.ReceiveText();
            largestRead = std::max(largestRead, data.size());
            received += data;
        };
        sock.OnDisconnect = [this] {
            log << "disconnect";
            receivedAtDisconnect = received.size();
            disconnectInsideClose = closing;
        };
    }
    ~Probe() { qm::setErrorPresenter(previous); }

    void close() {
        closing = true;
        sock.Close();
        closing = false;
    }
};

std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return s;
}

// Gives the event loop a moment, to show that nothing more arrives.
void settle() {
    QTest::qWait(100);
}

} // namespace

class TstClientSocket : public QObject {
    Q_OBJECT
    std::unique_ptr<qmtest::TestPki> pki;
private slots:
    void initTestCase();
    void exchangeInPiecesThenServerCloses_data();
    void exchangeInPiecesThenServerCloses();
    void closeFromInsideAHandler_data();
    void closeFromInsideAHandler();
    void closeOnceAndReopen();
    void handlerThatDoesNotReadIsNotWokenAgain();
    void refusedWaitsForClose();
    void unknownHost();
    void emptyHost();
    void resetWaitsForClose_data();
    void resetWaitsForClose();
    void resetFoundByAReadInsideTheHandler();
    void largeSendArrivesWhole();
    void tlsExchangeThenEnd_data();
    void tlsExchangeThenEnd();
    void tlsHandlerThatDoesNotReadIsNotWokenAgain();
};

void TstClientSocket::initTestCase() {
    pki = std::make_unique<qmtest::TestPki>();
    QVERIFY2(pki->ok(), qPrintable(pki->errors()));
    qputenv("SSL_CERT_FILE", pki->caFile().toLocal8Bit());
}

void TstClientSocket::exchangeInPiecesThenServerCloses_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("family");
    QTest::newRow("name") << "localhost" << AF_INET;
    QTest::newRow("IPv4") << "127.0.0.1" << AF_INET;
    QTest::newRow("IPv6") << "::1" << AF_INET6;
}

void TstClientSocket::exchangeInPiecesThenServerCloses() {
    QFETCH(QString, host);
    QFETCH(int, family);
    Listener server(family);
    const std::string hostBytes = host.toStdString();
    Probe p(hostBytes.c_str());
    const std::string request("GET / HTTP/1.1\r\nX: \0\xff\r\n\r\n", 26);
    p.sock.OnConnect = [&] {
        p.log << "connect";
        QCOMPARE(p.sock.SendText(request), int(request.size()));
    };
    p.sock.Open();
    QVERIFY(p.sock.Active());
    QTRY_COMPARE(p.log, QStringList{"connect"});
    Peer peer = server.accept();
    QVERIFY(peer.fd >= 0);
    QCOMPARE(peer.read(request.size()), request);

    // Each piece is taken before the next goes out, so the reads stay apart.
    const std::string pieces[] = {"HTTP/1.1 200 OK\r\n", std::string("\0\0x\r\n", 5),
                                  std::string("\xff\0\r\n\r\n", 6)};
    std::string expected;
    for (const std::string& piece : pieces) {
        QVERIFY(peer.sendAll(piece));
        expected += piece;
        QTRY_COMPARE(p.received.size(), expected.size());
    }
    QCOMPARE(p.received, expected);

    // The server's close follows a tail longer than one read, sent all at once.
    const std::string tail = pattern(300 * 1024, 1);
    expected += tail;
    std::thread writer([&] {
        peer.sendAll(tail);
        peer.close();
    });
    QTRY_VERIFY(p.log.contains("disconnect"));
    writer.join();
    QVERIFY(p.received == expected);
    QCOMPARE(p.receivedAtDisconnect, expected.size());
    QVERIFY(p.largestRead <= 1024 * 1024);
    QVERIFY(!p.sock.Active());
    settle();
    p.sock.Close();
    QCOMPARE(p.log, (QStringList{"connect", "disconnect"}));
}

void TstClientSocket::closeFromInsideAHandler_data() {
    QTest::addColumn<bool>("inRead");
    QTest::newRow("OnConnect") << false;
    QTest::newRow("OnRead") << true;
}

void TstClientSocket::closeFromInsideAHandler() {
    QFETCH(bool, inRead);
    Listener server;
    Probe p("127.0.0.1");
    p.sock.OnConnect = [&] {
        p.log << "connect";
        if (!inRead)
            p.close();
    };
    p.sock.OnRead = [&] {
        p.log << "read";
        p.received += p.sock.ReceiveText();
        p.close();
    };
    p.sock.Open();
    QTRY_VERIFY(p.log.contains("connect"));
    Peer peer = server.accept();
    QVERIFY(peer.fd >= 0);
    if (inRead) {
        QVERIFY(peer.sendAll("first"));
        QTRY_VERIFY(p.log.contains("disconnect"));
        QCOMPARE(p.received, std::string("first"));
    }
    QVERIFY(p.disconnectInsideClose);
    QVERIFY(!p.sock.Active());
    // The server goes on talking and then closes: the old connection says nothing more.
    peer.sendAll("more");
    peer.close();
    settle();
    p.close();
    if (inRead)
        QCOMPARE(p.log, (QStringList{"connect", "read", "disconnect"}));
    else
        QCOMPARE(p.log, (QStringList{"connect", "disconnect"}));
}

void TstClientSocket::closeOnceAndReopen() {
    Listener server;
    Probe p("localhost");
    int disconnects = 0;
    bool reopen = false;
    p.sock.OnDisconnect = [&] {
        p.log << "disconnect";
        ++disconnects;
        QVERIFY(!p.sock.Active());
        p.sock.Close(); // a no-op from inside the event
        if (reopen)
            p.sock.Open();
    };

    // Closed while the lookup is pending: once, at once, and the lookup's answer is dropped.
    p.sock.Open();
    p.sock.Close();
    QCOMPARE(disconnects, 1);
    QVERIFY(!p.sock.Active());
    p.sock.Close();
    p.sock.SetActive(false);
    QCOMPARE(disconnects, 1);
    settle();
    QVERIFY(!server.pending());
    QCOMPARE(p.log, QStringList{"disconnect"});

    // Reopened on the same object; its disconnect handler opens the next connection.
    p.log.clear();
    p.sock.SetActive(true);
    QTRY_COMPARE(p.log, QStringList{"connect"});
    Peer first = server.accept();
    reopen = true;
    p.sock.Close();
    reopen = false;
    QCOMPARE(disconnects, 2);
    QVERIFY(p.sock.Active());
    QTRY_COMPARE(p.log, (QStringList{"connect", "disconnect", "connect"}));
    Peer second = server.accept();
    QVERIFY(second.fd >= 0);
    // The first connection was released, the second one works.
    QCOMPARE(first.read(1), std::string());
    QVERIFY(second.sendAll("hi"));
    QTRY_COMPARE(p.received, std::string("hi"));
    p.sock.Close();
    QCOMPARE(disconnects, 3);
    QCOMPARE(second.read(1), std::string());
}

void TstClientSocket::handlerThatDoesNotReadIsNotWokenAgain() {
    Listener server;
    Probe p("127.0.0.1");
    int reads = 0;
    p.sock.OnRead = [&] { ++reads; };
    p.sock.Open();
    QTRY_COMPARE(p.log, QStringList{"connect"});
    Peer peer = server.accept();
    QVERIFY(peer.sendAll("abc"));
    QTRY_COMPARE(reads, 1);
    settle();
    QCOMPARE(reads, 1);
    // Reading later takes the bytes and brings the events back.
    QCOMPARE(p.sock.ReceiveText(), std::string("abc"));
    QVERIFY(peer.sendAll("def"));
    QTRY_COMPARE(reads, 2);
    QCOMPARE(p.sock.ReceiveText(), std::string("def"));
    peer.close();
    QTRY_COMPARE(p.log, (QStringList{"connect", "disconnect"}));
}

void TstClientSocket::refusedWaitsForClose() {
    Probe p("127.0.0.1"); // nothing listens
    p.sock.Open();
    // The layer's text, then the reason in words.
    const QString refused = "error: Erreur socket asynchrone 111\nConnection refused by 127.0.0.1 "
                            "port 80: no program there accepts connections.";
    QTRY_COMPARE(p.log, QStringList{refused});
    settle();
    QCOMPARE(p.log.size(), 1);
    QVERIFY(p.sock.Active());
    p.close();
    QVERIFY(p.disconnectInsideClose);
    p.close();
    QCOMPARE(p.log, (QStringList{refused, "disconnect"}));
    QVERIFY(!p.sock.Active());
}

void TstClientSocket::unknownHost() {
    Probe p("no-such-host.invalid");
    p.sock.Open();
    QTRY_COMPARE(p.log.size(), 2);
    QCOMPARE(p.log[0], QString("disconnect"));
    static const QRegularExpression text(
        "^error: Erreur socket : \\S.* \\(-?\\d+\\), avec l'API 'ASync Lookup'\n"
        "No address found for host no-such-host\\.invalid: .+\\.$");
    QVERIFY2(text.match(p.log[1]).hasMatch(), qPrintable(p.log[1]));
    QVERIFY(!p.sock.Active());
    p.close();
    QCOMPARE(p.log.size(), 2);
}

void TstClientSocket::emptyHost() {
    Probe p("");
    bool insideOpen = false;
    p.sock.OnDisconnect = [&] {
        p.log << "disconnect";
        insideOpen = true;
    };
    QString what;
    try {
        p.sock.Open();
    } catch (const qm::SocketError& e) {
        what = QString::fromUtf8(e.what());
    }
    QCOMPARE(what, QString("Aucune adresse spécifiée"));
    QVERIFY(insideOpen);
    QVERIFY(!p.sock.Active());
    settle();
    p.close();
    QCOMPARE(p.log, QStringList{"disconnect"});
}

void TstClientSocket::resetWaitsForClose_data() {
    QTest::addColumn<bool>("sendAfter");
    QTest::newRow("then Close") << false;
    QTest::newRow("then SendText") << true;
}

void TstClientSocket::resetWaitsForClose() {
    QFETCH(bool, sendAfter);
    Listener server;
    Probe p("127.0.0.1");
    p.sock.Open();
    QTRY_COMPARE(p.log, QStringList{"connect"});
    Peer peer = server.accept();
    QVERIFY(peer.sendAll("hello"));
    QTRY_COMPARE(p.received, std::string("hello"));
    peer.reset();
    QTRY_COMPARE(p.log.size(), 2);
    QCOMPARE(p.log[1],
             QString("error: Erreur socket asynchrone 104\nConnection reset by the server "
                     "at 127.0.0.1 after 5 B received."));
    settle();
    QCOMPARE(p.log.size(), 2);
    QVERIFY(p.sock.Active());
    if (sendAfter) {
        // The dead connection fails the send: closed first, then the error.
        QString what;
        try {
            p.sock.SendText("x");
        } catch (const qm::SocketError& e) {
            what = QString::fromUtf8(e.what());
        }
        QCOMPARE(p.log.size(), 3);
        QCOMPARE(p.log[2], QString("disconnect"));
        static const QRegularExpression text(
            "^Erreur socket : \\S.* \\(\\d+\\), avec l'API 'send'$");
        QVERIFY2(text.match(what).hasMatch(), qPrintable(what));
    } else {
        p.close();
        QVERIFY(p.disconnectInsideClose);
        QCOMPARE(p.log.size(), 3);
        QCOMPARE(p.log[2], QString("disconnect"));
    }
    QVERIFY(!p.sock.Active());
    p.close();
    QCOMPARE(p.log.size(), 3);
}

void TstClientSocket::resetFoundByAReadInsideTheHandler() {
    Listener server;
    Probe p("127.0.0.1");
    // A handler that reads until nothing is left meets the reset itself: it gets the bytes
    // that came before it, and the error still arrives as the connection's own event.
    p.sock.OnRead = [&] {
        p.log << "read";
        for (std::string data; !(data = p.sock.ReceiveText()).empty();)
            p.received += data;
        p.log << "read done";
    };
    p.sock.Open();
    QTRY_COMPARE(p.log, QStringList{"connect"});
    Peer peer = server.accept();
    QVERIFY(peer.sendAll("hello"));
    peer.reset();
    QTRY_COMPARE(p.log.size(), 4);
    QCOMPARE(p.log,
             (QStringList{"connect", "read", "read done",
                          "error: Erreur socket asynchrone 104\nConnection reset by the server at "
                          "127.0.0.1 after 5 B received."}));
    QCOMPARE(p.received, std::string("hello"));
    settle();
    QCOMPARE(p.log.size(), 4);
    QVERIFY(p.sock.Active());
    p.close();
    QCOMPARE(p.log.last(), QString("disconnect"));
}

void TstClientSocket::largeSendArrivesWhole() {
    Listener server;
    Probe p("127.0.0.1");
    // Three texts in a row, each larger than the kernel takes at once: order and bytes kept.
    const std::string parts[] = {pattern(3 << 20, 2), pattern(3 << 20, 3), pattern(1 << 20, 4)};
    const std::string all = parts[0] + parts[1] + parts[2];
    p.sock.OnConnect = [&] {
        p.log << "connect";
        for (const std::string& part : parts)
            QCOMPARE(p.sock.SendText(part), int(part.size()));
    };
    p.sock.Open();
    QTRY_VERIFY(server.pending());
    Peer peer = server.accept();
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got = peer.read(all.size());
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    reader.join();
    QCOMPARE(got.size(), all.size());
    QVERIFY(got == all);
    QCOMPARE(p.log, QStringList{"connect"});
    p.close();
}

void TstClientSocket::tlsExchangeThenEnd_data() {
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("slowReader");
    QTest::newRow("close_notify") << "close"
                                  << "disconnect" << false;
    QTest::newRow("no close_notify")
        << "eof"
        << "error: The server at localhost ended the secure connection without closing it "
           "properly, so what was received may be incomplete."
        << false;
    // A reader slower than the sender fills its whole buffer while the session has read
    // ahead the last bytes, which no socket event will announce.
    QTest::newRow("kept open, slow reader") << "keep"
                                            << "" << true;
}

// Bytes inside TLS arrive whole and in order across reads of every size; close_notify
// ends the connection, a socket that ends without it waits for Close() as a reset does.
void TstClientSocket::tlsExchangeThenEnd() {
    QFETCH(QString, after);
    QFETCH(QString, end);
    QFETCH(bool, slowReader);
    const std::string response = pattern((3 << 20) + 100 * 1024, 9);
    qmtest::ScriptedServer server(QByteArray::fromStdString(response),
                                  {"--tls", pki->cert("good"), pki->key("good"), "--pieces",
                                   "1,17000,100", "--pause", "0.05", "--after", after});
    QVERIFY(server.ok());
    Probe p("localhost");
    p.sock.Tls = true;
    QString summary;
    p.sock.OnConnect = [&] {
        p.log << "connect";
        summary = QString::fromStdString(p.sock.TlsSummary());
        p.sock.SendText("GET / HTTP/1.1\r\n\r\n");
    };
    if (slowReader) {
        p.sock.OnRead = [&] {
            QThread::msleep(40);
            p.received += p.sock.ReceiveText();
        };
    }
    p.sock.Open();
    QTRY_COMPARE_WITH_TIMEOUT(p.received.size(), response.size(), 20000);
    const QStringList events = end.isEmpty() ? QStringList{"connect"} : QStringList{"connect", end};
    QTRY_COMPARE(p.log, events);
    QVERIFY2(summary.startsWith("TLS 1.3, TLS_") && summary.endsWith(", CN=localhost"),
             qPrintable(summary));
    QCOMPARE(p.received.size(), response.size());
    QVERIFY(p.received == response);
    QVERIFY(p.largestRead <= 1024 * 1024);
    QCOMPARE(server.request(), QByteArray("GET / HTTP/1.1\r\n\r\n"));
    settle();
    QCOMPARE(p.log, events);
    QCOMPARE(p.sock.Active(), after != "close");
    p.close();
    QCOMPARE(p.log.last(), QString("disconnect"));
}

// Bytes the session has read for a handler that takes nothing wake it once; they wait
// for its next receive. A request sent before the handshake goes out after it.
void TstClientSocket::tlsHandlerThatDoesNotReadIsNotWokenAgain() {
    qmtest::ScriptedServer server(
        "abc", {"--tls", pki->cert("good"), pki->key("good"), "--after", "keep"});
    QVERIFY(server.ok());
    Probe p("localhost");
    p.sock.Tls = true;
    int reads = 0;
    p.sock.OnRead = [&] { ++reads; };
    p.sock.Open();
    p.sock.SendText("GET / HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(reads, 1);
    settle();
    QCOMPARE(reads, 1);
    QCOMPARE(p.sock.ReceiveText(), std::string("abc"));
    QCOMPARE(server.request(), QByteArray("GET / HTTP/1.1\r\n\r\n"));
    QCOMPARE(p.log, QStringList{"connect"});
    p.close();
    QCOMPARE(p.log, (QStringList{"connect", "disconnect"}));
}

QTEST_GUILESS_MAIN(TstClientSocket)
#include "tst_clientsocket.moc"
