// Local files for the viewer, served under a scheme of our own.
//
// A downloaded file has no extension and the web engine guesses nothing but
// text for a file URL without one, so the viewer does not load file URLs: it
// loads "qmlocal:" URLs whose path is the file's path, and this handler answers
// them from disk with the type that the content shows. Relative references in
// the page resolve to the same scheme, so they reach the file's own folder.
//
// Downloaded content is untrusted. Every page of the scheme has an opaque
// origin, so its scripts can read no other page or file (no fetch, no
// XMLHttpRequest, no access into frames); the handler serves only regular files
// inside the folder of the last opened file, and nothing to remote pages.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace qm {

// Registers the scheme with the web engine. Call before the first web engine
// object is made; later calls do nothing.
void registerLocalPageScheme();

// The URL under which the viewer loads the local file at path (absolute).
QUrl localPageUrl(const QString& path);

class LocalPageHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // Serves the scheme's requests of profile's pages.
    void installOn(QWebEngineProfile* profile);

    // Only files inside this folder (or below it) are served.
    void setRoot(const QString& folder);
    QString root() const { return Root; }

    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The content type a file is served with.
    static QByteArray contentType(const QString& path);

private:
    QString Root;
};

} // namespace qm
