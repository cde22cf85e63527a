// Real peers for end-to-end tests: nginx, python3's http.server, a scripted server,
// and curl as the oracle. Tests run in a private network namespace, so every server
// listens on 127.0.0.1:80.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace qmtest {

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

// A 200 answer with body, its length and the extra header lines (each ending in CR LF).
inline QByteArray okResponse(const QByteArray& body, const QByteArray& extra = QByteArray()) {
    return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// True once something accepts connections on 127.0.0.1:port.
inline bool waitForPort(int port, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", static_cast<quint16>(port));
        if (s.waitForConnected(200)) {
            s.disconnectFromHost();
            return true;
        }
        QTest::qWait(50);
    }
    return false;
}

inline QString sourceDir() {
    return QString::fromLocal8Bit(qgetenv("QM_SOURCE_DIR"));
}

// The default request header lines the main window starts with.
inline QStringList defaultHeaderLines() {
    return {"Accept: */*", "Accept-Language: fr", "Accept-Encoding: gzip, deflate",
            "User-Agent: Quillomere", "Connection: Keep-Alive"};
}

// The body curl receives for the same request: mode says how ("--raw": undecoded,
// "--compressed": with its content coding undone); extra holds further options (the
// authority to trust, -L to follow redirects). curl is the oracle: when it cannot start,
// does not finish or reports an error, the test fails (an empty text would compare as a
// real answer).
inline QByteArray curlBody(const QString& mode, const QString& url,
                           const QStringList& headers = defaultHeaderLines(),
                           const QStringList& extra = {}) {
    QStringList args = {mode, "-s", "-S", "--http1.1", "--globoff"};
    args << extra;
    for (const QString& h : headers)
        args << "-H" << h;
    args << url;
    QProcess p;
    p.start("curl", args);
    QString failure;
    if (!p.waitForStarted(10000))
        failure = "curl cannot start: " + p.errorString();
    else if (!p.waitForFinished(60000))
        failure = "curl did not finish: " + p.errorString();
    else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        failure = "curl failed (exit " + QString::number(p.exitCode()) +
                  "): " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    if (!failure.isEmpty()) {
        p.kill();
        p.waitForFinished(5000);
        QTest::qFail(qPrintable(failure + " for " + url), __FILE__, __LINE__);
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

// The body undecoded: what the program must write into its file.
inline QByteArray curlRaw(const QString& url, const QStringList& headers = defaultHeaderLines(),
                          const QStringList& extra = {}) {
    return curlBody("--raw", url, headers, extra);
}

// The body decoded: what the shipped chunked decoder and decompressor must make of it.
inline QByteArray curlCompressed(const QString& url,
                                 const QStringList& headers = defaultHeaderLines(),
                                 const QStringList& extra = {}) {
    return curlBody("--compressed", url, headers, extra);
}

// nginx with the given server blocks, in one process, from a temporary prefix. In the
// blocks, %P stands for that prefix; "access_log %P/logs/<name>.log requests;" records
// each request as "<request line>|<Host>|<Authorization>|<Cookie>|<Proxy-Authorization>"
// ("-" for a field not sent). Keep-alive stays on with a long idle timeout, so a client
// that waits for the server to close would wait a minute.
class NginxSites {
public:
    NginxSites(QString servers, const QList<int>& ports) {
        const QString d = dir_.path();
        QDir().mkpath(d + "/logs");
        servers.replace("%P", d);
        // Inside the namespace "root" is the only user: nginx must not switch to nobody.
        const QString conf = QString(R"(user root root;
daemon off;
master_process off;
error_log %1/logs/error.log;
pid %1/nginx.pid;
events { worker_connections 64; }
http {
    access_log off;
    log_format requests '$request|$http_host|$http_authorization|$http_cookie|'
                        '$http_proxy_authorization';
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    types { text/html html htm; text/plain txt; application/octet-stream bin; }
    default_type application/octet-stream;
    keepalive_timeout 60s;
    %2
}
)")
                                 .arg(d, servers);
        writeFile(d + "/nginx.conf", conf.toUtf8());
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        proc_.start("nginx", {"-p", d, "-c", d + "/nginx.conf", "-e", d + "/logs/error.log"});
        ok_ = proc_.waitForStarted(10000);
        for (int port : ports)
            ok_ = ok_ && waitForPort(port);
    }
    ~NginxSites() {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ok() const { return ok_; }
    QString log() {
        return QString::fromUtf8(proc_.readAll()) + readFile(dir_.path() + "/logs/error.log");
    }
    // The requests a site recorded, one line each.
    QStringList requests(const QString& name) const {
        const QString text = QString::fromUtf8(readFile(dir_.path() + "/logs/" + name + ".log"));
        return text.split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
    QProcess proc_;
    bool ok_ = false;
};

// nginx serving root on 127.0.0.1:80.
class Nginx : public NginxSites {
public:
    explicit Nginx(const QString& root, const QString& extraServerConfig = QString())
        : NginxSites(
              QString("server {\n        listen 127.0.0.1:80;\n        root %1;\n        %2\n    }")
                  .arg(root, extraServerConfig),
              {80}) {}
};

// python3's http.server: an HTTP/1.0 server that closes after each answer.
class PythonHttpServer {
public:
    explicit PythonHttpServer(const QString& root, int port = 80) {
        // Its line per request would pile up unread in this process.
        proc_.setStandardOutputFile(QProcess::nullDevice());
        proc_.setStandardErrorFile(QProcess::nullDevice());
        proc_.start("python3", {"-m", "http.server", QString::number(port), "--bind", "127.0.0.1",
                                "--directory", root});
        ok_ = proc_.waitForStarted(10000) && waitForPort(port);
    }
    ~PythonHttpServer() {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ok() const { return ok_; }

private:
    QProcess proc_;
    bool ok_ = false;
};

// The answer to a later connection of a scripted server: its bytes, and how it is given
// ("cut=N;after=reset": only the first N bytes, then an abortive close; "" sends it whole
// and closes).
struct LaterAnswer {
    QByteArray bytes;
    QString how;
};

// Answers one connection (or more) with exact bytes on 127.0.0.1:port; records the
// requests it got, one after the other.
class ScriptedServer {
public:
    explicit ScriptedServer(const QByteArray& response, const QStringList& options = {},
                            int port = 80, const QList<LaterAnswer>& later = {}) {
        writeFile(dir_.path() + "/response", response);
        QStringList args = {sourceDir() + "/tests/common/scripted_server.py", QString::number(port),
                            dir_.path() + "/response", dir_.path() + "/request"};
        args << options;
        for (qsizetype i = 0; i < later.size(); ++i) {
            const QString file = dir_.path() + "/later-" + QString::number(i);
            writeFile(file, later[i].bytes);
            args << "--then" << (later[i].how.isEmpty() ? file : file + ";" + later[i].how);
        }
        proc_.start("python3", args);
        ok_ = proc_.waitForStarted(10000) && proc_.waitForReadyRead(10000) &&
              proc_.readLine().startsWith("ready");
    }
    ~ScriptedServer() {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ok() const { return ok_; }
    QByteArray request() const { return readFile(dir_.path() + "/request"); }
    bool finished(int ms) { return proc_.waitForFinished(ms); }

private:
    QTemporaryDir dir_;
    QProcess proc_;
    bool ok_ = false;
};

} // namespace qmtest
