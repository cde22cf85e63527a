// What a filter hands back at the download's name is checked before anything acts on it:
// test plug-ins leave a link, a hard link, a FIFO, a folder, nothing, or rewrite the file
// after their call. Nothing of another file is shown, hashed or copied, the window thread
// never waits on a pipe, and the message names the filter.
#include <QFileDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>
#include <filesystem>
#include <sys/stat.h>

#include "download/statusf.h"
#include "downloadtest.h"
#include "platform/qt_elidedlabel.h"
#include "plugintest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;
namespace fs = std::filesystem;

namespace {

QString secretPath() {
    return QFileInfo(tmpPath()).path() + "/secret";
}

// Whatever lies at path goes: a folder with its content, a link itself.
void removeAny(const QString& path) {
    std::error_code ec;
    fs::remove_all(QFile::encodeName(path).toStdString(), ec);
}

} // namespace

class TstHandBack : public QObject {
    Q_OBJECT
private slots:
    void init() {
        pt::resetFolder();
        removeAny(tmpPath());
        removeAny(secretPath());
    }
    void cleanup() { init(); }
    void whatTheFilterLeftIsChecked_data();
    void whatTheFilterLeftIsChecked();
    void aRewriteAfterTheCheckIsNotTaken();
    void whatTheFiltersLeaveBesideGoes_data();
    void whatTheFiltersLeaveBesideGoes();
};

void TstHandBack::whatTheFilterLeftIsChecked_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("what"); // in the message
    QTest::newRow("a symbolic link") << "link"
                                     << "left a symbolic link at";
    QTest::newRow("a hard link") << "hard"
                                 << "left a file with other names (a hard link) at";
    QTest::newRow("a FIFO") << "fifo"
                            << "left a pipe, a socket or a device at";
    QTest::newRow("a folder") << "folder"
                              << "left a folder at";
    QTest::newRow("nothing") << "none"
                             << "removed the downloaded file";
}

void TstHandBack::whatTheFilterLeftIsChecked() {
    QFETCH(QString, library);
    QFETCH(QString, what);
    const QByteArray secret = "the user's secret, which must not be shown or copied";
    QVERIFY(writeFile(secretPath(), secret));
    QVERIFY(pt::install(qPrintable("handback_" + library)));
    ScriptedServer server(okResponse("<html><body>the page</body></html>"));
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Launches launches;
    Windows w;
    const QString filter = "Hand back " + library;
    QVERIFY(pt::apply({filter}));
    startDownload("http://127.0.0.1/page.html");
    QVERIFY(completed());
    QCOMPARE(errors.errors, QStringList());

    const QString refusal = "The filter \"" + filter + "\" " + what;
    const QString line = WTD->Outcome->fullText();
    QVERIFY2(line.contains(refusal), qPrintable(line));
    QVERIFY2(!line.contains("after filters"), qPrintable(line));
    QCOMPARE(WTD->Sha256->text(), QString());

    // Save as, and every opening mode, refuse at once: no dialog, no copy, no program, and
    // the window thread waits on nothing.
    int dialogs = 0;
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog*) {
        ++dialogs;
        return QString();
    };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    for (QRadioButton* mode : {WTD->OpenMViewer, WTD->OpenMNotepad, WTD->OpenMIE, WTD->OpenMW}) {
        QTest::mouseClick(mode, Qt::LeftButton);
        QTest::mouseClick(WTD->Open, Qt::LeftButton);
    }
    TWTD::RunDialog = previous;
    QCOMPARE(dialogs, 0);
    QCOMPARE(errors.errors.size(), 5);
    for (const QString& e : errors.errors)
        QVERIFY2(e.startsWith(refusal), qPrintable(e));
    QCOMPARE(launches.calls, QList<QStringList>());
    const QStringList copies =
        QDir(QFileInfo(tmpPath()).path()).entryList({"tmp.*"}, QDir::AllEntries | QDir::System);
    QCOMPARE(copies, QStringList());

    // Fermer leaves what it did not make, and the file reached through it is untouched.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QCOMPARE(readFile(secretPath()), secret);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(secretPath()).constData(), &st), 0);
    QCOMPARE(st.st_nlink, nlink_t(library == "hard" ? 2 : 1));
}

// Something writes to the file once the window has checked it (a filter's own thread
// after its call, say): what the window checked is no longer there, and nothing of the new
// bytes is saved.
void TstHandBack::aRewriteAfterTheCheckIsNotTaken() {
    const QByteArray page = "<html><body>the page</body></html>";
    ScriptedServer server(okResponse(page));
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/page.html");
    QVERIFY(completed());
    QCOMPARE(readFile(tmpPath()), page);
    QVERIFY(writeFile(tmpPath(), "bytes written after the check"));
    QTemporaryDir folder;
    int dialogs = 0;
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog*) {
        ++dialogs;
        return folder.filePath("saved.html");
    };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    TWTD::RunDialog = previous;
    QCOMPARE(dialogs, 0);
    QCOMPARE(errors.errors.size(), 1);
    QVERIFY2(errors.errors.first().contains("changed after it arrived"),
             qPrintable(errors.errors.first()));
    QVERIFY(!QFile::exists(folder.filePath("saved.html")));
    // Not the run's own any more: Fermer leaves it.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QCOMPARE(readFile(tmpPath()), QByteArray("bytes written after the check"));
}

// A filter's files beside the download go when its call ends, returned or stopped with
// Annuler; the user's own files of such names, there before, stay.
void TstHandBack::whatTheFiltersLeaveBesideGoes_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("filter");
    QTest::newRow("returned") << "litter"
                              << "Litter";
    QTest::newRow("stopped with Annuler") << "litter_stuck"
                                          << "Litter and wait";
}

void TstHandBack::whatTheFiltersLeaveBesideGoes() {
    QFETCH(QString, library);
    QFETCH(QString, filter);
    QVERIFY(pt::install(qPrintable(library)));
    const QDir folder = QFileInfo(tmpPath()).dir();
    const auto beside = [&] {
        return folder.entryList({"tmp*", ".tmp*"}, QDir::AllEntries | QDir::System | QDir::Hidden,
                                QDir::Name);
    };
    const QStringList users = {"tmp.pdf", "tmp.zip", ".tmp.keep"};
    for (const QString& u : users)
        QVERIFY(writeFile(folder.filePath(u), "the user's " + u.toUtf8()));
    const auto removeUsers = qScopeGuard([&] {
        for (const QString& u : users)
            QFile::remove(folder.filePath(u));
    });
    ScriptedServer server(okResponse("<html><body>the page</body></html>"));
    QVERIFY(server.ok());
    ErrorRecorder errors;
    Windows w;
    QVERIFY(pt::apply({filter}));
    startDownload("http://127.0.0.1/page.html");
    if (library == "litter_stuck") {
        // Its new version is there while it waits; Annuler stops it.
        QTRY_VERIFY_WITH_TIMEOUT(beside().size() == users.size() + 2, 20000);
        QTest::mouseClick(StatusForm->Cancel, Qt::LeftButton);
    }
    QVERIFY(completed());
    QCOMPARE(beside(), (QStringList{".tmp.keep", "tmp", "tmp.pdf", "tmp.zip"}));
    const QString line = WTD->Outcome->fullText();
    QVERIFY2(line.contains("removed what the filters left beside it: "), qPrintable(line));
    // Fermer takes the download alone.
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QCOMPARE(beside(), (QStringList{".tmp.keep", "tmp.pdf", "tmp.zip"}));
    for (const QString& u : users)
        QCOMPARE(readFile(folder.filePath(u)), "the user's " + u.toUtf8());
}

QTEST_MAIN(TstHandBack)
#include "tst_handback.moc"
