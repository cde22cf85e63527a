// A day of use in one process: downloads of every kind, one after another, through the
// real windows, from real peers: nginx in the clear and over TLS (kept alive, Content-Length
// and chunked gzip), python3's http.server (closes after each answer), a chain of
// redirects across two loopback addresses into https, a 404, a refused port, a reset in
// the middle of a body, a cancel in the middle of a body, a slow drip cancelled, and a
// filter that crashes now and then. The shipped decoders are applied, as they start;
// every tenth download is opened in the viewer, and "Download Complete" is closed after
// each. Every file is checked against what the server sent.
//
// Every 10 downloads the program's resident memory, open descriptors and threads, the
// decompressor's filter host's and the web engine's resident memory are sampled (and
// every 50 printed as a table); the test fails when the program's figures or that host's
// memory rise over the run past their bounds (see checkGrowth). The web engine's
// processes come and go on their own terms: their figures are shown, not bounded.
//
// QM_SOAK_DOWNLOADS sets the number of downloads: 100 in the test suite, 1,000 from
// scripts/soak.sh.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>
#include <unistd.h>
#include <zlib.h>

#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "plugins/piconf.h"
#include "plugintest.h"
#include "qmtest.h"
#include "result/viewunit.h"
#include "result/wtdform.h"
#include "servers.h"
#include "tlspeers.h"

using namespace qmtest;

namespace {

// What the crashing filter appends before it crashes.
const QByteArray CrashMark = "crashed;";
const char* const CrashFilter = "Crash when asked";

// In the first half of the run the filter crashes on every 7th download among the first
// 49 of each hundred: 7 restarts of its filter host in every hundred, so a leak on that
// path shows in the program's figures. Each plug-in has a host of its own: the
// decompressor's lives through the whole run, so its growth over hundreds of calls shows.
bool crashes(int n, int total) {
    const int inHundred = n % 100;
    return n <= total / 2 && inHundred > 0 && inHundred < 50 && n % 7 == 0;
}
constexpr int ViewEvery = 10;

TPlugInInfo* decompressor() {
    return Main->FindPlugIn("Decompressor (gzip, zlib, deflate)");
}
constexpr int SampleEvery = 10;
constexpr int PrintEvery = 50;
// The drip is cancelled once this much of it has arrived.
constexpr qint64 DripBytes = 3000;

// The lines of /proc/<pid>/status as name -> value ("VmRSS" -> "1234 kB").
QMap<QByteArray, QByteArray> procStatus(const QString& pid) {
    QMap<QByteArray, QByteArray> out;
    for (const QByteArray& line : readFile("/proc/" + pid + "/status").split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            out.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return out;
}

// Resident memory in KiB, or -1 when the process is gone.
qint64 rssKiB(const QString& pid) {
    const QByteArray v = procStatus(pid).value("VmRSS");
    return v.isEmpty() ? -1 : v.split(' ').first().toLongLong();
}

int threadCount() {
    return procStatus("self").value("Threads").toInt();
}

int openDescriptors() {
    // The directory's own descriptor is open while it is listed: it is not counted.
    return int(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size()) - 1;
}

// The web engine's helper processes (zygote, renderer, utilities): the descendants of
// this process whose name is QtWebEngineProcess. Their count and summed resident memory.
struct EngineFigures {
    int processes = 0;
    qint64 rssKiB = 0;
};

EngineFigures engineFigures() {
    QMap<qint64, qint64> parentOf;
    QMap<qint64, QByteArray> nameOf;
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString pid = QFileInfo(it.next()).fileName();
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const QByteArray stat = readFile("/proc/" + pid + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        nameOf.insert(id, stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1));
        parentOf.insert(id, stat.mid(close + 2).split(' ').value(1).toLongLong());
    }
    const qint64 self = ::getpid();
    EngineFigures f;
    for (auto i = nameOf.cbegin(); i != nameOf.cend(); ++i) {
        if (!i.value().startsWith("QtWebEngineProc")) // the kernel keeps 15 characters
            continue;
        qint64 up = parentOf.value(i.key());
        while (up > 1 && up != self)
            up = parentOf.value(up);
        if (up != self)
            continue;
        const qint64 rss = rssKiB(QString::number(i.key()));
        if (rss >= 0) {
            ++f.processes;
            f.rssKiB += rss;
        }
    }
    return f;
}

// The offscreen platform says at every raise() of a window that it cannot: two lines per
// download, which would bury the table.
QtMessageHandler testHandler = nullptr;
void withoutRaiseNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text != QLatin1String("This plugin does not support raise()"))
        testHandler(type, context, text);
}

QByteArray gunzip(const QByteArray& data) {
    z_stream s{};
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    QByteArray out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        char buffer[65536];
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        ret = inflate(&s, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - s.avail_out));
    }
    inflateEnd(&s);
    return ret == Z_STREAM_END ? out : QByteArray();
}

QByteArray pageText(int lines) {
    QByteArray b = "<!DOCTYPE html>\n<html><head><title>Soak</title></head><body>\n";
    for (int i = 0; i < lines; ++i)
        b += "<p>Line " + QByteArray::number(i) + " of a page that is worth compressing.</p>\n";
    return b + "</body></html>\n";
}

// How a download ends, and so what its file must hold.
enum class End {
    Complete, // by its framing or the server's close: the file is the decoded body
    Refused,  // nothing listens: the error, then Esc; the file is empty
    Reset,    // the server resets mid-body: the error, then Cancel; the bytes sent before
    Cancel,   // the server stalls mid-body: Cancel once all it sent is in; those bytes
    Drip,     // a few bytes at a time: Esc once some have come; a prefix of the body
};

struct Kind {
    QString name;
    QString url;
    End end = End::Complete;
    // Complete: what the default decoders make of the body (curl --compressed); Reset and
    // Cancel: the bytes sent; Drip: the body the file is a prefix of.
    QByteArray expected;
    // The body comes gzip, chunked: a crash between the two decoders leaves it gzip.
    bool gzip = false;
    // How "Download Complete" starts its line.
    QString outcome;
};

struct Sample {
    int downloads = 0;
    int hostAge = 0; // downloads since the decompressor's filter host was first sampled
    qint64 hostPid = 0;
    double seconds = 0;
    qint64 rssKiB = 0;
    int fds = 0;
    int threads = 0;
    qint64 hostRssKiB = 0;
    EngineFigures engine;
};

} // namespace

class TstSoak : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<NginxSites> nginx;
    std::unique_ptr<PythonHttpServer> python;
    std::unique_ptr<ScriptedServer> resetter, staller, dripper;
    QList<Kind> kinds;
    QList<Sample> samples;
    QElapsedTimer clock;
    int total = 100;
    QString crashFile;

    void download(int n, const Kind& kind, ErrorRecorder& errors);
    Sample sample(int downloads) const;
    void printRow(const Sample& s) const;
    void checkGrowth();

private slots:
    void initTestCase();
    void cleanupTestCase();
    void soak();
};

void TstSoak::initTestCase() {
    testHandler = qInstallMessageHandler(withoutRaiseNotes);
    pki = std::make_unique<TestPki>();
    QVERIFY2(pki->ok(), qPrintable(pki->errors()));
    qputenv("SSL_CERT_FILE", pki->caFile().toLocal8Bit());
    qputenv("SSL_CERT_DIR", "/nonexistent");
    const QStringList trust = {"--cacert", pki->caFile()};

    root = std::make_unique<QTemporaryDir>();
    const QString r = root->path();
    const QByteArray data = randomBytes(120000, 15);
    const QByteArray page = pageText(2000);
    const QByteArray text = textBytes(60000);
    QVERIFY(QDir().mkpath(r + "/gz"));
    QVERIFY(writeFile(r + "/data.bin", data));
    QVERIFY(writeFile(r + "/gz/page.html", page));
    QVERIFY(writeFile(r + "/page.txt", text));

    // Relative Locations stay as written.
    const QString gzip = "location /gz/ { gzip on; gzip_min_length 1; gzip_types *; }";
    QString servers = QString(R"(
    server {
        listen 127.0.0.1:80;
        root %1;
        absolute_redirect off;
        %2
        location = /r/start { return 301 http://127.0.0.2/r/two; }
    }
    server {
        listen 127.0.0.2:80;
        root %1;
        absolute_redirect off;
        location = /r/two { return 302 /r/three; }
        location = /r/three { return 307 https://localhost/gz/page.html; }
    }
)")
                          .arg(r, gzip);
    servers += tlsSite(*pki, "good", 443, r, "tls", gzip);
    nginx = std::make_unique<NginxSites>(servers, QList<int>{80, 443});
    QVERIFY2(nginx->ok(), qPrintable(nginx->log()));
    python = std::make_unique<PythonHttpServer>(r, 8000);
    QVERIFY(python->ok());

    // The scripted peers serve one connection after another for the whole run.
    const QString manyConnections = "1000000";
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 100000\r\n\r\n";
    const QByteArray resetBody = textBytes(40000);
    resetter = std::make_unique<ScriptedServer>(
        head + resetBody,
        QStringList{"--connections", manyConnections, "--pieces",
                    QString::number(head.size() + resetBody.size()), "--pause", "0.02", "--after",
                    "reset"},
        8081);
    const QByteArray stallBody = randomBytes(30000, 16);
    staller = std::make_unique<ScriptedServer>(
        head + stallBody,
        QStringList{"--connections", manyConnections, "--stall-at",
                    QString::number(head.size() + stallBody.size())},
        8082);
    // A few hundred bytes every 10 ms, the whole body so (over 3 s): many small reads
    // until the user has had enough, with time to spare on a loaded machine.
    const QByteArray dripBody = textBytes(100000);
    QStringList drops{QString::number(head.size())};
    for (int i = 0; i < 100000 / 300; ++i)
        drops << "300";
    dripper =
        std::make_unique<ScriptedServer>(head + dripBody,
                                         QStringList{"--connections", manyConnections, "--pieces",
                                                     drops.join(','), "--pause", "0.01"},
                                         8083);
    QVERIFY(resetter->ok() && staller->ok() && dripper->ok());

    // curl is the oracle for every answer of nginx and http.server, decoded.
    const QString gz = "http://127.0.0.1/gz/page.html";
    QVERIFY(curlRaw(gz) != page); // compressed and chunked on the wire
    const QByteArray notFound = curlCompressed("http://127.0.0.1/missing.html");
    QVERIFY(notFound.contains("404"));
    const QString ok11 = "HTTP/1.1 200 OK";
    kinds = {
        {"http length", "http://127.0.0.1/data.bin", End::Complete,
         curlCompressed("http://127.0.0.1/data.bin"), false, ok11},
        {"http gzip", gz, End::Complete, curlCompressed(gz), true, ok11},
        {"https length", "https://localhost/data.bin", End::Complete,
         curlCompressed("https://localhost/data.bin", defaultHeaderLines(), trust), false, ok11},
        {"https gzip", "https://127.0.0.1/gz/page.html", End::Complete,
         curlCompressed("https://127.0.0.1/gz/page.html", defaultHeaderLines(), trust), true, ok11},
        {"close", "http://127.0.0.1:8000/page.txt", End::Complete,
         curlCompressed("http://127.0.0.1:8000/page.txt"), false, "HTTP/1.0 200 OK"},
        {"redirects", "http://127.0.0.1/r/start", End::Complete,
         curlCompressed("http://127.0.0.1/r/start", defaultHeaderLines(),
                        trust + QStringList{"-L"}),
         true, ok11},
        {"404", "http://127.0.0.1/missing.html", End::Complete, notFound, false,
         "Not found (404): HTTP/1.1 404 Not Found"},
        {"refused", "http://127.0.0.1:9/", End::Refused, QByteArray(), false,
         "No answer: connection refused"},
        {"reset", "http://127.0.0.1:8081/reset", End::Reset, resetBody, false,
         "Incomplete: " + ok11},
        {"cancel", "http://127.0.0.1:8082/stall", End::Cancel, stallBody, false,
         "Cancelled after "},
        {"drip", "http://127.0.0.1:8083/drip", End::Drip, dripBody, false, "Cancelled after "},
    };
    QVERIFY(!QTest::currentTestFailed());
    for (const Kind& k : kinds) {
        if (k.end == End::Complete && k.name != "404")
            QVERIFY2(k.expected == (k.gzip              ? page
                                    : k.name == "close" ? text
                                                        : data),
                     qPrintable(k.name));
    }
}

void TstSoak::cleanupTestCase() {
    qInstallMessageHandler(testHandler);
    dripper.reset();
    staller.reset();
    resetter.reset();
    python.reset();
    nginx.reset();
}

void TstSoak::soak() {
    total = qEnvironmentVariableIsSet("QM_SOAK_DOWNLOADS")
                ? qEnvironmentVariableIntValue("QM_SOAK_DOWNLOADS")
                : 100;
    QVERIFY2(total >= 100 && total % PrintEvery == 0,
             "QM_SOAK_DOWNLOADS: at least 100, a multiple of 50");

    pt::resetFolder();
    qunsetenv("QM_PLUGIN_RECORD"); // the crashing filter records nothing anyway
    // The filter host inherits the program's environment when it starts.
    crashFile = root->path() + "/crash-now";
    qputenv("QMT_CRASH_FILE", crashFile.toLocal8Bit());
    QVERIFY(pt::installShipped("chunked"));
    QVERIFY(pt::installShipped("decompress"));
    QVERIFY(pt::install("crashwhenasked"));
    ErrorRecorder errors;
    Windows w;
    // The crashing filter goes between the two decoders: when it crashes, the file keeps
    // the chunked decoder's work, and the decompressor's is left undone.
    QVERIFY(pt::apply({CrashFilter}));
    PIConfForm->Used->setCurrentRow(2);
    QTest::mouseClick(PIConfForm->RightUp, Qt::LeftButton);
    QCOMPARE(pt::entries(PIConfForm->Used), QStringList({"Chunked transfer decoder", CrashFilter,
                                                         "Decompressor (gzip, zlib, deflate)"}));
    QVERIFY(Main->FilterHost && Main->FilterHost->HostPid(decompressor()) > 0);

    clock.start();
    qInfo("%9s %8s %10s %5s %8s %10s %9s %14s", "downloads", "seconds", "RSS KiB", "fds", "threads",
          "host KiB", "host age", "engine KiB/n");
    samples = {sample(0)};
    printRow(samples.last());
    for (int n = 1; n <= total; ++n) {
        download(n, kinds[(n - 1) % kinds.size()], errors);
        if (QTest::currentTestFailed())
            return;
        if (n % SampleEvery == 0) {
            samples << sample(n);
            if (n % PrintEvery == 0)
                printRow(samples.last());
        }
    }
    checkGrowth();
}

// One download of the kind, checked and closed, as its user would: Esc or Cancel where
// the transfer waits for it, the viewer every tenth time, "&Fermer" at the end.
void TstSoak::download(int n, const Kind& kind, ErrorRecorder& errors) {
    const QString what = QString("download %1 (%2)").arg(n).arg(kind.name);
    const bool crash = crashes(n, total);
    if (crash)
        QVERIFY(writeFile(crashFile, QByteArray()));
    errors.errors.clear();
    // The log would otherwise hold every body of the run; the program opens it per record.
    QFile::remove(logPath());

    startDownload(kind.url);
    QStringList expectedErrors;
    switch (kind.end) {
    case End::Complete:
        break;
    case End::Refused:
    case End::Reset: {
        const QString error = kind.end == End::Refused ? "Erreur socket asynchrone 111"
                                                       : "Erreur socket asynchrone 104";
        QVERIFY2(QTest::qWaitFor([&] { return !errors.errors.isEmpty(); }, 20000),
                 qPrintable(what));
        // The layer's text, then the reason in words on a line of its own.
        QCOMPARE(errors.errors.size(), 1);
        QVERIFY2(errors.errors.first().startsWith(error + "\n"), qPrintable(errors.errors.first()));
        expectedErrors << errors.errors.first();
        // The transfer waits for Cancel, what came already in the file.
        QVERIFY2(StatusForm->isVisible() && !WTD->isVisible(), qPrintable(what));
        QCOMPARE(QFileInfo(tmpPath()).size(), qint64(kind.expected.size()));
        if (kind.end == End::Refused)
            QTest::keyClick(StatusForm, Qt::Key_Escape);
        else
            QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
        break;
    }
    case End::Cancel:
    case End::Drip: {
        const qint64 enough = kind.end == End::Cancel ? kind.expected.size() : DripBytes;
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(tmpPath()).size() >= enough; }, 20000),
                 qPrintable(what));
        QVERIFY2(StatusForm->isVisible() && !WTD->isVisible(), qPrintable(what));
        if (kind.end == End::Cancel)
            QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
        else
            QTest::keyClick(StatusForm, Qt::Key_Escape);
        break;
    }
    }
    QVERIFY2(completed(20000), qPrintable(what));

    // The errors shown: the transfer's and the crash of the filter (a reset may be told
    // while the filters run, after the completion began).
    QStringList shown = errors.errors;
    if (crash) {
        const qsizetype box = shown.indexOf(QRegularExpression(
            QRegularExpression::escape(QString("The filter \"%1\" ").arg(CrashFilter)) +
            ".*; later filters were not run\\.$"));
        QVERIFY2(box >= 0, qPrintable(what + ": " + shown.join(" | ")));
        shown.removeAt(box);
        QVERIFY2(!QFile::exists(crashFile), qPrintable(what + ": the filter was not asked"));
    }
    QVERIFY2(shown == expectedErrors, qPrintable(what + ": " + shown.join(" | ")));
    const QString outcome = WTD->Outcome->fullText();
    QVERIFY2(outcome.startsWith(kind.outcome), qPrintable(what + ": " + outcome));
    // The line names the filter that failed, last.
    if (crash)
        QVERIFY2(outcome.contains(" · filter ") &&
                     outcome.endsWith(QString(": \"%1\"").arg(CrashFilter)),
                 qPrintable(what + ": " + outcome));

    // The file as the filters left it: decoded, or, after a crash, only de-chunked and
    // with the crashing filter's mark.
    QByteArray file = readFile(tmpPath());
    if (crash) {
        QVERIFY2(file.endsWith(CrashMark), qPrintable(what));
        file.chop(CrashMark.size());
        if (kind.gzip && kind.end == End::Complete) {
            QVERIFY2(file.startsWith("\x1f\x8b"), qPrintable(what + ": not left compressed"));
            file = gunzip(file);
        }
    }
    if (kind.end == End::Drip)
        QVERIFY2(file.size() >= DripBytes && file.size() < kind.expected.size() &&
                     kind.expected.startsWith(file),
                 qPrintable(what + ": " + QString::number(file.size()) + " bytes"));
    else
        QVERIFY2(file == kind.expected,
                 qPrintable(what + ": " + QString::number(file.size()) + " bytes, expected " +
                            QString::number(kind.expected.size())));

    if (n % ViewEvery == 0) {
        QVERIFY(EnsureView()); // loaded on first use, as "Open..." does
        QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
        QTest::mouseClick(WTD->Open, Qt::LeftButton);

        QVERIFY2(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 30000), qPrintable(what));

        QVERIFY2(loaded.first().first().toBool(), qPrintable(what + ": the viewer failed"));
        QVERIFY(View->isVisible());
        View->close();
    }
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY2(!WTD->isVisible() && !QFile::exists(tmpPath()), qPrintable(what));
    QVERIFY(Main->isEnabled());
}

Sample TstSoak::sample(int downloads) const {
    Sample s;
    s.downloads = downloads;
    s.hostPid = Main->FilterHost->HostPid(decompressor());
    const auto first = std::find_if(samples.cbegin(), samples.cend(),
                                    [&](const Sample& t) { return t.hostPid == s.hostPid; });
    s.hostAge = first == samples.cend() ? 0 : downloads - first->downloads;
    s.seconds = clock.elapsed() / 1000.0;
    s.rssKiB = rssKiB("self");
    s.fds = openDescriptors();
    s.threads = threadCount();
    s.hostRssKiB = rssKiB(QString::number(s.hostPid));
    s.engine = engineFigures();
    return s;
}

void TstSoak::printRow(const Sample& s) const {
    qInfo("%9d %8.1f %10lld %5d %8d %10lld %9d %11lld/%d", s.downloads, s.seconds, s.rssKiB, s.fds,
          s.threads, s.hostRssKiB, s.hostAge, s.engine.rssKiB, s.engine.processes);
}

// The bounds compare the run's second half with its first, after a warm-up of 100
// downloads (50 in a run of 100) while fonts, TLS contexts, the web engine's renderer and
// Qt's pools settle. Each figure is taken at its floor, the least of the half's samples
// (one every 10 downloads): a figure that a busy moment lifts at one sample (a web engine
// process being started, a worker thread, a buffer not yet given back) does not move a
// floor, while a leak lifts every later sample, and so the floor. In 1,000 downloads the
// figures stayed within 146,088-147,216 KiB resident, 71-73 descriptors (2 more while the
// web engine keeps a fourth process), 20-22 threads, and the decompressor's host at
// 2,356 KiB throughout.
// - resident memory +5%: the run's spread is about 2%; a leak of 8 KiB per download (a
//   socket buffer, a page of the log) passes it within 900 downloads;
// - descriptors, less 2 for each web engine process (its channel and its process
//   handle): +1; one socket, pipe or pidfd kept per download kind (every 10 downloads)
//   lifts the second half's floor by 3 in a run of 100;
// - threads +1: a thread kept per download kind lifts it by 3 in a run of 100;
// - the decompressor's filter host (the same process in both halves) +512 KiB: the
//   allocator may keep a large freed buffer's pages once its threshold for giving them
//   back has risen (a step of about 280 KiB was seen); in 1,000 downloads the host makes
//   some 1,000 calls: a leak of 1,100 bytes per call passes it.
// Under AddressSanitizer freed memory is held in quarantine, so resident memory grows by
// design there; LeakSanitizer checks that build's memory instead.
#ifdef __SANITIZE_ADDRESS__
constexpr bool MemoryBounded = false;
#else
constexpr bool MemoryBounded = true;
#endif

void TstSoak::checkGrowth() {
    const int warm = samples.last().downloads >= 200 ? 100 : 50;
    QList<Sample> run;
    for (const Sample& s : samples)
        if (s.downloads >= warm)
            run << s;
    QVERIFY2(run.size() >= 4, "too few samples after the warm-up");
    const QList<Sample> first = run.mid(0, run.size() / 2);
    const QList<Sample> second = run.mid(run.size() / 2);
    const auto floorOf = [](const QList<Sample>& half, auto figure) {
        qint64 least = figure(half.first());
        for (const Sample& s : half)
            least = std::min<qint64>(least, figure(s));
        return least;
    };
    const auto check = [&](const char* what, auto figure, auto allowed) {
        const qint64 before = floorOf(first, figure);
        const qint64 after = floorOf(second, figure);
        QVERIFY2(after <= allowed(before),
                 qPrintable(QString("%1: at least %2 from %3 to %4 downloads, at least %5 from "
                                    "%6 to %7")
                                .arg(what)
                                .arg(after)
                                .arg(second.first().downloads)
                                .arg(second.last().downloads)
                                .arg(before)
                                .arg(first.first().downloads)
                                .arg(first.last().downloads)));
    };
    if (MemoryBounded)
        check(
            "resident memory (KiB)", [](const Sample& s) { return s.rssKiB; },
            [](qint64 b) { return b * 105 / 100; });
    check(
        "descriptors less 2 per web engine process",
        [](const Sample& s) { return qint64(s.fds - 2 * s.engine.processes); },
        [](qint64 b) { return b + 1; });
    check(
        "threads", [](const Sample& s) { return qint64(s.threads); },
        [](qint64 b) { return b + 1; });
    // The host's memory only while one process served the whole run.
    if (MemoryBounded && first.first().hostPid == second.last().hostPid)
        check(
            "the decompressor's filter host (KiB)", [](const Sample& s) { return s.hostRssKiB; },
            [](qint64 b) { return b + 512; });
}

QM_VIEWER_TEST_MAIN(TstSoak)

#include "tst_soak.moc"
