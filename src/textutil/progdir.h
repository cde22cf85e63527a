// The program's folder and the output stream of a download.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/filestream.h"

// The folder of the running program, ending with "/". Computed afresh at each call.
std::string ProgramDir();

// The folder that holds the downloaded file "tmp" and its copies, ending with "/": the
// program's folder when it is the user's own (DataDirFor), otherwise CacheDir(). Decided
// afresh at each call.
std::string DataDir();
// programDir when IsOwnFolder(programDir), otherwise CacheDir().
std::string DataDirFor(const std::string& programDir);
// The folder is owned by the effective user, who may create files in it.
bool IsOwnFolder(const std::string& folder);
// "$XDG_CACHE_HOME/quillomere/" ("~/.cache/quillomere/" when that is not set), ending with
// "/"; the folders missing on the way are made, readable by the user alone.
std::string CacheDir();

// The stream that receives a download's body: a FileStream, nothing added.
class TExtFileStream : public qm::FileStream {
public:
    using qm::FileStream::FileStream;
};

// Appends text at the stream's position in one write (looping on short writes);
// a failed write raises qm::InOutError, so no byte is silently left out.
void WriteString(TExtFileStream& stream, std::string_view text);
