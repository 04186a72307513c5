// readNumberText and readSearchNumber on any text: no crash or undefined behaviour, and the same
// answer as a plain reference reading wherever that reading is exact (integer arithmetic on the
// digits, std::from_chars for the whole numbers).

#include "fuzzcheck.h"
#include "records/numbers.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using namespace velmaro;

namespace {

// The accepted spellings, read independently: blanks, sign, digits, '.', digits, blanks.
struct Reading {
    bool accepted = false;
    bool negative = false;
    std::string whole;
    std::string fraction;
};

Reading readReference(std::string_view text) {
    Reading r;
    std::size_t i = 0;
    const auto blank = [&](std::size_t k) { return text[k] == ' ' || text[k] == '\t'; };
    const auto digit = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '9'; };
    while (i < text.size() && blank(i)) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        r.negative = text[i] == '-';
        ++i;
    }
    while (i < text.size() && digit(i)) {
        r.whole += text[i++];
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && digit(i)) {
            r.fraction += text[i++];
        }
    }
    while (i < text.size() && blank(i)) {
        ++i;
    }
    r.accepted = i == text.size() && (!r.whole.empty() || !r.fraction.empty());
    // Leading zeros of the whole part and trailing zeros of the fraction do not change the value.
    r.whole.erase(0, r.whole.find_first_not_of('0') == std::string::npos
                         ? r.whole.size()
                         : r.whole.find_first_not_of('0'));
    r.fraction.resize(r.fraction.find_last_not_of('0') == std::string::npos
                          ? 0
                          : r.fraction.find_last_not_of('0') + 1);
    return r;
}

// Digits as a number, or nothing when they do not fit.
std::optional<std::int64_t> digitsValue(const std::string& digits) {
    if (digits.empty()) {
        return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> number = readNumberText(text);
    const SearchNumber search = readSearchNumber(text);
    const Reading ref = readReference(text);

    FUZZ_CHECK(search.isNumber == ref.accepted);
    if (!ref.accepted) {
        FUZZ_CHECK(!number);
        FUZZ_CHECK(!search.wholeValue);
        return 0;
    }

    // Rounded value: all digits as one integer N over 10^k, rounded half to even.
    const std::optional<std::int64_t> all = digitsValue(ref.whole + ref.fraction);
    if (all && ref.fraction.size() <= 18) {
        std::int64_t scale = 1;
        for (std::size_t k = 0; k < ref.fraction.size(); ++k) {
            scale *= 10;
        }
        std::int64_t rounded = *all / scale;
        const std::int64_t twice = 2 * (*all % scale);
        if (twice > scale || (twice == scale && rounded % 2 == 1)) {
            ++rounded;
        }
        if (ref.negative) {
            rounded = -rounded;
        }
        const bool fits = rounded >= std::numeric_limits<std::int32_t>::min() &&
                          rounded <= std::numeric_limits<std::int32_t>::max();
        FUZZ_CHECK(number.has_value() == fits);
        FUZZ_CHECK(!fits || *number == rounded);
    } else if (ref.whole.size() > 10) {
        FUZZ_CHECK(!number); // 10^10 or more
    } else if (number) {
        // Too many digits for the exact reference: the result is a neighbour of the whole part.
        const std::int64_t whole = *digitsValue(ref.whole) * (ref.negative ? -1 : 1);
        FUZZ_CHECK(*number - whole >= -1 && *number - whole <= 1);
    }

    // The search value: only whole numbers (a fraction of zeros counts as whole), never rounded.
    if (!ref.fraction.empty()) {
        FUZZ_CHECK(!search.wholeValue);
        return 0;
    }
    const std::optional<std::int64_t> whole = digitsValue(ref.whole);
    if (!whole) {
        FUZZ_CHECK(!search.wholeValue);
        return 0;
    }
    const std::int64_t value = ref.negative ? -*whole : *whole;
    if (*whole < 1000000000000000000) {
        FUZZ_CHECK(search.wholeValue == value);
    } else {
        FUZZ_CHECK(!search.wholeValue || *search.wholeValue == value);
    }
    if (number) {
        FUZZ_CHECK(*number == value);
    }
    return 0;
}
