// What the first bytes of a file say about it as a plug-in library, in words: every kind
// of file the loader would refuse gets its own reason, and a shared library for this
// machine gets none.
#include <QtTest>
#include <elf.h>
#include <string>

#include "plugins/libraryfile.h"

namespace {

// The first 20 bytes of an ELF file: class, byte order, type and machine.
std::string elf(int bits, bool little, unsigned type, unsigned machine) {
    // Twenty bytes reach just past the machine field: the type is at 16 and 17, the machine at 18
    // and 19. What is not set below stays zero.
    std::string h(20, '\0');
    // The literal is in two parts because E is a hexadecimal digit and would otherwise be taken
    // into the \x7f escape.
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[EI_CLASS] = char(bits == 64 ? ELFCLASS64 : ELFCLASS32);
    h[EI_DATA] = char(little ? ELFDATA2LSB : ELFDATA2MSB);
    h[EI_VERSION] = EV_CURRENT;
    // Stores 16 bits in the byte order the header declares: ET_DYN, which is 3, becomes 03 00 in a
    // little-endian file and 00 03 in a big-endian one.
    const auto put = [&](std::size_t at, unsigned v) {
        h[at + (little ? 0 : 1)] = char(v & 0xff);
        h[at + (little ? 1 : 0)] = char(v >> 8);
    };
    put(16, type);
    put(18, machine);
    return h;
}

// The side every row is compared with is a fixed x86-64 header rather than the running program, so
// the expected words do not depend on where the test runs.
const qm::ElfHeader Self = qm::ReadElfHeader(elf(64, true, ET_DYN, EM_X86_64));

} // namespace

class TstLibraryFile : public QObject {
    Q_OBJECT
private slots:
    void reasons_data();
    void reasons();
    void filesOnDisk();
};

void TstLibraryFile::reasons_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("why");
    auto row = [](const char* name, const std::string& h, const char* why) {
        QTest::newRow(name) << QByteArray::fromStdString(h) << QString(why);
    };
    // An empty reason means that nothing speaks against loading the file.
    row("a shared library for this machine", elf(64, true, ET_DYN, EM_X86_64), "");
    row("text", "this is not a library, just text", "it is not an ELF shared library");
    row("nothing", "", "it is not an ELF shared library");
    row("the magic alone",
        "\x7f"
        "ELF",
        "it is not an ELF shared library");
    // With 19 bytes the machine field is cut in half, so even a correct beginning does not count
    // as a header.
    row("cut in its header", elf(64, true, ET_DYN, EM_X86_64).substr(0, 19),
        "it is not an ELF shared library");
    std::string badClass = elf(64, true, ET_DYN, EM_X86_64);
    badClass[EI_CLASS] = 3;
    row("a class that does not exist", badClass, "it is not an ELF shared library");
    std::string badOrder = elf(64, true, ET_DYN, EM_X86_64);
    badOrder[EI_DATA] = 0;
    row("no byte order", badOrder, "it is not an ELF shared library");
    row("another machine", elf(64, true, ET_DYN, EM_AARCH64),
        "it is built for another architecture (AArch64), not for x86-64");
    // EM_S390 is 22, stored here as 00 16. Read in the wrong order it would be 5632 and no longer
    // have a name.
    row("another machine, big-endian", elf(64, false, ET_DYN, EM_S390),
        "it is built for another architecture (IBM Z), not for x86-64");
    // The machine number matches, so only the byte order tells this file apart, and the reason has
    // to mention it.
    row("this machine, big-endian", elf(64, false, ET_DYN, EM_X86_64),
        "it is built for another architecture (x86-64, big-endian), not for x86-64");
    // This file differs in both machine and class, and the machine decides the wording. The x32
    // row below has the same machine number, so there the class is the reason.
    row("32-bit x86", elf(32, true, ET_DYN, EM_386),
        "it is built for another architecture (x86 (32-bit)), not for x86-64");
    row("32-bit for this machine (x32)", elf(32, true, ET_DYN, EM_X86_64),
        "it is a 32-bit library, and Quillomere is 64-bit");
    // 0x7777 is 30583; a machine without a name is reported by its decimal number.
    row("an unknown machine", elf(64, true, ET_DYN, 0x7777),
        "it is built for another architecture (machine 30583), not for x86-64");
    row("a program", elf(64, true, ET_EXEC, EM_X86_64), "it is a program, not a shared library");
    row("an object file", elf(64, true, ET_REL, EM_X86_64),
        "it is an object file, not a shared library");
    row("a core dump", elf(64, true, ET_CORE, EM_X86_64),
        "it is a core dump, not a shared library");
    // 0xfe01 is 254 * 256 + 1 = 65025. Its high byte is negative as a signed char, so the reader
    // must widen it as unsigned to arrive at this number.
    row("an unknown type", elf(64, true, 0xfe01, EM_X86_64),
        "it is not a shared library (ELF type 65025)");
}

void TstLibraryFile::reasons() {
    QFETCH(QByteArray, header);
    // If the reference header itself were not recognised, the comparisons below would say nothing
    // about the rows.
    QFETCH(QString, why);
    QVERIFY(Self.elf);
    const qm::ElfHeader h = qm::ReadElfHeader(header.toStdString());
    QCOMPARE(QString::fromStdString(qm::WhyNotLoadable(h, Self)), why);
}

// Against the running program: a library it could load, a file that is not there, and a
// folder.
void TstLibraryFile::filesOnDisk() {
    // This overload takes a path and reads the file itself. The folder macro is joined to the name
    // as a string literal, so it has to end with a slash.
    QCOMPARE(qm::WhyNotLoadable(std::string(QM_TEST_PLUGIN_DIR "alpha.so")), std::string());
    QCOMPARE(qm::WhyNotLoadable(std::string(QM_TEST_PLUGIN_DIR "no-such-file.so")),
             std::string("it cannot be read (No such file or directory)"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string folder = dir.path().toStdString();
    // The folder exists, so the system's own words for a folder are expected, not those for a
    // missing file.
    QCOMPARE(qm::WhyNotLoadable(folder), std::string("it cannot be read (Is a directory)"));
}

QTEST_APPLESS_MAIN(TstLibraryFile)
#include "tst_libraryfile.moc"
