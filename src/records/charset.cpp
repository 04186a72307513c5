/*
 * Converts between single bytes and Unicode code points, and lower-cases bytes without leaving the
 * character set. Only 0x80..0x9F needs a table for conversion, read by index in toChar and
 * searched by value in toByte. All lower-casing rests on one table computed at compile time.
 */
#include "records/charset.h"

#include <array>

namespace velmaro::charset {

namespace {

// Code points of the bytes 0x80..0x9F.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Starts with every byte mapped to itself, so digits, signs and letters without a capital here,
// such as 0xDF, stay unchanged.
constexpr std::array<std::uint8_t, 256> makeLowerTable() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<std::uint8_t>(b);
    }
    for (int b = 'A'; b <= 'Z'; ++b) {
        table[b] = static_cast<std::uint8_t>(b + 0x20);
    }
    for (int b = 0xC0; b <= 0xDE; ++b) {
        if (b != 0xD7) { // the multiplication sign has no lower case
            table[b] = static_cast<std::uint8_t>(b + 0x20);
        }
    }
    // These four pairs do not follow the 0x20 distance: 0x8A to 0x9A is only 0x10.
    table[0x8A] = 0x9A; // S caron
    table[0x8C] = 0x9C; // OE
    table[0x8E] = 0x9E; // Z caron
    table[0x9F] = 0xFF; // Y diaeresis
    return table;
}

constexpr std::array<std::uint8_t, 256> kLower = makeLowerTable();

} // namespace

char32_t toChar(std::uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return kHighControls[byte - 0x80];
    }
    return byte;
}

std::optional<std::uint8_t> toByte(char32_t ch) {
    if (ch == 0) {
        return std::nullopt;
    }
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
        return static_cast<std::uint8_t>(ch);
    }
    // U+20AC is found at index 0 and gives 0x80. U+0080 is not in the table, so it has no byte.
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == ch) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    return std::nullopt;
}

std::uint8_t lowerByte(std::uint8_t byte) {
    return kLower[byte];
}

const std::array<std::uint8_t, 256>& lowerTable() {
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            t[std::size_t(b)] = lowerByte(std::uint8_t(b));
        }
        return t;
    }();
    return table;
}

std::string lowerBytes(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) {
        // The cast to unsigned comes first because a signed char from 0x80 up would be a negative
        // index.
        c = static_cast<char>(kLower[static_cast<std::uint8_t>(c)]);
    }
    return out;
}

} // namespace velmaro::charset
