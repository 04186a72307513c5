#pragma once

#include "records/layout.h"
#include "records/progress.h"
#include "records/recordfile.h"
#include "records/result.h"
#include "records/status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
    // The record no longer holds, in bytes this write leaves alone, what `expected` was worked
    // out from (an undo of a change kept as the bytes it changed, over a record that another
    // program changed elsewhere since): a conflict, whatever `expected` says.
    bool stale = false;
};

// The records of a large change, kept outside the change's memory (records/spill.h, an entry of
// the save history that an undo writes back, or records worked out again from the file as they
// are written), read in ascending order of their numbers, each number once.
class WriteSource {
public:
    virtual ~WriteSource() = default;
    virtual std::size_t size() const = 0;
    // Whether each record comes with the bytes it is expected to hold (RecordWrite::expected).
    virtual bool hasExpected() const = 0;

    class Cursor {
    public:
        virtual ~Cursor() = default;
        // The next record: its number, new bytes and expected bytes (null without them), valid
        // until the next call. False at the end; a failure when the source can not be read.
        virtual Result<bool> next(std::int32_t& number, const std::uint8_t*& bytes,
                                  const std::uint8_t*& expected) = 0;
        // Whether the record last given is stale (see RecordWrite::stale).
        virtual bool stale() const { return false; }
    };
    // Reads the records from the first. `file` is the data file the change is written to; the
    // cursor is read to its end before anything is written there.
    virtual Result<std::unique_ptr<Cursor>> cursor(const RecordFile& file) const = 0;
};

// A change of one data file: the records it writes, all or nothing.
struct Change {
    RecordKind kind = RecordKind::Player;
    std::vector<RecordWrite> writes;
    // A change of many records holds them here instead of in `writes` (which is then empty), so
    // that writing it takes a few MiB of memory whatever its size.
    std::shared_ptr<const WriteSource> source;
    // What the user did, for the history: "Save", "Hidden preset", "Make B-Team", "Import", ...
    std::string action;
    // When set, the file ends at this length once the records are written: an undo cuts back the
    // records that the undone change appended. It may not be longer than the file after the
    // writes, and every byte it cuts from the old file must lie in a record of the change (so
    // that the history holds it).
    std::optional<std::int64_t> cutTo = std::nullopt;

    // How many records the change writes.
    std::size_t size() const { return source ? source->size() : writes.size(); }
};

// A record whose stored bytes are no longer those the change expected.
struct ChangeConflict {
    std::int32_t number = 0;
    std::vector<std::uint8_t> stored; // what the record holds now (zeros past the end of the file)
    // The record already holds the bytes the change would write.
    bool holdsNew = false;
};

// Receives each change before and after it is written (the save history), and keeps its records
// for the write route while it is written. The data file is written only after seal(), which must
// make the old and new bytes durable.
class ChangeObserver {
public:
    virtual ~ChangeObserver() = default;

    // One record of the change; the bytes are valid during the call that hands them over.
    struct Record {
        std::int32_t number = 0;
        const std::uint8_t* before = nullptr; // the stored bytes (zeros past the end of the file)
        const std::uint8_t* after = nullptr;
        // Handed back by replay: the data file no longer holds, in the bytes the change leaves
        // alone, what the change was kept with (another program changed the record since): a
        // conflict. (An entry that keeps only the bytes that change works the whole records out
        // from the file.)
        bool stale = false;
    };

    // Called once the change's first checks passed and before its records are read; a failure
    // stops the change. `change` stays alive until completed() or abandoned() is called.
    virtual Status begin(const RecordFile& file, const Change& change, std::int64_t sizeBefore) = 0;
    // The change's records, in the order they are written, a turn at a time.
    virtual Status add(std::span<const Record> records) = 0;
    // Every record was added and checked; the data file will be `sizeAfter` bytes long. Makes
    // the change durable before it returns.
    virtual Status seal(std::int64_t sizeAfter) = 0;
    // Hands the records added back, a turn at a time, from the first to the last or (with
    // `backwards`) from the last to the first. A failure of `each` stops it and is returned.
    virtual Status replay(bool backwards,
                          const std::function<Status(std::span<const Record>)>& each) = 0;
    // The change is in the data file and flushed.
    virtual void completed() = 0;
    // The change was not made: stopped before it was sealed, or, after it, what had been written
    // was put back. `putBack` says that it was, and flushed; false when putting it back or the
    // flush failed (what the file holds is then not known).
    virtual void abandoned(bool putBack) = 0;
};

// The raw writes of a data file (records/recordfile.h), for the write route and the history's
// recovery alone: no other code can make one.
class ChangeWriter;    // the steps of writeChange (records/writeroute.cpp)
class RecoveryPutBack; // recovery's putting back of a change (records/recovery.cpp)
class RawWrites {
    friend class ChangeWriter;
    friend class RecoveryPutBack;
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
    // Filled when the change stopped because records no longer held their expected bytes: the
    // first thousand of them.
    std::vector<ChangeConflict>* conflicts = nullptr;
    // When set, tells whether every record in conflict already holds the bytes the change would
    // write (however many there were).
    bool* conflictsHoldNew = nullptr;
    // When set, tells how many records were in conflict (of them, `conflicts` keeps the first).
    std::size_t* conflictCount = nullptr;
    // Told now and then how far the change has got, out of the change's records (the first half
    // of the way is keeping them in the history, the second writing them); when it answers false,
    // the change stops, what it wrote is put back as after any failure, and writeChange says it was
    // cancelled (cancelled is set). May be called from the thread that runs writeChange only.
    ProgressCallback progress;
    bool* cancelled = nullptr;
};

// Writes a change into the open record file:
//  - refuses a read-only file, a number without a position, and a record that would leave a gap
//    (beyond the first number without a whole record, counting the change's own earlier writes);
//  - refuses, writing nothing, when a record no longer holds its `expected` bytes;
//  - checks that the open file is still the file at its path;
//  - hands every record with its stored bytes to the observer (the history) and has it sealed;
//    without an observer, it keeps them in memory itself;
//  - writes the records (those that follow each other in one write of up to 1 MiB), each
//    write right after a read that finds its records still holding the bytes the history keeps
//    as their old ones (else the change is a Conflict: another program wrote one of them while
//    the change was being kept; what was written is put back), cuts the file to `cutTo` when that
//    is set, flushes the file to the disk, and checks again that the file is still at its path;
//  - on any failure puts back what it had written (old bytes, old length), flushes that, and says
//    so; when even that fails, the message says which records may be half written.
Status writeChange(RecordFile& file, const Change& change, const WriteOptions& options = {});

} // namespace velmaro
