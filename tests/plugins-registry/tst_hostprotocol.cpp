// The messages between the program and its filter host: every kind goes through whole and
// in pieces, and whatever the protocol does not allow stops the reader for good.
#include <QtTest>
#include <cstdint>
#include <string>

#include "plugins/hostprotocol.h"

using namespace qm::hostproto;

// Checks a byte-stream codec from both ends: Encode turns a Message into one length-prefixed
// frame, and a Reader bound to one Direction is fed bytes and hands messages back through Next.
// Valid messages are encoded, fed whole and in pieces, and compared with what comes out. Malformed
// frames are put together by hand, since Encode throws rather than produce a field over its bound.
// A last pair of tests covers shortening a text without splitting a UTF-8 character. The metatype
// declarations let Message and Direction travel as columns of the test tables.
Q_DECLARE_METATYPE(Message)
Q_DECLARE_METATYPE(Direction)

namespace {

// Spelled out byte by byte, lowest first, so the expected wire format depends neither on the byte
// order of the machine nor on the encoder under test: 200 becomes c8 00 00 00.
std::string u32(std::uint32_t v) {
    return {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
}

// The prefix counts the body alone, not its own four bytes: frame("K") is 01 00 00 00 followed by
// K. The body begins with the letter of the kind.
std::string frame(const std::string& body) {
    return u32(static_cast<std::uint32_t>(body.size())) + body;
}

// Fields beyond these three keep their defaults, so a test that needs blocks, an entry or the
// present flag sets it afterwards.
Message make(Kind kind, std::uint32_t number = 0, std::string text = {}) {
    return Message(kind, number, std::move(text));
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data, and runs it once for
// every row that one adds.
class TstHostProtocol : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void malformed_data();
    void malformed();
    void encoderRefusesWhatItCannotSend();
    void textsAreCutWhereACharacterBegins_data();
    void textsAreCutWhereACharacterBegins();
};

void TstHostProtocol::roundTrip_data() {
    QTest::addColumn<Message>("message");
    QTest::addColumn<Direction>("direction");
    const auto to = Direction::ToHost;
    const auto back = Direction::ToProgram;
    Message filter = make(Kind::Filter, 7, "/home/u/q/tmp");
    filter.blocks = std::string(BlocksSize, '\0');
    // Values above 0x7f at both ends show a block that was shifted, shortened or treated as text.
    filter.blocks[0] = '\xff';
    filter.blocks[BlocksSize - 1] = '\x80';
    filter.status = 206;
    // 5000000000 is 1 * 2^32 + 705032704, so both halves of the 64-bit field are non-zero and
    // losing either one changes the result.
    filter.length = 5000000000; // past 32 bits
    filter.finalUrl = "https://example.org:8443/a/b.tar.gz";
    static const char header[] = "HTTP/1.1 206 Partial\r\nX-Nul: a\0b\r\n";
    // The explicit size keeps the zero byte inside the header; building the string from the
    // pointer alone would end it after "a". The 1 taken off is the literal's own terminator.
    filter.header = std::string(header, sizeof header - 1);
    Message noAnswer = filter;
    noAnswer.status = 0;
    noAnswer.length = -1;
    noAnswer.finalUrl.clear();
    noAnswer.header.clear();
    Message oddAnswer = filter;
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    oddAnswer.status = -2147483647 - 1;
    oddAnswer.length = INT64_MIN;
    // The largest request there is: every text at its bound.
    Message largest = filter;
    largest.text = std::string(MaxText, 'p');
    largest.finalUrl = std::string(MaxLongText, 'u');
    largest.header = std::string(MaxLongText, 'h');
    Message reported = make(Kind::Done, 3, std::string(MaxRemark, 'r'));
    reported.present = true;
    Message reportedNothing = make(Kind::Done);
    reportedNothing.present = true;
    Message accepted = make(Kind::Accepted, 2, "Shifty2");
    accepted.entry = "Shifty3";
    Message text = make(Kind::Text, 0, "line one\r\nline two");
    text.present = true;
    QTest::newRow("load") << make(Kind::Load, 0, "/q/plugins/a b.so") << to;
    QTest::newRow("describe") << make(Kind::Describe, 0xfffffffe) << to;
    QTest::newRow("filter") << filter << to;
    QTest::newRow("filter, no answer came") << noAnswer << to;
    QTest::newRow("filter, least numbers") << oddAnswer << to;
    QTest::newRow("filter, every text at its bound") << largest << to;
    QTest::newRow("quit") << make(Kind::Quit) << to;
    QTest::newRow("hello") << make(Kind::Hello, Version) << back;
    QTest::newRow("accepted") << accepted << back;
    QTest::newRow("accepted, empty name") << make(Kind::Accepted, 0, "") << back;
    // An empty reason is still sent as a text of length zero; a frame that leaves the text out
    // altogether is refused, as a row of the malformed table shows.
    QTest::newRow("refused, its own word") << make(Kind::Refused) << back;
    QTest::newRow("refused, with a reason")
        << make(Kind::Refused, 0, "it is not an ELF shared library") << back;
    QTest::newRow("description") << text << back;
    QTest::newRow("no description") << make(Kind::Text) << back;
    QTest::newRow("done, no response function") << make(Kind::Done) << back;
    QTest::newRow("done, a report of flags and the longest remark") << reported << back;
    QTest::newRow("done, a report of nothing") << reportedNothing << back;
    // The length 3 is passed because the text contains a zero byte, which has to arrive like any
    // other.
    QTest::newRow("thrown, any byte") << make(Kind::Thrown, 0, std::string("a\0\xff", 3)) << back;
    QTest::newRow("longest text") << make(Kind::Thrown, 0, std::string(MaxText, 't')) << back;
}

void TstHostProtocol::roundTrip() {
    QFETCH(Message, message);
    QFETCH(Direction, direction);
    const std::string bytes = Encode(message);

    // Whole, then in pieces after another message: the same message each time, and
    // nothing before the last piece.
    Reader whole(direction);
    whole.Feed(bytes);
    Message got;
    QCOMPARE(whole.Next(got), Reader::Status::Ready);
    QVERIFY(got == message);
    // The frame must be consumed entirely: no second message appears and no byte stays in the
    // buffer.
    QCOMPARE(whole.Next(got), Reader::Status::NeedMore);
    QCOMPARE(whole.Pending(), std::size_t(0));

    Reader split(direction);
    // The leading message must be one this direction allows, or the reader would stop before the
    // message under test arrives.
    const std::string first =
        Encode(direction == Direction::ToHost ? make(Kind::Quit) : make(Kind::Done));
    split.Feed(first);
    QCOMPARE(split.Next(got), Reader::Status::Ready);
    // Byte by byte; the megabytes of the largest message in pieces of a few KiB.
    const std::size_t step = bytes.size() > 65536 ? 4093 : 1;
    // Next is asked before each piece is fed, so the first round shows that the leading message
    // left nothing behind and the last round that the message is withheld while its final piece is
    // absent. substr shortens that final piece where fewer than step bytes remain.
    for (std::size_t i = 0; i < bytes.size(); i += step) {
        QCOMPARE(split.Next(got), Reader::Status::NeedMore);
        split.Feed(bytes.substr(i, step));
    }
    QCOMPARE(split.Next(got), Reader::Status::Ready);
    QVERIFY(got == message);

    // The other direction never carries it.
    Reader wrong(direction == Direction::ToHost ? Direction::ToProgram : Direction::ToHost);
    // The bytes are well formed, so the direction alone is the reason for refusal.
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
    // Only one byte of the body follows, so the refusal has to come from the length itself. A
    // reader that waited for the rest would answer NeedMore and go on collecting.
    row("frame longer than any message", u32(MaxFrame + 1) + "L", to);
    row("unknown kind", frame("Z"), back);
    row("quit with a payload", frame("Qx"), to);
    row("describe short of its record", frame("D\1\0\0"), to);
    row("describe with a byte too many", frame("D" + u32(1) + "x"), to);
    // The text claims five bytes and the body holds three. The frame is complete, so waiting for
    // more input cannot repair it.
    row("load whose text runs past the body", frame("L" + u32(5) + "abc"), to);
    row("load with bytes after its text", frame("L" + u32(1) + "ab"), to);
    row("text longer than allowed", frame("E" + u32(MaxText + 1)), back);
    // A filter body is the number, the text with its length, and the blocks without a length; then
    // come the status, a 64-bit length, and the URL and header, each with its own length. The rows
    // below cut or stretch this layout at one place.
    const std::string request = "F" + u32(0) + u32(1) + "f" + std::string(BlocksSize, '\0');
    const std::string response = u32(200) + u32(10) + u32(0) + u32(1) + "u" + u32(1) + "h";
    // The blocks have no length of their own, so a missing byte shifts what follows. They swallow
    // the first byte of the status, and the URL length is then read from 00 00 00 75, which is
    // 1962934272 and far past the body.
    row("filter one block byte short",
        frame("F" + u32(0) + u32(1) + "f" + std::string(BlocksSize - 1, '\0') + response), to);
    // Here the shift goes the other way: the URL length is read from 00 01 00 00, which is 256,
    // with only 7 bytes left.
    row("filter one block byte over",
        frame("F" + u32(0) + u32(1) + "f" + std::string(BlocksSize + 1, '\0') + response), to);
    row("filter without the response (the first version)", frame(request), to);
    row("filter without its header", frame(request + u32(200) + u32(10) + u32(0) + u32(0)), to);
    row("filter with a byte after its header", frame(request + response + "x"), to);
    row("filter header longer than allowed",
        frame(request + u32(200) + u32(0) + u32(0) + u32(0) + u32(MaxLongText + 1)), to);
    // The byte after K says whether there is a report, and only 0 and 1 are valid. A 32-bit set of
    // flags and the remark with its length follow it.
    row("done flag 2", frame(std::string("K\2") + u32(0) + u32(0)), back);
    row("done reporting nothing, with flags", frame(std::string("K\0") + u32(1) + u32(0)), back);
    row("done reporting nothing, with a remark", frame(std::string("K\0") + u32(0) + u32(1) + "r"),
        back);
    // The remark is supplied in full, so the frame is consistent in itself and only the bound on
    // the remark can refuse it.
    row("done remark longer than the field",
        frame(std::string("K\1") + u32(0) + u32(MaxRemark + 1) + std::string(MaxRemark + 1, 'r')),
        back);
    row("done without its remark", frame(std::string("K\1") + u32(2)), back);
    row("done of the first version", frame("K"), back);
    row("description flag 2", frame(std::string("T\2") + u32(0)), back);
    // The name is complete, but the second text of this kind lacks even its length.
    row("accepted without its entry", frame("A" + u32(0) + u32(1) + "n"), back);
    row("refused without its reason (an older host)", frame("R"), back);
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
    // The loop ends at the first status other than Ready. NeedMore would fail the comparison after
    // it, so a reader may not treat a bad frame as an unfinished one.
    while ((s = reader.Next(m)) == Reader::Status::Ready)
        ++good;
    QCOMPARE(s, Reader::Status::Malformed);
    // At most one row carries a good frame ahead of the bad one; a count of two would mean the
    // reader had resumed behind it.
    QVERIFY(good <= 1);
    // This frame is valid for the direction, so a Malformed answer now can only come from the
    // earlier failure being remembered.
    reader.Feed(Encode(direction == Direction::ToHost ? make(Kind::Quit) : make(Kind::Done)));
    QCOMPARE(reader.Next(m), Reader::Status::Malformed);
}

void TstHostProtocol::encoderRefusesWhatItCannotSend() {
    QVERIFY_THROWS_EXCEPTION(std::length_error,
                             Encode(make(Kind::Load, 0, std::string(MaxText + 1, 'p'))));
    Message filter = make(Kind::Filter, 0, "f");
    filter.blocks = std::string(BlocksSize - 1, '\0');
    QVERIFY_THROWS_EXCEPTION(std::length_error, Encode(filter));
    filter.blocks = std::string(BlocksSize, '\0');
    filter.header = std::string(MaxLongText + 1, 'h');
    QVERIFY_THROWS_EXCEPTION(std::length_error, Encode(filter));
    // Each refusal needs a single cause, so the header is made valid again before the URL is made
    // too long.
    filter.header.clear();
    filter.finalUrl = std::string(MaxLongText + 1, 'u');
    QVERIFY_THROWS_EXCEPTION(std::length_error, Encode(filter));
    Message done = make(Kind::Done, 0, std::string(MaxRemark + 1, 'r'));
    // With present set, flags and a remark are allowed, which leaves the length of the remark as
    // the only reason to throw.
    done.present = true;
    QVERIFY_THROWS_EXCEPTION(std::length_error, Encode(done));
    // Only a plug-in that reports has flags or a remark to send.
    QVERIFY_THROWS_EXCEPTION(std::length_error, Encode(make(Kind::Done, 1)));
    QVERIFY_THROWS_EXCEPTION(std::length_error, Encode(make(Kind::Done, 0, "r")));
    // Capped shortens where Encode would throw. The text is ASCII, so no character is split and
    // the result is exactly as long as the bound, which is MaxText unless another is given.
    QCOMPARE(Capped(std::string(MaxText + 9, 'c')).size(), MaxText);
    QCOMPARE(Capped(std::string(MaxLongText + 9, 'c'), MaxLongText).size(), MaxLongText);
}

void TstHostProtocol::textsAreCutWhereACharacterBegins_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QByteArray>("cut");
    const QByteArray e = "\xc3\xa9";            // é, two bytes
    const QByteArray euro = "\xe2\x82\xac";     // €, three
    const QByteArray clef = "\xf0\x9d\x84\x9e"; // 𝄞, four
    QTest::newRow("short enough") << QByteArray("Alpha") << 5 << QByteArray("Alpha");
    QTest::newRow("ASCII") << QByteArray("Alphabet") << 5 << QByteArray("Alpha");
    QTest::newRow("after a whole character") << "ab" + e + "c" << 4 << "ab" + e;
    QTest::newRow("in a character of two") << "abc" + e << 4 << QByteArray("abc");
    QTest::newRow("in a character of three, after its first byte")
        << "a" + euro << 2 << QByteArray("a");
    QTest::newRow("in a character of three, after its second byte")
        << "a" + euro << 3 << QByteArray("a");
    // Three of the four bytes fit, and all three are given up: the longest step back that valid
    // UTF-8 can need.
    QTest::newRow("in a character of four, one byte short") << "a" + clef << 4 << QByteArray("a");
    // 2 + 126 * 2 = 254 bytes. The 255th would be the first half of the next character, so the
    // result stays one byte under the limit.
    QTest::newRow("255 bytes in two-byte characters")
        << "ab" + e.repeated(200) << 255 << "ab" + e.repeated(126);
    // Not UTF-8 at all (Latin-1 "°" is 0xB0): at most three bytes more go.
    QTest::newRow("bytes of another encoding")
        << QByteArray("abcd\xb0\xb0\xb0\xb0\xb0") << 8 << QByteArray("abcd\xb0");
    QTest::newRow("nothing") << QByteArray() << 255 << QByteArray();
}

void TstHostProtocol::textsAreCutWhereACharacterBegins() {
    QFETCH(QByteArray, text);
    QFETCH(int, max);
    QFETCH(QByteArray, cut);
    const std::string bytes = text.toStdString();
    QCOMPARE(QByteArray::fromStdString(std::string(CutText(bytes, std::size_t(max)))), cut);
}

QTEST_APPLESS_MAIN(TstHostProtocol)
#include "tst_hostprotocol.moc"
