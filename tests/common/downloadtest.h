// Driving a download through the real windows, as a user would.
#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "download/statusf.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"
#include "textutil/translog.h"

namespace qmtest {

// The output file beside the test program, and the log in the current directory.
inline QString tmpPath() {
    return QString::fromStdString(ProgramDir() + "tmp");
}
inline QString logPath() {
    return QString::fromStdString(LogFileNameFor(ProgramFileName()));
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

} // namespace qmtest
