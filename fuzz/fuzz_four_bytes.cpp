// The four-byte numbers: compose then split gives the stored bytes exactly when d0 <= 7,
// d2 <= 127 and d3 <= 127 (otherwise the number's own digits); split then compose gives the
// number; a number has digits exactly when it lies in 0..2147483647 and its d1 fits a byte.
//
// Input: four stored bytes, then eight bytes of a number to split.

#include "fuzzcheck.h"
#include "records/numbers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

using namespace velmaro;

namespace {

// The digits by shifts and masks, for comparison.
std::optional<FourBytes> referenceSplit(std::int64_t value) {
    if (value < 0 || value > 2147483647) {
        return std::nullopt;
    }
    const std::int64_t d1 = (value >> 14) & 0x3FFF;
    if (d1 > 255) {
        return std::nullopt;
    }
    return FourBytes{std::uint8_t(value >> 28), std::uint8_t(d1), std::uint8_t((value >> 7) & 0x7F),
                     std::uint8_t(value & 0x7F)};
}

void checkSplit(std::int64_t value) {
    const std::optional<FourBytes> digits = splitFourBytes(value);
    FUZZ_CHECK(digits == referenceSplit(value));
    if (digits) {
        FUZZ_CHECK(composeFourBytes(*digits) == std::uint64_t(value));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const FourBytes stored{data[0], data[1], data[2], data[3]};
    const std::uint64_t composed = composeFourBytes(stored);
    FUZZ_CHECK(composed == std::uint64_t(stored[0]) * 268435456u +
                               std::uint64_t(stored[1]) * 16384u + std::uint64_t(stored[2]) * 128u +
                               stored[3]);
    const std::optional<FourBytes> split = splitFourBytes(std::int64_t(composed));
    if (stored[0] <= 7 && stored[2] <= 127 && stored[3] <= 127) {
        FUZZ_CHECK(split == stored);
    } else {
        FUZZ_CHECK(split != stored);
    }
    checkSplit(std::int64_t(composed));

    if (size >= 12) {
        std::int64_t value = 0;
        std::memcpy(&value, data + 4, 8);
        checkSplit(value);
        checkSplit(value & 0x7FFFFFFF); // mostly in range
        checkSplit(value & 0x3FFFFF);   // always has digits
        FUZZ_CHECK(splitFourBytes(value & 0x3FFFFF).has_value());
    }
    return 0;
}
