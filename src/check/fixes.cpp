/*
 * Turns a rule whose findings can be corrected mechanically into the plan of one bulk change. The
 * rule's id picks three things: the field to set, a test that finds the records at fault from
 * their raw bytes, and a function that computes the new text from the same bytes. All three go to
 * exchange::planBulkChange with the file; a rule without a case here is refused.
 */
#include "check/fixes.h"

#include "check/evaluate.h"
#include "records/fieldrules.h"
#include "records/numbers.h"

#include <string>

namespace velmaro::check {

using namespace detail;

Result<exchange::BulkPlan> planFix(const Rule& rule, const exchange::RecordSource& file,
                                   const CheckContext& context, exchange::BulkOptions options) {
    exchange::Selection selection;
    exchange::Assignment assignment;
    assignment.mode = exchange::Assignment::Mode::Computed;
    switch (rule.id) {
    case RuleId::AgeFromDob: {
        const std::optional<int> season = context.season();
        if (!season) {
            return Status::failure(FailureKind::Refused,
                                   "The age can not be set from the date of birth: the check "
                                   "found no season (no player has a date of birth).");
        }
        // Captured by value below, because the lambdas are used after this block has ended.
        const int year = *season;
        assignment.field = playerSpecs().age;
        // Records without a date are left out here, and compute relies on it: it turns the birth
        // code into a year without testing for kNoDate again.
        selection.where = [year](std::span<const std::uint8_t> r) {
            const std::uint16_t code = birthCode(r.data());
            return code != kNoDate &&
                   ageFinding(0, r[playerSpecs().age->offset], birthYearOf(code, year), year)
                       .has_value();
        };
        // Born in 1975 with the season 2001 gives "26".
        assignment.compute = [year](std::span<const std::uint8_t> r) {
            return std::to_string(expectedAge(birthYearOf(birthCode(r.data()), year), year));
        };
        break;
    }
    case RuleId::SeatingAboveCapacity:
        assignment.field = teamSpecs().seating;
        selection.where = [](std::span<const std::uint8_t> r) {
            const TeamSpecs& s = teamSpecs();
            // Strictly above: a team with seating 200 and capacity 200 is left alone.
            return fourByteValue(r.data() + s.seating->offset) >
                   fourByteValue(r.data() + s.capacity->offset);
        };
        assignment.compute = [](std::span<const std::uint8_t> r) {
            return decimal(fourByteValue(r.data() + teamSpecs().capacity->offset));
        };
        break;
    case RuleId::BTeamEssential:
        assignment.field = teamSpecs().essential;
        selection.where = [](std::span<const std::uint8_t> r) {
            const TeamSpecs& s = teamSpecs();
            return r[s.bteam->offset] != 0 && r[s.essential->offset] != 0;
        };
        assignment.compute = [](std::span<const std::uint8_t>) { return std::string("0"); };
        break;
    default:
        return Status::failure(FailureKind::Refused, std::string(rule.name) +
                                                         " has no fix that can be made without "
                                                         "asking: its findings are fixed by hand");
    }
    // A caller's own action text is kept; only the default one is replaced by the rule's name.
    if (options.action == exchange::BulkOptions().action) {
        options.action = "Fix " + std::string(rule.name);
    }
    return exchange::planBulkChange(file, rule.kind, selection, std::span(&assignment, 1), options);
}

} // namespace velmaro::check
