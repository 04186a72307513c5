#pragma once

#include "records/layout.h"
#include "records/progress.h"
#include "records/recordfile.h"
#include "records/result.h"
#include "records/status.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The one route by which a data file changes. Every save, preset, B-team, import and undo hands
// its records to writeChange; nothing else writes players.db1 or tmdata.db1.
namespace velmaro {

struct Change;
struct HistoryOptions;
struct RecoveryOutcome;
struct WriteOptions;
Status writeChange(RecordFile& file, const Change& change, const WriteOptions& options);

// One record's new bytes.
struct RecordWrite {
    std::int32_t number = 0;
    std::vector<std::uint8_t> bytes; // one whole record
    // When set, the change goes ahead only if the record still holds these bytes (the bytes a
    // screen was filled from, or an undone change's new bytes); see ChangeConflict.
    std::optional<std::vector<std::uint8_t>> expected;
};

// A change of one data file: the records it writes, all or nothing.
struct Change {
    RecordKind kind = RecordKind::Player;
    std::vector<RecordWrite> writes;
    // What the user did, for the history: "Save", "Hidden preset", "Make B-Team", "Import", ...
    std::string action;
    // When set, the file ends at this length once the records are written: an undo cuts back the
    // records that the undone change appended. It may not be longer than the file after the
    // writes, and every byte it cuts from the old file must lie in a record of the change (so
    // that the history holds it).
    std::optional<std::int64_t> cutTo = std::nullopt;
};

// A record whose stored bytes are no longer those the change expected.
struct ChangeConflict {
    std::int32_t number = 0;
    std::vector<std::uint8_t> stored; // what the record holds now (zeros past the end of the file)
};

// Receives each change before and after it is written (the save history). begin must make the
// old and new bytes durable before it returns; the data file is written only after that.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;

    struct Record {
        std::int32_t number = 0;
        std::vector<std::uint8_t> before; // the stored bytes (zeros past the end of the file)
        std::vector<std::uint8_t> after;
    };

    // Called once the change has been checked; a failure stops the change before anything is
    // written to the data file. `change` and `records` stay alive until completed() or
    // abandoned() is called.
    virtual Status begin(const RecordFile& file, const Change& change, std::int64_t sizeBefore,
                         const std::vector<Record>& records) = 0;
    // The change is in the data file and flushed.
    virtual void completed() = 0;
    // The change was not made (and whatever of it had been written was put back).
    virtual void abandoned() = 0;
};

// The raw writes of a data file (records/recordfile.h), for the write route and the history's
// recovery alone: no other code can make one.
class RawWrites {
    friend Status writeChange(RecordFile& file, const Change& change, const WriteOptions& options);
    friend Result<RecoveryOutcome> recover(RecordFile& file, RecordKind kind,
                                           const HistoryOptions& options);

    static Status writeAt(RecordFile& file, std::int64_t offset, const std::uint8_t* data,
                          std::size_t length) {
        return file.writeAt(offset, data, length);
    }
    static Status flush(RecordFile& file) { return file.flush(); }
    static Status truncate(RecordFile& file, std::int64_t length) { return file.truncate(length); }
};

struct WriteOptions {
    ChangeObserver* observer = nullptr;
    // Filled when the change stopped because a record no longer held its expected bytes.
    std::vector<ChangeConflict>* conflicts = nullptr;
    // Told now and then how many of the change's records are written; when it answers false, the
    // change stops, what it wrote is put back as after any failure, and writeChange says it was
    // cancelled (cancelled is set). May be called from the thread that runs writeChange only.
    ProgressCallback progress;
    bool* cancelled = nullptr;
};

// Writes a change into the open record file:
//  - refuses a read-only file, a number without a position, and a record that would leave a gap
//    (beyond the first number without a whole record, counting the change's own earlier writes);
//  - refuses, writing nothing, when a record no longer holds its `expected` bytes;
//  - checks that the open file is still the file at its path;
//  - tells the observer, writes every record in one positioned write each, cuts the file to
//    `cutTo` when that is set, flushes the file to the disk, and checks again that the file is
//    still at its path;
//  - on any failure puts back what it had written (old bytes, old length), flushes that, and says
//    so; when even that fails, the message says which records may be half written.
Status writeChange(RecordFile& file, const Change& change, const WriteOptions& options = {});

} // namespace velmaro
