// Where the shipped filters write their new file, watched with inotify on the download's
// folder: an unnamed file that gets a name only when it is complete, right before it
// takes the download's place; and, where /proc is missing (so an unnamed file cannot be
// linked), a hidden named file removed on every path. Either way only "tmp" is left.
// /proc is hidden by a tmpfs mounted over it in this test's own mount namespace.
#include <QTemporaryDir>
#include <QtTest>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include "deflate.h"
#include "filterlib.h"

using qmtest::FilterArgs;
using qmtest::gzipOf;
using qmtest::PlugIn;

namespace {

// The names created in a folder and removed from it, in order, as inotify saw them.
class Watch {
public:
    explicit Watch(const QString& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(dir).constData(),
                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    }
    ~Watch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // "+name" created (or moved in), "-name" removed (or moved away), since the last call.
    QStringList events() {
        QStringList out;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                const QString name = e->len ? QFile::decodeName(e->name) : QString();
                out << ((e->mask & (IN_CREATE | IN_MOVED_TO)) ? "+" : "-") + name;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return out;
    }

private:
    int fd_ = -1;
};

// A hidden name of the filters' form, beside "tmp".
bool isHiddenTemp(const QString& event) {
    static const QRegularExpression form("^[+-]\\.tmp\\.[A-Za-z0-9]{6}$");
    return form.match(event).hasMatch();
}

} // namespace

class TstFilterTempFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void newFileHasANameOnlyWhenComplete_data();
    void newFileHasANameOnlyWhenComplete();

private:
    QByteArray text_;
};

void TstFilterTempFiles::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("QM_BUILD_DIR"), "run through ctest");
    for (int i = 0; i < 20000; ++i)
        text_ += "line " + QByteArray::number(i) + " of the body\n";
}

void TstFilterTempFiles::newFileHasANameOnlyWhenComplete_data() {
    QTest::addColumn<bool>("procHidden");
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("decoded");
    const QByteArray gz = gzipOf(text_);
    const QByteArray chunked =
        QByteArray::number(text_.size(), 16) + "\r\n" + text_ + "\r\n0\r\n\r\n";
    const QByteArray coded = "Content-Encoding: gzip\r\n";
    const QByteArray framed = "Transfer-Encoding: chunked\r\n";
    for (const bool hidden : {false, true}) {
        const char* mode = hidden ? "no /proc" : "unnamed";
        QTest::addRow("%s: gzip decoded", mode)
            << hidden << QByteArray("decompress") << gz << coded << true;
        QTest::addRow("%s: gzip cut short", mode)
            << hidden << QByteArray("decompress") << gz.left(gz.size() / 2) << coded << false;
        QTest::addRow("%s: over the limit", mode)
            << hidden << QByteArray("decompress") << gzipOf(QByteArray(3 << 20, 'z')) << coded
            << false;
        QTest::addRow("%s: chunks decoded", mode)
            << hidden << QByteArray("chunked") << chunked << framed << true;
        QTest::addRow("%s: chunks cut short", mode)
            << hidden << QByteArray("chunked") << chunked.left(chunked.size() - 3) << framed
            << false;
    }
}

void TstFilterTempFiles::newFileHasANameOnlyWhenComplete() {
    QFETCH(bool, procHidden);
    QFETCH(QByteArray, plugin);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, fields);
    QFETCH(bool, decoded);
    QTemporaryDir dir;
    const QString file = dir.filePath("tmp");
    QVERIFY(qmtest::writeFile(file, input));
    PlugIn p(PlugIn::shipped(plugin.constData()));
    QVERIFY2(p.ok(), qPrintable(p.error()));
    FilterArgs args = qmtest::withFields(fields, plugin == "chunked" ? "chunked" : "");
    args.tags = 2; // MiB at most, for the decompressor

    bool hiding = false;
    const auto unhide = [&] {
        if (hiding)
            ::umount2("/proc", MNT_DETACH);
        hiding = false;
    };
    const auto restore = qScopeGuard(unhide);
    if (procHidden) {
        QVERIFY2(::mount("tmpfs", "/proc", "tmpfs", 0, "size=1m") == 0,
                 "hiding /proc needs the test's own mount namespace (ctest runs it in one)");
        hiding = true;
        QVERIFY(!QFileInfo::exists("/proc/self/fd"));
    }
    Watch watch(dir.path());
    QVERIFY(watch.ok());
    const qmtest::Report report = p.run(file, args);
    const QStringList events = watch.events();
    unhide();

    QCOMPARE(report.removed != 0, decoded);
    QCOMPARE(qmtest::readFile(file) != input, decoded);
    QCOMPARE(qmtest::entries(dir.path()), QStringList{"tmp"});
    QStringList hidden;
    for (const QString& e : events)
        if (e != "+tmp" && e != "-tmp")
            hidden << e;
    for (const QString& e : hidden)
        QVERIFY2(isHiddenTemp(e), qPrintable(events.join(' ')));
    if (!procHidden && !decoded) {
        // Nothing of an unfinished new file ever had a name.
        QVERIFY2(hidden.isEmpty(), qPrintable(events.join(' ')));
    } else {
        // One hidden name, made and gone: given to the finished file (or, without /proc,
        // held from the start), exchanged with "tmp" on the way, and removed.
        QVERIFY2(!hidden.isEmpty() && hidden.size() % 2 == 0, qPrintable(events.join(' ')));
        for (qsizetype i = 0; i < hidden.size(); ++i) {
            QCOMPARE(hidden[i].mid(1), hidden[0].mid(1));
            QCOMPARE(hidden[i][0], QChar(i % 2 == 0 ? '+' : '-'));
        }
    }
}

QTEST_GUILESS_MAIN(TstFilterTempFiles)
#include "tst_filter_tempfiles.moc"
