#pragma once

#include "records/recordfile.h"

#include <cstdint>
#include <span>

namespace velmaro {

// The raw writes of RecordFile, for tests that must leave a file the way a crash or another
// program would (a record cut half way, bytes changed behind the history's back) or that test
// those writes themselves. The program's own code has no way to them but the write route.
struct RecordFileTestAccess {
    static Status writeRecord(RecordFile& file, RecordKind kind,
                              std::span<const std::uint8_t> buffer) {
        return file.writeRecord(kind, buffer);
    }
    static Status writeAt(RecordFile& file, std::int64_t offset, const std::uint8_t* data,
                          std::size_t length) {
        return file.writeAt(offset, data, length);
    }
};

} // namespace velmaro
