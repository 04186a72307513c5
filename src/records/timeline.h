#pragma once

#include "records/journal.h"
#include "records/layout.h"
#include "records/recordfile.h"
#include "records/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A record's past, worked out from its data file's save history alone: every change that wrote
// it, and the record as it stood at any moment the history still holds.
//
// The entries keep, of most records, only the bytes that change with a checksum of the record's
// whole old and new bytes. So a record's whole bytes at a moment are worked out from the record
// as the file holds it now, walking back through the changes that wrote it, newest first: each
// change's old bytes put into the bytes known after it. The checksums say whether each step
// holds: when they do not, the record was changed outside the history (by another program, or a
// change of which the history knows nothing) between that change and the next, and no whole
// record is given for the moments in between or before. Nothing is shown that the history can
// not prove.
namespace velmaro {

// One change of a record.
struct RecordChange {
    std::uint64_t id = 0;
    std::int64_t timeMs = 0;
    std::string action;
    std::uint64_t undoneId = 0;
    std::size_t recordCount = 0; // how many records the change wrote
    std::int64_t sizeBefore = 0; // the data file's length before and after it
    std::int64_t sizeAfter = 0;
    // The record's bytes before and after the change: its whole bytes when `whole`; else only the
    // fields that the change wrote are right (the rest zeros), which is all that its field
    // changes need.
    HistoryRecord record;
    bool whole = false;
};

// Where a record's chain of changes does not hold: between change `after` (0: before the first
// change listed) and change `before` (0: the file as it is now) the record was changed outside
// the history.
struct ChangedOutside {
    std::uint64_t after = 0;
    std::uint64_t before = 0;
};

struct RecordTimeline {
    std::vector<RecordChange> changes;   // newest first; only changes that were made
    std::vector<ChangedOutside> outside; // newest first
    // The newest id of the file's history, and the oldest from which on the history holds every
    // change (older ones were dropped, cleared or damaged; 0 when it holds none).
    std::uint64_t lastId = 0;
    std::uint64_t keptFrom = 0;
    bool more = false; // the limit stopped the list before the oldest change
    std::vector<std::string> warnings;
};

// The changes of `file`'s history that wrote record `number`, newest first, at most `limit` (0:
// all). Reads of each entry only what it needs to tell whether it wrote the record (an entry of
// many records: its index and one block of its records).
Result<RecordTimeline> recordTimeline(const RecordFile& file, RecordKind kind, std::int32_t number,
                                      const HistoryOptions& options = {}, std::size_t limit = 0);

// The record `number` as it stood right after change `id` (with `before`, right before it).
struct RecordMoment {
    std::vector<std::uint8_t> bytes; // zeros past the file's end
    std::int64_t fileSize = 0;       // the data file's length at that moment
    bool inFile = false;             // the record was whole in the file then
    std::vector<std::string> warnings;
};
// Fails with FailureKind::Refused, saying why, when the history can not tell: `id` is no change
// of the file's history, or older than the changes it keeps, or the record was changed outside
// the history between that moment and now.
Result<RecordMoment> recordAt(const RecordFile& file, RecordKind kind, std::int32_t number,
                              std::uint64_t id, bool before, const HistoryOptions& options = {});

} // namespace velmaro
