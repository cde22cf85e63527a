// Whether a file can be a plug-in library for this program, said in words before the
// loader is asked: a file that is not ELF, or an ELF file for another machine or of
// another kind, gets a reason the user can act on rather than the loader's terse one.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// What the first bytes of an ELF file say about it.
struct ElfHeader {
    bool elf = false;     // the magic number and a known class and byte order
    int bits = 0;         // 32 or 64
    bool little = false;  // byte order
    unsigned type = 0;    // e_type: ET_DYN for a shared library
    unsigned machine = 0; // e_machine
};

// Reads the header from the first bytes of a file (at least 20 are needed); elf is false
// when they are not those of an ELF file.
ElfHeader ReadElfHeader(std::string_view bytes);

// Why a file with header `file` cannot be loaded into a program with header `self`:
// "it is not an ELF shared library", "it is built for another architecture (AArch64),
// not for x86-64", ...; empty when it may be.
std::string WhyNotLoadable(const ElfHeader& file, const ElfHeader& self);

// The same for the file at path, against the running program; the reason also covers a
// file that cannot be read.
std::string WhyNotLoadable(const std::string& path);

// A machine's usual name ("x86-64"), or "machine N".
std::string MachineName(unsigned machine);

} // namespace qm
