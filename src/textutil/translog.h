// The transfer log: one record per line, CR LF ended, appended to
// "<program name before its first dot, A-Z lowered>_log.txt" in the current directory, or
// in DataDir() when the program's folder is not the user's own (the program is installed
// for everyone, and its downloads go to the user's cache folder).
// The file is opened and closed for every write, so each record is on disk when
// the call returns; its name is formed afresh each time, so a program renamed while
// it runs logs under its new name. Every failure raises qm::InOutError with the
// system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// The file name of the running program (the part after its folder's last "/").
std::string ProgramFileName();
// The log's file name for a program file name, e.g. "Getter.EXE" -> "getter_log.txt".
std::string LogFileNameFor(const std::string& programFileName);
// Where the log goes now: its file name alone (the current directory), or that name in
// DataDir(). Formed afresh at each call.
std::string LogFilePath();

namespace qm::logdetail {
template <class T>
inline constexpr bool isWideChar =
    std::is_same_v<T, wchar_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
// Text forms of the value kinds a record can hold; integers are written in decimal.
void append(std::string& r, bool v);
void append(std::string& r, char v);
void append(std::string& r, const std::string& v);
void append(std::string& r, std::string_view v);
void append(std::string& r, const char* v);
void append(std::string& r, double v);
// Wide texts and pointers write nothing.
inline void append(std::string&, std::wstring_view) {}
inline void append(std::string&, const wchar_t*) {}
inline void append(std::string&, const void*) {}
inline void append(std::string&, std::nullptr_t) {}
} // namespace qm::logdetail

// Appends raw bytes (zero or more complete records, each already CR LF ended) in one
// open-write-close.
void AppendLog(std::string_view records);

// Appends one record: the text forms of the values, joined with nothing between them.
template <class... Values> void WriteLog(const Values&... values) {
    std::string record;
    [[maybe_unused]] auto one = [&record](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (qm::logdetail::isWideChar<T>)
            return; // a wide character writes nothing
        else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                           !std::is_same_v<T, char>)
            record += std::to_string(v);
        else
            qm::logdetail::append(record, v);
    };
    (one(values), ...);
    record += "\r\n";
    AppendLog(record);
}

// Deletes the log file if it exists; a failure is ignored.
void ResetLog();

// The free bytes (for an unprivileged user) and the size of the volume that holds the
// log; false when they cannot be told.
bool LogVolumeSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes);
