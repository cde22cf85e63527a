// Whatever lies at the download's file "tmp" before a download, through the real windows
// against nginx on 127.0.0.1:80: the download goes on whole, nothing of the user's is
// lost or followed, the user is told, and later downloads (and later starts) work.
#include <QtTest>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "downloadtest.h"
#include "pathfixtures.h"
#include "platform/qt_elidedlabel.h"
#include "qmtest.h"
#include "servers.h"

using namespace qmtest;
namespace fs = std::filesystem;

namespace {

std::string tmpName() {
    return QFile::encodeName(tmpPath()).toStdString();
}

// The download's file and everything a test put beside it.
void clearBesideTheProgram() {
    std::error_code ec;
    const fs::path folder = fs::path(tmpName()).parent_path();
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("tmp", 0) == 0 || name == "elsewhere")
            fs::remove_all(e.path(), ec);
    }
}

} // namespace

class TstDownloadOutput : public QObject {
    Q_OBJECT
    QTemporaryDir root_;
    QByteArray first_ = randomBytes(300000, 11);
    QByteArray second_ = randomBytes(1000, 12);

private slots:
    void initTestCase();
    void init() { clearBesideTheProgram(); }
    void cleanup() { clearBesideTheProgram(); }
    void whateverLiesThereMakesWay_data();
    void whateverLiesThereMakesWay();
    void closingWithPipesPlantedDoesNotWait();
};

void TstDownloadOutput::initTestCase() {
    QVERIFY(writeFile(root_.filePath("first.bin"), first_));
    QVERIFY(writeFile(root_.filePath("second.bin"), second_));
}

void TstDownloadOutput::whateverLiesThereMakesWay_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told"); // what the outcome line says, %1 for the path
    QTest::newRow("nothing") << "nothing"
                             << "";
    QTest::newRow("folder with a file") << "folder"
                                        << "a folder found at %1 was moved to %1.set-aside-1";
    QTest::newRow("FIFO") << "fifo"
                          << "a pipe found at %1 was removed";
    QTest::newRow("link to a file elsewhere")
        << "link"
        << "a link found at %1 was removed (what it pointed to is untouched)";
    QTest::newRow("socket") << "socket"
                            << "a socket found at %1 was removed";
    QTest::newRow("a file the program did not make")
        << "file"
        << "a file the program did not make found at %1 was moved to %1.set-aside-1";
}

void TstDownloadOutput::whateverLiesThereMakesWay() {
    QFETCH(QString, kind);
    QFETCH(QString, told);
    const std::string tmp = tmpName();
    const fs::path elsewhere = fs::path(tmp).parent_path() / "elsewhere";
    fs::create_directory(elsewhere);
    QVERIFY(writeFile(QString::fromStdString((elsewhere / "file").string()), "the user's"));
    int listener = -1;
    if (kind == "folder") {
        fs::create_directory(tmp);
        QVERIFY(writeFile(tmpPath() + "/inside", "the user's"));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(tmp.c_str(), 0600), 0);
    } else if (kind == "link") {
        fs::create_symlink(elsewhere / "file", tmp);
    } else if (kind == "socket") {
        listener = listenAt(tmp);
        QVERIFY(listener >= 0);
    } else if (kind == "file") {
        // Readable by all: not a file the program made.
        QVERIFY(writeFile(tmpPath(), "the user's"));
        QVERIFY(::chmod(tmp.c_str(), 0644) == 0);
    }
    const auto closeListener = qScopeGuard([listener] {
        if (listener >= 0)
            ::close(listener);
    });

    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    {
        Windows w;
        startDownload("http://127.0.0.1/first.bin");
        QVERIFY(completed());
        QCOMPARE(errors.errors, QStringList());
        QVERIFY(fs::is_regular_file(fs::symlink_status(tmp)));
        QCOMPARE(readFile(tmpPath()), first_);
        QCOMPARE(QFile::permissions(tmpPath()),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Said by path in the outcome line; and nothing of the user's is lost or followed.
        const QString line = WTD->Outcome->fullText();
        QVERIFY2(told.isEmpty() ? !line.contains("found at")
                                : line.endsWith(" \u00b7 " + told.arg(tmpPath())),
                 qPrintable(line));
        QCOMPARE(readFile(QString::fromStdString((elsewhere / "file").string())),
                 QByteArray("the user's"));
        if (kind == "folder")
            QCOMPARE(readFile(tmpPath() + ".set-aside-1/inside"), QByteArray("the user's"));
        if (kind == "file")
            QCOMPARE(readFile(tmpPath() + ".set-aside-1"), QByteArray("the user's"));

        // The next download in the same run.
        QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
        startDownload("http://127.0.0.1/second.bin");
        QVERIFY(completed());
        QCOMPARE(readFile(tmpPath()), second_);
        QVERIFY(!WTD->Outcome->fullText().contains("found at"));
    }
    // And after a new start of the program.
    Windows again;
    startDownload("http://127.0.0.1/first.bin");
    QVERIFY(completed());
    QCOMPARE(readFile(tmpPath()), first_);
    QCOMPARE(errors.errors, QStringList());
    if (kind == "folder")
        QCOMPARE(readFile(tmpPath() + ".set-aside-1/inside"), QByteArray("the user's"));
    QVERIFY(!present(tmp + ".set-aside-2"));
}

void TstDownloadOutput::closingWithPipesPlantedDoesNotWait() {
    // A pipe put at the file's names after the download: closing the window neither waits
    // on it nor fails, and leaves what it did not make.
    Nginx nginx(root_.path());
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));
    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/second.bin");
    QVERIFY(completed());
    const std::string tmp = tmpName();
    for (const std::string& at : {tmp, tmp + ".html"}) {
        ::unlink(at.c_str());
        QCOMPARE(::mkfifo(at.c_str(), 0600), 0);
    }
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY(!WTD->isVisible());
    for (const std::string& at : {tmp, tmp + ".html"}) {
        QVERIFY(fs::is_fifo(fs::symlink_status(at)));
        ::unlink(at.c_str());
    }
    QCOMPARE(errors.errors, QStringList());
}

QM_VIEWER_TEST_MAIN(TstDownloadOutput)

#include "tst_download_output.moc"
