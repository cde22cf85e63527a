// The GL context the web engine shares with the widgets. Qt makes it when the application
// object is built, which starts a whole GL stack (a software one on most desktops without
// a GPU driver) before the first window can show. Only the viewer needs it: these two
// calls put it off until the viewer is first used.
#pragma once

namespace qm {

// Before the QApplication is built: the shared context is registered but not yet made.
void deferGlShareContext();
// Before the first web engine page: makes the registered context, once. Without a
// deferred context this does nothing (Qt made it at start).
void ensureGlShareContext();

} // namespace qm
