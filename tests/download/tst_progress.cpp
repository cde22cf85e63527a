// The figures of a transfer and its outcome line, as tables of plain data.
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "download/digests.h"
#include "download/outcome.h"
#include "download/progress.h"
#include "quillomere/plugin.h"

// Feeds hand-made values to the functions that word a transfer's progress and its end, and
// compares the texts exactly. ProgressMeter gets its clock readings as arguments, so no test
// waits. The outcome tests fill a TransferOutcome by hand and read it back through OutcomeText,
// EndingOf and EndText; the coding and digest tests start from reports, leading bytes and header
// text. Each _data slot fills the table for the slot of the same name, while the other tests loop
// over local arrays. Declaring the metatype lets lists of FilterReport serve as a data column.
Q_DECLARE_METATYPE(qm::FilterReport)

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// QCOMPARE prints both sides of a mismatch for QByteArray. The conversion keeps the whole length,
// so a stray zero byte in a result shows up as a difference.
QByteArray q(const std::string& s) {
    return QByteArray::fromStdString(s);
}

} // namespace

class TstProgress : public QObject {
    Q_OBJECT
private slots:
    void bytesSpeedAndDuration();
    void figuresLine();
    void meterShowsAboutTenTimesASecond();
    void meterSmoothsOverTheLastSeconds();
    void meterRestartsAndFinishes();
    void permille();
    void outcomeLine();
    void ending_data();
    void ending();
    void endText();
    void stillEncoded_data();
    void stillEncoded();
    void stillEncodedByWhatTheFileShows_data();
    void stillEncodedByWhatTheFileShows();
    void announcedDigests_data();
    void announcedDigests();
    void unreadableDigestsAreSaid_data();
    void unreadableDigestsAreSaid();
    void base64();
    void displayText();
};

void TstProgress::bytesSpeedAndDuration() {
    // Values sit on both sides of a rounding edge: 1075/1024 is 1.0498 and reads 1.0, 1076/1024 is
    // 1.0508 and reads 1.1. The unit is chosen after rounding: 1048524/1024 is 1023.949 and stays
    // in KiB, one byte more gives 1023.9502 and moves on to MiB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } bytes[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1075, "1.0 KiB"},
        {1076, "1.1 KiB"},
        {3174, "3.1 KiB"},
        {1048524, "1023.9 KiB"},
        {1048525, "1.0 MiB"}, // would round to 1024.0 KiB
        {12897485, "12.3 MiB"},
        {20000000, "19.1 MiB"},
        {200 * MiB, "200.0 MiB"},
        {1024 * MiB, "1.0 GiB"},
        {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
    };
    for (const auto& c : bytes)
        QCOMPARE(q(qm::FormatBytes(c.bytes)), QByteArray(c.text));

    // A rate that is negative, infinite or not a number reads as 0. Below 1 KiB the rate is
    // rounded to whole bytes, so 0.4 gives 0 and 0.5 gives 1. 1e30 is far above 2^64 (about
    // 1.8e19) and reads as the largest 64-bit count does.
    const struct {
        double rate;
        const char* text;
    } speeds[] = {
        {0, "0 B/s"},
        {-5, "0 B/s"},
        {std::nan(""), "0 B/s"},
        {std::numeric_limits<double>::infinity(), "0 B/s"},
        {0.4, "0 B/s"},
        {0.5, "1 B/s"},
        {85.2 * MiB, "85.2 MiB/s"},
        {1e30, "16.0 EiB/s"},
    };
    for (const auto& c : speeds)
        QCOMPARE(q(qm::FormatSpeed(c.rate)), QByteArray(c.text));

    // The two largest units are shown and the rest is dropped, not rounded: 86399 s is 23 h 59 min
    // 59 s and reads "23 h 59 min"; 90061 s is 1 d 1 h 1 min 1 s and reads "1 d 1 h".
    const struct {
        std::uint64_t seconds;
        const char* text;
    } durations[] = {
        {0, "0 s"},          {59, "59 s"},           {60, "1 min 0 s"},  {3599, "59 min 59 s"},
        {3600, "1 h 0 min"}, {86399, "23 h 59 min"}, {86400, "1 d 0 h"}, {90061, "1 d 1 h"},
    };
    for (const auto& c : durations)
        QCOMPARE(q(qm::FormatDuration(c.seconds)), QByteArray(c.text));
}

void TstProgress::figuresLine() {
    // A total of -1 means the length is unknown: neither "of" nor a time left is shown. In the
    // first row 196817715 bytes remain at 89338675 B/s, which is 2.2 s and reads "2 s left".
    const struct {
        std::uint64_t bytes;
        // A count beyond the total leaves nothing to wait for and reads "0 s left". A rate that
        // shows as 0 B/s gives no time left, even when it is really 0.4.
        std::int64_t total;
        double rate;
        const char* text;
    } cases[] = {
        {12897485, 200 * MiB, 85.2 * MiB, "12.3 MiB of 200.0 MiB · 85.2 MiB/s · 2 s left"},
        {12897485, -1, 85.2 * MiB, "12.3 MiB · 85.2 MiB/s"},
        // Stalled: no time left is given.
        {12897485, 200 * MiB, 0, "12.3 MiB of 200.0 MiB · 0 B/s"},
        // A last byte missing still reads 1 s; "0 s" means done.
        {200 * MiB - 1, 200 * MiB, 85.2 * MiB, "200.0 MiB of 200.0 MiB · 85.2 MiB/s · 1 s left"},
        {200 * MiB, 200 * MiB, 85.2 * MiB, "200.0 MiB of 200.0 MiB · 85.2 MiB/s · 0 s left"},
        {10 * MiB, 5 * MiB, 1 * MiB, "10.0 MiB of 5.0 MiB · 1.0 MiB/s · 0 s left"},
        {0, 0, 0, "0 B of 0 B · 0 B/s"},
        {0, 2147483647, 1, "0 B of 2.0 GiB · 1 B/s · 24855 d 3 h left"},
        {0, 100, 0.4, "0 B of 100 B · 0 B/s"},
        {0, 100, 1e300, "0 B of 100 B · 16.0 EiB/s · 1 s left"},
    };
    for (const auto& c : cases)
        QCOMPARE(q(qm::ProgressText(c.bytes, c.total, c.rate)), QByteArray(c.text));
}

// Samples come from a timer; a sample is due on screen at most every 90 ms, so a
// 100 ms tick that comes a little early or late still shows every time.
void TstProgress::meterShowsAboutTenTimesASecond() {
    // One reading of the clock and the count, with whether Sample must ask for a repaint.
    struct Step {
        std::int64_t ms;
        std::uint64_t bytes;
        bool due;
        const char* text; // after the step; null: not checked
    };
    // Due times count from the last sample shown. 185 is 85 ms after 100 and too soon; 195 is 95
    // ms after it and due; 402 comes 7 ms after 395. The speed at 195 is 2.5 MiB in 0.195 s, or
    // 12.8 MiB/s.
    const Step steps[] = {
        {100, 1 * MiB, true, "1.0 MiB of 10.0 MiB · 10.0 MiB/s · 1 s left"},
        {150, 2 * MiB, false, nullptr},
        {185, 2 * MiB, false, nullptr},
        {195, 2 * MiB + 512 * KiB, true, "2.5 MiB of 10.0 MiB · 12.8 MiB/s · 1 s left"},
        {298, 3 * MiB, true, nullptr},
        {395, 3 * MiB, true, nullptr},
        {402, 3 * MiB, false, nullptr},
        {499, 4 * MiB, true, nullptr},
    };
    qm::ProgressMeter meter;
    meter.Start(0);
    for (const Step& s : steps) {
        QCOMPARE(meter.Sample(s.bytes, 10 * MiB, s.ms), s.due);
        // The count follows each sample, including those not due on screen.
        QCOMPARE(meter.Bytes(), s.bytes);
        if (s.text)
            QCOMPARE(q(meter.Text()), QByteArray(s.text));
    }

    // However often it is asked, the meter shows at most once per 90 ms: samples every
    // 10 ms over two seconds are due at 10, 100, 190, ..., 1990 ms.
    meter.Start(0);
    // The first sample is due though only 10 ms have passed since Start. From 10 to 1990 in steps
    // of 90 makes 22 steps, so 23 samples are shown.
    int shown = 0;
    for (std::int64_t ms = 10; ms <= 2000; ms += 10)
        shown += meter.Sample(static_cast<std::uint64_t>(ms) * KiB, -1, ms) ? 1 : 0;
    QCOMPARE(shown, 23);
}

// The speed is the average over the last three seconds: a stall halves it after 1.5 s
// and brings it to zero after 3 s, not at once.
void TstProgress::meterSmoothsOverTheLastSeconds() {
    qm::ProgressMeter meter;
    meter.Start(0);
    // A steady 1 MiB per 100 ms, longer than the window, so that the start of the transfer has
    // dropped out of the average.
    for (std::int64_t ms = 100; ms <= 5000; ms += 100)
        meter.Sample(static_cast<std::uint64_t>(ms / 100) * MiB, -1, ms);
    QCOMPARE(q(meter.Text()), QByteArray("50.0 MiB · 10.0 MiB/s"));
    // At 6500 ms the window reaches back to 3500 ms, when 35 MiB had arrived: 15 MiB in 3 s is 5
    // MiB/s.
    for (std::int64_t ms = 5100; ms <= 6500; ms += 100)
        meter.Sample(50 * MiB, -1, ms);
    QCOMPARE(q(meter.Text()), QByteArray("50.0 MiB · 5.0 MiB/s"));
    // At 8000 ms the window starts at 5000 ms, where the count was already 50 MiB, so nothing
    // arrived within it.
    for (std::int64_t ms = 6600; ms <= 8000; ms += 100)
        meter.Sample(50 * MiB, -1, ms);
    QCOMPARE(q(meter.Text()), QByteArray("50.0 MiB · 0 B/s"));

    // A burst within a quiet stretch is averaged, not shown as its peak.
    meter.Start(0);
    meter.Sample(0, -1, 1000);
    meter.Sample(0, -1, 2000);
    meter.Sample(0, -1, 2900);
    // 3 MiB over the 3 s since Start is 1 MiB/s; measured from the previous sample alone it would
    // be 30 MiB/s.
    meter.Sample(3 * MiB, -1, 3000);
    QCOMPARE(q(meter.Text()), QByteArray("3.0 MiB · 1.0 MiB/s"));
}

void TstProgress::meterRestartsAndFinishes() {
    qm::ProgressMeter meter;
    meter.Start(0);
    meter.Sample(5 * MiB, -1, 500);
    // A smaller count is a new answer: its speed starts from there.
    meter.Sample(1 * MiB, -1, 600);
    QCOMPARE(q(meter.Text()), QByteArray("1.0 MiB · 0 B/s"));
    // 1 MiB more in 100 ms since the restart. Had the 5 MiB sample stayed in the window, the
    // difference would be negative.
    meter.Sample(2 * MiB, -1, 700);
    QCOMPARE(q(meter.Text()), QByteArray("2.0 MiB · 10.0 MiB/s"));
    // A clock that goes back does not make a negative or endless speed.
    QVERIFY(meter.Sample(3 * MiB, -1, 100));
    // The time 100 lies before the last one, 700. The sample is still due and its count is taken,
    // but the speed begins again at zero.
    QCOMPARE(q(meter.Text()), QByteArray("3.0 MiB · 0 B/s"));

    // The final sample is shown however soon it comes, with the exact count.
    meter.Start(0);
    QVERIFY(meter.Sample(19 * MiB, 20000000, 1000));
    // Only 10 ms after the sample shown, so not due although a single byte is missing. This sets
    // up the case that Finish must cover.
    QVERIFY(!meter.Sample(20000000 - 1, 20000000, 1010));
    // Finish comes 20 ms after the last sample shown, and its figures must be in Text all the
    // same.
    meter.Finish(20000000, 20000000, 1020);
    QCOMPARE(meter.Bytes(), std::uint64_t(20000000));
    QCOMPARE(meter.Permille(), 1000);
    // Only the two ends are compared; the speed between them is left open.
    QVERIFY(q(meter.Text()).startsWith("19.1 MiB of 19.1 MiB · "));
    QVERIFY(q(meter.Text()).endsWith(" · 0 s left"));
}

void TstProgress::permille() {
    // -1 stands for an unknown total. An empty body of known length 0 counts as done, and a count
    // beyond the total stays at 1000. The last row is just under one half, so 499 shows rounding
    // down; there bytes times 1000 would not fit in 64 bits.
    const struct {
        std::uint64_t bytes;
        std::int64_t total;
        int permille;
    } cases[] = {
        {0, -1, -1},
        {12345, -1, -1},
        {0, 0, 1000},
        {0, 100, 0},
        {1, 1000, 1},
        {999, 1000, 999},
        {50, 100, 500},
        {100, 100, 1000},
        {150, 100, 1000},
        {std::numeric_limits<std::uint64_t>::max() / 4, std::numeric_limits<std::int64_t>::max(),
         499},
    };
    for (const auto& c : cases) {
        // A new meter for each row, since a smaller count on a used one means a new answer.
        qm::ProgressMeter meter;
        meter.Start(0);
        meter.Sample(c.bytes, c.total, 100);
        QCOMPARE(meter.Permille(), c.permille);
    }
}

void TstProgress::outcomeLine() {
    // Leaves the numeric status unset, so the 404 or 500 in an expected text has to come from the
    // status line. An expected size of -1 means that no length was announced.
    const auto answer = [](const char* status, const char* type, std::uint64_t stored,
                           std::int64_t expected, bool complete) {
        qm::TransferOutcome o;
        o.statusLine = status;
        o.contentType = type;
        o.stored = stored;
        o.expected = expected;
        o.complete = complete;
        return o;
    };
    // Takes the outcome by value and returns the changed copy, so "ok" and "big" stay as they are
    // for later rows.
    const auto with = [](qm::TransferOutcome o, auto change) {
        change(o);
        return o;
    };
    const qm::TransferOutcome ok = answer("HTTP/1.1 200 OK", "text/html", 1258291, 1258291, true);
    // 115867648 bytes are exactly 110.5 MiB, cut off from an announced 200 MiB.
    const qm::TransferOutcome big =
        answer("HTTP/1.1 200 OK", "application/octet-stream", 115867648, 200 * MiB, false);
    // The parts come in a fixed order, joined by " · ": verdict and status line, size, type, then
    // the remarks. "of" and the announced size appear only when the body is not complete. A
    // leading capital of an error is lowered, except in a name such as IPv6.
    const struct {
        const char* name;
        qm::TransferOutcome outcome;
        const char* text;
    } cases[] = {
        {"200", ok, "HTTP/1.1 200 OK · 1.2 MiB · text/html"},
        {"404", answer("HTTP/1.1 404 Not Found", "text/html", 3174, 3174, true),
         "Not found (404): HTTP/1.1 404 Not Found · 3.1 KiB · text/html"},
        {"chunked, no length", answer("HTTP/1.1 200 OK", "text/plain", 300, -1, true),
         "HTTP/1.1 200 OK · 300 B · text/plain"},
        {"no body, no type", answer("HTTP/1.1 204 No Content", "", 0, -1, true),
         "HTTP/1.1 204 No Content · 0 B"},
        {"cancelled", with(big, [](auto& o) { o.cancelled = true; }),
         "Cancelled after 110.5 MiB of 200.0 MiB"},
        {"cancelled, no length",
         with(answer("HTTP/1.1 200 OK", "", 12288, -1, false), [](auto& o) { o.cancelled = true; }),
         "Cancelled after 12.0 KiB"},
        {"cancelled before an answer", with({}, [](auto& o) { o.cancelled = true; }),
         "Cancelled before an answer"},
        {"refused, then Cancel",
         with({},
              [](auto& o) {
                  // With both set the error wins: the transfer had already failed, so the line
                  // does not say "Cancelled".
                  o.error = "Connection refused";
                  o.cancelled = true;
              }),
         "No answer: connection refused"},
        {"closed before an answer", {}, "No answer: the connection closed"},
        {"reset mid-body, then Cancel",
         with(answer("HTTP/1.1 200 OK", "", 30000, 100000, false),
              [](auto& o) {
                  // The same rule once an answer has begun: it reads "Incomplete" with the error.
                  // 30000/1024 is 29.3 and 100000/1024 is 97.7.
                  o.error = "Connection reset by peer";
                  o.cancelled = true;
              }),
         "Incomplete: HTTP/1.1 200 OK · 29.3 KiB of 97.7 KiB · error: connection reset by peer"},
        {"closed early", answer("HTTP/1.1 200 OK", "text/plain", 1200, 5000, false),
         "Incomplete: HTTP/1.1 200 OK · 1.2 KiB of 4.9 KiB · text/plain · the connection closed "
         "early"},
        {"capitals of a name stay", with({}, [](auto& o) { o.error = "IPv6 unreachable"; }),
         "No answer: IPv6 unreachable"},
        {"redirects",
         with(ok,
              [](auto& o) {
                  o.redirects = 2;
                  o.firstUrl = "http://a/";
                  o.finalUrl = "https://b/c";
              }),
         "HTTP/1.1 200 OK · 1.2 MiB · text/html · after 2 redirects, from http://a/ to "
         "https://b/c"},
        {"one redirect, then refused",
         with({},
              [](auto& o) {
                  // The redirects are told even without an answer, because the address that
                  // refused is not the one first asked for.
                  o.error = "Connection refused";
                  o.redirects = 1;
                  o.firstUrl = "http://a/";
                  o.finalUrl = "http://a:8080/";
              }),
         "No answer: connection refused · after 1 redirect, from http://a/ to http://a:8080/"},
        {"decoded by the filters", with(ok, [](auto& o) { o.filtered = 5452595; }),
         "HTTP/1.1 200 OK · 1.2 MiB (5.2 MiB after filters) · text/html"},
        {"cancelled, then decoded",
         with(big,
              [](auto& o) {
                  o.cancelled = true;
                  // Zero is a real result and is shown as "0 B after filters". Rows that leave
                  // this field alone get no such part, so unset and 0 must stay distinct.
                  o.filtered = 0;
              }),
         "Cancelled after 110.5 MiB of 200.0 MiB (0 B after filters)"},
        {"filter note", with(ok, [](auto& o) { o.note = "filters stopped by the user"; }),
         "HTTP/1.1 200 OK · 1.2 MiB · text/html · filters stopped by the user"},
        {"still encoded",
         with(ok,
              [](auto& o) {
                  // Each phrase becomes a part of its own, in the order of the list.
                  o.stillEncoded = {"still chunked: no filter decoded it",
                                    "still compressed (gzip): no filter decoded it"};
              }),
         "HTTP/1.1 200 OK · 1.2 MiB · text/html · still chunked: no filter decoded it · still "
         "compressed (gzip): no filter decoded it"},
        {"digests",
         with(ok,
              [](auto& o) {
                  // The last value says whether the computed digest agreed; a mismatch is worded,
                  // and does not change the start of the line.
                  o.digests = {{"Content-Digest", "sha-256", true}, {"Content-MD5", "md5", false}};
              }),
         "HTTP/1.1 200 OK · 1.2 MiB · text/html · Content-Digest sha-256 matches · Content-MD5 "
         "md5 does not match"},
        {"connect timed out",
         with({}, [](auto& o) { o.timeout = "timed out: no connection to h within 30 s"; }),
         "No answer: timed out: no connection to h within 30 s"},
        {"silence mid-body",
         with(big, [](auto& o) { o.timeout = "timed out: nothing received for 60 s"; }),
         "Incomplete: HTTP/1.1 200 OK · 110.5 MiB of 200.0 MiB · application/octet-stream · "
         "timed out: nothing received for 60 s"},
        {"redirect not followed",
         with(
             answer("HTTP/1.1 302 Found", "", 0, 0, true),
             [](auto& o) { o.redirectRefusal = "not followed: file: addresses are never opened"; }),
         "Redirect not followed (302): HTTP/1.1 302 Found · 0 B · not followed: file: addresses "
         "are never opened"},
        {"resumed",
         with(answer("HTTP/1.1 206 Partial Content", "", 3 * MiB, 3 * MiB, true),
              [](auto& o) { o.resumedAt = MiB; }),
         "HTTP/1.1 206 Partial Content · 3.0 MiB · resumed at 1.0 MiB"},
        {"started over",
         with(ok, [](auto& o) { o.startedOver = "the server sent the whole file again"; }),
         "HTTP/1.1 200 OK · 1.2 MiB · text/html · started over: the server sent the whole file "
         "again"},
        {"500 cut short",
         answer("HTTP/1.1 500 Internal Server Error", "text/html", 100, 400, false),
         "Server error (500), incomplete: HTTP/1.1 500 Internal Server Error · 100 B of 400 B · "
         "text/html · the connection closed early"},
        {"not resumed",
         with(answer("HTTP/1.1 503 Service Unavailable", "", 1000, 3000, false),
              [](auto& o) { o.notResumed = "not resumed: the server answered 503"; }),
         "Incomplete: HTTP/1.1 503 Service Unavailable · 1000 B of 2.9 KiB · not resumed: the "
         "server answered 503"},
        {"hostile texts",
         answer("HTTP/1.1 200 \x1b[31mOK\xE2\x80\xAE", "text/html\x01<b>\xFF", 5, 5, true),
         "HTTP/1.1 200 \xEF\xBF\xBD[31mOK\xEF\xBF\xBD · 5 B · "
         "text/html\xEF\xBF\xBD<b>\xEF\xBF\xBD"},
    };
    // The rows share one test function, so the message carries the row's name and the text really
    // produced. The first mismatch ends the loop.
    for (const auto& c : cases)
        QVERIFY2(q(qm::OutcomeText(c.outcome)) == QByteArray(c.text),
                 qPrintable(QString("%1: %2").arg(
                     c.name, QString::fromStdString(qm::OutcomeText(c.outcome)))));
}

// The verdict that leads the window, and what Save as calls the file, for every ending.
void TstProgress::ending_data() {
    // An empty verdict stands for a whole answer, where the line begins with the status line
    // itself. An empty mark likewise means the saved file's name needs no remark.
    QTest::addColumn<QString>("status"); // the status line; empty: no answer
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("kept"); // an answer to a resume that was not taken
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("errorPage");
    QTest::newRow("200 whole") << "HTTP/1.1 200 OK" << true << false << "" << false << ""
                               << "" << false;
    QTest::newRow("204 whole") << "HTTP/1.1 204 No Content" << true << false << "" << false << ""
                               << "" << false;
    QTest::newRow("200 cut") << "HTTP/1.1 200 OK" << false << false << "" << false << "Incomplete"
                             << "incomplete" << false;
    // Cancel was pressed after the reset; the error decides, so the verdict is "Incomplete" and
    // not "Cancelled".
    QTest::newRow("200 reset") << "HTTP/1.1 200 OK" << false << true << "Connection reset" << false
                               << "Incomplete"
                               << "incomplete" << false;
    QTest::newRow("404") << "HTTP/1.1 404 Not Found" << true << false << "" << false
                         << "Not found (404)"
                         << "404 error page" << true;
    // The verdict names only the kind of answer. That the body was cut short goes into the mark.
    QTest::newRow("500 cut") << "HTTP/1.1 500 Oops" << false << false << "" << false
                             << "Server error (500)"
                             << "500 error page, incomplete" << true;
    // The 503 answered a resume and was not taken. What is stored belongs to the earlier answer,
    // so it is neither marked nor flagged as an error page.
    QTest::newRow("503 behind a 200 kept")
        << "HTTP/1.1 503 Busy" << false << false << "" << true << "Incomplete"
        << "incomplete" << false;
    // errorPage is also true for a 302 and a 999, whose body is not the file asked for. The mark
    // then says "answer" instead of "error page".
    QTest::newRow("302 kept as it is")
        << "HTTP/1.1 302 Found" << true << false << "" << false << "Redirect not followed (302)"
        << "302 answer" << true;
    QTest::newRow("999") << "HTTP/1.1 999 What" << true << false << "" << false
                         << "Unusual answer (999)"
                         << "999 answer" << true;
    QTest::newRow("cancelled mid-body")
        << "HTTP/1.1 200 OK" << false << true << "" << false << "Cancelled"
        << "incomplete" << false;
    // Cancelling sets the verdict, but the stored bytes are still part of a 404 page, and the mark
    // and flag keep saying so.
    QTest::newRow("cancelled 404")
        << "HTTP/1.1 404 Not Found" << false << true << "" << false << "Cancelled"
        << "404 error page, incomplete" << true;
    // Without an answer nothing was stored, so the mark is "empty" rather than "incomplete".
    QTest::newRow("cancelled before an answer") << "" << false << true << "" << false << "Cancelled"
                                                << "empty" << false;
    QTest::newRow("refused") << "" << false << true << "Connection refused" << false << "No answer"
                             << "empty" << false;
    QTest::newRow("lookup failed")
        << "" << false << false << "Name or service not known" << false << "No answer"
        << "empty" << false;
}

void TstProgress::ending() {
    QFETCH(QString, status);
    QFETCH(bool, complete);
    QFETCH(bool, cancelled);
    QFETCH(QString, error);
    QFETCH(bool, kept);
    QFETCH(QString, verdict);
    QFETCH(QString, mark);
    QFETCH(bool, errorPage);
    qm::TransferOutcome o;
    o.statusLine = status.toStdString();
    // "HTTP/1.1 " is 9 characters long, so the three from position 9 are the code: "HTTP/1.1 404
    // Not Found" gives 404. No status line gives 0.
    o.status = status.isEmpty() ? 0 : status.mid(9, 3).toInt();
    // An answer needs some stored bytes here; otherwise the mark could be "empty".
    o.stored = status.isEmpty() ? 0 : 100;
    o.complete = complete;
    o.cancelled = cancelled;
    o.error = error.toStdString();
    if (kept)
        o.notResumed = "not resumed";
    const qm::Ending e = qm::EndingOf(o);
    QCOMPARE(QString::fromStdString(e.verdict), verdict);
    QCOMPARE(QString::fromStdString(e.saveMark), mark);
    QCOMPARE(e.errorPage, errorPage);
    // The line starts with the verdict's words.
    const QString line = QString::fromStdString(qm::OutcomeText(o));
    // OutcomeText and EndingOf have to agree, as the window leads with one and the line with the
    // other. "Server error (500), incomplete: ..." still starts with the verdict "Server error
    // (500)".
    if (!verdict.isEmpty())
        QVERIFY2(line.startsWith(verdict), qPrintable(line));
    else
        QVERIFY2(line.startsWith(status + " · "), qPrintable(line));
}

// The log's line on how a download ended: none for a whole answer, every reason otherwise.
void TstProgress::endText() {
    // One outcome is changed step by step, so each check builds on the fields set before it;
    // moving a step changes what the later ones test.
    qm::TransferOutcome o;
    o.statusLine = "HTTP/1.1 200 OK";
    o.complete = true;
    o.stored = 5;
    QCOMPARE(qm::EndText(o), std::string());
    o.complete = false;
    o.expected = 10;
    QCOMPARE(qm::EndText(o), std::string("incomplete: the connection closed early"));
    // Cancel replaces the early close as the reason, because the program itself ended the
    // connection.
    o.cancelled = true;
    QCOMPARE(qm::EndText(o), std::string("cancelled after 5 B of 10 B"));
    // Unlike the outcome line, the log gives both reasons, the error first. The line feed at the
    // end becomes U+FFFD, so the entry stays on one line.
    o.error = "Connection reset by peer\n";
    QCOMPARE(
        qm::EndText(o),
        std::string("failed: Connection reset by peer\xEF\xBF\xBD; cancelled after 5 B of 10 B"));
    // An outcome with nothing set has no status line, which is what counts as no answer.
    qm::TransferOutcome none;
    QCOMPARE(qm::EndText(none), std::string("no answer: the connection closed"));
    none.timeout = "timed out: no answer within 60 s of the request";
    QCOMPARE(qm::EndText(none), none.timeout);
    qm::TransferOutcome loop;
    loop.statusLine = "HTTP/1.1 301 Moved Permanently";
    loop.complete = true;
    // The answer itself is complete, yet the text is not empty: a redirect not followed is a
    // reason too.
    loop.redirectRefusal = "too many redirects (10)";
    QCOMPARE(qm::EndText(loop), loop.redirectRefusal);
}

// What the stored body still carries of what the transfer added, and why.
void TstProgress::stillEncoded_data() {
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QStringList>("codings");
    // Whether the file is still as it arrived; it decides between "no filter decoded it" and "no
    // filter said it decoded it".
    QTest::addColumn<bool>("unchanged");
    QTest::addColumn<QList<qm::FilterReport>>("reports");
    QTest::addColumn<QStringList>("still");
    // A report holds the filter's name, flags for the codings it says it removed, and its remark.
    // Flags of 0 claim nothing, and the remark then gives the reason shown.
    const qm::FilterReport dechunked{"Chunked transfer decoder", QUILLOMERE_REMOVED_TRANSFER_CODING,
                                     ""};
    const qm::FilterReport cutShort{"Chunked transfer decoder", 0, "cut short"};
    const qm::FilterReport decoded{"Decompressor", QUILLOMERE_REMOVED_CONTENT_CODING, ""};
    const qm::FilterReport badCrc{"Decompressor", 0, "bad CRC"};
    using R = QList<qm::FilterReport>;
    QTest::newRow("plain answer") << false << QStringList() << true << R() << QStringList();
    QTest::newRow("decoded") << true << QStringList{"gzip"} << false << R{dechunked, decoded}
                             << QStringList();
    // The two layers are judged apart, and the chunk framing, the outer one, is named first.
    QTest::newRow("no decoder applied")
        << true << QStringList{"gzip"} << true << R()
        << QStringList{"still chunked: no filter decoded it",
                       "still compressed (gzip): no filter decoded it"};
    QTest::newRow("bad CRC") << true << QStringList{"gzip"} << false << R{dechunked, badCrc}
                             << QStringList{"still compressed (gzip): bad CRC"};
    QTest::newRow("cut short, then not decompressed")
        << true << QStringList{"gzip"} << false << R{cutShort, {"Decompressor", 0, "damaged data"}}
        << QStringList{"still chunked: cut short", "still compressed (gzip): damaged data"};
    // The file changed, but no report says why, so the wording claims only that no filter spoke of
    // decoding.
    QTest::newRow("a filter changed the file without a word")
        << false << QStringList{"br"} << false << R()
        << QStringList{"still compressed (br): no filter said it decoded it"};
    // Two codings share one phrase. CR, LF and the direction override each become one U+FFFD. The
    // literals are split because the "e" of "esrever" is a hex digit and would be read into the
    // escape before it.
    QTest::newRow("two codings, a hostile remark")
        << false << QStringList{"gzip", "br"} << false
        << R{{"Evil", 0,
              "bad\r\nline \xE2\x80\xAE"
              "esrever"}}
        << QStringList{"still compressed (gzip, br): bad\xEF\xBF\xBD\xEF\xBF\xBDline "
                       "\xEF\xBF\xBD"
                       "esrever"};
}

void TstProgress::stillEncoded() {
    QFETCH(bool, chunked);
    QFETCH(QStringList, codings);
    QFETCH(bool, unchanged);
    QFETCH(QList<qm::FilterReport>, reports);
    QFETCH(QStringList, still);
    // The leading bytes are not filled in here, so the result rests on the header's codings, the
    // reports and the unchanged flag.
    qm::CodingFacts facts;
    facts.chunked = chunked;
    for (const QString& c : codings)
        facts.contentCodings.push_back(c.toStdString());
    facts.fileUnchanged = unchanged;
    facts.reports.assign(reports.begin(), reports.end());
    QStringList got;
    for (const std::string& phrase : qm::StillEncoded(facts))
        got << QString::fromStdString(phrase);
    QCOMPARE(got, still);
    // Nothing stored, nothing still encoded.
    facts.empty = true;
    QVERIFY(qm::StillEncoded(facts).empty());
}

// The stored bytes decide where they can tell: a filter's claim never hides a coding the
// file still shows, nor one on a file left as it arrived; a file that shows none is not
// called encoded because the header said so.
void TstProgress::stillEncodedByWhatTheFileShows_data() {
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QString>("coding");
    QTest::addColumn<bool>("unchanged");
    QTest::addColumn<QList<qm::FilterReport>>("reports");
    // The first bytes of the stored file, the evidence that a filter's claim is held against.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QStringList>("still");
    // The length is given because the header holds zero bytes; built from the bare literal, the
    // array would end after three bytes.
    const QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    const qm::FilterReport claim{"Claimer", QUILLOMERE_REMOVED_CONTENT_CODING, ""};
    const qm::FilterReport badCrc{"Decompressor", 0, "bad CRC"};
    const qm::FilterReport dechunked{"Chunked transfer decoder", QUILLOMERE_REMOVED_TRANSFER_CODING,
                                     ""};
    using R = QList<qm::FilterReport>;
    // The later claim does not wipe out the earlier failure: the file still shows gzip, and the
    // decoder's remark is the reason given.
    QTest::newRow("a claim after the decoder's bad CRC")
        << false << "gzip" << false << R{badCrc, claim} << gzip
        << QStringList{"still compressed (gzip): bad CRC"};
    QTest::newRow("a claim over a file still gzip")
        << false << "gzip" << false << R{claim} << gzip
        << QStringList{"still compressed (gzip): a filter said it decoded it, but the file "
                       "still holds gzip data"};
    // Brotli data has no signature to look for, so the proof against the claim is that the file
    // did not change.
    QTest::newRow("a claim over a file left as it arrived")
        << false << "br" << true << R{claim} << QByteArray("\x0b\x02\x80")
        << QStringList{"still compressed (br): a filter said it decoded it, but the file is "
                       "as it arrived"};
    QTest::newRow("decoded for real")
        << false << "gzip" << false << R{claim} << QByteArray("<html>") << QStringList();
    // No filter claims anything, yet nothing is reported: the bytes do not begin like gzip,
    // whatever the header said.
    QTest::newRow("plain text sent as gzip, no decoder")
        << false << "gzip" << true << R() << QByteArray("just words\n") << QStringList();
    // The gzip signature is found behind the chunk-size line "1a". The coding's name is matched in
    // any case and with its "X-" prefix, but shown as it was sent.
    QTest::newRow("X-GZIP still gzip behind its chunk framing")
        << true << "X-GZIP" << true << R() << "1a\r\n" + gzip
        << QStringList{"still chunked: no filter decoded it",
                       "still compressed (X-GZIP): no filter decoded it"};
    // The size line carries an extension, ";x=y", and must still be recognised as chunk framing.
    QTest::newRow("a claim of unframing over chunk-framed bytes")
        << true << "" << false << R{dechunked} << QByteArray("5;x=y\r\nhello\r\n0\r\n\r\n")
        << QStringList{"still chunked: a filter said it decoded it, but the file still holds "
                       "chunk framing"};
}

void TstProgress::stillEncodedByWhatTheFileShows() {
    QFETCH(bool, chunked);
    QFETCH(QString, coding);
    QFETCH(bool, unchanged);
    QFETCH(QList<qm::FilterReport>, reports);
    QFETCH(QByteArray, head);
    QFETCH(QStringList, still);
    qm::CodingFacts facts;
    facts.chunked = chunked;
    // An empty cell means no content coding at all, not a coding with an empty name.
    if (!coding.isEmpty())
        facts.contentCodings.push_back(coding.toStdString());
    facts.fileUnchanged = unchanged;
    facts.reports.assign(reports.begin(), reports.end());
    facts.head = head.toStdString();
    QStringList got;
    for (const std::string& phrase : qm::StillEncoded(facts))
        got << QString::fromStdString(phrase);
    QCOMPARE(got, still);
}

// The digests a header announces: the strongest known one of each field, well formed
// and of the right length; Repr-Digest not for a part of the representation (206).
void TstProgress::announcedDigests_data() {
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("found"); // "field algorithm hex"
    // 44 base64 characters with one padding sign decode to 32 bytes, the length that sha-256
    // requires.
    const QByteArray sha256 = "X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE=";
    QTest::newRow("sha-256") << "Content-Digest: sha-256=:" + sha256 + ":\r\n"
                             << 200 << QStringList{"Content-Digest sha-256 32"};
    // 86 letters and "==" make 88 characters, which decode to 66 - 2 = 64 bytes, right for
    // sha-512. It is preferred over the sha-256 before it, and its parameter is ignored.
    QTest::newRow("strongest of two, any case, parameters")
        << "Repr-Digest: SHA-256=:" + sha256 +
               ":, sha-512=:" + QByteArray(88, 'A').replace(86, 2, "==") + ":;x=1\r\n"
        << 200 << QStringList{"Repr-Digest sha-512 64"};
    // Field names match in any case, and an algorithm not known here is passed over without
    // spoiling the rest of the list.
    QTest::newRow("two lines make one list")
        << "Content-Digest: unixsum=:AA==:\r\ncontent-digest: sha-256=:" + sha256 + ":\r\n"
        << 200 << QStringList{"Content-Digest sha-256 32"};
    // Each member fails for its own reason: 16 bytes where sha-256 needs 32, characters outside
    // base64, a value without colons, and an algorithm not taken from this field.
    QTest::newRow("wrong length, bad base64, no colons, unknown")
        << "Content-Digest: sha-256=:AAAAAAAAAAAAAAAAAAAAAA==:, sha-512=:!!!!:, sha-256=" + sha256 +
               ", md5=:AAAAAAAAAAAAAAAAAAAAAA==:\r\n"
        << 200 << QStringList();
    // This field holds bare base64, without a name or colons. QByteArray is spelled out because Qt
    // Test stores a plain literal as a QString, which is not the column's type.
    QTest::newRow("Content-MD5") << QByteArray("Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==\r\n") << 200
                                 << QStringList{"Content-MD5 md5 16"};
    // Two different values leave no way to tell which is meant, so neither is used.
    QTest::newRow("Content-MD5 twice, different")
        << QByteArray("Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==\r\nContent-MD5: "
                      "AAAAAAAAAAAAAAAAAAAAAA==\r\n")
        << 200 << QStringList();
    // Repr-Digest covers the whole representation, while a 206 carries only a part of it;
    // Content-Digest covers the bytes really sent and can still be checked.
    QTest::newRow("206 leaves Repr-Digest out")
        << "Repr-Digest: sha-256=:" + sha256 + ":\r\nContent-Digest: sha-256=:" + sha256 + ":\r\n"
        << 206 << QStringList{"Content-Digest sha-256 32"};
}

void TstProgress::announcedDigests() {
    QFETCH(QByteArray, fields);
    QFETCH(int, status);
    QFETCH(QStringList, found);
    const std::string header =
        "HTTP/1.1 " + std::to_string(status) + " X\r\n" + fields.toStdString();
    // The third word is the decoded length in bytes: 32 for sha-256, 64 for sha-512, 16 for md5.
    QStringList got;
    for (const qm::AnnouncedDigest& d : qm::AnnouncedDigests(header, status))
        got << QString::fromStdString(d.field + " " + d.algorithm + " ") +
                   QString::number(d.digest.size());
    QCOMPARE(got, found);
}

// A digest field that gives nothing to check is named; a structured field's byte sequence
// may leave out its padding.
void TstProgress::unreadableDigestsAreSaid_data() {
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("unreadable");
    // The padding sign is left off, which leaves 43 characters.
    const QByteArray sha256 = "X48E9qOokqqrvdts8nOJRJN3OWDUoyWxBf7kbu9DBPE";
    QTest::newRow("sha-256 without its padding")
        << "Content-Digest: sha-256=:" + sha256 + ":\r\n"
        << 200 << QStringList{"Content-Digest sha-256"} << QStringList();
    QTest::newRow("bad base64") << QByteArray("Content-Digest: sha-256=:!!not base64!!:\r\n") << 200
                                << QStringList() << QStringList{"Content-Digest"};
    // "AAAA" is sound base64 but decodes to 3 bytes, where sha-512 needs 64.
    QTest::newRow("wrong length") << QByteArray("Repr-Digest: sha-512=:AAAA:\r\n") << 200
                                  << QStringList() << QStringList{"Repr-Digest"};
    QTest::newRow("only an algorithm not checked here")
        << QByteArray("Content-Digest: crc32c=:AAAAAA==:\r\n") << 200 << QStringList()
        << QStringList{"Content-Digest"};
    // The 32 hex digits are also base64 characters, so decoding works and gives 24 bytes. Only the
    // length, 16 for md5, shows that the value is wrong.
    QTest::newRow("an MD5 in hex")
        << QByteArray("Content-MD5: 9e107d9d372bb6826bd81d3542a419d6\r\n") << 200 << QStringList()
        << QStringList{"Content-MD5"};
    // The fields are judged one by one: a bad one is named and does not stop the good one from
    // being used.
    QTest::newRow("one read, one not")
        << "Content-Digest: sha-256=:" + sha256 + "=:\r\nContent-MD5: xyz\r\n"
        << 200 << QStringList{"Content-Digest sha-256"} << QStringList{"Content-MD5"};
    // The field does not apply to a partial answer, so its bad value is neither used nor reported.
    QTest::newRow("206: Repr-Digest is not for its body")
        << QByteArray("Repr-Digest: sha-256=:bad:\r\n") << 206 << QStringList() << QStringList();
    QTest::newRow("none") << QByteArray("ETag: \"x\"\r\n") << 200 << QStringList() << QStringList();
}

void TstProgress::unreadableDigestsAreSaid() {
    QFETCH(QByteArray, fields);
    QFETCH(int, status);
    QFETCH(QStringList, found);
    QFETCH(QStringList, unreadable);
    const std::string header =
        "HTTP/1.1 " + std::to_string(status) + " X\r\n" + fields.toStdString();
    QStringList got;
    for (const qm::AnnouncedDigest& d : qm::AnnouncedDigests(header, status))
        got << QString::fromStdString(d.field + " " + d.algorithm);
    QCOMPARE(got, found);
    QStringList said;
    for (const std::string& f : qm::UnreadableDigests(header, status))
        said << QString::fromStdString(f);
    QCOMPARE(said, unreadable);
    // The second half carries the names found into an outcome, to show that the user is told of
    // each.
    qm::TransferOutcome o;
    o.statusLine = "HTTP/1.1 200 OK";
    o.complete = true;
    o.unreadableDigests.assign(said.size(), "");
    for (qsizetype i = 0; i < said.size(); ++i)
        o.unreadableDigests[i] = said[i].toStdString();
    const QString line = QString::fromStdString(qm::OutcomeText(o));
    for (const QString& f : said)
        QVERIFY2(line.contains(" · " + f + " unreadable, not checked"), qPrintable(line));
}

// Base64 as digests carry it: the standard alphabet, padded, nothing else.
void TstProgress::base64() {
    // The refused rows cover a length that is no multiple of four, too much padding, data after
    // padding, a space, two padded texts joined, a line feed at the end, and the URL alphabet's
    // "-" and "_".
    const struct {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"", true, ""},          {"QQ==", true, "A"},   {"QUI=", true, "AB"}, {"QUJD", true, "ABC"},
        {"QQ=", false, ""},      {"Q===", false, ""},   {"QQ=A", false, ""},  {"QU I=", false, ""},
        {"QQ==QQ==", false, ""}, {"QUJD\n", false, ""}, {"QU-_", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        QCOMPARE(qm::DecodeBase64(c.in, out), c.ok);
        // The output is compared only on success; what it holds after a refusal is left open.
        if (c.ok)
            QCOMPARE(QByteArray::fromStdString(out), QByteArray(c.out));
    }
    // A structured field's byte sequence may leave its padding out, never half of it.
    const struct {
        // Two characters carry 12 bits, enough for one byte, so "QQ" gives "A". A single one
        // carries 6 and can never make a byte. "QQ=" has one padding sign of two and is refused,
        // while full padding is still accepted.
        const char* in;
        bool ok;
        const char* out;
    } unpadded[] = {
        {"QQ", true, "A"}, {"QUI", true, "AB"}, {"QUJD", true, "ABC"}, {"QQ==", true, "A"},
        {"Q", false, ""},  {"QQ=", false, ""},  {"QU I", false, ""},
    };
    for (const auto& c : unpadded) {
        std::string out;
        QCOMPARE(qm::DecodeBase64(c.in, out, true), c.ok);
        if (c.ok)
            QCOMPARE(QByteArray::fromStdString(out), QByteArray(c.out));
    }
}

// What the server sends is shown as text: valid UTF-8 stays, anything else (broken
// sequences, controls, direction overrides) becomes U+FFFD; long texts end with "…".
void TstProgress::displayText() {
    const struct {
        // A std::string, so that a row can hold a zero byte by giving its length.
        std::string in;
        // The limit counts characters, not bytes, and includes the "…": "abcdef" with 4 gives
        // three letters and the mark, while "abcd" fits as it is. The row of é, € and an emoji
        // with 3 keeps two characters.
        std::size_t max;
        const char* out;
    } cases[] = {
        {"plain", 512, "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 512, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), 512,
         "a\xEF\xBF\xBD"
         "b"},
        {"tab\tCR\rLF\nDEL\x7F", 512,
         "tab\xEF\xBF\xBD"
         "CR\xEF\xBF\xBD"
         "LF\xEF\xBF\xBD"
         "DEL\xEF\xBF\xBD"},
        {"C1 \xC2\x85", 512, "C1 \xEF\xBF\xBD"},
        {"rlo \xE2\x80\xAE lrm \xE2\x80\x8E isolate \xE2\x81\xA6 ls \xE2\x80\xA8", 512,
         "rlo \xEF\xBF\xBD lrm \xEF\xBF\xBD isolate \xEF\xBF\xBD ls \xEF\xBF\xBD"},
        {"overlong \xC0\x80", 512, "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", 512, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond \xF4\x90\x80\x80", 512, "beyond \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut \xE2\x82", 512, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"latin-1 caf\xE9", 512, "latin-1 caf\xEF\xBF\xBD"},
        {"abcdef", 4, "abc\xE2\x80\xA6"},
        {"abcd", 4, "abcd"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, "\xC3\xA9\xE2\x82\xAC\xE2\x80\xA6"},
        {"abc", 0, ""},
    };
    // A valid character that must not be shown gives one U+FFFD, a broken sequence one for each of
    // its bytes: the C1 control C2 85 gives one, the overlong C0 80 two.
    for (const auto& c : cases)
        QCOMPARE(q(qm::DisplayText(c.in, c.max)), QByteArray(c.out));
    // An endless URL from a server is cut.
    QCOMPARE(QString::fromStdString(qm::DisplayText(std::string(100000, 'u'))).size(), 512);
}

// No application object is made: nothing here needs an event loop or a display.
QTEST_APPLESS_MAIN(TstProgress)
#include "tst_progress.moc"
