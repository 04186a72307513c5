/*
 * Reads decimal text into integers, splits and joins four-byte numbers, and prints numbers for
 * messages. Both text readers pass through parseNumber, which checks the syntax and strips zeros
 * that carry no value, and then wholeValue, which converts the digits. They differ in the
 * fraction: one rounds it, the other reports it and gives the floor.
 */
#include "records/numbers.h"

#include <limits>

namespace velmaro {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both views point into the text given to parseNumber and last only as long as it does. Either may
// be empty once the zeros are gone: "0.0" leaves two empty views.
struct ParsedNumber {
    bool negative = false;
    std::string_view whole;    // digits before the point, leading zeros removed
    std::string_view fraction; // digits after the point, trailing zeros removed
};

std::optional<ParsedNumber> parseNumber(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    std::string_view t = text.substr(begin, end - begin);
    ParsedNumber parsed;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        parsed.negative = t.front() == '-';
        t.remove_prefix(1);
    }
    std::size_t i = 0;
    while (i < t.size() && isDigit(t[i])) {
        ++i;
    }
    std::string_view whole = t.substr(0, i);
    std::string_view fraction;
    if (i < t.size() && t[i] == '.') {
        std::size_t j = i + 1;
        while (j < t.size() && isDigit(t[j])) {
            ++j;
        }
        fraction = t.substr(i + 1, j - i - 1);
        i = j;
    }
    // Leftover characters (a letter, a second point, an inner blank) reject the whole text, as
    // does a lone sign or point. The test must come before the zeros are stripped, because "0" has
    // no digits left afterwards.
    if (i != t.size() || (whole.empty() && fraction.empty())) {
        return std::nullopt;
    }
    while (!whole.empty() && whole.front() == '0') {
        whole.remove_prefix(1);
    }
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.remove_suffix(1);
    }
    parsed.whole = whole;
    parsed.fraction = fraction;
    return parsed;
}

// The whole part as a number, or nothing when it has more than 18 digits.
std::optional<std::int64_t> wholeValue(std::string_view digits) {
    // Eighteen digits stay below 10^18, so neither the loop nor a caller's negation or step of one
    // can overflow. No digits at all gives 0.
    if (digits.size() > 18) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<std::int32_t> readNumberText(std::string_view text) {
    const auto parsed = parseNumber(text);
    if (!parsed) {
        return std::nullopt;
    }
    auto magnitude = wholeValue(parsed->whole);
    if (!magnitude) {
        return std::nullopt;
    }
    std::int64_t value = *magnitude;
    if (!parsed->fraction.empty()) {
        const char first = parsed->fraction.front();
        // With trailing zeros stripped, an exact half is the single digit 5. Rounding works on the
        // magnitude, before the sign: "2.5" stays 2, "3.5" becomes 4 and "-3.5" becomes -4.
        const bool exactHalf = first == '5' && parsed->fraction.size() == 1;
        if (first > '5' || (first == '5' && !exactHalf) || (exactHalf && value % 2 == 1)) {
            ++value;
        }
    }
    if (parsed->negative) {
        value = -value;
    }
    // Checked after rounding, which can leave the range: "2147483647.5" rounds to 2147483648 and
    // is refused.
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

SearchNumber readSearchNumber(std::string_view text) {
    SearchNumber result;
    const auto parsed = parseNumber(text);
    if (!parsed) {
        return result;
    }
    result.isNumber = true;
    result.fractional = !parsed->fraction.empty();
    // A number of more than 18 digits still counts as a number, but both values stay empty.
    if (auto value = wholeValue(parsed->whole)) {
        const std::int64_t signedValue = parsed->negative ? -*value : *value;
        if (!result.fractional) {
            result.wholeValue = signedValue;
        }
        // Dropping the fraction moves a negative value up, so one is taken off: "-0.5" has whole
        // part 0 and floor -1.
        result.floorValue = signedValue - (parsed->negative && result.fractional ? 1 : 0);
    }
    return result;
}

// Several digit sets can share one value: 0, 0, 0, 128 gives 128, which splitFourBytes turns into
// 0, 0, 1, 0.
std::uint64_t composeFourBytes(const FourBytes& d) {
    return std::uint64_t{d[0]} * 268435456u + std::uint64_t{d[1]} * 16384u +
           std::uint64_t{d[2]} * 128u + std::uint64_t{d[3]};
}

std::optional<FourBytes> splitFourBytes(std::int64_t value) {
    if (value < 0 || value > 2147483647) {
        return std::nullopt;
    }
    // Each remainder feeds the next smaller weight: 16513 leaves 16513, 129 and 1, giving the
    // digits 0, 1, 1, 1.
    const std::int64_t r28 = value % 268435456;
    const std::int64_t r14 = r28 % 16384;
    const std::int64_t r7 = r14 % 128;
    const std::int64_t b0 = (value - r28) / 268435456;
    const std::int64_t b1 = (r28 - r14) / 16384;
    const std::int64_t b2 = (r14 - r7) / 128;
    const std::int64_t b3 = value - b0 * 268435456 - b1 * 16384 - b2 * 128;
    // Only b1 can fail: b0 is at most 7, b2 and b3 at most 127, but 4194304 makes b1 256.
    for (std::int64_t b : {b0, b1, b2, b3}) {
        if (b < 0 || b > 255) {
            return std::nullopt;
        }
    }
    return FourBytes{static_cast<std::uint8_t>(b0), static_cast<std::uint8_t>(b1),
                     static_cast<std::uint8_t>(b2), static_cast<std::uint8_t>(b3)};
}

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

std::string groupedDecimal(std::uint64_t value) {
    std::string digits = decimal(value);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 and
    // then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

} // namespace velmaro
