#include "result/viewer.h"

#include <dlfcn.h>

#include "textutil/progdir.h"

TViewBase* View = nullptr;

TViewBase::~TViewBase() = default;

namespace {

// The factory, from a module the program already holds (linked in, or loaded before),
// else from the file beside the program. The module is never unloaded: the web engine
// cannot be.
ViewerFactory findFactory(QString* error) {
    if (void* linked = dlsym(RTLD_DEFAULT, ViewerFactoryName))
        return reinterpret_cast<ViewerFactory>(linked);
    const std::string file = ProgramDir() + ViewerModuleName;
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        *error = QStringLiteral("The viewer could not be loaded from %1: %2")
                     .arg(QString::fromStdString(file), QString::fromLocal8Bit(why ? why : "?"));
        return nullptr;
    }
    void* factory = dlsym(module, ViewerFactoryName);
    if (!factory) {
        dlclose(module);
        *error = QStringLiteral("The viewer could not be loaded from %1: it has no %2.")
                     .arg(QString::fromStdString(file), QLatin1String(ViewerFactoryName));
    }
    return reinterpret_cast<ViewerFactory>(factory);
}

} // namespace

TViewBase* EnsureView(QString* error) {
    if (View)
        return View;
    QString why;
    if (const ViewerFactory make = findFactory(&why)) {
        View = make();
        if (View) {
            // Closing the main window ends the program, whatever else is open.
            View->setAttribute(Qt::WA_QuitOnClose, false);
        } else {
            why = QStringLiteral("The viewer could not be made.");
        }
    }
    if (error)
        *error = why;
    return View;
}
