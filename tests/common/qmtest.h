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

// The window set as the program makes it, shown; torn down at scope end.
struct Windows {
    explicit Windows(bool show = true) {
        CreateWindowSet();
        if (show) {
            Main->show();
            (void)QTest::qWaitForWindowExposed(Main);
        }
    }
    ~Windows() { DestroyWindowSet(); }
};

} // namespace qmtest
