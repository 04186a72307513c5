#pragma once

#include "check/rules.h"
#include "exchange/compare.h"
#include "records/progress.h"
#include "records/result.h"
#include "records/status.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The consistency check of the game's data: reads the team file and then the player file once,
// block by block on several threads, and reports every finding of the rules (check/rules.h) to a
// sink, batch by batch. Plain C++: the command-line tool prints the findings, and a window may run
// the check on a worker thread with progress and cancel, keep its context and check one record
// again after an edit.
namespace velmaro::check {

struct CheckOptions {
    RuleSet rules = RuleSet::all();
    // The game's season year for the age rule; without it, the most common birth year + age of
    // the player file.
    std::optional<int> season;
    // Told how many records have been read out of those of both files; false cancels. Called on
    // the thread that runs the check.
    ProgressCallback progress;
    // Threads that read and check (0: as many as the machine has, at most 16).
    unsigned threads = 0;
    // Keep what CheckContext::checkRecord needs to find a record's Player Id or team id in other
    // records and a B team's parent in another nation (a few bytes a record); without it the
    // context answers those rules with none.
    bool keepForRecords = false;
};

// The findings of a piece of a file, for the sink.
struct FindingBatch {
    RecordKind kind = RecordKind::Player;
    std::vector<Finding> findings; // in ascending order of record
    // The findings by rule, counted before prepare() (which may let go of the findings once it
    // has made what it needs of them).
    std::array<std::int64_t, kRuleCount> counts{};
    std::int64_t recordsRead = 0; // records of the file read for this batch
    std::string text;             // the sink's own, for what prepare() makes of the findings
};

// Where the findings go. The team file's findings come first, then the player file's; within a
// file, the findings of the rules that look at a record alone come record by record, and those of
// the rules that compare records with each other (one id or name in two records, the age in the
// season of the whole file, a parent team, a division) follow, record by record.
class FindingSink {
public:
    virtual ~FindingSink() = default;
    // On a worker thread, for a batch as soon as it is made; several run at once, in any order
    // (for the work a batch takes before it is delivered: its text).
    virtual void prepare(FindingBatch&) {}
    // On the thread that runs the check, each batch in order; a failure stops the check and is
    // what it gives.
    virtual Status deliver(FindingBatch& batch) = 0;
};

// Collects every finding (for tests and small files).
class CollectFindings : public FindingSink {
public:
    Status deliver(FindingBatch& batch) override;
    std::vector<Finding> findings;
};

// The records with findings, 16 bytes each, whatever the number of findings: what a window lists
// (only the rows with findings, the cells at fault marked) for files of any size. The sentences
// of a row come from CheckContext::checkRecord when it is shown.
class RecordsWithFindings : public FindingSink {
public:
    struct Row {
        std::int32_t record = 0;
        std::uint32_t rules = 0;        // one bit per RuleId
        exchange::FieldMask fields = 0; // the fields at fault: bit i is fieldsOf(kind)[i]
    };
    Status deliver(FindingBatch& batch) override;
    // The rows of `kind`'s file in ascending order of record, each record once (once the check
    // has ended).
    const std::vector<Row>& rows(RecordKind kind);

private:
    std::vector<Row> players_;
    std::vector<Row> teams_;
    bool playersSorted_ = true;
    bool teamsSorted_ = true;
};

struct CheckSummary {
    std::int64_t players = 0; // whole records checked
    std::int64_t teams = 0;
    bool checkedPlayers = false;
    bool checkedTeams = false;
    std::optional<int> season; // the season the age rule went by (none: no date of birth)
    bool seasonGiven = false;  // from CheckOptions::season
    std::array<std::int64_t, kRuleCount> counts{}; // findings by rule
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    bool cancelled = false;
    // What the check could not do ("division-typo: more than 1,048,576 division names ...").
    std::vector<std::string> notices;

    std::int64_t findings() const { return errors + warnings; }
};

class CheckContext;

struct CheckOutcome {
    CheckSummary summary;
    // What the check learnt of both files, for checking single records again.
    std::shared_ptr<const CheckContext> context;
};

// Checks the files of `options.rules`: the player rules read `players`, the team rules and the
// club rule read `teams` (a source that is not needed may be null; one that is needed and null is
// refused). Whole records only. Fails when a file can not be read or the sink fails; a cancel is
// no failure (summary.cancelled).
Result<CheckOutcome> checkFiles(const exchange::RecordSource* players,
                                const exchange::RecordSource* teams, const CheckOptions& options,
                                FindingSink& sink);

// What the check found out about both files beyond each record: the teams' long names, nations
// and divisions, the ids in use, the season. Read-only once made, and safe to use from any
// thread.
class CheckContext {
public:
    ~CheckContext();
    CheckContext(const CheckContext&) = delete;
    CheckContext& operator=(const CheckContext&) = delete;

    std::optional<int> season() const;
    RuleSet rules() const;

    // The findings of record `number` of `kind` as it stands now (`bytes`, one whole record),
    // beside the other records as the check found them: what a window shows for a row after an
    // edit. The parent of a B team is read from `teams` to name its nation (without it, the
    // finding says "another nation").
    std::vector<Finding> checkRecord(RecordKind kind, std::int32_t number,
                                     std::span<const std::uint8_t> bytes,
                                     const exchange::RecordSource* teams = nullptr) const;

private:
    friend Result<CheckOutcome> checkFiles(const exchange::RecordSource*,
                                           const exchange::RecordSource*, const CheckOptions&,
                                           FindingSink&);
    struct Facts;
    explicit CheckContext(std::unique_ptr<Facts> facts);
    std::unique_ptr<Facts> facts_;
};

} // namespace velmaro::check
