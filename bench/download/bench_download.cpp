// Downloads one file from nginx through the real program (windows offscreen, the
// "Download" button pressed) and with curl --raw -o, and prints both wall times,
// their ratio and this process's peak memory. With "https", nginx serves TLS 1.3 with a
// certificate made for the run, and both clients trust its authority alone.
//
// With "resume", the program's download is cancelled once half the file is in, then taken
// up with "Resume": the resume's time is compared with curl fetching the same missing part
// (-r <kept>-), and the file must equal the source.
//
// usage: bench_download FILE_IN_ROOT ROOT [https|resume]   (inside a private network namespace)
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "download/statusf.h"
#include "platform/qt_errorguard.h"
#include "plugins/piconf.h"
#include "result/wtdform.h"
#include "servers.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"
#include "tlspeers.h"

namespace {
long peakKiB() {
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_download FILE ROOT [https]\n");
        return 2;
    }
    const QString file = argv[1];
    const QString root = argv[2];
    const bool https = argc > 3 && QString(argv[3]) == "https";
    const bool resume = argc > 3 && QString(argv[3]) == "resume";
    std::unique_ptr<qmtest::TestPki> pki;
    std::unique_ptr<qmtest::Nginx> nginx;
    std::unique_ptr<qmtest::NginxSites> tlsNginx;
    QString nginxLog;
    bool started = false;
    if (https) {
        pki = std::make_unique<qmtest::TestPki>();
        if (!pki->ok()) {
            std::fprintf(stderr, "certificates: %s\n", qPrintable(pki->errors()));
            return 1;
        }
        qputenv("SSL_CERT_FILE", pki->caFile().toLocal8Bit());
        tlsNginx = std::make_unique<qmtest::NginxSites>(
            qmtest::tlsSite(*pki, "good", 443, root, "bench", QString(), "TLSv1.3"),
            QList<int>{443});
        started = tlsNginx->ok();
        nginxLog = started ? QString() : tlsNginx->log();
    } else {
        nginx = std::make_unique<qmtest::Nginx>(root);
        started = nginx->ok();
        nginxLog = started ? QString() : nginx->log();
    }
    if (!started) {
        std::fprintf(stderr, "nginx did not start: %s\n", qPrintable(nginxLog));
        return 1;
    }
    const QString url = (https ? "https://localhost/" : "http://127.0.0.1/") + file;
    const qint64 size = QFileInfo(root + "/" + file).size();
    QStringList errors;
    qm::setErrorPresenter([&errors](const QString& t) { errors << t; });

    // curl first, with the same request lines, writing the body to a file.
    const QString curlOut = QString::fromStdString(ProgramDir()) + "curl.out";
    QStringList args = {"--raw", "-s", "--http1.1", "-o", curlOut};
    if (https)
        args << "--cacert" << pki->caFile();
    for (const QString& h : qmtest::defaultHeaderLines())
        args << "-H" << h;
    args << url;
    QElapsedTimer t;
    t.start();
    QProcess::execute("curl", args);
    const double curlMs = t.nsecsElapsed() / 1e6;

    CreateWindowSet();
    Main->show();
    // The transfer alone is measured, as curl --raw makes it: the shipped decoders, which
    // start applied when found beside the program, are moved back once loaded.
    QElapsedTimer loading;
    loading.start();
    while (Main->PlugInsLoading() && loading.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    while (PIConfForm->Used->count() > 0)
        PIConfForm->Found->addItem(PIConfForm->Used->takeItem(0));
    Main->URL->setText(url);
    const QString tmp = QString::fromStdString(DataDir()) + "tmp";
    const auto complete = [] {
        while (!(WTD->isVisible() && Main->isEnabled()))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    if (resume) {
        Main->GO->click();
        while (QFileInfo(tmp).size() < size / 2)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        StatusForm->Cancel->click();
        complete();
        if (!WTD->Resume->isVisible()) {
            std::fprintf(stderr, "Resume is not offered\n");
            return 1;
        }
        const qint64 kept = QFileInfo(tmp).size();
        QStringList rest = {
            "--raw", "-s", "--http1.1", "-r", QString::number(kept) + "-", "-o", curlOut + ".rest"};
        for (const QString& h : qmtest::defaultHeaderLines())
            rest << "-H" << h;
        rest << url;
        t.restart();
        QProcess::execute("curl", rest);
        const double curlRestMs = t.nsecsElapsed() / 1e6;
        QFile::remove(curlOut + ".rest");
        t.restart();
        WTD->Resume->click();
        complete();
        const double resumedMs = t.nsecsElapsed() / 1e6;
        const bool same = QFileInfo(tmp).size() == size &&
                          QProcess::execute("cmp", {"-s", tmp, root + "/" + file}) == 0;
        std::printf("resume %-16s %8.1f MiB  kept %8.1f MiB  resumed %8.1f ms  curl -r %8.1f ms  "
                    "ratio %5.2f  whole by curl %8.1f ms  %s\n",
                    qPrintable(file), size / 1048576.0, kept / 1048576.0, resumedMs, curlRestMs,
                    resumedMs / curlRestMs, curlMs,
                    same && errors.isEmpty() ? "identical" : "DIFFERENT");
        QFile::remove(curlOut);
        DestroyWindowSet();
        return same && errors.isEmpty() ? 0 : 1;
    }
    t.restart();
    Main->GO->click();
    complete();
    const double oursMs = t.nsecsElapsed() / 1e6;
    // The file's SHA-256, which "Download Complete" computes once it is up.
    t.restart();
    while (!WTD->Sha256Done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double shaMs = t.nsecsElapsed() / 1e6;

    const bool same =
        QFileInfo(tmp).size() == size && QProcess::execute("cmp", {"-s", tmp, curlOut}) == 0;
    std::printf(
        "%-5s %-16s %8.1f MiB  quillomere %8.1f ms  curl %8.1f ms  ratio %5.2f  sha-256 after "
        "%7.1f ms  peak %ld KiB  %s\n",
        https ? "https" : "http", qPrintable(file), size / 1048576.0, oursMs, curlMs,
        oursMs / curlMs, shaMs, peakKiB(), same && errors.isEmpty() ? "identical" : "DIFFERENT");
    QFile::remove(curlOut);
    DestroyWindowSet();
    return same && errors.isEmpty() ? 0 : 1;
}
