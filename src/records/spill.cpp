/*
 * Stores a change of many records as differences in a temporary file and plays it back as whole
 * records. ChangeBuilder collects records in memory and, past its limit, moves them to a
 * SpilledWrites, which appends to a buffer an entry per record holding the hash of the expected
 * bytes and the runs that differ. Finishing writes out the buffer and sorts the index by record
 * number, and it has to come before a cursor is used, since the Reader takes entries from the file
 * alone. The Reader then joins each entry with the record now stored in the data file.
 */
#include "records/spill.h"

#include "records/recordblocks.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

namespace velmaro {

namespace {

// Serves both directions: the size at which added entries are written out, and the limit up to
// which the Reader joins neighbouring entries into one read.
constexpr std::size_t bufferBytes = std::size_t(4) << 20;

} // namespace

// Takes the bytes eight at a time, then the remaining 0 to 7. Multiplying by an odd constant and
// xoring with a right shift can both be reversed modulo 2^64, so no step merges two different
// states.
std::uint64_t recordHash(std::span<const std::uint8_t> bytes) {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    // Starting from the length separates inputs that differ only in zero bytes at the end, which
    // the zero-filled tail would otherwise make alike.
    std::uint64_t h = bytes.size() * k;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * k;
        h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    h = (h ^ tail) * k;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

// Turning every bit guarantees a difference in each byte, for example 0x0F becomes 0xF0, whatever
// the record holds.
void unlikeBytes(std::span<const std::uint8_t> stored, std::uint8_t* out) {
    std::transform(stored.begin(), stored.end(), out,
                   [](std::uint8_t b) { return std::uint8_t(~b); });
}

namespace {

// A record's entry in the file: the expected bytes' hash (8 bytes), then each run of new bytes
// as its offset and length (two bytes each, least significant first) and the bytes.
constexpr std::size_t hashBytes = 8;
constexpr std::size_t runHead = 4;

// Two bytes hold values up to 65535, so offsets and lengths within a record have to fit that. 300
// (0x012C) is stored as 0x2C, 0x01.
void putU16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(std::uint8_t(value & 0xFF));
    out.push_back(std::uint8_t(value >> 8));
}

std::size_t getU16(const std::uint8_t* at) {
    return std::size_t(at[0]) | std::size_t(at[1]) << 8;
}

// The first byte from `from` on where `a` and `b` differ; `width` when none does.
std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                            std::size_t width) {
    // Whole words are compared first for speed, and the byte loop below then finds the exact
    // place. With width 20 and a first difference at 13, the word at 0 is equal, the word at 8
    // stops this loop, and the byte loop walks from 8 to 13.
    for (; from + 8 <= width; from += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + from, 8);
        std::memcpy(&y, b + from, 8);
        if (x != y) {
            break;
        }
    }
    while (from < width && a[from] == b[from]) {
        ++from;
    }
    return from;
}

} // namespace

SpilledWrites::SpilledWrites(RecordKind kind) : kind_(kind), width_(recordWidth(kind)) {}

// The file is closed before it is removed, because some systems refuse to remove an open file.
// Failures are ignored, as a destructor has no way to report them.
SpilledWrites::~SpilledWrites() {
    if (file_ != platform::noFile) {
        (void)platform::closeFile(file_);
    }
    if (!removed_ && !path_.empty()) {
        (void)platform::removeFile(path_);
    }
}

Result<std::unique_ptr<SpilledWrites>> SpilledWrites::create(RecordKind kind,
                                                             const std::string& directory) {
    std::string folder = directory;
    if (folder.empty()) {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        // The overload taking an error code reports a missing folder here instead of throwing.
        if (error) {
            return Status::failure("Could not find the folder for temporary files: " +
                                   error.message());
        }
        const std::u8string name = temporary.u8string();
        folder.assign(name.begin(), name.end());
    }
    std::unique_ptr<SpilledWrites> spill(new SpilledWrites(kind));
    spill->path_ = platform::joinPath(folder, "velmaro-change-XXXXXX");
    spill->file_ = platform::createUniqueFile(spill->path_);
    if (spill->file_ == platform::noFile) {
        // The reason is fetched first, before any later call can replace the system's last error.
        const std::string why = platform::reason(platform::lastError());
        // An empty path keeps the destructor from trying to remove a file that was not created.
        spill->path_.clear();
        return Status::failure("Could not make a temporary file in " + folder +
                               " for the change: " + why);
    }
    // Where the system lets an open file be removed, nothing is left behind even by a crash.
    spill->removed_ = platform::removeFile(spill->path_) == 0;
    spill->pending_.reserve(bufferBytes);
    return spill;
}

Status SpilledWrites::flushBuffer() {
    if (pending_.empty()) {
        return Status::success();
    }
    if (!platform::writeAll(file_, pending_.data(), pending_.size())) {
        return Status::failure(FailureKind::Io,
                               "Could not write the temporary file of the change " + path_ + ": " +
                                   platform::reason(platform::lastError()));
    }
    // Counted only after a successful write. Entry offsets are this total plus the place in the
    // buffer, so the buffers have to follow one another in the file without gaps.
    written_ += pending_.size();
    pending_.clear();
    return Status::success();
}

// Both pointers must give a full record of width_ bytes. The room check comes before the entry is
// started, so an entry is never split between two buffers.
Status SpilledWrites::add(std::int32_t number, const std::uint8_t* bytes,
                          const std::uint8_t* expected) {
    // The most an entry can take: every other byte a run of its own.
    if (pending_.size() + hashBytes + (width_ / 2 + 1) * (runHead + 1) > bufferBytes) {
        if (Status status = flushBuffer(); !status) {
            return status;
        }
    }
    const std::size_t start = pending_.size();
    const std::uint64_t hash = recordHash({expected, width_});
    for (std::size_t i = 0; i < hashBytes; ++i) {
        pending_.push_back(std::uint8_t(hash >> (8 * i)));
    }
    // A record whose new bytes equal the expected ones skips this loop, and its entry is just the
    // 8-byte hash.
    for (std::size_t at = firstDifference(bytes, expected, 0, width_); at < width_;) {
        // A run goes on over fewer equal bytes than a new run's head would take.
        std::size_t end = at + 1;
        // Differences at 10 and 13 have two equal bytes between them, so they become one run of 4
        // bytes at offset 10: 8 bytes with its head, against 10 for two separate runs. A gap of
        // four or more equal bytes ends the run.
        for (std::size_t next = firstDifference(bytes, expected, end, width_);
             next < width_ && next - end < runHead;
             next = firstDifference(bytes, expected, end, width_)) {
            end = next + 1;
        }
        putU16(pending_, at);
        putU16(pending_, end - at);
        pending_.insert(pending_.end(), bytes + at, bytes + end);
        at = firstDifference(bytes, expected, end, width_);
    }
    index_.push_back({number, std::uint32_t(pending_.size() - start), written_ + start});
    return Status::success();
}

Status SpilledWrites::finish() {
    if (Status status = flushBuffer(); !status) {
        return status;
    }
    pending_ = {};
    const auto byNumber = [](const Entry& a, const Entry& b) { return a.number < b.number; };
    // Records added in ascending order, the usual good case for reading back in large pieces, skip
    // the sort.
    if (!std::is_sorted(index_.begin(), index_.end(), byNumber)) {
        std::sort(index_.begin(), index_.end(), byNumber);
    }
    // Comparing neighbours finds every repeated number only because the index is sorted by now.
    const auto twice =
        std::adjacent_find(index_.begin(), index_.end(),
                           [](const Entry& a, const Entry& b) { return a.number == b.number; });
    if (twice != index_.end()) {
        return Status::failure(FailureKind::Refused, "The change names record " +
                                                         std::to_string(twice->number) + " twice.");
    }
    return Status::success();
}

// Walks the sorted index and rebuilds one record per call. It refers to the spill without owning
// it, so the spill has to outlive the cursor.
class SpilledWrites::Reader final : public WriteSource::Cursor {
public:
    Reader(const SpilledWrites& spill, const RecordFile& file)
        : spill_(spill), stored_(file, spill.kind_), result_(spill.width_), unlike_(spill.width_) {}

    // The pointers handed out lead into buffers that the next call reuses, so a caller must be
    // done with them before calling again. The position moves on only after success, so a failed
    // call leaves the cursor at the same record.
    Result<bool> next(std::int32_t& number, const std::uint8_t*& bytes,
                      const std::uint8_t*& expected) override {
        if (at_ == spill_.index_.size()) {
            return false;
        }
        const Entry& entry = spill_.index_[at_];
        const Result<const std::uint8_t*> kept = entryBytes(at_);
        if (!kept) {
            return kept.error();
        }
        const Result<std::span<const std::uint8_t>> stored = stored_.record(entry.number);
        if (!stored) {
            return stored.error();
        }
        std::uint64_t hash = 0;
        for (std::size_t i = 0; i < hashBytes; ++i) {
            hash |= std::uint64_t((*kept)[i]) << (8 * i);
        }
        // The runs make sense only on top of the bytes they were computed against, so the hash has
        // to match before they are applied. Bytes outside the runs are taken from the stored
        // record.
        if (recordHash(*stored) == hash) {
            std::copy(stored->begin(), stored->end(), result_.begin());
            if (!putRuns(*kept + hashBytes, entry.length - hashBytes)) {
                return Status::failure(FailureKind::Io, "The temporary file of the change " +
                                                            spill_.path_ + " is damaged.");
            }
            bytes = result_.data();
            expected = stored->data();
        } else {
            unlikeBytes(*stored, unlike_.data());
            bytes = unlike_.data();
            expected = unlike_.data();
        }
        number = entry.number;
        ++at_;
        return true;
    }

private:
    // The `i`th entry's bytes, read with as many of the entries after it as follow it in the
    // file (entries added in ascending order are read in pieces of a few MiB).
    Result<const std::uint8_t*> entryBytes(std::size_t i) {
        const Entry& entry = spill_.index_[i];
        // A shorter entry could not hold its hash, and subtracting hashBytes from its length in
        // next() would wrap around.
        if (entry.length < hashBytes) {
            return Status::failure(FailureKind::Io, "The temporary file of the change " +
                                                        spill_.path_ + " is damaged.");
        }
        // The file is read only when the entry is not wholly within the piece already in memory.
        if (entry.offset < first_ || entry.offset + entry.length > first_ + buffer_.size()) {
            std::uint64_t end = entry.offset + entry.length;
            // Neighbours in the index join the read only while they also touch in the file:
            // entries of 20 and 30 bytes at offsets 0 and 20 come in as one read of 50. If record
            // 5 was added before record 3, the read for 3 does not take in 5, which lies before
            // it. The size limit applies to the added neighbours, so the first entry is read
            // whatever its length.
            for (std::size_t k = i + 1;
                 k < spill_.index_.size() && spill_.index_[k].offset == end &&
                 end + spill_.index_[k].length - entry.offset <= bufferBytes;
                 ++k) {
                end += spill_.index_[k].length;
            }
            buffer_.resize(std::size_t(end - entry.offset));
            if (platform::readFull(spill_.file_, buffer_.data(), buffer_.size(),
                                   std::int64_t(entry.offset)) != std::int64_t(buffer_.size())) {
                // With the buffer empty, a later call cannot mistake partly read bytes for an
                // entry and reads again.
                buffer_.clear();
                return Status::failure(FailureKind::Io,
                                       "Could not read the temporary file of the change " +
                                           spill_.path_ + ": " +
                                           platform::reason(platform::lastError()));
            }
            first_ = entry.offset;
        }
        return buffer_.data() + std::size_t(entry.offset - first_);
    }

    // Puts the runs of an entry into result_; false when they do not fit in a record.
    bool putRuns(const std::uint8_t* runs, std::size_t length) {
        while (length > 0) {
            if (length < runHead) {
                return false;
            }
            const std::size_t offset = getU16(runs);
            const std::size_t count = getU16(runs + 2);
            // The head is already known to fit, so the subtraction cannot wrap. The count is
            // checked against the bytes left in the entry and the run's end against the record,
            // before anything is copied.
            if (length - runHead < count || offset + count > result_.size()) {
                return false;
            }
            std::copy_n(runs + runHead, count, result_.begin() + std::ptrdiff_t(offset));
            runs += runHead + count;
            length -= runHead + count;
        }
        return true;
    }

    const SpilledWrites& spill_;
    RecordBlocks stored_;
    std::vector<std::uint8_t> result_;
    std::vector<std::uint8_t> unlike_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t first_ = 0; // where buffer_ starts in the file
    std::size_t at_ = 0;
};

Result<std::unique_ptr<WriteSource::Cursor>> SpilledWrites::cursor(const RecordFile& file) const {
    return std::unique_ptr<WriteSource::Cursor>(new Reader(*this, file));
}

ChangeBuilder::ChangeBuilder(RecordKind kind, std::string action, std::size_t inMemory)
    : inMemory_(inMemory) {
    change_.kind = kind;
    change_.action = std::move(action);
}

// Both spans must be one record wide, since the spill receives only their pointers. With the
// default limit, 4096 records stay in memory and the 4097th call creates the spill, moves the
// earlier ones into it and then adds its own; later calls go straight to the spill.
Status ChangeBuilder::add(std::int32_t number, std::span<const std::uint8_t> bytes,
                          std::span<const std::uint8_t> expected) {
    if (!spill_ && change_.writes.size() >= inMemory_) {
        Result<std::unique_ptr<SpilledWrites>> made = SpilledWrites::create(change_.kind);
        if (!made) {
            return made.error();
        }
        spill_ = std::move(*made);
        // Uses the number given to expect(), which therefore helps only when it is set before this
        // switch.
        spill_->reserve(expected_);
        for (const RecordWrite& write : change_.writes) {
            if (Status status =
                    spill_->add(write.number, write.bytes.data(), write.expected->data());
                !status) {
                return status;
            }
        }
        change_.writes = {};
    }
    if (spill_) {
        return spill_->add(number, bytes.data(), expected.data());
    }
    change_.writes.push_back({number, std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                              std::vector<std::uint8_t>(expected.begin(), expected.end())});
    return Status::success();
}

// Dropping the spill also removes its temporary file. The kind, the action and the expected count
// stay, and the next record added is kept in memory again.
void ChangeBuilder::clear() {
    change_.writes = {};
    spill_.reset();
}

// The result carries its records either in writes or in source, not in both. The kind and action
// are copied rather than moved, so the builder can collect another change afterwards.
Result<Change> ChangeBuilder::finish() {
    Change change;
    change.kind = change_.kind;
    change.action = change_.action;
    change.writes = std::exchange(change_.writes, {});
    if (spill_) {
        if (Status status = spill_->finish(); !status) {
            // A failed finish drops the spill too, which leaves the builder empty on this path as
            // well.
            spill_.reset();
            return status;
        }
        change.source = std::move(spill_);
        return change;
    }
    std::sort(change.writes.begin(), change.writes.end(),
              [](const RecordWrite& a, const RecordWrite& b) { return a.number < b.number; });
    return change;
}

} // namespace velmaro
