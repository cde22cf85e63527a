// The yardstick for start-up: a bare Qt Widgets window of the main window's size,
// built with the same compiler and flags as the program.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare window");
    window.resize(450, 600);
    window.show();
    return app.exec();
}
