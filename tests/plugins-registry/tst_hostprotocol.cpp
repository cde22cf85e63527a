// The messages between the program and its filter host: every kind goes through whole and
// in pieces, and whatever the protocol does not allow stops the reader for good.
#include <QtTest>
#include <string>

#include "plugins/hostprotocol.h"

using namespace qm::hostproto;

Q_DECLARE_METATYPE(Message)
Q_DECLARE_METATYPE(Direction)

namespace {

std::string u32(std::uint32_t v) {
    return {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
}

std::string frame(const std::string& body) {
    return u32(static_cast<std::uint32_t>(body.size())) + body;
}

Message make(Kind kind, std::uint32_t number = 0, std::string text = {}) {
    return Message(kind, number, std::move(text));
}

} // namespace

class TstHostProtocol : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void malformed_data();
    void malformed();
    void encoderRefusesWhatItCannotSend();
};

void TstHostProtocol::roundTrip_data() {
    QTest::addColumn<Message>("message");
    QTest::addColumn<Direction>("direction");
    const auto to = Direction::ToHost;
    const auto back = Direction::ToProgram;
    Message filter = make(Kind::Filter, 7, "/home/u/q/tmp");
    filter.blocks = std::string(BlocksSize, '\0');
    filter.blocks[0] = '\xff';
    filter.blocks[BlocksSize - 1] = '\x80';
    Message accepted = make(Kind::Accepted, 2, "Shifty2");
    accepted.entry = "Shifty3";
    Message text = make(Kind::Text, 0, "line one\r\nline two");
    text.present = true;
    QTest::newRow("load") << make(Kind::Load, 0, "/q/plugins/a b.so") << to;
    QTest::newRow("describe") << make(Kind::Describe, 0xfffffffe) << to;
    QTest::newRow("filter") << filter << to;
    QTest::newRow("quit") << make(Kind::Quit) << to;
    QTest::newRow("hello") << make(Kind::Hello, Version) << back;
    QTest::newRow("accepted") << accepted << back;
    QTest::newRow("accepted, empty name") << make(Kind::Accepted, 0, "") << back;
    QTest::newRow("refused") << make(Kind::Refused) << back;
    QTest::newRow("description") << text << back;
    QTest::newRow("no description") << make(Kind::Text) << back;
    QTest::newRow("done") << make(Kind::Done) << back;
    QTest::newRow("thrown, any byte") << make(Kind::Thrown, 0, std::string("a\0\xff", 3)) << back;
    QTest::newRow("longest text") << make(Kind::Thrown, 0, std::string(MaxText, 't')) << back;
}

void TstHostProtocol::roundTrip() {
    QFETCH(Message, message);
    QFETCH(Direction, direction);
    const std::string bytes = Encode(message);

    // Whole, then one byte at a time after another message: the same message each time,
    // and nothing before the last byte.
    Reader whole(direction);
    whole.Feed(bytes);
    Message got;
    QCOMPARE(whole.Next(got), Reader::Status::Ready);
    QVERIFY(got == message);
    QCOMPARE(whole.Next(got), Reader::Status::NeedMore);
    QCOMPARE(whole.Pending(), std::size_t(0));

    Reader split(direction);
    const std::string first =
        Encode(direction == Direction::ToHost ? make(Kind::Quit) : make(Kind::Done));
    split.Feed(first);
    QCOMPARE(split.Next(got), Reader::Status::Ready);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        QCOMPARE(split.Next(got), Reader::Status::NeedMore);
        split.Feed(bytes.substr(i, 1));
    }
    QCOMPARE(split.Next(got), Reader::Status::Ready);
    QVERIFY(got == message);

    // The other direction never carries it.
    Reader wrong(direction == Direction::ToHost ? Direction::ToProgram : Direction::ToHost);
    wrong.Feed(bytes);
    QCOMPARE(wrong.Next(got), Reader::Status::Malformed);
}

void TstHostProtocol::malformed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Direction>("direction");
    const auto to = Direction::ToHost;
    const auto back = Direction::ToProgram;
    auto row = [](const char* name, const std::string& b, Direction d) {
        QTest::newRow(name) << QByteArray::fromStdString(b) << d;
    };
    row("empty body", u32(0), to);
    row("frame longer than any message", u32(MaxFrame + 1) + "L", to);
    row("unknown kind", frame("Z"), back);
    row("quit with a payload", frame("Qx"), to);
    row("describe short of its record", frame("D\1\0\0"), to);
    row("describe with a byte too many", frame("D" + u32(1) + "x"), to);
    row("load whose text runs past the body", frame("L" + u32(5) + "abc"), to);
    row("load with bytes after its text", frame("L" + u32(1) + "ab"), to);
    row("text longer than allowed", frame("E" + u32(MaxText + 1)), back);
    row("filter one block byte short",
        frame("F" + u32(0) + u32(1) + "f" + std::string(BlocksSize - 1, '\0')), to);
    row("filter one block byte over",
        frame("F" + u32(0) + u32(1) + "f" + std::string(BlocksSize + 1, '\0')), to);
    row("description flag 2", frame(std::string("T\2") + u32(0)), back);
    row("accepted without its entry", frame("A" + u32(0) + u32(1) + "n"), back);
    // A bad frame after a good one: the good one is handed out, then the reader stops,
    // also for good frames that follow.
    row("good, bad, good", Encode(make(Kind::Done)) + frame("K!") + Encode(make(Kind::Done)), back);
}

void TstHostProtocol::malformed() {
    QFETCH(QByteArray, bytes);
    QFETCH(Direction, direction);
    Reader reader(direction);
    reader.Feed(bytes.toStdString());
    Message m;
    Reader::Status s;
    int good = 0;
    while ((s = reader.Next(m)) == Reader::Status::Ready)
        ++good;
    QCOMPARE(s, Reader::Status::Malformed);
    QVERIFY(good <= 1);
    reader.Feed(Encode(direction == Direction::ToHost ? make(Kind::Quit) : make(Kind::Done)));
    QCOMPARE(reader.Next(m), Reader::Status::Malformed);
}

void TstHostProtocol::encoderRefusesWhatItCannotSend() {
    QVERIFY_THROWS_EXCEPTION(std::length_error,
                             Encode(make(Kind::Load, 0, std::string(MaxText + 1, 'p'))));
    Message filter = make(Kind::Filter, 0, "f");
    filter.blocks = std::string(BlocksSize - 1, '\0');
    QVERIFY_THROWS_EXCEPTION(std::length_error, Encode(filter));
    QCOMPARE(Capped(std::string(MaxText + 9, 'c')).size(), MaxText);
}

QTEST_APPLESS_MAIN(TstHostProtocol)
#include "tst_hostprotocol.moc"
