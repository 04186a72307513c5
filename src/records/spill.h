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

// The new bytes (and the expected old bytes) of a change of many records, kept in a file of their
// own instead of in memory, so that a change of every record of the largest file fits in a little
// memory: in memory stay only each record's number and where its bytes are.
namespace velmaro {

class SpilledWrites final : public WriteSource {
public:
    // A new, empty spill in `directory` (empty: the system's folder for temporary files) for
    // records of `width` bytes, each with its expected bytes when `withExpected`. The file is
    // removed when the spill is destroyed (at once where the system allows a removed file to stay
    // open).
    static Result<std::unique_ptr<SpilledWrites>> create(std::size_t width, bool withExpected,
                                                         const std::string& directory = {});
    SpilledWrites(const SpilledWrites&) = delete;
    SpilledWrites& operator=(const SpilledWrites&) = delete;
    ~SpilledWrites() override;

    // Adds a record (`expected` is read only when the spill has expected bytes). Records may come
    // in any order, but each number once.
    Status add(std::int32_t number, const std::uint8_t* bytes, const std::uint8_t* expected);
    // Ends adding: puts the records in ascending order of their numbers. Refused when a number
    // came twice.
    Status finish();

    std::size_t size() const override { return index_.size(); }
    bool hasExpected() const override { return withExpected_; }
    Result<std::unique_ptr<Cursor>> cursor(const RecordFile& file) const override;
    std::size_t width() const { return width_; }
    // The number of the `i`th record in ascending order (after finish).
    std::int32_t number(std::size_t i) const { return index_[i].number; }

    // Reads records in ascending order, through a buffer of a few MiB: records added in
    // ascending order are read in large pieces.
    class Reader {
    public:
        explicit Reader(const SpilledWrites& spill);
        // The `i`th record's bytes and expected bytes (null without them); valid until the next
        // call. Fails when the file can not be read.
        Status read(std::size_t i, const std::uint8_t*& bytes, const std::uint8_t*& expected);

    private:
        const SpilledWrites& spill_;
        std::vector<std::uint8_t> buffer_;
        std::int64_t firstSlot_ = -1;
        std::size_t slots_ = 0;
    };

private:
    SpilledWrites(std::size_t width, bool withExpected);
    Status flushBuffer();

    struct Slot {
        std::int32_t number;
        std::uint32_t slot;
    };
    std::size_t width_;
    bool withExpected_;
    std::string path_;
    bool removed_ = false;
    platform::FileHandle file_ = platform::noFile;
    std::vector<Slot> index_;
    std::vector<std::uint8_t> pending_; // added records not yet in the file
    std::uint32_t written_ = 0;         // slots in the file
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
    // Forgets every record added.
    void clear();
    // The change, its records in ascending order. The builder is empty afterwards.
    Result<Change> finish();

private:
    Change change_;
    std::size_t inMemory_;
    std::shared_ptr<SpilledWrites> spill_;
};

} // namespace velmaro
