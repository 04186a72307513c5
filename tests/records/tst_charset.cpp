// The 8-bit character set of the record texts.

#include "records/charset.h"

#include <QtTest>

#include <set>

using namespace velmaro;

class TestCharset : public QObject {
    Q_OBJECT

private slots:
    void everyByteIsOneCharacterAndComesBack();
    void characterOfByte_data();
    void characterOfByte();
    void byteOfCharacter_data();
    void byteOfCharacter();
    void lowerByte_data();
    void lowerByte();
    void lowerByteFollowsUnicodeLowerCase();
};

void TestCharset::everyByteIsOneCharacterAndComesBack() {
    std::set<char32_t> seen;
    for (int b = 1; b <= 255; ++b) {
        const char32_t ch = charset::toChar(std::uint8_t(b));
        QVERIFY2(ch != 0, qPrintable(QString::number(b)));
        QVERIFY2(seen.insert(ch).second, qPrintable(QStringLiteral("byte %1 repeats").arg(b)));
        const std::optional<std::uint8_t> back = charset::toByte(ch);
        QVERIFY2(back.has_value(), qPrintable(QString::number(b)));
        QCOMPARE(int(*back), b);
    }
}

void TestCharset::characterOfByte_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<uint>("character");

    QTest::newRow("NUL") << 0x00 << 0x0000u;
    QTest::newRow("A") << 0x41 << 0x0041u;
    QTest::newRow("euro") << 0x80 << 0x20ACu;
    QTest::newRow("unassigned 0x81") << 0x81 << 0x0081u;
    QTest::newRow("S caron") << 0x8A << 0x0160u;
    QTest::newRow("unassigned 0x8D") << 0x8D << 0x008Du;
    QTest::newRow("unassigned 0x8F") << 0x8F << 0x008Fu;
    QTest::newRow("unassigned 0x90") << 0x90 << 0x0090u;
    QTest::newRow("trade mark") << 0x99 << 0x2122u;
    QTest::newRow("unassigned 0x9D") << 0x9D << 0x009Du;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178u;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0u;
    QTest::newRow("e acute") << 0xE9 << 0x00E9u;
    QTest::newRow("n tilde") << 0xF1 << 0x00F1u;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FFu;
}

void TestCharset::characterOfByte() {
    QFETCH(int, byte);
    QFETCH(uint, character);
    QCOMPARE(uint(charset::toChar(std::uint8_t(byte))), character);
}

void TestCharset::byteOfCharacter_data() {
    QTest::addColumn<uint>("character");
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("byte");

    QTest::newRow("o diaeresis") << 0x00F6u << true << 0xF6;
    QTest::newRow("OE ligature") << 0x0152u << true << 0x8C;
    QTest::newRow("en dash") << 0x2013u << true << 0x96;
    QTest::newRow("NUL can not stand in a text") << 0x0000u << false << 0;
    QTest::newRow("C1 control whose byte is the euro") << 0x0080u << false << 0;
    QTest::newRow("A macron") << 0x0100u << false << 0;
    QTest::newRow("replacement character") << 0xFFFDu << false << 0;
    QTest::newRow("beyond the basic plane") << 0x1F600u << false << 0;
}

void TestCharset::byteOfCharacter() {
    QFETCH(uint, character);
    QFETCH(bool, held);
    QFETCH(int, byte);

    const std::optional<std::uint8_t> result = charset::toByte(char32_t(character));
    QCOMPARE(result.has_value(), held);
    if (held) {
        QCOMPARE(int(*result), byte);
    }
}

void TestCharset::lowerByte_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("lower");

    QTest::newRow("A") << int('A') << int('a');
    QTest::newRow("Z") << int('Z') << int('z');
    QTest::newRow("a stays") << int('a') << int('a');
    QTest::newRow("@ before A") << int('@') << int('@');
    QTest::newRow("[ after Z") << int('[') << int('[');
    QTest::newRow("E acute") << 0xC9 << 0xE9;
    QTest::newRow("A grave") << 0xC0 << 0xE0;
    QTest::newRow("Thorn") << 0xDE << 0xFE;
    QTest::newRow("multiplication sign stays") << 0xD7 << 0xD7;
    QTest::newRow("sharp s stays") << 0xDF << 0xDF;
    QTest::newRow("S caron") << 0x8A << 0x9A;
    QTest::newRow("OE") << 0x8C << 0x9C;
    QTest::newRow("Z caron") << 0x8E << 0x9E;
    QTest::newRow("Y diaeresis") << 0x9F << 0xFF;
    QTest::newRow("NUL stays") << 0x00 << 0x00;
}

void TestCharset::lowerByte() {
    QFETCH(int, byte);
    QFETCH(int, lower);
    QCOMPARE(int(charset::lowerByte(std::uint8_t(byte))), lower);

    const std::string one(1, char(byte));
    QCOMPARE(int(std::uint8_t(charset::lowerBytes(one).at(0))), lower);
}

// For every byte: the lower case of its character, where the character set holds it.
void TestCharset::lowerByteFollowsUnicodeLowerCase() {
    for (int b = 1; b <= 255; ++b) {
        const char32_t lowered = QChar::toLower(charset::toChar(std::uint8_t(b)));
        const std::optional<std::uint8_t> expected = charset::toByte(lowered);
        QCOMPARE(int(charset::lowerByte(std::uint8_t(b))), expected ? int(*expected) : b);
    }
}

QTEST_APPLESS_MAIN(TestCharset)
#include "tst_charset.moc"
