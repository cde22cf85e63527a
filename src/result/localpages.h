// The downloaded file for the viewer, served under a scheme of our own.
//
// Every opening of the viewer gets a fresh address, "qmlocal://<random>/tmp": the
// random host names that opening, and that one address serves the downloaded file.
// Nothing else is served: no other path, no query, no file beside the download, so
// nothing a page does (a reference, a frame, an XSLT document() call) reads anything
// local but the download itself. An address of an earlier opening serves nothing but
// a note. A page's relative references resolve against the download's final remote
// address (a base element put before the page's own bytes as they are served; the
// file stays as it is).
//
// Downloaded content is untrusted, and so is every page it leads to. The viewer runs
// no script at all (see TView); on top of that:
// - the handler answers only the viewer's own load and loads of the current opening's
//   page (the request's initiator is that opening's origin), GET only;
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

    // How the opened file is served: as what it holds, or as text whatever it holds.
    enum class Show { AsContent, AsText };

    // Opens the file at path (absolute) afresh under a new address, which this returns.
    // serverType: the response's Content-Type while the file is still the body the
    // server sent, else empty. base: the download's final remote address, which a
    // page's relative references resolve against (none when empty or not http(s)).
    QUrl open(const QString& path, const QByteArray& serverType = QByteArray(),
              const QUrl& base = QUrl(), Show show = Show::AsContent);

    // url belongs to the current opening.
    bool isCurrent(const QUrl& url) const;

    // What the request guard decides of a request for url: let through or blocked.
    // initiator: the origin of the page that asked, empty for the viewer's own load;
    // firstParty: the address of the page it is for; mainFrame: a load of that page itself.
    bool guardLetsThrough(const QUrl& url, const QUrl& initiator, const QUrl& firstParty,
                          bool mainFrame) const;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    // An initiator that may read the current opening: none (the viewer's own load)
    // or the opening's own origin.
    bool mayRead(const QUrl& initiator) const;
    void serve(QWebEngineUrlRequestJob* job);

    class Guard;
    Guard* RequestGuard;
    QString MainFile; // the opened file
    QString MainPath; // its address's path
    QByteArray ServerType;
    QUrl Base;
    Show Showing = Show::AsContent;
    QString Token; // host of the current opening's addresses
};

} // namespace qm
