#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

// Reads the text of a number box: blanks (space, tab) before and after, an optional sign, decimal
// digits and an optional '.' with a fractional part ("12", " -3 ", "2.5", ".5", "5."). A fractional
// part is rounded to the nearest whole number, an exact half to the even neighbour. Nothing when
// the text is empty, is no number (letters, separators, an exponent, hex) or the result does not
// fit a signed 32-bit integer.
std::optional<std::int32_t> readNumberText(std::string_view text);

// What a search text stands for when it is compared with record numbers by value, without
// rounding. `isNumber` is false when the text is no number at all (then nothing is searched);
// `wholeValue` is the value when it is a whole number that fits 64 bits (a fractional part of
// zeros counts as whole: "5.0" is 5).
struct SearchNumber {
    bool isNumber = false;
    std::optional<std::int64_t> wholeValue;
    // The greatest whole number not above the value (its whole part for a positive one), when it
    // fits 64 bits, and whether the value lies above it ("2.5": 2, true; "-2.5": -3, true).
    std::optional<std::int64_t> floorValue;
    bool fractional = false;
};
SearchNumber readSearchNumber(std::string_view text);

// The four one-byte digits d0..d3 of a four-byte number (the Player Id, team id, capacity,
// seating and cash), worth d0 * 2^28 + d1 * 2^14 + d2 * 2^7 + d3.
using FourBytes = std::array<std::uint8_t, 4>;

std::uint64_t composeFourBytes(const FourBytes& digits);

// The digits of a number from 0 to 2147483647, or nothing when it has none (outside that range,
// or when d1 would not fit a byte: value mod 2^28 of 4194304 or more).
std::optional<FourBytes> splitFourBytes(std::int64_t value);

// A number as plain decimal digits.
std::string decimal(std::uint64_t value);
// A number as decimal digits in groups of three, for messages: 1,440.
std::string groupedDecimal(std::uint64_t value);

} // namespace velmaro
