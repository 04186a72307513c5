// The order in which texts are sorted: as people read them, accents and case only breaking ties.

#include "records/charset.h"
#include "records/collation.h"

#include <QtTest>

#include <random>
#include <string>
#include <vector>

using namespace velmaro;

Q_DECLARE_METATYPE(std::vector<std::string>)

namespace {

// Record bytes of a text written in UTF-8 (control characters too).
std::string bytesOf(const char* utf8) {
    std::string bytes;
    for (const char32_t ch : QString::fromUtf8(utf8).toUcs4()) {
        const auto byte = charset::toByte(ch);
        if (!byte) {
            qFatal("no byte for U+%04X", unsigned(ch));
        }
        bytes.push_back(char(*byte));
    }
    return bytes;
}

QString shown(const std::string& bytes) {
    QString text;
    for (const char c : bytes) {
        const char32_t ch = charset::toChar(std::uint8_t(c));
        text += ch < 0x20 ? QStringLiteral("<%1>").arg(unsigned(ch), 2, 16, QLatin1Char('0'))
                          : QString::fromUcs4(&ch, 1);
    }
    return text;
}

int sign(int n) {
    return (n > 0) - (n < 0);
}

} // namespace

class TestCollation : public QObject {
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void caseIsTheLastLevel();
    void primaryKeyOrdersAsTheTexts();
};

void TestCollation::order_data() {
    QTest::addColumn<std::vector<std::string>>("texts"); // each before the next

    auto row = [](const char* name, std::initializer_list<const char*> texts) {
        std::vector<std::string> bytes;
        for (const char* text : texts) {
            bytes.push_back(bytesOf(text));
        }
        QTest::newRow(name) << bytes;
    };
    row("Ö with O", {"Oberg", "Öberg", "Obergs", "Olsen", "Östen", "Ozil", "Pérez"});
    row("Š after S, before T", {"Sarkis", "Šimek", "Simon", "Szabo", "Tomas"});
    row("Ž with Z", {"Zapata", "Žarko", "Zola"});
    row("accents inside a name", {"Garcia", "García", "Garcias", "Garcin", "Gomez", "Gómez",
                                  "Gonzalez", "Muller", "Müller", "Mullers", "Mund"});
    row("accents in the order of the root collation",
        {"Ole", "Óle", "Òle", "Ôle", "Öle", "Õle", "Øle", "Olf"});
    row("ß as ss", {"Strasb", "Strasse", "Straße", "Strassen", "Straßer", "Strasset", "Strast"});
    row("æ as ae, œ as oe", {"Aebi", "Æbi", "Aeby", "Afa", "Coeur", "Cœur", "Coeurs"});
    row("ð with d, þ after z", {"Dagur", "Ðagur", "Dagurs", "Thor", "Zulu", "Þor"});
    row("case after the accents", {"elan", "Elan", "ELAN", "élan", "Élan", "elane"});
    row("case after the letters", {"smith", "Smith", "SMITH", "smithe", "Smithson"});
    row("space and punctuation before letters",
        {"O'Brien", "Obi", "Oblak", "Van Dijk", "Van-Dam", "Vandam", "Vane"});
    row("punctuation, symbols, digits, letters",
        {" ", "_", "-", ",", "!", ".", "'", "(", "@", "&", "+", "$", "€", "0", "9", "a", "z"});
    row("numbers", {"1", "1/2", "½", "2", "²", "20"});
    row("l·l is an accented l, a middle dot elsewhere punctuation",
        {"a.b", "a·b", "a'b", "ab", "Collell", "Col·lell", "Collelo"});
    row("control characters and the soft hyphen weigh nothing", {"A\x01"
                                                                 "b",
                                                                 "Ab", "A\u00ADb",
                                                                 "A\x01"
                                                                 "c"});
}

// Every text before every later one of its row, and after every earlier one.
void TestCollation::order() {
    QFETCH(std::vector<std::string>, texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        QCOMPARE(collation::compare(texts[i], texts[i]), 0);
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            QVERIFY2(collation::compare(texts[i], texts[j]) < 0,
                     qPrintable(shown(texts[i]) + " before " + shown(texts[j])));
            QVERIFY2(collation::compare(texts[j], texts[i]) > 0,
                     qPrintable(shown(texts[j]) + " after " + shown(texts[i])));
        }
    }
}

// A letter and its capital (as the character set lower-cases them) tie but for case, the small
// letter first.
void TestCollation::caseIsTheLastLevel() {
    int letters = 0;
    for (int b = 1; b < 256; ++b) {
        const auto upper = std::string(1, char(b));
        const auto lower = std::string(1, char(charset::lowerByte(std::uint8_t(b))));
        if (upper == lower) {
            continue;
        }
        ++letters;
        QVERIFY2(collation::compare(lower, upper) < 0, qPrintable(shown(upper)));
        // Case weighs less than any accent or letter after it.
        QVERIFY2(collation::compare(upper + "a", lower + "b") < 0, qPrintable(shown(upper)));
        QVERIFY2(collation::compare(upper + "a", lower + "\xE1") < 0, qPrintable(shown(upper)));
        QCOMPARE(collation::primaryKey(upper, 8), collation::primaryKey(lower, 8));
    }
    QCOMPARE(letters, 26 + 30 + 4);
}

// Texts whose first weights differ are in the order of their keys; the order is total (only
// equal bytes compare equal) and the same both ways round.
void TestCollation::primaryKeyOrdersAsTheTexts() {
    const std::string letters = bytesOf("aAoOsSzZlL ·-'ÖöŠšßæÆéÉ½²ð\x01\u00AD");
    std::mt19937 random(21);
    auto text = [&] {
        std::string t;
        for (std::size_t n = random() % 7; n > 0; --n) {
            t.push_back(letters[random() % letters.size()]);
        }
        return t;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = text();
        const std::string b = i % 2 ? text() : a.substr(0, a.size() / 2) + text();
        const int order = collation::compare(a, b);
        QCOMPARE(sign(collation::compare(b, a)), -sign(order));
        QCOMPARE(order == 0, a == b);
        for (int count : {1, 4, 8}) {
            const std::uint64_t ka = collation::primaryKey(a, count);
            const std::uint64_t kb = collation::primaryKey(b, count);
            if (ka != kb) {
                QVERIFY2((ka < kb) == (order < 0), qPrintable(shown(a) + " / " + shown(b)));
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestCollation)
#include "tst_collation.moc"
