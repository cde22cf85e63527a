/*
 * Judges from the first bytes of a file whether it could be a library for the running process, and
 * words the reason when it could not. The path overload of WhyNotLoadable reads the start of the
 * file, ReadElfHeader turns the bytes into fields, and the header overload compares them with the
 * fields of the running executable. An empty result means that no objection was found in the
 * header, not that loading will succeed.
 */
#include "plugins/libraryfile.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace qm {

namespace {

constexpr std::size_t HeaderBytes = 20; // e_ident, e_type, e_machine

// Joins two bytes in the file's byte order, whatever the order of the machine running this: 3E 00
// read as little-endian and 00 3E read as big-endian both give 62. The casts keep bytes of 0x80
// and above from turning negative.
unsigned half(std::string_view b, std::size_t at, bool little) {
    const unsigned lo = static_cast<unsigned char>(b[at + (little ? 0 : 1)]);
    const unsigned hi = static_cast<unsigned char>(b[at + (little ? 1 : 0)]);
    return lo | hi << 8;
}

// The first bytes of a file, or the system's words for why it cannot be read.
bool readStart(const char* path, std::string& bytes, std::string& error) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    char buf[64];
    ssize_t n;
    do
        n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int readError = errno;
    ::close(fd);
    if (n < 0) {
        error = std::strerror(readError);
        return false;
    }
    bytes.assign(buf, static_cast<std::size_t>(n));
    return true;
}

} // namespace

ElfHeader ReadElfHeader(std::string_view b) {
    ElfHeader h;
    // The length is tested first, so the fixed offsets below, up to byte 19, are in range. The
    // literal is split because the E of ELF would otherwise be read as another hex digit of the
    // escape.
    if (b.size() < HeaderBytes || b.substr(0, 4) != "\x7f"
                                                    "ELF")
        return h;
    const unsigned char cls = static_cast<unsigned char>(b[EI_CLASS]);
    const unsigned char data = static_cast<unsigned char>(b[EI_DATA]);
    if ((cls != ELFCLASS32 && cls != ELFCLASS64) || (data != ELFDATA2LSB && data != ELFDATA2MSB))
        return h;
    h.elf = true;
    h.bits = cls == ELFCLASS64 ? 64 : 32;
    h.little = data == ELFDATA2LSB;
    h.type = half(b, 16, h.little);
    h.machine = half(b, 18, h.little);
    return h;
}

std::string MachineName(unsigned machine) {
    switch (machine) {
    case EM_386:
        return "x86 (32-bit)";
    case EM_X86_64:
        return "x86-64";
    case EM_ARM:
        return "ARM (32-bit)";
    case EM_AARCH64:
        return "AArch64";
    case EM_RISCV:
        return "RISC-V";
    case EM_PPC:
        return "PowerPC";
    case EM_PPC64:
        return "PowerPC 64";
    case EM_S390:
        return "IBM Z";
    case EM_MIPS:
        return "MIPS";
    case EM_SPARCV9:
        return "SPARC 64";
#ifdef EM_LOONGARCH
    case EM_LOONGARCH:
        return "LoongArch";
#endif
    }
    return "machine " + std::to_string(machine);
}

std::string WhyNotLoadable(const ElfHeader& file, const ElfHeader& self) {
    if (!file.elf)
        return "it is not an ELF shared library";
    if (self.elf) {
        // The machine is compared before the word size, so the bit-width message is left for
        // machines that share one number, such as 32-bit and 64-bit RISC-V.
        if (file.machine != self.machine || file.little != self.little) {
            std::string what = MachineName(file.machine);
            if (file.machine == self.machine)
                what += file.little ? ", little-endian" : ", big-endian";
            return "it is built for another architecture (" + what + "), not for " +
                   MachineName(self.machine);
        }
        if (file.bits != self.bits)
            return "it is a " + std::to_string(file.bits) + "-bit library, and Quillomere is " +
                   std::to_string(self.bits) + "-bit";
    }
    switch (file.type) {
    case ET_DYN:
        return {};
    case ET_EXEC:
        return "it is a program, not a shared library";
    case ET_REL:
        return "it is an object file, not a shared library";
    case ET_CORE:
        return "it is a core dump, not a shared library";
    }
    return "it is not a shared library (ELF type " + std::to_string(file.type) + ")";
}

std::string WhyNotLoadable(const std::string& path) {
    // Read once, at the first call. If that read fails, the header stays empty and files are
    // judged by their ELF type alone.
    static const ElfHeader self = [] {
        std::string bytes, error;
        return readStart("/proc/self/exe", bytes, error) ? ReadElfHeader(bytes) : ElfHeader{};
    }();
    std::string bytes, error;
    if (!readStart(path.c_str(), bytes, error))
        return "it cannot be read (" + error + ")";
    return WhyNotLoadable(ReadElfHeader(bytes), self);
}

} // namespace qm
