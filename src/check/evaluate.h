#pragma once

#include "check/dates.h"
#include "check/lookup.h"
#include "check/rules.h"
#include "records/records.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The tests of the rules on one record's bytes, and the findings of the rules that compare
// records, made alike by the whole check and by the check of one record.
namespace velmaro::check::detail {

struct PlayerSpecs {
    const FieldSpec* id;
    const FieldSpec* club;
    const FieldSpec* datejoined;
    const FieldSpec* contract;
    const FieldSpec* dob;
    const FieldSpec* age;
    const FieldSpec* ability;
    const FieldSpec* potential;
    std::array<const FieldSpec*, 10> positions;
    std::array<const FieldSpec*, 24> skills;
};
const PlayerSpecs& playerSpecs();

struct TeamSpecs {
    const FieldSpec* id;
    const FieldSpec* longName;
    const FieldSpec* nation;
    const FieldSpec* capacity;
    const FieldSpec* seating;
    const FieldSpec* currdiv;
    const FieldSpec* lastdiv;
    const FieldSpec* bteam;
    const FieldSpec* essential;
    std::array<const FieldSpec*, 4> numbers; // teamid, capacity, seating, cash
    std::array<const FieldSpec*, 4> flags;   // eec, u21, bteam, essential
};
const TeamSpecs& teamSpecs();

// The four digits of a four-byte number composed.
std::uint64_t fourByteValue(const std::uint8_t* digits);
// Whether the split of a four-byte number's value gives its bytes back.
bool splitsBack(const std::uint8_t* digits);
// "0, 0, 0, 200"
std::string bytesText(const std::uint8_t* bytes, std::size_t count);
std::string quoted(const std::string& text);

// The text of a field as record bytes, with its hash (0 for an empty text).
struct FieldKey {
    std::size_t length;
    std::uint64_t hash;
};
FieldKey keyOf(const std::uint8_t* record, const FieldSpec& field);

// The dates of a player, read once for the rules that need them.
struct PlayerDates {
    std::optional<GameDate> dob;
    std::optional<GameDate> joined;
    std::optional<GameDate> contract;
};
PlayerDates datesOf(const std::uint8_t* record);

// What a player's club is: a word for no club ("Free Transfer"), a team's long name, none, or
// (without the club rule) not looked up.
enum class Club { NotLookedUp, Word, Team, NoTeam };
// The hash by which the club is looked up, or 0 when the club is a word for no club (an empty
// club is looked up and found in no team).
std::uint64_t clubHash(const std::uint8_t* record);
// The club of a player, looked up in `teamNames` (null: not looked up).
Club clubOf(const std::uint8_t* record, const TextTable* teamNames);

// The player rules that look at one record alone (the club rule given where the club lies).
// Findings are appended in the order of the rules.
void checkPlayer(std::int32_t number, const std::uint8_t* record, const RuleSet& rules, Club club,
                 const PlayerDates& dates, std::vector<Finding>& out);
// The team rules that look at one record alone.
void checkTeam(std::int32_t number, const std::uint8_t* record, const RuleSet& rules,
               std::vector<Finding>& out);

// How the date of birth of a player is kept for the age rule until the season is known: the
// year of a "dd.mm.yyyy" date, kTwoDigitYears + the year of a "dd.mm.yy" one, or kNoDate.
constexpr std::uint16_t kTwoDigitYears = 10000;
constexpr std::uint16_t kNoDate = 0xFFFF;
std::uint16_t birthCode(const std::optional<GameDate>& dob);
std::uint16_t birthCode(const std::uint8_t* record);
int birthYearOf(std::uint16_t code, int season);

// The finding of the age rule for a player of `age` born in `birthYear`, if the age does not
// fit the season.
std::optional<Finding> ageFinding(std::int32_t number, int age, int birthYear, int season);
// The age the game expects, for a fix.
inline int expectedAge(int birthYear, int season) {
    return season - birthYear;
}

// A record whose id or name another record has too.
Finding sharedFinding(RuleId rule, std::int32_t number, const FieldSpec& field, std::string value,
                      std::int32_t other);

// Whether a team is a B team by its name ("X B") or its 'B' Team box, and the hash of its
// parent's name (0 when the name does not end in " B").
struct BTeamKey {
    bool isBTeam = false;
    std::uint64_t parentHash = 0;
};
BTeamKey bTeamKey(const std::uint8_t* record);
// The finding of a B team without a parent.
Finding withoutParentFinding(std::int32_t number, const std::uint8_t* record);
// The finding of a B team whose parent lies in another nation (`parentNation` its text, empty
// when it is not known).
Finding otherNationFinding(std::int32_t number, const std::uint8_t* record,
                           const std::string& parentNation);

// A division held by one team only.
Finding divisionFinding(std::int32_t number, const FieldSpec& field, const std::uint8_t* record,
                        const ShortText& near, std::uint32_t nearCount);
// The teams that must hold a division for it to be one that a typo is near.
constexpr std::uint32_t kManyTeams = 5;
ShortText shortTextOf(const std::uint8_t* record, const FieldSpec& field);

} // namespace velmaro::check::detail
