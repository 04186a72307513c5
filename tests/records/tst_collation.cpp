// The order in which texts are sorted: as people read them, accents and case only breaking ties.

#include "platform/platform.h"
#include "records/charset.h"
#include "records/collation.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <stdexcept>

#include <random>
#include <string>
#include <vector>

using namespace velmaro;

namespace {

// `value` in `digits` upper-case hexadecimal digits at least.
std::string hex(char32_t value, int digits) {
    // Sixteen chars are ample for the eight hexadecimal digits of a 32-bit value and the closing
    // NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, unsigned(value));
    return text;
}

// The code points of a UTF-8 text.
std::u32string codePoints(const char* utf8) {
    const std::u16string units = platform::utf16(utf8);
    std::u32string points;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // Joins a surrogate pair into one code point and skips its second unit through ++i. For
        // D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate that ends
        // the text is kept as it is.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        points.push_back(c);
    }
    return points;
}

// Record bytes of a text written in UTF-8 (control characters too).
std::string bytesOf(const char* utf8) {
    std::string bytes;
    for (const char32_t ch : codePoints(utf8)) {
        const auto byte = charset::toByte(ch);
        // A character without a byte ends the test with its code point in the message; dropping it
        // would quietly test a different text.
        if (!byte) {
            throw std::runtime_error("no byte for U+" + hex(ch, 4));
        }
        bytes.push_back(char(*byte));
    }
    return bytes;
}

// Makes record bytes readable in failure messages: control characters become their code, such as
// <01>, and the rest turn into UTF-8. The cast to one char16_t relies on toChar giving nothing
// above U+FFFF.
std::string shown(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const char32_t ch = charset::toChar(std::uint8_t(c));
        if (ch < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "<%02x>", unsigned(ch));
            text += code;
        } else {
            text += platform::utf8(std::u16string(1, char16_t(ch)));
        }
    }
    return text;
}

// Reduces a comparison result to -1, 0 or 1, so that two results can be matched by direction
// whatever their size.
int sign(int n) {
    return (n > 0) - (n < 0);
}

} // namespace

// Every text before every later one of its row, and after every earlier one.
TEST_CASE("order") {
    struct Row {
        std::string name;
        std::vector<std::string> texts;
    };
    std::vector<Row> rows;

    // Turns the UTF-8 literals into record bytes before storing them, since collation::compare
    // works on those bytes. The order of the arguments is the expected order.
    auto row = [&](const char* name, std::initializer_list<const char*> texts) {
        std::vector<std::string> bytes;
        for (const char* text : texts) {
            bytes.push_back(bytesOf(text));
        }
        rows.push_back({name, bytes});
    };
    // Öberg ties with Oberg on letters and follows it by its accent, yet stays before Obergs
    // because the extra letter counts first.
    row("Ö with O", {"Oberg", "Öberg", "Obergs", "Olsen", "Östen", "Ozil", "Pérez"});
    row("Š after S, before T", {"Sarkis", "Šimek", "Simon", "Szabo", "Tomas"});
    row("Ž with Z", {"Zapata", "Žarko", "Zola"});
    row("accents inside a name", {"Garcia", "García", "Garcias", "Garcin", "Gomez", "Gómez",
                                  "Gonzalez", "Muller", "Müller", "Mullers", "Mund"});
    row("accents in the order of the root collation",
        {"Ole", "Óle", "Òle", "Ôle", "Öle", "Õle", "Øle", "Olf"});
    // Straße stands between Strasse and Strassen: with ß read as ss it ties with the first on
    // letters and loses only the tie-break.
    row("ß as ss", {"Strasb", "Strasse", "Straße", "Strassen", "Straßer", "Strasset", "Strast"});
    row("æ as ae, œ as oe", {"Aebi", "Æbi", "Aeby", "Afa", "Coeur", "Cœur", "Coeurs"});
    row("ð with d, þ after z", {"Dagur", "Ðagur", "Dagurs", "Thor", "Zulu", "Þor"});
    // ELAN comes before élan, so an accent outweighs any difference in case, while the extra
    // letter of elane outweighs both.
    row("case after the accents", {"elan", "Elan", "ELAN", "élan", "Élan", "elane"});
    row("case after the letters", {"smith", "Smith", "SMITH", "smithe", "Smithson"});
    row("space and punctuation before letters",
        {"O'Brien", "Obi", "Oblak", "Van Dijk", "Van-Dam", "Vandam", "Vane"});
    row("punctuation, symbols, digits, letters",
        {" ", "_", "-", ",", "!", ".", "'", "(", "@", "&", "+", "$", "€", "0", "9", "a", "z"});
    // ½ is ordered as 1/2 and ² as 2, each just after its plain spelling.
    row("numbers", {"1", "1/2", "½", "2", "²", "20"});
    row("l·l is an accented l, a middle dot elsewhere punctuation",
        {"a.b", "a·b", "a'b", "ab", "Collell", "Col·lell", "Collelo"});
    // The literals are split because a hexadecimal escape takes every hex digit that follows:
    // "\x01b" would be the single character 0x1B. The first three texts have equal weights, and
    // their order is that of their second bytes, 01, 62 and AD.
    row("control characters and the soft hyphen weigh nothing", {"A\x01"
                                                                 "b",
                                                                 "Ab", "A\u00ADb",
                                                                 "A\x01"
                                                                 "c"});

    for (const Row& row : rows) {
        // doctest runs the test case again for each subcase and enters one row per run. These
        // subcases share one source line and are told apart by name, so row names must differ.
        SUBCASE(row.name.c_str()) {

            const std::vector<std::string> texts = row.texts;
            // Compares all pairs, not just neighbours, so an order that is not transitive shows
            // up. A row of 7 texts gives 21 pairs, each tried both ways round.
            for (std::size_t i = 0; i < texts.size(); ++i) {
                REQUIRE_EQ(collation::compare(texts[i], texts[i]), 0);
                for (std::size_t j = i + 1; j < texts.size(); ++j) {
                    REQUIRE_MESSAGE(collation::compare(texts[i], texts[j]) < 0,
                                    std::string(shown(texts[i]) + " before " + shown(texts[j])));
                    REQUIRE_MESSAGE(collation::compare(texts[j], texts[i]) > 0,
                                    std::string(shown(texts[j]) + " after " + shown(texts[i])));
                }
            }
        }
    }
}

// A letter and its capital (as the character set lower-cases them) tie but for case, the small
// letter first.
TEST_CASE("caseIsTheLastLevel") {
    int letters = 0;
    for (int b = 1; b < 256; ++b) {
        const auto upper = std::string(1, char(b));
        const auto lower = std::string(1, char(charset::lowerByte(std::uint8_t(b))));
        // Bytes that lowerByte leaves alone, such as digits and small letters, have no pair to
        // compare.
        if (upper == lower) {
            continue;
        }
        ++letters;
        REQUIRE_MESSAGE(collation::compare(lower, upper) < 0, std::string(shown(upper)));
        // Case weighs less than any accent or letter after it.
        REQUIRE_MESSAGE(collation::compare(upper + "a", lower + "b") < 0,
                        std::string(shown(upper)));
        // "\xE1" is á in the record character set. The accent in second place must outweigh the
        // capital in first place.
        REQUIRE_MESSAGE(collation::compare(upper + "a", lower + "\xE1") < 0,
                        std::string(shown(upper)));
        // The primary key carries no case, so it can't separate a letter from its capital.
        REQUIRE_EQ(collation::primaryKey(upper, 8), collation::primaryKey(lower, 8));
    }
    // 26 from A to Z, 30 from 0xC0 to 0xDE without the multiplication sign 0xD7, and 4 more at
    // 0x8A, 0x8C, 0x8E and 0x9F. The count also proves that the loop did not skip its checks.
    REQUIRE_EQ(letters, 26 + 30 + 4);
}

// Texts whose first weights differ are in the order of their keys; the order is total (only
// equal bytes compare equal) and the same both ways round.
TEST_CASE("primaryKeyOrdersAsTheTexts") {
    // Mixes the hard cases: letters that expand to two, accents, punctuation and characters
    // without weight. Converting to record bytes first makes each random pick a whole character.
    const std::string letters = bytesOf("aAoOsSzZlL ·-'ÖöŠšßæÆéÉ½²ð\x01\u00AD");
    // The C++ standard fixes the sequence of mt19937, so with this seed a failing pair comes back
    // on every run.
    std::mt19937 random(21);
    auto text = [&] {
        std::string t;
        // Lengths run from 0 to 6, so empty texts are compared too.
        for (std::size_t n = random() % 7; n > 0; --n) {
            t.push_back(letters[random() % letters.size()]);
        }
        return t;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = text();
        // Every even round starts b with the first half of a, so that the texts often differ late
        // or only in a tie-break. Two independent texts mostly differ at once.
        const std::string b = i % 2 ? text() : a.substr(0, a.size() / 2) + text();
        const int order = collation::compare(a, b);
        REQUIRE_EQ(sign(collation::compare(b, a)), -sign(order));
        REQUIRE_EQ(order == 0, a == b);
        for (int count : {1, 4, 8}) {
            const std::uint64_t ka = collation::primaryKey(a, count);
            const std::uint64_t kb = collation::primaryKey(b, count);
            // Equal keys decide nothing, as the difference may lie beyond `count` or in accents
            // and case. Unequal keys must agree with the full comparison, or sorting by key first
            // would give another order.
            if (ka != kb) {
                REQUIRE_MESSAGE((ka < kb) == (order < 0), std::string(shown(a) + " / " + shown(b)));
            }
        }
    }
}
