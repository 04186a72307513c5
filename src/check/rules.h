#pragma once

#include "records/layout.h"
#include "records/records.h"

#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The rules of the consistency check of the game's data: what each one looks for, in which file,
// which fields it reads, how grave a finding is, and the sentence a finding says. Every rule is a
// declared object of the table below; the check (check/checker.h) runs them all in one pass over
// both files.
namespace velmaro::check {

// Error: the game is likely to misbehave. Warning: the data is odd.
enum class Severity : std::uint8_t { Warning, Error };

std::string_view severityName(Severity severity);

// The rules, in the order of the table (and of --list-rules).
enum class RuleId : std::uint8_t {
    // players.db1
    ClubWithoutTeam,
    DuplicatePlayerId,
    AgeFromDob,
    DateForm,
    ContractBeforeJoined,
    SkillRange,
    AbilityAbovePotential,
    NoPosition,
    PlayerIdSplit,
    PositionByte,
    // tmdata.db1
    DuplicateTeamId,
    DuplicateTeamName,
    SeatingAboveCapacity,
    BTeamWithoutParent,
    BTeamOtherNation,
    BTeamEssential,
    DivisionTypo,
    TeamNumberSplit,
    FlagByte,
};
constexpr std::size_t kRuleCount = std::size_t(RuleId::FlagByte) + 1;

struct Rule {
    RuleId id;
    std::string_view name; // as the command line names it: "club-without-team"
    RecordKind kind;       // the file it checks
    Severity severity;
    std::span<const std::string_view> fields; // the fields it reads (control names)
    std::string_view description;             // what it looks for, for the list of rules
    // The sentence of a finding: what is wrong and what the game expects. {value} is the value of
    // the field at fault as messages show it (a text in quotes), {field} its caption, {other} and
    // {expected} what the finding adds (another record, a date, a count).
    std::string_view sentence;
    // Whether the field at fault can be set as the game expects without asking the user
    // (check/fixes.h): age from the date of birth, seating cut to the capacity, Essential
    // cleared on a 'B' team.
    bool fixable;
};

// Every rule, in the order of RuleId.
std::span<const Rule> rules();
const Rule& rule(RuleId id);
// The rule named `name`, or null.
const Rule* findRule(std::string_view name);

// The club words that name no team and mean that a player has no club.
std::span<const std::string_view> noClubWords();

// A choice of rules, one bit per RuleId.
class RuleSet {
public:
    static RuleSet all();
    static RuleSet none() { return {}; }
    RuleSet& add(RuleId id) {
        bits_.set(std::size_t(id));
        return *this;
    }
    bool has(RuleId id) const { return bits_.test(std::size_t(id)); }
    // Whether any rule of the set checks `kind`'s file.
    bool anyOf(RecordKind kind) const;
    RuleSet onlyOf(RecordKind kind) const;
    bool empty() const { return bits_.none(); }

private:
    std::bitset<kRuleCount> bits_;
};

// One thing a rule found in one record.
struct Finding {
    const Rule* rule = nullptr;
    std::int32_t record = 0;
    const FieldSpec* field = nullptr; // the field at fault
    std::string value;                // what the field shows (the text of an export's cell)
    std::string other;                // fills {other} of the rule's sentence
    std::string expected;             // fills {expected}

    // The rule's sentence with the finding's values put in.
    std::string sentence() const;
    // The same, appended to `out`.
    void appendSentence(std::string& out) const;
};

} // namespace velmaro::check
