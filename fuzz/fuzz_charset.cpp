// The character set of the record texts: every byte 1..255 is one character that comes back as
// the same byte, a character with a byte comes back as that character, and lower-casing stays
// inside the set. The two halves of the input in the collation: the order is total and the same
// both ways round, and the prefix keys agree with it.

#include "fuzzcheck.h"
#include "records/charset.h"
#include "records/collation.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string lowered = charset::lowerBytes(bytes);
    FUZZ_CHECK(lowered.size() == bytes.size());

    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        const std::uint8_t lower = charset::lowerByte(b);
        FUZZ_CHECK(std::uint8_t(lowered[i]) == lower);
        FUZZ_CHECK(charset::lowerByte(lower) == lower);
        FUZZ_CHECK((b == 0) == (lower == 0));
        if (b != 0) {
            FUZZ_CHECK(charset::toByte(charset::toChar(b)) == b);
            FUZZ_CHECK(charset::toByte(charset::toChar(lower)) == lower);
        } else {
            FUZZ_CHECK(charset::toChar(b) == 0);
            FUZZ_CHECK(!charset::toByte(0));
        }
    }

    // Any code point, four bytes at a time: a character that has a byte is that byte's character.
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t code = 0;
        std::memcpy(&code, data + i, 4);
        for (char32_t ch : {char32_t(code), char32_t(code & 0xFFFF), char32_t(code & 0xFF)}) {
            if (const auto byte = charset::toByte(ch)) {
                FUZZ_CHECK(*byte != 0);
                FUZZ_CHECK(charset::toChar(*byte) == ch);
            } else {
                // Only NUL, the code points of no Windows-1252 byte, and those beyond.
                FUZZ_CHECK(ch == 0 || ch >= 0x80);
                FUZZ_CHECK(ch < 0xA0 || ch > 0xFF);
            }
        }
    }

    const std::string_view first = bytes.substr(0, size / 2);
    const std::string_view second = bytes.substr(size / 2);
    const int order = collation::compare(first, second);
    FUZZ_CHECK((order == 0) == (first == second));
    FUZZ_CHECK(collation::compare(second, first) == -order);
    FUZZ_CHECK(collation::compare(first, first) == 0);
    for (int count : {1, 4, 8}) {
        const std::uint64_t a = collation::primaryKey(first, count);
        const std::uint64_t b = collation::primaryKey(second, count);
        FUZZ_CHECK(a == b || (a < b) == (order < 0));
    }
    return 0;
}
