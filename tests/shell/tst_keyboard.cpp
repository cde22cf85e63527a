// Tab follows the screen in every window: left to right, then top to bottom, and round.
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "qmtest.h"
#include "result/wtdform.h"
#include "shell/mainunit.h"

// Drives real Tab key presses through one window per data row and compares the object names of the
// widgets that take focus with the row's list. The data function supplies window and order; the
// test shows the window, focuses a fixed first control and then tabs once per listed name.
class TstKeyboard : public QObject {
    Q_OBJECT
private slots:
    void tabFollowsTheScreen_data();
    void tabFollowsTheScreen();
};

void TstKeyboard::tabFollowsTheScreen_data() {
    QTest::addColumn<QString>("window");
    // The focus after each Tab from the first control, ending back at it.
    QTest::addColumn<QStringList>("order");
    // Starts at URL, so five Tabs pass GO, URLInf, PIConfig and Header and the fifth lands on URL
    // again.
    QTest::newRow("main") << "Main" << QStringList{"GO", "URLInf", "PIConfig", "Header", "URL"};
    QTest::newRow("download complete")
        << "WTD" << QStringList{"Open",     "OpenDir", "CloseWTD", "OpenMViewer",
                                "OpenWith", "Browse",  "SaveAs"};
}

void TstKeyboard::tabFollowsTheScreen() {
    QFETCH(QString, window);
    QFETCH(QStringList, order);
    qmtest::ErrorRecorder errors;
    qmtest::Windows windows;
    // Any row name other than "Main" selects WTD.
    QWidget* w = window == "Main" ? static_cast<QWidget*>(Main) : static_cast<QWidget*>(WTD);
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    QWidget* first = w == Main ? static_cast<QWidget*>(Main->URL) : WTD->SaveAs;
    first->setFocus(Qt::TabFocusReason);
    // Focus must have settled first, since each key goes to whichever widget holds it.
    QTRY_COMPARE(QApplication::focusWidget(), first);
    QStringList seen;
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                             : QString("none"));
    }
    QCOMPARE(seen, order);
    QCOMPARE(errors.errors, QStringList());
}

QTEST_MAIN(TstKeyboard)
#include "tst_keyboard.moc"
