/*
 * Serves single records out of a buffer that holds a run of consecutive records. A request inside
 * the run costs no read; one outside it replaces the whole run. The returned span points into that
 * buffer, so the next call may overwrite it.
 */
#include "records/recordblocks.h"

#include <algorithm>
#include <utility>

namespace velmaro {

namespace {

// Before any record: no block read yet.
constexpr std::int64_t noBlock = -(std::int64_t(1) << 40);

} // namespace

RecordBlocks::RecordBlocks(const RecordFile& file, RecordKind kind, bool blocks)
    : RecordBlocks([&file](std::int64_t offset, std::uint8_t* data,
                           std::size_t length) { return file.readAt(offset, data, length); },
                   kind, blocks) {}

RecordBlocks::RecordBlocks(ReadAt read, RecordKind kind, bool blocks)
    : read_(std::move(read)), kind_(kind), width_(recordWidth(kind)),
      capacity_(blocks ? std::max<std::size_t>(1, (std::size_t(1) << 20) / width_) : 1),
      buffer_(capacity_ * width_), first_(noBlock) {}

Result<std::span<const std::uint8_t>> RecordBlocks::record(std::int64_t number) {
    // With noBlock as the first number, record 0 already lies past the run and forces a read. A
    // player run holds 1048576 / 215 = 4877 records, so stepping down from a run that starts at
    // 10000 to record 9999 loads 5123 to 9999.
    if (number < first_ || number >= first_ + std::int64_t(capacity_)) {
        // Asked for backwards, the block ends at the record.
        const std::int64_t start =
            number < first_ ? std::max<std::int64_t>(0, number - std::int64_t(capacity_) + 1)
                            : number;
        const Result<std::size_t> got =
            read_(recordOffset(kind_, start), buffer_.data(), buffer_.size());
        if (!got) {
            // A failed read may have changed part of the buffer, so the run is forgotten and the
            // next call reads again.
            first_ = noBlock;
            return got.error();
        }
        // Past the end of the file, the records are zeros.
        std::fill(buffer_.begin() + std::ptrdiff_t(std::min(*got, buffer_.size())), buffer_.end(),
                  std::uint8_t(0));
        first_ = start;
    }
    return std::span<const std::uint8_t>(buffer_.data() + std::size_t(number - first_) * width_,
                                         width_);
}

} // namespace velmaro
