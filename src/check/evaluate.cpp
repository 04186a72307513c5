/*
 * Tests the bytes of one player or team record against the rules and builds the findings with
 * their texts. The fields are looked up once into playerSpecs and teamSpecs, and the checks then
 * read through their offsets. For a player, the results of datesOf and clubOf go into checkPlayer,
 * which appends to the caller's list. For rules that span records, clubHash, birthCode and
 * bTeamKey reduce one record to a small value that can be compared, and separate functions build
 * the findings from what the comparison gave.
 */
#include "check/evaluate.h"

#include "check/dates.h"
#include "records/fieldrules.h"
#include "records/numbers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <tuple>

namespace velmaro::check::detail {

namespace {

const FieldSpec* player(std::string_view name) {
    return &fieldNamed(playerFields(), name);
}
const FieldSpec* team(std::string_view name) {
    return &fieldNamed(teamFields(), name);
}

std::string_view textAt(const std::uint8_t* record, const FieldSpec& field) {
    return {reinterpret_cast<const char*>(record + field.offset),
            textLength(record + field.offset, field.width)};
}

// The finding points to the rule and the field, so both must outlive it. Its last two texts start
// empty, and callers fill in other or expected where there is more to say.
Finding findingOf(RuleId id, std::int32_t number, const FieldSpec& field,
                  const std::uint8_t* record) {
    return Finding{&rule(id), number,
                   &field,    fieldText(field, {record, std::size_t(field.offset) + field.width}),
                   {},        {}};
}

// Whether the eight bytes at `bytes` all lie from 1 to 20 (any byte of 0, or above 20, makes it
// false; a false mark can come only beside a byte that makes it false anyway).
bool wordInScale(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // Taking 1 from a byte of 0 sets its high bit, and ~word drops bytes that had it set before.
    // The borrow may also mark a byte of 1 just above a zero.
    const std::uint64_t zero = (word - kOnes) & ~word & kHighs;
    // Adding 107 leaves 20 at 127 and lifts 21 to 128, which sets the high bit. Bytes from 128 up
    // are caught by word itself, so it does not matter that a sum such as 200 + 107 carries into
    // the next byte.
    const std::uint64_t above = ((word + (127 - 20) * kOnes) | word) & kHighs;
    return (zero | above) == 0;
}

bool isNoClub(std::string_view club) {
    const auto words = noClubWords();
    return std::find(words.begin(), words.end(), club) != words.end();
}

} // namespace

const PlayerSpecs& playerSpecs() {
    // Built on the first call, which the language makes thread-safe; a throw leaves it unbuilt and
    // the next call tries again.
    static const PlayerSpecs specs = [] {
        PlayerSpecs s{};
        s.id = player("Playerid");
        s.club = player("club");
        s.datejoined = player("datejoined");
        s.contract = player("contract");
        s.dob = player("dob");
        s.age = player("age");
        s.ability = player("Ability");
        s.potential = player("potential");
        const Rule& positions = rule(RuleId::NoPosition);
        for (std::size_t i = 0; i < s.positions.size(); ++i) {
            s.positions[i] = player(positions.fields[i]);
        }
        const Rule& skills = rule(RuleId::SkillRange);
        for (std::size_t i = 0; i < s.skills.size(); ++i) {
            s.skills[i] = player(skills.fields[i]);
        }
        // The checks read the skills and the positions as runs of bytes.
        for (std::size_t i = 0; i < s.skills.size(); ++i) {
            if (s.skills[i]->offset != s.skills[0]->offset + i) {
                throw std::logic_error("the skills do not lie side by side");
            }
        }
        for (std::size_t i = 0; i < s.positions.size(); ++i) {
            if (s.positions[i]->offset != s.positions[0]->offset + i) {
                throw std::logic_error("the positions do not lie side by side");
            }
        }
        return s;
    }();
    return specs;
}

const TeamSpecs& teamSpecs() {
    static const TeamSpecs specs = [] {
        TeamSpecs s{};
        s.id = team("teamid");
        s.longName = team("lteamname");
        s.nation = team("nation");
        s.capacity = team("capacity");
        s.seating = team("seating");
        s.currdiv = team("currdiv");
        s.lastdiv = team("lastdiv");
        s.bteam = team("bteam");
        s.essential = team("essential");
        const Rule& numbers = rule(RuleId::TeamNumberSplit);
        for (std::size_t i = 0; i < s.numbers.size(); ++i) {
            s.numbers[i] = team(numbers.fields[i]);
        }
        const Rule& flags = rule(RuleId::FlagByte);
        for (std::size_t i = 0; i < s.flags.size(); ++i) {
            s.flags[i] = team(flags.fields[i]);
        }
        return s;
    }();
    return specs;
}

std::uint64_t fourByteValue(const std::uint8_t* d) {
    return composeFourBytes(FourBytes{d[0], d[1], d[2], d[3]});
}

// The second byte may hold any value: 7, 255, 127, 127 passes, while 8, 0, 0, 0 and 0, 0, 128, 0
// do not.
bool splitsBack(const std::uint8_t* d) {
    return d[0] <= 7 && d[2] <= 127 && d[3] <= 127;
}

std::string bytesText(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i ? ", " : "") + decimal(bytes[i]);
    }
    return text;
}

std::string quoted(const std::string& text) {
    return "\"" + readableText(text) + "\"";
}

FieldKey keyOf(const std::uint8_t* record, const FieldSpec& field) {
    const std::size_t length = textLength(record + field.offset, field.width);
    return {length, length == 0 ? 0 : hashText(record + field.offset, length)};
}

PlayerDates datesOf(const std::uint8_t* r) {
    const PlayerSpecs& s = playerSpecs();
    return {readGameDate(r + s.dob->offset, s.dob->width),
            readGameDate(r + s.datejoined->offset, s.datejoined->width),
            readGameDate(r + s.contract->offset, s.contract->width)};
}

// Gives 0 for a word that means no club and 1 for any other empty field, so that clubOf looks an
// empty club up among the team names instead of passing it as a word.
std::uint64_t clubHash(const std::uint8_t* r) {
    const FieldSpec& club = *playerSpecs().club;
    if (isNoClub(textAt(r, club))) {
        return 0;
    }
    const FieldKey key = keyOf(r, club);
    return key.length == 0 ? 1 : key.hash;
}

Club clubOf(const std::uint8_t* r, const TextTable* teamNames) {
    // Without the table only the words can be told; any other club stays NotLookedUp, which
    // ClubWithoutTeam does not report.
    if (!teamNames) {
        return isNoClub(textAt(r, *playerSpecs().club)) ? Club::Word : Club::NotLookedUp;
    }
    const std::uint64_t hash = clubHash(r);
    return hash == 0 ? Club::Word : teamNames->find(hash) ? Club::Team : Club::NoTeam;
}

// The club and the dates must come from this same record. Findings are added after what out
// already holds, in the order of the tests, and one rule may add several.
void checkPlayer(std::int32_t number, const std::uint8_t* r, const RuleSet& rules, Club club,
                 const PlayerDates& dates, std::vector<Finding>& out) {
    const PlayerSpecs& s = playerSpecs();
    if (club == Club::NoTeam && rules.has(RuleId::ClubWithoutTeam)) {
        out.push_back(findingOf(RuleId::ClubWithoutTeam, number, *s.club, r));
    }
    if (rules.has(RuleId::DateForm)) {
        // A player without a club may have no date joined or contract.
        const bool noClub =
            club == Club::Word || (club == Club::NotLookedUp && isNoClub(textAt(r, *s.club)));
        // The middle value says whether the field may be empty; a date of birth never may. Text
        // that is no date is reported even for a player without a club.
        const std::tuple<const FieldSpec*, bool, bool> fields[] = {
            {s.dob, false, dates.dob.has_value()},
            {s.datejoined, noClub, dates.joined.has_value()},
            {s.contract, noClub, dates.contract.has_value()}};
        for (const auto& [field, mayBeEmpty, isDate] : fields) {
            if (!isDate && !(mayBeEmpty && textAt(r, *field).empty())) {
                out.push_back(findingOf(RuleId::DateForm, number, *field, r));
            }
        }
    }
    if (rules.has(RuleId::ContractBeforeJoined) && dates.joined && dates.contract &&
        isBefore(*dates.contract, *dates.joined)) {
        Finding f = findingOf(RuleId::ContractBeforeJoined, number, *s.contract, r);
        f.other = fieldText(*s.datejoined, {r, PlayerRecord::width});
        out.push_back(std::move(f));
    }
    if (rules.has(RuleId::SkillRange)) {
        // The skills lie side by side: one look at all of them first.
        bool outside = false;
        // Each step reads eight bytes, so the number of skills has to be a multiple of eight to
        // stay within them. The word test only decides whether the loop below runs, and that loop
        // names the skills at fault.
        for (std::size_t at = 0; at < s.skills.size(); at += 8) {
            outside |= !wordInScale(r + s.skills[0]->offset + at);
        }
        const std::uint8_t* skills = r + s.skills[0]->offset;
        for (std::size_t i = 0; outside && i < s.skills.size(); ++i) {
            // Taking 1 first lets one comparison cover both ends: 0 wraps to 255, 21 becomes 20,
            // and 1 to 20 become 0 to 19.
            if (std::uint8_t(skills[i] - 1) >= 20) {
                out.push_back(findingOf(RuleId::SkillRange, number, *s.skills[i], r));
            }
        }
    }
    if (rules.has(RuleId::AbilityAbovePotential) && r[s.ability->offset] > r[s.potential->offset]) {
        Finding f = findingOf(RuleId::AbilityAbovePotential, number, *s.ability, r);
        f.other = decimal(r[s.potential->offset]);
        out.push_back(std::move(f));
    }
    // So do the positions: eight, then two.
    const std::uint8_t* positions = r + s.positions[0]->offset;
    std::uint64_t head;
    std::uint16_t tail;
    std::memcpy(&head, positions, 8);
    std::memcpy(&tail, positions + 8, 2);
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // The xor turns a byte of 2 into 0, so the zero-byte test that follows finds a ticked
    // position. A borrow can mark a wrong byte only above a real zero, which leaves the answer for
    // the whole word right.
    const std::uint64_t twos = head ^ (2 * kOnes);
    const bool ticked =
        ((twos - kOnes) & ~twos & kHighs) != 0 || positions[8] == 2 || positions[9] == 2;
    // 0xFD has every bit but that of 2, so only 0 and 2 leave nothing: 3 & 0xFD is 1.
    const bool odd = (head & (0xFD * kOnes)) != 0 || (tail & 0xFDFD) != 0;
    // Only 2 counts as ticked, so a record whose one nonzero position byte is 1 can be reported
    // here and under PositionByte too. The finding is put on the first position, standing for all
    // of them.
    if (rules.has(RuleId::NoPosition) && !ticked) {
        out.push_back(findingOf(RuleId::NoPosition, number, *s.positions[0], r));
    }
    if (rules.has(RuleId::PlayerIdSplit) && !splitsBack(r + s.id->offset)) {
        Finding f = findingOf(RuleId::PlayerIdSplit, number, *s.id, r);
        f.other = bytesText(r + s.id->offset, 4);
        out.push_back(std::move(f));
    }
    if (rules.has(RuleId::PositionByte) && odd) {
        for (std::size_t i = 0; i < s.positions.size(); ++i) {
            if (positions[i] != 0 && positions[i] != 2) {
                Finding f = findingOf(RuleId::PositionByte, number, *s.positions[i], r);
                f.other = decimal(positions[i]);
                out.push_back(std::move(f));
            }
        }
    }
}

void checkTeam(std::int32_t number, const std::uint8_t* r, const RuleSet& rules,
               std::vector<Finding>& out) {
    const TeamSpecs& s = teamSpecs();
    if (rules.has(RuleId::SeatingAboveCapacity) &&
        fourByteValue(r + s.seating->offset) > fourByteValue(r + s.capacity->offset)) {
        Finding f = findingOf(RuleId::SeatingAboveCapacity, number, *s.seating, r);
        f.other = decimal(fourByteValue(r + s.capacity->offset));
        out.push_back(std::move(f));
    }
    if (rules.has(RuleId::BTeamEssential) && r[s.bteam->offset] != 0 &&
        r[s.essential->offset] != 0) {
        out.push_back(findingOf(RuleId::BTeamEssential, number, *s.essential, r));
    }
    if (rules.has(RuleId::TeamNumberSplit)) {
        for (const FieldSpec* field : s.numbers) {
            if (!splitsBack(r + field->offset)) {
                Finding f = findingOf(RuleId::TeamNumberSplit, number, *field, r);
                f.other = bytesText(r + field->offset, 4);
                out.push_back(std::move(f));
            }
        }
    }
    if (rules.has(RuleId::FlagByte)) {
        for (const FieldSpec* field : s.flags) {
            if (r[field->offset] > 1) {
                Finding f = findingOf(RuleId::FlagByte, number, *field, r);
                f.other = decimal(r[field->offset]);
                out.push_back(std::move(f));
            }
        }
    }
}

std::uint16_t birthCode(const std::uint8_t* record) {
    return birthCode(readGameDate(textAt(record, *playerSpecs().dob)));
}

// Packs a date of birth into 16 bits: a whole year as it is, a two-digit year as kTwoDigitYears
// plus the year. birthYearOf tells them apart by size, so kTwoDigitYears has to lie above 9999,
// and kNoDate must equal no such code.
std::uint16_t birthCode(const std::optional<GameDate>& dob) {
    if (!dob) {
        return kNoDate;
    }
    return std::uint16_t(dob->twoDigitYear ? kTwoDigitYears + dob->year : dob->year);
}

int birthYearOf(std::uint16_t code, int season) {
    // kNoDate is not tested here, so the caller has to leave it out. The day and month of 1 are
    // fillers, since birthYear looks only at the year.
    if (code >= kTwoDigitYears) {
        return birthYear(GameDate{1, 1, code - kTwoDigitYears, true}, season);
    }
    return code;
}

std::optional<Finding> ageFinding(std::int32_t number, int age, int year, int season) {
    const int expected = expectedAge(year, season);
    // One year either way passes: with 25 expected, 24 to 26 give no finding, 23 and 27 do.
    if (age >= expected - 1 && age <= expected + 1) {
        return std::nullopt;
    }
    const std::string when = " in the season " + std::to_string(season);
    // At 0 the lower age would be -1, so 0 stands alone, and a negative age gets words instead of
    // a number.
    std::string ages = expected >= 1
                           ? std::to_string(expected - 1) + " or " + std::to_string(expected) + when
                       : expected == 0 ? "0" + when
                                       : "not born yet" + when;
    return Finding{&rule(RuleId::AgeFromDob), number,
                   playerSpecs().age,         decimal(std::uint64_t(age)),
                   std::to_string(year),      std::move(ages)};
}

Finding sharedFinding(RuleId id, std::int32_t number, const FieldSpec& field, std::string value,
                      std::int32_t other) {
    return Finding{&rule(id), number, &field, std::move(value), decimal(std::uint64_t(other)), {}};
}

// Either sign makes a B team: the ending " B" or the bteam byte. parentHash covers the name
// without its last two bytes, by the same hashText as keyOf, so it can be matched against other
// long names. A team with only the byte set keeps the default parentHash.
BTeamKey bTeamKey(const std::uint8_t* r) {
    const TeamSpecs& s = teamSpecs();
    const std::uint8_t* name = r + s.longName->offset;
    const std::size_t length = textLength(name, s.longName->width);
    const bool suffix = length >= 2 && name[length - 2] == ' ' && name[length - 1] == 'B';
    BTeamKey key;
    key.isBTeam = suffix || r[s.bteam->offset] != 0;
    if (suffix) {
        key.parentHash = hashText(name, length - 2);
    }
    return key;
}

namespace {

// Cuts two bytes whatever they are, so the result names a parent only when the long name ends in "
// B".
std::string parentName(const std::uint8_t* r) {
    const TeamSpecs& s = teamSpecs();
    std::string name = fieldText(*s.longName, {r, TeamRecord::width});
    return name.size() >= 2 ? name.substr(0, name.size() - 2) : std::string();
}

} // namespace

Finding withoutParentFinding(std::int32_t number, const std::uint8_t* r) {
    const TeamSpecs& s = teamSpecs();
    Finding f = findingOf(RuleId::BTeamWithoutParent, number, *s.longName, r);
    f.expected = bTeamKey(r).parentHash == 0 ? "its long name does not end in \" B\""
                                             : "no team's long name is " + quoted(parentName(r));
    return f;
}

Finding otherNationFinding(std::int32_t number, const std::uint8_t* r,
                           const std::string& parentNation) {
    Finding f = findingOf(RuleId::BTeamOtherNation, number, *teamSpecs().nation, r);
    f.other = quoted(parentName(r));
    f.expected = parentNation.empty() ? "another nation" : quoted(parentNation);
    return f;
}

// Longer text is cut so that the last byte of the array is never written.
ShortText shortTextOf(const std::uint8_t* record, const FieldSpec& field) {
    ShortText text;
    const std::size_t length =
        std::min(textLength(record + field.offset, field.width), text.bytes.size() - 1);
    std::copy(record + field.offset, record + field.offset + length, text.bytes.begin());
    return text;
}

Finding divisionFinding(std::int32_t number, const FieldSpec& field, const std::uint8_t* record,
                        const ShortText& near, std::uint32_t nearCount) {
    Finding f = findingOf(RuleId::DivisionTypo, number, field, record);
    // near holds the bytes as the record has them, so they are turned into UTF-8 before they are
    // quoted.
    f.other = quoted(utf8FromRecordText(
        std::string_view(reinterpret_cast<const char*>(near.bytes.data()), near.length())));
    f.expected = decimal(nearCount);
    return f;
}

} // namespace velmaro::check::detail
