// Shared pieces of the GUI tests: a recording error presenter and the window set.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include "platform/qt_errorguard.h"
#include "platform/qt_glshare.h"
#include "platform/qt_shell.h"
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

// Records every program the windows would start, with its arguments, instead of
// starting it.
struct Launches {
    QList<QStringList> calls;
    qm::Launcher previous;
    Launches() {
        previous = qm::setLauncher([this](const QString& p, const QStringList& args) {
            calls << (QStringList{p} + args);
        });
    }
    ~Launches() { qm::setLauncher(previous); }
};

// Answers every question box the program asks while it lives, as a user would: clicks
// the answer, or presses Enter (which takes the box's default). Records what each
// box said and which button was its default.
struct Questions {
    QMessageBox::StandardButton answer = QMessageBox::No;
    bool byEnter = false;
    QStringList texts;
    QList<QMessageBox::StandardButton> defaults;
    QTimer poll;
    Questions() {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            texts << box->text();
            defaults << box->standardButton(box->defaultButton());
            if (byEnter)
                QTest::keyClick(box, Qt::Key_Return);
            else
                QTest::mouseClick(box->button(answer), Qt::LeftButton);
        });
        poll.start(10);
    }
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

// A long test run as two programs at once, each far within its time-out under the
// sanitizers: with QM_TEST_HALF=1 or 2, every other test function (in the order declared)
// belongs to the other half. Without the variable every function runs.
inline bool inOtherHalf(const QObject* test) {
    const int half = qEnvironmentVariableIntValue("QM_TEST_HALF");
    if (half != 1 && half != 2)
        return false;
    const QByteArray signature = QByteArray(QTest::currentTestFunction()) + "()";
    const int index = test->metaObject()->indexOfMethod(signature.constData());
    return index >= 0 && index % 2 != half - 1;
}

} // namespace qmtest

// main() for a test of windows that use the viewer: as the program does, the GL context
// shared with the web engine is registered before the application and made at its first use.
#define QM_VIEWER_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char** argv) {                                                              \
        qm::deferGlShareContext();                                                                 \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
