// The shipped filters as the program meets them: each plug-in file loaded
// with dlopen, its exports found by name and called through the public
// header's function types, with blocks passed by value.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstring>
#include <dlfcn.h>
#include <optional>
#include <string_view>

#include "quillomere/plugin.h"
#include "servers.h"

namespace qmtest {

inline TFixedText fixed(std::string_view text) {
    TFixedText t;
    std::memset(&t, 0, sizeof t);
    t.Length = static_cast<uint8_t>(text.size() > 255 ? 255 : text.size());
    std::memcpy(t.Chars, text.data(), t.Length);
    return t;
}

// The final response, as the program tells a plug-in with the response export of it.
struct Response {
    int32_t status = 200;
    int64_t length = -1;
    QByteArray finalUrl;
    QByteArray header = "HTTP/1.1 200 OK\r\n"; // status line and fields, each ended by CR LF
    // The block's Size: the whole block, or less, as an older program would build it.
    uint32_t size = sizeof(TResponseDetails);
};

// What a filter call carries besides the file name.
struct FilterArgs {
    QByteArray host = "127.0.0.1";
    QByteArray path = "/";
    QByteArray file;
    QByteArray transferEncoding;
    int32_t tags = 0;
    QByteArray addInfos;
    // Not set: the plug-in's response export is not called, as by a program without it.
    std::optional<Response> response;
};

// What a plug-in wrote back into the response block during its filter call.
struct Report {
    bool told = false; // the plug-in has the response export and it was called
    uint32_t removed = 0;
    QByteArray remark;
    // Bytes of the block past its Size that the plug-in changed (it must not).
    bool wroteBeyondSize = false;
};

inline FilterArgs withTransferEncoding(const QByteArray& te) {
    FilterArgs a;
    a.transferEncoding = te;
    return a;
}
inline FilterArgs withConfig(int32_t tags, const QByteArray& addInfos) {
    FilterArgs a;
    a.tags = tags;
    a.addInfos = addInfos;
    return a;
}
inline FilterArgs withUrl(const QByteArray& host, const QByteArray& path,
                          const QByteArray& file = QByteArray()) {
    FilterArgs a;
    a.host = host;
    a.path = path;
    a.file = file;
    return a;
}
// A response with these field lines ("Content-Encoding: gzip\r\n", say).
inline FilterArgs withFields(const QByteArray& fields, const QByteArray& te = QByteArray()) {
    FilterArgs a;
    a.transferEncoding = te;
    a.response = Response{};
    a.response->header += fields;
    return a;
}

inline QString pluginDir() {
    return QString::fromLocal8Bit(qgetenv("QM_BUILD_DIR")) + "/plugins/";
}

class PlugIn {
public:
    explicit PlugIn(const QString& file) {
        handle_ = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            error_ = QString::fromLocal8Bit(dlerror());
            return;
        }
        name_ = reinterpret_cast<TQuillomerePlugInName>(dlsym(handle_, QUILLOMERE_NAME_EXPORT));
        desc_ = reinterpret_cast<TQuillomerePlugInDesc>(dlsym(handle_, QUILLOMERE_DESC_EXPORT));
        filter_ = reinterpret_cast<TQuillomereFilter>(dlsym(handle_, QUILLOMERE_FILTER_EXPORT));
        response_ =
            reinterpret_cast<TQuillomereResponse>(dlsym(handle_, QUILLOMERE_RESPONSE_EXPORT));
        if (!name_ || !desc_ || !filter_)
            error_ = file + ": an export is missing";
    }
    // A shipped filter by its file name, from the build's plugins folder.
    static QString shipped(const char* name) { return pluginDir() + name + ".so"; }

    ~PlugIn() {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;

    bool ok() const { return error_.isEmpty(); }
    bool hasResponseExport() const { return response_ != nullptr; }
    QString error() const { return error_; }
    QByteArray name() const { return QByteArray(name_()); }
    QByteArray desc() const { return QByteArray(desc_()); }

    // As the filter host calls it: the response export first, when the plug-in has it and
    // a response is given; then the filter.
    Report run(const QString& fileName, const FilterArgs& a) const {
        TUrlInfo url;
        std::memset(&url, 0, sizeof url);
        QByteArray full = "http://" + a.host + a.path + a.file;
        url.FullUrl = fixed(full.toStdString());
        url.Protocol = fixed("http");
        url.Host = fixed(a.host.toStdString());
        url.Path = fixed(a.path.toStdString());
        url.FilePart = fixed(a.file.toStdString());
        url.PathNFile = fixed((a.path + a.file).toStdString());
        TResponseInfo response;
        response.TransferEncoding = fixed(a.transferEncoding.toStdString());
        TFilterConfig config;
        config.Tags = a.tags;
        config.AddInfos = fixed(a.addInfos.toStdString());
        QByteArray name = QFile::encodeName(fileName);
        Report report;
        // The block in a larger buffer of a known pattern, so that writes past Size show.
        union {
            TResponseDetails details;
            unsigned char bytes[sizeof(TResponseDetails) + 64];
        } block;
        std::memset(&block, 0xa5, sizeof block);
        const QByteArray finalUrl = a.response ? a.response->finalUrl : QByteArray();
        const QByteArray header = a.response ? a.response->header : QByteArray();
        if (a.response && response_) {
            std::memset(&block.details, 0, a.response->size);
            TResponseDetails& d = block.details;
            d.Size = a.response->size;
            if (QUILLOMERE_HAS_FIELD(&d, StatusCode))
                d.StatusCode = a.response->status;
            if (QUILLOMERE_HAS_FIELD(&d, ContentLength))
                d.ContentLength = a.response->length;
            if (QUILLOMERE_HAS_FIELD(&d, FinalUrl))
                d.FinalUrl = finalUrl.constData();
            if (QUILLOMERE_HAS_FIELD(&d, Header))
                d.Header = header.constData();
            if (QUILLOMERE_HAS_FIELD(&d, HeaderSize))
                d.HeaderSize = uint64_t(header.size());
            response_(&block.details);
            report.told = true;
        }
        filter_(name.constData(), url, response, config);
        if (report.told) {
            const uint32_t size = block.details.Size;
            if (QUILLOMERE_HAS_FIELD(&block.details, Removed))
                report.removed = block.details.Removed;
            if (QUILLOMERE_HAS_FIELD(&block.details, Remark))
                report.remark =
                    QByteArray(block.details.Remark, qsizetype(strnlen(block.details.Remark, 256)));
            for (std::size_t i = size; i < sizeof block.bytes; ++i)
                report.wroteBeyondSize = report.wroteBeyondSize || block.bytes[i] != 0xa5;
        }
        return report;
    }

private:
    void* handle_ = nullptr;
    TQuillomerePlugInName name_ = nullptr;
    TQuillomerePlugInDesc desc_ = nullptr;
    TQuillomereFilter filter_ = nullptr;
    TQuillomereResponse response_ = nullptr;
    QString error_;
};

// Runs a program to its end: its standard output, or nothing when it failed.
inline std::optional<QByteArray> run(const QString& program, const QStringList& args,
                                     int timeoutMs = 120000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// Every entry of a folder, hidden ones included: a filter leaves no file of
// its own behind.
inline QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

} // namespace qmtest
