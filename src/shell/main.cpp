// Program entry: `quillomere [URL]`. One program runs per user and per folder where
// downloads go; a later start hands its address to it and ends.
#include <QApplication>
#include <QLineEdit>
#include <cstdio>

#include "platform/qt_glshare.h"
#include "shell/mainunit.h"
#include "shell/oneprogram.h"
#include "textutil/progdir.h"

int main(int argc, char** argv) {
    // The viewer's web engine shares a GL context with the widgets; it is made when the
    // viewer is first used, not before the main window can show.
    qm::deferGlShareContext();
    QApplication app(argc, argv);
    const TStartArguments args = ReadStartArguments(argc, argv);
    if (args.exitStatus) {
        std::fputs(args.message.toLocal8Bit().constData(), *args.exitStatus == 0 ? stdout : stderr);
        return *args.exitStatus;
    }
    // Before any window: the running program's log and file are not this one's to touch.
    TOneProgram one(DataDir());
    switch (one.Begin(args.address)) {
    case TOneProgram::Start::HandedOver:
        return 0;
    case TOneProgram::Start::Failed:
        std::fprintf(stderr, "quillomere: %s\n", qPrintable(one.ErrorText()));
        return 1;
    case TOneProgram::Start::First:
        if (!one.Warning().isEmpty())
            std::fprintf(stderr, "quillomere: %s\n", qPrintable(one.Warning()));
        break;
    }
    CreateWindowSet();
    if (!args.address.isEmpty())
        Main->URL->setText(args.address);
    Main->show();
    return app.exec();
}
