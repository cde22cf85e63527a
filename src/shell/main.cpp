// Program entry: no command line, environment or configuration is read.
#include <QApplication>

#include "shell/mainunit.h"

int main(int argc, char** argv) {
    // The viewer's web engine shares its GL context with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    CreateWindowSet();
    Main->show();
    return app.exec();
}
