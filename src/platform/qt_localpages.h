// Local files for the viewer, served under a scheme of our own.
//
// Every opening of the viewer gets a fresh address, "qmlocal://<random>/tmp": the
// random host names that opening, and the path below it is the file's place in its
// own folder. Relative references in a page resolve to the same opening, so they
// reach the files beside it; the page never sees the folder's path on disk. An
// address of an earlier opening serves nothing but a note.
//
// Downloaded content is untrusted, and so is every page it leads to. The viewer runs
// no script at all (see TView); on top of that:
// - the handler answers only the viewer's own load and pages of the current
//   opening (the request's initiator is that opening's origin), GET only, regular
//   files inside the folder, symbolic links resolved;
// - the request guard blocks requests for the scheme from any other page or frame,
//   and every scheme other than http(s), data and blob;
// - what the content shows decides how it is served: a page, text (a large one cut
//   to its start, with a line saying so), a picture, or a page of our own that says
//   what the file is. The engine never gets something it would only offer to save,
//   so every opening shows the file it was asked for.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace qm {

// Registers the scheme with the web engine. Call before the first web engine
// object is made; later calls do nothing.
void registerLocalPageScheme();

// The scheme's name.
QString localPageScheme();

class LocalPageHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // A text is shown in part beyond this many bytes or lines: the engine lays out a
    // text at some tens of bytes of memory per byte, and at about a kilobyte per line.
    static constexpr qint64 TextLimit = qint64{2} << 20;
    static constexpr qint64 LineLimit = 40000;

    LocalPageHandler();
    ~LocalPageHandler() override;

    // Serves the scheme's requests of profile's pages, and guards all its requests.
    void installOn(QWebEngineProfile* profile);

    // Opens the file at path (absolute) afresh: its folder is served under a new
    // address, which this returns. serverType: the response's Content-Type while the
    // file is still the body the server sent, else empty.
    QUrl open(const QString& path, const QByteArray& serverType = QByteArray());

    // url belongs to the current opening.
    bool isCurrent(const QUrl& url) const;
    // The folder of the current opening.
    QString root() const { return Root; }

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    // An initiator that may read the current opening: none (the viewer's own load)
    // or the opening's own origin.
    bool mayRead(const QUrl& initiator) const;
    void serve(QWebEngineUrlRequestJob* job, const QString& path);

    class Guard;
    Guard* RequestGuard;
    QString Root;     // folder of the opened file
    QString MainFile; // the opened file
    QByteArray ServerType;
    QString Token; // host of the current opening's addresses
};

} // namespace qm
