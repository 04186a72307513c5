#pragma once

#include "check/checker.h"
#include "check/rules.h"
#include "exchange/bulkchange.h"
#include "exchange/compare.h"
#include "records/datafile.h"
#include "records/result.h"

// The mechanical fixes of the check: for a rule whose field at fault can be set as the game
// expects without asking (Rule::fixable), a plan that gives every record the rule finds that
// value, as one ordinary change of the data file's history, with the preview of Change N
// Records. Applied with exchange::applyBulkChange: all records or none; one undo takes it back.
//  - age-from-dob: the age becomes the season's year minus the birth year;
//  - seating-above-capacity: the seating becomes the capacity;
//  - b-team-essential: Essential is cleared.
namespace velmaro::check {

// Plans the fix of `rule` over the file it checks (`file`, read in blocks), with what `context`
// found (the season, for the age). Refused when the rule has no fix, or (the age) when the check
// knew no season. A record whose new value the field rules refuse (an age below 0) is a refusal
// of the plan, which then writes nothing. `options.action` defaults to "Fix <rule name>".
Result<exchange::BulkPlan> planFix(const Rule& rule, const exchange::RecordSource& file,
                                   const CheckContext& context, exchange::BulkOptions options = {});

} // namespace velmaro::check
