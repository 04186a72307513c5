#pragma once

#include "platform/platform.h"
#include "records/result.h"
#include "records/status.h"
#include "records/writeroute.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmaro {

// A 64-bit hash of a record's bytes. A difference within one aligned eight-byte word always
// changes it (each step is a bijection of the state); any other is missed about once in 2^64.
std::uint64_t recordHash(std::span<const std::uint8_t> bytes);

// Writes at `out` bytes unlike `stored` in every bit: what a source gives as the expected (and
// new) bytes of a record changed since its change was planned, so that the write route counts
// it as a conflict.
void unlikeBytes(std::span<const std::uint8_t> stored, std::uint8_t* out);

// A change of many records kept in a file of its own instead of in memory, so that a change of
// every record of the largest file fits in a little memory. For each record the file holds a
// hash of the bytes it is expected to hold and the runs of bytes where its new bytes differ from
// those: an import that changes one column keeps a few bytes a record. In memory stay only each
// record's number and where its runs are.
//
// As the change is written, each record is read from the data file being written; while it
// still holds bytes of the expected hash, those are its expected bytes and its new bytes are
// them with the runs put in. A record changed since comes with expected bytes unlike what it
// holds (every bit turned), so that the write route counts it as a conflict and writes nothing.
class SpilledWrites final : public WriteSource {
public:
    // A new, empty spill in `directory` (empty: the system's folder for temporary files) for
    // records of `kind`. The file is removed when the spill is destroyed (at once where
    // the system allows a removed file to stay open).
    static Result<std::unique_ptr<SpilledWrites>> create(RecordKind kind,
                                                         const std::string& directory = {});
    SpilledWrites(const SpilledWrites&) = delete;
    SpilledWrites& operator=(const SpilledWrites&) = delete;
    ~SpilledWrites() override;

    // Adds a record's new bytes and the bytes it is expected to hold. Records may come in any
    // order, but each number once.
    Status add(std::int32_t number, const std::uint8_t* bytes, const std::uint8_t* expected);
    // Ends adding: puts the records in ascending order of their numbers. Refused when a number
    // came twice.
    Status finish();
    // Makes room for `records` records in memory at once (memory not yet used costs nothing).
    void reserve(std::size_t records) { index_.reserve(records); }

    std::size_t size() const override { return index_.size(); }
    bool hasExpected() const override { return true; }
    Result<std::unique_ptr<Cursor>> cursor(const RecordFile& file) const override;
    std::size_t width() const { return width_; }

private:
    class Reader;
    explicit SpilledWrites(RecordKind kind);
    Status flushBuffer();

    struct Entry {
        std::int32_t number;
        std::uint32_t length;
        std::uint64_t offset;
    };
    RecordKind kind_;
    std::size_t width_;
    std::string path_;
    bool removed_ = false;
    platform::FileHandle file_ = platform::noFile;
    std::vector<Entry> index_;
    std::vector<std::uint8_t> pending_; // added records not yet in the file
    std::uint64_t written_ = 0;         // bytes in the file
};

// Collects the records of a change as a plan finds them, in any order: in memory while they are
// few, in a SpilledWrites (in the folder for temporary files) once there are more than
// `inMemory`.
class ChangeBuilder {
public:
    static constexpr std::size_t defaultInMemory = 4096;
    ChangeBuilder(RecordKind kind, std::string action, std::size_t inMemory = defaultInMemory);
    // Adds a record's new bytes and the bytes it is expected to hold; each number once.
    Status add(std::int32_t number, std::span<const std::uint8_t> bytes,
               std::span<const std::uint8_t> expected);
    std::size_t size() const { return spill_ ? spill_->size() : change_.writes.size(); }
    // How many records the change may come to, when known: room for them is made at once.
    void expect(std::size_t records) { expected_ = records; }
    // Forgets every record added.
    void clear();
    // The change, its records in ascending order. The builder is empty afterwards.
    Result<Change> finish();

private:
    Change change_;
    std::size_t inMemory_;
    std::size_t expected_ = 0;
    std::shared_ptr<SpilledWrites> spill_;
};

} // namespace velmaro
