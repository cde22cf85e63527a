#include "platform/qt_glshare.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>

QT_BEGIN_NAMESPACE
// Exported by Qt GUI for the modules that share one context (the web engine uses them too).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {

QOpenGLContext* deferred = nullptr;

void releaseDeferred() {
    if (qt_gl_global_share_context() == deferred)
        qt_gl_set_global_share_context(nullptr);
    delete deferred;
    deferred = nullptr;
}

} // namespace

namespace qm {

void deferGlShareContext() {
    if (deferred || QCoreApplication::instance() || qt_gl_global_share_context())
        return;
    // Registered before the application object, Qt and the web engine take this one as
    // the shared context instead of making their own at start.
    deferred = new QOpenGLContext();
    qt_gl_set_global_share_context(deferred);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qAddPostRoutine(releaseDeferred);
}

void ensureGlShareContext() {
    if (!deferred || deferred->isValid())
        return;
    deferred->setScreen(QGuiApplication::primaryScreen());
    deferred->create();
}

} // namespace qm
