/*
 * Declares the consistency rules as one constant table and answers questions about it: a rule by
 * its id or its name, and the part of a chosen set that concerns one file. Lookups by id use the
 * enum value as the row number, while names and sets are matched by walking the rows. A finding
 * makes its message by filling the placeholders of its rule's sentence in one pass from left to
 * right. The pointers and spans handed out refer to static data, so they stay valid while the
 * program runs.
 */
#include "check/rules.h"

#include "records/fieldrules.h"

#include <array>

namespace velmaro::check {

namespace {

using Names = std::string_view;

// The table's rows keep spans over these arrays, not copies, so the arrays need static storage. A
// list can name more than the field at fault: the age rule also needs the date of birth.
constexpr Names kClub[] = {"club"};
constexpr Names kPlayerid[] = {"Playerid"};
constexpr Names kAge[] = {"age", "dob"};
constexpr Names kDates[] = {"dob", "datejoined", "contract"};
constexpr Names kContract[] = {"contract", "datejoined"};
constexpr Names kSkills[] = {
    "adaptability",  "aggression", "bigocc",    "character", "consistancy", "creativity",
    "determination", "dirtyness",  "dribbling", "flair",     "heading",     "influence",
    "injury",        "marking",    "offball",   "pace",      "passing",     "position",
    "setpieces",     "shooting",   "stamina",   "strength",  "tackling",    "technique"};
constexpr Names kAbility[] = {"Ability", "potential"};
constexpr Names kPositions[] = {"goaltick", "sweeptick",   "deftick", "anchortick",
                                "midtick",  "supporttick", "atttick", "righttick",
                                "lefttick", "centraltick"};
constexpr Names kTeamid[] = {"teamid"};
constexpr Names kLongName[] = {"lteamname"};
constexpr Names kSeating[] = {"seating", "capacity"};
constexpr Names kBTeam[] = {"lteamname", "bteam"};
constexpr Names kBTeamNation[] = {"nation", "lteamname", "bteam"};
constexpr Names kEssential[] = {"essential", "bteam"};
constexpr Names kDivisions[] = {"currdiv", "lastdiv"};
constexpr Names kTeamNumbers[] = {"teamid", "capacity", "seating", "cash"};
constexpr Names kFlags[] = {"eec", "u21", "bteam", "essential"};

// The wording has to agree with the club rule's description and sentence below, which name the
// same exception.
constexpr Names kNoClubWords[] = {"Free Transfer"};

constexpr auto P = RecordKind::Player;
constexpr auto T = RecordKind::Team;
constexpr auto E = Severity::Error;
constexpr auto W = Severity::Warning;

// Rows must stand in the order of RuleId, because rule() takes the enum value as the index:
// RuleId::DateForm is 3 and so must be the fourth row. The last column marks the rules that --fix
// accepts; setting it to true also needs a fix behind it and a mention in the command's help.
const Rule kRules[] = {
    {RuleId::ClubWithoutTeam, "club-without-team", P, E, kClub,
     "A club that is no team's long name (\"Free Transfer\", for no club, excepted).",
     "No team's long name is {value}; the game expects a player's club to be the long name of a "
     "team in tmdata.db1, or \"Free Transfer\".",
     false},
    {RuleId::DuplicatePlayerId, "duplicate-player-id", P, E, kPlayerid,
     "Two records with one Player Id.",
     "Record {other} has the same Player Id {value}; the game expects every player to have an "
     "id of his own.",
     false},
    {RuleId::AgeFromDob, "age-from-dob", P, W, kAge,
     "An age that differs by more than a year from the age the date of birth gives in the "
     "game's season (the most common birth year + age of the file, or --season).",
     "A player born in {other} is {expected}, not {value}; the game expects the age to fit the "
     "date of birth.",
     true},
    {RuleId::DateForm, "date-form", P, E, kDates,
     "A date of birth, date joined or contract date that is not a date in the game's form.",
     "{field} {value} is not a date as the game writes them: dd.mm.yy (03.07.70) or "
     "dd.mm.yyyy.",
     false},
    {RuleId::ContractBeforeJoined, "contract-before-joined", P, W, kContract,
     "A contract that ends before the player joined his club.",
     "The contract ends on {value}, before the player joined the club on {other}; the game "
     "expects a contract to end after the player joined.",
     false},
    {RuleId::SkillRange, "skill-range", P, E, kSkills,
     "A skill outside the game's scale of 1 to 20.",
     "{field} {value} is outside the game's scale of skills, 1 to 20.", false},
    {RuleId::AbilityAbovePotential, "ability-above-potential", P, W, kAbility,
     "Ability above potential.",
     "Ability {value} is above the potential {other}; the game expects a player's ability to "
     "grow up to his potential, not beyond it.",
     false},
    {RuleId::NoPosition, "no-position", P, E, kPositions, "A player with no position ticked.",
     "No position is ticked; the game expects every player to play in at least one position.",
     false},
    {RuleId::PlayerIdSplit, "player-id-split", P, W, kPlayerid,
     "A Player Id whose bytes the id's split can not give back: writing the id changes them.",
     "The Player Id's bytes {other} are not the bytes that {value} is written as, so a change "
     "of the id writes other bytes; the game's ids have byte 0 up to 7 and bytes 2 and 3 up to "
     "127.",
     false},
    {RuleId::PositionByte, "position-byte", P, W, kPositions,
     "A position byte other than 2 (ticked) and 0 (clear).",
     "The {field} byte is {other}, neither 2 (ticked) nor 0 (clear): the screens show it clear, "
     "and the game may read it otherwise.",
     false},
    {RuleId::DuplicateTeamId, "duplicate-team-id", T, E, kTeamid, "Two records with one team id.",
     "Team {other} has the same team id {value}; the game expects every team to have an id of "
     "its own.",
     false},
    {RuleId::DuplicateTeamName, "duplicate-team-name", T, E, kLongName,
     "Two records with one long name: the link from a player's club to its team is ambiguous.",
     "Team {other} has the same long name {value}, so a player whose club is {value} could "
     "belong to either; the game expects every team to have a long name of its own.",
     false},
    {RuleId::SeatingAboveCapacity, "seating-above-capacity", T, E, kSeating,
     "Seating above capacity.",
     "Seating {value} is above the capacity {other}; the game expects the seats to be part of "
     "the capacity.",
     true},
    {RuleId::BTeamWithoutParent, "b-team-without-parent", T, E, kBTeam,
     "A team named \"X B\" or with 'B' Team ticked whose parent X is missing.",
     "The B team {value} has no parent: {expected}; the game expects a B team's long name to "
     "be its parent's followed by \" B\".",
     false},
    {RuleId::BTeamOtherNation, "b-team-other-nation", T, E, kBTeamNation,
     "A team named \"X B\" or with 'B' Team ticked whose parent X lies in another nation.",
     "Its parent {other} lies in {expected}, not in {value}; the game expects a B team to be in "
     "the same country as its parent.",
     false},
    {RuleId::BTeamEssential, "b-team-essential", T, W, kEssential,
     "A 'B' Team that is also Essential.",
     "The 'B' Team is also Essential; the game expects a B team not to be essential (Make B-Team "
     "clears the box).",
     true},
    {RuleId::DivisionTypo, "division-typo", T, W, kDivisions,
     "A division name that one team holds while a name one letter away is held by many (likely "
     "a typo), for the current and the last season's division.",
     "No other team has the division {value}, while {expected} teams have {other}, one letter "
     "away; the game takes them for two divisions.",
     false},
    {RuleId::TeamNumberSplit, "team-number-split", T, W, kTeamNumbers,
     "A team id, capacity, seating or cash whose bytes the split can not give back: writing the "
     "number changes them.",
     "The bytes {other} of {field} are not the bytes that {value} is written as, so a change of "
     "it writes other bytes.",
     false},
    {RuleId::FlagByte, "flag-byte", T, W, kFlags,
     "A team's flag byte other than 0 (clear) and 1 (ticked).",
     "The {field} byte is {other}, neither 1 (ticked) nor 0 (clear): the screens show it "
     "greyed, and the game may read it otherwise.",
     false},
};

// Stops the build when a rule is added to the enum without a row, or the reverse: FlagByte is 18,
// so 19 rows are needed. It compares counts, not order, and relies on FlagByte staying the last
// enumerator.
static_assert(std::size(kRules) == kRuleCount);

} // namespace

std::string_view severityName(Severity severity) {
    return severity == Severity::Error ? "error" : "warning";
}

std::span<const Rule> rules() {
    return kRules;
}

// There is no range check, so the id has to be one of the declared RuleId values.
const Rule& rule(RuleId id) {
    return kRules[std::size_t(id)];
}

// Compares whole names, case included: "date-form" is found, "Date-Form" gives null. The pointer
// refers to the table itself, so the caller does not free it.
const Rule* findRule(std::string_view name) {
    for (const Rule& r : kRules) {
        if (r.name == name) {
            return &r;
        }
    }
    return nullptr;
}

std::span<const std::string_view> noClubWords() {
    return kNoClubWords;
}

// The bitset is exactly kRuleCount wide, so setting all of it leaves no bit without a rule.
RuleSet RuleSet::all() {
    RuleSet set;
    set.bits_.set();
    return set;
}

bool RuleSet::anyOf(RecordKind kind) const {
    return !onlyOf(kind).empty();
}

// Builds a new set and leaves this one as it is. A set of AgeFromDob and FlagByte gives just
// FlagByte for the team file.
RuleSet RuleSet::onlyOf(RecordKind kind) const {
    RuleSet set;
    for (const Rule& r : kRules) {
        if (r.kind == kind && has(r.id)) {
            set.add(r.id);
        }
    }
    return set;
}

std::string Finding::sentence() const {
    std::string text;
    appendSentence(text);
    return text;
}

// With the value 150 and the other 140, "Ability {value} is above the potential {other}" becomes
// "Ability 150 is above the potential 140". A finding without a rule appends nothing, and what
// `text` already holds is kept.
void Finding::appendSentence(std::string& text) const {
    const std::string_view pattern = rule ? rule->sentence : std::string_view();
    // Quotes go around {value} alone; {other} and {expected} are put in as they stand, so whoever
    // fills them must bring the quotes they need.
    const bool quoted = field && field->kind == FieldKind::Text;
    // One pass, so that a value holding a placeholder's name stays as it is.
    for (std::size_t at = 0; at < pattern.size();) {
        const std::size_t brace = pattern.find('{', at);
        // With no brace left, `brace` is npos and the length runs far past the end; substr cuts it
        // to what remains, so the tail of the sentence is copied before the loop stops.
        text.append(pattern.substr(at, brace - at));
        if (brace == std::string_view::npos) {
            break;
        }
        const std::string_view rest = pattern.substr(brace);
        if (rest.starts_with("{value}")) {
            if (quoted) {
                text += '"';
                text += readableText(value);
                text += '"';
            } else {
                text += value;
            }
            // 7 is the length of {value}, as of {field} and {other}; {expected} has 10. A wrong
            // length would leave part of the name in the text or swallow what follows it.
            at = brace + 7;
        } else if (rest.starts_with("{field}")) {
            text.append(field ? field->caption : std::string_view());
            at = brace + 7;
        } else if (rest.starts_with("{other}")) {
            text += other;
            at = brace + 7;
        } else if (rest.starts_with("{expected}")) {
            text += expected;
            at = brace + 10;
        } else {
            // A brace that opens no known placeholder is ordinary text. Moving on by one character
            // keeps the loop from finding the same brace for ever.
            text += '{';
            at = brace + 1;
        }
    }
}

} // namespace velmaro::check
