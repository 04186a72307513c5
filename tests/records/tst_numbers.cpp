// Number texts typed into boxes and searches, and the four-byte numbers of the records.

#include "records/numbers.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

#include <cstdint>
#include <optional>

using namespace velmaro;

namespace {

// The view carries the string's own length, so a NUL byte inside the text reaches the function
// under test instead of ending the text early.
std::string_view view(const std::string& bytes) {
    return std::string_view(bytes);
}

// Takes ints so that the tables can hold plain numbers, and converts each one by hand because
// brace initialisation refuses to narrow an int variable to a byte. A value above 255 would wrap
// silently, so the arguments must stay within 0 to 255.
FourBytes digits(int d0, int d1, int d2, int d3) {
    return FourBytes{std::uint8_t(d0), std::uint8_t(d1), std::uint8_t(d2), std::uint8_t(d3)};
}

// std::to_string promotes a byte to int, so 72 appears as "72" and not as a letter. The commas
// carry no blanks, and the expected column of splitFourBytes is compared with exactly this form.
std::string show(const FourBytes& d) {
    return std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]) + "," +
           std::to_string(d[3]);
}

} // namespace

// Rows run as subcases: doctest enters the test case again for the next one, so the table is
// rebuilt on each pass. Doctest tells subcases apart by name and source position, and the position
// is shared here, so a row that repeats an earlier name would not run.
TEST_CASE("readNumberText") {
    struct Row {
        std::string name;
        std::string text;
        bool readable;
        // Compared only where readable is true; the 0 in the refused rows is a filler.
        int value;
    };
    std::vector<Row> rows;

    // Plain numbers, blanks and signs.
    rows.push_back({"zero", std::string("0"), true, 0});
    rows.push_back({"plain", std::string("172"), true, 172});
    rows.push_back({"leading zeros", std::string("007"), true, 7});
    rows.push_back({"blanks before", std::string("   42"), true, 42});
    rows.push_back({"blanks after", std::string("42   "), true, 42});
    rows.push_back({"tabs and spaces around", std::string("\t 42 \t"), true, 42});
    rows.push_back({"minus", std::string("-7"), true, -7});
    rows.push_back({"plus", std::string("+7"), true, 7});
    rows.push_back({"minus with blanks around", std::string(" \t-7\t "), true, -7});
    rows.push_back({"minus zero", std::string("-0"), true, 0});

    // Fractions round to the nearest whole number, an exact half to the even one.
    rows.push_back({"point five alone", std::string(".5"), true, 0});
    // Digits on one side of the point are enough, so ".5" and "5." are read, while "." and "-."
    // below are refused because they hold no digit at all.
    rows.push_back({"point without fraction", std::string("5."), true, 5});
    rows.push_back({"0.5 to even 0", std::string("0.5"), true, 0});
    rows.push_back({"1.5 to even 2", std::string("1.5"), true, 2});
    // Here half-to-even parts from rounding halves away from zero, which would give 3. The rows
    // for 1.5 and 3.5 come out the same under both rules and could not tell them apart.
    rows.push_back({"2.5 to even 2", std::string("2.5"), true, 2});
    rows.push_back({"3.5 to even 4", std::string("3.5"), true, 4});
    rows.push_back({"172.5 to even 172", std::string("172.5"), true, 172});
    rows.push_back({"-2.5 to even -2", std::string("-2.5"), true, -2});
    rows.push_back({"-3.5 to even -4", std::string("-3.5"), true, -4});
    rows.push_back({"half with trailing zeros", std::string("2.500"), true, 2});
    // Digits far behind the point still count: "2.500" is an exact half and goes to the even 2,
    // but the last 1 here lifts the value above the half, so it goes to 3.
    rows.push_back({"just above half", std::string("2.5000001"), true, 3});
    rows.push_back({"just below half", std::string("2.4999999"), true, 2});
    rows.push_back({"12.5 stores 12", std::string("12.5"), true, 12});
    rows.push_back({"13.5 stores 14", std::string("13.5"), true, 14});
    rows.push_back({"small negative to zero", std::string("-0.4"), true, 0});

    // The signed 32-bit range, after rounding.
    rows.push_back({"largest", std::string("2147483647"), true, 2147483647});
    rows.push_back({"one above largest", std::string("2147483648"), false, 0});
    rows.push_back({"smallest", std::string("-2147483648"), true, int(INT32_MIN)});
    rows.push_back({"one below smallest", std::string("-2147483649"), false, 0});
    // The neighbours are 2147483647, which is odd, and 2147483648, which is even, so the half goes
    // up and leaves the range. In the next row the even neighbour is the lower one, 2147483646,
    // and the result fits.
    rows.push_back({"half above largest rounds out", std::string("2147483647.5"), false, 0});
    rows.push_back({"half below largest rounds in", std::string("2147483646.5"), true, 2147483646});
    // The negative end behaves differently: -2147483648 is itself even, so this half rounds back
    // into the range although the text lies below the smallest value.
    rows.push_back(
        {"smallest minus half rounds to even", std::string("-2147483648.5"), true, int(INT32_MIN)});
    rows.push_back({"twenty digits", std::string("99999999999999999999"), false, 0});
    // The value decides and not the length of the text: this one is longer than the refused twenty
    // digits above, yet its zeros add nothing.
    rows.push_back({"many leading zeros", std::string("0000000000000000000000012"), true, 12});

    // No number.
    rows.push_back({"empty", std::string(""), false, 0});
    rows.push_back({"blanks only", std::string(" \t "), false, 0});
    rows.push_back({"letters", std::string("abc"), false, 0});
    rows.push_back({"digits then letters", std::string("12a"), false, 0});
    rows.push_back({"exponent", std::string("1e3"), false, 0});
    rows.push_back({"hex", std::string("0x10"), false, 0});
    rows.push_back({"thousands comma", std::string("1,000"), false, 0});
    rows.push_back({"blank inside", std::string("1 000"), false, 0});
    rows.push_back({"sign alone", std::string("+"), false, 0});
    rows.push_back({"minus alone", std::string("-"), false, 0});
    rows.push_back({"point alone", std::string("."), false, 0});
    rows.push_back({"sign and point", std::string("-."), false, 0});
    rows.push_back({"two signs", std::string("+-5"), false, 0});
    rows.push_back({"sign behind", std::string("5-"), false, 0});
    rows.push_back({"two points", std::string("1.2.3"), false, 0});
    // The blanks accepted around a number are space and tab; a line end makes the text unreadable.
    rows.push_back({"newline is no blank", std::string("5\n"), false, 0});
    // The literal is in two pieces because "\00" would be read as a single octal escape and
    // swallow the digit 0. The length 3 is given since the constructor would otherwise stop at the
    // NUL.
    rows.push_back({"NUL inside",
                    std::string("5\0"
                                "0",
                                3),
                    false, 0});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::string text = row.text;
            const bool readable = row.readable;
            const int value = row.value;

            const std::optional<std::int32_t> result = velmaro::readNumberText(view(text));
            // Must be a REQUIRE: it leaves the subcase on a mismatch, so the optional is not
            // dereferenced while empty.
            REQUIRE_EQ(result.has_value(), readable);
            if (readable) {
                REQUIRE_EQ(*result, value);
            }
        }
    }
}

TEST_CASE("readSearchNumber") {
    struct Row {
        std::string name;
        std::string text;
        bool isNumber;
        // Tells whether wholeValue must be set. It can be false for a text that is a number, and
        // value is compared only where it is true.
        bool whole;
        std::int64_t value;
    };
    std::vector<Row> rows;

    rows.push_back({"leading zero", std::string("05"), true, true, std::int64_t(5)});
    rows.push_back({"zero fraction is whole", std::string("5.0"), true, true, std::int64_t(5)});
    rows.push_back({"zeros fraction is whole", std::string("5.000"), true, true, std::int64_t(5)});
    // Still a number, but one without a whole value. readNumberText would round the same text to
    // 6, which would make a search for 5.5 find records holding 6.
    rows.push_back({"half is not whole", std::string("5.5"), true, false, std::int64_t(0)});
    rows.push_back({"blanks around", std::string(" 7\t"), true, true, std::int64_t(7)});
    rows.push_back({"negative", std::string("-3"), true, true, std::int64_t(-3)});
    // Compared by value: no 32-bit limit, and no rounding.
    rows.push_back(
        {"beyond 32 bits", std::string("2147483648"), true, true, std::int64_t(2147483648)});
    // Twenty nines exceed the largest signed 64-bit value, which has nineteen digits. The text
    // still counts as a number; it just has no whole value to compare with.
    rows.push_back({"too long for 64 bits", std::string("99999999999999999999"), true, false,
                    std::int64_t(0)});
    rows.push_back({"letters", std::string("abc"), false, false, std::int64_t(0)});
    rows.push_back({"empty", std::string(""), false, false, std::int64_t(0)});
    rows.push_back({"exponent", std::string("1e3"), false, false, std::int64_t(0)});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::string text = row.text;
            const bool isNumber = row.isNumber;
            const bool whole = row.whole;
            const std::int64_t value = row.value;

            const SearchNumber result = velmaro::readSearchNumber(view(text));
            REQUIRE_EQ(result.isNumber, isNumber);
            REQUIRE_EQ(result.wholeValue.has_value(), whole);
            if (whole) {
                REQUIRE_EQ(std::int64_t(*result.wholeValue), value);
            }
        }
    }
}

TEST_CASE("composeFourBytes") {
    struct Row {
        std::string name;
        int d0;
        int d1;
        int d2;
        int d3;
        std::uint64_t value;
    };
    std::vector<Row> rows;

    rows.push_back({"last digit", 0, 0, 0, 5, std::uint64_t(5)});
    rows.push_back({"first digit weighs 2^28", 5, 0, 0, 0, std::uint64_t(1342177280)});
    rows.push_back({"second digit weighs 2^14", 0, 1, 0, 0, std::uint64_t(16384)});
    rows.push_back({"third digit weighs 2^7", 0, 0, 1, 0, std::uint64_t(128)});
    // The weights add up as 1 * 16384 + 1 * 128 + 2 = 16514.
    rows.push_back({"mixed", 0, 1, 1, 2, std::uint64_t(16514)});
    rows.push_back({"largest that splits", 7, 255, 127, 127, std::uint64_t(1883242495)});
    // 255 * 2^28 alone is 68451041280, so the sum must be formed in 64 bits; in 32 bits it would
    // wrap.
    rows.push_back(
        {"all 255 needs more than 32 bits", 255, 255, 255, 255, std::uint64_t(68455252095)});
    // Composing puts no limit of 127 on a digit. The split of 200 gives 0,0,1,72 instead, so these
    // digits do not come back as they were.
    rows.push_back({"last digit above 127", 0, 0, 0, 200, std::uint64_t(200)});
    rows.push_back({"team id 172", 0, 0, 1, 44, std::uint64_t(172)});
    rows.push_back({"cash 2500", 0, 0, 19, 68, std::uint64_t(2500)});
    rows.push_back({"capacity 30000", 0, 1, 106, 48, std::uint64_t(30000)});
    rows.push_back({"capacity 2^28", 1, 0, 0, 0, std::uint64_t(268435456)});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const int d0 = row.d0;
            const int d1 = row.d1;
            const int d2 = row.d2;
            const int d3 = row.d3;
            const std::uint64_t value = row.value;

            REQUIRE_EQ(std::uint64_t(velmaro::composeFourBytes(digits(d0, d1, d2, d3))), value);
            // Checks that decimal writes the value in full, up to the eleven digits of the row
            // with all 255.
            REQUIRE_EQ(decimal(velmaro::composeFourBytes(digits(d0, d1, d2, d3))),
                       std::to_string(value));
        }
    }
}

TEST_CASE("splitFourBytes") {
    struct Row {
        std::string name;
        std::int64_t value;
        bool splits;
        // Digits in the form that show gives; left empty and not compared where the value does not
        // split.
        std::string expected;
    };
    std::vector<Row> rows;

    rows.push_back({"zero", std::int64_t(0), true, "0,0,0,0"});
    rows.push_back({"mixed", std::int64_t(16514), true, "0,1,1,2"});
    rows.push_back({"first digit", std::int64_t(1342177280), true, "5,0,0,0"});
    rows.push_back({"largest that splits", std::int64_t(1883242495), true, "7,255,127,127"});
    // The last digit holds at most 127 after a split, so 200 becomes 1 * 128 + 72.
    rows.push_back({"200 carries into the third digit", std::int64_t(200), true, "0,0,1,72"});
    rows.push_back({"team id 172", std::int64_t(172), true, "0,0,1,44"});
    rows.push_back({"cash 2500", std::int64_t(2500), true, "0,0,19,68"});
    rows.push_back({"capacity 30000", std::int64_t(30000), true, "0,1,106,48"});
    rows.push_back({"2^28", std::int64_t(268435456), true, "1,0,0,0"});
    rows.push_back({"last below 2^22", std::int64_t(4194303), true, "0,255,127,127"});
    // 4194304 is 256 * 16384, one more than the second digit can hold as a byte. Nothing carries
    // from there into the first digit, whose weight is 2^28, so values from 2^22 up to just below
    // 2^28 have no split.
    rows.push_back({"2^22: second digit would be 256", std::int64_t(4194304), false, ""});
    rows.push_back({"2^28 + 2^22", std::int64_t(268435456 + 4194304), false, ""});
    rows.push_back({"one above the largest that splits", std::int64_t(1883242496), false, ""});
    rows.push_back({"largest 32-bit", std::int64_t(2147483647), false, ""});
    // As digits this would be 8,0,0,0, which fits four bytes, but a split stops at the largest
    // signed 32-bit value. That is why the first digit ends at 7.
    rows.push_back({"2^31", std::int64_t(2147483648), false, ""});
    rows.push_back({"all 255 composed", std::int64_t(68455252095), false, ""});
    rows.push_back({"minus one", std::int64_t(-1), false, ""});
    rows.push_back({"most negative", std::int64_t(INT64_MIN), false, ""});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::int64_t value = row.value;
            const bool splits = row.splits;
            const std::string expected = row.expected;

            const std::optional<FourBytes> result = velmaro::splitFourBytes(value);
            REQUIRE_EQ(result.has_value(), splits);
            if (splits) {
                REQUIRE_EQ(show(*result), expected);
                // Composing the result again must give the value back, which guards the expected
                // column against a slip in the table.
                REQUIRE_EQ(std::int64_t(velmaro::composeFourBytes(*result)), value);
            }
        }
    }
}

// Digits with d0 <= 7 and d2, d3 <= 127 come back from the split of their composition unchanged,
// whatever d1; other digits compose to a number that either does not split or splits into digits
// worth the same.
TEST_CASE("splitUndoesComposeExactlyForStorableDigits") {
    // The spots sit on both sides of the limits, 7 and 8 for d0, 127 and 128 for d2 and d3, along
    // with the ends 0 and 255. All combinations are tried, 12^4 = 20736 of them.
    const int spots[] = {0, 1, 7, 8, 100, 126, 127, 128, 129, 200, 254, 255};
    for (int d0 : spots) {
        for (int d1 : spots) {
            for (int d2 : spots) {
                for (int d3 : spots) {
                    const FourBytes stored = digits(d0, d1, d2, d3);
                    const std::uint64_t value = velmaro::composeFourBytes(stored);
                    const std::optional<FourBytes> split =
                        velmaro::splitFourBytes(std::int64_t(value));
                    const bool storable = d0 <= 7 && d2 <= 127 && d3 <= 127;
                    if (storable) {
                        REQUIRE_MESSAGE((split && *split == stored), std::string(show(stored)));
                    } else if (split) {
                        // For example 0,0,1,200 composes to 328, which splits into 0,0,2,72: other
                        // digits of the same worth. They must differ from the stored ones, since a
                        // split yields no d0 above 7 and no d2 or d3 above 127.
                        REQUIRE_EQ(velmaro::composeFourBytes(*split), value);
                        REQUIRE_MESSAGE(*split != stored, std::string(show(stored)));
                    } else {
                        // The two reasons for no split: 8,0,0,0 gives 2^31, above the 32-bit
                        // limit, and 0,255,128,0 gives 4194304, where the remainder below 2^28
                        // would need a second digit of 256.
                        const bool outside = value > 2147483647u || value % 268435456u >= 4194304u;
                        REQUIRE_MESSAGE(outside, std::string(show(stored)));
                    }
                }
            }
        }
    }
}
