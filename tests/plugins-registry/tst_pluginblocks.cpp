// The integer field's text as Tags, and fixed texts: the pure parts of the plug-in blocks.
#include <QtTest>
#include <cstring>

#include "plugins/pluginblocks.h"

// Checks the conversion of text to a tag integer and the storing of byte strings in a fixed-size
// field, with no window or plug-in involved. The conversion test runs once per row of its data
// table, while the field test stores three texts in turn into one field, so each store has to
// overwrite what the one before it left.
class TstPluginBlocks : public QObject {
    Q_OBJECT
private slots:
    void tagsFromText_data();
    void tagsFromText();
    void fixedTextKeepsBytesAndClearsTheRest();
};

void TstPluginBlocks::tagsFromText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("tags");
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("plain") << QByteArray("1000") << 1000;
    QTest::newRow("negative") << QByteArray("-1") << -1;
    QTest::newRow("plus sign") << QByteArray("+7") << 7;
    // Read as decimal: an octal reading of 0042 would give 34.
    QTest::newRow("leading zeros") << QByteArray("0042") << 42;
    QTest::newRow("maximum") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("minimum") << QByteArray("-2147483648") << INT32_MIN;
    // Whatever is not a 32-bit decimal integer reads as the minimum.
    QTest::newRow("one above the maximum") << QByteArray("2147483648") << INT32_MIN;
    // Wrapped to 32 bits this would be 2147483647, so the row tells rejection from wrap-around.
    QTest::newRow("one below the minimum") << QByteArray("-2147483649") << INT32_MIN;
    QTest::newRow("empty") << QByteArray("") << INT32_MIN;
    QTest::newRow("lone minus") << QByteArray("-") << INT32_MIN;
    QTest::newRow("lone plus") << QByteArray("+") << INT32_MIN;
    QTest::newRow("two signs") << QByteArray("+-5") << INT32_MIN;
    QTest::newRow("trailing text") << QByteArray("12a") << INT32_MIN;
    QTest::newRow("inner blank") << QByteArray("1 2") << INT32_MIN;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << INT32_MIN;
}

void TstPluginBlocks::tagsFromText() {
    QFETCH(QByteArray, text);
    QFETCH(int, tags);
    QCOMPARE(TagsFromText(std::string_view(text.constData(), std::size_t(text.size()))), tags);
}

void TstPluginBlocks::fixedTextKeepsBytesAndClearsTheRest() {
    TFixedText field;
    std::memset(&field, 'z', sizeof field); // what an earlier text left

    // The explicit length keeps the zero byte and what follows; without it the string would end
    // after "a".
    const std::string bytes("a\0\xff", 3);
    SetFixedText(field, bytes);
    QCOMPARE(field.Length, 3);
    QCOMPARE(FixedTextOf(field), bytes);
    for (std::size_t i = 3; i < sizeof field.Chars; ++i)
        QCOMPARE(field.Chars[i], '\0');

    // 257 bytes, two more than the field holds: "yz" must be dropped.
    const std::string longText = std::string(255, 'x') + "yz";
    SetFixedText(field, longText);
    QCOMPARE(field.Length, 255);
    QCOMPARE(FixedTextOf(field), std::string(255, 'x'));

    // The field is full of 'x' here, so all 255 bytes have to be cleared, not just the length.
    SetFixedText(field, "");
    QCOMPARE(field.Length, 0);
    QCOMPARE(std::string(field.Chars, sizeof field.Chars), std::string(255, '\0'));
}

QTEST_APPLESS_MAIN(TstPluginBlocks)
#include "tst_pluginblocks.moc"
