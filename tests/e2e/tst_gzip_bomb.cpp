// The shipped decompressor on a small volume: the program's folder is a 64 MiB tmpfs
// mounted in this test's own namespace. A gzip of 1 GiB of zeros, sent as the transfer's
// Content-Encoding, leaves the volume as it was and the file as it arrived; a real 20 MiB
// page still decompresses there. Both go through the decoders that start applied, as a
// default download does.
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>
#include <atomic>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "downloadtest.h"
#include "plugins/piconf.h"
#include "plugintest.h"
#include "qmtest.h"
#include "result/wtdform.h"
#include "servers.h"

using namespace qmtest;

namespace {

constexpr qint64 VolumeBytes = qint64(64) << 20;

// gzip of n bytes of zeros, made piece by piece.
QByteArray gzipOfZeros(qint64 n) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buf[1 << 16];
    for (qint64 left = n;;) {
        const int flush = left > 0 ? Z_NO_FLUSH : Z_FINISH;
        const qint64 piece = std::min<qint64>(left, zeros.size());
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        s.avail_in = uInt(piece);
        left -= piece;
        int ret;
        do {
            s.next_out = reinterpret_cast<Bytef*>(buf);
            s.avail_out = sizeof buf;
            ret = deflate(&s, flush);
            out.append(buf, qsizetype(sizeof buf - s.avail_out));
        } while (s.avail_out == 0);
        if (flush == Z_FINISH && ret == Z_STREAM_END)
            break;
    }
    deflateEnd(&s);
    return out;
}

qint64 freeBytes(const QString& dir) {
    struct statvfs v {};
    if (::statvfs(QFile::encodeName(dir).constData(), &v) != 0)
        return -1;
    return qint64(v.f_bavail) * qint64(v.f_frsize);
}

qint64 allocated(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? qint64(st.st_blocks) * 512 : -1;
}

} // namespace

class TstGzipBomb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void bombLeavesTheVolumeAsItWas();
    void realPageStillDecompresses();

private:
    QString folder_;
    bool mounted_ = false;
};

void TstGzipBomb::initTestCase() {
    // The program's folder (where "tmp" and the filters' new files go) becomes the small
    // volume; the filter host and the shipped decoders are put back on it.
    folder_ = QString::fromStdString(ProgramDir());
    const QByteArray dir = QFile::encodeName(folder_);
    QVERIFY2(::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=64m,mode=0755") == 0,
             "mounting a tmpfs needs the test's own mount namespace (ctest runs it in one)");
    mounted_ = true;
    const QString build = qEnvironmentVariable("QM_BUILD_DIR");
    QVERIFY(QFile::link(build + "/quillomere-filterhost", folder_ + "quillomere-filterhost"));
    QVERIFY(QDir().mkpath(folder_ + "plugins"));
    for (const char* lib : {"chunked", "decompress"})
        QVERIFY(QFile::copy(build + "/plugins/" + lib + ".so", folder_ + "plugins/" + lib + ".so"));
    struct statvfs v {};
    QVERIFY(::statvfs(dir.constData(), &v) == 0);
    QCOMPARE(qint64(v.f_blocks) * qint64(v.f_frsize), VolumeBytes);
}

void TstGzipBomb::cleanupTestCase() {
    if (mounted_)
        ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}

void TstGzipBomb::bombLeavesTheVolumeAsItWas() {
    QTemporaryDir root;
    const QByteArray bomb = gzipOfZeros(qint64(1) << 30);
    QVERIFY(bomb.size() > 100000 && bomb.size() < 4 << 20);
    QVERIFY(writeFile(root.path() + "/bomb.gz", bomb));
    // Sent as a coding of the transfer, which the decompressor undoes.
    Nginx nginx(root.path(), "location = /bomb.gz { add_header Content-Encoding gzip; }");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));

    ErrorRecorder errors;
    Windows w;
    QCOMPARE(pt::entries(PIConfForm->Used), pt::decoderNames());
    const qint64 before = freeBytes(folder_);
    // The free space, watched closely while the download and its filters run: a tenth of
    // the volume stays free all along (less the last buffer written), not only at the end.
    std::atomic<bool> watching{true};
    std::atomic<qint64> leastFree{before};
    std::thread watch([&] {
        while (watching) {
            leastFree = std::min<qint64>(leastFree, freeBytes(folder_));
            ::usleep(100);
        }
    });
    startDownload("http://127.0.0.1/bomb.gz");
    const bool done = completed(120000);
    watching = false;
    watch.join();
    QVERIFY(done);
    QVERIFY(Main->Reader.HeaderText().find("\r\nContent-Encoding: gzip\r\n") != std::string::npos);
    qInfo("least free during the download: %.1f MiB of %lld MiB", leastFree / 1048576.0,
          VolumeBytes >> 20);
    QVERIFY(leastFree >= VolumeBytes / 10 - (1 << 20));
    QCOMPARE(errors.errors, QStringList());
    QVERIFY(readFile(tmpPath()) == bomb);
    // Nothing but the download itself takes room: no partial output is left anywhere.
    QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"plugins", "quillomere-filterhost", "tmp"}));
    QCOMPARE(freeBytes(folder_), before - allocated(tmpPath()));
    // The file's SHA-256 is read in the background: a deleted file keeps its room until
    // that reader has let go of it.
    QVERIFY(
        QTest::qWaitFor([] { return WTD->Sha256->text() != QStringLiteral("computing…"); }, 60000));
    QTest::mouseClick(WTD->CloseWTD, Qt::LeftButton);
    QVERIFY2(!QFile::exists(tmpPath()), "Fermer left the download");
    QCOMPARE(freeBytes(folder_), before);
}

void TstGzipBomb::realPageStillDecompresses() {
    QTemporaryDir root;
    QByteArray page = "<!DOCTYPE html>\n<html><body>\n";
    for (int i = 0; page.size() < 20 << 20; ++i)
        page += "<p>Line " + QByteArray::number(i) + " of a long page, " +
                QByteArray::number(qint64(i) * 7919 % 100003) + " words in.</p>\n";
    page += "</body></html>\n";
    QVERIFY(writeFile(root.path() + "/page.html", page));
    Nginx nginx(root.path(), "gzip on; gzip_min_length 1;");
    QVERIFY2(nginx.ok(), qPrintable(nginx.log()));

    ErrorRecorder errors;
    Windows w;
    startDownload("http://127.0.0.1/page.html");
    QVERIFY(completed(120000));
    QCOMPARE(errors.errors, QStringList());
    QCOMPARE(QByteArray::fromStdString(Main->TransferEncoding), QByteArray("chunked"));
    QVERIFY(readFile(tmpPath()) == page);
}

QTEST_MAIN(TstGzipBomb)
#include "tst_gzip_bomb.moc"
