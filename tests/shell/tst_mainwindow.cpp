// The real main window and status window, offscreen.
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>
#include <dlfcn.h>

#include "download/statusf.h"
#include "plugins/filterconf.h"
#include "plugins/piconf.h"
#include "qmtest.h"
#include "result/viewer.h"
#include "result/wtdform.h"
#include "textutil/progdir.h"

class TstMainWindow : public QObject {
    Q_OBJECT
private slots:
    void viewerModuleThatCannotLoadIsSaid();
    void windowSetAndCaptions();
    void mainWindowFirstThenTheRest_data();
    void mainWindowFirstThenTheRest();
    void labelsLiveAndHeaderDefaults();
    void enterStartsNothing();
    void headerLines();
    void statusWindowEscPressesCancel();
};

// A viewer module that is missing, is no library or is another library: "Open..." says
// so in words and the rest of the program goes on. Runs before anything loads the module.
void TstMainWindow::viewerModuleThatCannotLoadIsSaid() {
    const QString module = QString::fromStdString(ProgramDir()) + ViewerModuleName;
    QVERIFY(dlopen(QFile::encodeName(module).constData(), RTLD_NOW | RTLD_NOLOAD) == nullptr);
    const QString link = QFile::symLinkTarget(module);
    QVERIFY2(!link.isEmpty(), qPrintable(module));
    const auto putBack = [&] {
        QFile::remove(module);
        QFile::link(link, module);
    };
    auto restore = qScopeGuard(putBack);
    const QString otherLibrary = qEnvironmentVariable("QM_BUILD_DIR") + "/plugins/chunked.so";
    const struct {
        const char* what;
        QByteArray content; // empty: no file
        const char* said;
    } cases[] = {
        {"missing", {}, "No such file"},
        {"not a library", "<html>not a library</html>", "file too short"},
        {"another library", "copy", "it has no QuillomereCreateViewer"},
    };
    qmtest::ErrorRecorder errors;
    qmtest::Windows w;
    for (const auto& c : cases) {
        QFile::remove(module);
        if (c.content == "copy") {
            QVERIFY(QFile::copy(otherLibrary, module));
        } else if (!c.content.isEmpty()) {
            QFile f(module);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        QString why;
        QVERIFY2(!EnsureView(&why), c.what);
        QVERIFY2(why.startsWith("The viewer could not be loaded from " + module), qPrintable(why));
        QVERIFY2(why.contains(c.said), qPrintable(why));
    }
    // Through the window: "Open..." in the viewer's mode says it, nothing else happens.
    QFile::remove(module);
    WTD->DownloadFile = QFile::encodeName(QDir::currentPath() + "/tmp").toStdString();
    // A download to open: the window opens nothing that is not one.
    {
        QFile page(QDir::currentPath() + "/tmp");
        QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(page.write("<p>page</p>") > 0);
    }
    WTD->OpenMViewer->setChecked(true);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().startsWith("The viewer could not be loaded"),
             qPrintable(errors.errors.first()));
    QVERIFY(!View);
    // Back in place, it loads.
    putBack();
    restore.dismiss();
    QString why;
    QVERIFY2(EnsureView(&why), qPrintable(why));
}

void TstMainWindow::windowSetAndCaptions() {
    qmtest::Windows w;
    QCOMPARE(Main->windowTitle(), QString("Quillomere"));
    QCOMPARE(StatusForm->windowTitle(), QString("Status"));
    QCOMPARE(WTD->windowTitle(), QString("Download Complete"));
    QCOMPARE(PIConfForm->windowTitle(), QString("Filters"));
    QCOMPARE(FilterConfForm->windowTitle(), QString("Filter configuration"));
    // The viewer is loaded from beside the program at its first use, not with the rest.
    QVERIFY(!View);
    QString why;
    QVERIFY2(EnsureView(&why), qPrintable(why));
    QCOMPARE(View->windowTitle(), QString("Viewer"));
    QVERIFY(Main->isVisible());
    for (QWidget* other : {static_cast<QWidget*>(StatusForm), static_cast<QWidget*>(WTD),
                           static_cast<QWidget*>(PIConfForm), static_cast<QWidget*>(FilterConfForm),
                           static_cast<QWidget*>(View)})
        QVERIFY(!other->isVisible());
    QCOMPARE(Main->size(), QSize(449, 443));
    QCOMPARE(Main->URL->geometry(), QRect(56, 8, 305, 21));
    QCOMPARE(Main->GO->geometry(), QRect(368, 8, 75, 23));
    QCOMPARE(Main->Header->geometry(), QRect(8, 208, 433, 209));
    QCOMPARE(Main->GO->text(), QString("Download"));
    QCOMPARE(Main->PIConfig->text(), QString("Filters..."));
    QCOMPARE(Main->URLInf->title(), QString(" URL "));
    QCOMPARE(Main->Label6->text(), QString("Path&File:"));
    QCOMPARE(Main->State, 0);
    QVERIFY(!Main->FirstShow);
}

void TstMainWindow::mainWindowFirstThenTheRest_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("made after the first paint") << "step";
    QTest::newRow("Filters pressed before") << "filters";
    QTest::newRow("Download pressed before") << "download";
}

// The program shows its main window alone first: the other windows and the plug-ins
// follow, and a button pressed before that makes them itself.
void TstMainWindow::mainWindowFirstThenTheRest() {
    QFETCH(QString, how);
    CreateMainWindow();
    QVERIFY(!StatusForm && !WTD && !PIConfForm && !FilterConfForm);
    Main->URL->setText("ftp://host/file"); // Download then only says it cannot fetch it
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    // Without the other windows the plug-ins wait.
    QVERIFY(Main->FirstShow);
    QVERIFY(!Main->PlugInsLoading());
    if (how == "step") {
        CompleteWindowSet();
    } else if (how == "filters") {
        QTest::mouseClick(Main->PIConfig, Qt::LeftButton);
        QVERIFY(PIConfForm && PIConfForm->isVisible());
    } else {
        // The box that says why is the real one: answer it.
        QTimer::singleShot(0, [] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; },
                                  30000);
            if (QWidget* box = QApplication::activeModalWidget())
                QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::mouseClick(Main->GO, Qt::LeftButton);
    }
    QVERIFY(StatusForm && WTD && PIConfForm && FilterConfForm);
    QVERIFY(!Main->FirstShow);
    QVERIFY(qmtest::plugInsLoaded());
    // Made once: a second call changes nothing.
    QWidget* const wtd = WTD;
    CompleteWindowSet();
    QCOMPARE(static_cast<QWidget*>(WTD), wtd);
    DestroyWindowSet();
}

void TstMainWindow::labelsLiveAndHeaderDefaults() {
    qmtest::Windows w;
    // Right after start the labels show the default URL's parts.
    QCOMPARE(Main->LProtocol->text(), QString("http"));
    QCOMPARE(Main->LHost->text(), QString("info.cern.ch"));
    QCOMPARE(Main->LPath->text(), QString("/"));
    QCOMPARE(Main->LFile->text(), QString(""));
    QCOMPARE(Main->LPathNFile->text(), QString("/"));

    Main->URL->clear();
    QCOMPARE(Main->LHost->text(), QString(""));
    QTest::keyClicks(Main->URL, "host:8080/dir/f");
    QCOMPARE(Main->LProtocol->text(), QString("host"));
    QCOMPARE(Main->LHost->text(), QString("8080"));
    QCOMPARE(Main->LPath->text(), QString("/dir/"));
    QCOMPARE(Main->LFile->text(), QString("f"));
    QTest::keyClick(Main->URL, Qt::Key_Backspace);
    QCOMPARE(Main->LFile->text(), QString(""));
    QCOMPARE(Main->LPathNFile->text(), QString("/dir/"));

    const std::vector<std::string> expected = {"Accept: */*", "Accept-Language: fr",
                                               "Accept-Encoding: gzip, deflate",
                                               "User-Agent: Quillomere", "Connection: Keep-Alive"};
    QCOMPARE(Main->HeaderLines(), expected);
}

void TstMainWindow::enterStartsNothing() {
    qmtest::Windows w;
    QVERIFY(!Main->GO->isDefault());
    Main->URL->setFocus();
    QTest::keyClick(Main->URL, Qt::Key_Return);
    QCOMPARE(Main->State, 0);
    QVERIFY(!StatusForm->isVisible());
}

void TstMainWindow::headerLines() {
    qmtest::Windows w;
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"  x: y ", {"  x: y "}},
    };
    for (const Case& c : cases) {
        Main->Header->setPlainText(c.text);
        QCOMPARE(Main->HeaderLines(), c.lines);
    }
}

void TstMainWindow::statusWindowEscPressesCancel() {
    qmtest::Windows w;
    QCOMPARE(StatusForm->Cancel->text(), QString("Annuler"));
    QCOMPARE(StatusForm->Status->text(), QString("Status"));
    // Taller than the status line and Cancel alone: the bar and the figures sit between.
    QCOMPARE(StatusForm->size(), QSize(472, 119));
    QCOMPARE(StatusForm->Status->geometry(), QRect(8, 16, 457, 13));
    QCOMPARE(StatusForm->Progress->geometry(), QRect(8, 38, 457, 17));
    QCOMPARE(StatusForm->Figures->geometry(), QRect(8, 60, 457, 13));
    QCOMPARE(StatusForm->Cancel->geometry(), QRect(200, 84, 75, 25));
    QCOMPARE(StatusForm->Figures->text(), QString());
    QVERIFY(!(StatusForm->windowFlags() & Qt::WindowCloseButtonHint));
    StatusForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(StatusForm));
    QSignalSpy clicked(StatusForm->Cancel, &QPushButton::clicked);
    QTest::keyClick(StatusForm, Qt::Key_Escape);
    QCOMPARE(clicked.count(), 1);
    QVERIFY(!StatusForm->isVisible());
    // The frame cannot close it.
    StatusForm->show();
    StatusForm->close();
    QVERIFY(StatusForm->isVisible());
}

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
