/*
 * Turns the date text of a player record into a day, month and year, and settles which century a
 * two-digit year belongs to. Both readGameDate overloads accept the same texts: the one for raw
 * bytes finds the length and tests eight bytes as one word, or hands over to the text version
 * where the machine is not little-endian. Nothing is kept between calls.
 */
#include "check/dates.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velmaro::check {

namespace {

// The month must be 1 to 12, since it indexes the table; both callers test that earlier in the
// same condition. "29.02.00" passes as a date, while "29.02.1900" does not.
int daysIn(int month, int year, bool twoDigitYear) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month != 2) {
        return kDays[month - 1];
    }
    const bool leap =
        twoDigitYear ? year % 4 == 0 : (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
}

// The year with the last two digits `yy` that lies nearest to `near` (the later one at a tie).
int nearestYear(int yy, int near) {
    // The first remainder is negative when near is below yy, hence the added 100. For yy 5 near
    // 1998, going back 93 years gives 1905, more than 50 away, so the result is 2005.
    const int below = near - ((near - yy) % 100 + 100) % 100;
    return near - below > 50 ? below + 100 : below;
}

} // namespace

std::optional<GameDate> readGameDate(std::string_view text) {
    if ((text.size() != 8 && text.size() != 10) || text[2] != '.' || text[5] != '.') {
        return std::nullopt;
    }
    // A character below '0' wraps round to a huge unsigned number, so the one test d > 9 catches
    // both sides.
    const auto digit = [&](std::size_t at) { return unsigned(std::uint8_t(text[at]) - '0'); };
    const unsigned digits[] = {digit(0),
                               digit(1),
                               digit(3),
                               digit(4),
                               digit(6),
                               digit(7),
                               text.size() == 10 ? digit(8) : 0u,
                               text.size() == 10 ? digit(9) : 0u};
    unsigned any = 0;
    for (const unsigned d : digits) {
        any |= d > 9 ? 1u : 0u;
    }
    if (any) {
        return std::nullopt;
    }
    GameDate date;
    date.day = int(digits[0] * 10 + digits[1]);
    date.month = int(digits[2] * 10 + digits[3]);
    date.twoDigitYear = text.size() == 8;
    date.year =
        int(date.twoDigitYear ? digits[4] * 10 + digits[5]
                              : digits[4] * 1000 + digits[5] * 100 + digits[6] * 10 + digits[7]);
    if (date.month < 1 || date.month > 12 || date.day < 1 ||
        date.day > daysIn(date.month, date.year, date.twoDigitYear)) {
        return std::nullopt;
    }
    return date;
}

std::optional<GameDate> readGameDate(const std::uint8_t* field, std::size_t width) {
    // The text is 8 or 10 bytes long exactly when the byte after it is the first NUL (or the
    // field ends there): the digits and dots before it are no NULs.
    std::size_t length = 0;
    // field[8] is read only when the width goes beyond it. A NUL among the first eight bytes still
    // gets through here, but fails the dot or digit test.
    if (width >= 8 && (width == 8 || field[8] == 0)) {
        length = 8;
    } else if (width >= 10 && field[8] != 0 && field[9] != 0 && (width == 10 || field[10] == 0)) {
        length = 10;
    } else {
        return std::nullopt;
    }
    if constexpr (std::endian::native == std::endian::little) {
        // "dd.mm.yy" looked at as one word: the dots in place, every other byte a digit.
        std::uint64_t word;
        std::memcpy(&word, field, 8);
        constexpr std::uint64_t kDots = 0x00002E00002E0000ull;
        constexpr std::uint64_t kDotMask = 0x0000FF0000FF0000ull;
        if ((word & kDotMask) != kDots) {
            return std::nullopt;
        }
        // The xor turns '0' to '9' into 0 to 9 and the mask clears the dots. The test below adds
        // 0x76 to the low seven bits of each byte: 9 gives 0x7F, 10 gives 0x80 and so sets the
        // high bit, and no sum carries into the next byte.
        const std::uint64_t digits = (word ^ 0x3030303030303030ull) & ~kDotMask;
        // A byte above 9 (after the xor, only what was not a digit is).
        if ((((digits & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | digits) &
            0x8080808080808080ull & ~kDotMask) {
            return std::nullopt;
        }
        const auto at = [&](int i) { return int((digits >> (8 * i)) & 0xFF); };
        GameDate date;
        date.day = at(0) * 10 + at(1);
        date.month = at(3) * 10 + at(4);
        date.twoDigitYear = length == 8;
        date.year = at(6) * 10 + at(7);
        if (!date.twoDigitYear) {
            const unsigned d8 = unsigned(field[8]) - '0';
            const unsigned d9 = unsigned(field[9]) - '0';
            if (d8 > 9 || d9 > 9) {
                return std::nullopt;
            }
            date.year = date.year * 100 + int(d8 * 10 + d9);
        }
        if (date.month < 1 || date.month > 12 || date.day < 1 ||
            date.day > daysIn(date.month, date.year, date.twoDigitYear)) {
            return std::nullopt;
        }
        return date;
    } else {
        return readGameDate(std::string_view(reinterpret_cast<const char*>(field), length));
    }
}

int birthYear(const GameDate& date, int season) {
    if (!date.twoDigitYear) {
        return date.year;
    }
    // For season 2001, 70 lies 31 years back and gives 1970, while 02 gives 1902.
    return season - ((season - date.year) % 100 + 100) % 100;
}

bool isBefore(const GameDate& end, const GameDate& start) {
    int endYear = end.year;
    int startYear = start.year;
    if (end.twoDigitYear && start.twoDigitYear) {
        // Fifty years on or more counts as before.
        const int ahead = ((end.year - start.year) % 100 + 100) % 100;
        // The end year is put on the scale of the start year: from 99 to 01 is 2 ahead, giving
        // 101, not before 99; from 99 to 97 is 98 ahead, taken as 2 back.
        endYear = startYear + (ahead < 50 ? ahead : ahead - 100);
    } else if (end.twoDigitYear) {
        endYear = nearestYear(end.year, start.year);
    } else if (start.twoDigitYear) {
        startYear = nearestYear(start.year, end.year);
    }
    if (endYear != startYear) {
        return endYear < startYear;
    }
    if (end.month != start.month) {
        return end.month < start.month;
    }
    return end.day < start.day;
}

} // namespace velmaro::check
