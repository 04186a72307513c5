#pragma once

#include "records/layout.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "records/result.h"
#include "records/status.h"
#include "records/writeroute.h"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The save history: for every data file, the changes made to it through the write route, with the
// old and the new bytes of every record, so that each change can be undone and an unfinished one
// put back after a crash or a power cut.
//
// A history lives in the user's data location (HistoryOptions::directory; by default
// $XDG_DATA_HOME/velmaro-editor/, else ~/.local/share/velmaro-editor/), never in the game's
// directory: one file per data file, named by a hash of the data file's full path and holding
// that path. The file is a sequence of entries, each with a CRC-32; a damaged or cut-off end is
// ignored (with a warning) and never applied.
//
// How a change is kept (Journal as the write route's observer):
//   1. the change's entry (old and new bytes of every record, the file's length before) is
//      appended to the history and flushed to the disk (fdatasync; the directory too when the
//      history file is new);
//   2. the route writes the data file and flushes it;
//   3. the entry's state is set to complete in place, a mark follows the entry, and both are
//      flushed before the change counts as made.
// A change is finished only by its flushed state (or mark), never by what follows its entry: the
// state goes with the entry, so a history cut right after it (a lost end, an older copy put back)
// still says that the change finished, and recovery never undoes it. A change that was put back
// after a failure gets its state (rolled back) only once the old bytes were flushed. Recovery
// acts only on the newest entry, when it is whole and its state says nothing: it puts the change
// back, or, when the file holds all of it, writes it once more, flushes it and marks it made; the
// data file is flushed before the history says either. A damaged part in the middle of a history
// is skipped up to the next sound entry, and an entry whose id is not above those before it (an
// old entry copied to a wrong place) is skipped too. A read that fails is never taken for damage
// (historyformat.h, ReadFailures). Opening a data file must call recover() before anything else
// is done with it.
namespace velmaro {

struct HistoryOptions {
    // Where the histories are kept; empty: the default location (see defaultHistoryDirectory).
    std::string directory;
    // The history keeps at least this many of the newest changes of each data file; older ones
    // are dropped now and then (when there are about an eighth more than this).
    std::size_t limit = 10000;
    // An undo reads a change's entry up to this size whole; a larger one (an import of many
    // records) is read back a piece at a time while the undo is written.
    std::uint64_t wholeUndoBytes = std::uint64_t(64) << 20;
    // Whether a reading of a history (entries, allEntries) waits while a change under way, of this
    // program or another, holds it. A window that reads it now and then does not: its reading
    // then fails at once (FailureKind::Busy), and it reads again later.
    bool waitForChanges = true;
    // Entries keep each record's old and new bytes whole, and a new history says format version
    // 1, as the histories of the editor's first versions did: for the tests that such histories
    // are still read, recovered and undone. Otherwise an entry keeps the bytes that change.
    bool wholeRecords = false;
};

// $XDG_DATA_HOME/velmaro-editor when XDG_DATA_HOME is set to an absolute path, else
// $HOME/.local/share/velmaro-editor.
std::string defaultHistoryDirectory();

// Whether a file written at `path` would take the place of a save history: the file there begins
// as a history does (whatever name leads to it: links, "..", hard links), or `path` is in the
// folder of the histories (`directory`; empty: the default one). An export is never written there.
bool isHistoryPlace(const std::string& path, const std::string& directory = {});

// The full path by which a data file's history is known: the canonical path of an existing file
// (symbolic links and "..", "//" resolved), else the absolute path as given.
std::string historyKey(const std::string& dataPath);

enum class EntryState {
    Pending,    // begun and not finished: the last change before a crash (recovery decides)
    Complete,   // in the data file and flushed
    RolledBack, // not made: nothing of it remains in the data file
    LeftAsFound // not finished, and the data file had been changed since by something else, so
                // recovery left it as it found it
};

// One record of a change.
struct HistoryRecord {
    std::int32_t number = 0;
    std::vector<std::uint8_t> before; // as stored before the change (zeros past the end)
    std::vector<std::uint8_t> after;  // as the change wrote it
};

struct HistoryEntry {
    std::uint64_t id = 0;    // unique within one data file's history, counting up from 1
    std::int64_t timeMs = 0; // when the change began, milliseconds since 1970 (UTC)
    std::string dataPath;    // the data file's full path (historyKey)
    RecordKind kind = RecordKind::Player;
    std::string action;          // "Save", "Hidden preset", "Import", "Undo of #12: Save", ...
    std::uint64_t undoneId = 0;  // for an undo: the id of the entry it undid; else 0
    std::int64_t sizeBefore = 0; // the data file's length before the change
    std::int64_t sizeAfter = 0;  // and after it
    // In the order written; a number may repeat. An entry listed from the history holds at most
    // the first thousand of them (an import can change millions); `numbers` names all.
    std::vector<HistoryRecord> records;
    std::vector<std::int32_t> numbers;
    std::size_t recordCount = 0; // how many records the change wrote
    EntryState state = EntryState::Pending;
    // The checksum of the entry as stored: with the id, it tells this entry from any other that
    // was ever kept under the same id.
    std::uint32_t checksum = 0;
};

// A named moment of a data file's history ("before season 2"): the end of the history when it
// was set, kept in the history itself. The restore points set together in both files' histories
// share their name, time and token.
struct RestorePoint {
    std::string name;
    std::int64_t timeMs = 0;
    std::uint64_t afterId = 0; // the file's last change when it was set (0: none yet)
    std::uint64_t token = 0;
};

// One data file's history, and the observer that keeps it (pass it as WriteOptions::observer).
// One Journal serves one change at a time; between begin and completed/abandoned it holds an
// exclusive lock on the history file, so two programs changing the same file take turns.
class Journal final : public ChangeObserver {
public:
    // The history of the data file at `dataPath` (which need not have any history yet: nothing is
    // created until the first change). Fails only when the history's location can not be found.
    static Result<std::unique_ptr<Journal>> forDataFile(const std::string& dataPath,
                                                        const HistoryOptions& options = {});
    // Another journal of the same data file and history (as forDataFile found them, without
    // looking them up again), with no change under way: for the next change of a file kept open.
    std::unique_ptr<Journal> fresh() const;
    ~Journal() override;

    const std::string& dataPath() const { return dataPath_; }
    const std::string& historyPath() const { return historyPath_; }

    // ChangeObserver. begin refuses (and the route writes nothing) when the history can not be
    // written, or when the history's last change of this file is still unfinished and the file
    // does not hold all of it (recover() was not run since a crash); add appends the records to
    // the change's entry, a piece at a time, and seal finishes the entry and flushes it. replay
    // reads the records back from the entry. completed() marks the entry finished; when that
    // mark can not be written, a warning says that the change is saved all the same. abandoned()
    // before seal cuts the unfinished entry off again; after it, marks the change rolled back when
    // the route put back and flushed what it wrote (`putBack`) and the file holds the old bytes,
    // else leaves it unfinished for recovery. Every mark is flushed, after the data file was.
    Status begin(const RecordFile& file, const Change& change, std::int64_t sizeBefore) override;
    Status add(std::span<const Record> records) override;
    Status seal(std::int64_t sizeAfter) override;
    Status replay(bool backwards,
                  const std::function<Status(std::span<const Record>)>& each) override;
    void completed() override;
    void abandoned(bool putBack) override;

    // The entries, newest first; at most `limit` of them (0: all). Reads from the end of the
    // history; a damaged entry is skipped with a warning (see warnings()).
    Result<std::vector<HistoryEntry>> entries(std::size_t limit = 0) const;
    // The entry `id`, or a failure that says it is not in the history.
    Result<HistoryEntry> entry(std::uint64_t id) const;
    // The newest complete entry, or nothing; reads back from the end only as far as it.
    Result<std::optional<HistoryEntry>> newestComplete() const;

    // Whether the listed entry `e` changed record `number`: from its numbers, or for a change of
    // many records whose list names only the first (HistoryEntry::records), from the history.
    bool touches(const HistoryEntry& e, std::int32_t number) const;

    // Puts a restore point at the end of the history (creating the history when there is none);
    // `point.afterId` is set to the history's last id. Refused while the last change is
    // unfinished (recovery first). A history of an older version is written anew first.
    Status setRestorePoint(RestorePoint& point);
    // The restore points, newest first.
    Result<std::vector<RestorePoint>> restorePoints() const;

    // Removes this file's whole history. Refused while a change is under way. The ids given so far
    // stay used: the next change goes on counting from the last one.
    Status clear();
    // The number of changes kept from now on (see HistoryOptions::limit); at least 1.
    void setLimit(std::size_t limit);
    std::size_t limit() const { return options_.limit; }

    // Warnings met since the last call (a damaged end of the history that was ignored, a history
    // that could not be trimmed), each one sentence naming the history file; clears them.
    std::vector<std::string> takeWarnings();

    // The id of the change most recently begun by this object, or 0.
    std::uint64_t lastBegunId() const { return begunId_; }

    // How many changes of this program hold a history now (begun, not yet completed or
    // abandoned). While one does, nothing else of this program may wait for a history: it would
    // wait for itself.
    static int changesUnderWay();

private:
    friend Result<std::uint64_t> undo(RecordFile&, RecordKind, std::uint64_t, bool,
                                      std::vector<ChangeConflict>*, const HistoryOptions&,
                                      std::uint32_t);

    Journal(std::string dataPath, std::string historyPath, HistoryOptions options);

    std::string dataPath_;
    std::string historyPath_;
    // Hands the full pending_ to be written behind the next piece; waits for the piece before.
    Status handOver();
    // Waits for the piece in flight, if any: whether it was written.
    Status settle();

    HistoryOptions options_;
    platform::FileHandle fd_ = platform::noFile; // the history file while a change is under way
    std::uint64_t begunId_ = 0;
    std::uint64_t undoing_ = 0; // the id that the next change undoes (set by undo())
    std::uint64_t firstId_ = 0; // the oldest id kept, when known
    const RecordFile* file_ = nullptr;
    RecordKind kind_ = RecordKind::Player;
    std::int64_t sizeBefore_ = 0;
    // The entry of the change under way: where it begins in the history, its header and the
    // fixed part of its payload (written again by seal), the records added so far and their
    // checksum, the bytes not yet written, and whether it is sealed.
    std::int64_t entryStart_ = 0;
    std::vector<std::uint8_t> head_;
    std::uint64_t added_ = 0;
    std::uint64_t entryWritten_ = 0; // bytes of the entry in the file
    std::uint32_t recordsCrc_ = 0;   // of the records of the pieces written
    std::vector<std::uint8_t> pending_;
    std::size_t recordsFrom_ = 0; // where pending_'s records begin (after the head in the first)
    // How the entry keeps its records (historyformat.h, EntryFormat): every record whole, or the
    // bytes that change (whole only where that is shorter, or every record when the change's
    // numbers do not rise: its records are then not worked out from the data file); the bytes
    // of its records so far, and its index.
    bool wholeFormat_ = false;
    bool allWhole_ = false;
    std::uint64_t recordsLength_ = 0;
    std::vector<std::pair<std::int32_t, std::uint64_t>> index_;
    // A full piece of the entry being written on a thread of its own while the next is made,
    // the buffer it is written from (pending_'s next buffer once it is written), and the
    // checksum and length of its records.
    std::future<Status> inFlight_;
    std::vector<std::uint8_t> spare_;
    std::uint32_t inFlightCrc_ = 0;
    std::uint64_t inFlightLength_ = 0;
    bool sealed_ = false;
    mutable std::vector<std::string> warnings_;
};

// What recovery did.
struct RecoveryOutcome {
    // For the user, empty when there was nothing to do: e.g. "The last change of
    // /games/v2/players.db1 (Save, record 12) was not finished when the program stopped; record
    // 12 was put back as it was before it."
    std::string message;
    bool putBack = false; // bytes of the data file were written back
    std::vector<std::int32_t> records;
    std::vector<std::string> warnings; // a damaged end of the history, ignored
    // A file that can only be read was only looked at, and its history holds what recovery would
    // settle with the file open for writing (an unfinished change, a damaged end).
    bool leftUnsettled = false;
};

// Run whenever a data file has been opened, before anything reads or changes it. When the last
// change of `file` in its history is unfinished (a crash, a kill or a power cut during it, or a
// disk that failed), puts every record of it back as it was and cuts the file to its old length,
// flushes, and marks the entry rolled back; when the file already holds the whole change, writes
// it once more, flushes and marks it complete. Either way each change is all or nothing, and the
// message says what was found and done. When a record holds bytes that are neither the old nor
// the new ones (another program changed the file since), nothing is written and the message says
// so. Reads only the end of the history when the last change is finished. Fails, changing
// nothing, when the history or the data file can not be read; fails when what must be written
// back can not be.
Result<RecoveryOutcome> recover(RecordFile& file, RecordKind kind,
                                const HistoryOptions& options = {});

// Undoes the change `id` of `file`'s history: writes every record's old bytes back (and cuts the
// file to its old length when the change lengthened it) through writeChange, with each record's
// new bytes as `expected`, so that the undo is refused when a record was changed since (the
// records that differ go into `conflicts`) unless `force` is set. The undo is itself an entry of
// the history (action "Undo of #ID: ACTION"), which can be undone in turn. Only a complete entry
// can be undone. Gives the new entry's id.
//
// With `listedChecksum` (the HistoryEntry::checksum of the entry the user was shown), the undo is
// refused when the history's entry `id` is no longer that entry (the history was cleared or
// replaced since it was listed), with a message that says the list is out of date.
//
// A refusal because records changed names them with their fields; when they already hold what
// the undo would write, it says so, and which change undid it.
Result<std::uint64_t> undo(RecordFile& file, RecordKind kind, std::uint64_t id, bool force,
                           std::vector<ChangeConflict>* conflicts = nullptr,
                           const HistoryOptions& options = {}, std::uint32_t listedChecksum = 0);

// The entries of every data file's history in `options.directory`, newest first (by time), at
// most `limit` (0: all). The warnings about damaged parts of the histories go into `warnings`.
Result<std::vector<HistoryEntry>> allEntries(std::size_t limit = 0,
                                             const HistoryOptions& options = {},
                                             std::vector<std::string>* warnings = nullptr);

// A shown field whose text an entry's record changed.
struct FieldDifference {
    const FieldSpec* field = nullptr;
    std::string name;    // the field's name ("caps")
    std::string caption; // its caption ("Caps")
    std::string before;  // the text it showed before ("3")
    std::string after;   // and after ("4")
};

// The shown fields of `kind` whose text differs between a record's old and new bytes, in the
// order of fieldsOf(kind). Bytes that no field shows are not compared.
std::vector<FieldDifference> fieldDifferences(RecordKind kind, const HistoryRecord& record);

// CRC-32 (the polynomial of zlib and PNG), continued from `crc` (0 to start).
std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);
// The CRC-32 of two pieces one after the other, from the CRC-32 of each and the second's length.
std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

} // namespace velmaro
