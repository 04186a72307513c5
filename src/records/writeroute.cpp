#include "records/writeroute.h"

#include <algorithm>
#include <unordered_map>

namespace velmaro {

namespace {

std::string recordList(RecordKind kind, const std::vector<ChangeObserver::Record>& records) {
    std::string list;
    const std::size_t shown = std::min<std::size_t>(records.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::int64_t from = recordOffset(kind, records[i].number);
        list += (i == 0 ? "" : i + 1 == records.size() ? " and " : ", ");
        list += "record " + std::to_string(records[i].number) + " (bytes " + std::to_string(from) +
                " to " + std::to_string(from + std::int64_t(recordWidth(kind)) - 1) + ")";
    }
    if (shown < records.size()) {
        list += " and " + std::to_string(records.size() - shown) + " more records";
    }
    return list;
}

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
    if (change.writes.empty()) {
        return Status::success();
    }
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error().orKind(FailureKind::Io);
    }
    const std::int64_t sizeBefore = *sized;

    // Check every record first, and keep what each holds now.
    std::vector<ChangeObserver::Record> records;
    std::vector<ChangeConflict> conflicts;
    // The file's length as the change's earlier writes leave it.
    std::int64_t end = sizeBefore;
    // Where each record number was last written in `records`.
    std::unordered_map<std::int32_t, std::size_t> lastWrite;
    records.reserve(change.writes.size());
    lastWrite.reserve(change.writes.size());
    for (const RecordWrite& write : change.writes) {
        if (write.bytes.size() != width) {
            return Status::failure(FailureKind::Refused,
                                   "Could not write " + path + ": wrong record size");
        }
        if (!recordPosition(kind, write.number)) {
            return Status::failure(FailureKind::Refused, "Record " + std::to_string(write.number) +
                                                             " has no place in " + path + ".");
        }
        const std::int64_t offset = recordOffset(kind, write.number);
        if (write.number > wholeRecords(kind, end) || offset > end) {
            return Status::failure(FailureKind::Refused,
                                   "Record " + std::to_string(write.number) +
                                       " can not be saved: " + path + " holds only " +
                                       std::to_string(wholeRecords(kind, sizeBefore)) +
                                       " whole records, and saving there would leave a gap in the "
                                       "file.");
        }
        end = std::max(end, offset + std::int64_t(width));
        ChangeObserver::Record record{write.number, std::vector<std::uint8_t>(width, 0),
                                      write.bytes};
        // An earlier write of the same change to the same record: that one's bytes are "before".
        const auto [earlier, first] = lastWrite.try_emplace(write.number, records.size());
        if (!first) {
            record.before = records[earlier->second].after;
            earlier->second = records.size();
        } else {
            const Result<std::size_t> got =
                file.readAt(recordOffset(kind, write.number), record.before.data(), width);
            if (!got) {
                return got.error().orKind(FailureKind::Io);
            }
        }
        if (write.expected && *write.expected != record.before) {
            conflicts.push_back({write.number, record.before});
        }
        records.push_back(std::move(record));
    }
    if (change.cutTo) {
        const std::int64_t cut = *change.cutTo;
        // Every byte cut from the old file must be one of the change's records.
        std::vector<std::pair<std::int64_t, std::int64_t>> covered;
        for (const ChangeObserver::Record& record : records) {
            const std::int64_t from = recordOffset(kind, record.number);
            covered.emplace_back(from, from + std::int64_t(width));
        }
        std::sort(covered.begin(), covered.end());
        std::int64_t reached = cut;
        for (const auto& [from, to] : covered) {
            if (from <= reached) {
                reached = std::max(reached, to);
            }
        }
        if (cut < 0 || cut > end || reached < std::min(sizeBefore, end)) {
            return Status::failure(FailureKind::Refused, "Could not write " + path +
                                                             ": can not cut the file to " +
                                                             std::to_string(cut) + " bytes");
        }
    }
    if (!conflicts.empty()) {
        if (options.conflicts) {
            *options.conflicts = conflicts;
        }
        return Status::failure(FailureKind::Conflict,
                               "Another program has changed " + path + " since the record was " +
                                   "shown (record " + std::to_string(conflicts.front().number) +
                                   ").");
    }
    if (Status status = file.checkStillAtPath(); !status) {
        return status.orKind(FailureKind::Io);
    }
    if (options.observer) {
        if (Status status = options.observer->begin(file, change, sizeBefore, records); !status) {
            return status.orKind(FailureKind::Io);
        }
    }

    // Put back what was written: the old bytes of every record inside the old length, the old
    // length itself, then a flush. False when any of it failed.
    std::size_t written = 0;
    const auto putBack = [&]() {
        bool ok = true;
        for (std::size_t i = written; i-- > 0;) {
            const std::int64_t offset = recordOffset(kind, records[i].number);
            if (offset >= sizeBefore) {
                continue;
            }
            const std::size_t inside =
                std::size_t(std::min<std::int64_t>(sizeBefore - offset, std::int64_t(width)));
            ok = RawWrites::writeAt(file, offset, records[i].before.data(), inside).ok() && ok;
        }
        const Result<std::int64_t> now = file.size();
        if (!now || *now != sizeBefore) {
            ok = RawWrites::truncate(file, sizeBefore).ok() && ok;
        }
        return RawWrites::flush(file).ok() && ok;
    };
    const auto fail = [&](const Status& status) {
        const bool undone = putBack();
        if (options.observer) {
            options.observer->abandoned();
        }
        std::string message = status.message();
        if (!message.empty() && message.back() == '.') {
            message.pop_back();
        }
        if (!undone) {
            message += ". What had been written could not be put back either: " +
                       recordList(kind, records) + " of " + path + " may be half written";
            return Status::failure(FailureKind::HalfWritten, message);
        }
        return Status::failure(
            status.kind() == FailureKind::Other ? FailureKind::Io : status.kind(), message);
    };

    // Records that follow each other in the file go out in one write of up to 1 MiB.
    constexpr std::size_t batchBytes = std::size_t(1) << 20;
    std::vector<std::uint8_t> batch;
    std::size_t nextReport = 0;
    while (written < records.size()) {
        if (options.progress && written >= nextReport) {
            nextReport = written + 4096;
            if (!options.progress(written, records.size())) {
                if (options.cancelled) {
                    *options.cancelled = true;
                }
                return fail(Status::failure(FailureKind::Cancelled,
                                            "The change of " + path + " was cancelled"));
            }
        }
        const std::int64_t start = recordOffset(kind, records[written].number);
        batch.clear();
        std::size_t next = written;
        while (next < records.size() && batch.size() + width <= batchBytes &&
               recordOffset(kind, records[next].number) == start + std::int64_t(batch.size())) {
            batch.insert(batch.end(), records[next].after.begin(), records[next].after.end());
            ++next;
        }
        written = next; // a failed write may still have changed some bytes of each
        if (Status status = RawWrites::writeAt(file, start, batch.data(), batch.size()); !status) {
            return fail(status);
        }
    }
    if (options.progress) {
        (void)options.progress(records.size(), records.size());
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
        if (options.observer) {
            options.observer->abandoned();
        }
        return Status::failure(FailureKind::Io, status.message() +
                                                    ". The change went into the old file and is " +
                                                    "not in " + path);
    }
    if (options.observer) {
        options.observer->completed();
    }
    return Status::success();
}

} // namespace velmaro
