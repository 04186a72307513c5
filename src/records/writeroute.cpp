#include "records/writeroute.h"

#include "records/recordblocks.h"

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
    void abandoned(bool) override {}

private:
    std::size_t width_;
    std::vector<std::int32_t> numbers_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace

// One change on its way into the file, in named steps: the first checks, the first pass (each
// record checked, read as stored and handed to the stage), the check of a cut, the sealing, the
// second pass (the records written) and the end; putting back what was written on any failure.
class ChangeWriter {
public:
    ChangeWriter(RecordFile& file, const Change& change, const WriteOptions& options)
        : file_(file), change_(change), options_(options), kind_(change.kind),
          width_(recordWidth(change.kind)), path_(file.path()), total_(change.size()),
          memory_(width_), stage_(options.observer ? *options.observer : memory_) {}

    Status run() {
        if (Status status = refuseAtOnce(); !status || total_ == 0) {
            return status;
        }
        if (Status status = stage_.begin(file_, change_, sizeBefore_); !status) {
            return status.orKind(FailureKind::Io);
        }
        // Until the stage is sealed, a failure only drops the change.
        for (const auto& step : {&ChangeWriter::firstPass, &ChangeWriter::checkCut,
                                 &ChangeWriter::checkConflicts, &ChangeWriter::seal}) {
            if (Status status = (this->*step)(); !status) {
                stage_.abandoned(true);
                return status;
            }
        }
        if (Status status = secondPass(); !status) {
            return fail(status);
        }
        return finish();
    }

private:
    // Refusals before anything is read: a file that is not open or only readable, a change with
    // records of the wrong size; and the file's length before the change.
    Status refuseAtOnce() {
        if (!file_.isOpen()) {
            return Status::failure(FailureKind::Refused,
                                   "Could not write " + path_ + ": the file is not open");
        }
        if (file_.isReadOnly()) {
            return Status::failure(FailureKind::Refused,
                                   "Could not write " + path_ + ": " + file_.whyReadOnly());
        }
        if (total_ == 0) {
            return Status::success();
        }
        if (change_.source && !change_.writes.empty()) {
            return Status::failure(FailureKind::Refused,
                                   "Could not write " + path_ +
                                       ": the change holds its records twice");
        }
        for (const RecordWrite& write : change_.writes) {
            if (write.bytes.size() != width_ ||
                (write.expected && write.expected->size() != width_)) {
                return Status::failure(FailureKind::Refused,
                                       "Could not write " + path_ + ": wrong record size");
            }
        }
        const Result<std::int64_t> sized = file_.size();
        if (!sized) {
            return sized.error().orKind(FailureKind::Io);
        }
        sizeBefore_ = end_ = *sized;
        if (Status status = file_.checkStillAtPath(); !status) {
            return status.orKind(FailureKind::Io);
        }
        return Status::success();
    }

    Status cancel() {
        if (options_.cancelled) {
            *options_.cancelled = true;
        }
        return Status::failure(FailureKind::Cancelled, "The change of " + path_ + " was cancelled");
    }

    // The change's `i`th record: from the source (in ascending order) or from `writes`.
    Status nextRecord(std::size_t i, std::int32_t& number, const std::uint8_t*& bytes,
                      const std::uint8_t*& expected, bool& stale) {
        if (!cursor_) {
            const RecordWrite& write = change_.writes[i];
            number = write.number;
            bytes = write.bytes.data();
            expected = write.expected ? write.expected->data() : nullptr;
            stale = write.stale;
            return Status::success();
        }
        const Result<bool> got = cursor_->next(number, bytes, expected);
        stale = cursor_->stale();
        if (!got || !*got) {
            return got ? Status::failure(FailureKind::Io,
                                         "Could not write " + path_ + ": the change ended early")
                       : got.error().orKind(FailureKind::Io);
        }
        if (number <= previous_) {
            return Status::failure(FailureKind::Refused, "Could not write " + path_ +
                                                             ": the change's records are not in "
                                                             "order");
        }
        previous_ = number;
        return Status::success();
    }

    // A record that has no place, or that would leave a gap after the file's (growing) end.
    Status checkPlace(std::int32_t number) {
        if (!recordPosition(kind_, number)) {
            return Status::failure(FailureKind::Refused, "Record " + std::to_string(number) +
                                                             " has no place in " + path_ + ".");
        }
        const std::int64_t offset = recordOffset(kind_, number);
        if (number > wholeRecords(kind_, end_) || offset > end_) {
            return Status::failure(FailureKind::Refused,
                                   "Record " + std::to_string(number) +
                                       " can not be saved: " + path_ + " holds only " +
                                       std::to_string(wholeRecords(kind_, sizeBefore_)) +
                                       " whole records, and saving there would leave a gap in "
                                       "the file.");
        }
        end_ = std::max(end_, offset + std::int64_t(width_));
        if (change_.cutTo && offset + std::int64_t(width_) > *change_.cutTo) {
            inCut_.push_back(number);
        }
        return Status::success();
    }

    // The first pass: every record checked, read as stored and handed to the stage a turn at a
    // time. A record whose stored bytes are not the expected ones is a conflict; once one is
    // found, nothing more goes to the stage, but every conflict is still counted.
    Status firstPass() {
        if (change_.source) {
            Result<std::unique_ptr<WriteSource::Cursor>> made = change_.source->cursor(file_);
            if (!made) {
                return made.error().orKind(FailureKind::Io);
            }
            cursor_ = std::move(*made);
        }
        RecordBlocks stored(file_, kind_, change_.source != nullptr);
        const std::size_t perTurn = std::min(turnRecords, total_);
        std::vector<std::uint8_t> befores(perTurn * width_);
        std::vector<std::uint8_t> afters(perTurn * width_);
        std::vector<ChangeObserver::Record> turn;
        turn.reserve(turnRecords);
        // Where each record number was last written, among `writes` (a change held in memory
        // may write a record twice: the second write's old bytes are the first one's new ones).
        std::unordered_map<std::int32_t, std::size_t> lastWrite;
        for (std::size_t i = 0; i < total_; ++i) {
            if (options_.progress && i % 4096 == 0 && !options_.progress(i / 2, total_)) {
                return cancel();
            }
            std::int32_t number = 0;
            const std::uint8_t* bytes = nullptr;
            const std::uint8_t* expected = nullptr;
            bool stale = false;
            if (Status status = nextRecord(i, number, bytes, expected, stale); !status) {
                return status;
            }
            if (Status status = checkPlace(number); !status) {
                return status;
            }
            std::uint8_t* before = befores.data() + turn.size() * width_;
            const auto [earlier, first] =
                cursor_ ? std::pair{lastWrite.end(), true} : lastWrite.try_emplace(number, i);
            if (!first) {
                std::memcpy(before, change_.writes[earlier->second].bytes.data(), width_);
                earlier->second = i;
            } else {
                const Result<std::span<const std::uint8_t>> now = stored.record(number);
                if (!now) {
                    return now.error().orKind(FailureKind::Io);
                }
                std::memcpy(before, now->data(), width_);
            }
            std::uint8_t* after = afters.data() + turn.size() * width_;
            std::memcpy(after, bytes, width_);
            if (expected && (stale || std::memcmp(expected, before, width_) != 0)) {
                noteConflict(number, before, after, stale);
            }
            turn.push_back({number, before, after});
            if (turn.size() == turnRecords || i + 1 == total_) {
                if (conflictCount_ == 0) {
                    if (Status status = stage_.add(turn); !status) {
                        return status.orKind(FailureKind::Io);
                    }
                }
                turn.clear();
            }
        }
        return Status::success();
    }

    // A stale record (see RecordWrite::stale) never holds what the change would write.
    void noteConflict(std::int32_t number, const std::uint8_t* before, const std::uint8_t* after,
                      bool stale = false) {
        const bool holdsNew = !stale && std::memcmp(before, after, width_) == 0;
        conflictsHoldNew_ = conflictsHoldNew_ && holdsNew;
        if (++conflictCount_ <= keptConflicts) {
            conflicts_.push_back(
                {number, std::vector<std::uint8_t>(before, before + width_), holdsNew});
        }
    }

    // Every byte cut from the old file must be one of the change's records.
    Status checkCut() {
        if (!change_.cutTo) {
            return Status::success();
        }
        const std::int64_t cut = *change_.cutTo;
        std::sort(inCut_.begin(), inCut_.end());
        std::int64_t reached = cut;
        for (const std::int32_t number : inCut_) {
            const std::int64_t from = recordOffset(kind_, number);
            if (from <= reached) {
                reached = std::max(reached, from + std::int64_t(width_));
            }
        }
        if (cut < 0 || cut > end_ || reached < std::min(sizeBefore_, end_)) {
            return Status::failure(FailureKind::Refused, "Could not write " + path_ +
                                                             ": can not cut the file to " +
                                                             std::to_string(cut) + " bytes");
        }
        return Status::success();
    }

    Status checkConflicts() {
        if (conflictCount_ == 0) {
            return Status::success();
        }
        const std::int32_t first = conflicts_.front().number;
        if (options_.conflicts) {
            *options_.conflicts = std::move(conflicts_);
        }
        if (options_.conflictsHoldNew) {
            *options_.conflictsHoldNew = conflictsHoldNew_;
        }
        if (options_.conflictCount) {
            *options_.conflictCount = conflictCount_;
        }
        return Status::failure(FailureKind::Conflict, "Another program has changed " + path_ +
                                                          " since the change read it (record " +
                                                          std::to_string(first) + ").");
    }

    Status seal() {
        if (Status status = stage_.seal(change_.cutTo ? *change_.cutTo : end_); !status) {
            return status.orKind(FailureKind::Io);
        }
        return Status::success();
    }

    // The second pass writes the records, read back from the stage; records that follow each
    // other in the file go out in one write of up to 1 MiB. Right before a batch is written, its
    // records are read from the file once more and must still hold the bytes that the first pass
    // found (and the history keeps as their old bytes): another program (the game, a hex editor)
    // that changed one since, while the change was being kept, is not written over. The change
    // is then refused as a conflict, and what it had written before is put back.
    Status secondPass() {
        constexpr std::size_t batchBytes = std::size_t(1) << 20;
        std::vector<std::uint8_t> batch;
        std::vector<std::uint8_t> expected; // the batch's old bytes
        std::vector<std::uint8_t> now;
        std::vector<std::int32_t> numbers;
        // A change of a few records (a save) takes no more than it needs.
        const std::size_t room = std::min(batchBytes, total_ * width_);
        batch.reserve(room);
        expected.reserve(room);
        std::vector<char> stale; // the batch's records that the stage found stale
        std::int64_t batchStart = 0;
        std::size_t batchRecords = 0;
        std::size_t handed = 0;
        const auto writeBatch = [&]() -> Status {
            if (batch.empty()) {
                return Status::success();
            }
            now.assign(batch.size(), 0);
            const Result<std::size_t> got = file_.readAt(batchStart, now.data(), now.size());
            if (!got) {
                return got.error().orKind(FailureKind::Io);
            }
            if (std::memcmp(now.data(), expected.data(), now.size()) != 0 ||
                std::find(stale.begin(), stale.end(), 1) != stale.end()) {
                std::int32_t first = -1;
                for (std::size_t k = 0; k < batchRecords; ++k) {
                    const std::size_t at = k * width_;
                    if (stale[k] ||
                        std::memcmp(now.data() + at, expected.data() + at, width_) != 0) {
                        first = first < 0 ? numbers[k] : first;
                        noteConflict(numbers[k], now.data() + at, batch.data() + at, stale[k] != 0);
                    }
                }
                if (options_.conflicts) {
                    *options_.conflicts = std::move(conflicts_);
                }
                if (options_.conflictsHoldNew) {
                    *options_.conflictsHoldNew = conflictsHoldNew_;
                }
                if (options_.conflictCount) {
                    *options_.conflictCount = conflictCount_;
                }
                return Status::failure(FailureKind::Conflict,
                                       "Another program has changed " + path_ +
                                           " while the change was being written (record " +
                                           std::to_string(first) +
                                           "); its bytes were kept, and the change was not "
                                           "made.");
            }
            written_ += batchRecords; // a failed write may still have changed some bytes of each
            Status status = RawWrites::writeAt(file_, batchStart, batch.data(), batch.size());
            batch.clear();
            expected.clear();
            numbers.clear();
            stale.clear();
            batchRecords = 0;
            return status;
        };
        Status writing = stage_.replay(false, [&](std::span<const ChangeObserver::Record> records) {
            for (const ChangeObserver::Record& r : records) {
                if (options_.progress && handed % 4096 == 0 &&
                    !options_.progress((total_ + handed) / 2, total_)) {
                    return cancel();
                }
                ++handed;
                if (touched_.size() < 10) {
                    touched_.push_back(r.number);
                }
                const std::int64_t offset = recordOffset(kind_, r.number);
                if (!batch.empty() && (offset != batchStart + std::int64_t(batch.size()) ||
                                       batch.size() + width_ > batchBytes)) {
                    if (Status status = writeBatch(); !status) {
                        return status;
                    }
                }
                if (batch.empty()) {
                    batchStart = offset;
                }
                batch.insert(batch.end(), r.after, r.after + width_);
                expected.insert(expected.end(), r.before, r.before + width_);
                numbers.push_back(r.number);
                stale.push_back(r.stale ? 1 : 0);
                ++batchRecords;
            }
            return Status::success();
        });
        if (writing) {
            writing = writeBatch();
        }
        if (writing && handed != total_) {
            writing = Status::failure(FailureKind::Io,
                                      "Could not write " + path_ + ": the history gave back " +
                                          std::to_string(handed) + " of the change's " +
                                          std::to_string(total_) + " records");
        }
        return writing;
    }

    // The cut, the flush, and the check that the file written is still the one at the path.
    Status finish() {
        if (options_.progress) {
            (void)options_.progress(total_, total_);
        }
        if (change_.cutTo && *change_.cutTo < end_) {
            if (Status status = RawWrites::truncate(file_, *change_.cutTo); !status) {
                return fail(status);
            }
        }
        if (Status status = RawWrites::flush(file_); !status) {
            return fail(status);
        }
        // Replaced while the flush ran: what was written is not in the file at the path.
        if (Status status = file_.checkStillAtPath(); !status) {
            stage_.abandoned(true);
            return Status::failure(FailureKind::Io, status.message() +
                                                        ". The change went into the old file and "
                                                        "is not in " +
                                                        path_);
        }
        stage_.completed();
        return Status::success();
    }

    // Puts back what was written: the old bytes of every record inside the old length, the old
    // length itself, then a flush. False when any of it failed.
    bool putBack() {
        bool ok = true;
        std::size_t index = total_;
        (void)stage_.replay(true, [&](std::span<const ChangeObserver::Record> records) {
            for (const ChangeObserver::Record& r : records) {
                if (--index >= written_) {
                    continue;
                }
                const std::int64_t offset = recordOffset(kind_, r.number);
                if (offset >= sizeBefore_) {
                    continue;
                }
                const std::size_t inside =
                    std::size_t(std::min<std::int64_t>(sizeBefore_ - offset, std::int64_t(width_)));
                ok = RawWrites::writeAt(file_, offset, r.before, inside).ok() && ok;
            }
            return Status::success();
        });
        ok = ok && index == 0;
        const Result<std::int64_t> now = file_.size();
        if (!now || *now != sizeBefore_) {
            ok = RawWrites::truncate(file_, sizeBefore_).ok() && ok;
        }
        return RawWrites::flush(file_).ok() && ok;
    }

    // After the data file was touched: puts back what was written and says what went wrong (and
    // which records may be half written when even that failed).
    Status fail(const Status& status) {
        const bool undone = putBack();
        stage_.abandoned(undone);
        std::string message = status.message();
        if (!message.empty() && message.back() == '.') {
            message.pop_back();
        }
        if (!undone) {
            message += ". What had been written could not be put back either: " +
                       recordList(kind_, touched_, written_) + " of " + path_ +
                       " may be half written";
            return Status::failure(FailureKind::HalfWritten, message);
        }
        return Status::failure(
            status.kind() == FailureKind::Other ? FailureKind::Io : status.kind(), message);
    }

    RecordFile& file_;
    const Change& change_;
    const WriteOptions& options_;
    const RecordKind kind_;
    const std::size_t width_;
    const std::string& path_;
    const std::size_t total_;
    MemoryStage memory_;
    ChangeObserver& stage_;
    std::int64_t sizeBefore_ = 0;
    // The file's length as the change's earlier writes leave it.
    std::int64_t end_ = 0;
    std::unique_ptr<WriteSource::Cursor> cursor_;
    std::int64_t previous_ = std::int64_t(INT32_MIN) - 1;
    // The records that lie where the file is to be cut (see Change::cutTo).
    std::vector<std::int32_t> inCut_;
    std::vector<ChangeConflict> conflicts_;
    std::size_t conflictCount_ = 0;
    bool conflictsHoldNew_ = true;
    // Records whose bytes the second pass may have changed, and the first of them.
    std::size_t written_ = 0;
    std::vector<std::int32_t> touched_;
};

Status writeChange(RecordFile& file, const Change& change, const WriteOptions& options) {
    return ChangeWriter(file, change, options).run();
}

} // namespace velmaro
