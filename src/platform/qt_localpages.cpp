#include "platform/qt_localpages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace qm {

namespace {

const char* const SchemeName = "qmlocal";

// Inside root: the file itself or anything below it, symbolic links resolved.
bool isInside(const QString& canonicalFile, const QString& root) {
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalFile.isEmpty())
        return false;
    if (canonicalRoot == QLatin1String("/"))
        return true;
    return canonicalFile.startsWith(canonicalRoot + QLatin1Char('/'));
}

// Requests from our own pages carry an opaque origin; the viewer's own load has none.
bool fromLocalPage(const QUrl& initiator) {
    return initiator.isEmpty() || initiator.toString() == QLatin1String("null") ||
           initiator.scheme() == QLatin1String(SchemeName);
}

} // namespace

void registerLocalPageScheme() {
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(SchemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Opaque origins: a page shares nothing with any other page or file.
    scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl localPageUrl(const QString& path) {
    QUrl url;
    url.setScheme(QLatin1String(SchemeName));
    url.setPath(QDir::cleanPath(path), QUrl::DecodedMode);
    return url;
}

void LocalPageHandler::installOn(QWebEngineProfile* profile) {
    profile->installUrlSchemeHandler(SchemeName, this);
}

void LocalPageHandler::setRoot(const QString& folder) {
    Root = folder;
}

QByteArray LocalPageHandler::contentType(const QString& path) {
    const QFileInfo info(path);
    if (info.size() == 0)
        return "text/plain";
    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(info, QMimeDatabase::MatchDefault);
    const QString name = type.name();
    // Text under an application/ type (scripts, JSON...) would only be offered
    // for download: it shows as text, the way a text editor would show it.
    if (!name.startsWith(QLatin1String("text/")) && !name.startsWith(QLatin1String("image/")) &&
        !type.inherits(QStringLiteral("application/xml")) &&
        type.inherits(QStringLiteral("text/plain")))
        return "text/plain";
    return name.toLatin1();
}

void LocalPageHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestMethod() != "GET" || !fromLocalPage(job->initiator())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = job->requestUrl().path(QUrl::FullyDecoded);
    const QFileInfo info(path);
    if (!info.isFile() || !isInside(info.canonicalFilePath(), Root)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* file = new QFile(info.canonicalFilePath(), job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(contentType(file->fileName()), file);
}

} // namespace qm
