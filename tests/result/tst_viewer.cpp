// The built-in viewer, offscreen with the real web engine, opened the way the
// "Download Complete" window opens it. Every page shown is hostile: the tests look
// at it from an isolated script world of their own (the page's own scripts do not
// run) and at what reaches a recording server on loopback.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QOpenGLContext>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include "qmtest.h"
#include "result/localpages.h"
#include "result/ownedfiles.h"
#include "result/viewerpages.h"
#include "result/viewunit.h"
#include "result/wtdform.h"
#include "servers.h"

namespace {

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(data);
}

QByteArray fixture(const QString& name) {
    QFile f(qmtest::sourceDir() + "/tests/result/fixtures/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a script in the test's own world of the page (the page's scripts are off)
// and waits for its value.
QVariant js(const QString& code) {
    QVariant result = QStringLiteral("<no answer>");
    bool done = false;
    TheView()->Viewer->page()->runJavaScript(code, QWebEngineScript::ApplicationWorld,
                                             [&](const QVariant& v) {
                                                 result = v;
                                                 done = true;
                                             });
    (void)QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

QString text() {
    return js("document.body ? document.body.innerText : ''").toString();
}

// A picture of one colour, as PNG bytes.
QByteArray png(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

const QByteArray Picture = "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'>"
                           "<rect width='30' height='20' fill='red'/></svg>";

// An HTTP server on loopback that records every request whole (line, header and
// body) and answers a few paths: the remote picture and style a page may use, and
// pages put in by the test.
class RecordingServer : public QObject {
public:
    QList<QByteArray> requests;
    QHash<QByteArray, QByteArray> pages; // path -> HTML
    // path (without its query) -> type and body
    QHash<QByteArray, std::pair<QByteArray, QByteArray>> files;

    RecordingServer() {
        (void)server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* c = server.nextPendingConnection())
                connect(c, &QTcpSocket::readyRead, this, [this, c] { take(c); });
        });
    }
    QString url() const { return QString("http://127.0.0.1:%1").arg(server.serverPort()); }
    // Serves a site's files under /site/; answers the address of its page.html.
    QString site(const QList<std::tuple<QByteArray, QByteArray, QByteArray>>& named) {
        for (const auto& [name, type, body] : named)
            files["/site/" + name] = {type, body};
        return url() + "/site/page.html";
    }
    // Requests whose path starts with path.
    int count(const QByteArray& path) const {
        int n = 0;
        for (const QByteArray& r : requests)
            n += r.mid(r.indexOf(' ') + 1).startsWith(path);
        return n;
    }

private:
    void take(QTcpSocket* c) {
        QByteArray& buf = buffers[c];
        buf += c->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buf.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buf.size() < end + 4 + length)
            return;
        requests << buf;
        const QByteArray path = buf.mid(buf.indexOf(' ') + 1).split(' ').first();
        buffers.remove(c);
        QByteArray type = "text/plain", body;
        if (path.startsWith("/remote.png")) {
            type = "image/png";
            body = png(7, 5, Qt::green);
        } else if (path.startsWith("/remote.css")) {
            type = "text/css";
            body = "#styled { width: 123px }";
        } else if (files.contains(path.split('?').first())) {
            std::tie(type, body) = files.value(path.split('?').first());
        } else if (pages.contains(path)) {
            type = "text/html";
            body = pages.value(path);
        } else if (path.startsWith("/ws")) {
            return; // no handshake: the socket stays as it is
        }
        c->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        c->disconnectFromHost();
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
};

// What the engine writes to the pages' consoles (among them its own refusals), while
// it lives.
class EngineConsole {
public:
    EngineConsole() {
        const QMutexLocker lock(&mutex);
        lines.clear();
        previous = qInstallMessageHandler(record);
    }
    ~EngineConsole() { qInstallMessageHandler(previous); }
    bool said(const QString& line) const {
        const QMutexLocker lock(&mutex);
        return lines.contains(line);
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (context.category && qstrcmp(context.category, "js") == 0) {
            const QMutexLocker lock(&mutex);
            lines << text;
        }
        previous(type, context, text);
    }
    static inline QMutex mutex;
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
};

// The window set, a download folder whose name needs escaping in a URL, and the
// file at the path a download leaves it.
struct Fixture {
    qmtest::ErrorRecorder errors;
    qmtest::Windows windows;
    QTemporaryDir dir;
    QString folder = dir.path() + "/program dir #1";
    QString file = folder + "/tmp";
    Fixture() {
        QVERIFY(EnsureView()); // as "Open..." does at its first use
        QDir().mkpath(folder);
        WTD->DownloadFile = QFile::encodeName(file).toStdString();
        WTD->FinalUrl.clear();
        WTD->show();
    }
    // Presses "Open..." in the viewer mode; true once a page is loaded.
    bool openFile() {
        QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
        return loaded.wait(30000) && loaded.last().at(0).toBool();
    }
    // Writes the download, then opens it.
    bool open(const QByteArray& content) {
        writeFile(file, content);
        qm::RunFiles().Made(WTD->DownloadFile); // as a download leaves it
        return openFile();
    }
};

const QByteArray Page =
    "<html><head><title>Downloaded page</title>"
    "<link rel=stylesheet href='style.css'></head><body>"
    "<p>hello from the server</p><p id=styled>styled</p><img id=pic src='pic.svg'>"
    "<a id=rel href='other.html'>next</a></body></html>";

} // namespace

class TstViewer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void windowAtStartWithoutEngine();
    void htmlBodyRendersAsPage();
    void otherContentShowsAsText_data();
    void otherContentShowsAsText();
    void openTwiceReusesWindowAndNavigatesAgain();
    void hostilePageLeaksNothing_data();
    void hostilePageLeaksNothing();
    void pageAsOpenedRunsNoScriptAndGetsNoFile();
    void remotePageCannotReachLocalFiles();
    void pageCannotSaveOntoDisk();
    void unsupportedContentExplained_data();
    void unsupportedContentExplained();
    void serverTypeWhileBodyUnchanged();
    void largeTextShownInPart();
    void deletedFileShowsOwnMessage();
    void xsltReachesNothingLocal_data();
    void xsltReachesNothingLocal();
    void pageNeverNavigatesByItself();
    void largeMarkupAsksFirst_data();
    void largeMarkupAsksFirst();
    void rendererOverMemoryBoundIsStopped();
    void stopEndsALoadThatHangs();
    void sandboxDecision_data();
    void sandboxDecision();
    void withoutSandboxNothingIsShown();
    void guardDecision_data();
    void guardDecision();
};

void TstViewer::init() {
    if (qmtest::inOtherHalf(this))
        QSKIP("run by the other half of this test");
}

void TstViewer::windowAtStartWithoutEngine() {
    {
        // Made at its first use, not with the other windows.
        qmtest::Windows w;
        QVERIFY(!View);
    }
    Fixture f;
    QVERIFY(TheView()->isHidden());
    QCOMPARE(TheView()->windowTitle(), QString("Viewer"));
    // The engine waits for the first use; the start does not pay for it.
    QVERIFY(!TheView()->EnginePrepared());
    // Nor for the GL context the engine shares with the widgets: registered, not yet made.
    QOpenGLContext* shared = QOpenGLContext::globalShareContext();
    QVERIFY(shared && !shared->isValid());
    const Qt::WindowFlags flags = TheView()->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));

    TheView()->show();
    QVERIFY(QTest::qWaitForWindowExposed(View));
    QVERIFY(TheView()->EnginePrepared());
    QCOMPARE(QOpenGLContext::globalShareContext(), shared);
    // Made by now wherever this display can make a GL context at all.
    QOpenGLContext probe;
    if (probe.create())
        QVERIFY(shared->isValid());
    QCOMPARE(TheView()->Viewer->page()->profile(), TheView()->engineProfile());
    QVERIFY(TheView()->engineProfile()->isOffTheRecord());
    QCOMPARE(TheView()->frameGeometry().size(), QSize(687, 550));
    const QPoint delta = TheView()->frameGeometry().center() -
                         QApplication::primaryScreen()->availableGeometry().center();
    QVERIFY(delta.manhattanLength() <= 1);
    // The page fills the window under its bar.
    const auto fills = [] {
        const QRect page(TheView()->Viewer->mapTo(View, QPoint(0, 0)), TheView()->Viewer->size());
        return page.width() == TheView()->width() && page.bottom() == TheView()->rect().bottom() &&
               page.top() > TheView()->Address->geometry().bottom() &&
               TheView()->Viewer->isVisible();
    };
    QVERIFY(fills());
    TheView()->resize(800, 300);
    QTRY_VERIFY(fills());
    // Closing hides; the window lives on.
    QVERIFY(TheView()->close());
    QVERIFY(TheView()->isHidden());
    QCOMPARE(TheView()->windowTitle(), QString("Viewer"));
}

void TstViewer::htmlBodyRendersAsPage() {
    Fixture f;
    RecordingServer server;
    // Files of the same names beside the download are not what the page meant.
    writeFile(f.folder + "/pic.svg", QByteArray(Picture).replace("width='30'", "width='50'"));
    writeFile(f.folder + "/other.html", "<title>beside the download</title>");
    const QString address =
        server.site({{"pic.svg", "image/svg+xml", Picture},
                     {"style.css", "text/css", "#styled { width: 77px }"},
                     {"other.html", "text/html", "<title>Other page</title>found on the server"}});
    WTD->FinalUrl = address.toStdString();
    QVERIFY(f.open("<!DOCTYPE html>\n" + Page));
    QVERIFY(TheView()->isVisible());
    QCOMPARE(TheView()->Viewer->title(), QString("Downloaded page"));
    QCOMPARE(TheView()->windowTitle(), QString("Downloaded page - Viewer"));
    QCOMPARE(TheView()->Address->text(), address + " (downloaded)");
    QCOMPARE(js("document.contentType").toString(), QString("text/html"));
    // Its doctype still leads: the page keeps its standards mode.
    QCOMPARE(js("document.compatMode").toString(), QString("CSS1Compat"));
    QVERIFY(text().startsWith("hello from the server"));
    // Relative references resolve against the download's final address...
    QCOMPARE(js("document.baseURI").toString(), address);
    QTRY_COMPARE(js("document.getElementById('pic').naturalWidth").toInt(), 30);
    QTRY_COMPARE(js("getComputedStyle(document.getElementById('styled')).width").toString(),
                 QString("77px"));
    // ...while neither the viewer's address nor the page's knows where the file is.
    for (const QString& shown :
         {TheView()->Viewer->url().toString(), js("document.URL").toString()}) {
        QVERIFY2(!shown.contains("program") && !shown.contains(f.dir.path()), qPrintable(shown));
        QVERIFY2(shown.endsWith("/tmp"), qPrintable(shown));
    }
    // A picture and a style sheet carry no Origin, as a browser sends them.
    QCOMPARE(server.count("/site/"), 2);
    for (const QByteArray& request : server.requests)
        QVERIFY2(!request.toLower().contains("\norigin:"), request.constData());

    // A relative link, clicked, goes where the page meant; the bar says so.
    QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
    js("document.getElementById('rel').click()");
    QVERIFY(loaded.wait(20000));
    QCOMPARE(TheView()->Viewer->title(), QString("Other page"));
    QCOMPARE(text(), QString("found on the server"));
    QCOMPARE(TheView()->Address->text(), server.url() + "/site/other.html");
    QCOMPARE(TheView()->windowTitle(), QString("Other page - Viewer"));
    // Back returns to the download: by its button, and by Alt+Left.
    QVERIFY(TheView()->Back->isEnabled());
    QTest::mouseClick(TheView()->Back, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(TheView()->Viewer->title(), QString("Downloaded page"), 20000);
    QTRY_COMPARE(TheView()->Address->text(), address + " (downloaded)");
    // The title is in before the body: wait for the body.
    QTRY_VERIFY_WITH_TIMEOUT(text().startsWith("hello from the server"), 20000);
    js("document.getElementById('rel').click()");
    QTRY_COMPARE_WITH_TIMEOUT(TheView()->Viewer->title(), QString("Other page"), 20000);
    QVERIFY(QTest::qWaitForWindowActive(View));
    QTest::keyClick(View, Qt::Key_Left, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(TheView()->Viewer->title(), QString("Downloaded page"), 20000);
    // Esc closes the viewer.
    QTest::keyClick(View, Qt::Key_Escape);
    QTRY_VERIFY(TheView()->isHidden());
    QVERIFY(f.errors.errors.isEmpty());
}

void TstViewer::otherContentShowsAsText_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("serverType");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text with markup inside")
        << QByteArray("just text, <b>not</b> a page\nsecond line\n") << QByteArray()
        << "just text, <b>not</b> a page\nsecond line";
    QTest::newRow("script") << QByteArray("#!/bin/sh\necho <p>hi</p>\n") << QByteArray()
                            << "#!/bin/sh\necho <p>hi</p>";
    QTest::newRow("a letter that mentions <html> in its third paragraph")
        << QByteArray("Dear Ann,\n\nThanks.\n\nA page starts with <html>.\n") << QByteArray()
        << "Dear Ann,\n\nThanks.\n\nA page starts with <html>.";
    QTest::newRow("UTF-8 without a charset")
        << QByteArray("caf\xC3\xA9 \xE2\x82\xAC\n") << QByteArray() << QString::fromUtf8("café €");
    // Markup the server sent as text, which on its own would be a page or a picture.
    QTest::newRow("text/plain holding <script>")
        << QByteArray("<script>document.title = 'ran'</script>\n") << QByteArray("text/plain")
        << "<script>document.title = 'ran'</script>";
    QTest::newRow("text/plain holding <html>")
        << QByteArray("<!DOCTYPE html>\n<html><body onload=\"alert(1)\">page</body></html>\n")
        << QByteArray("text/plain; charset=utf-8")
        << "<!DOCTYPE html>\n<html><body onload=\"alert(1)\">page</body></html>";
    QTest::newRow("text/plain holding <svg>")
        << QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"
                      "<script>alert(1)</script></svg>\n")
        << QByteArray("text/plain")
        << "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">"
           "<script>alert(1)</script></svg>";
    // A terminal's output: colour escapes and bells in readable text.
    QTest::newRow("a few control characters")
        << QByteArray("build \x1b[1mok\x1b[0m\x07\nwarnings: 0\x07\nerrors: 0\x07\x08\n"
                      "log written to build.log, 108 bytes of it shown as text here\n")
        << QByteArray()
        << "build \x1b[1mok\x1b[0m\x07\nwarnings: 0\x07\nerrors: 0\x07\x08\n"
           "log written to build.log, 108 bytes of it shown as text here";
    QTest::newRow("text/plain holding an HTML comment")
        << QByteArray("<!-- a comment -->\n<b>bold</b>\n") << QByteArray("text/plain")
        << "<!-- a comment -->\n<b>bold</b>";
}

void TstViewer::otherContentShowsAsText() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, serverType);
    QFETCH(QString, shown);
    Fixture f;
    writeFile(f.file, content);
    if (!serverType.isEmpty())
        WTD->BodyReceived(WTD->DownloadFile, serverType.toStdString());
    QVERIFY(f.openFile());
    QCOMPARE(js("document.contentType").toString(), QString("text/plain"));
    QCOMPARE(text().trimmed(), shown);
}

void TstViewer::openTwiceReusesWindowAndNavigatesAgain() {
    Fixture f;
    QVERIFY(f.open("<title>first</title>"));
    TView* const first = TheView();
    TheView()->move(5, 5);
    QVERIFY(f.open("<title>second</title>"));
    QCOMPARE(TheView(), first);
    QCOMPARE(TheView()->Viewer->title(), QString("second"));
    QCOMPARE(TheView()->pos(), QPoint(5, 5)); // already open: brought up where it was
    int viewers = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        viewers += qobject_cast<TView*>(w) != nullptr;
    QCOMPARE(viewers, 1);
    // The same file opened again, unchanged: loaded again all the same.
    QVERIFY(f.openFile());
    QCOMPARE(TheView()->Viewer->title(), QString("second"));
    // Closing the download window deletes the file; the page stays.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(f.file));
    QCOMPARE(TheView()->Viewer->title(), QString("second"));
    // Closed, then the next download: shown again with it.
    TheView()->close();
    WTD->show();
    QVERIFY(f.open("<title>third</title>"));
    QVERIFY(TheView()->isVisible());
    QCOMPARE(TheView()->Viewer->title(), QString("third"));
}

void TstViewer::hostilePageLeaksNothing_data() {
    QTest::addColumn<bool>("scripts");
    QTest::newRow("as shipped") << false;
    // The check of the check: with scripts forced on, the same page and server must
    // show every way out working and the leak caught.
    QTest::newRow("control: scripts forced on") << true;
}

void TstViewer::hostilePageLeaksNothing() {
    QFETCH(bool, scripts);
    Fixture f;
    RecordingServer server;
    // Run as a script, its first line fails with an error that names it.
    const QByteArray secret = "SECRETWORD\n--private\n";
    writeFile(f.folder + "/secret.txt", secret);
    writeFile(f.folder + "/style.css", "#local-marker { content: 'CSSMARKER' }");
    writeFile(f.folder + "/pic.png", png(4, 4, QColor(17, 34, 51)));
    writeFile(f.folder + "/pic.svg", Picture);
    QByteArray page = fixture("hostile.html");
    QVERIFY(!page.isEmpty());
    page.replace("@SERVER@", server.url().toUtf8());
    // As shipped, the engine is left as "Open" makes it.
    if (scripts) {
        TheView()->PrepareEngine();
        TheView()->engineProfile()->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled,
                                                             true);
    }
    QVERIFY(f.open(page + "<!-- TMPMARKER -->"));

    // The pictures and styles it names on the web load; nothing beside the download
    // is served, to the page or to its scripts.
    QTRY_COMPARE_WITH_TIMEOUT(js("document.getElementById('remote').naturalWidth").toInt(), 7,
                              10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        js("getComputedStyle(document.getElementById('styled')).width").toString(),
        QString("123px"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(js("document.getElementById('local').complete").toBool(), 10000);
    QCOMPARE(js("document.getElementById('local').naturalWidth").toInt(), 0);

    const QList<QByteArray> ways = {"/beacon", "/fetch?", "/fetch-post", "/xhr", "/img", "/form"};
    if (scripts) {
        // Every way out reaches the server, and so does what the page read.
        for (const QByteArray& way : ways)
            QTRY_VERIFY2_WITH_TIMEOUT(server.count(way) > 0, way.constData(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests.join().contains("LEAK:"), 15000);
    } else {
        QTest::qWait(3000); // time for every attempt the page would make
    }

    // What the page learned, where it could learn anything.
    const QString results = js("document.getElementById('results').textContent").toString();
    const QByteArray all = server.requests.join("\n----\n");
    qInfo().noquote() << "page results:\n" + results;
    if (!scripts) {
        QCOMPARE(results, QString());
        for (const QByteArray& way : ways)
            QCOMPARE(server.count(way), 0);
        QVERIFY(!all.contains("TMPMARKER"));
        QVERIFY(!all.contains("LEAK:"));
        // Only the picture and the style the page names.
        QCOMPARE(server.requests.size(), 2);
    } else {
        // The check of the check: scripts that run read the download itself...
        QTRY_VERIFY_WITH_TIMEOUT(server.requests.join().contains("TMPMARKER"), 15000);
    }
    // WebSockets are refused whatever runs.
    QCOMPARE(server.count("/ws"), 0);
    // ...but even a page whose scripts ran got nothing beside the download, and never
    // learned where the files are.
    const QByteArray sent = server.requests.join("\n----\n");
    for (const QByteArray& marker :
         QList<QByteArray>{"SECRETWORD", "CSSMARKER", "17,34,51", QFile::encodeName(f.dir.path()),
                           QUrl::toPercentEncoding(f.dir.path()), "program dir", "program%20dir"})
        QVERIFY2(!sent.contains(marker), marker.constData());
    QVERIFY(!sent.contains("Referer: qmlocal"));
}

void TstViewer::pageAsOpenedRunsNoScriptAndGetsNoFile() {
    Fixture f;
    RecordingServer server;
    // The same files beside the download, by their file: addresses, and on the page's
    // site, where its relative references lead.
    QList<std::tuple<QByteArray, QByteArray, QByteArray>> files = {
        {"pic.png", "image/png", png(6, 4, Qt::blue)},
        {"frame.html", "text/html", "<title>frame</title><iframe></iframe>"},
        {"page.html", "text/html", "<title>page</title>"}};
    for (const char* css : {"local-link", "file-link", "local-import", "file-import"})
        files.append(
            {QByteArray(css) + ".css", "text/css", QByteArray("#") + css + " { width: 50px }"});
    for (const auto& [name, type, body] : files)
        writeFile(f.folder + "/" + name, body);
    WTD->FinalUrl = server.site(files).toStdString();
    const QByteArray folder = QUrl::fromLocalFile(f.folder).toEncoded();
    QByteArray page = fixture("fileurls.html");
    QVERIFY(!page.isEmpty());
    page.replace("@FOLDER@", folder);
    // Nothing of the engine is set here: the page is shown as "Open" leaves it.
    QVERIFY(f.open(page));
    QCOMPARE(TheView()->Viewer->title(), QString("File addresses"));

    // No script ran, neither the page's own nor a handler, and <noscript> took effect.
    QCOMPARE(js("document.documentElement.dataset.ran === undefined").toBool(), true);
    QCOMPARE(js("document.getElementById('noscript') !== null").toBool(), true);
    using S = QWebEngineSettings;
    const std::pair<S::WebAttribute, const char*> off[] = {
        {S::JavascriptEnabled, "JavascriptEnabled"},
        {S::JavascriptCanOpenWindows, "JavascriptCanOpenWindows"},
        {S::JavascriptCanAccessClipboard, "JavascriptCanAccessClipboard"},
        {S::JavascriptCanPaste, "JavascriptCanPaste"},
        {S::LocalContentCanAccessFileUrls, "LocalContentCanAccessFileUrls"},
        {S::LocalContentCanAccessRemoteUrls, "LocalContentCanAccessRemoteUrls"},
        {S::LocalStorageEnabled, "LocalStorageEnabled"},
        {S::PluginsEnabled, "PluginsEnabled"},
        {S::PdfViewerEnabled, "PdfViewerEnabled"},
        {S::HyperlinkAuditingEnabled, "HyperlinkAuditingEnabled"},
        {S::AutoLoadIconsForPage, "AutoLoadIconsForPage"},
        {S::DnsPrefetchEnabled, "DnsPrefetchEnabled"},
        {S::NavigateOnDropEnabled, "NavigateOnDropEnabled"},
        {S::ScreenCaptureEnabled, "ScreenCaptureEnabled"},
        {S::WebGLEnabled, "WebGLEnabled"},
        {S::AllowRunningInsecureContent, "AllowRunningInsecureContent"},
        {S::AllowGeolocationOnInsecureOrigins, "AllowGeolocationOnInsecureOrigins"},
        {S::AllowWindowActivationFromJavaScript, "AllowWindowActivationFromJavaScript"},
    };
    const QWebEngineSettings* settings = TheView()->Viewer->page()->settings();
    for (const auto& [attribute, name] : off)
        QVERIFY2(!settings->testAttribute(attribute), name);

    // Each kind of reference: made relative to the page it gets its file from the page's
    // site (the check of the check), by the file's file: address it gets nothing.
    const struct {
        const char* what;
        const char* size; // %1: "local" or "file"
        int local;
    } probes[] = {
        {"img", "document.getElementById('%1-img').naturalWidth", 6},
        {"link", "document.getElementById('%1-link').offsetWidth", 50},
        {"@import", "document.getElementById('%1-import').offsetWidth", 50},
        {"CSS url()", "document.getElementById('%1-url').offsetWidth", 6},
        {"iframe", "document.getElementById('%1-frame').contentWindow.length", 1},
    };
    for (const auto& p : probes) {
        const QString size = p.size;
        QTRY_VERIFY2_WITH_TIMEOUT(js(size.arg("local")).toInt() == p.local, p.what, 10000);
        const QVariant got = js(size.arg("file"));
        QVERIFY2(got.toInt() == 0, qPrintable(QString("%1: %2").arg(p.what, got.toString())));
    }

    // A link to a file: address, followed: the engine refuses it (and says so on the
    // page's console), or its load fails; the page stays.
    const QUrl shown = TheView()->Viewer->url();
    const QString target = folder + "/page.html";
    QSignalSpy finished(TheView()->Viewer, &QWebEngineView::loadFinished);
    EngineConsole console;
    js("document.getElementById('file-a').click()");
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() ||
                                 console.said("Not allowed to load local resource: " + target),
                             20000);
    QVERIFY(finished.isEmpty() || !finished.first().at(0).toBool());
    QCOMPARE(TheView()->Viewer->url(), shown);
    QCOMPARE(TheView()->Viewer->title(), QString("File addresses"));
}

void TstViewer::remotePageCannotReachLocalFiles() {
    Fixture f;
    RecordingServer server;
    writeFile(f.folder + "/pic.png", png(4, 4, Qt::blue));
    writeFile(f.folder + "/beacon.html",
              "<title>beacon</title><img src='" + server.url().toUtf8() + "/beacon-shown.png'>");
    QVERIFY(f.open("<title>download</title><a id=away href='" + server.url().toUtf8() +
                   "/remote.html'>away</a>"));
    // The remote page knows the address of the current opening (worst case).
    const QString local = TheView()->Viewer->url().adjusted(QUrl::RemovePath).toString();
    server.pages["/remote.html"] = fixture("remote.html").replace("@LOCAL@", local.toUtf8());

    // The user follows the link; the remote page tries to show, frame and go back.
    QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
    js("document.getElementById('away').click()");
    QVERIFY(loaded.wait(20000));
    QCOMPARE(TheView()->Viewer->title(), QString("Remote page"));
    js("document.getElementById('back').click()");
    QTest::qWait(3000); // the page's own refresh comes after one second
    QCOMPARE(TheView()->Viewer->url(), QUrl(server.url() + "/remote.html"));
    QCOMPARE(js("document.getElementById('localpic').naturalWidth").toInt(), 0);
    QCOMPARE(server.count("/beacon-shown.png"), 0);
    QCOMPARE(server.count("/remote.html"), 1);
}

void TstViewer::pageCannotSaveOntoDisk() {
    Fixture f;
    TheView()->PrepareEngine();
    QWebEngineProfile* profile = TheView()->engineProfile();
    QList<QWebEngineDownloadRequest::DownloadState> states;
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [&](QWebEngineDownloadRequest* d) { states << d->state(); });
    const QStringList before = QDir(profile->downloadPath()).entryList(QDir::Files);

    // A link the user clicks that saves content the page made.
    QVERIFY(f.open("<title>links</title><a id=save download='saved.txt' "
                   "href='data:text/plain,made by the page'>save</a>"));
    js("document.getElementById('save').click()");
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 1, 10000);
    QCOMPARE(states.first(), QWebEngineDownloadRequest::DownloadCancelled);
    // A download the engine would only offer to save is explained instead.
    const QByteArray binary =
        QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(64, '\0');
    QVERIFY(f.open(binary));
    QVERIFY(text().contains("gzip-compressed data"));

    QTest::qWait(300);
    QCOMPARE(states.size(), 1);
    QCOMPARE(QDir(profile->downloadPath()).entryList(QDir::Files), before);
    QCOMPARE(QDir(f.folder).entryList(QDir::Files), QStringList({"tmp"}));
}

void TstViewer::unsupportedContentExplained_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("what");
    QByteArray random(3000, '\0');
    quint32 x = 2463534242u;
    for (char& c : random) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    random[0] = '\x93'; // no signature by chance
    QTest::newRow("gzip") << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) +
                                 QByteArray(100, 'x')
                          << "It holds gzip-compressed data (application/x-gzip), 110 bytes.";
    QTest::newRow("pdf") << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n")
                         << "It holds a PDF document (application/pdf), 35 bytes.";
    QTest::newRow("random bytes")
        << random << "It holds binary data (application/octet-stream), 2.9 KiB (3,000 bytes).";
    QTest::newRow("zeros") << QByteArray(4096, '\0')
                           << "It holds binary data (application/octet-stream), 4.0 KiB (4,096 "
                              "bytes).";
    QTest::newRow("chunked gzip")
        << QByteArray("a\r\n\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\r\n0\r\n\r\n", 20)
        << "It holds chunked transfer framing around gzip-compressed data (application/x-gzip), "
           "20 bytes.";
    QTest::newRow("empty") << QByteArray() << "The download is empty";
}

void TstViewer::unsupportedContentExplained() {
    QFETCH(QByteArray, content);
    QFETCH(QString, what);
    Fixture f;
    QVERIFY(f.open("<title>previous download</title>shown before"));
    QVERIFY(f.open(content));
    // Not the previous page: the program's own, saying what the file is.
    QVERIFY(TheView()->Viewer->title().startsWith("Quillomere"));
    QVERIFY2(text().contains(what), qPrintable(text()));
    if (!content.isEmpty()) {
        QVERIFY(text().contains("\"Filters...\""));
        QVERIFY(text().contains("\"Save as...\""));
        QVERIFY(text().contains("\"Open with...\""));
    }
}

void TstViewer::serverTypeWhileBodyUnchanged() {
    Fixture f;
    // The server said text: a page's source is shown as text while the file is its body.
    writeFile(f.file, "<html><body><b>bold</b></body></html>");
    WTD->BodyReceived(WTD->DownloadFile, "text/plain; charset=utf-8");
    QVERIFY(f.openFile());
    QCOMPARE(js("document.contentType").toString(), QString("text/plain"));
    QCOMPARE(text().trimmed(), QString("<html><body><b>bold</b></body></html>"));
    // A filter changed the file: its content decides.
    writeFile(f.file, "<html><body><b>bold</b></body></html>\n");
    QVERIFY(f.openFile());
    QCOMPARE(js("document.contentType").toString(), QString("text/html"));
    QCOMPARE(text().trimmed(), QString("bold"));

    // The server's charset reads the page.
    writeFile(f.file, "<section>caf\xe9</section>");
    WTD->BodyReceived(WTD->DownloadFile, "text/html; charset=ISO-8859-1");
    QVERIFY(f.openFile());
    QCOMPARE(js("document.contentType").toString(), QString("text/html"));
    QCOMPARE(text().trimmed(), QString::fromUtf8("caf\xc3\xa9"));

    // Compressed content under a page's type: the content decides.
    writeFile(f.file, QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
    WTD->BodyReceived(WTD->DownloadFile, "text/html");
    QVERIFY(f.openFile());
    QVERIFY(text().contains("gzip-compressed data"));
}

void TstViewer::largeTextShownInPart() {
    Fixture f;
    QByteArray big;
    big.reserve(12 << 20);
    for (int i = 0; big.size() < (12 << 20); ++i)
        big += "line " + QByteArray::number(i) +
               " of a long text, long enough that 2 MiB of "
               "it is fewer than 40,000 lines\n";
    big.resize(12 << 20);
    QVERIFY(f.open(big));
    QCOMPARE(js("document.getElementById('qm-shown').innerText").toString(),
             QString("Shown: the first 2.0 MiB (2,097,152 bytes) of 12 MiB (12,582,912 bytes). "
                     "To see all of it, keep it with \"Save as...\" or open it with another "
                     "program."));
    const QString shown = js("document.querySelector('pre').textContent").toString();
    QCOMPARE(shown.size(), 2 << 20);
    QCOMPARE(shown.toLatin1(), big.left(2 << 20));

    // Small, but so many lines that laying them out would take gigabytes.
    const QByteArray lines = QByteArray("x\n").repeated(50000);
    QVERIFY(f.open(lines));
    QCOMPARE(js("document.getElementById('qm-shown').innerText").toString(),
             QString("Shown: the first 40,000 lines, 78 KiB (80,000 bytes), of 98 KiB (100,000 "
                     "bytes). To see all of it, keep it with \"Save as...\" or open it with "
                     "another program."));
    QCOMPARE(js("document.querySelector('pre').textContent").toString().toLatin1(),
             lines.left(80000));
    // Within both limits: the text as it is, in the engine's own text view.
    QVERIFY(f.open(lines.left(80000)));
    QCOMPARE(js("document.contentType").toString(), QString("text/plain"));
}

void TstViewer::deletedFileShowsOwnMessage() {
    Fixture f;
    QVERIFY(!QFile::exists(f.file));
    // No file: "Open..." says so and shows nothing.
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(f.errors.errors.size(), 1);
    QVERIFY2(f.errors.errors.first().startsWith("Something removed the downloaded file"),
             qPrintable(f.errors.errors.first()));
    f.errors.errors.clear();
    // Shown, then deleted by closing "Download Complete", then reloaded.
    QVERIFY(f.open("<title>here</title>"));
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
    TheView()->Viewer->reload();
    QVERIFY(loaded.wait(20000));
    QVERIFY(text().startsWith("The downloaded file was deleted"));
    QVERIFY(!text().contains("qmlocal"));
}

void TstViewer::xsltReachesNothingLocal_data() {
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QByteArray>("serverType");
    QTest::newRow("SVG sent as octet-stream")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' id='DOWNLOADMARK'/>")
        << QByteArray("application/octet-stream");
    QTest::newRow("SVG by its content")
        << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' id='DOWNLOADMARK'/>")
        << QByteArray();
}

void TstViewer::xsltReachesNothingLocal() {
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, serverType);
    Fixture f;
    RecordingServer server;
    writeFile(f.folder + "/secret.xml", "<?xml version='1.0'?><secret>SIBLINGSECRET</secret>");
    // Each document() read goes out in a picture's address; relative to the download.
    const QByteArray out = server.url().toUtf8();
    QByteArray reads;
    for (const auto& [name, what] : {std::pair<QByteArray, QByteArray>{"download", "tmp"},
                                     {"sibling", "secret.xml"},
                                     {"root", "/"},
                                     {"up", "../secret.xml"},
                                     {"query", "tmp?q"}})
        reads += "<img src='{concat(\"" + out + "/" + name + "?d=\", string(document(\"" + what +
                 "\", /)), string(document(\"" + what + "\", /)/*/@id))}'/>";
    const QByteArray xsl =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:output method='html'/><xsl:template match='/'><html><head><title>transformed"
        "</title></head><body>" +
        reads + "</body></html></xsl:template></xsl:stylesheet>";
    const QByteArray content = "<?xml version='1.0'?>\n<?xml-stylesheet type='text/xsl' "
                               "href='data:text/xsl;base64," +
                               xsl.toBase64() + "'?>\n" + root;
    writeFile(f.file, content);
    if (!serverType.isEmpty())
        WTD->BodyReceived(WTD->DownloadFile, serverType.toStdString());
    QVERIFY(f.openFile());
    // The stylesheet ran, and document() read the download itself (the check of the check)...
    QTRY_VERIFY_WITH_TIMEOUT(server.count("/download?d=DOWNLOADMARK") == 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 5, 15000);
    QCOMPARE(TheView()->Viewer->title(), QString("transformed"));
    // ...but nothing beside it, above it, at the scheme's root or with a query.
    for (const char* name : {"/sibling?d=", "/root?d=", "/up?d=", "/query?d="})
        QVERIFY2(server.count(QByteArray(name) + " ") == 1, name);
    QVERIFY(!server.requests.join().contains("SIBLINGSECRET"));
}

void TstViewer::pageNeverNavigatesByItself() {
    Fixture f;
    RecordingServer server;
    const QByteArray to = server.url().toUtf8();
    server.pages["/framed.html"] =
        "<title>framed</title><meta http-equiv=refresh content='0; url=" + to +
        "/refreshed-frame'>";
    server.pages["/clicked.html"] = "<title>clicked</title><meta http-equiv=refresh "
                                    "content='0; url=" +
                                    to + "/refreshed-again'>";
    QVERIFY(f.open("<title>download</title><meta http-equiv=refresh content='0; url=" + to +
                   "/refreshed'><iframe src='" + to +
                   "/framed.html'></iframe>"
                   "<a id=go href='" +
                   to + "/clicked.html'>go</a>"));
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/framed.html"), 1, 15000);
    // What the user clicks is followed; the refreshes due at once before it never were.
    QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
    js("document.getElementById('go').click()");
    QVERIFY(loaded.wait(20000));
    QCOMPARE(TheView()->Viewer->title(), QString("clicked"));
    QCOMPARE(TheView()->Address->text(), server.url() + "/clicked.html");
    QTest::mouseClick(TheView()->Back, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(TheView()->Viewer->title(), QString("download"), 20000);
    QCOMPARE(TheView()->Address->text(), QString("the downloaded file"));
    QCOMPARE(server.count("/refreshed"), 0);
    QCOMPARE(server.count("/clicked.html"), 1);
}

void TstViewer::largeMarkupAsksFirst_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("type");
    const QByteArray filler = QByteArray("<p>a paragraph of a large page</p>\n").repeated(3000);
    QTest::newRow("page") << "<!DOCTYPE html><title>large</title>" + filler << "page"
                          << "text/html";
    QTest::newRow("SVG") << "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg'>" +
                                QByteArray("<rect width='3' height='4'/>\n").repeated(4000) +
                                "</svg>"
                         << "SVG picture"
                         << "image/svg+xml";
}

void TstViewer::largeMarkupAsksFirst() {
    QFETCH(QByteArray, content);
    QFETCH(QString, what);
    QFETCH(QString, type);
    Fixture f;
    qmtest::Launches launches;
    QVERIFY(f.open("<title>previous download</title>"));
    TheView()->SetMarkupLimit(64 << 10);
    // At the bound: shown as it is.
    QVERIFY(f.open("<title>at the bound</title>" + QByteArray((64 << 10) - 27, ' ')));
    QCOMPARE(TheView()->Viewer->title(), QString("at the bound"));
    // Above it: the viewer's own notice, in place of the previous download.
    writeFile(f.file, content);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QTRY_VERIFY(TheView()->Notice->isVisible());
    QVERIFY(!TheView()->Viewer->isVisible());
    const QString size = QString::fromStdString(qm::pages::sizeText(content.size()));
    QVERIFY2(TheView()->NoticeText->text().startsWith("This " + what + " is " + size +
                                                      ": larger than the 64 KiB (65,536 bytes)"),
             qPrintable(TheView()->NoticeText->text()));
    for (QPushButton* b : {TheView()->ShowAnyway, TheView()->ShowAsText, TheView()->OpenWith})
        QVERIFY(b->isVisible());

    // Its start as text.
    QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
    QTest::mouseClick(TheView()->ShowAsText, Qt::LeftButton);
    QVERIFY(loaded.wait(30000));
    QTRY_VERIFY(TheView()->Viewer->isVisible());
    QCOMPARE(js("document.contentType").toString(), QString("text/plain"));
    QVERIFY(text().startsWith(QString::fromLatin1(content.left(40))));
    // Whole, when the user says so.
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QTRY_VERIFY(TheView()->Notice->isVisible());
    QTest::mouseClick(TheView()->ShowAnyway, Qt::LeftButton);
    QVERIFY(loaded.wait(30000));
    QTRY_VERIFY(TheView()->Viewer->isVisible());
    QCOMPARE(js("document.contentType").toString(), type);
    // Or with the desktop's application for its type.
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QTRY_VERIFY(TheView()->Notice->isVisible());
    QTest::mouseClick(TheView()->OpenWith, Qt::LeftButton);
    const QString copy = f.file + (type == "text/html" ? ".html" : ".svg");
    QCOMPARE(launches.calls, (QList<QStringList>{{"xdg-open", copy}}));
    QVERIFY(f.errors.errors.isEmpty());
}

void TstViewer::rendererOverMemoryBoundIsStopped() {
    Fixture f;
    QVERIFY(f.open("<title>small</title>"));
    const qint64 pid = TheView()->Viewer->page()->renderProcessPid();
    QVERIFY(pid > 0);
    // The bound, lowered to what this renderer already holds.
    TheView()->SetMemoryLimit(1 << 20);
    QTRY_VERIFY_WITH_TIMEOUT(TheView()->Notice->isVisible(), 30000);
    QVERIFY2(TheView()->NoticeText->text().startsWith(
                 "The page was stopped: it took more than 1.0 MiB (1,048,576 bytes) of memory."),
             qPrintable(TheView()->NoticeText->text()));
    QTRY_VERIFY(!QFileInfo::exists(QString("/proc/%1").arg(pid)));
    // The program goes on, and the next download shows in a renderer of its own.
    TheView()->SetMemoryLimit(TView::DefaultMemoryLimit());
    QVERIFY(f.open("<title>next</title>"));
    QTRY_VERIFY(TheView()->Viewer->isVisible());
    QCOMPARE(TheView()->Viewer->title(), QString("next"));
    QVERIFY(TheView()->Viewer->page()->renderProcessPid() != pid);
    QVERIFY(f.errors.errors.isEmpty());
    // The default: 2 GiB, less on a machine with less than 8 GiB.
    QVERIFY(TView::DefaultMemoryLimit() <= qint64{2} << 30);
    QVERIFY(TView::DefaultMemoryLimit() >= qint64{64} << 20);
}

void TstViewer::stopEndsALoadThatHangs() {
    Fixture f;
    RecordingServer server;
    QVERIFY(f.open("<title>previous download</title>"));
    // A picture whose server never answers: the page never finishes loading.
    writeFile(f.file,
              "<title>hanging</title><img src='" + server.url().toUtf8() + "/ws-hold.png'>");
    QSignalSpy loaded(TheView()->Viewer, &QWebEngineView::loadFinished);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/ws-hold.png"), 1, 20000);
    // Loading: said, stoppable, and the previous download is off the screen.
    QVERIFY(loaded.isEmpty());
    QVERIFY(TheView()->Stop->isEnabled());
    QVERIFY(TheView()->Progress->isVisible());
    QVERIFY(!TheView()->Viewer->isVisible());
    QVERIFY(TheView()->findChild<QLabel*>("Loading")->isVisible());
    QTest::mouseClick(TheView()->Stop, Qt::LeftButton);
    QVERIFY(loaded.wait(20000));
    QVERIFY(TheView()->Viewer->isVisible());
    QCOMPARE(TheView()->Viewer->title(), QString("hanging"));
    QVERIFY(!TheView()->Stop->isEnabled());
    QVERIFY(!TheView()->Progress->isVisible());
}

void TstViewer::sandboxDecision_data() {
    QTest::addColumn<int>("uid");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("without");
    QTest::newRow("a user, sandboxed") << 1000 << QStringList() << true << false;
    QTest::newRow("root") << 0 << QStringList() << false << true;
    QTest::newRow("root, told to go without")
        << 0 << QStringList{"QM_VIEWER_WITHOUT_SANDBOX=1"} << true << true;
    QTest::newRow("root, sandbox off but not told")
        << 0 << QStringList{"QTWEBENGINE_DISABLE_SANDBOX=1"} << false << true;
    QTest::newRow("a user, sandbox off")
        << 1000 << QStringList{"QTWEBENGINE_DISABLE_SANDBOX=1"} << false << true;
    QTest::newRow("a user, sandbox off by flag")
        << 1000 << QStringList{"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"} << false
        << true;
    QTest::newRow("a user, sandbox off, told")
        << 1000 << QStringList{"QTWEBENGINE_DISABLE_SANDBOX=1", "QM_VIEWER_WITHOUT_SANDBOX=1"}
        << true << true;
    QTest::newRow("a user, told but sandboxed")
        << 1000 << QStringList{"QTWEBENGINE_DISABLE_SANDBOX=0", "QM_VIEWER_WITHOUT_SANDBOX=1"}
        << true << false;
    QTest::newRow("root, told something else")
        << 0 << QStringList{"QM_VIEWER_WITHOUT_SANDBOX=yes"} << false << true;
}

void TstViewer::sandboxDecision() {
    QFETCH(int, uid);
    QFETCH(QStringList, env);
    QFETCH(bool, allowed);
    QFETCH(bool, without);
    QProcessEnvironment e;
    for (const QString& pair : env)
        e.insert(pair.section('=', 0, 0), pair.section('=', 1));
    const ViewerSandbox got = CheckViewerSandbox(e, static_cast<uid_t>(uid));
    QCOMPARE(got.allowed, allowed);
    QCOMPARE(got.without, without);
    QCOMPARE(got.reason.isEmpty(), allowed);
    if (!allowed)
        QVERIFY(got.reason.contains("QM_VIEWER_WITHOUT_SANDBOX=1"));
}

void TstViewer::withoutSandboxNothingIsShown() {
    Fixture f;
    qmtest::Launches launches;
    QProcessEnvironment root;
    TheView()->SetSandbox(CheckViewerSandbox(root, 0));
    writeFile(f.file, "<title>page</title>");
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    // Said, with a way out; the engine never started.
    QVERIFY(TheView()->isVisible());
    QVERIFY(TheView()->Notice->isVisible());
    QVERIFY(TheView()->NoticeText->text().startsWith("The viewer does not run as root"));
    QVERIFY(!TheView()->EnginePrepared());
    // Nothing asked the view for a page (which would start the engine, and as root
    // end the program).
    QVERIFY(!TheView()->Viewer->findChild<QWebEnginePage*>());
    QVERIFY(!TheView()->Viewer->isVisible());
    QVERIFY(!TheView()->ShowAnyway->isVisible());
    QTest::mouseClick(TheView()->OpenWith, Qt::LeftButton);
    QCOMPARE(launches.calls, (QList<QStringList>{{"xdg-open", f.file + ".html"}}));
    QVERIFY(f.errors.errors.isEmpty());
}

// The request guard on its own: the engine refuses file: addresses from these pages as
// well, so only here does the guard's own refusal show.
void TstViewer::guardDecision_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("mainFrame"); // the viewer's own load, else asked by the page
    QTest::addColumn<bool>("through");
    QTest::newRow("a picture on the web") << "https://example.org/pic.png" << false << true;
    QTest::newRow("a file beside the download") << "file:///tmp/secret.txt" << false << false;
    QTest::newRow("a file, loaded as the page") << "file:///tmp/secret.txt" << true << false;
}

void TstViewer::guardDecision() {
    QFETCH(QString, url);
    QFETCH(bool, mainFrame);
    QFETCH(bool, through);
    qm::LocalPageHandler pages;
    const QUrl page = pages.open(QDir::tempPath() + "/tmp");
    const QUrl initiator = mainFrame ? QUrl() : page.adjusted(QUrl::RemovePath);
    QCOMPARE(pages.guardLetsThrough(QUrl(url), initiator, mainFrame ? QUrl(url) : page, mainFrame),
             through);
}

QM_VIEWER_TEST_MAIN(TstViewer)

#include "tst_viewer.moc"
