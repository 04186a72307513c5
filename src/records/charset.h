#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro::charset {

// The 8-bit character set of the record texts: Windows-1252, with its five unassigned bytes
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D standing for the control characters of the same number, so
// that every byte 1..255 is exactly one character and comes back as the same byte.

// The character (a Unicode code point) of a byte. Byte 0 gives U+0000.
char32_t toChar(std::uint8_t byte);

// The byte of a character, or nothing when the character set has no byte for it. U+0000 has none:
// a text field can not hold a NUL inside its text.
std::optional<std::uint8_t> toByte(char32_t ch);

// The lower-case form of the character of a byte, as a byte of the same character set.
std::uint8_t lowerByte(std::uint8_t byte);
// lowerByte of every byte, as a table for loops over many records.
const std::array<std::uint8_t, 256>& lowerTable();

// Lower-cases every byte of a byte string.
std::string lowerBytes(std::string_view bytes);

} // namespace velmaro::charset
