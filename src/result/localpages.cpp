#include "result/localpages.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "platform/filecopy.h"
#include "result/sniff.h"
#include "result/viewerpages.h"

namespace qm {

namespace {

const char* const SchemeName = "qmlocal";

void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& type, const std::string& body) {
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray::fromStdString(body));
    job->reply(type, buffer);
}

void replyPage(QWebEngineUrlRequestJob* job, const std::string& html) {
    replyWith(job, "text/html; charset=utf-8", html);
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

// A file served with a few bytes of ours put in at one offset (the page's base
// element), read straight from the file so that a large page is not held in memory.
class InsertedFile : public QIODevice {
public:
    InsertedFile(QFile* file, qint64 at, QByteArray inserted, QObject* parent)
        : QIODevice(parent), File(file), At(at), Inserted(std::move(inserted)) {
        File->setParent(this);
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return File->size() + Inserted.size(); }
    bool seek(qint64 pos) override {
        if (pos < 0 || pos > size() || !QIODevice::seek(pos))
            return false;
        Pos = pos;
        return File->seek(pos <= At ? pos : std::max(At, pos - Inserted.size()));
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        qint64 done = 0;
        while (done < max) {
            qint64 n;
            if (Pos < At) {
                n = File->read(data + done, std::min(max - done, At - Pos));
            } else if (Pos < At + Inserted.size()) {
                n = std::min(max - done, At + Inserted.size() - Pos);
                std::memcpy(data + done, Inserted.constData() + (Pos - At),
                            static_cast<std::size_t>(n));
            } else {
                n = File->read(data + done, max - done);
            }
            if (n < 0)
                return done > 0 ? done : -1;
            if (n == 0)
                break;
            done += n;
            Pos += n;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QFile* File;
    qint64 At;
    QByteArray Inserted;
    qint64 Pos = 0;
};

// Where a base element may go in a page: after a leading byte order mark and
// doctype, so that the page keeps its rendering mode; npos when the page names a
// base of its own (the page's own wins) or is UTF-16 (our ASCII would break it).
std::size_t baseOffset(std::string_view head) {
    if (head.substr(0, 2) == "\xFE\xFF" || head.substr(0, 2) == "\xFF\xFE")
        return std::string_view::npos;
    const auto lower = [](std::string_view s) {
        std::string r(s);
        for (char& c : r)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return r;
    };
    const std::string low = lower(head);
    if (low.find("<base") != std::string::npos)
        return std::string_view::npos;
    std::size_t p = low.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::size_t start = p;
    while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p])))
        ++p;
    if (low.compare(p, 9, "<!doctype") == 0) {
        const std::size_t close = low.find('>', p);
        if (close != std::string::npos)
            return close + 1;
    }
    return start;
}

} // namespace

// Blocks what no page of the viewer may ask for: addresses of our scheme asked by
// anything but the current opening, and schemes other than the web's.
class LocalPageHandler::Guard : public QWebEngineUrlRequestInterceptor {
public:
    explicit Guard(LocalPageHandler* pages) : Pages(pages) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!Pages->guardLetsThrough(info.requestUrl(), info.initiator(), info.firstPartyUrl(),
                                     info.resourceType() ==
                                         QWebEngineUrlRequestInfo::ResourceTypeMainFrame))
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

QUrl LocalPageHandler::open(const QString& path, const QByteArray& serverType, const QUrl& base,
                            Show show) {
    const QFileInfo file(path);
    MainFile = QDir::cleanPath(file.absoluteFilePath());
    ServerType = serverType;
    const QString scheme = base.scheme();
    Base = scheme == QLatin1String("http") || scheme == QLatin1String("https") ? base : QUrl();
    Showing = show;
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    Token.clear();
    for (quint32 w : words)
        Token += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    QUrl url;
    url.setScheme(QLatin1String(SchemeName));
    url.setHost(Token);
    url.setPath(QLatin1Char('/') + file.fileName(), QUrl::DecodedMode);
    MainPath = url.path(QUrl::FullyEncoded);
    return url;
}

bool LocalPageHandler::isCurrent(const QUrl& url) const {
    return !Token.isEmpty() && url.scheme() == QLatin1String(SchemeName) && url.host() == Token;
}

bool LocalPageHandler::guardLetsThrough(const QUrl& url, const QUrl& initiator,
                                        const QUrl& firstParty, bool mainFrame) const {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    if (scheme != QLatin1String(SchemeName))
        return false;
    // The viewer's own load of the download, Back included: no page asked for it.
    if (initiator.isEmpty() && mainFrame && isCurrent(url))
        return true;
    return mayRead(initiator) && isCurrent(firstParty);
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
    // The opening's one address, and nothing beside or below it.
    if (url.path(QUrl::FullyEncoded) != MainPath || url.hasQuery() || !url.userInfo().isEmpty() ||
        url.port() != -1) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    serve(job);
}

void LocalPageHandler::serve(QWebEngineUrlRequestJob* job) {
    // Never through a link, and never waiting on a pipe.
    auto* file = new QFile(job);
    const int fd = OpenRegularForReading(QFile::encodeName(MainFile).toStdString());
    if (fd < 0 || !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        replyPage(job, pages::deleted());
        return;
    }
    const qint64 size = file->size();
    if (size == 0) {
        replyPage(job, pages::empty());
        return;
    }
    const QByteArray headBytes = file->peek(sniff::HeaderBytes);
    const std::string_view head(headBytes.constData(), static_cast<std::size_t>(headBytes.size()));
    sniff::Verdict v = sniff::classify(head, ServerType.toStdString());
    if (Showing == Show::AsText && v.kind != sniff::Kind::Text) {
        if (v.kind == sniff::Kind::Other && sniff::looksBinary(head)) {
            replyPage(job, pages::unsupported(head, static_cast<std::uint64_t>(size), true));
            return;
        }
        v = sniff::Verdict(sniff::Kind::Text, "text/plain", v.charset, v.fromServer);
    }
    QByteArray type = QByteArray::fromStdString(v.type);
    switch (v.kind) {
    case sniff::Kind::Html: {
        if (!v.charset.empty())
            type += "; charset=" + QByteArray::fromStdString(v.charset);
        const std::size_t at = Base.isEmpty() ? std::string_view::npos : baseOffset(head);
        if (at == std::string_view::npos) {
            job->reply(type, file);
            return;
        }
        const QByteArray element = "<base href=\"" +
                                   QByteArray::fromStdString(pages::htmlEscape(
                                       Base.toString(QUrl::FullyEncoded).toStdString())) +
                                   "\">";
        job->reply(type, new InsertedFile(file, static_cast<qint64>(at), element, job));
        return;
    }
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
        replyPage(job, pages::unsupported(head, static_cast<std::uint64_t>(size), true));
        return;
    }
}

} // namespace qm
