// Copies that are whole or nothing (platform/filecopy.h), on the real file system:
// with an unnamed temporary file and with a named one, as on file systems without
// O_TMPFILE.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folders.h"
#include "platform/filecopy.h"

namespace {

// A failed check marks the running test as failed but returns only from this helper, so the
// caller's next line still runs. The file is closed on return. An existing file keeps its inode
// and mode, so tests that need certain permission bits set them afterwards.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(data), data.size());
}

// A file that cannot be opened gives a marker instead of an empty array, so a comparison with an
// empty file cannot pass when the file is absent.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Callers that take c_str() from the result may use the pointer only within the same expression,
// as the string is a temporary.
std::string path(const QString& p) {
    return QFile::encodeName(p).toStdString();
}

// Uses lstat, so a symbolic link would be described itself and not followed to its target.
struct stat statOf(const QString& p) {
    struct stat st {};
    (void)::lstat(QFile::encodeName(p).constData(), &st);
    return st;
}

// The text CopyAtomically raised, or "<nothing raised>".
QString raised(const QString& from, const QString& to, qm::CopyMode mode) {
    try {
        qm::CopyAtomically(path(from), path(to), mode);
    } catch (const qm::CopyError& e) {
        // Only CopyError is turned into text; an exception of another type leaves the helper and
        // reaches the test.
        return QString::fromUtf8(e.what());
    }
    return "<nothing raised>";
}

// The umask for one scope.
struct Umask {
    // umask() can only be read by setting it, so the constructor sets the new mask and keeps the
    // old one it returns. The mask belongs to the whole process: files the test itself creates in
    // this scope are masked too.
    mode_t saved;
    explicit Umask(mode_t m) : saved(::umask(m)) {}
    ~Umask() { ::umask(saved); }
};

} // namespace

// Qt Test runs each _data slot before the test of the same name, then that test once per row. A
// test without a _data slot runs once.
class TstFileCopy : public QObject {
    Q_OBJECT
private slots:
    // Runs after every row, failed ones included, so a "named" row does not leave its setting to a
    // later test that chooses none.
    void cleanup() { qm::SetUnnamedTemporaryFiles(true); }
    void newAndReplacedFiles_data();
    void newAndReplacedFiles();
    void privateCopiesReplaceLinks_data();
    void privateCopiesReplaceLinks();
    void sourceMustBeARegularFile_data();
    void sourceMustBeARegularFile();
    void targetFailuresLeaveNothing_data();
    void targetFailuresLeaveNothing();
    void headOfRegularFilesOnly();
};

namespace {

// Every copy test runs with both kinds of temporary file: a row per kind.
QTestData& row(const char* name, bool unnamed) {
    // The flag is already streamed in, so "unnamed" must be the first column a test adds; callers
    // append the remaining columns in order. row("copy", true) is shown as "copy, unnamed".
    return QTest::newRow(QByteArray(name).append(unnamed ? ", unnamed" : ", named").constData())
           << unnamed;
}

void bothTemporaryKinds(const char* name) {
    QTest::addColumn<bool>("unnamed");
    row(name, true);
    row(name, false);
}

// Reads the current row, so it works only in a test whose data has the "unnamed" column, and must
// be called before the first copy.
void useTheRowsTemporaryKind() {
    QFETCH(bool, unnamed);
    qm::SetUnnamedTemporaryFiles(unnamed);
}

} // namespace

void TstFileCopy::newAndReplacedFiles_data() {
    bothTemporaryKinds("copy");
}

void TstFileCopy::newAndReplacedFiles() {
    useTheRowsTemporaryKind();
    QTemporaryDir dir;
    const Umask mask(027);
    const QString from = dir.filePath("tmp");
    QByteArray body(300000, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so misplaced blocks show.
    // Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
    for (int i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    writeFile(from, body);
    QVERIFY(::chmod(path(from).c_str(), 0600) == 0);

    // A new file: what the umask makes of 0666, not the download's 0600.
    qm::CopyAtomically(path(from), path(dir.filePath("new.bin")), qm::CopyMode::Shared);
    QCOMPARE(readFile(dir.filePath("new.bin")), body);
    // 0666 without the bits of 027 is 0640, which differs from the source's 0600.
    QCOMPARE(qmtest::modeOf(dir.filePath("new.bin")), 0640);

    // A replaced file keeps its permission bits, never a set-id bit, and is a new
    // file: a reader that has the old one open, and a hard link to it, keep the old
    // bytes whole.
    const QString old = dir.filePath("old.bin");
    writeFile(old, "the old content, longer than nothing");
    // 0755 is also a mode the umask of 027 would cut to 0750, so the check after the copy shows
    // that the mask is not applied to a replaced file.
    QVERIFY(::chmod(path(old).c_str(), 04755) == 0);
    QVERIFY(::link(path(old).c_str(), path(dir.filePath("hard")).c_str()) == 0);
    QFile reader(old);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    // The open reader and the hard link keep the old inode in use, so the new file cannot be given
    // the same number by chance.
    const ino_t oldInode = statOf(old).st_ino;
    qm::CopyAtomically(path(from), path(old), qm::CopyMode::Shared);
    QCOMPARE(readFile(old), body);
    QCOMPARE(qmtest::modeOf(old), 0755);
    QVERIFY(statOf(old).st_ino != oldInode);
    QCOMPARE(reader.readAll(), QByteArray("the old content, longer than nothing"));
    QCOMPARE(readFile(dir.filePath("hard")), QByteArray("the old content, longer than nothing"));

    // An empty source makes an empty file; a name in the current folder works.
    writeFile(dir.filePath("empty"), {});
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    qm::CopyAtomically("empty", "empty copy", qm::CopyMode::Shared);
    // The current folder is process-wide, so it goes back before the next check can end the test.
    QVERIFY(QDir::setCurrent(cwd));
    QCOMPARE(readFile(dir.filePath("empty copy")), QByteArray());

    // Nothing else was left in the folder.
    QCOMPARE(qmtest::folderEntries(dir.path()),
             QStringList({"empty", "empty copy", "hard", "new.bin", "old.bin", "tmp"}));
}

void TstFileCopy::privateCopiesReplaceLinks_data() {
    bothTemporaryKinds("private");
}

void TstFileCopy::privateCopiesReplaceLinks() {
    useTheRowsTemporaryKind();
    QTemporaryDir dir;
    // With nothing masked, the 0600 expected below can only come from the copy itself.
    const Umask mask(0);
    const QString from = dir.filePath("tmp"), copy = dir.filePath("tmp.html");
    writeFile(from, "<p>page</p>");
    writeFile(dir.filePath("victim"), "the user's own file");
    QVERIFY(::chmod(path(dir.filePath("victim")).c_str(), 0644) == 0);
    // Over a plain file of another mode, a link to the user's file, a link to nowhere.
    for (const QString& at : {QString(), dir.filePath("victim"), dir.filePath("nowhere")}) {
        // Removes the previous round's copy; in the first round there is none, and the result is
        // ignored.
        QFile::remove(copy);
        if (at.isEmpty()) {
            writeFile(copy, "an older copy");
            QVERIFY(::chmod(path(copy).c_str(), 0666) == 0);
        } else {
            QVERIFY(QFile::link(at, copy));
        }
        qm::CopyAtomically(path(from), path(copy), qm::CopyMode::Private);
        // Checked separately because reading follows links: a copy written through the link would
        // show the right content too.
        QVERIFY(!QFileInfo(copy).isSymLink());
        QCOMPARE(qmtest::modeOf(copy), 0600);
        QCOMPARE(readFile(copy), QByteArray("<p>page</p>"));
    }
    QCOMPARE(readFile(dir.filePath("victim")), QByteArray("the user's own file"));
    QCOMPARE(qmtest::modeOf(dir.filePath("victim")), 0644);
    // "nowhere" is not in the list, so nothing was created through the dangling link.
    QCOMPARE(qmtest::folderEntries(dir.path()), QStringList({"tmp", "tmp.html", "victim"}));
}

void TstFileCopy::sourceMustBeARegularFile_data() {
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("said");
    for (const bool unnamed : {true, false}) {
        // The lambda hides the helper of the same name, hence ::row. The reference return type is
        // needed because QTestData cannot be copied.
        const auto row = [&](const char* name) -> QTestData& { return ::row(name, unnamed); };
        // A FIFO with no writer: opening it must not wait for one.
        row("a FIFO") << "fifo"
                      << "\"@/fifo\" is not a regular file";
        row("a link to a file") << "link"
                                << "\"@/link\" is a symbolic link, not a file";
        row("a folder") << "folder"
                        << "\"@/folder\" is not a regular file";
        row("a device") << "/dev/null"
                        << "\"/dev/null\" is not a regular file";
        row("missing") << "missing"
                       << "\"@/missing\" cannot be read: " +
                              QString::fromUtf8(std::strerror(ENOENT));
    }
}

void TstFileCopy::sourceMustBeARegularFile() {
    useTheRowsTemporaryKind();
    QFETCH(QString, source);
    QFETCH(QString, said);
    QTemporaryDir dir;
    writeFile(dir.filePath("file"), "a regular file");
    QVERIFY(::mkfifo(path(dir.filePath("fifo")).c_str(), 0600) == 0);
    QVERIFY(QFile::link(dir.filePath("file"), dir.filePath("link")));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    // The target exists beforehand, so a refused copy must also leave its old content in place.
    writeFile(dir.filePath("target"), "kept");
    const QStringList before = qmtest::folderEntries(dir.path());
    // "/dev/null" stays as it is, while the other sources are names inside the temporary folder.
    // In the expected text, "@" stands for that folder, whose path is known only now.
    if (!source.startsWith('/'))
        source = dir.filePath(source);
    said.replace('@', dir.path());
    for (const auto mode : {qm::CopyMode::Shared, qm::CopyMode::Private})
        QCOMPARE(raised(source, dir.filePath("target"), mode), said);
    QCOMPARE(readFile(dir.filePath("target")), QByteArray("kept"));
    QCOMPARE(qmtest::folderEntries(dir.path()), before);
}

void TstFileCopy::targetFailuresLeaveNothing_data() {
    QTest::addColumn<bool>("unnamed");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("said");
    const auto text = [](int e) { return QString::fromUtf8(std::strerror(e)); };
    for (const bool unnamed : {true, false}) {
        const auto row = [&](const char* name) -> QTestData& { return ::row(name, unnamed); };
        row("a folder at the name") << "@/folder" << text(EISDIR);
        row("a name ending in /") << "@/folder/" << text(EISDIR);
        row("a folder that does not exist")
            << "@/none/x"
            << "the folder \"@/none\" cannot be opened: " + text(ENOENT);
        row("below a file") << "@/file/x"
                            << "the folder \"@/file\" cannot be opened: " + text(ENOTDIR);
        // Root is not held back by permission bits, so this row would not fail for it.
        if (::geteuid() != 0)
            row("a folder the user may not write") << "@/locked/x" << text(EACCES);
    }
}

void TstFileCopy::targetFailuresLeaveNothing() {
    useTheRowsTemporaryKind();
    QFETCH(QString, target);
    QFETCH(QString, said);
    QTemporaryDir dir;
    writeFile(dir.filePath("tmp"), "the download");
    writeFile(dir.filePath("file"), "a file");
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QVERIFY(QDir(dir.path()).mkdir("locked"));
    // 0500 lets the folder be opened and listed but no file be created in it, so the error is
    // EACCES and the listing below still works.
    QVERIFY(::chmod(path(dir.filePath("locked")).c_str(), 0500) == 0);
    const QStringList before = qmtest::folderEntries(dir.path());
    target.replace('@', dir.path());
    said.replace('@', dir.path());
    QCOMPARE(raised(dir.filePath("tmp"), target, qm::CopyMode::Shared), said);
    QCOMPARE(qmtest::folderEntries(dir.path()), before);
    QCOMPARE(qmtest::folderEntries(dir.filePath("folder")), QStringList());
    QCOMPARE(qmtest::folderEntries(dir.filePath("locked")), QStringList());
    QCOMPARE(readFile(dir.filePath("file")), QByteArray("a file"));
}

// Unlike CopyAtomically, ReadRegularHead answers a file it does not read with an empty string and
// no exception. A limit of 4 cuts the ten bytes to "0123"; a limit of 100 returns all ten.
void TstFileCopy::headOfRegularFilesOnly() {
    QTemporaryDir dir;
    writeFile(dir.filePath("file"), "0123456789");
    QVERIFY(::mkfifo(path(dir.filePath("fifo")).c_str(), 0600) == 0);
    QVERIFY(QFile::link(dir.filePath("file"), dir.filePath("link")));
    QCOMPARE(qm::ReadRegularHead(path(dir.filePath("file")), 4), std::string("0123"));
    QCOMPARE(qm::ReadRegularHead(path(dir.filePath("file")), 100), std::string("0123456789"));
    // None of these is read, and the FIFO does not wait for a writer.
    for (const char* other : {"fifo", "link", "missing", ""})
        QCOMPARE(qm::ReadRegularHead(path(dir.filePath(other)), 4), std::string());
}

// No application object is created, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(TstFileCopy)
#include "tst_filecopy.moc"
