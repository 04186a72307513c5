// velmaro-demo-data: writes a made-up players.db1 and tmdata.db1 for demonstrations, tests and
// benchmarks. Every name, number and header byte is invented here; the output depends only on the
// counts and the seed.
//
// Each record is drawn from a random stream of its own (seeded from the seed and the record's
// number), so the first k records are the same whatever the count, and a player's club can be
// named without keeping every team in memory.

#include "platform/platform.h"
#include "records/numbers.h"
#include "records/records.h"
#include "records/scanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

using namespace velmaro;

// Names the tool in the usage text and in front of each error message that demoData prints.
constexpr const char* kProgram = "velmaro-demo-data";
// With the default of 120 teams, and about 4 players in 100 left without a club, these 2000
// players come to roughly 16 for a team.
constexpr std::uint64_t kDefaultPlayers = 2000;
constexpr std::uint64_t kDefaultTeams = 120;
constexpr std::uint64_t kDefaultSeed = 1;

// ---------------------------------------------------------------------------------------------
// Random numbers: splitmix64, the same on every platform and standard library.

constexpr std::uint64_t mix64(std::uint64_t z) {
    // Both steps, xor with a right shift and multiplication by an odd number, can be undone modulo
    // 2^64, so different inputs give different outputs. Zero maps to zero, which is why next()
    // adds its constant to the state before mixing.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Seed and salt are mixed first, then the index times an odd constant is added and mixed again, so
// for one seed and salt each index starts from a different state. Every draw moves the stream on:
// adding, removing or swapping a draw in a function that uses it changes all the values drawn
// after it.
class Random {
public:
    // The stream of record `index` of a kind (`salt`) for `seed`.
    Random(std::uint64_t seed, std::uint64_t salt, std::uint64_t index)
        : state_(mix64(mix64(seed ^ salt) + index * 0xD1B54A32D192ED03ull)) {}

    // The state grows by a fixed odd step and wraps at 2^64, so it passes through all 64-bit
    // values before it repeats. The mixing only shapes the result and is not fed back into the
    // state.
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        return mix64(state_);
    }
    // A number from 0 to n - 1 (n from 1 to 2^32).
    std::uint32_t below(std::uint64_t n) { return std::uint32_t(((next() >> 32) * n) >> 32); }
    // A number from low to high, both included.
    int between(int low, int high) { return low + int(below(std::uint64_t(high - low + 1))); }
    // True with a chance of `percent` in a hundred.
    bool chance(int percent) { return int(below(100)) < percent; }
    // N must be at least 1. The index scales the top 32 bits of a draw by N: with 40 items, a draw
    // whose top half is 0x80000000 picks item 20. The result is a reference into the array, so it
    // stays valid as long as the array does.
    template <class T, std::size_t N> const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

private:
    // The whole of the generator. A copy would repeat the same draws, so the helpers below take
    // Random by reference.
    std::uint64_t state_;
};

// The salts must differ from each other: they let the streams for one seed and one record number
// start from different states. Changing a value here changes the output for every seed.
constexpr std::uint64_t kPlayerSalt = 0x706C6179657273ull; // "players"
constexpr std::uint64_t kTeamSalt = 0x7465616D73ull;       // "teams"
constexpr std::uint64_t kTeamNameSalt = 0x6E616D6573ull;   // "names"
constexpr std::uint64_t kBTeamSalt = 0x627465616Dull;      // "bteam"

// ---------------------------------------------------------------------------------------------
// Word lists. Texts are Windows-1252 bytes: "\xE9" is é, "\xF6" ö, "\xF1" ñ, "\x8A" Š and so on.
// (A hex escape takes every hex digit after it, so an accented byte ends its string literal.)

using Words = std::string_view;

// The size and order of these lists are part of the output. pick() scales its draw by the number
// of items, so adding, removing or moving an entry gives other names for the same seed.
constexpr std::array<Words, 40> kFirstStarts = {"Al",
                                                "An",
                                                "Bo",
                                                "Car",
                                                "Da",
                                                "E",
                                                "Fa",
                                                "Ge",
                                                "Gus",
                                                "Ha",
                                                "I",
                                                "Jo",
                                                "Ka",
                                                "Lu",
                                                "Ma",
                                                "Mi",
                                                "Ni",
                                                "O",
                                                "Pa",
                                                "Ra",
                                                "Ro",
                                                "Sa",
                                                "Te",
                                                "Ti",
                                                "Va",
                                                "Wi",
                                                "Ya",
                                                "Ze",
                                                "\xC9"
                                                "li",
                                                "Bj\xF6",
                                                "J\xFC",
                                                "Se",
                                                "Le",
                                                "To",
                                                "Mat",
                                                "Ste",
                                                "Kri",
                                                "Lo",
                                                "Ren",
                                                "Z\xE9"};
// Also used for the optional third syllable in firstName(), so an end has to read well after
// another end as well as after a start.
constexpr std::array<Words, 36> kFirstEnds = {"bert",
                                              "dro",
                                              "lo",
                                              "nio",
                                              "ren",
                                              "mir",
                                              "ko",
                                              "tan",
                                              "vin",
                                              "ric",
                                              "el",
                                              "x",
                                              "no",
                                              "s",
                                              "ran",
                                              "ku",
                                              "rn",
                                              "lle",
                                              "mo",
                                              "ddy",
                                              "rik",
                                              "nuel",
                                              "ias",
                                              "vi",
                                              "ndo",
                                              "ke",
                                              "\xE9"
                                              "o",
                                              "n\xE9",
                                              "\xF1"
                                              "o",
                                              "l\xE1s",
                                              "ste",
                                              "fan",
                                              "tteo",
                                              "ssandro",
                                              "\xF6r",
                                              "m"};

// Used twice in a double-barrelled surname, once for each half.
constexpr std::array<Words, 36> kLastStarts = {"Ander",
                                               "Bal",
                                               "Cor",
                                               "Dur",
                                               "Eck",
                                               "Fal",
                                               "Gar",
                                               "Hol",
                                               "Ivan",
                                               "Jans",
                                               "Kor",
                                               "Lind",
                                               "Mor",
                                               "Nor",
                                               "Ost",
                                               "Pell",
                                               "Quin",
                                               "Ros",
                                               "Sand",
                                               "Tor",
                                               "Ul",
                                               "Vel",
                                               "Wes",
                                               "Yor",
                                               "Zan",
                                               "M\xFCl",
                                               "\xD6st",
                                               "Jim\xE9",
                                               "Mu\xF1",
                                               "\x8A"
                                               "ar",
                                               "Bj\xF8",
                                               "Fran\xE7",
                                               "Bren",
                                               "Cas",
                                               "Dal",
                                               "Kov"};
constexpr std::array<Words, 9> kLastMiddles = {"", "", "", "a", "e", "i", "o", "er", "an"};
constexpr std::array<Words, 30> kLastEnds = {
    "son", "sen",  "berg", "ez",  "ini",      "ovic",    "ley",   "ton",   "mann", "ard",
    "ski", "inho", "ens",  "ot",  "ier",      "as",      "idis",  "dal",   "nez",  "ller",
    "ey",  "ek",   "well", "ick", "str\xF6m", "g\xE5rd", "\xE9z", "\xE1n", "ano",  "ov"};

// 32 starts and 24 ends give at most 768 city names, and with the 16 patterns at most 12288 long
// names. Large team counts therefore repeat names, and a club name does not identify one team; the
// team id does.
constexpr std::array<Words, 32> kCityStarts = {
    "Ash", "Bel",  "Brom", "Cal",  "Dun", "El",  "Fen", "Glen",   "Har", "Kings", "Lin",
    "Mar", "Nor",  "Ox",   "Port", "Red", "Sal", "Sta", "Tar",    "Vel", "West",  "Wyn",
    "Val", "Mont", "Ros",  "Alt",  "Vil", "Bra", "Ker", "L\xFCn", "Mal", "Cor"};
constexpr std::array<Words, 24> kCityEnds = {
    "ford", "bury",  "ton",     "field", "mouth", "wick", "ham",      "chester",
    "pool", "dale",  "burg",    "haven", "mere",  "stad", "ona",      "ano",
    "heim", "ville", "borough", "sby",   "ia",    "ness", "\xF6ping", "r\xE9s"};

// Both parts carry their own space, because baseIdentity() joins them to the city with nothing in
// between.
struct TeamPattern {
    Words before; // put in front of the city
    Words after;  // put behind the city
};
constexpr std::array<TeamPattern, 16> kTeamPatterns = {{
    {"", " United"},
    {"", " City"},
    {"", " Town"},
    {"", " Rovers"},
    {"", " Athletic"},
    {"", " Wanderers"},
    {"", " Albion"},
    {"FC ", ""},
    {"Sporting ", ""},
    {"Real ", ""},
    {"Dynamo ", ""},
    {"", " Rangers"},
    {"", " Olympic"},
    {"Atl\xE9tico ", ""},
    {"", " FC"},
    {"Racing ", ""},
}};

// The flag travels with the name so that a team's nation and its eec byte cannot disagree.
struct Nation {
    Words name;
    bool eec;
};
// TeamIdentity and makePlayer() keep pointers to these entries. That works because the table lives
// as long as the program.
constexpr std::array<Nation, 32> kNations = {{
    {"England", true},      {"Scotland", true},
    {"Wales", true},        {"Northern Ireland", true},
    {"Ireland", true},      {"France", true},
    {"Spain", true},        {"Germany", true},
    {"Italy", true},        {"Netherlands", true},
    {"Belgium", true},      {"Portugal", true},
    {"Denmark", true},      {"Sweden", true},
    {"Finland", true},      {"Austria", true},
    {"Greece", true},       {"Norway", false},
    {"Switzerland", false}, {"Iceland", false},
    {"Poland", false},      {"Croatia", false},
    {"Turkey", false},      {"Brazil", false},
    {"Argentina", false},   {"Uruguay", false},
    {"Colombia", false},    {"Nigeria", false},
    {"Ghana", false},       {"C\xF4te d'Ivoire", false},
    {"Australia", false},   {"Japan", false},
}};

constexpr std::array<Words, 10> kRegions = {"North",      "South",      "East",       "West",
                                            "Central",    "North-West", "North-East", "South-West",
                                            "South-East", "Islands"};
constexpr std::array<Words, 6> kStadiumEnds = {" Park",  " Road", " Stadium",
                                               " Arena", " Lane", " Ground"};
constexpr std::array<Words, 14> kColours = {"Red",    "White",  "Blue",     "Black",    "Yellow",
                                            "Green",  "Orange", "Sky Blue", "Claret",   "Navy",
                                            "Maroon", "Amber",  "Purple",   "Tangerine"};
// Short enough for the team screen's narrowest division box.
constexpr std::array<Words, 6> kDivisions = {"Premier",    "Division 1", "Division 2",
                                             "Division 3", "National",   "Regional"};
constexpr std::array<Words, 6> kFormations = {"4-4-2", "4-3-3", "3-5-2", "5-3-2", "4-5-1", "4-2-4"};
constexpr std::array<Words, 6> kStyles = {"Attacking", "Defensive",  "Counter",
                                          "Long Ball", "Possession", "Pressing"};

// The season the demo data describes: ages are counted on 1 July of this year.
constexpr int kSeasonYear = 1999;

// ---------------------------------------------------------------------------------------------
// Teams. A team's names and nation come from a stream of their own, so a player's club can be
// named from the team's number alone.

// The most characters of a team's long name: the club box of the player screen shows about as
// many of the widest ones.
constexpr std::size_t kLongestTeamName = 18;

struct TeamIdentity {
    // The name written to a player's club field as well as to the team record, so the two files
    // agree.
    std::string longName;
    std::string shortName;
    // The plain city, without " B" even for a reserve side, so a reserve side's ground is named
    // after the same city as its parent's.
    std::string city;
    // Points into kNations and is not owned; it stays valid after the TeamIdentity is gone.
    const Nation* nation;
    bool bTeam;
};

// This draw has a stream of its own so that it can be asked about any team, in any order, without
// using up draws of the name stream. It is only a candidate: teamIdentity() makes the final
// choice.
bool drawnAsBTeam(std::uint64_t seed, std::uint64_t index) {
    return Random(seed, kBTeamSalt, index).chance(6);
}

// ---------------------------------------------------------------------------------------------
// Flaws: with --flaws N, N records of each rule of velmaro-cli check break it (a flaw of the rules
// that compare records is two records, both found), and nothing else, so that the check has
// something to show. Which records is worked out before any record is made.

enum class PlayerFlaw : std::uint8_t {
    Club,          // a club no team is named
    SharedId,      // the Player Id of its partner
    Age,           // five years off its date of birth
    DateForm,      // a date of birth with slashes
    ContractEarly, // a contract that ends a year before the player joined
    Skill,         // a pace of 0
    AbilityAbove,  // Ability above potential
    NoPosition,    // no position ticked
    IdSplit,       // a Player Id byte 0 of 8 or more
    PositionByte,  // a position byte of 1
};
constexpr int kPlayerFlaws = 10;

enum class TeamFlaw : std::uint8_t {
    SharedId,      // the team id of its partner
    SharedName,    // the long name of its partner (its players' club is that name)
    Seating,       // seating one above capacity
    WithoutParent, // 'B' Team ticked, a name without " B"
    OtherNation,   // a B team of the team before it, in another nation
    Essential,     // a B team of the team before it that is Essential
    DivisionTypo,  // a current division one letter from the most common one
    NumberSplit,   // cash bytes that do not split back
    FlagByte,      // an Under 21 byte of 2
};
constexpr int kTeamFlaws = 9;

struct Flaw {
    std::uint8_t kind;
    std::uint64_t partner = 0; // the record whose id or name it shares
    std::uint64_t serial = 0;  // the how-manieth flaw of its kind
};

struct Flaws {
    std::uint64_t perRule = 0;
    std::unordered_map<std::uint64_t, Flaw> players;
    std::unordered_map<std::uint64_t, Flaw> teams;
    std::string commonDivision; // what the division typos are one letter from

    const Flaw* player(std::uint64_t index) const {
        const auto it = players.find(index);
        return it == players.end() ? nullptr : &it->second;
    }
    const Flaw* team(std::uint64_t index, TeamFlaw kind) const {
        const auto it = teams.find(index);
        return it == teams.end() || it->second.kind != std::uint8_t(kind) ? nullptr : &it->second;
    }
};

// Beyond the names that fit the club box, a name is told apart by a word before its city and a
// year after it (such a name may be longer than the box shows, but fits its 35 bytes with " B").
constexpr std::array<Words, 16> kCityQualifiers = {
    "",       "Old ",   "New ",   "North ", "South ", "East ",  "West ", "Upper ",
    "Lower ", "Great ", "Royal ", "Port ",  "Mount ", "Saint ", "High ", "Fort "};
constexpr std::array<Words, 16> kFoundedYears = {
    "",      " 1874", " 1878", " 1882", " 1885", " 1889", " 1893", " 1896",
    " 1899", " 1902", " 1905", " 1908", " 1911", " 1919", " 1922", " 1926"};

constexpr std::uint64_t kCombinations =
    kCityStarts.size() * kCityEnds.size() * kTeamPatterns.size();

// The city and the pattern of combination c (0 .. kCombinations - 1).
std::pair<std::string, const TeamPattern*> combinationOf(std::uint64_t c) {
    return {std::string(kCityStarts[c % kCityStarts.size()]) +
                std::string(kCityEnds[c / kCityStarts.size() % kCityEnds.size()]),
            &kTeamPatterns[c / (kCityStarts.size() * kCityEnds.size())]};
}

// The combinations whose long name fits the club box, and a step through them that visits each
// once (a number prime to their count).
struct FittingNames {
    std::vector<std::uint16_t> combinations;
    std::uint64_t step = 1;
};
const FittingNames& fittingNames() {
    static const FittingNames names = [] {
        FittingNames fitting;
        for (std::uint64_t c = 0; c < kCombinations; ++c) {
            const auto [city, pattern] = combinationOf(c);
            if (pattern->before.size() + city.size() + pattern->after.size() <= kLongestTeamName) {
                fitting.combinations.push_back(std::uint16_t(c));
            }
        }
        fitting.step = 7919;
        while (std::gcd(fitting.step, std::uint64_t(fitting.combinations.size())) != 1) {
            fitting.step += 2;
        }
        return fitting;
    }();
    return names;
}

// Every team number has a long name of its own: first every name that fits the club box, in an
// order that the seed shifts; then every combination again, with a qualifier and a year.
TeamIdentity baseIdentity(std::uint64_t seed, std::uint64_t index) {
    const FittingNames& fitting = fittingNames();
    const std::uint64_t fits = fitting.combinations.size();
    const std::uint64_t shift = mix64(seed);
    std::uint64_t round = 0;
    std::uint64_t combination = 0;
    if (index < fits) {
        combination = fitting.combinations[(index * fitting.step + shift % fits) % fits];
    } else {
        round = (index - fits) / kCombinations + 1;
        combination =
            ((index - fits) % kCombinations * 7919 + shift % kCombinations) % kCombinations;
    }
    if (round >= kCityQualifiers.size() * kFoundedYears.size()) {
        throw std::logic_error("demo team " + std::to_string(index) + " has no name of its own");
    }
    Random rng(seed, kTeamNameSalt, index);
    TeamIdentity team;
    const auto [city, pattern] = combinationOf(combination);
    team.city = std::string(kCityQualifiers[round % kCityQualifiers.size()]) + city;
    team.longName = std::string(pattern->before) + team.city + std::string(pattern->after) +
                    std::string(kFoundedYears[round / kCityQualifiers.size()]);
    team.shortName = team.city;
    team.nation = &rng.pick(kNations);
    team.bTeam = false;
    return team;
}

// Team k is now and then the reserve side of team k - 1 (which is never a reserve side itself):
// its names are that team's followed by " B".
TeamIdentity teamIdentity(std::uint64_t seed, std::uint64_t index, const Flaws& flaws) {
    const bool plantedBTeam =
        flaws.team(index, TeamFlaw::OtherNation) || flaws.team(index, TeamFlaw::Essential);
    if (const Flaw* shared = flaws.team(index, TeamFlaw::SharedName)) {
        return baseIdentity(seed, shared->partner);
    }
    if (plantedBTeam ||
        (index > 0 && drawnAsBTeam(seed, index) && !drawnAsBTeam(seed, index - 1))) {
        TeamIdentity team = baseIdentity(seed, index - 1);
        team.longName += " B";
        team.shortName += " B";
        team.bTeam = true;
        if (flaws.team(index, TeamFlaw::OtherNation)) {
            team.nation =
                &kNations[std::size_t(team.nation - kNations.data() + 1) % kNations.size()];
        }
        return team;
    }
    return baseIdentity(seed, index);
}

// Whether team `index` is a reserve side as drawn (without flaws).
bool isDrawnBTeam(std::uint64_t seed, std::uint64_t index) {
    return index > 0 && drawnAsBTeam(seed, index) && !drawnAsBTeam(seed, index - 1);
}

// The four digits of the k-th number (from 0) that splits exactly: the numbers whose remainder by
// 2^28 is below 2^22, in increasing order.
FourBytes splittableNumber(std::uint64_t k) {
    // The low 22 bits of k are kept and the rest counts steps of 2^28. So k = 4194303 gives
    // 4194303, the next k, 4194304, gives 268435456, and 4194305 gives 268435457. The result rises
    // with k, so rising inputs give rising ids.
    const std::uint64_t value = (k >> 22) * 268435456u + (k & 0x3FFFFFu);
    const auto digits = splitFourBytes(std::int64_t(value));
    // Checks the round trip: the digits must exist and compose back to the same value. A failure
    // means the formula above and the split no longer fit together, which no input of the user can
    // repair.
    if (!digits || composeFourBytes(*digits) != value) {
        throw std::logic_error("demo number " + std::to_string(value) + " does not split");
    }
    return *digits;
}

// For amounts rather than ids: below 2^22 (4194304) the k-th splittable number is k itself, so the
// value is stored unchanged. From there on another number would be stored. The callers stay far
// below: capacity reaches 69000 and cash 62500.
FourBytes splitSmall(std::uint32_t value) {
    return splittableNumber(value);
}

// The serial-th name one letter from `common`: one of its letters (never a digit or a blank)
// changed to a letter it does not hold there.
std::string divisionTypo(const std::string& common, std::uint64_t serial) {
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < common.size(); ++i) {
        if (common[i] != ' ' && (common[i] < '0' || common[i] > '9')) {
            places.push_back(i);
        }
    }
    std::string typo = common;
    const std::size_t place = places[serial % places.size()];
    std::string letters;
    for (char c = 'a'; c <= 'z'; ++c) {
        if (c != common[place]) {
            letters += c;
        }
    }
    typo[place] = letters[(serial / places.size()) % letters.size()];
    return typo;
}

// How many different division typos divisionTypo makes of `common`.
std::uint64_t divisionTypos(const std::string& common) {
    std::uint64_t places = 0;
    for (const char c : common) {
        places += c != ' ' && (c < '0' || c > '9') ? 1 : 0;
    }
    return places * 25;
}

TeamRecord makeTeam(std::uint64_t seed, std::uint64_t index, const Flaws& flaws);

void plantTeamFlaw(TeamRecord& team, std::uint64_t seed, std::uint64_t index, const Flaws& flaws) {
    const auto it = flaws.teams.find(index);
    if (it == flaws.teams.end()) {
        return;
    }
    const Flaw& flaw = it->second;
    switch (TeamFlaw(flaw.kind)) {
    case TeamFlaw::SharedId:
        team.teamid = makeTeam(seed, flaw.partner, flaws).teamid;
        break;
    case TeamFlaw::Seating:
        team.seating = splitSmall(std::uint32_t(composeFourBytes(team.capacity) + 1));
        break;
    case TeamFlaw::WithoutParent:
        team.bteam = 1;
        team.essential = 0;
        break;
    case TeamFlaw::Essential:
        team.essential = 1;
        break;
    case TeamFlaw::DivisionTypo:
        if (!flaws.commonDivision.empty()) {
            setText(team.currdiv, divisionTypo(flaws.commonDivision, flaw.serial));
        }
        break;
    case TeamFlaw::NumberSplit:
        team.cash[3] = 200;
        break;
    case TeamFlaw::FlagByte:
        team.u21 = 2;
        break;
    case TeamFlaw::SharedName:
    case TeamFlaw::OtherNation:
        break; // in the team's identity
    }
}

TeamRecord makeTeam(std::uint64_t seed, std::uint64_t index, const Flaws& flaws) {
    Random rng(seed, kTeamSalt, index);
    const TeamIdentity id = teamIdentity(seed, index, flaws);
    TeamRecord team{};
    // Team ids rise with the team number, with small gaps.
    team.teamid = splittableNumber(100 + index * 2 + rng.below(2));
    setText(team.lteamname, id.longName);
    setText(team.steamname, id.shortName);
    for (auto& byte : team.unshownblock) {
        byte = std::uint8_t(rng.below(4) == 0 ? rng.below(256) : 0);
    }
    setText(team.nation, id.nation->name);
    setText(team.region, rng.pick(kRegions));
    team.developed = std::uint8_t(rng.between(1, 20));
    team.xcoord = std::uint8_t(rng.below(256));
    team.ycoord = std::uint8_t(rng.below(256));
    team.eec = id.nation->eec ? 1 : 0;
    for (auto& byte : team.unshownfour) {
        byte = std::uint8_t(rng.below(256));
    }
    setText(team.city, id.city);
    setText(team.stadium,
            rng.chance(30) ? "Estadio " + id.city : id.city + std::string(rng.pick(kStadiumEnds)));

    // Reserve sides are small; otherwise a club's size sets its ground, following and money.
    const int size = id.bTeam ? rng.between(1, 4) : rng.between(1, 20);
    const std::uint32_t capacity = std::uint32_t(size * 3000 + rng.between(500, 9000));
    const std::uint32_t seating = capacity * std::uint32_t(rng.between(30, 100)) / 100;
    team.capacity = splitSmall(capacity);
    team.seating = splitSmall(seating);
    team.following = std::uint8_t(std::min(20, size + rng.between(-2, 2) + 1));
    team.Reputation = std::uint8_t(std::min(20, size + rng.between(0, 2)));
    team.Blend = std::uint8_t(rng.between(1, 20));
    setText(team.formation, rng.pick(kFormations));
    setText(team.style, rng.pick(kStyles));
    const Words homeBackground = rng.pick(kColours);
    Words homeText = rng.pick(kColours);
    if (homeText == homeBackground) {
        homeText = homeBackground == "White" ? "Black" : "White";
    }
    const Words awayBackground = rng.pick(kColours);
    const Words awayText =
        awayBackground == "White" || awayBackground == "Yellow" ? "Black" : "White";
    setText(team.homeT, homeText);
    setText(team.homeb, homeBackground);
    setText(team.awayt, awayText);
    setText(team.awayb, awayBackground);

    const int division =
        std::clamp(int(kDivisions.size()) - 1 - (size - 1) / 4 + rng.between(-1, 0), 0,
                   int(kDivisions.size()) - 1);
    const int lastDivision = std::clamp(division + rng.between(-1, 1) * int(rng.chance(20)), 0,
                                        int(kDivisions.size()) - 1);
    setText(team.currdiv, kDivisions[std::size_t(division)]);
    setText(team.lastdiv, kDivisions[std::size_t(lastDivision)]);
    team.position = std::uint8_t(rng.between(1, 24));
    // Cash in thousands.
    team.cash = splitSmall(std::uint32_t(size * size * 150 + rng.between(50, 2500)));
    team.lstd = std::uint8_t(std::min(20, size + rng.between(0, 3)));
    team.u21 = rng.chance(4) ? 1 : 0;
    team.bteam = id.bTeam ? 1 : 0;
    team.essential = size >= 17 && rng.chance(50) ? 1 : 0;
    team.transfersys = std::uint8_t(rng.between(0, 3));
    for (auto& byte : team.unshowntail) {
        byte = std::uint8_t(rng.below(256));
    }
    plantTeamFlaw(team, seed, index, flaws);
    return team;
}

// ---------------------------------------------------------------------------------------------
// Players.

// "dd.mm.yy", as the game writes its dates ("03.07.70").
std::string dateText(int day, int month, int year) {
    std::string text = "00.00.00";
    for (const auto& [at, value] : {std::pair{0, day}, {3, month}, {6, year % 100}}) {
        text[std::size_t(at)] = char('0' + value / 10);
        text[std::size_t(at) + 1] = char('0' + value % 10);
    }
    return text;
}

// The usual positions of a player: one to three position flags, by role.
void setPositions(PlayerRecord& player, Random& rng) {
    // The order must match the enum below, whose values are the indexes into this array.
    std::uint8_t* const flags[] = {&player.goaltick,   &player.sweeptick, &player.deftick,
                                   &player.anchortick, &player.midtick,   &player.supporttick,
                                   &player.atttick,    &player.righttick, &player.lefttick,
                                   &player.centraltick};
    enum { Goal, Sweep, Def, Anchor, Mid, Support, Att, Right, Left, Central };
    // Each row lists the main position first and optional ones after it, with -1 for no more. A
    // row's weight is how often it appears: the goalkeeper row stands twice, so one player in six
    // is a goalkeeper.
    static constexpr std::array<std::array<int, 3>, 12> kRoles = {{
        {Goal, -1, -1},
        {Goal, -1, -1},
        {Def, Central, -1},
        {Def, Right, -1},
        {Def, Left, -1},
        {Sweep, Def, Central},
        {Anchor, Mid, -1},
        {Mid, Central, -1},
        {Mid, Right, Left},
        {Support, Mid, -1},
        {Att, Central, -1},
        {Att, Support, Right},
    }};
    const auto& role = rng.pick(kRoles);
    // Takes only the first `count` entries of the row, so {Mid, Right, Left} with a count of 2
    // sets midtick and righttick. The first entry is never -1, so every player gets at least one
    // flag; the other flags keep their initial value.
    const int count = rng.between(1, 3);
    for (int i = 0; i < count; ++i) {
        // Skips the -1 fillers, which would index in front of the flags array.
        if (role[std::size_t(i)] >= 0) {
            *flags[role[std::size_t(i)]] = 2;
        }
    }
}

// Joined syllables can put one letter three times in a row ("Al" + "lle"); keep two.
std::string withoutTripleLetters(std::string name) {
    std::string out;
    for (char c : name) {
        // Compares with the end of the output, not of the input, so a run of any length shrinks to
        // two: "Al" + "lle" becomes "Alle". The size test comes first because the other two read
        // the last two letters. Upper and lower case count as different letters.
        if (out.size() < 2 || c != out[out.size() - 1] || c != out[out.size() - 2]) {
            out += c;
        }
    }
    return out;
}

std::string firstName(Random& rng) {
    std::string name = std::string(rng.pick(kFirstStarts)) + std::string(rng.pick(kFirstEnds));
    // About one name in seven gets a third syllable. Repeats across a join are trimmed after all
    // the syllables are in place.
    if (rng.chance(15)) {
        name += rng.pick(kFirstEnds);
    }
    return withoutTripleLetters(std::move(name));
}

std::string lastName(Random& rng) {
    std::string name = std::string(rng.pick(kLastStarts)) + std::string(rng.pick(kLastMiddles)) +
                       std::string(rng.pick(kLastEnds));
    // The second chance is drawn only when the first fails, so a name never gets both forms, and
    // double-barrelled names come to 5 per cent of the remaining 96.
    if (rng.chance(4)) {
        name = "van " + name;
    } else if (rng.chance(5)) {
        name += "-" + std::string(rng.pick(kLastStarts)) + std::string(rng.pick(kLastEnds));
    }
    return name;
}

std::uint8_t skill(Random& rng, int base) {
    // The sum is clamped while it is still an int: a base of 2 with -4 gives -2, which becomes 1
    // instead of wrapping in the byte.
    return std::uint8_t(std::clamp(base + rng.between(-4, 4), 1, 20));
}

void plantPlayerFlaw(PlayerRecord& player, std::uint64_t seed, std::uint64_t teams,
                     const Flaws& flaws, const Flaw& flaw);

PlayerRecord makePlayer(std::uint64_t seed, std::uint64_t index, std::uint64_t teams,
                        const Flaws& flaws) {
    Random rng(seed, kPlayerSalt, index);
    PlayerRecord player{};
    // Player ids rise with the record number, with small gaps.
    player.Playerid = splittableNumber(1000 + index * 3 + rng.below(3));
    setText(player.firstname, firstName(rng));
    setText(player.lastname, lastName(rng));

    const Nation* nation = &rng.pick(kNations);
    if (teams == 0 || rng.chance(4)) {
        setText(player.club, "Free Transfer");
    } else {
        const TeamIdentity club = teamIdentity(seed, rng.below(teams), flaws);
        setText(player.club, club.longName);
        if (rng.chance(70)) {
            nation = club.nation;
        }
    }
    setText(player.nation, nation->name);

    const int age = rng.between(16, 38);
    const int birthMonth = rng.between(1, 12);
    const int birthDay = rng.between(1, 28);
    // Aged `age` on 1 July of the season's year: born after 1 July, a year earlier.
    const bool laterInTheYear = birthMonth > 7 || (birthMonth == 7 && birthDay > 1);
    const int birthYear = kSeasonYear - age - (laterInTheYear ? 1 : 0);
    setText(player.dob, dateText(birthDay, birthMonth, birthYear));
    player.age = std::uint8_t(age);
    const int joinedYear = kSeasonYear - rng.between(0, std::min(age - 16, 10));
    // Joined before the season's date, at 16 or older.
    std::array<int, 3> joined = {joinedYear, rng.between(1, joinedYear == kSeasonYear ? 6 : 12),
                                 rng.between(1, 28)};
    joined = std::max(joined, {birthYear + 16, birthMonth, birthDay});
    setText(player.datejoined, dateText(joined[2], joined[1], joined[0]));
    // Contracts run out at the end of a later season.
    setText(player.contract, dateText(30, 6, kSeasonYear + rng.between(1, 5)));
    setPositions(player, rng);

    // Ability grows into the late twenties; young players have room to grow.
    const int peak = rng.between(20, 200);
    const int ability = age >= 27 ? peak : std::max(10, peak - (27 - age) * rng.between(2, 6));
    player.Ability = std::uint8_t(ability);
    const int room = age >= 27 ? rng.between(0, 5) : peak - ability + rng.between(0, 30);
    player.potential = std::uint8_t(std::min(255, ability + room));
    if (ability > 120 && age > 20) {
        player.caps = std::uint8_t(rng.between(0, std::min(120, (ability - 100) + age)));
        player.goals = std::uint8_t(rng.below(std::uint64_t(player.caps) / 3 + 1));
    }
    player.unshown1 = std::uint8_t(rng.below(100));
    player.unshown2 = std::uint8_t(rng.below(100));
    player.unshown3 = std::uint8_t(rng.below(100));
    player.unshown4 = std::uint8_t(rng.below(100));

    const int base = 2 + ability * 16 / 255;
    for (std::uint8_t* s :
         {&player.adaptability, &player.aggression, &player.bigocc,        &player.character,
          &player.consistancy,  &player.creativity, &player.determination, &player.dribbling,
          &player.flair,        &player.heading,    &player.influence,     &player.marking,
          &player.offball,      &player.pace,       &player.passing,       &player.position,
          &player.setpieces,    &player.shooting,   &player.stamina,       &player.strength,
          &player.tackling,     &player.technique}) {
        *s = skill(rng, base);
    }
    // For these two, 1 is the best value.
    player.dirtyness = std::uint8_t(rng.between(1, 20));
    player.injury = std::uint8_t(rng.between(1, 20));
    if (const Flaw* flaw = flaws.player(index)) {
        plantPlayerFlaw(player, seed, teams, flaws, *flaw);
    }
    return player;
}

void plantPlayerFlaw(PlayerRecord& player, std::uint64_t seed, std::uint64_t teams,
                     const Flaws& flaws, const Flaw& flaw) {
    std::uint8_t* const positions = &player.goaltick;
    switch (PlayerFlaw(flaw.kind)) {
    case PlayerFlaw::Club:
        setText(player.club, "Nowhere Athletic");
        break;
    case PlayerFlaw::SharedId:
        player.Playerid = makePlayer(seed, flaw.partner, teams, flaws).Playerid;
        break;
    case PlayerFlaw::Age:
        player.age = std::uint8_t(player.age + 5);
        break;
    case PlayerFlaw::DateForm:
        std::replace(player.dob.begin(), player.dob.end(), std::uint8_t('.'), std::uint8_t('/'));
        break;
    case PlayerFlaw::ContractEarly: {
        // "dd.mm.yy": a year before the year joined.
        const std::string joined = textOf(player.datejoined);
        const int year = (joined[6] - '0') * 10 + (joined[7] - '0');
        setText(player.contract, dateText(30, 6, (year + 99) % 100));
        break;
    }
    case PlayerFlaw::Skill:
        player.pace = 0;
        break;
    case PlayerFlaw::AbilityAbove:
        if (player.potential < 255) {
            player.Ability = std::uint8_t(player.potential + 1);
        } else {
            player.potential = std::uint8_t(player.Ability - 1);
        }
        break;
    case PlayerFlaw::NoPosition:
        std::fill(positions, positions + 10, std::uint8_t(0));
        break;
    case PlayerFlaw::IdSplit:
        player.Playerid[0] = std::uint8_t(player.Playerid[0] + 8);
        break;
    case PlayerFlaw::PositionByte:
        *std::find(positions, positions + 10, std::uint8_t(0)) = 1;
        break;
    }
}

// Visits 0 .. count - 1 once each, in an order that the seed scrambles.
class Walk {
public:
    Walk(std::uint64_t count, std::uint64_t seed)
        : count_(count), at_(count ? mix64(seed ^ 0x666C617773ull) % count : 0) {
        // A step of about a third of the way, so that flaws lie apart.
        step_ = count ? (count / 3 + mix64(seed + 0x73746570ull) % (count / 3 + 1)) | 1 : 1;
        while (count && std::gcd(step_, count) != 1) {
            step_ += 2;
        }
    }
    std::optional<std::uint64_t> next() {
        if (taken_ == count_) {
            return std::nullopt;
        }
        ++taken_;
        at_ = (at_ + step_) % count_;
        return at_;
    }

private:
    std::uint64_t count_;
    std::uint64_t at_;
    std::uint64_t step_ = 1;
    std::uint64_t taken_ = 0;
};

// A type apart from CreateFailure, so that demoData() can answer a bad command line with the usage
// text and exit code 2, and a failed write with exit code 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which records get which flaw: each flawed record (and each partner whose id or name a flaw
// shares) breaks one rule alone. Reserve sides keep their parents: flaws that would take a
// parent's name away stay off them.
Flaws planFlaws(std::uint64_t seed, std::uint64_t players, std::uint64_t teams, std::uint64_t n) {
    Flaws flaws;
    flaws.perRule = n;
    if (n == 0) {
        return flaws;
    }
    const auto tooFew = [&](const char* what) {
        return UsageError("--flaws " + std::to_string(n) + " needs more " + what +
                          " (about 11 players and 15 teams for each flaw)");
    };
    std::unordered_set<std::uint64_t> used;
    Walk playerWalk(players, seed ^ kPlayerSalt);
    const auto takePlayer = [&] {
        while (const auto k = playerWalk.next()) {
            if (used.insert(*k).second) {
                return *k;
            }
        }
        throw tooFew("players");
    };
    for (int kind = 0; kind < kPlayerFlaws; ++kind) {
        for (std::uint64_t i = 0; i < n; ++i) {
            Flaw flaw{std::uint8_t(kind), 0, i};
            const std::uint64_t record = takePlayer();
            if (PlayerFlaw(kind) == PlayerFlaw::SharedId) {
                flaw.partner = takePlayer();
            }
            flaws.players[record] = flaw;
        }
    }

    used.clear();
    Walk teamWalk(teams, seed ^ kTeamSalt);
    const auto isB = [&](std::uint64_t k) { return isDrawnBTeam(seed, k); };
    const auto isParent = [&](std::uint64_t k) { return k + 1 < teams && isB(k + 1); };
    const auto plain = [&](std::uint64_t k) { return !isB(k) && !isParent(k); };
    const auto takeTeam = [&](const auto& fits) {
        while (const auto k = teamWalk.next()) {
            if (!used.contains(*k) && fits(*k)) {
                used.insert(*k);
                return *k;
            }
        }
        throw tooFew("teams");
    };
    // The reserve sides first: a plain team with a plain team before it (the parent, kept as it
    // is) and no reserve side after it.
    for (const TeamFlaw kind : {TeamFlaw::OtherNation, TeamFlaw::Essential}) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t b = takeTeam([&](std::uint64_t k) {
                return k > 0 && plain(k) && plain(k - 1) && !used.contains(k - 1) &&
                       !used.contains(k + 1);
            });
            used.insert(b - 1);
            used.insert(b + 1);
            flaws.teams[b] = {std::uint8_t(kind), 0, i};
        }
    }
    for (int kind = 0; kind < kTeamFlaws; ++kind) {
        const TeamFlaw flaw = TeamFlaw(kind);
        if (flaw == TeamFlaw::OtherNation || flaw == TeamFlaw::Essential) {
            continue;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const auto fits = [&](std::uint64_t k) {
                return flaw == TeamFlaw::SharedName      ? plain(k)
                       : flaw == TeamFlaw::WithoutParent ? !isB(k)
                                                         : true;
            };
            Flaw planned{std::uint8_t(kind), 0, i};
            const std::uint64_t record = takeTeam(fits);
            if (flaw == TeamFlaw::SharedId || flaw == TeamFlaw::SharedName) {
                planned.partner = takeTeam(fits);
            }
            flaws.teams[record] = planned;
        }
    }

    // The typos are of the division that most teams hold (in either of their two divisions).
    std::map<std::string, std::uint64_t> held;
    for (std::uint64_t k = 0; k < teams; ++k) {
        if (flaws.team(k, TeamFlaw::DivisionTypo)) {
            continue;
        }
        const TeamRecord team = makeTeam(seed, k, flaws);
        const std::string current = textOf(team.currdiv);
        const std::string last = textOf(team.lastdiv);
        ++held[current];
        if (last != current) {
            ++held[last];
        }
    }
    const auto most = std::max_element(
        held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == held.end() || most->second < 5 || divisionTypos(most->first) < n) {
        throw tooFew("teams");
    }
    flaws.commonDivision = most->first;
    return flaws;
}

// ---------------------------------------------------------------------------------------------
// Files.

class CreateFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The system's reason for the latest failure of the platform layer.
std::string systemReason() {
    // Has to run right after the failed call, before another platform call can replace the stored
    // error.
    return platform::reason(platform::lastError());
}

// A file written under a temporary name in its directory and renamed into place only once it is
// whole, so a failure never leaves a partly written data file behind.
class AtomicFile {
public:
    // The calls go in the order write(), finish(), commit(). Dropping the object at any earlier
    // point removes the temporary file and leaves an existing target as it was.
    AtomicFile(const std::string& directory, const std::string& name)
        : target_(platform::joinPath(directory, name)) {
        // The temporary file sits in the target's own directory, so putting it in place is a
        // rename within one directory and not a copy across file systems.
        std::string pattern = platform::joinPath(directory, "." + name + ".XXXXXX");
        file_ = platform::createUniqueFile(pattern);
        // The destructor does not run when a constructor throws. Nothing is lost here, as no file
        // is open and temp_ is still empty.
        if (file_ == platform::noFile) {
            throw CreateFailure("could not create " + target_ + ": " + systemReason());
        }
        // Set only once the file exists. After the call, `pattern` serves as the name of the file
        // that was created.
        temp_ = pattern;
        // A unique file is the user's alone; give it the modes a newly created file gets.
        platform::setPermissions(file_, platform::newFilePermissions(0666));
    }
    // A copy would close the same handle and remove the same temporary file a second time.
    // Declaring this also leaves the class without a move.
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile() {
        // Covers every stage: finish() resets the handle and commit() clears the name, so only
        // what is still pending gets cleaned up. The file is closed before it is removed because
        // Windows commonly refuses to delete an open file.
        if (file_ != platform::noFile) {
            platform::closeFile(file_);
        }
        if (!temp_.empty()) {
            platform::removeFile(temp_);
        }
    }

    // Valid only before finish(), which gives up the handle.
    void write(const std::uint8_t* data, std::size_t length) {
        if (!platform::writeAll(file_, data, length)) {
            fail("could not write");
        }
    }

    // Flushes the file to the disk and closes it; it is renamed into place by commit().
    void finish() {
        // The data has to reach the disk before the rename; otherwise a crash could leave the
        // final name on a file whose contents were never stored.
        if (platform::flushData(file_) != 0) {
            fail("could not write");
        }
        const platform::FileHandle file = file_;
        // The handle is given up before closing, so that when closeFile() fails and fail() throws,
        // the destructor does not close it again.
        file_ = platform::noFile;
        // Closing can report a write error that earlier calls did not, so its result counts like
        // that of a write.
        if (platform::closeFile(file) != 0) {
            fail("could not write");
        }
    }

    void commit() {
        // Needs finish() first, so that the file is complete and closed. If the replacement fails,
        // temp_ is still set and the destructor removes the temporary file.
        if (platform::replaceFile(temp_, target_) != 0) {
            fail("could not replace");
        }
        // After the rename the temporary name no longer belongs to this object; clearing it keeps
        // the destructor from removing anything.
        temp_.clear();
    }

    const std::string& path() const { return target_; }

private:
    [[noreturn]] void fail(const char* action) {
        throw CreateFailure(std::string(action) + " " + target_ + ": " + systemReason());
    }

    std::string target_;
    // Empty means there is no temporary file to remove: before creation and after commit().
    std::string temp_;
    // Equal to noFile whenever this object holds no open file.
    platform::FileHandle file_ = platform::noFile;
};

// Writes the header (a signature, then zero bytes) and `count` records made by `make`, in chunks
// of about 4 MiB.
template <class Record, class Make>
void writeRecords(AtomicFile& file, std::string_view signature, std::uint64_t count, Make make) {
    // The signature must not be longer than the header, since the copy below does not check for
    // room.
    std::vector<std::uint8_t> header(std::size_t(headerBytes(Record::kind)), 0);
    std::copy(signature.begin(), signature.end(), header.begin());
    file.write(header.data(), header.size());

    // Rounded down to whole records: a width of 200 would give 20971 records and 4194200 bytes.
    // The width must not exceed 4 MiB, or this would be 0 and the loop below would never advance.
    const std::size_t perChunk = (std::size_t(4) << 20) / Record::width;
    // Allocated once and reused for every chunk, so memory use does not grow with the number of
    // records.
    std::vector<std::uint8_t> chunk(perChunk * Record::width);
    std::uint64_t index = 0;
    while (index < count) {
        // The last chunk may be shorter. With a count of 0 the loop does not run and the file
        // holds the header alone.
        const std::size_t n = std::size_t(std::min<std::uint64_t>(perChunk, count - index));
        for (std::size_t i = 0; i < n; ++i, ++index) {
            const typename Record::Raw raw = make(index).toBytes();
            std::copy(raw.begin(), raw.end(), chunk.begin() + std::ptrdiff_t(i * Record::width));
        }
        // Writes only the part filled in this round; behind it the buffer may still hold records
        // of the chunk before.
        file.write(chunk.data(), n * Record::width);
    }
}

// ---------------------------------------------------------------------------------------------
// Command line.

struct Options {
    std::string directory; // UTF-8
    std::uint64_t players = kDefaultPlayers;
    std::uint64_t teams = kDefaultTeams;
    std::uint64_t seed = kDefaultSeed;
    std::uint64_t flaws = 0; // of each rule of velmaro-cli check
};

std::uint64_t maxRecords(RecordKind kind) {
    // Record numbers start at 0, so the count is one more than the largest number. The conversion
    // to 64 bits comes before the addition so that it cannot overflow a narrower type.
    return std::uint64_t(largestRecordNumber(kind)) + 1;
}

void printUsage(std::FILE* to) {
    std::fprintf(
        to,
        "Usage: %s DIR [--players N] [--teams M] [--seed S] [--flaws F]\n"
        "\n"
        "Writes made-up demo data files DIR/players.db1 (N players, default %llu) and\n"
        "DIR/tmdata.db1 (M teams, default %llu), the same files for the same seed\n"
        "(default %llu). DIR is created when it does not exist; existing files are\n"
        "replaced. N goes up to %llu and M up to %llu, the records the editor can reach.\n"
        "\n"
        "velmaro-cli check finds nothing in them. With --flaws F, F records of each of its\n"
        "rules break it (a flaw of a rule that finds two records with one id or name is\n"
        "two records, both found), so that the check has something to show; it takes\n"
        "about 11 players and 15 teams for each flaw.\n",
        kProgram, static_cast<unsigned long long>(kDefaultPlayers),
        static_cast<unsigned long long>(kDefaultTeams),
        static_cast<unsigned long long>(kDefaultSeed),
        static_cast<unsigned long long>(maxRecords(RecordKind::Player)),
        static_cast<unsigned long long>(maxRecords(RecordKind::Team)));
}

std::uint64_t parseCount(std::string_view option, std::string_view text, std::uint64_t max) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is not a digit, so "12x" is caught by `end` not
    // reaching the end of the text. A number too large for 64 bits sets `error`, and signs and
    // leading spaces are not accepted.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
        throw UsageError(std::string(option) + " needs a whole number from 0 to " +
                         std::to_string(max) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

// Nothing when the program should only print its usage.
std::optional<Options> parseArguments(int argc, char** argv) {
    Options options;
    bool haveDirectory = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return std::nullopt;
        }
        if (arg.starts_with("--")) {
            std::string_view name = arg;
            std::string_view value;
            bool haveValue = false;
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                haveValue = true;
            }
            if (name != "--players" && name != "--teams" && name != "--seed" && name != "--flaws") {
                throw UsageError("unknown option " + std::string(name));
            }
            if (!haveValue) {
                if (i + 1 >= argc) {
                    throw UsageError(std::string(name) + " needs a value");
                }
                value = argv[++i];
            }
            if (name == "--players") {
                options.players = parseCount(name, value, maxRecords(RecordKind::Player));
            } else if (name == "--teams") {
                options.teams = parseCount(name, value, maxRecords(RecordKind::Team));
            } else if (name == "--flaws") {
                options.flaws = parseCount(name, value, maxRecords(RecordKind::Team));
            } else {
                options.seed = parseCount(name, value, UINT64_MAX);
            }
        } else if (!haveDirectory && !arg.empty()) {
            options.directory = std::string(arg);
            haveDirectory = true;
        } else {
            throw UsageError(arg.empty() ? "the directory must not be empty"
                                         : "unexpected argument \"" + std::string(arg) + "\"");
        }
    }
    if (!haveDirectory) {
        throw UsageError("no directory given");
    }
    return options;
}

// The directory of a UTF-8 path, for std::filesystem.
std::filesystem::path pathOf(const std::string& utf8) {
    // Going through u8string makes the path read the bytes as UTF-8. A path built from a plain
    // std::string would use the system's narrow encoding, which on Windows is often another one.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void writeDemoData(const Options& options, const Flaws& flaws) {
    std::error_code error;
    std::filesystem::create_directories(pathOf(options.directory), error);
    if (error) {
        throw CreateFailure("could not create the directory " + options.directory + ": " +
                            error.message());
    }
    if (!std::filesystem::is_directory(pathOf(options.directory), error)) {
        throw CreateFailure(options.directory + " is not a directory");
    }
    AtomicFile players(options.directory, "players.db1");
    AtomicFile teams(options.directory, "tmdata.db1");
    writeRecords<PlayerRecord>(
        players, "Velmaro demo players", options.players,
        [&](std::uint64_t i) { return makePlayer(options.seed, i, options.teams, flaws); });
    writeRecords<TeamRecord>(teams, "Velmaro demo teams", options.teams,
                             [&](std::uint64_t i) { return makeTeam(options.seed, i, flaws); });
    players.finish();
    teams.finish();
    players.commit();
    teams.commit();
}

int demoData(int argc, char** argv) {
    // A file size limit makes a write fail with a reason instead of ending the program.
    platform::ignoreFileSizeSignal();
    std::optional<Options> options;
    try {
        options = parseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        printUsage(stderr);
        return 2;
    }
    if (!options) {
        printUsage(stdout);
        return 0;
    }
    Flaws flaws;
    try {
        flaws = planFlaws(options->seed, options->players, options->teams, options->flaws);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 2;
    }
    try {
        writeDemoData(*options, flaws);
    } catch (const CreateFailure& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
    const auto bytes = [](RecordKind kind, std::uint64_t count) {
        return static_cast<unsigned long long>(std::uint64_t(headerBytes(kind)) +
                                               count * std::uint64_t(layoutOf(kind).width));
    };
    std::printf("Wrote %s (%llu players, %llu bytes) and %s (%llu teams, %llu bytes).\n",
                platform::joinPath(options->directory, "players.db1").c_str(),
                static_cast<unsigned long long>(options->players),
                bytes(RecordKind::Player, options->players),
                platform::joinPath(options->directory, "tmdata.db1").c_str(),
                static_cast<unsigned long long>(options->teams),
                bytes(RecordKind::Team, options->teams));
    if (options->flaws != 0) {
        std::printf("Each rule of velmaro-cli check finds %llu flaw%s in them.\n",
                    static_cast<unsigned long long>(options->flaws),
                    options->flaws == 1 ? "" : "s");
    }
    return 0;
}

} // namespace

// The arguments in UTF-8 whatever the system (on Windows from its UTF-16 command line).
int main(int argc, char** argv) {
    return platform::runMain(argc, argv, demoData);
}
