// The 8-bit character set of the record texts.

#include "records/charset.h"

#include <doctest/doctest.h>

#include <clocale>
#include <cstdint>
#include <cwctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace velmaro;

// Pins down the conversion between record bytes and Unicode characters, and the lower-casing of
// those bytes. toChar and toByte are first shown to undo each other over bytes 1 to 255, then each
// is held to a table of chosen cases. lowerByte gets a table too, then a sweep in which toChar,
// towlower and toByte together give the expected byte. That sweep changes the process-wide C
// locale, so it sets it back at its end.
TEST_CASE("every byte is one character and comes back") {
    std::set<char32_t> seen;
    for (int b = 1; b <= 255; ++b) {
        CAPTURE(b);
        const char32_t ch = charset::toChar(std::uint8_t(b));
        REQUIRE(ch != 0);
        REQUIRE_MESSAGE(seen.insert(ch).second, "byte " << b << " repeats");
        const std::optional<std::uint8_t> back = charset::toByte(ch);
        REQUIRE(back.has_value());
        REQUIRE_EQ(int(*back), b);
    }
}

TEST_CASE("the character of a byte") {
    struct Row {
        const char* name;
        int byte;
        unsigned character;
    };
    // Between 0x80 and 0x9F most bytes do not equal their character's number: 0x80 gives U+20AC.
    // The unassigned bytes there keep their own number, which is what lets them survive the round
    // trip above.
    const std::vector<Row> rows = {
        {"NUL", 0x00, 0x0000u},
        {"A", 0x41, 0x0041u},
        {"euro", 0x80, 0x20ACu},
        {"unassigned 0x81", 0x81, 0x0081u},
        {"S caron", 0x8A, 0x0160u},
        {"unassigned 0x8D", 0x8D, 0x008Du},
        {"unassigned 0x8F", 0x8F, 0x008Fu},
        {"unassigned 0x90", 0x90, 0x0090u},
        {"trade mark", 0x99, 0x2122u},
        {"unassigned 0x9D", 0x9D, 0x009Du},
        {"Y diaeresis", 0x9F, 0x0178u},
        {"no-break space", 0xA0, 0x00A0u},
        {"e acute", 0xE9, 0x00E9u},
        {"n tilde", 0xF1, 0x00F1u},
        {"y diaeresis", 0xFF, 0x00FFu},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CHECK_EQ(unsigned(charset::toChar(std::uint8_t(row.byte))), row.character);
    }
}

TEST_CASE("the byte of a character") {
    struct Row {
        const char* name;
        unsigned character;
        bool held;
        int byte;
    };
    // U+0080 has no byte because 0x80 is taken by the euro. The 0 in the rows that are not held is
    // a filler and is not compared.
    const std::vector<Row> rows = {
        {"o diaeresis", 0x00F6u, true, 0xF6},
        {"OE ligature", 0x0152u, true, 0x8C},
        {"en dash", 0x2013u, true, 0x96},
        {"NUL can not stand in a text", 0x0000u, false, 0},
        {"C1 control whose byte is the euro", 0x0080u, false, 0},
        {"A macron", 0x0100u, false, 0},
        {"replacement character", 0xFFFDu, false, 0},
        {"beyond the basic plane", 0x1F600u, false, 0},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const std::optional<std::uint8_t> result = charset::toByte(char32_t(row.character));
        CHECK_EQ(result.has_value(), row.held);
        if (row.held && result) {
            CHECK_EQ(int(*result), row.byte);
        }
    }
}

TEST_CASE("lowerByte") {
    struct Row {
        const char* name;
        int byte;
        int lower;
    };
    // The offset is not the same everywhere: 0xC9 moves by 0x20, 0x8A by 0x10 and 0x9F by 0x60.
    // 0xD7 and 0xDF sit among or next to the capitals but must not move.
    const std::vector<Row> rows = {
        {"A", 'A', 'a'},
        {"Z", 'Z', 'z'},
        {"a stays", 'a', 'a'},
        {"@ before A", '@', '@'},
        {"[ after Z", '[', '['},
        {"E acute", 0xC9, 0xE9},
        {"A grave", 0xC0, 0xE0},
        {"Thorn", 0xDE, 0xFE},
        {"multiplication sign stays", 0xD7, 0xD7},
        {"sharp s stays", 0xDF, 0xDF},
        {"S caron", 0x8A, 0x9A},
        {"OE", 0x8C, 0x9C},
        {"Z caron", 0x8E, 0x9E},
        {"Y diaeresis", 0x9F, 0xFF},
        {"NUL stays", 0x00, 0x00},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CHECK_EQ(int(charset::lowerByte(std::uint8_t(row.byte))), row.lower);
        // The count-and-char constructor keeps a NUL byte as a text of length 1, so the last row
        // tests lowerBytes as well.
        const std::string one(1, char(row.byte));
        CHECK_EQ(int(std::uint8_t(charset::lowerBytes(one).at(0))), row.lower);
    }
}

// For every byte: the lower case of its character, where the character set holds it. Unicode's
// lower case comes from the C library's wide characters: in a UTF-8 locale on Linux; on Windows
// in the user's locale (its wide characters follow Unicode in every locale but "C").
TEST_CASE("lowerByte follows Unicode's lower case") {
#ifdef _WIN32
    REQUIRE(std::setlocale(LC_CTYPE, ""));
#else
    REQUIRE(std::setlocale(LC_CTYPE, "C.UTF-8"));
#endif
    for (int b = 1; b <= 255; ++b) {
        CAPTURE(b);
        const char32_t lowered =
            char32_t(std::towlower(std::wint_t(charset::toChar(std::uint8_t(b)))));
        const std::optional<std::uint8_t> expected = charset::toByte(lowered);
        // Byte 0x8A is U+0160, lowered to U+0161, whose byte is 0x9A. A lower case without a byte
        // leaves the original byte expected.
        CHECK_EQ(int(charset::lowerByte(std::uint8_t(b))), expected ? int(*expected) : b);
    }
    std::setlocale(LC_CTYPE, "C");
}
