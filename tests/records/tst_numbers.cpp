// Number texts typed into boxes and searches, and the four-byte numbers of the records.

#include "records/numbers.h"

#include <QtTest>

#include <cstdint>
#include <optional>

using namespace velmaro;

namespace {

std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

FourBytes digits(int d0, int d1, int d2, int d3) {
    return FourBytes{std::uint8_t(d0), std::uint8_t(d1), std::uint8_t(d2), std::uint8_t(d3)};
}

QString show(const FourBytes& d) {
    return QStringLiteral("%1,%2,%3,%4").arg(d[0]).arg(d[1]).arg(d[2]).arg(d[3]);
}

} // namespace

class TestNumbers : public QObject {
    Q_OBJECT

private slots:
    void readNumberText_data();
    void readNumberText();
    void readSearchNumber_data();
    void readSearchNumber();
    void composeFourBytes_data();
    void composeFourBytes();
    void splitFourBytes_data();
    void splitFourBytes();
    void splitUndoesComposeExactlyForStorableDigits();
};

void TestNumbers::readNumberText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("value");

    // Plain numbers, blanks and signs.
    QTest::newRow("zero") << QByteArray("0") << true << 0;
    QTest::newRow("plain") << QByteArray("172") << true << 172;
    QTest::newRow("leading zeros") << QByteArray("007") << true << 7;
    QTest::newRow("blanks before") << QByteArray("   42") << true << 42;
    QTest::newRow("blanks after") << QByteArray("42   ") << true << 42;
    QTest::newRow("tabs and spaces around") << QByteArray("\t 42 \t") << true << 42;
    QTest::newRow("minus") << QByteArray("-7") << true << -7;
    QTest::newRow("plus") << QByteArray("+7") << true << 7;
    QTest::newRow("minus with blanks around") << QByteArray(" \t-7\t ") << true << -7;
    QTest::newRow("minus zero") << QByteArray("-0") << true << 0;

    // Fractions round to the nearest whole number, an exact half to the even one.
    QTest::newRow("point five alone") << QByteArray(".5") << true << 0;
    QTest::newRow("point without fraction") << QByteArray("5.") << true << 5;
    QTest::newRow("0.5 to even 0") << QByteArray("0.5") << true << 0;
    QTest::newRow("1.5 to even 2") << QByteArray("1.5") << true << 2;
    QTest::newRow("2.5 to even 2") << QByteArray("2.5") << true << 2;
    QTest::newRow("3.5 to even 4") << QByteArray("3.5") << true << 4;
    QTest::newRow("172.5 to even 172") << QByteArray("172.5") << true << 172;
    QTest::newRow("-2.5 to even -2") << QByteArray("-2.5") << true << -2;
    QTest::newRow("-3.5 to even -4") << QByteArray("-3.5") << true << -4;
    QTest::newRow("half with trailing zeros") << QByteArray("2.500") << true << 2;
    QTest::newRow("just above half") << QByteArray("2.5000001") << true << 3;
    QTest::newRow("just below half") << QByteArray("2.4999999") << true << 2;
    QTest::newRow("12.5 stores 12") << QByteArray("12.5") << true << 12;
    QTest::newRow("13.5 stores 14") << QByteArray("13.5") << true << 14;
    QTest::newRow("small negative to zero") << QByteArray("-0.4") << true << 0;

    // The signed 32-bit range, after rounding.
    QTest::newRow("largest") << QByteArray("2147483647") << true << 2147483647;
    QTest::newRow("one above largest") << QByteArray("2147483648") << false << 0;
    QTest::newRow("smallest") << QByteArray("-2147483648") << true << int(INT32_MIN);
    QTest::newRow("one below smallest") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("half above largest rounds out") << QByteArray("2147483647.5") << false << 0;
    QTest::newRow("half below largest rounds in")
        << QByteArray("2147483646.5") << true << 2147483646;
    QTest::newRow("smallest minus half rounds to even")
        << QByteArray("-2147483648.5") << true << int(INT32_MIN);
    QTest::newRow("twenty digits") << QByteArray("99999999999999999999") << false << 0;
    QTest::newRow("many leading zeros") << QByteArray("0000000000000000000000012") << true << 12;

    // No number.
    QTest::newRow("empty") << QByteArray("") << false << 0;
    QTest::newRow("blanks only") << QByteArray(" \t ") << false << 0;
    QTest::newRow("letters") << QByteArray("abc") << false << 0;
    QTest::newRow("digits then letters") << QByteArray("12a") << false << 0;
    QTest::newRow("exponent") << QByteArray("1e3") << false << 0;
    QTest::newRow("hex") << QByteArray("0x10") << false << 0;
    QTest::newRow("thousands comma") << QByteArray("1,000") << false << 0;
    QTest::newRow("blank inside") << QByteArray("1 000") << false << 0;
    QTest::newRow("sign alone") << QByteArray("+") << false << 0;
    QTest::newRow("minus alone") << QByteArray("-") << false << 0;
    QTest::newRow("point alone") << QByteArray(".") << false << 0;
    QTest::newRow("sign and point") << QByteArray("-.") << false << 0;
    QTest::newRow("two signs") << QByteArray("+-5") << false << 0;
    QTest::newRow("sign behind") << QByteArray("5-") << false << 0;
    QTest::newRow("two points") << QByteArray("1.2.3") << false << 0;
    QTest::newRow("newline is no blank") << QByteArray("5\n") << false << 0;
    QTest::newRow("NUL inside") << QByteArray("5\0"
                                              "0",
                                              3)
                                << false << 0;
}

void TestNumbers::readNumberText() {
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    QFETCH(int, value);

    const std::optional<std::int32_t> result = velmaro::readNumberText(view(text));
    QCOMPARE(result.has_value(), readable);
    if (readable) {
        QCOMPARE(*result, value);
    }
}

void TestNumbers::readSearchNumber_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("value");

    QTest::newRow("leading zero") << QByteArray("05") << true << true << qint64(5);
    QTest::newRow("zero fraction is whole") << QByteArray("5.0") << true << true << qint64(5);
    QTest::newRow("zeros fraction is whole") << QByteArray("5.000") << true << true << qint64(5);
    QTest::newRow("half is not whole") << QByteArray("5.5") << true << false << qint64(0);
    QTest::newRow("blanks around") << QByteArray(" 7\t") << true << true << qint64(7);
    QTest::newRow("negative") << QByteArray("-3") << true << true << qint64(-3);
    // Compared by value: no 32-bit limit, and no rounding.
    QTest::newRow("beyond 32 bits")
        << QByteArray("2147483648") << true << true << qint64(2147483648);
    QTest::newRow("too long for 64 bits")
        << QByteArray("99999999999999999999") << true << false << qint64(0);
    QTest::newRow("letters") << QByteArray("abc") << false << false << qint64(0);
    QTest::newRow("empty") << QByteArray("") << false << false << qint64(0);
    QTest::newRow("exponent") << QByteArray("1e3") << false << false << qint64(0);
}

void TestNumbers::readSearchNumber() {
    QFETCH(QByteArray, text);
    QFETCH(bool, isNumber);
    QFETCH(bool, whole);
    QFETCH(qint64, value);

    const SearchNumber result = velmaro::readSearchNumber(view(text));
    QCOMPARE(result.isNumber, isNumber);
    QCOMPARE(result.wholeValue.has_value(), whole);
    if (whole) {
        QCOMPARE(qint64(*result.wholeValue), value);
    }
}

void TestNumbers::composeFourBytes_data() {
    QTest::addColumn<int>("d0");
    QTest::addColumn<int>("d1");
    QTest::addColumn<int>("d2");
    QTest::addColumn<int>("d3");
    QTest::addColumn<quint64>("value");

    QTest::newRow("last digit") << 0 << 0 << 0 << 5 << quint64(5);
    QTest::newRow("first digit weighs 2^28") << 5 << 0 << 0 << 0 << quint64(1342177280);
    QTest::newRow("second digit weighs 2^14") << 0 << 1 << 0 << 0 << quint64(16384);
    QTest::newRow("third digit weighs 2^7") << 0 << 0 << 1 << 0 << quint64(128);
    QTest::newRow("mixed") << 0 << 1 << 1 << 2 << quint64(16514);
    QTest::newRow("largest that splits") << 7 << 255 << 127 << 127 << quint64(1883242495);
    QTest::newRow("all 255 needs more than 32 bits")
        << 255 << 255 << 255 << 255 << quint64(68455252095);
    QTest::newRow("last digit above 127") << 0 << 0 << 0 << 200 << quint64(200);
    QTest::newRow("team id 172") << 0 << 0 << 1 << 44 << quint64(172);
    QTest::newRow("cash 2500") << 0 << 0 << 19 << 68 << quint64(2500);
    QTest::newRow("capacity 30000") << 0 << 1 << 106 << 48 << quint64(30000);
    QTest::newRow("capacity 2^28") << 1 << 0 << 0 << 0 << quint64(268435456);
}

void TestNumbers::composeFourBytes() {
    QFETCH(int, d0);
    QFETCH(int, d1);
    QFETCH(int, d2);
    QFETCH(int, d3);
    QFETCH(quint64, value);

    QCOMPARE(quint64(velmaro::composeFourBytes(digits(d0, d1, d2, d3))), value);
    QCOMPARE(QString::fromStdString(decimal(velmaro::composeFourBytes(digits(d0, d1, d2, d3)))),
             QString::number(value));
}

void TestNumbers::splitFourBytes_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("splits");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << true << "0,0,0,0";
    QTest::newRow("mixed") << qint64(16514) << true << "0,1,1,2";
    QTest::newRow("first digit") << qint64(1342177280) << true << "5,0,0,0";
    QTest::newRow("largest that splits") << qint64(1883242495) << true << "7,255,127,127";
    QTest::newRow("200 carries into the third digit") << qint64(200) << true << "0,0,1,72";
    QTest::newRow("team id 172") << qint64(172) << true << "0,0,1,44";
    QTest::newRow("cash 2500") << qint64(2500) << true << "0,0,19,68";
    QTest::newRow("capacity 30000") << qint64(30000) << true << "0,1,106,48";
    QTest::newRow("2^28") << qint64(268435456) << true << "1,0,0,0";
    QTest::newRow("last below 2^22") << qint64(4194303) << true << "0,255,127,127";
    QTest::newRow("2^22: second digit would be 256") << qint64(4194304) << false << "";
    QTest::newRow("2^28 + 2^22") << qint64(268435456 + 4194304) << false << "";
    QTest::newRow("one above the largest that splits") << qint64(1883242496) << false << "";
    QTest::newRow("largest 32-bit") << qint64(2147483647) << false << "";
    QTest::newRow("2^31") << qint64(2147483648) << false << "";
    QTest::newRow("all 255 composed") << qint64(68455252095) << false << "";
    QTest::newRow("minus one") << qint64(-1) << false << "";
    QTest::newRow("most negative") << qint64(INT64_MIN) << false << "";
}

void TestNumbers::splitFourBytes() {
    QFETCH(qint64, value);
    QFETCH(bool, splits);
    QFETCH(QString, expected);

    const std::optional<FourBytes> result = velmaro::splitFourBytes(value);
    QCOMPARE(result.has_value(), splits);
    if (splits) {
        QCOMPARE(show(*result), expected);
        QCOMPARE(qint64(velmaro::composeFourBytes(*result)), value);
    }
}

// Digits with d0 <= 7 and d2, d3 <= 127 come back from the split of their composition unchanged,
// whatever d1; other digits compose to a number that either does not split or splits into digits
// worth the same.
void TestNumbers::splitUndoesComposeExactlyForStorableDigits() {
    const int spots[] = {0, 1, 7, 8, 100, 126, 127, 128, 129, 200, 254, 255};
    for (int d0 : spots) {
        for (int d1 : spots) {
            for (int d2 : spots) {
                for (int d3 : spots) {
                    const FourBytes stored = digits(d0, d1, d2, d3);
                    const std::uint64_t value = velmaro::composeFourBytes(stored);
                    const std::optional<FourBytes> split =
                        velmaro::splitFourBytes(std::int64_t(value));
                    const bool storable = d0 <= 7 && d2 <= 127 && d3 <= 127;
                    if (storable) {
                        QVERIFY2(split && *split == stored, qPrintable(show(stored)));
                    } else if (split) {
                        QCOMPARE(velmaro::composeFourBytes(*split), value);
                        QVERIFY2(*split != stored, qPrintable(show(stored)));
                    } else {
                        const bool outside = value > 2147483647u || value % 268435456u >= 4194304u;
                        QVERIFY2(outside, qPrintable(show(stored)));
                    }
                }
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
