// What a folder holds and the modes of its files, for tests that must see every
// file a copy may leave behind.
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <sys/stat.h>

namespace qmtest {

// Every name in the folder, sorted, hidden ones too: a temporary file left over
// shows here.
inline QStringList folderEntries(const QString& dir) {
    QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// The permission bits of what lies at path (a link itself); -1 when nothing is there.
inline int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace qmtest
