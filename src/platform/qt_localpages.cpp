#include "platform/qt_localpages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "result/sniff.h"
#include "result/viewerpages.h"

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

void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& type, const std::string& body) {
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(body));
    job->reply(type, buffer);
}

void replyPage(QWebEngineUrlRequestJob* job, const std::string& html) {
    replyWith(job, "text/html; charset=utf-8", html);
}

// How a file beside the download is served: by its name's extension when that is a
// type the web knows, else by its content. Styles and fonts, which pages load beside
// them, go as they are (asIs).
sniff::Verdict siblingVerdict(const QFileInfo& info, std::string_view head, bool& asIs) {
    static const QMimeDatabase db;
    const QMimeType byName = db.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    const QString name = byName.name();
    asIs = false;
    if (!byName.isDefault()) {
        if (name == QLatin1String("text/html") || name == QLatin1String("application/xhtml+xml"))
            return {sniff::Kind::Html, name.toStdString()};
        if (name.startsWith(QLatin1String("image/")))
            return {sniff::Kind::Picture, name.toStdString()};
        if (name == QLatin1String("text/css") || name.startsWith(QLatin1String("font/")) ||
            name == QLatin1String("application/font-woff") ||
            name == QLatin1String("application/vnd.ms-fontobject")) {
            asIs = true;
            return {sniff::Kind::Other, name.toStdString()};
        }
        if (byName.inherits(QStringLiteral("text/plain")) && !sniff::hasBinaryByte(head))
            return {sniff::Kind::Text, "text/plain"};
    }
    return sniff::classify(head);
}

// The charset a text is shown with: the server's, else UTF-8 when the text is valid
// UTF-8, else none (the engine's default).
QByteArray textCharset(const sniff::Verdict& v, QFile& file) {
    if (!v.charset.empty())
        return QByteArray::fromStdString(v.charset);
    const QByteArray start = file.peek(64 * 1024);
    if (sniff::isUtf8(std::string_view(start.constData(), static_cast<std::size_t>(start.size()))))
        return "utf-8";
    return {};
}

// Where a text is cut for showing: after TextLimit bytes or LineLimit lines,
// whichever comes first (start holds its first TextLimit bytes).
struct TextCut {
    qint64 bytes;
    qint64 lines; // counted up to the cut
    bool byLines;
};

TextCut textCut(const QByteArray& start) {
    qint64 lines = 0;
    const qsizetype n = start.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = start[i];
        if (c == '\n' || (c == '\r' && (i + 1 == n || start[i + 1] != '\n'))) {
            if (++lines == LocalPageHandler::LineLimit)
                return {i + 1, lines, true};
        }
    }
    return {n, lines, false};
}

// bytes of a text, as UTF-8: by its byte order mark, else charset, else as
// windows-1252 (what a text without either most often is).
std::string decoded(const QByteArray& bytes, const QByteArray& charset) {
    std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder = bom                 ? QStringDecoder(*bom)
                             : charset.isEmpty() ? QStringDecoder("windows-1252")
                                                 : QStringDecoder(charset.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringConverter::Latin1);
    const QString text = decoder.decode(bytes);
    return text.toStdString();
}

} // namespace

// Blocks what no page of the viewer may ask for: addresses of our scheme asked by
// anything but the current opening, and schemes other than the web's.
class LocalPageHandler::Guard : public QWebEngineUrlRequestInterceptor {
public:
    explicit Guard(LocalPageHandler* pages) : Pages(pages) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
            scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
            return;
        if (scheme == QLatin1String(SchemeName)) {
            const QUrl initiator = info.initiator();
            const bool byCurrent = initiator.isEmpty() || Pages->isCurrent(initiator);
            if (byCurrent && Pages->isCurrent(info.firstPartyUrl()))
                return;
        }
        info.block(true);
    }

private:
    LocalPageHandler* Pages;
};

void registerLocalPageScheme() {
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(SchemeName);
    // A host per opening: its pages share an origin with each other and with no
    // other opening, and "../" never climbs above the folder.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString localPageScheme() {
    return QLatin1String(SchemeName);
}

LocalPageHandler::LocalPageHandler() : RequestGuard(new Guard(this)) {}

LocalPageHandler::~LocalPageHandler() {
    delete RequestGuard;
}

void LocalPageHandler::installOn(QWebEngineProfile* profile) {
    profile->installUrlSchemeHandler(SchemeName, this);
    profile->setUrlRequestInterceptor(RequestGuard);
}

QUrl LocalPageHandler::open(const QString& path, const QByteArray& serverType) {
    const QFileInfo file(path);
    Root = file.absolutePath();
    MainFile = QDir::cleanPath(file.absoluteFilePath());
    ServerType = serverType;
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    Token.clear();
    for (quint32 w : words)
        Token += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    QUrl url;
    url.setScheme(QLatin1String(SchemeName));
    url.setHost(Token);
    url.setPath(QLatin1Char('/') + file.fileName(), QUrl::DecodedMode);
    return url;
}

bool LocalPageHandler::isCurrent(const QUrl& url) const {
    return !Token.isEmpty() && url.scheme() == QLatin1String(SchemeName) && url.host() == Token;
}

bool LocalPageHandler::mayRead(const QUrl& initiator) const {
    return initiator.isEmpty() || isCurrent(initiator);
}

void LocalPageHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || !mayRead(job->initiator())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (!isCurrent(url)) {
        replyPage(job, pages::expired());
        return;
    }
    const QString path = url.path(QUrl::FullyDecoded);
    if (path.contains(QChar(0))) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    serve(job, QDir::cleanPath(Root + QLatin1Char('/') + path));
}

void LocalPageHandler::serve(QWebEngineUrlRequestJob* job, const QString& path) {
    const bool download = path == MainFile;
    const QFileInfo info(path);
    auto* file = new QFile(info.canonicalFilePath(), job);
    if (!info.isFile() || !isInside(info.canonicalFilePath(), Root) ||
        !file->open(QIODevice::ReadOnly)) {
        replyPage(job, download ? pages::deleted()
                                : pages::missing(QDir(Root).relativeFilePath(path).toStdString()));
        return;
    }
    const qint64 size = file->size();
    if (download && size == 0) {
        replyPage(job, pages::empty());
        return;
    }
    const QByteArray headBytes = file->peek(sniff::HeaderBytes);
    const std::string_view head(headBytes.constData(), static_cast<std::size_t>(headBytes.size()));
    bool asIs = false;
    const sniff::Verdict v = download ? sniff::classify(head, ServerType.toStdString())
                                      : siblingVerdict(info, head, asIs);
    QByteArray type = QByteArray::fromStdString(v.type);
    switch (v.kind) {
    case sniff::Kind::Html:
        if (!v.charset.empty())
            type += "; charset=" + QByteArray::fromStdString(v.charset);
        job->reply(type, file);
        return;
    case sniff::Kind::Picture:
        job->reply(type, file);
        return;
    case sniff::Kind::Text: {
        const QByteArray charset = textCharset(v, *file);
        const QByteArray start = file->read(TextLimit);
        const TextCut cut = textCut(start);
        if (cut.bytes == size && file->seek(0)) {
            job->reply(charset.isEmpty() ? QByteArray("text/plain")
                                         : "text/plain; charset=" + charset,
                       file);
            return;
        }
        // A larger text would take the page's process to gigabytes: its start only.
        replyPage(job, pages::partialText(decoded(start.left(cut.bytes), charset),
                                          static_cast<std::uint64_t>(cut.bytes),
                                          static_cast<std::uint64_t>(size),
                                          cut.byLines ? static_cast<std::uint64_t>(cut.lines) : 0));
        return;
    }
    case sniff::Kind::Other:
        if (asIs) {
            job->reply(type, file);
            return;
        }
        replyPage(job, pages::unsupported(head, static_cast<std::uint64_t>(size), download));
        return;
    }
}

} // namespace qm
