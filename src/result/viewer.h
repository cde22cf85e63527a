// The viewer window as the rest of the program sees it. The viewer and the web engine
// under it live in a module beside the program, loaded when the viewer is first used:
// a start, and a run that never views a download, pay nothing for the web engine's
// libraries.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

class TViewBase : public QWidget {
public:
    using QWidget::QWidget;
    ~TViewBase() override;

    // Loads the local file at path (the window is shown by the caller). serverType: the
    // response's Content-Type while the file is still the body the server sent, else
    // empty. finalUrl: the download's final remote address.
    virtual void Navigate(const std::string& path, const std::string& serverType,
                          const std::string& finalUrl) = 0;
};

// The viewer window, once made.
extern TViewBase* View;

// The module's file, beside the program, and the function it makes the window with.
inline constexpr const char* ViewerModuleName = "libquillomere-viewer.so";
inline constexpr const char* ViewerFactoryName = "QuillomereCreateViewer";
using ViewerFactory = TViewBase* (*)();

// View, made on the first call: the module is loaded (unless the program already holds
// it) and asked for the window. Null when the module cannot be loaded or made no window;
// error (when given) then says why, in words.
TViewBase* EnsureView(QString* error = nullptr);
