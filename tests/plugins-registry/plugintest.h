// Shared pieces of the plug-in tests: the plug-in folder beside the test executable, the
// test plug-ins built by tests/plugins, the log they append to, and the blocks a filter
// should receive, built byte by byte.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/filterconf.h"
#include "plugins/piconf.h"
#include "plugins/pluginfo.h"
#include "shell/mainunit.h"
#include "textutil/progdir.h"

namespace pt {

inline std::string plugInFolder() {
    return ProgramDir() + "plugins/";
}

inline std::string recordFile() {
    return ProgramDir() + "record.bin";
}

// Empties the plug-in folder and the log; the program loads the folder at its first show.
inline void resetFolder() {
    QDir(QString::fromStdString(plugInFolder())).removeRecursively();
    QDir().mkpath(QString::fromStdString(plugInFolder()));
    QFile::remove(QString::fromStdString(recordFile()));
    qputenv("QM_PLUGIN_RECORD", QByteArray::fromStdString(recordFile()));
}

// Copies the test plug-in library (its name without ".so") into the folder as fileName.
inline bool install(const char* library, const std::string& fileName = {}) {
    const QString from = QStringLiteral(QM_TEST_PLUGIN_DIR) + library + ".so";
    const std::string to =
        plugInFolder() + (fileName.empty() ? library + std::string(".so") : fileName);
    return QFile::copy(from, QString::fromStdString(to));
}

// Copies a plug-in the program ships (build/plugins, its name without ".so") into the
// folder.
inline bool installShipped(const char* library) {
    return QFile::copy(QString::fromLocal8Bit(qgetenv("QM_BUILD_DIR")) + "/plugins/" + library +
                           ".so",
                       QString::fromStdString(plugInFolder()) + library + ".so");
}

// The shipped decoders that start applied, in their order, installed.
inline bool installDecoders() {
    return installShipped("chunked") && installShipped("decompress");
}
inline const QStringList& decoderNames() {
    static const QStringList names{"Chunked transfer decoder",
                                   "Decompressor (gzip, zlib, deflate)"};
    return names;
}

// One call into a test plug-in, as its log records it.
struct Event {
    char kind = 0; // L loaded, N name, D description, F filter, R response, U unloaded
    std::string tag;
    std::string fileName; // F only
    std::string blocks;   // F only: TUrlInfo, TResponseInfo, TFilterConfig as received
    std::string content;  // F only: the file when the filter started
    // R only: the response block as the plug-in received it.
    std::uint32_t size = 0;
    std::int32_t statusCode = 0;
    std::int64_t contentLength = 0;
    std::string finalUrl;
    std::string header;
    std::uint32_t removed = 0;
    std::string remark; // all 256 bytes
};

inline std::vector<Event> readEvents() {
    QFile f(QString::fromStdString(recordFile()));
    std::vector<Event> events;
    if (!f.open(QIODevice::ReadOnly))
        return events;
    const QByteArray all = f.readAll();
    const std::string data(all.constData(), static_cast<std::size_t>(all.size()));
    std::size_t at = 0;
    auto take = [&](std::size_t n) {
        if (at + n > data.size())
            throw std::runtime_error("truncated record");
        std::string s = data.substr(at, n);
        at += n;
        return s;
    };
    auto u32 = [&] {
        const std::string b = take(4);
        return std::uint32_t(std::uint8_t(b[0])) | std::uint32_t(std::uint8_t(b[1])) << 8 |
               std::uint32_t(std::uint8_t(b[2])) << 16 | std::uint32_t(std::uint8_t(b[3])) << 24;
    };
    while (at < data.size()) {
        Event e;
        e.kind = take(1)[0];
        e.tag = take(std::uint8_t(take(1)[0]));
        if (e.kind == 'F') {
            e.fileName = take(u32());
            e.blocks = take(1536 + 256 + 260);
            e.content = take(u32());
        }
        if (e.kind == 'R') {
            e.size = u32();
            e.statusCode = static_cast<std::int32_t>(u32());
            const std::uint64_t low = u32();
            e.contentLength = static_cast<std::int64_t>(low | std::uint64_t(u32()) << 32);
            e.finalUrl = take(u32());
            e.header = take(u32());
            e.removed = u32();
            e.remark = take(256);
        }
        events.push_back(std::move(e));
    }
    return events;
}

inline std::vector<Event> eventsOf(char kind) {
    std::vector<Event> out;
    for (Event& e : readEvents())
        if (e.kind == kind)
            out.push_back(std::move(e));
    return out;
}

// "kind:tag" for each event, for order comparisons that read well in a failure message.
inline QStringList trace(const std::vector<Event>& events) {
    QStringList out;
    for (const Event& e : events)
        out << QStringLiteral("%1:%2").arg(QChar(e.kind)).arg(QString::fromStdString(e.tag));
    return out;
}

inline void clearEvents() {
    QFile::remove(QString::fromStdString(recordFile()));
}

// A fixed text as a filter must receive it: length byte, the first 255 bytes, zeros after.
inline std::string fixedText(std::string_view text) {
    std::string block(256, '\0');
    const std::size_t n = text.size() < 255 ? text.size() : 255;
    block[0] = static_cast<char>(n);
    block.replace(1, n, text.substr(0, n));
    return block;
}

inline std::string le32(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff), char(v >> 24 & 0xff)};
}

struct Transfer {
    std::string fullUrl, protocol, host, path, filePart, pathNFile, transferEncoding;
};

inline std::string expectedBlocks(const Transfer& t, std::int32_t tags, std::string_view addInfos) {
    return fixedText(t.fullUrl) + fixedText(t.protocol) + fixedText(t.host) + fixedText(t.path) +
           fixedText(t.filePart) + fixedText(t.pathNFile) + fixedText(t.transferEncoding) +
           le32(tags) + fixedText(addInfos);
}

inline std::int32_t tagsOf(const Event& e) {
    const std::string b = e.blocks.substr(1792, 4);
    return static_cast<std::int32_t>(
        std::uint32_t(std::uint8_t(b[0])) | std::uint32_t(std::uint8_t(b[1])) << 8 |
        std::uint32_t(std::uint8_t(b[2])) << 16 | std::uint32_t(std::uint8_t(b[3])) << 24);
}

inline QStringList entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

inline QStringList selectedTexts(const QListWidget* list) {
    QStringList out;
    for (const QListWidgetItem* item : list->selectedItems())
        out << item->text();
    return out;
}

// The test plug-in a record was loaded from: its file name without ".so".
inline std::string tagOf(const TPlugInInfo& info) {
    std::string base = info.FileName.substr(info.FileName.rfind('/') + 1);
    if (base.size() > 3 && base.compare(base.size() - 3, 3, ".so") == 0)
        base.resize(base.size() - 3);
    return base;
}

// Runs trigger; if it opens the configuration dialog, act runs on the open dialog and must
// end it (OK, Cancel, Esc). Returns whether the dialog opened. A dialog that act leaves open
// (a failed check) is rejected, so a failing test never hangs.
inline bool withDialog(const std::function<void()>& trigger,
                       const std::function<void(TFilterConfForm*)>& act) {
    bool opened = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        TFilterConfForm* d = FilterConfForm;
        if (!d->isVisible())
            return;
        opened = true;
        (void)QTest::qWaitForWindowExposed(d);
        act(d);
        if (d->isVisible())
            d->reject();
    });
    timer.start(0);
    trigger();
    timer.stop();
    return opened;
}

// Waits until the filter host has answered everything asked of it (a description, say).
inline bool hostIdle(int ms = 10000) {
    return QTest::qWaitFor([] { return !Main->FilterHost || Main->FilterHost->Idle(); }, ms);
}

// Runs the "Applied:" chain over fileName as the completion of a download does, and waits
// for its end.
inline TFilterOutcome runChain(const std::string& fileName, int ms = 30000) {
    bool ended = false;
    TFilterOutcome outcome;
    Main->RunFilters(fileName, [&](const TFilterOutcome& o) {
        outcome = o;
        ended = true;
    });
    if (!QTest::qWaitFor([&] { return ended; }, ms)) {
        Main->StopFilters();
        (void)QTest::qWaitFor([&] { return ended; }, ms);
        outcome = {TFilterOutcome::Kind::Stopped, "the chain did not end in time"};
    }
    return outcome;
}

// A left click on an entry, as the user makes it.
// The description it asks for comes back before this returns.
inline void clickEntry(QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
    (void)hostIdle();
    QCoreApplication::processEvents();
}

// Applies the "Found:" entries with these names in this order, as a user would: select
// one, press ">".
inline bool apply(const QStringList& names) {
    for (const QString& name : names) {
        const auto items = PIConfForm->Found->findItems(name, Qt::MatchExactly);
        if (items.isEmpty())
            return false;
        PIConfForm->Found->setCurrentItem(items.first());
        QTest::mouseClick(PIConfForm->ToRight, Qt::LeftButton);
    }
    return true;
}

// A double click as the system delivers it: press, release, press, double click, release.
inline void doubleClickEntry(QListWidget* list, int row) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace pt
