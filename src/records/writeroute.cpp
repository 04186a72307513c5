#include "records/writeroute.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace velmaro {

namespace {

// Records handed to the observer at a time.
constexpr std::size_t turnRecords = 1024;
// Conflicts kept with their bytes.
constexpr std::size_t keptConflicts = 1000;

std::string recordList(RecordKind kind, const std::vector<std::int32_t>& numbers,
                       std::size_t total) {
    std::string list;
    const std::size_t shown = std::min<std::size_t>(numbers.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::int64_t from = recordOffset(kind, numbers[i]);
        list += (i == 0 ? "" : i + 1 == total ? " and " : ", ");
        list += "record " + std::to_string(numbers[i]) + " (bytes " + std::to_string(from) +
                " to " + std::to_string(from + std::int64_t(recordWidth(kind)) - 1) + ")";
    }
    if (shown < total) {
        list += " and " + std::to_string(total - shown) + " more records";
    }
    return list;
}

// Keeps a change's records in memory, for a change written without a history.
class MemoryStage final : public ChangeObserver {
public:
    explicit MemoryStage(std::size_t width) : width_(width) {}
    Status begin(const RecordFile&, const Change&, std::int64_t) override {
        return Status::success();
    }
    Status add(std::span<const Record> records) override {
        for (const Record& r : records) {
            numbers_.push_back(r.number);
            bytes_.insert(bytes_.end(), r.before, r.before + width_);
            bytes_.insert(bytes_.end(), r.after, r.after + width_);
        }
        return Status::success();
    }
    Status seal(std::int64_t) override { return Status::success(); }
    Status replay(bool backwards,
                  const std::function<Status(std::span<const Record>)>& each) override {
        std::vector<Record> turn;
        for (std::size_t k = 0; k < numbers_.size(); ++k) {
            const std::size_t i = backwards ? numbers_.size() - 1 - k : k;
            const std::uint8_t* at = bytes_.data() + i * 2 * width_;
            turn.push_back({numbers_[i], at, at + width_});
            if (turn.size() == turnRecords || k + 1 == numbers_.size()) {
                if (Status status = each(turn); !status) {
                    return status;
                }
                turn.clear();
            }
        }
        return Status::success();
    }
    void completed() override {}
    void abandoned() override {}

private:
    std::size_t width_;
    std::vector<std::int32_t> numbers_;
    std::vector<std::uint8_t> bytes_;
};

// Reads the stored bytes of records, through a block of about 1 MiB when they come in ascending
// order (a change of many records), else one at a time. Zeros past the end of the file.
class StoredReader {
public:
    StoredReader(const RecordFile& file, RecordKind kind, bool blocks)
        : file_(file), kind_(kind), width_(recordWidth(kind)),
          capacity_(blocks ? std::max<std::size_t>(1, (std::size_t(1) << 20) / width_) : 1),
          buffer_(capacity_ * width_) {}

    Result<const std::uint8_t*> record(std::int32_t number) {
        if (number < first_ || number >= first_ + std::int64_t(capacity_)) {
            std::fill(buffer_.begin(), buffer_.end(), std::uint8_t(0));
            const Result<std::size_t> got =
                file_.readAt(recordOffset(kind_, number), buffer_.data(), buffer_.size());
            if (!got) {
                first_ = std::int64_t(INT32_MIN) - 1;
                return got.error();
            }
            first_ = number;
        }
        return buffer_.data() + std::size_t(number - first_) * width_;
    }

private:
    const RecordFile& file_;
    RecordKind kind_;
    std::size_t width_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t first_ = std::int64_t(INT32_MIN) - 1;
};

} // namespace

Status writeChange(RecordFile& file, const Change& change, const WriteOptions& options) {
    const RecordKind kind = change.kind;
    const std::size_t width = recordWidth(kind);
    const std::string& path = file.path();
    if (!file.isOpen()) {
        return Status::failure(FailureKind::Refused,
                               "Could not write " + path + ": the file is not open");
    }
    if (file.isReadOnly()) {
        return Status::failure(FailureKind::Refused,
                               "Could not write " + path +
                                   ": the file can only be read (no permission to change it, or "
                                   "a read-only medium)");
    }
    if (change.size() == 0) {
        return Status::success();
    }
    if (change.source && !change.writes.empty()) {
        return Status::failure(FailureKind::Refused,
                               "Could not write " + path + ": the change holds its records twice");
    }
    for (const RecordWrite& write : change.writes) {
        if (write.bytes.size() != width || (write.expected && write.expected->size() != width)) {
            return Status::failure(FailureKind::Refused,
                                   "Could not write " + path + ": wrong record size");
        }
    }
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error().orKind(FailureKind::Io);
    }
    const std::int64_t sizeBefore = *sized;
    if (Status status = file.checkStillAtPath(); !status) {
        return status.orKind(FailureKind::Io);
    }
    MemoryStage memory(width);
    ChangeObserver& stage = options.observer ? *options.observer : memory;
    if (Status status = stage.begin(file, change, sizeBefore); !status) {
        return status.orKind(FailureKind::Io);
    }
    const std::size_t total = change.size();
    const auto cancel = [&]() {
        if (options.cancelled) {
            *options.cancelled = true;
        }
        return Status::failure(FailureKind::Cancelled, "The change of " + path + " was cancelled");
    };
    // Before the data file is written: the change is dropped.
    const auto stop = [&](const Status& status) {
        stage.abandoned();
        return status;
    };

    // The first pass: every record checked, read as stored and handed to the stage.
    std::vector<ChangeConflict> conflicts;
    std::size_t conflictCount = 0;
    bool conflictsHoldNew = true;
    // The file's length as the change's earlier writes leave it.
    std::int64_t end = sizeBefore;
    // The records that lie where the file is to be cut (see Change::cutTo).
    std::vector<std::int32_t> inCut;
    const std::int64_t cut = change.cutTo.value_or(-1);
    // Where each record number was last written, among `writes` (a change held in memory may
    // write a record twice: the second write's old bytes are the first one's new ones).
    std::unordered_map<std::int32_t, std::size_t> lastWrite;
    StoredReader stored(file, kind, change.source != nullptr);
    std::vector<std::uint8_t> befores(turnRecords * width);
    std::vector<std::uint8_t> afters(turnRecords * width);
    std::vector<ChangeObserver::Record> turn;
    turn.reserve(turnRecords);
    std::unique_ptr<WriteSource::Cursor> cursor;
    if (change.source) {
        Result<std::unique_ptr<WriteSource::Cursor>> made = change.source->cursor();
        if (!made) {
            return stop(made.error().orKind(FailureKind::Io));
        }
        cursor = std::move(*made);
    }
    std::int64_t previous = std::int64_t(INT32_MIN) - 1;
    for (std::size_t i = 0; i < total; ++i) {
        if (options.progress && i % 4096 == 0 && !options.progress(i / 2, total)) {
            return stop(cancel());
        }
        std::int32_t number = 0;
        const std::uint8_t* bytes = nullptr;
        const std::uint8_t* expected = nullptr;
        if (cursor) {
            const Result<bool> got = cursor->next(number, bytes, expected);
            if (!got || !*got) {
                return stop(got ? Status::failure(FailureKind::Io, "Could not write " + path +
                                                                       ": the change ended early")
                                : got.error().orKind(FailureKind::Io));
            }
            if (number <= previous) {
                return stop(Status::failure(FailureKind::Refused,
                                            "Could not write " + path +
                                                ": the change's records are not in order"));
            }
            previous = number;
        } else {
            const RecordWrite& write = change.writes[i];
            number = write.number;
            bytes = write.bytes.data();
            expected = write.expected ? write.expected->data() : nullptr;
        }
        if (!recordPosition(kind, number)) {
            return stop(Status::failure(FailureKind::Refused, "Record " + std::to_string(number) +
                                                                  " has no place in " + path +
                                                                  "."));
        }
        const std::int64_t offset = recordOffset(kind, number);
        if (number > wholeRecords(kind, end) || offset > end) {
            return stop(Status::failure(FailureKind::Refused,
                                        "Record " + std::to_string(number) +
                                            " can not be saved: " + path + " holds only " +
                                            std::to_string(wholeRecords(kind, sizeBefore)) +
                                            " whole records, and saving there would leave a gap in "
                                            "the file."));
        }
        end = std::max(end, offset + std::int64_t(width));
        if (cut >= 0 && offset + std::int64_t(width) > cut) {
            inCut.push_back(number);
        }
        std::uint8_t* before = befores.data() + turn.size() * width;
        const auto [earlier, first] =
            cursor ? std::pair{lastWrite.end(), true} : lastWrite.try_emplace(number, i);
        if (!first) {
            std::memcpy(before, change.writes[earlier->second].bytes.data(), width);
            earlier->second = i;
        } else {
            const Result<const std::uint8_t*> now = stored.record(number);
            if (!now) {
                return stop(now.error().orKind(FailureKind::Io));
            }
            std::memcpy(before, *now, width);
        }
        std::uint8_t* after = afters.data() + turn.size() * width;
        std::memcpy(after, bytes, width);
        if (expected && std::memcmp(expected, before, width) != 0) {
            const bool holdsNew = std::memcmp(before, after, width) == 0;
            conflictsHoldNew = conflictsHoldNew && holdsNew;
            if (++conflictCount <= keptConflicts) {
                conflicts.push_back(
                    {number, std::vector<std::uint8_t>(before, before + width), holdsNew});
            }
        }
        turn.push_back({number, before, after});
        if (turn.size() == turnRecords || i + 1 == total) {
            // Once a conflict is found, nothing more goes into the history.
            if (conflictCount == 0) {
                if (Status status = stage.add(turn); !status) {
                    return stop(status.orKind(FailureKind::Io));
                }
            }
            turn.clear();
        }
    }
    if (change.cutTo) {
        // Every byte cut from the old file must be one of the change's records.
        std::sort(inCut.begin(), inCut.end());
        std::int64_t reached = cut;
        for (const std::int32_t number : inCut) {
            const std::int64_t from = recordOffset(kind, number);
            if (from <= reached) {
                reached = std::max(reached, from + std::int64_t(width));
            }
        }
        if (cut < 0 || cut > end || reached < std::min(sizeBefore, end)) {
            return stop(Status::failure(FailureKind::Refused, "Could not write " + path +
                                                                  ": can not cut the file to " +
                                                                  std::to_string(cut) + " bytes"));
        }
    }
    if (conflictCount != 0) {
        const std::int32_t firstConflict = conflicts.front().number;
        if (options.conflicts) {
            *options.conflicts = std::move(conflicts);
        }
        if (options.conflictsHoldNew) {
            *options.conflictsHoldNew = conflictsHoldNew;
        }
        return stop(
            Status::failure(FailureKind::Conflict, "Another program has changed " + path +
                                                       " since the record was shown (record " +
                                                       std::to_string(firstConflict) + ")."));
    }
    const std::int64_t sizeAfter = change.cutTo ? *change.cutTo : end;
    if (Status status = stage.seal(sizeAfter); !status) {
        return stop(status.orKind(FailureKind::Io));
    }

    // The second pass writes the records. `written` counts those whose bytes may have changed.
    std::size_t written = 0;
    std::vector<std::int32_t> touched; // the first records written, for a message
    // Puts back what was written: the old bytes of every record inside the old length, the old
    // length itself, then a flush. False when any of it failed.
    const auto putBack = [&]() {
        bool ok = true;
        std::size_t index = total;
        (void)stage.replay(true, [&](std::span<const ChangeObserver::Record> records) {
            for (const ChangeObserver::Record& r : records) {
                if (--index >= written) {
                    continue;
                }
                const std::int64_t offset = recordOffset(kind, r.number);
                if (offset >= sizeBefore) {
                    continue;
                }
                const std::size_t inside =
                    std::size_t(std::min<std::int64_t>(sizeBefore - offset, std::int64_t(width)));
                ok = RawWrites::writeAt(file, offset, r.before, inside).ok() && ok;
            }
            return Status::success();
        });
        ok = ok && index == 0;
        const Result<std::int64_t> now = file.size();
        if (!now || *now != sizeBefore) {
            ok = RawWrites::truncate(file, sizeBefore).ok() && ok;
        }
        return RawWrites::flush(file).ok() && ok;
    };
    const auto fail = [&](const Status& status) {
        const bool undone = putBack();
        stage.abandoned();
        std::string message = status.message();
        if (!message.empty() && message.back() == '.') {
            message.pop_back();
        }
        if (!undone) {
            message += ". What had been written could not be put back either: " +
                       recordList(kind, touched, written) + " of " + path + " may be half written";
            return Status::failure(FailureKind::HalfWritten, message);
        }
        return Status::failure(
            status.kind() == FailureKind::Other ? FailureKind::Io : status.kind(), message);
    };

    // Records that follow each other in the file go out in one write of up to 1 MiB.
    constexpr std::size_t batchBytes = std::size_t(1) << 20;
    std::vector<std::uint8_t> batch;
    batch.reserve(batchBytes);
    std::int64_t batchStart = 0;
    std::size_t batchRecords = 0;
    std::size_t handed = 0;
    const auto writeBatch = [&]() -> Status {
        if (batch.empty()) {
            return Status::success();
        }
        written += batchRecords; // a failed write may still have changed some bytes of each
        Status status = RawWrites::writeAt(file, batchStart, batch.data(), batch.size());
        batch.clear();
        batchRecords = 0;
        return status;
    };
    Status writing = stage.replay(false, [&](std::span<const ChangeObserver::Record> records) {
        for (const ChangeObserver::Record& r : records) {
            if (options.progress && handed % 4096 == 0 &&
                !options.progress((total + handed) / 2, total)) {
                return cancel();
            }
            ++handed;
            if (touched.size() < 10) {
                touched.push_back(r.number);
            }
            const std::int64_t offset = recordOffset(kind, r.number);
            if (!batch.empty() && (offset != batchStart + std::int64_t(batch.size()) ||
                                   batch.size() + width > batchBytes)) {
                if (Status status = writeBatch(); !status) {
                    return status;
                }
            }
            if (batch.empty()) {
                batchStart = offset;
            }
            batch.insert(batch.end(), r.after, r.after + width);
            ++batchRecords;
        }
        return Status::success();
    });
    if (writing) {
        writing = writeBatch();
    }
    if (writing && handed != total) {
        writing = Status::failure(FailureKind::Io,
                                  "Could not write " + path + ": the history gave back " +
                                      std::to_string(handed) + " of the change's " +
                                      std::to_string(total) + " records");
    }
    if (!writing) {
        return fail(writing);
    }
    if (options.progress) {
        (void)options.progress(total, total);
    }
    if (change.cutTo && *change.cutTo < end) {
        if (Status status = RawWrites::truncate(file, *change.cutTo); !status) {
            return fail(status);
        }
    }
    if (Status status = RawWrites::flush(file); !status) {
        return fail(status);
    }
    // Replaced while the flush ran: what was written is not in the file at the path.
    if (Status status = file.checkStillAtPath(); !status) {
        stage.abandoned();
        return Status::failure(FailureKind::Io, status.message() +
                                                    ". The change went into the old file and is " +
                                                    "not in " + path);
    }
    stage.completed();
    return Status::success();
}

} // namespace velmaro
