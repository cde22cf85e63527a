// The SHA-256 made while a download's stream writes its file: it must equal the digest
// of the file as the stream left it, whatever the stream did on the way.
#include <QtTest>

#include <atomic>
#include <optional>
#include <string>

#include "platform/fileidentity.h"
#include "platform/filestream.h"
#include "platform/hasher.h"

namespace {

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (char& c : b)
        c = static_cast<char>(g.generate());
    return b;
}

QString sha256OfFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "unreadable";
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

std::optional<std::string> known(const QString& path) {
    const std::optional<qm::FileIdentity> id = qm::IdentityOf(path.toStdString());
    std::atomic<bool> stop{false};
    return id ? qm::KnownSha256(*id, stop) : std::nullopt;
}

} // namespace

class TstStreamHash : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
private slots:
    void digestOfTheFileAsLeft_data();
    void digestOfTheFileAsLeft();
    void unknownOnceTheFileChanged();
};

// steps: "w SIZE" writes SIZE random bytes at the position, "w SIZE PIECES" as many
// pieces of that size; "cut N" cuts (or lengthens) the file to N bytes; "seek N" moves.
void TstStreamHash::digestOfTheFileAsLeft_data() {
    QTest::addColumn<int>("kept"); // -1: a new file; else a resumed one with these bytes
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("new, in many pieces") << -1 << QStringList{"w 16384 300", "w 7 1", "w 1 50"};
    QTest::newRow("new and empty") << -1 << QStringList{};
    QTest::newRow("resumed: the kept part and the rest")
        << 300000 << QStringList{"w 16384 20", "w 5 1"};
    QTest::newRow("resumed, kept part cut shorter first")
        << 300000 << QStringList{"cut 1000", "w 16384 10"};
    QTest::newRow("resumed, nothing added") << 300000 << QStringList{};
    QTest::newRow("resumed, started over") << 300000 << QStringList{"cut 0", "w 20000 3"};
    QTest::newRow("started over after a part")
        << -1 << QStringList{"w 50000 1", "cut 0", "w 30000 1"};
    QTest::newRow("a part written again in the middle")
        << -1 << QStringList{"w 100000 1", "seek 10", "w 5000 1", "seek 100000", "w 100 1"};
    QTest::newRow("cut beyond the end, then more")
        << -1 << QStringList{"w 100 1", "cut 5000", "w 10 1"};
    // Past what waits in memory for the hashing thread: the rest is read from the file.
    QTest::newRow("far more at once than is held")
        << -1 << QStringList{"w 41943040 1", "w 65536 200"};
}

void TstStreamHash::digestOfTheFileAsLeft() {
    QFETCH(int, kept);
    QFETCH(QStringList, steps);
    const QString path =
        dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
    quint32 seed = 1;
    if (kept >= 0) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(randomBytes(kept, seed++));
    }
    {
        qm::FileStream s(path.toStdString(),
                         kept >= 0 ? qm::FileStream::Mode::Continue : qm::FileStream::Mode::Create);
        auto observer = qm::HashAsWritten(s);
        QVERIFY(observer);
        s.Observe(std::move(observer));
        for (const QString& step : steps) {
            const QStringList w = step.split(' ');
            if (w[0] == "w") {
                const int pieces = w.size() > 2 ? w[2].toInt() : 1;
                for (int i = 0; i < pieces; ++i) {
                    const QByteArray b = randomBytes(w[1].toInt(), seed++);
                    s.Write(b.constData(), std::size_t(b.size()));
                }
            } else if (w[0] == "cut") {
                s.Truncate(w[1].toLongLong());
            } else {
                s.Seek(w[1].toLongLong());
            }
        }
    }
    const std::optional<std::string> digest = known(path);
    QVERIFY(digest);
    QCOMPARE(QString::fromStdString(*digest), sha256OfFile(path));
}

// A file changed after its stream closed (as a filter may change it) has no known
// digest: the window reads it again. So has one no stream wrote.
void TstStreamHash::unknownOnceTheFileChanged() {
    const QString path = dir.filePath("changed");
    {
        qm::FileStream s(path.toStdString(), qm::FileStream::Mode::Create);
        s.Observe(qm::HashAsWritten(s));
        s.Write("abc", 3);
    }
    QVERIFY(known(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write("d");
    f.close();
    QVERIFY(!known(path));
    QVERIFY(!known(dir.filePath("nothing there")));
}

QTEST_MAIN(TstStreamHash)
#include "tst_streamhash.moc"
