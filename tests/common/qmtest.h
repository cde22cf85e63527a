// Shared pieces of the GUI tests: a recording error presenter and the window set.
#pragma once

#include <QStringList>
#include <QTest>

#include "platform/qt_errorguard.h"
#include "shell/mainunit.h"

namespace qmtest {

// Records every error the program would show, instead of a message box.
struct ErrorRecorder {
    QStringList errors;
    qm::ErrorPresenter previous;
    ErrorRecorder() {
        previous = qm::setErrorPresenter([this](const QString& t) { errors << t; });
    }
    ~ErrorRecorder() { qm::setErrorPresenter(previous); }
};

// Waits until the filter host has registered every plug-in of the folder.
inline bool plugInsLoaded(int ms = 30000) {
    return QTest::qWaitFor([] { return !Main->PlugInsLoading(); }, ms);
}

// The window set as the program makes it, shown, its plug-ins loaded; torn down at scope
// end.
struct Windows {
    explicit Windows(bool show = true) {
        CreateWindowSet();
        if (show) {
            Main->show();
            (void)QTest::qWaitForWindowExposed(Main);
            (void)plugInsLoaded();
        }
    }
    ~Windows() { DestroyWindowSet(); }
};

} // namespace qmtest
