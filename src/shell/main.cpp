// Program entry: `quillomere [URL]`. One program runs per user and per folder where
// downloads go; a later start hands its address to it and ends.
#include <QApplication>
#include <QImageReader>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <fontconfig/fontconfig.h>
#include <functional>
#include <thread>
#include <utility>

#include "platform/qt_glshare.h"
#include "shell/mainunit.h"
#include "shell/oneprogram.h"
#include "textutil/progdir.h"

namespace {

// Runs a step once, in the event loop's next turn after the window's first paint.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* window, std::function<void()> step)
        : window(window), step(std::move(step)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window && event->type() == QEvent::Paint && step) {
            window->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { std::exchange(step, nullptr)(); });
        }
        return false;
    }

private:
    QWidget* window;
    std::function<void()> step;
};

// A thread started beside the main one, joined when main() returns, whichever way.
struct Beside {
    std::thread thread;
    ~Beside() {
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

int main(int argc, char** argv) {
    // What the main window needs first is read on the other core while the application
    // starts: the font configuration (it touches nothing of Qt, so before the application
    // object) and, once that exists, the image plug-ins among which a stock icon is looked
    // up. Both are safe beside the main thread; each is joined when main() returns.
    const Beside fonts{std::thread([] { FcInit(); })};
    // The viewer's web engine shares a GL context with the widgets; it is made when the
    // viewer is first used, not before the main window can show.
    qm::deferGlShareContext();
    QApplication app(argc, argv);
    const Beside images{std::thread([] { (void)QImageReader::supportedImageFormats(); })};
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
    // The main window shows first; the other windows and the plug-ins follow once it is
    // painted, so the start costs what the user sees.
    CreateMainWindow();
    if (!args.address.isEmpty())
        Main->URL->setText(args.address);
    AfterFirstPaint rest(Main, [] { CompleteWindowSet(); });
    Main->show();
    return app.exec();
}
