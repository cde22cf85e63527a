// Copies that never leave half a file: the bytes go to a temporary file in the
// target's folder, reach the disk, and then take the target's place in one rename.
// Whatever fails, the target is as it was and no temporary file is left.
#pragma once

#include <cstddef>
#include <string>

#include "platform/errors.h"

namespace qm {

// A copy that failed. Nothing of it is left, and a file that was at the target is
// unchanged. what() says what failed in words, naming the file or folder concerned
// when it is not the target ("No space left on device", "the folder "/x" cannot be
// opened: Permission denied").
class CopyError : public InOutError {
public:
    using InOutError::InOutError;
};

enum class CopyMode {
    // A new file gets the mode a new file of the user gets (the umask decides); a
    // replaced file keeps its permission bits (read, write, execute; never set-id).
    Shared,
    // Mode 0600, whatever was there.
    Private,
};

// Copies the regular file at from to the path to, whole or not at all. from is
// opened without following a link and without blocking (a FIFO never hangs), and must
// be a regular file. Whatever lies at to is replaced, a symbolic link included (it is
// not followed: resolve it first to replace what it points to); a folder is not. The
// temporary file is unnamed (O_TMPFILE) where the file system allows, else a hidden,
// uniquely named file in the same folder. Throws CopyError.
void CopyAtomically(const std::string& from, const std::string& to, CopyMode mode);

// Whether CopyAtomically tries an unnamed temporary file first (the default). Off, it
// takes the named one at once, as on a file system without O_TMPFILE.
void SetUnnamedTemporaryFiles(bool use);

// The first max bytes of the regular file at path, read without following a link and
// without blocking; empty when there is no regular file there or it cannot be read.
std::string ReadRegularHead(const std::string& path, std::size_t max);

// A descriptor open for reading on the regular file at path, opened without following a
// link and without blocking (a FIFO never hangs); -1 when no regular file is there.
int OpenRegularForReading(const std::string& path);

} // namespace qm
