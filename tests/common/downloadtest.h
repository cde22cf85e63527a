// Driving a download through the real windows, as a user would.
#pragma once

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

#include "download/statusf.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"
#include "textutil/translog.h"

namespace qmtest {

// The output file beside the test program, and the log in the current directory.
inline QString tmpPath() {
    return QString::fromStdString(DataDir() + "tmp");
}
inline QString logPath() {
    return QString::fromStdString(LogFileNameFor(ProgramFileName()));
}

// The transfer log's records, one per line, without their CR LF.
inline QStringList logLines() {
    QFile f(logPath());
    const QByteArray log = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    QStringList out;
    for (qsizetype i = 0; i < log.size();) {
        const qsizetype end = log.indexOf("\r\n", i);
        const QByteArray record = log.mid(i, end < 0 ? -1 : end - i);
        if (end < 0 || record.contains('\r') || record.contains('\n')) {
            const QString shown =
                QString::fromLatin1(record.left(100)).replace('\r', "\\r").replace('\n', "\\n");
            QTest::qFail(qPrintable("log record " + QString::number(out.size() + 1) +
                                    " is not ended by CR LF alone: " + shown),
                         __FILE__, __LINE__);
            out << "<not CR LF> " + shown;
            break;
        }
        out << QString::fromLatin1(record);
        i = end + 2;
    }
    return out;
}

inline QByteArray randomBytes(int n, quint32 seed) {
    QRandomGenerator g(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = static_cast<char>(g.bounded(256));
    return b;
}

// Lines of text with CR LF, cut to n bytes.
inline QByteArray textBytes(int n) {
    QByteArray line = "The quick brown fox jumps over the lazy dog. 0123456789\r\n";
    QByteArray b;
    while (b.size() < n)
        b += line;
    b.truncate(n);
    return b;
}

// Types the URL and presses "Download".
inline void startDownload(const QString& url) {
    Main->URL->setText(url);
    QTest::mouseClick(Main->GO, Qt::LeftButton);
}

// The completion has run: the main window is back and "Download Complete" is up.
inline bool completed(int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (WTD->isVisible() && Main->isEnabled() && !StatusForm->isVisible())
            return true;
        QTest::qWait(20);
    }
    return false;
}

// The SHA-256 "Download Complete" shows, once it is there ("still computing" when it
// does not come).
inline QString shownSha256() {
    if (!QTest::qWaitFor([] { return WTD->Sha256Done(); }, 60000))
        return QStringLiteral("still computing");
    return WTD->Sha256->text();
}

// What sha256sum says of the output file as it is now.
inline QString fileSha256() {
    QFile f(tmpPath());
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    return QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

} // namespace qmtest
