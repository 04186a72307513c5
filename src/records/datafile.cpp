/*
 * Joins one data file to its save history, so that changes, undos and crash recovery go through
 * the same open file. Opening runs recovery before the object is handed out, and a failure on the
 * way returns no object. Writing and undoing share a pattern: try once, and if the answer is
 * Unfinished, run recovery and try exactly once more. Both leave their findings in the shared
 * conflict list and last change id, while recovery and journal messages gather until the caller
 * takes them.
 */
#include "records/datafile.h"

#include <utility>

namespace velmaro {

DataFile::DataFile(RecordKind kind, Options options) : kind_(kind), options_(std::move(options)) {}

// A destructor has no way to report a failure, so the result of closing is dropped.
DataFile::~DataFile() {
    (void)file_.closeAllFiles();
}

Result<std::unique_ptr<DataFile>> DataFile::open(const std::string& path, RecordKind kind,
                                                 const Options& options,
                                                 RecoveryOutcome* recovered) {
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<DataFile> data(new DataFile(kind, options));
    if (Status opened = data->file_.openRecordFile(path, options.mode); !opened) {
        return opened.orKind(FailureKind::Io);
    }
    if (options.keepHistory) {
        Result<RecoveryOutcome> outcome = recover(data->file_, kind, options.history);
        if ((!outcome || outcome->leftUnsettled) && options.mode == OpenMode::ReadOnly) {
            // A change that a crash cut off is put back (or marked finished) before the file is
            // read: for that it is opened for writing after all, where it can be (else recovery
            // only looks, and refuses when the file does not hold the whole change).
            (void)data->file_.closeAllFiles();
            if (Status opened = data->file_.openRecordFile(path, OpenMode::ExistingOnly); !opened) {
                return opened.orKind(FailureKind::Io);
            }
            // This second outcome replaces the first, so a failure of the first look no longer
            // counts once this one succeeds.
            outcome = recover(data->file_, kind, options.history);
        }
        if (!outcome) {
            return outcome.error().orKind(FailureKind::Io);
        }
        if (recovered) {
            *recovered = std::move(*outcome);
        }
    }
    return data;
}

Result<std::vector<std::uint8_t>> DataFile::read(std::int32_t number) const {
    // The count read is not checked: a record cut short by the end of the file keeps these zeros
    // in its tail.
    std::vector<std::uint8_t> bytes(recordWidth(kind_), 0);
    const Result<std::size_t> got =
        file_.readAt(recordOffset(kind_, number), bytes.data(), bytes.size());
    if (!got) {
        return got.error().orKind(FailureKind::Io);
    }
    return bytes;
}

Status DataFile::apply(const Change& change, const ApplyOptions& options) {
    // Cleared before the kind check, so a refused change does not show the conflicts of an earlier
    // call.
    conflicts_.clear();
    if (change.kind != kind_) {
        return Status::failure(FailureKind::Refused,
                               "Could not write " + path() + ": the change is not one of its kind");
    }
    std::unique_ptr<Journal> journal;
    if (options_.keepHistory) {
        if (!historyPlace_) {
            Result<std::unique_ptr<Journal>> made = Journal::forDataFile(path(), options_.history);
            if (!made) {
                return made.error().orKind(FailureKind::Io);
            }
            historyPlace_ = std::move(*made);
        }
        // The place is looked up once and kept, but each write attempt gets its own journal from
        // it.
        journal = historyPlace_->fresh();
    }
    WriteOptions write;
    write.observer = journal.get();
    write.conflicts = &conflicts_;
    write.progress = options.progress;
    Status status = writeChange(file_, change, write);
    // Another program's change was cut off since this file was opened: it is recovered here, as
    // an open would, and said; then this change goes ahead.
    if (status.kind() == FailureKind::Unfinished) {
        if (Status recovered = recoverAgain(); !recovered) {
            return recovered;
        }
        journal = historyPlace_->fresh();
        // The observer is a plain pointer, and the assignment above destroyed the journal it
        // pointed to, so it must be set again before writing.
        write.observer = journal.get();
        status = writeChange(file_, change, write);
    }
    // A failed write keeps the previous id; warnings are collected either way.
    if (status && journal) {
        lastChangeId_ = journal->lastBegunId();
    }
    if (journal) {
        for (std::string& warning : journal->takeWarnings()) {
            warnings_.push_back(std::move(warning));
        }
    }
    return status;
}

Status DataFile::recoverAgain() {
    Result<RecoveryOutcome> outcome = recover(file_, kind_, options_.history);
    if (!outcome) {
        return outcome.error().orKind(FailureKind::Io);
    }
    for (std::string& warning : outcome->warnings) {
        warnings_.push_back(std::move(warning));
    }
    if (!outcome->message.empty()) {
        warnings_.push_back(std::move(outcome->message));
    }
    return Status::success();
}

Result<std::uint64_t> DataFile::undo(std::uint64_t id, std::uint32_t listedChecksum, bool force) {
    conflicts_.clear();
    // The qualifier is needed: inside the class, plain undo would find this method instead.
    Result<std::uint64_t> undone =
        velmaro::undo(file_, kind_, id, force, &conflicts_, options_.history, listedChecksum);
    if (!undone && undone.error().kind() == FailureKind::Unfinished && options_.keepHistory) {
        if (Status recovered = recoverAgain(); !recovered) {
            return recovered;
        }
        // The first attempt may have filled the list, and only the retry's conflicts should
        // remain.
        conflicts_.clear();
        undone =
            velmaro::undo(file_, kind_, id, force, &conflicts_, options_.history, listedChecksum);
    }
    if (undone) {
        lastChangeId_ = *undone;
    }
    return undone;
}

std::vector<std::string> DataFile::takeWarnings() {
    // Leaves an empty list behind, so each warning is handed out once.
    return std::exchange(warnings_, {});
}

Result<std::unique_ptr<Journal>> DataFile::history() const {
    return Journal::forDataFile(path(), options_.history);
}

} // namespace velmaro
