// recover() of records/journal.h: after a crash, puts back the change that was under way, or marks
// it finished when the data file holds all of it.

#include "records/journal.h"

#include "platform/fileio.h"
#include "records/historyfile.h"
#include "records/historyformat.h"
#include "records/recordblocks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace velmaro {

using platform::FileHandle;
using platform::fileIo;
using platform::noFile;

using namespace historyformat;
using namespace historyfile;

namespace historyfile {

// Gives "record 3", "records 3 and 4" or "records 3, 4 and 5". At most ten numbers are written
// out, so twelve end in " and 2 more".
std::string recordNumbers(const std::vector<std::int32_t>& numbers) {
    std::string list = numbers.size() == 1 ? "record " : "records ";
    const std::size_t shown = std::min<std::size_t>(numbers.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        // The " and " goes before the last number of the whole list, not the last one shown. In a
        // longer list it therefore stays out of the loop and comes with the count of the rest.
        list += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ");
        list += std::to_string(numbers[i]);
    }
    if (shown < numbers.size()) {
        list += " and " + std::to_string(numbers.size() - shown) + " more";
    }
    return list;
}

std::string dropDamagedEnd(FileHandle fd, const Tail& tail, const std::string& path) {
    // Taken before the cut, since the message reports the difference: a size of 1000 with a valid
    // end at 940 gives 60 bytes.
    const std::int64_t size = fileSize(fd);
    (void)fileIo().ftruncate(fd, tail.validEnd);
    return "The end of the save history " + path + " was damaged or cut off (" +
           std::to_string(size - tail.validEnd) +
           " bytes, probably a change that was being written when the program or the computer "
           "stopped); it was ignored.";
}

Result<Holding> whatFileHolds(const RecordFile& file, FileHandle fd, const StoredChange& c,
                              std::vector<std::int32_t>* numbers) {
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t size = *sized;
    const HistoryEntry& entry = c.entry;
    const std::size_t width = c.width;
    Holding holding;
    const auto start = [&]() {
        holding.allNew = size == entry.sizeAfter;
        holding.allOld = size == entry.sizeBefore;
        holding.mixed = size >= std::min(entry.sizeBefore, entry.sizeAfter) &&
                        size <= std::max(entry.sizeBefore, entry.sizeAfter);
        if (numbers) {
            numbers->clear();
        }
    };
    start();
    // The stored records, read a block at a time (the records are in ascending order); those
    // that the entry keeps as their runs are worked out from the same bytes, read apart.
    RecordBlocks blocks(file, entry.kind);
    RecordBlocks bases(file, entry.kind);
    const RecordBase base = [&](std::int32_t number) { return bases.record(number); };
    Status status = forEachNet(
        fd, c, start,
        [&](std::span<const RecordView> records) -> Status {
            for (const RecordView& r : records) {
                if (numbers) {
                    numbers->push_back(r.number);
                }
                const Result<std::span<const std::uint8_t>> read = blocks.record(r.number);
                if (!read) {
                    return read.error();
                }
                const std::uint8_t* stored = read->data();
                // A record changed since outside the bytes the change wrote holds neither.
                holding.allNew =
                    holding.allNew && !r.stale && std::memcmp(stored, r.after, width) == 0;
                holding.allOld =
                    holding.allOld && !r.stale && std::memcmp(stored, r.before, width) == 0;
                holding.mixed = holding.mixed && !r.stale;
                for (std::size_t i = 0; i < width && holding.mixed; ++i) {
                    holding.mixed = stored[i] == r.before[i] || stored[i] == r.after[i];
                }
            }
            return Status::success();
        },
        base);
    if (!status) {
        return status;
    }
    return holding;
}

// Classifies the last change without writing anything, so it also serves a file that is open for
// reading only.
PendingChange pendingChange(const RecordFile& file, FileHandle fd, const Tail& tail,
                            const std::string& dataPath) {
    if (!tail.pending) {
        return PendingChange::None;
    }
    const auto stored = readChange(fd, *tail.pending, dataPath);
    if (!stored) {
        return PendingChange::Unreadable;
    }
    const Result<Holding> holding = whatFileHolds(file, fd, *stored);
    // A data file that could not be compared counts as NotInFile, so a read error is never taken
    // for a finished change.
    return holding && holding->allNew ? PendingChange::InFile : PendingChange::NotInFile;
}

Status soundStart(FileHandle fd, const Tail& tail, const std::string& path,
                  const std::string& dataPath) {
    if (tail.validEnd > 0 || !tail.damaged) {
        return Status::success();
    }
    const std::int64_t size = fileSize(fd);
    for (const std::uint32_t version : {formatVersion, changedBytesVersion, wholeRecordsVersion}) {
        const std::vector<std::uint8_t> first = frame(FileFrame, filePayload(dataPath, version));
        if (size >= 0 && size <= std::int64_t(first.size())) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
            if (readExactly(fd, 0, bytes.data(), bytes.size()) &&
                (std::equal(bytes.begin(), bytes.end(), first.begin()) ||
                 std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))) {
                return Status::success();
            }
        }
    }
    return Status::failure(FailureKind::Refused,
                           "The save history " + path +
                               " does not begin as a save history does (another file may have "
                               "been put in its place), so it was left as it is and nothing was "
                               "changed. Move it away; the next change then starts a new "
                               "history.");
}

Result<Tail> soundTail(FileHandle fd, const std::string& path, const std::string& dataPath) {
    ReadFailures failures;
    Tail tail = readTail(fd, path);
    if (failures) {
        return failures.refusal(path);
    }
    if (Status status = soundStart(fd, tail, path, dataPath); !status) {
        return status;
    }
    return tail;
}

std::vector<std::string> repairEnd(FileHandle fd, const Tail& tail, const std::string& path) {
    std::vector<std::string> warnings = tail.warnings;
    if (tail.damaged) {
        warnings.push_back(dropDamagedEnd(fd, tail, path));
    }
    return warnings;
}

Status finishEntry(FileHandle fd, std::int64_t start, std::uint64_t id, EntryState state,
                   const std::string& path) {
    const bool stated = writeState(fd, start, state);
    platform::Error error = platform::lastError();
    const Status marked =
        appendFrame(fd, fileSize(fd), frame(MarkFrame, markPayload(id, state)), false, path);
    if ((stated || marked) && fileIo().fdatasync(fd) == 0) {
        return Status::success();
    }
    if (stated || marked) {
        error = platform::lastError();
    }
    return Status::failure(FailureKind::Io,
                           "Could not write the save history " + path + ": " + reason(error));
}

} // namespace historyfile

namespace {

// A data file that can only be read: nothing could be put back, so the open is refused when the
// history's last change did not reach the file whole. `unsettled` tells whether anything was left
// for recovery with the file open for writing.
Status lookOnly(const RecordFile& file, const Journal& journal, bool& unsettled) {
    const Result<FileHandle> opened =
        openHistory(journal.historyPath(), journal.dataPath(), false, false);
    if (!opened) {
        return opened.error();
    }
    if (*opened == noFile) {
        return Status::success();
    }
    OpenHistory guard;
    guard.fd = *opened;
    ReadFailures failures;
    const Tail tail = readTail(guard.fd, journal.historyPath());
    // A change whose new bytes are all in the file is finished, though its mark is lost. One whose
    // entry can not be read is let pass here: only looking, nothing of it is applied.
    const PendingChange pending = pendingChange(file, guard.fd, tail, journal.dataPath());
    unsettled = pending != PendingChange::None || tail.damaged;
    if (failures) {
        return failures.refusal(journal.historyPath());
    }
    if (pending == PendingChange::NotInFile) {
        return Status::failure(
            "The last change of " + file.path() +
            " was not finished, and it can not be put back: " + file.whyReadOnly() + ".");
    }
    return Status::success();
}

} // namespace

// Writes every record of a change into the data file again, with its old bytes where they lay
// within the file's old length (putting the change back) or with its new ones (making it whole),
// gives the file the length that goes with them and flushes it. The records are written even
// where the file shows them already: a flush that failed before may have left the disk without
// them, and only what is written again is sure to reach it now. A change of up to a piece of
// the history (pieceBytes) is read from the history whole before anything is written.
class RecoveryPutBack {
public:
    static Status run(RecordFile& file, RecordKind kind, FileHandle fd, const StoredChange& stored,
                      bool forward);
};

Status RecoveryPutBack::run(RecordFile& file, RecordKind kind, FileHandle fd,
                            const StoredChange& stored, bool forward) {
    const std::int64_t size = forward ? stored.entry.sizeAfter : stored.entry.sizeBefore;
    const std::size_t width = recordWidth(kind);
    // Writing the same bytes again is harmless, so a netting that starts over needs no reset.
    // Records that the entry keeps as their runs are worked out from the file as it is (each is
    // read before it is written).
    RecordBlocks bases(file, kind);
    const RecordBase base = [&](std::int32_t number) { return bases.record(number); };
    const Status written = forEachNet(
        fd, stored, [] {},
        [&](std::span<const RecordView> records) {
            for (const RecordView& r : records) {
                const std::int64_t offset = recordOffset(kind, r.number);
                if (offset >= size) {
                    continue;
                }
                const std::size_t inside =
                    std::size_t(std::min<std::int64_t>(size - offset, std::int64_t(width)));
                if (Status status =
                        RawWrites::writeAt(file, offset, forward ? r.after : r.before, inside);
                    !status) {
                    return status;
                }
            }
            return Status::success();
        },
        base);
    if (!written) {
        return written;
    }
    const Result<std::int64_t> now = file.size();
    if (!now || *now != size) {
        if (Status status = RawWrites::truncate(file, size); !status) {
            return status;
        }
    }
    return RawWrites::flush(file);
}

Result<RecoveryOutcome> recover(RecordFile& file, RecordKind kind, const HistoryOptions& options) {
    // Nothing is written once a read has failed: a history that could not be read is not a
    // damaged one, and a change that could not be read back is still to be put back.
    ReadFailures failures;
    RecoveryOutcome outcome;
    const Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(file.path(), options);
    if (!journal) {
        return journal.error();
    }
    if (file.isReadOnly()) {
        if (Status status = lookOnly(file, **journal, outcome.leftUnsettled); !status) {
            return status;
        }
        return outcome;
    }
    const std::string& historyPath = (*journal)->historyPath();
    const std::string& path = file.path();
    const Result<FileHandle> opened = openHistory(historyPath, (*journal)->dataPath(), true, false);
    if (!opened) {
        return opened.error();
    }
    if (*opened == noFile) {
        return outcome;
    }
    OpenHistory guard;
    guard.fd = *opened;
    const Result<Tail> sound = soundTail(guard.fd, historyPath, (*journal)->dataPath());
    if (!sound) {
        return sound.error();
    }
    const Tail& tail = *sound;
    const auto stored =
        tail.pending ? readChange(guard.fd, *tail.pending, (*journal)->dataPath()) : std::nullopt;
    if (failures) {
        return failures.refusal(historyPath);
    }
    outcome.warnings = repairEnd(guard.fd, tail, historyPath);
    if (!tail.pending) {
        return outcome;
    }
    const HistoryEntry* entry = stored ? &stored->entry : nullptr;
    if (!entry || entry->kind != kind) {
        return Status::failure("The last change in the save history " + historyPath +
                               " can not be read, so it was not put back into " + path + ".");
    }
    const Result<Holding> holding = whatFileHolds(file, guard.fd, *stored, &outcome.records);
    if (failures) {
        return failures.refusal(historyPath);
    }
    if (!holding) {
        return Status::failure(holding.error().kind(),
                               holding.error().message() +
                                   ". Nothing was changed; the last change of it in the save "
                                   "history is put back when the file can be read.");
    }
    const std::string what = " (" + entry->action + ", " + recordNumbers(outcome.records) + ")";
    const std::string change = "The last change of " + path + what;
    // The data file is flushed before the history says what became of the change.
    const auto finish = [&](EntryState state) {
        return finishEntry(guard.fd, tail.pending->start, entry->id, state, historyPath);
    };
    const auto rewrite = [&](bool forward) -> Status {
        if (Status status = file.checkStillAtPath(); !status) {
            return status;
        }
        Status status = RecoveryPutBack::run(file, kind, guard.fd, *stored, forward);
        if (!status && failures) {
            status = failures.failure(historyPath);
        }
        return status;
    };
    if (holding->allNew) {
        // It reached the file whole; it counts as made once it is sure to be on the disk.
        if (Status status = rewrite(true); !status) {
            return Status::failure(status.kind(),
                                   status.message() + ". " + change +
                                       " was not marked finished; the file holds all of it, but "
                                       "it could not be made sure on the disk, so the history "
                                       "does not count it as made yet.");
        }
        outcome.message = change +
                          " was not marked finished when the program or the computer stopped "
                          "(or the disk failed), but the file held all of it: it was written to "
                          "the disk once more and counts as made. If you were told that it "
                          "failed, undo it in the Change History to take it back.";
        if (Status status = finish(EntryState::Complete); !status) {
            outcome.warnings.push_back(change +
                                       " is saved; the history could not mark it "
                                       "finished (" +
                                       status.message() + ").");
        }
        return outcome;
    }
    if (!holding->mixed && !holding->allOld) {
        if (Status status = finish(EntryState::LeftAsFound); !status) {
            return status;
        }
        outcome.message = change +
                          " was not finished when the program stopped, and the file has been "
                          "changed by another program since; it was left as it is. Please check "
                          "those records.";
        return outcome;
    }
    if (Status status = rewrite(false); !status) {
        return Status::failure(status.kind(), status.message() + ". " + change +
                                                  " was not finished and could not be put back.");
    }
    outcome.putBack = !holding->allOld;
    if (Status status = finish(EntryState::RolledBack); !status) {
        return status;
    }
    outcome.message = change + " was not finished when the program stopped; " +
                      (outcome.putBack ? "it was undone, and the file is as it was before it."
                                       : "it had not reached the file, which is as it was before "
                                         "it.");
    return outcome;
}

} // namespace velmaro
