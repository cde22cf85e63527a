// Making way for a download's file: what is removed, what is moved aside and kept whole,
// what is never followed, and what the user is told.
#include <QtTest>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "download/outputpath.h"
#include "pathfixtures.h"
#include "platform/errors.h"
#include "result/ownedfiles.h"

namespace fs = std::filesystem;
using qmtest::present;
using qmtest::readAll;
using qmtest::writeAll;

// Puts one kind of thing after another at a path in a real folder, has qm::MakeWayForOutput clear
// it, then checks both the disk and the note for the user. init gives each test function, and each
// data row, a fresh folder in ws_; cleanup closes the socket and deletes the folder, even after a
// failed check has ended the test early. makesWay_data names the thing and the note expected, and
// makesWay builds it and compares. The other tests cover the search for a free set-aside name and
// the errors raised.
class TstOutputPath : public QObject {
    Q_OBJECT
    fs::path ws_;
    int listener_ = -1;

private slots:
    void init();
    void cleanup();
    void makesWay_data();
    void makesWay();
    void movedAsideToAFreeName();
    void noFreeNameRaisesAndMovesNothing();
    void unreadableFolderRaises();
};

void TstOutputPath::init() {
    std::string tmpl = (fs::current_path() / "ws.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    QVERIFY(::mkdtemp(tmpl.data()));
    ws_ = tmpl;
}

void TstOutputPath::cleanup() {
    if (listener_ >= 0)
        ::close(listener_);
    // The same object serves the next row, which must not close this descriptor number again: it
    // may belong to something else by then.
    listener_ = -1;
    std::error_code ec;
    // With an error_code these calls report failure instead of throwing out of the slot.
    fs::permissions(ws_, fs::perms::owner_all, ec);
    fs::remove_all(ws_, ec);
}

void TstOutputPath::makesWay_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("note"); // with %1 for the path, %2 for the new name
    QTest::newRow("nothing") << "nothing"
                             << "";
    QTest::newRow("this run's download") << "ours"
                                         << "";
    // Nothing registers this file with RunFiles; only its shape tells it apart: owner-only rights
    // and a single link.
    QTest::newRow("an earlier run's download") << "earlier"
                                               << "";
    QTest::newRow("the user's own file") << "file"
                                         << "a file the program did not make found at %1 was "
                                            "moved to %2";
    QTest::newRow("this run's, written to since") << "changed"
                                                  << "a file the program did not make found at "
                                                     "%1 was moved to %2";
    QTest::newRow("private, with a second link") << "hardlink"
                                                 << "a file the program did not make found at "
                                                    "%1 was moved to %2";
    QTest::newRow("link to a file") << "link"
                                    << "a link found at %1 was removed (what it "
                                       "pointed to is untouched)";
    QTest::newRow("link to a folder") << "dirlink"
                                      << "a link found at %1 was removed (what it "
                                         "pointed to is untouched)";
    QTest::newRow("dangling link") << "dangling"
                                   << "a link found at %1 was removed (what it "
                                      "pointed to is untouched)";
    QTest::newRow("FIFO") << "fifo"
                          << "a pipe found at %1 was removed";
    QTest::newRow("socket") << "socket"
                            << "a socket found at %1 was removed";
    QTest::newRow("folder with a file") << "folder"
                                        << "a folder found at %1 was moved to %2";
    QTest::newRow("device") << "device"
                            << "a device found at %1 was moved to %2";
}

// An unknown kind would fall through the chain and act like "nothing", so a new row needs its own
// branch here.
void TstOutputPath::makesWay() {
    QFETCH(QString, kind);
    QFETCH(QString, note);
    const fs::path path = ws_ / "tmp";
    const fs::path elsewhere = ws_ / "elsewhere";
    fs::create_directory(elsewhere);
    // The witness: target of the link rows, and read again at the end in each row.
    writeAll(elsewhere / "file", "the user's");
    if (kind == "ours" || kind == "changed") {
        writeAll(path, "earlier body");
        qm::RunFiles().Made(path);
        // The edit comes after Made and has another length, so the file no longer matches what was
        // registered.
        if (kind == "changed")
            writeAll(path, "the user's edit of it, a little longer");
    } else if (kind == "earlier") {
        writeAll(path, "earlier body");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    } else if (kind == "file") {
        writeAll(path, "the user's");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    } else if (kind == "hardlink") {
        writeAll(path, "kept under the other name");
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        // Rights are the same as in the "earlier" row; the link count of 2 is the only difference,
        // and it turns silent removal into a move.
        fs::create_hard_link(path, elsewhere / "other name");
    } else if (kind == "link") {
        fs::create_symlink(elsewhere / "file", path);
    } else if (kind == "dirlink") {
        fs::create_directory_symlink(elsewhere, path);
    } else if (kind == "dangling") {
        fs::create_symlink(ws_ / "nowhere", path);
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "socket") {
        // listenAt gives -1 when the path does not fit in a socket address, so a very deep working
        // folder fails this row.
        listener_ = qmtest::listenAt(path);
        QVERIFY(listener_ >= 0);
    } else if (kind == "folder") {
        fs::create_directory(path);
        writeAll(path / "inside", "the user's");
    } else if (kind == "device") {
        // The null device's numbers: nothing is lost if it were opened.
        if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device needs privileges");
    }
    // Taken without following links, to show later that the thing itself was renamed: a device is
    // still a device, not a copy of its content.
    const fs::file_type before = fs::symlink_status(path).type();

    const qm::OutputPathCleared cleared = qm::MakeWayForOutput(path);
    QVERIFY(!present(path));
    // Plain replacement, because arg() warns when a text lacks the place marker, as the empty and
    // the "removed" notes do.
    const QString expected = QString(note)
                                 .replace("%1", QString::fromStdString(path.string()))
                                 .replace("%2", QString::fromStdString(cleared.movedTo));
    QCOMPARE(QString::fromStdString(qm::ClearedNote(path, cleared)), expected);

    const bool moved = kind == "folder" || kind == "device" || kind == "file" ||
                       kind == "changed" || kind == "hardlink";
    QCOMPARE(cleared.movedTo.empty(), !moved);
    if (moved) {
        // The folder is fresh, so the first number tried is free.
        QCOMPARE(cleared.movedTo, path.string() + ".set-aside-1");
        QCOMPARE(fs::symlink_status(cleared.movedTo).type(), before);
        if (kind == "folder")
            QCOMPARE(readAll(fs::path(cleared.movedTo) / "inside"), QByteArray("the user's"));
        if (kind == "file")
            QCOMPARE(readAll(cleared.movedTo), QByteArray("the user's"));
    }
    // Nothing reached through a link was touched.
    QCOMPARE(readAll(elsewhere / "file"), QByteArray("the user's"));
    if (kind == "hardlink")
        QCOMPARE(readAll(elsewhere / "other name"), QByteArray("kept under the other name"));
    // A dangling link that was followed when opened for writing would have created its target.
    QVERIFY(!present(ws_ / "nowhere"));
    // The way stays made: nothing but the moved-aside name is new.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(ws_))
        ++entries;
    // "elsewhere" is there in each row; a moved thing adds its set-aside name. So "folder" leaves
    // 2 entries and "fifo" leaves 1.
    QCOMPARE(entries, moved ? 2 : 1);
}

void TstOutputPath::movedAsideToAFreeName() {
    // Earlier set-aside names, of any kind, are never replaced: not even an empty folder,
    // which a plain rename of a folder would take.
    const fs::path path = ws_ / "tmp";
    fs::create_directory(path);
    writeAll(path / "third", "3");
    fs::create_directory(ws_ / "tmp.set-aside-1");
    writeAll(ws_ / "tmp.set-aside-2", "2");
    // A check that follows links would take this name for free, since the target does not exist.
    fs::create_symlink(ws_ / "nowhere", ws_ / "tmp.set-aside-3");

    const qm::OutputPathCleared cleared = qm::MakeWayForOutput(path);
    // Numbers 1 to 3 are taken by a folder, a file and a dangling link, so 4 is the first free
    // one.
    QCOMPARE(cleared.movedTo, path.string() + ".set-aside-4");
    QCOMPARE(readAll(ws_ / "tmp.set-aside-4" / "third"), QByteArray("3"));
    QVERIFY(fs::is_empty(ws_ / "tmp.set-aside-1"));
    QCOMPARE(readAll(ws_ / "tmp.set-aside-2"), QByteArray("2"));
    QVERIFY(fs::is_symlink(ws_ / "tmp.set-aside-3"));
    QVERIFY(!present(path));
}

void TstOutputPath::noFreeNameRaisesAndMovesNothing() {
    // The search for a free name is bounded: a folder full of them ends it with an error.
    const fs::path path = ws_ / "tmp";
    fs::create_directory(path);
    // Takes 1 to 1000 and leaves 1001 free; the last check shows that the search stopped before
    // it.
    for (int n = 1; n <= 1000; ++n)
        writeAll(ws_ / ("tmp.set-aside-" + std::to_string(n)), "");
    try {
        qm::MakeWayForOutput(path);
        QFAIL("no error raised");
    } catch (const qm::InOutError& e) {
        QCOMPARE(e.code(), EEXIST);
    }
    // The error must leave the folder where it was.
    QVERIFY(fs::is_directory(path));
    QVERIFY(!present(ws_ / "tmp.set-aside-1001"));
}

void TstOutputPath::unreadableFolderRaises() {
    // A folder that cannot be searched: the way cannot be made, and that is said.
    if (::geteuid() == 0)
        QSKIP("root searches any folder");
    const fs::path folder = ws_ / "closed";
    fs::create_directory(folder);
    // Without the search right, even looking up a name inside the folder fails with EACCES.
    fs::permissions(folder, fs::perms::none);
    try {
        qm::MakeWayForOutput((folder / "tmp").string());
        QFAIL("no error raised");
    } catch (const qm::InOutError& e) {
        QCOMPARE(e.code(), EACCES);
        // The message has to name the path, not only the reason.
        QVERIFY(QByteArray(e.what()).contains("closed/tmp"));
    }
    // cleanup restores the rights of ws_ alone, so this folder gets its own back here.
    fs::permissions(folder, fs::perms::owner_all);
}

QTEST_GUILESS_MAIN(TstOutputPath)
#include "tst_outputpath.moc"
