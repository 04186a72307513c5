#pragma once

#include "records/layout.h"
#include "records/recordfile.h"
#include "records/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmaro {

// Reads records of a data file through a block of about 1 MiB, so that records asked for in
// ascending (or descending) order read the file in large pieces (or one record at a time, without
// `blocks`, for the few records of a save). Bytes past the end of the file are zero, as a record
// read leaves them. A record stays valid until the next call.
class RecordBlocks {
public:
    // Reads up to `length` bytes at `offset` (fewer only at the end of the file).
    using ReadAt = std::function<Result<std::size_t>(std::int64_t offset, std::uint8_t* data,
                                                     std::size_t length)>;

    RecordBlocks(const RecordFile& file, RecordKind kind, bool blocks = true);
    // The same over any file that `read` reads (the file stays alive as long as this).
    RecordBlocks(ReadAt read, RecordKind kind, bool blocks = true);

    Result<std::span<const std::uint8_t>> record(std::int64_t number);

private:
    ReadAt read_;
    RecordKind kind_;
    std::size_t width_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buffer_;
    std::int64_t first_;
};

} // namespace velmaro
