// Where the windows appear, on a screen of a known size (QM_SCREEN: "x,y,width,height"
// of the platform's only screen): the main window centred on the screen at its first
// show, the status window centred on the main window, each kept within the screen.
#include <QScreen>
#include <QtTest>
#include <cstdlib>

#include "download/statusf.h"
#include "qmtest.h"

namespace {

QRect knownScreen() {
    const QList<QByteArray> v = qgetenv("QM_SCREEN").split(',');
    if (v.size() != 4)
        return QRect();
    return QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt());
}

// Centred on area along one axis (within a pixel), or, where it does not fit on the
// screen, at the screen's near edge.
bool placedOnAxis(int pos, int size, int areaPos, int areaSize, int screenPos, int screenSize) {
    if (size > screenSize)
        return pos == screenPos;
    return std::abs(2 * pos + size - (2 * areaPos + areaSize)) <= 2;
}

bool placed(const QRect& window, const QRect& area, const QRect& screen) {
    return placedOnAxis(window.x(), window.width(), area.x(), area.width(), screen.x(),
                        screen.width()) &&
           placedOnAxis(window.y(), window.height(), area.y(), area.height(), screen.y(),
                        screen.height());
}

QString describe(const QRect& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

class TstPlacement : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mainCentredOnTheScreenOnce();
    void statusWindowCentredOnMain();
    void statusWindowStaysOnTheScreen();

private:
    QRect screen_;
};

void TstPlacement::initTestCase() {
    screen_ = knownScreen();
    QVERIFY2(screen_.isValid(), "QM_SCREEN names the screen the test runs on");
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), screen_);
}

void TstPlacement::mainCentredOnTheScreenOnce() {
    qmtest::Windows w;
    const QRect frame = Main->frameGeometry();
    QVERIFY2(placed(frame, screen_, screen_), qPrintable(describe(frame)));
    // On the small screen it is too tall: its title bar stays at the top, in reach.
    if (frame.height() > screen_.height())
        QCOMPARE(frame.top(), screen_.top());
    QVERIFY(screen_.contains(frame.topLeft()));
    // Shown again later, it stays where the user put it.
    const QPoint moved = screen_.topLeft() + QPoint(7, 5);
    Main->move(moved);
    Main->hide();
    Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Main));
    QCOMPARE(Main->pos(), moved);
}

void TstPlacement::statusWindowCentredOnMain() {
    qmtest::Windows w;
    Main->move(screen_.topLeft() + QPoint(20, 10));
    // As the start of a download shows it.
    StatusForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(StatusForm));
    QVERIFY2(placed(StatusForm->frameGeometry(), Main->frameGeometry(), screen_),
             qPrintable(describe(StatusForm->frameGeometry())));
    // Each show centres it on the main window where that window is now.
    StatusForm->hide();
    Main->move(screen_.topLeft() + QPoint(60, 0));
    StatusForm->show();
    QVERIFY2(placed(StatusForm->frameGeometry(), Main->frameGeometry(), screen_),
             qPrintable(describe(StatusForm->frameGeometry())));
}

// A main window dragged partly off the screen: the status window stays on it.
void TstPlacement::statusWindowStaysOnTheScreen() {
    qmtest::Windows w;
    Main->move(screen_.right() - 150, screen_.bottom() - 100);
    StatusForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(StatusForm));
    QVERIFY2(screen_.contains(StatusForm->frameGeometry()),
             qPrintable(describe(StatusForm->frameGeometry())));
}

QTEST_MAIN(TstPlacement)
#include "tst_placement.moc"
