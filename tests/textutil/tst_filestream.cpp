// The output stream of a download and the program's folder.
#include <QtTest>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "pathfixtures.h"
#include "platform/errors.h"
#include "textutil/progdir.h"

namespace fs = std::filesystem;

namespace {

// Set by main before any slot runs, because a slot is called without the command line.
// programDirIsTheExecutablesFolder fails when it is still null.
const char* argv0 = nullptr;

// Opens the file anew, so it sees only what a stream under test has already handed to the system,
// even while that stream is open. A file that cannot be opened also reads as empty.
QByteArray readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// next line of a test looks at it.
void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The mask keeps the permission bits and drops the file type. On failure it gives ~0u, which no
// masked mode can equal, so a missing file never passes for one with the right mode. stat follows
// links.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

// Runs f, which must raise qm::InOutError with the given system error number.
template <class F> int raisedCode(F f) {
    try {
        f();
    } catch (const qm::InOutError& e) {
        return e.code();
    }
    // No error was raised. 0 differs from each code the tests expect, so the comparison at the
    // caller fails. Exceptions of other types pass through.
    return 0;
}

} // namespace

// Qt Test calls init before and cleanup after every test function, and for each row of a table, so
// files left by one case are never met by the next.
class TstFileStream : public QObject {
    Q_OBJECT
    fs::path start_;
    // The case's own temporary folder; the files a test makes go under it.
    fs::path ws_;

private slots:
    void init();
    void cleanup();

    void writeStringAtThePosition();
    void createEmptiesAndRestricts();
    void createDoesNotFollowLinks();
    void heldFileKeepsItsBytes();
    void failingWriteRaises();
    void createRefusesWhatIsNoFile_data();
    void createRefusesWhatIsNoFile();
    void programDirIsTheExecutablesFolder();
    void dataDirIsTheUsersOwnFolder_data();
    void dataDirIsTheUsersOwnFolder();
};

void TstFileStream::init() {
    start_ = fs::current_path();
    // mkdtemp wants the six X at the end and writes the chosen name over them in place, so ws_ is
    // taken from tmpl only after the call.
    std::string tmpl = (start_ / "ws.XXXXXX").string();
    QVERIFY(::mkdtemp(tmpl.data()));
    ws_ = tmpl;
}

void TstFileStream::cleanup() {
    // With an error code, remove_all reports a failed removal without throwing out of the slot.
    std::error_code ec;
    fs::remove_all(ws_, ec);
}

void TstFileStream::writeStringAtThePosition() {
    const fs::path path = ws_ / "tmp";
    // The stream stays open through all the checks, so each readAll also shows that WriteString
    // does not hold bytes back until closing.
    TExtFileStream out(path, qm::FileStream::Mode::Create);
    WriteString(out, "abc");
    QCOMPARE(out.Position(), std::int64_t{3});
    QCOMPARE(readAll(path), QByteArray("abc"));
    WriteString(out, "de");
    QCOMPARE(out.Position(), std::int64_t{5});
    QCOMPARE(readAll(path), QByteArray("abcde"));

    WriteString(out, "");
    QCOMPARE(out.Position(), std::int64_t{5});
    QCOMPARE(out.Size(), std::int64_t{5});

    // Every byte value once, zero, CR and LF included: none may be translated or end the text
    // early.
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i)
        every[i] = static_cast<char>(i);
    WriteString(out, every);
    QCOMPARE(out.Position(), std::int64_t{5 + 256});
    QCOMPARE(readAll(path), QByteArray("abcde") + QByteArray::fromStdString(every));

    // Each write lands at the position, not at the end.
    out.Seek(1);
    // The explicit length 2 keeps the zero byte. From offset 1 the two bytes replace "bc", so
    // "abcde" becomes a, X, zero, d, e, and the sixth byte is the zero that opens the 256 values.
    // The size stays 261.
    WriteString(out, std::string("X\0", 2));
    QCOMPARE(out.Position(), std::int64_t{3});
    QCOMPARE(readAll(path).left(6), QByteArray("aX\0de\0", 6));
    QCOMPARE(out.Size(), std::int64_t{5 + 256});
}

void TstFileStream::createEmptiesAndRestricts() {
    const fs::path old = ws_ / "old";
    writeAll(old, "previous body");
    // Starts from a mode other than 0600, so the check below shows that an existing file is
    // restricted too, not just a new one.
    fs::permissions(old, fs::perms(0644));
    {
        TExtFileStream out(old, qm::FileStream::Mode::Create);
        QCOMPARE(out.Size(), std::int64_t{0});
        // Emptied by the opening itself, before anything is written.
        QCOMPARE(readAll(old), QByteArray());
        WriteString(out, "new");
    }
    QCOMPARE(readAll(old), QByteArray("new"));
    QCOMPARE(modeOf(old), 0600u);

    const fs::path fresh = ws_ / "fresh";
    // With no umask in force, the 0600 below can only come from the mode the stream asks for. The
    // mask belongs to the whole process, so it is put back before the check, which may return
    // early.
    const mode_t mask = ::umask(0);
    { TExtFileStream out(fresh, qm::FileStream::Mode::Create); }
    ::umask(mask);
    QCOMPARE(modeOf(fresh), 0600u);
}

void TstFileStream::createDoesNotFollowLinks() {
    const fs::path target = ws_ / "target";
    writeAll(target, "keep");
    const unsigned targetMode = modeOf(target);
    fs::create_symlink(target, ws_ / "link");
    // A link to a name that does not exist: an opening that followed it would create "nowhere",
    // which the last check rules out.
    fs::create_symlink(ws_ / "nowhere", ws_ / "dangling");

    // ELOOP is what open reports for a link when told not to follow one.
    QCOMPARE(raisedCode([&] { TExtFileStream s(ws_ / "link", qm::FileStream::Mode::Create); }),
             ELOOP);
    QCOMPARE(readAll(target), QByteArray("keep"));
    QCOMPARE(modeOf(target), targetMode);
    QCOMPARE(raisedCode([&] { TExtFileStream s(ws_ / "dangling", qm::FileStream::Mode::Create); }),
             ELOOP);
    QVERIFY(!fs::exists(ws_ / "nowhere"));
}

void TstFileStream::heldFileKeepsItsBytes() {
    // A second stream on a file another one holds fails, and takes nothing from it.
    const fs::path path = ws_ / "tmp";
    {
        TExtFileStream first(path, qm::FileStream::Mode::Create);
        WriteString(first, "body");
        QCOMPARE(raisedCode([&] { TExtFileStream second(path, qm::FileStream::Mode::Create); }),
                 EWOULDBLOCK);
        // The second opening must fail before it empties the file; otherwise "body" would be gone
        // here.
        QCOMPARE(readAll(path), QByteArray("body"));
        WriteString(first, "!");
    }
    QCOMPARE(readAll(path), QByteArray("body!"));
    // The first stream ended with its block, and its hold with it, so the same path opens again
    // and is emptied.
    TExtFileStream again(path, qm::FileStream::Mode::Create);
    QCOMPARE(again.Size(), std::int64_t{0});
}

void TstFileStream::failingWriteRaises() {
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
    const unsigned mode = modeOf("/dev/full");
    {
        TExtFileStream full("/dev/full", qm::FileStream::Mode::Create);
        WriteString(full, ""); // nothing to write, nothing fails
        try {
            WriteString(full, "abc");
            QFAIL("no error raised");
        } catch (const qm::InOutError& e) {
            QCOMPARE(e.code(), ENOSPC);
            // With ENOSPC as 28 the text reads "Erreur E/S 28 : No space left on device
            // (/dev/full)". The system's part comes from strerror, so it follows the C library.
            QCOMPARE(QByteArray(e.what()), QByteArray("Erreur E/S ") + QByteArray::number(ENOSPC) +
                                               " : " + std::strerror(ENOSPC) + " (/dev/full)");
        }
    }
    // A device is written as it is: its mode is not the stream's to change.
    QCOMPARE(modeOf("/dev/full"), mode);
}

// ENXIO and EISDIR are what open itself gives on Linux for a socket and for a folder opened for
// writing.
void TstFileStream::createRefusesWhatIsNoFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    QTest::newRow("FIFO") << "fifo" << EINVAL;
    QTest::newRow("socket") << "socket" << ENXIO;
    QTest::newRow("folder") << "folder" << EISDIR;
}

void TstFileStream::createRefusesWhatIsNoFile() {
    // Refused at once, without waiting for a peer, and left where it is.
    QFETCH(QString, kind);
    QFETCH(int, code);
    const fs::path path = ws_ / "tmp";
    int listener = -1;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "socket") {
        listener = qmtest::listenAt(path);
        QVERIFY(listener >= 0);
    } else {
        fs::create_directory(path);
    }
    // Looks at the entry itself without following links; if it were removed or replaced, the type
    // after the attempt would differ.
    const fs::file_type before = fs::symlink_status(path).type();
    QCOMPARE(raisedCode([&] { TExtFileStream s(path, qm::FileStream::Mode::Create); }), code);
    QCOMPARE(fs::symlink_status(path).type(), before);
    if (listener >= 0)
        ::close(listener);
}

void TstFileStream::programDirIsTheExecutablesFolder() {
    char resolved[PATH_MAX];
    // realpath makes argv0 absolute and resolves links, so /build/tests/tst gives the folder
    // "/build/tests/", with its closing slash.
    QVERIFY(argv0 && ::realpath(argv0, resolved));
    const std::string folder = fs::path(resolved).parent_path().string() + "/";
    QCOMPARE(QByteArray::fromStdString(ProgramDir()), QByteArray::fromStdString(folder));
}

void TstFileStream::dataDirIsTheUsersOwnFolder_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QByteArray>("cacheHome"); // XDG_CACHE_HOME; "-" for not set
    QTest::addColumn<QString>("expected");     // "itself", or the cache folder under ws_
    QTest::newRow("own folder") << "own" << QByteArray("/cache") << "itself";
    QTest::newRow("another user's folder")
        << "foreign" << QByteArray("/cache home/deeper") << "cache home/deeper/quillomere/";
    QTest::newRow("own folder that cannot be written")
        << "read-only" << QByteArray("/cache") << "cache/quillomere/";
    QTest::newRow("cache home not set")
        << "foreign" << QByteArray("-") << "home/.cache/quillomere/";
    QTest::newRow("relative cache home is ignored")
        << "foreign" << QByteArray("relative") << "home/.cache/quillomere/";
}

void TstFileStream::dataDirIsTheUsersOwnFolder() {
    QFETCH(QString, folder);
    QFETCH(QByteArray, cacheHome);
    QFETCH(QString, expected);
    const bool root = ::geteuid() == 0;
    const std::string own = (ws_ / "program").string() + "/";
    fs::create_directory(own);
    // Root hands a folder to nobody; anyone else has one of root's.
    const std::string dir = folder == "foreign" && !root ? std::string("/") : own;
    if (folder == "foreign" && root) {
        QCOMPARE(::chown(dir.c_str(), 65534, 65534), 0);
    } else if (folder == "read-only") {
        // Skips before the environment and the umask are touched, so there is nothing to restore.
        if (root)
            QSKIP("root may write in any folder");
        fs::permissions(dir, fs::perms(0555));
    }
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // qgetenv gives an empty value both for an unset variable and for an empty one; this flag
    // tells them apart when restoring.
    const bool hadCache = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("HOME", QByteArray::fromStdString((ws_ / "home").string()));
    if (cacheHome == "-")
        qunsetenv("XDG_CACHE_HOME");
    else if (cacheHome.startsWith('/'))
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(ws_.string()) + cacheHome);
    else
        qputenv("XDG_CACHE_HOME", cacheHome);
    // Even a umask that takes the owner's bits leaves the folders usable by their owner.
    const mode_t mask = ::umask(0777);
    // Results are only stored here. The umask and the environment are restored before the first
    // check, as a failing QCOMPARE returns at once and would leave them changed for later rows.
    const std::string got = DataDirFor(dir);
    // Found again, not made again.
    const std::string again = DataDirFor(dir);
    ::umask(mask);
    qputenv("HOME", savedHome);
    if (hadCache)
        qputenv("XDG_CACHE_HOME", savedCache);
    else
        qunsetenv("XDG_CACHE_HOME");
    fs::permissions(ws_ / "program", fs::perms(0700));

    if (expected == "itself") {
        QCOMPARE(QByteArray::fromStdString(got), QByteArray::fromStdString(dir));
        QCOMPARE(again, got);
        QVERIFY(!fs::exists(ws_ / "cache"));
        return;
    }
    // The closing slash makes the first parent_path the quillomere folder itself; the loop then
    // climbs through "deeper" and "cache home", for example, and stops at ws_.
    const fs::path cache = ws_ / expected.toStdString();
    QCOMPARE(QByteArray::fromStdString(got), QByteArray::fromStdString(cache.string()));
    // Each folder made on the way is the user's alone.
    for (fs::path p = cache.parent_path(); p != ws_; p = p.parent_path())
        QCOMPARE(modeOf(p), 0700u);
    QCOMPARE(again, got);
}

// Written out instead of a QTEST macro so that argv[0] can be kept. qExec returns the number of
// failures, which becomes the exit status.
int main(int argc, char** argv) {
    argv0 = argv[0];
    TstFileStream test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filestream.moc"
