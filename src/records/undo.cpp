// undo() of records/journal.h: writes a change's old bytes back through the write route, as a
// change of its own.

#include "records/journal.h"

#include "platform/fileio.h"
#include "records/fieldrules.h"
#include "records/historyfile.h"
#include "records/historyformat.h"
#include "records/recordblocks.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace velmaro {

using platform::FileHandle;
using platform::noFile;
using platform::reason;

using namespace historyformat;
using namespace historyfile;

namespace {

// What an undo of undos is called: "Undo of #12: Save", never "Undo of #13: Undo of #12: ...".
std::string undoAction(std::uint64_t id, const std::string& undone) {
    // The loop strips one "Undo of #N: " layer at a time, so undoing change 14, named "Undo of
    // #13: Undo of #12: Save", gives "Undo of #14: Save". The view points into `undone`; the
    // result is copied out of it.
    std::string_view base = undone;
    constexpr std::string_view prefix = "Undo of #";
    while (base.starts_with(prefix)) {
        const std::size_t colon = base.find(": ");
        // A name that starts with the prefix but has no ": " is kept whole, which also ends the
        // loop.
        if (colon == std::string_view::npos) {
            break;
        }
        base.remove_prefix(colon + 2);
    }
    return std::string(prefix) + std::to_string(id) + ": " + std::string(base);
}

// Why an undo of `e` found its records changed: every one of its `total` records already holds
// what the undo would write (and which change undid it; `alreadyUndone` is set), or what each
// record in conflict holds: what it held before the change (undone in part already), or the
// fields that differ from what the change left. `recordOf` gives a record's old bytes and the
// bytes the change left.
struct UndoneRecord {
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
    bool stale = false; // changed since where the change did not write (worked out from the file)
};
std::string
undoConflictMessage(bool& alreadyUndone, const Journal& history, const HistoryEntry& e,
                    const std::function<std::optional<UndoneRecord>(std::int32_t)>& recordOf,
                    const std::vector<ChangeConflict>& conflicts, bool conflictsHoldNew,
                    std::size_t conflictCount, std::size_t total, const std::string& path) {
    const std::string change = "Change #" + std::to_string(e.id);
    alreadyUndone = conflictsHoldNew && conflictCount >= total;
    if (alreadyUndone) {
        std::uint64_t by = 0;
        if (const auto all = history.entries(); all) {
            for (const HistoryEntry& later : *all) {
                if (later.undoneId == e.id && later.state == EntryState::Complete) {
                    by = later.id;
                    break;
                }
            }
        }
        return change + " of " + path + " was already undone" +
               (by != 0 ? " by change #" + std::to_string(by) : std::string()) +
               ": its records hold what they held before it. Nothing was undone.";
    }
    std::vector<std::int32_t> numbers;
    std::vector<std::int32_t> putBack;
    std::string what;
    for (const ChangeConflict& conflict : conflicts) {
        numbers.push_back(conflict.number);
        if (conflict.holdsNew) {
            putBack.push_back(conflict.number);
        }
        if (numbers.size() > 10) {
            continue;
        }
        const auto r = conflict.holdsNew ? std::nullopt : recordOf(conflict.number);
        std::string fields;
        if (r) {
            for (const FieldSpec& field : fieldsOf(e.kind)) {
                const std::string left = fieldText(field, r->after);
                const std::string now = fieldText(field, conflict.stored);
                if (left != now) {
                    fields += (fields.empty() ? "" : "; ") + std::string(field.caption) + ": \"" +
                              readableText(left) + "\" is now \"" + readableText(now) + "\"";
                }
            }
        }
        what +=
            "\n" +
            (conflicts.size() > 1 || total > 1 ? "Record " + std::to_string(conflict.number) + ": "
                                               : std::string()) +
            (conflict.holdsNew ? std::string("it holds what it held before the change")
             : !fields.empty() ? fields
             : r && r->stale   ? std::string("it was changed where the change did not write")
                               : std::string("bytes that no box shows"));
    }
    const std::size_t rest = total > conflictCount ? total - conflictCount : 0;
    const std::string still = rest == 0 ? std::string()
                                        : "\nThe other " + std::to_string(rest) + " record" +
                                              (rest == 1 ? "" : "s") + " still hold" +
                                              (rest == 1 ? "s" : "") +
                                              " what the change wrote; undoing it anyway puts " +
                                              (rest == 1 ? "it" : "them") + " back.";
    if (conflictsHoldNew) {
        return change + " of " + path + " was undone in part already (by hand or by another " +
               "program): " + recordNumbers(numbers) + (numbers.size() == 1 ? " holds" : " hold") +
               " what " + (numbers.size() == 1 ? "it" : "they") + " held before it." + still;
    }
    return "Another program has changed " + recordNumbers(numbers) + " of " + path + " since " +
           "change #" + std::to_string(e.id) + " was made:" + what + still;
}

} // namespace

namespace {

// A record number as stored (little endian).
struct Cursor32 {
    const std::uint8_t* at;
    std::int32_t value() const {
        // Put together byte by byte, so the pointer needs no alignment and the host's byte order
        // does not matter: 2C 01 00 00 gives 300. Each byte is widened before its shift to keep
        // the top one out of a sign bit.
        return i32(std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                   std::uint32_t(at[3]) << 24);
    }
};

// The records of a stored change as an undo writes them: each record's old bytes, expected to
// hold what the change left (unless forced). Read from the history a piece at a time.
class UndoSource final : public WriteSource {
public:
    UndoSource(FileHandle fd, StoredChange stored, bool force)
        : fd_(fd), stored_(std::move(stored)), force_(force) {}
    std::size_t size() const override { return stored_.count; }
    // A forced undo has no expected bytes, so the writer has nothing to compare and overwrites
    // whatever is stored.
    bool hasExpected() const override { return !force_; }

    // An entry that keeps the bytes that change: each record worked out from the data file.
    class CodedRecords final : public Cursor {
    public:
        CodedRecords(const UndoSource& source, const RecordFile& file)
            : source_(source), blocks_(file, source.stored_.entry.kind),
              reader_(source.fd_, source.stored_,
                      [this](std::int32_t number) { return blocks_.record(number); }),
              after_(source.stored_.width) {}
        Result<bool> next(std::int32_t& number, const std::uint8_t*& bytes,
                          const std::uint8_t*& expected) override {
            const StoredChange& c = source_.stored_;
            RecordView r;
            const Result<bool> got = reader_.next(r);
            if (!got || !*got) {
                return got;
            }
            number = r.number;
            bytes = r.before;
            stale_ = r.stale;
            // Past the file's length after the change, the record reads as zeros.
            std::memcpy(after_.data(), r.after, c.width);
            const std::int64_t offset = recordOffset(c.entry.kind, number);
            for (std::size_t i = 0; i < c.width; ++i) {
                if (offset + std::int64_t(i) >= c.entry.sizeAfter) {
                    after_[i] = 0;
                }
            }
            expected = source_.force_ ? nullptr : after_.data();
            return true;
        }
        bool stale() const override { return stale_; }

    private:
        const UndoSource& source_;
        RecordBlocks blocks_;
        CodedReader reader_;
        std::vector<std::uint8_t> after_;
        bool stale_ = false;
    };

    // Walks the records in stored order. The pointers handed out lead into `piece_` and hold only
    // until the next call, which may refill it; the writer copies the bytes before asking again.
    class Reader final : public Cursor {
    public:
        explicit Reader(const UndoSource& source) : source_(source) {}
        Result<bool> next(std::int32_t& number, const std::uint8_t*& bytes,
                          const std::uint8_t*& expected) override {
            const StoredChange& c = source_.stored_;
            const std::size_t recordBytes = c.recordBytes();
            if (at_ == c.count) {
                return false;
            }
            // True on the first call too, as both sides are 0, so the first piece needs no special
            // case.
            if (at_ >= first_ + inPiece_) {
                // At least one record is read even if it is larger than a piece, and no more than
                // remain: with 10 to a piece, 25 records are read as 10, 10 and 5.
                const std::size_t n = std::min<std::size_t>(
                    std::max<std::size_t>(1, pieceBytes / recordBytes), c.count - at_);
                piece_.resize(n * recordBytes);
                if (!readExactly(source_.fd_, c.recordsAt + std::int64_t(at_ * recordBytes),
                                 piece_.data(), piece_.size())) {
                    return Status::failure(
                        FailureKind::Io,
                        "Could not read change #" + std::to_string(c.entry.id) +
                            " from the save history: " + reason(platform::lastError()));
                }
                // Moved on only after a successful read, so a failed one does not pass for a
                // loaded piece.
                first_ = at_;
                inPiece_ = n;
            }
            // A stored record is its number (4 bytes), the old bytes, then the bytes the change
            // left. With a width of 100, the old bytes start at 4 and the new ones at 104.
            std::uint8_t* record = piece_.data() + (at_ - first_) * recordBytes;
            number = Cursor32{record}.value();
            bytes = record + 4;
            std::uint8_t* after = record + 4 + c.width;
            // Past the file's length after the change, the record reads as zeros.
            const std::int64_t offset = recordOffset(c.entry.kind, number);
            // With a length of 1050 after the change, a record of width 100 at offset 1000 keeps
            // its first 50 bytes and has the other 50 zeroed. These are the bytes the writer
            // compares with the file.
            for (std::size_t i = 0; i < c.width; ++i) {
                if (offset + std::int64_t(i) >= c.entry.sizeAfter) {
                    after[i] = 0;
                }
            }
            expected = source_.force_ ? nullptr : after;
            ++at_;
            return true;
        }

    private:
        // A reference, so the source must outlive its readers.
        const UndoSource& source_;
        std::vector<std::uint8_t> piece_;
        // `at_` is the index of the next record in the whole change; `first_` and `inPiece_` say
        // which of them `piece_` holds.
        std::size_t at_ = 0;
        std::size_t first_ = 0;
        std::size_t inPiece_ = 0;
    };

    Result<std::unique_ptr<Cursor>> cursor(const RecordFile& file) const override {
        if (stored_.format == ChangedBytes) {
            return std::unique_ptr<Cursor>(new CodedRecords(*this, file));
        }
        return std::unique_ptr<Cursor>(new Reader(*this));
    }

    // The record `number` of the change, found by halving (the records are in ascending order),
    // worked out from `stored` (what it holds now) where the entry keeps its runs.
    std::optional<UndoneRecord> find(std::int32_t number,
                                     const std::vector<std::uint8_t>& stored) const {
        auto found = findStoredRecord(fd_, stored_, number, [&](std::int32_t) {
            return Result<std::span<const std::uint8_t>>(std::span(stored));
        });
        if (!found) {
            return std::nullopt;
        }
        return UndoneRecord{std::move(found->before), std::move(found->after), found->stale};
    }

private:
    // Borrowed, not closed here: undo() must keep the history open for as long as this source
    // reads from it, including find() after a failed write.
    FileHandle fd_;
    StoredChange stored_;
    bool force_;
};

} // namespace

Result<std::uint64_t> undo(RecordFile& file, RecordKind kind, std::uint64_t id, bool force,
                           std::vector<ChangeConflict>* conflicts, const HistoryOptions& options,
                           std::uint32_t listedChecksum) {
    Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(file.path(), options);
    if (!journal) {
        return journal.error();
    }
    Journal& history = **journal;
    const Result<FileHandle> opened =
        openHistory(history.historyPath_, history.dataPath_, false, false);
    if (!opened) {
        return opened.error();
    }
    OpenHistory guard;
    guard.fd = *opened;
    std::optional<HistoryEntry> found;
    StoredChange stored;
    if (guard.fd != noFile && id != 0) {
        auto list = readEntries(guard.fd, history.dataPath_, 1, id, history.historyPath_,
                                history.warnings_, false, 0, &stored);
        if (!list) {
            return list.error();
        }
        if (!list->empty()) {
            found = std::move(list->front());
        }
    }
    if (listedChecksum != 0 && (!found || found->checksum != listedChecksum)) {
        return Status::failure(FailureKind::OutOfDate,
                               "The save history of " + file.path() +
                                   " has changed since the list was shown: change #" +
                                   std::to_string(id) +
                                   " is no longer the change listed there. Nothing was undone.");
    }
    if (!found) {
        return Status::failure("Change #" + std::to_string(id) + " is not in the save history of " +
                               history.dataPath_ + ".");
    }
    const HistoryEntry& e = *found;
    if (e.kind != kind) {
        return Status::failure("Change #" + std::to_string(id) + " is not a change of " +
                               file.path() + ".");
    }
    if (e.state != EntryState::Complete) {
        return Status::failure("Change #" + std::to_string(id) + " of " + file.path() +
                               " can not be undone: it was never made.");
    }
    // The entry is read from this handle while the undo's own entry is written through another,
    // which needs the lock.
    platform::unlockFile(guard.fd);
    Change change;
    change.kind = kind;
    change.action = undoAction(id, e.action);
    // A small entry is read whole; a large one a piece at a time while the undo is written.
    std::shared_ptr<const UndoSource> source;
    std::map<std::int32_t, UndoneRecord> whole;
    // (By the bytes of its records worked out: an entry of changed bytes can be far smaller.)
    if (std::uint64_t(stored.count) * stored.recordBytes() <= options.wholeUndoBytes) {
        // Records that the entry keeps as their runs are worked out from the file as it is.
        RecordBlocks blocks(file, kind);
        const Status read = forEachNet(
            guard.fd, stored, [&] { whole.clear(); },
            [&](std::span<const RecordView> records) {
                for (const RecordView& r : records) {
                    whole[r.number] = {std::vector<std::uint8_t>(r.before, r.before + stored.width),
                                       std::vector<std::uint8_t>(r.after, r.after + stored.width),
                                       r.stale};
                }
                return Status::success();
            },
            [&](std::int32_t number) { return blocks.record(number); });
        if (!read) {
            return read;
        }
        change.writes.reserve(whole.size());
        for (const auto& [number, r] : whole) {
            RecordWrite write;
            write.number = number;
            write.bytes = r.before;
            if (!force) {
                write.expected = r.after;
                write.stale = r.stale;
            }
            change.writes.push_back(std::move(write));
        }
        // Read whole: the history is not held open while the undo is kept in it (a trim then
        // replaces a file that no other handle holds).
        guard.close();
    } else {
        source = std::make_shared<UndoSource>(guard.fd, stored, force);
        change.source = source;
    }
    if (e.sizeBefore < e.sizeAfter) {
        const Result<std::int64_t> size = file.size();
        if (!size) {
            return size.error();
        }
        if (*size > e.sizeAfter) {
            return Status::failure("Change #" + std::to_string(id) + " of " + file.path() +
                                   " can not be undone: it added records at the end, and the "
                                   "file has grown since. Undo the later changes first.");
        }
        change.cutTo = e.sizeBefore;
    }
    history.undoing_ = id;
    std::vector<ChangeConflict> foundConflicts;
    bool conflictsHoldNew = false;
    std::size_t conflictCount = 0;
    WriteOptions write;
    write.observer = &history;
    write.conflicts = &foundConflicts;
    write.conflictsHoldNew = &conflictsHoldNew;
    write.conflictCount = &conflictCount;
    if (Status status = writeChange(file, change, write); !status) {
        if (foundConflicts.empty()) {
            return status;
        }
        const auto recordOf = [&](std::int32_t number) -> std::optional<UndoneRecord> {
            if (source) {
                const auto conflict =
                    std::find_if(foundConflicts.begin(), foundConflicts.end(),
                                 [&](const ChangeConflict& c) { return c.number == number; });
                return conflict == foundConflicts.end() ? std::nullopt
                                                        : source->find(number, conflict->stored);
            }
            const auto at = whole.find(number);
            return at == whole.end() ? std::nullopt : std::optional<UndoneRecord>(at->second);
        };
        bool alreadyUndone = false;
        const std::string message =
            undoConflictMessage(alreadyUndone, history, e, recordOf, foundConflicts,
                                conflictsHoldNew, conflictCount, change.size(), file.path());
        if (conflicts && !alreadyUndone) {
            *conflicts = std::move(foundConflicts);
        }
        return Status::failure(alreadyUndone ? FailureKind::Refused : FailureKind::Conflict,
                               message);
    }
    return history.lastBegunId();
}

} // namespace velmaro
