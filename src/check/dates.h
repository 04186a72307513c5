#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The dates of the player file as the game writes them: "dd.mm.yy" ("03.07.70"), or with the
// whole year, "dd.mm.yyyy". The game keeps them as text; these are the rules by which the check
// reads them.
namespace velmaro::check {

struct GameDate {
    int day = 0;
    int month = 0;
    int year = 0;              // as written: 0..99 for a two-digit year
    bool twoDigitYear = false; // "dd.mm.yy"
};

// The date that `text` (the field's text: the characters before its first NUL) stands for, or
// nothing when it is not two digits of a day, a dot, two digits of a month, a dot and two or four
// digits of a year, with a day that the month has (29 February only in a leap year; a two-digit
// year is a leap year when it divides by four).
std::optional<GameDate> readGameDate(std::string_view text);
// The same for the bytes of a text field of `width` bytes (the text is what lies before the
// first NUL).
std::optional<GameDate> readGameDate(const std::uint8_t* field, std::size_t width);

// The year a player born on `date` was born in, for a season of year `season`: a two-digit year is
// the last year up to the season that ends in those digits.
int birthYear(const GameDate& date, int season);

// Whether `end` lies before `start` (a contract that ends before the player joined). Two
// two-digit years are taken within fifty years of each other; a two-digit year beside a whole one
// is the year with those last digits nearest to it.
bool isBefore(const GameDate& end, const GameDate& start);

} // namespace velmaro::check
