#pragma once

#include <cstdint>
#include <limits>
#include <optional>

// Where records lie in their files: the kinds of record, the size of each file's header, the
// width of a record and the arithmetic of record numbers and positions. Everything here is
// constant; nothing reads a file.
namespace velmaro {

// The three kinds of fixed-width record the program reads and writes.
enum class RecordKind { Player, Team, Settings };

struct RecordLayout {
    std::int32_t width;         // bytes in one record
    std::int32_t firstPosition; // one-based file position of record 0
};

constexpr RecordLayout layoutOf(RecordKind kind) {
    switch (kind) {
    case RecordKind::Player:
        return {215, 667};
    case RecordKind::Team:
        return {776, 4580};
    case RecordKind::Settings:
        break;
    }
    return {50, 1};
}

// Bytes in one record of `kind`.
constexpr std::size_t recordWidth(RecordKind kind) {
    return std::size_t(layoutOf(kind).width);
}

// Byte offset of the first record, i.e. the size of the file's header.
constexpr std::int64_t headerBytes(RecordKind kind) {
    return layoutOf(kind).firstPosition - 1;
}

// One-based position of record `number`, or nothing when the number is negative or the position
// does not fit a signed 32-bit value.
constexpr std::optional<std::int32_t> recordPosition(RecordKind kind, std::int64_t number) {
    if (number < 0) {
        return std::nullopt;
    }
    const RecordLayout layout = layoutOf(kind);
    const std::int64_t position = std::int64_t(layout.firstPosition) + layout.width * number;
    if (position > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return std::int32_t(position);
}

// Byte offset of record `number` (which must have a position).
constexpr std::int64_t recordOffset(RecordKind kind, std::int64_t number) {
    return headerBytes(kind) + std::int64_t(layoutOf(kind).width) * number;
}

// The largest record number that has a position.
constexpr std::int32_t largestRecordNumber(RecordKind kind) {
    const RecordLayout layout = layoutOf(kind);
    return std::int32_t(
        (std::int64_t(std::numeric_limits<std::int32_t>::max()) - layout.firstPosition) /
        layout.width);
}

// Number of whole records in a file of `fileSize` bytes: the first number without a whole record.
constexpr std::int64_t wholeRecords(RecordKind kind, std::int64_t fileSize) {
    const std::int64_t header = headerBytes(kind);
    if (fileSize <= header) {
        return 0;
    }
    return (fileSize - header) / layoutOf(kind).width;
}

// The name of a record kind's data file.
constexpr const char* dataFileName(RecordKind kind) {
    return kind == RecordKind::Player ? "players.db1"
           : kind == RecordKind::Team ? "tmdata.db1"
                                      : "re2vada.ini";
}

static_assert(largestRecordNumber(RecordKind::Player) == 9988292);
static_assert(recordPosition(RecordKind::Team, 0) == 4580);

} // namespace velmaro
