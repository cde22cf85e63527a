// Saving onto a disk too small for the file: a 1 MiB tmpfs mounted in this test's own
// mount namespace. Whatever was there stays whole, nothing else is left there, the
// space comes back, and the message says where and why.
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/statvfs.h>

#include "downloadtest.h"
#include "folders.h"
#include "platform/filecopy.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

// Free blocks of the file system holding path.
qint64 freeBlocks(const QString& path) {
    struct statvfs st {};
    // The path goes through QFile::encodeName because statvfs wants the file system's own bytes. A
    // failed call gives -1, which no real count can be.
    return ::statvfs(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.f_bfree) : -1;
}

// Runs program to its end and puts what it printed in output, which must not be null. True only
// for a normal exit with code 0 within 30 seconds; a program that cannot be started gives false
// too.
bool run(const QString& program, const QStringList& args, QString* output) {
    QProcess p;
    // Merged, because readAll() would otherwise miss the error stream, where mount and umount say
    // why they failed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool ok =
        p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

} // namespace

// One small disk serves all rows: mounted once, emptied before each row and unmounted at the end.
// Each test runs with both kinds of temporary file, named and unnamed.
class TstSaveFullDisk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    // Runs even when a check has ended the row early, so a row that switched unnamed files off
    // does not leave them off.
    void cleanup() { qm::SetUnnamedTemporaryFiles(true); }
    void cleanupTestCase();
    void saveAsLeavesTheOldFileWhole_data();
    void saveAsLeavesTheOldFileWhole();
    void browserCopyLeavesTheOldCopyWhole_data();
    void browserCopyLeavesTheOldCopyWhole();

private:
    // The folder mounted over. It is removed with this object, so the unmounting in
    // cleanupTestCase() has to come first.
    QTemporaryDir mountPoint;
    QString disk;
    // Set as soon as mount succeeds, so that a later failure in initTestCase() still leads to an
    // unmount.
    bool mounted = false;
};

void TstSaveFullDisk::initTestCase() {
    disk = mountPoint.path();
    QString out;
    mounted = run("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", disk}, &out);
    QVERIFY2(mounted, qPrintable("mount: " + out));
    // Asks what really lies at the path. On an ordinary disk the writes below would find room, and
    // no test would see a full one.
    QVERIFY(run("findmnt", {"-n", "-o", "FSTYPE", disk}, &out));
    QCOMPARE(out.trimmed(), QString("tmpfs"));
}

// A file left by an earlier row would take space the next one counts on, and would show up in its
// list of entries.
void TstSaveFullDisk::init() {
    for (const QString& name : folderEntries(disk))
        QVERIFY(QFile::remove(disk + "/" + name));
}

void TstSaveFullDisk::cleanupTestCase() {
    QString out;
    if (mounted)
        QVERIFY2(run("umount", {disk}, &out), qPrintable(out));
}

// Both kinds of temporary file, each with and without an old file in the way, since the message
// and the files expected afterwards differ.
void TstSaveFullDisk::saveAsLeavesTheOldFileWhole_data() {
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<bool>("replacing");
    QTest::newRow("replacing, unnamed temporary file") << true << true;
    QTest::newRow("replacing, named temporary file") << false << true;
    QTest::newRow("a new file, unnamed temporary file") << true << false;
    QTest::newRow("a new file, named temporary file") << false << false;
}

void TstSaveFullDisk::saveAsLeavesTheOldFileWhole() {
    QFETCH(bool, unnamed);
    QFETCH(bool, replacing);
    qm::SetUnnamedTemporaryFiles(unnamed);
    ErrorRecorder errors;
    Windows w;
    // A real download of 1.5 MiB, more than the whole disk.
    const QByteArray body = randomBytes(1536 * 1024, 7);
    ScriptedServer server(okResponse(body));
    QVERIFY(server.ok());
    startDownload("http://127.0.0.1/big.bin");
    QVERIFY(completed());
    QCOMPARE(readFile(tmpPath()), body);

    const QString target = disk + "/big.bin";
    // 300 KiB of 1024 KiB leaves at most 724 KiB, so the 1536 KiB download fails with or without
    // this file.
    const QByteArray old = randomBytes(300 * 1024, 3);
    if (replacing)
        QVERIFY(writeFile(target, old));
    // Counted after the old file is written, so that its blocks are in both counts and only
    // something left by the failed save could make them differ.
    const qint64 freeBefore = freeBlocks(disk);
    Questions questions;
    questions.answer = QMessageBox::Yes;
    const auto previous = TWTD::RunDialog;
    TWTD::RunDialog = [&](QFileDialog*) { return target; };
    QTest::mouseClick(WTD->SaveAs, Qt::LeftButton);
    // Put back before the first check, because a failing QCOMPARE returns at once and would leave
    // a lambda holding references to dead locals.
    TWTD::RunDialog = previous;

    // Only an existing target brings up a question, answered Yes above; the failure therefore
    // comes after the user agreed to replace the file.
    QCOMPARE(questions.texts.size(), replacing ? 1 : 0);
    const QString noSpace = QString::fromUtf8(std::strerror(ENOSPC));
    QCOMPARE(errors.errors, QStringList{"Could not save \"" + target + "\": " + noSpace + "." +
                                        (replacing ? " The file that was there is unchanged."
                                                   : " Nothing was written.")});
    QCOMPARE(folderEntries(disk), replacing ? QStringList{"big.bin"} : QStringList());
    if (replacing)
        QVERIFY(readFile(target) == old);
    // No temporary file holds the space, named or not.
    QCOMPARE(freeBlocks(disk), freeBefore);
    // The failed save leaves the download itself in place, so it can still be saved elsewhere.
    QCOMPARE(readFile(tmpPath()), body);
}

void TstSaveFullDisk::browserCopyLeavesTheOldCopyWhole_data() {
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed temporary file") << true;
    QTest::newRow("named temporary file") << false;
}

void TstSaveFullDisk::browserCopyLeavesTheOldCopyWhole() {
    QFETCH(bool, unnamed);
    qm::SetUnnamedTemporaryFiles(unnamed);
    ErrorRecorder errors;
    Windows w;
    Launches launches;
    // The download and its earlier copy on the small disk: room for one more copy of
    // the earlier one, not of the download.
    const QString file = disk + "/tmp";
    // A page, so that its copy is the ".html" one.
    const QByteArray body = "<html>" + randomBytes(600 * 1024, 11),
                     old = randomBytes(100 * 1024, 5);
    // 600 KiB and 100 KiB leave about 324 KiB of the 1 MiB: enough for the old copy again, too
    // little for the new one.
    QVERIFY(writeFile(file, body));
    QVERIFY(writeFile(file + ".html", old));
    // Points the window straight at a file on the small disk. No server is needed, and the copy is
    // made beside that file.
    WTD->DownloadFile = QFile::encodeName(file).toStdString();
    WTD->show();
    QVERIFY(QTest::qWaitForWindowExposed(WTD));
    const qint64 freeBefore = freeBlocks(disk);
    QTest::mouseClick(WTD->OpenMIE, Qt::LeftButton);
    QTest::mouseClick(WTD->Open, Qt::LeftButton);
    QCOMPARE(errors.errors, QStringList{"Could not make the browser's copy \"" + file +
                                        ".html\": " + QString::fromUtf8(std::strerror(ENOSPC)) +
                                        ". The copy that was there is unchanged."});
    // The copy has to succeed before anything is started; otherwise the browser would open the
    // earlier page.
    QCOMPARE(launches.calls, QList<QStringList>());
    QCOMPARE(folderEntries(disk), QStringList({"tmp", "tmp.html"}));
    QVERIFY(readFile(file + ".html") == old);
    QVERIFY(readFile(file) == body);
    QCOMPARE(freeBlocks(disk), freeBefore);
}

QTEST_MAIN(TstSaveFullDisk)
#include "tst_save_fulldisk.moc"
