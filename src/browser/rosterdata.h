#pragma once

#include "browser/pages.h"
#include "platform/platform.h"
#include "records/layout.h"
#include "records/readonlyfile.h"
#include "records/records.h"
#include "records/result.h"
#include "records/status.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What the roster browser knows about a data file, without Qt: a read-only view of the file, the
// columns of its table, the team each player plays for, and the query (quick text, conditions,
// sort) that gives the rows shown. Nothing here ever writes a file.
namespace velmaro::browser {

// The data file the browser reads (records/readonlyfile.h).
using velmaro::ReadOnlyFile;

// The kinds of column of the table.
enum class ColumnKind {
    RecordNumber, // the record's number
    Field,        // a field a screen shows
    TeamNumber,   // players: the number of the team whose long name is the club
    TeamName,     // players: that team's long name
    Finding,      // while the check shows its findings: what they say of the record
};

struct Column {
    ColumnKind kind = ColumnKind::RecordNumber;
    const FieldSpec* field = nullptr;
    std::string caption;

    bool isText() const;
    bool isFlag() const;
};

// The columns of a record kind's table: the record number, the shown fields in the screen's order
// under their captions (the teams' names first), and for players the team after the club.
std::vector<Column> columnsOf(RecordKind kind);
// How many of those columns stay in view while the table scrolls right: the record number and
// the names (players: up to the last name; teams: both team names).
int frozenColumnsOf(RecordKind kind);

// Teams by their long name, for the players' team column: the lowest team number whose long name
// is exactly a club text. Holds a hash per team, not the names; a match is confirmed by reading the
// team's name from the file.
class TeamIndex {
public:
    // Reads every whole team of the file at `path` (a missing or unreadable file gives an empty
    // index). Stops early, leaving an incomplete index, when `cancel` becomes true.
    static std::shared_ptr<const TeamIndex> build(const std::string& path,
                                                  const std::atomic<bool>* cancel = nullptr);

    // The team of a club text (record bytes before the first NUL), or nothing; an empty club
    // text has none.
    std::optional<std::int32_t> find(std::string_view club) const;

    std::size_t teams() const { return entries_.size(); }

private:
    // A team's name by a hash of 32 bits (a rare false match costs one more read of a name).
    struct Entry {
        std::uint32_t hash;
        std::int32_t number;
    };
    Pages<Entry> entries_;
    ReadOnlyFile file_;
};

// Remembers the answers of a TeamIndex for the clubs seen so far (one per thread).
class TeamLookup {
public:
    explicit TeamLookup(std::shared_ptr<const TeamIndex> index) : index_(std::move(index)) {}
    std::optional<std::int32_t> find(std::string_view club);
    bool ready() const { return bool(index_); }
    // Forgets the answers (the teams file may have changed).
    void forget() { known_.clear(); }

private:
    std::shared_ptr<const TeamIndex> index_;
    std::unordered_map<std::string, std::optional<std::int32_t>> known_;
};

// The bytes of a text field before its first NUL.
std::string_view fieldBytes(const FieldSpec& field, std::span<const std::uint8_t> record);

// The value a number or check-box column shows: the number, or 0/1 (and 2 for a greyed team flag).
std::uint64_t numberValue(const FieldSpec& field, std::span<const std::uint8_t> record);

enum class Compare { Equal, Less, LessEqual, Greater, GreaterEqual, Between };

// A condition on a number or check-box column: `value` (and `upper` for Between, both included).
struct Condition {
    int column = 0;
    Compare compare = Compare::Equal;
    std::int64_t value = 0;
    std::int64_t upper = 0;

    bool holds(std::int64_t shown) const;
    bool operator==(const Condition&) const = default;
};

// What decides the rows shown.
struct Query {
    std::string quickText; // UTF-8; a record matches when one of its name fields contains it
    std::vector<Condition> conditions;
    int sortColumn = 0; // column 0 (the record number) ascending is the file's order
    bool descending = false;

    // True when the rows are simply every record in the file's order.
    bool isPlain() const;
    bool operator==(const Query&) const = default;
};

// The progress of a running query, shared with the thread that waits for it.
struct Progress {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<bool> cancel{false};
};

// Record numbers in the order shown, in pages of their own (4 bytes a row: 38 MiB for every
// record of the largest file).
using RowNumbers = Pages<std::uint32_t>;

// The rows a query gives.
struct Rows {
    RowNumbers numbers;
};

// Runs a query over the first `records` whole records of `file` in one pass of block reads:
// checks the quick text and the conditions, keeps a compact sort key per matching record (one to
// four bytes), and sorts the record numbers by it (ties in ascending record number), by counting
// where it can. Nothing when it was cancelled. Texts sort as people read them (records/collation.h:
// accented letters beside their letter, accents and case only breaking ties); numbers as numbers.
//
// A text column is sorted by the ranks of its distinct texts while there are at most
// `distinctTexts` of them and they fit in 32 MiB; beyond that, by their first four letters,
// records that share those being put in order by their whole text afterwards (slower, but its
// memory does not grow with the texts).
inline constexpr std::size_t kDistinctTexts = std::size_t(1) << 22;
std::optional<Result<Rows>> runQuery(const ReadOnlyFile& file, RecordKind kind,
                                     std::int64_t records, std::span<const Column> columns,
                                     const Query& query, std::shared_ptr<const TeamIndex> teams,
                                     Progress& progress,
                                     std::size_t distinctTexts = kDistinctTexts);

// Writes the CSV of `numbers` (records of `file`, in that order) to `outPath`, in the command-line
// tool's format (its header, then each record's line as its export writes it), through the
// export's writer (exchange::writeToFile): written whole beside `outPath`, flushed, then put in
// its place. Refuses to write over a data file. Nothing when cancelled (the partial output is
// removed).
std::optional<Status> exportCsv(const ReadOnlyFile& file, RecordKind kind,
                                std::span<const std::uint32_t> numbers, const std::string& outPath,
                                Progress& progress);

} // namespace velmaro::browser
