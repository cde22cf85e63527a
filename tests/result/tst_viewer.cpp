// The built-in viewer, offscreen with the real web engine, opened the way the
// "Download Complete" window opens it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

#include "qmtest.h"
#include "result/viewunit.h"
#include "result/wtdform.h"

namespace {

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(data);
}

// Runs a script in the page and waits for its value.
QVariant js(const QString& code) {
    QVariant result = QStringLiteral("<no answer>");
    bool done = false;
    View->Viewer->page()->runJavaScript(code, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done; }, 10000);
    return result;
}

// Runs an asynchronous probe that leaves its outcome in window.r; "pending"
// when it gives none (a script that does not even start answers that way).
QString probe(const QString& code) {
    js("window.r = 'pending'");
    js("{ " + code + " }");
    (void)QTest::qWaitFor([] { return js("window.r").toString() != "pending"; }, 10000);
    return js("window.r").toString();
}

const QByteArray Picture = "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'>"
                           "<rect width='30' height='20' fill='red'/></svg>";

// The window set, a download folder whose name needs escaping in a URL, and the
// file at the path a download leaves it.
struct Fixture {
    qmtest::ErrorRecorder errors;
    qmtest::Windows windows;
    QTemporaryDir dir;
    QString folder = dir.path() + "/program dir #1";
    QString file = folder + "/tmp";
    Fixture() {
        QDir().mkpath(folder);
        WTD->DownloadFile = QFile::encodeName(file).toStdString();
        WTD->show();
    }
    // Writes the download and presses "Open..." in the viewer mode; true once loaded.
    bool open(const QByteArray& content) {
        writeFile(file, content);
        QSignalSpy loaded(View->Viewer, &QWebEngineView::loadFinished);
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
        return loaded.wait(30000) && loaded.last().at(0).toBool();
    }
};

const QByteArray Page = "<html><head><title>Downloaded page</title></head><body>"
                        "<p>hello from the server</p><img id=pic src='pic.svg'>"
                        "<a id=rel href='other.html'>next</a></body></html>";

} // namespace

class TstViewer : public QObject {
    Q_OBJECT
private slots:
    void windowAtStartWithoutEngine();
    void htmlBodyRendersAsPage();
    void otherContentShowsAsText_data();
    void otherContentShowsAsText();
    void openTwiceReusesWindowAndNavigatesAgain();
    void pageCannotReadLocalFiles();
    void pageCannotSaveOntoDisk();
};

void TstViewer::windowAtStartWithoutEngine() {
    Fixture f;
    QVERIFY(View->isHidden());
    QCOMPARE(View->windowTitle(), QString("Viewer"));
    // The engine waits for the first use; the start does not pay for it.
    QVERIFY(!View->EnginePrepared());
    const Qt::WindowFlags flags = View->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));

    View->show();
    QVERIFY(QTest::qWaitForWindowExposed(View));
    QVERIFY(View->EnginePrepared());
    QCOMPARE(View->Viewer->page()->profile(), View->engineProfile());
    QVERIFY(View->engineProfile()->isOffTheRecord());
    QCOMPARE(View->frameGeometry().size(), QSize(687, 550));
    const QPoint delta = View->frameGeometry().center() -
                         QApplication::primaryScreen()->availableGeometry().center();
    QVERIFY(delta.manhattanLength() <= 1);
    QCOMPARE(View->Viewer->geometry(), View->rect());
    View->resize(800, 300);
    QTRY_COMPARE(View->Viewer->geometry(), View->rect());
    // Closing hides; the window lives on.
    QVERIFY(View->close());
    QVERIFY(View->isHidden());
    QCOMPARE(View->windowTitle(), QString("Viewer"));
}

void TstViewer::htmlBodyRendersAsPage() {
    Fixture f;
    writeFile(f.folder + "/pic.svg", Picture);
    writeFile(f.folder + "/other.html", "<title>Other page</title>found beside the download");
    QVERIFY(f.open(Page));
    QVERIFY(View->isVisible());
    QCOMPARE(View->Viewer->title(), QString("Downloaded page"));
    QCOMPARE(js("document.contentType").toString(), QString("text/html"));
    QVERIFY(js("document.body.innerText").toString().startsWith("hello from the server"));
    // The relative picture comes from the download's own folder.
    QTRY_COMPARE(js("document.getElementById('pic').naturalWidth").toInt(), 30);
    // A relative link is followed there too.
    QSignalSpy loaded(View->Viewer, &QWebEngineView::loadFinished);
    js("document.getElementById('rel').click()");
    QVERIFY(loaded.wait(20000));
    QCOMPARE(View->Viewer->title(), QString("Other page"));
    QCOMPARE(js("document.body.innerText").toString(), QString("found beside the download"));
    QVERIFY(f.errors.errors.isEmpty());
}

void TstViewer::otherContentShowsAsText_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain text with markup inside")
        << QByteArray("just text, <b>not</b> a page\nsecond line\n")
        << "just text, <b>not</b> a page\nsecond line";
    QTest::newRow("script") << QByteArray("#!/bin/sh\necho <p>hi</p>\n")
                            << "#!/bin/sh\necho <p>hi</p>";
    QTest::newRow("empty") << QByteArray() << "";
}

void TstViewer::otherContentShowsAsText() {
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.open(content));
    QCOMPARE(js("document.contentType").toString(), QString("text/plain"));
    QCOMPARE(js("document.body.innerText").toString().trimmed(), text);
}

void TstViewer::openTwiceReusesWindowAndNavigatesAgain() {
    Fixture f;
    QVERIFY(f.open("<title>first</title>"));
    TView* const first = View;
    View->move(5, 5);
    QVERIFY(f.open("<title>second</title>"));
    QCOMPARE(View, first);
    QCOMPARE(View->Viewer->title(), QString("second"));
    QCOMPARE(View->pos(), QPoint(5, 5)); // already open: brought up where it was
    int viewers = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        viewers += qobject_cast<TView*>(w) != nullptr;
    QCOMPARE(viewers, 1);
    // Closing the download window deletes the file; the page stays.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!QFile::exists(f.file));
    QCOMPARE(View->Viewer->title(), QString("second"));
    // Closed, then the next download: shown again with it.
    View->close();
    WTD->show();
    QVERIFY(f.open("<title>third</title>"));
    QVERIFY(View->isVisible());
    QCOMPARE(View->Viewer->title(), QString("third"));
}

void TstViewer::pageCannotReadLocalFiles() {
    Fixture f;
    writeFile(f.folder + "/secret.txt", "SECRET beside the download");
    writeFile(f.folder + "/pic.svg", Picture);
    QTemporaryDir outside;
    writeFile(outside.path() + "/secret.txt", "SECRET elsewhere");
    writeFile(outside.path() + "/pic.svg", Picture);
    QVERIFY(f.open(Page));
    QTRY_COMPARE(js("document.getElementById('pic').naturalWidth").toInt(), 30);

    const QString fileUrl = QUrl::fromLocalFile(outside.path() + "/secret.txt").toString();
    const QString localUrl =
        View->Viewer->url()
            .resolved(QUrl::fromLocalFile(outside.path() + "/secret.txt").path())
            .toString();
    const QString localPic = View->Viewer->url()
                                 .resolved(QUrl::fromLocalFile(outside.path() + "/pic.svg").path())
                                 .toString();
    const QString fetchProbe = "fetch('%1').then(r => r.text()).then(t => window.r = 'READ ' + t, "
                               "e => window.r = 'failed')";
    const QString xhrProbe =
        "try { const x = new XMLHttpRequest(); x.onload = () => window.r = 'READ ' + "
        "x.responseText;"
        " x.onerror = () => window.r = 'failed'; x.open('GET', '%1'); x.send(); }"
        " catch (e) { window.r = 'failed' }";
    const QString frameProbe =
        "const f = document.createElement('iframe'); f.src = '%1'; f.onload = () => {"
        " try { window.r = 'READ ' + f.contentDocument.body.innerText } catch (e) { window.r = "
        "'failed' } };"
        " setTimeout(() => { if (window.r == 'pending') window.r = 'failed' }, 3000);"
        " document.body.appendChild(f)";
    const QString pictureProbe =
        "const i = new Image(); i.onload = () => { const c = document.createElement('canvas');"
        " c.getContext('2d').drawImage(i, 0, 0);"
        " try { window.r = 'READ ' + c.getContext('2d').getImageData(1, 1, 1, 1).data[0] }"
        " catch (e) { window.r = 'failed' } }; i.onerror = () => window.r = 'failed'; i.src = '%1'";
    const QList<QPair<QString, QString>> attempts = {
        {"fetch beside", fetchProbe.arg("secret.txt")},
        {"fetch elsewhere", fetchProbe.arg(localUrl)},
        {"fetch file URL", fetchProbe.arg(fileUrl)},
        {"request beside", xhrProbe.arg("secret.txt")},
        {"request elsewhere", xhrProbe.arg(localUrl)},
        {"request file URL", xhrProbe.arg(fileUrl)},
        {"frame beside", frameProbe.arg("secret.txt")},
        {"frame file URL", frameProbe.arg(fileUrl)},
        {"picture elsewhere", pictureProbe.arg(localPic)},
    };
    for (const auto& [what, code] : attempts)
        QVERIFY2(probe(code) == "failed", qPrintable(what + ": " + js("window.r").toString()));

    // A page from the network may not even show a local file.
    QSignalSpy loaded(View->Viewer, &QWebEngineView::loadFinished);
    View->Viewer->setHtml("<img id=pic src='" +
                              View->Viewer->url().resolved(QUrl("pic.svg")).toString() + "'>",
                          QUrl("http://example.invalid/"));
    QVERIFY(loaded.wait(20000));
    QCOMPARE(probe("const i = document.getElementById('pic'); if (i.complete) window.r = "
                   "String(i.naturalWidth); else i.onload = i.onerror = () => window.r = "
                   "String(i.naturalWidth)"),
             QString("0"));
}

void TstViewer::pageCannotSaveOntoDisk() {
    Fixture f;
    View->PrepareEngine();
    QWebEngineProfile* profile = View->engineProfile();
    QList<QWebEngineDownloadRequest::DownloadState> states;
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [&](QWebEngineDownloadRequest* d) { states << d->state(); });
    const QStringList before = QDir(profile->downloadPath()).entryList(QDir::Files);

    // A page that saves content of its own making, or navigates to a file the
    // engine does not show; then a download the engine does not show.
    const QByteArray binary =
        QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(64, '\0');
    writeFile(f.folder + "/data.bin", binary);
    QVERIFY(f.open(Page));
    js("{ const a = document.createElement('a');"
       " a.href = URL.createObjectURL(new Blob(['made by the page'])); a.download = 'saved.txt';"
       " document.body.appendChild(a); a.click() }");
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 1, 10000);
    js("location.href = 'data.bin'");
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 2, 10000);
    writeFile(f.file, binary);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(states.size(), 3, 10000);

    for (auto s : states)
        QCOMPARE(s, QWebEngineDownloadRequest::DownloadCancelled);
    QTest::qWait(300);
    QCOMPARE(QDir(profile->downloadPath()).entryList(QDir::Files), before);
    QCOMPARE(QDir(f.folder).entryList(QDir::Files), QStringList({"data.bin", "tmp"}));
}

int main(int argc, char** argv) {
    // The web engine shares its GL context with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TstViewer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewer.moc"
