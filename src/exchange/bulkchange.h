#pragma once

#include "exchange/compare.h"
#include "records/datafile.h"
#include "records/layout.h"
#include "records/records.h"
#include "records/result.h"
#include "records/spill.h"
#include "records/status.h"
#include "records/writeroute.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A change of one field (or a few) in many records at once: which records (by number, by
// conditions on their shown values, or both), what they get (a value as the user types it, or for
// a number field a value added or taken away), a plan that says what would change and what would
// be refused, and the plan written as one change of the history, all or nothing. Plain C++: the
// command-line tool's `set --where` and a window's "change the selected records" share it.
namespace velmaro::exchange {

enum class CompareOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Contains };

// One condition on a shown field: "club=Demo Town", "potential>=150", "lastname~son".
struct Condition {
    const FieldSpec* field = nullptr;
    CompareOp op = CompareOp::Equal;
    std::string value; // as given (UTF-8)
    // A number field's value, read by the rule that reads a number box ("2", "2.0", "1.5"), as
    // the whole number not above it and whether the value lies above that (then no record's
    // value equals it: caps>1.5 holds for 2 and more).
    std::int64_t number = 0;
    bool fractional = false;
    std::string loweredBytes; // a text field's value as record bytes, lower case

    // Whether the record (one whole record of the field's kind) meets the condition. Numbers
    // compare as numbers (a check box as its shown 0, 1 or 2); texts compare by their shown
    // text without regard to letter case, in the order of the editor's browser (accents after
    // letters); `~` holds when the text contains the value.
    bool holdsFor(const std::uint8_t* record) const;
};

// Reads `COLUMN OP VALUE` (OP: =, !=, <, <=, >, >=, ~; blanks around OP are allowed). Fails with
// a message for the user when the column is not a field of `kind`, OP is missing, a number
// field's value is no whole number, `~` is used on a number field, or a text holds a character
// the game's files can not store.
Result<Condition> parseCondition(RecordKind kind, std::string_view text);

// What one field of the chosen records becomes.
struct Assignment {
    enum class Mode { Set, Add, Computed };
    const FieldSpec* field = nullptr;
    Mode mode = Mode::Set;
    std::string text;        // Set: the value as the user types it into the field's box
    std::int64_t amount = 0; // Add: added to the shown number (negative: taken away)
    // Computed: the value as typed, worked out from each record as stored (one whole record); it
    // is asked again, for the same bytes, as a large change is written.
    std::function<std::string(std::span<const std::uint8_t> stored)> compute;
};

// Reads `FIELD=VALUE`. With `relative`, a VALUE of +N or -N for a number field (not a check
// box) adds N to or takes N from each record's value; otherwise VALUE is set as typed.
Result<Assignment> parseAssignment(RecordKind kind, std::string_view text, bool relative);

// Which records: those numbered in `numbers` (every whole record when it is not set) that meet
// every condition.
struct Selection {
    std::optional<std::vector<std::int32_t>> numbers;
    std::vector<Condition> conditions;
    // When set, only the records (one whole record as stored) for which it also holds.
    std::function<bool(std::span<const std::uint8_t> stored)> where;
};

// One field of a record that the change would change, as shown before and after.
struct ValueChange {
    const FieldSpec* field = nullptr;
    std::string before;
    std::string after;
};

struct PlannedRecord {
    std::int32_t number = 0;
    std::vector<ValueChange> fields;
};

// A value that the field rules refuse for a record.
struct BulkRefusal {
    std::int32_t number = 0;
    const FieldSpec* field = nullptr;
    std::string value;  // the value that would be stored, readable ("265")
    std::string origin; // how it came about for a relative change ("255 + 10"), else ""
    std::string reason; // the field rule's reason ("is not a whole number from 0 to 255.")

    // `players.db1, record 12, field potential: "265" (255 + 10) is not a whole number from 0 to
    // 255.`
    std::string message(std::string_view source) const;
};

struct BulkOptions {
    std::size_t previewLimit = 10;  // records kept in `preview`
    std::size_t refusalLimit = 100; // refusals kept in `refusals`
    // Whether the plan holds the change itself; a preview needs none. Up to `keptWhole` records
    // that change, the change holds their old and new bytes; a larger one holds each record's
    // number and a hash of the bytes it was planned from, and works out the new bytes again as
    // it is written (a record changed since the plan is then a conflict).
    bool buildChange = true;
    std::size_t keptWhole = ChangeBuilder::defaultInMemory;
    std::string action = "Set"; // the change's name in the history
    // Told how many records have been looked at out of how many; false cancels.
    CompareProgress progress;
    // The most memory the change may take while it is made and written (0: the memory the system
    // has available when the plan starts); see changeMemory. A plan that would go beyond this
    // fails (Refused) instead of driving the system out of memory.
    std::uint64_t memoryLimit = 0;
};

// The memory that writing a change of `records` records of `kind` takes at its peak, about.
std::uint64_t changeMemory(RecordKind kind, std::int64_t records);

struct BulkPlan {
    // The records that change, in ascending order, each expecting the bytes it was planned from
    // (so that a record changed since is a conflict, not overwritten). Empty when there is any
    // refusal, or when built without the change.
    Change change;
    std::int64_t selected = 0;          // records that the selection holds
    std::int64_t changing = 0;          // of them, those whose bytes would change
    std::int64_t unchanged = 0;         // of them, those that already hold the values
    std::int64_t refused = 0;           // records with a refused value
    std::vector<PlannedRecord> preview; // the first changing records, with old and new values
    std::vector<BulkRefusal> refusals;  // the first refusals
    bool cancelled = false;
    // When the change gives records a new id (Player Id., Team ID): how many records of the file
    // would then share their id with another record (0 when none would, or no id changes).
    std::int64_t sharedIds = 0;
};

// Reads the chosen records (whole records only; every given number must be one) and works out
// each one's new bytes through the field rules: a field's text is converted only when it differs
// from what the record shows, and every byte no assignment touches stays as stored. A text longer
// than its field is refused, not cut. Fails only when the file can not be read or a given number
// is not a whole record of it.
Result<BulkPlan> planBulkChange(const RecordSource& file, RecordKind kind,
                                const Selection& selection, std::span<const Assignment> assignments,
                                const BulkOptions& options = {});

// Writes the plan's change as one change of the history, through `data` (the data file the plan
// was made from). Refused, writing nothing, when the plan has refusals, was cancelled or was made
// without its change; a record changed since the plan is a Conflict (see DataFile::apply).
Status applyBulkChange(DataFile& data, const BulkPlan& plan,
                       const DataFile::ApplyOptions& options = {});

} // namespace velmaro::exchange
