#pragma once

#include "records/layout.h"
#include "records/progress.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "records/result.h"
#include "records/status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmaro {

// Where a search's record-by-record walk ends. The walk reads record n, tests it, stops when the
// read did not get a whole record, and otherwise goes on with n + 1.
struct ScanOutcome {
    std::int32_t number = 0; // the last record number the walk examined
    bool matched = false;    // that record matched
    bool endOfFile = false;  // that record was not whole (the walk ran into the end of the file)
    bool noPosition = false; // the walk stopped because the next number has no position
    bool cancelled = false;  // the progress callback asked to stop
};

// Tests one record (exactly one record wide; zero bytes beyond the end of the file).
using RecordTest = std::function<bool(const std::uint8_t* record)>;

// Told how many records have been examined out of how many the file holds (at least one more
// than the whole records); returns false to cancel the walk.
using ScanProgress = ProgressCallback;

// The walk from `start`, reading the file in large blocks: the same outcome as reading each record
// with seekPosition and readRecord. The record file's position and end-of-file condition are not
// touched.
Result<ScanOutcome> scanRecords(const RecordFile& file, RecordKind kind, std::int32_t start,
                                const RecordTest& test, const ScanProgress& progress = {});

class TextPrefixTest;

// The same walk with the text search's test, which it applies to a whole block at a time.
Result<ScanOutcome> scanRecords(const RecordFile& file, RecordKind kind, std::int32_t start,
                                const TextPrefixTest& test, const ScanProgress& progress = {});

// Every record that the text search's walk finds when it is run again and again from `start`, each
// time from the record after the one it found, until it finds nothing or cannot go on: `found`
// hears of each record number in ascending order. One pass over the file, however many records
// match. Gives the outcome of the last walk (the one that found nothing, or ended the file).
Result<ScanOutcome> scanAllRecords(const RecordFile& file, RecordKind kind, std::int32_t start,
                                   const TextPrefixTest& test,
                                   const std::function<void(std::int32_t number)>& found);

// The outcome of the number search's walk from record 0 for `target` (a whole number, or nothing
// for a number that matches no record number), derived from the file size alone.
ScanOutcome numberSearchOutcome(RecordKind kind, std::int64_t fileSize,
                                std::optional<std::int64_t> target);

// The text search's test: any of `fields` begins with `searchBytes`, letters compared without
// regard to case. The first n stored bytes of a field take part, NUL bytes included, so a text
// longer than the stored text (or than the field) never matches; an empty text matches every
// record. With no fields nothing matches.
class TextPrefixTest {
public:
    TextPrefixTest(std::span<const FieldSpec> fields, std::string_view searchBytes);
    bool operator()(const std::uint8_t* record) const;

    // The index of the first of `count` records, `width` bytes apart from `records` on, that
    // passes the test, or `count` when none does.
    std::size_t firstMatch(const std::uint8_t* records, std::size_t count, std::size_t width) const;

private:
    bool fieldMatches(const std::uint8_t* text) const;
    bool recordMatches(const std::uint8_t* record) const;
    template <std::size_t Fields, std::size_t Letters>
    std::size_t firstMatchOf(const std::uint8_t* records, std::size_t count,
                             std::size_t width) const;
    template <std::size_t Fields>
    std::size_t firstMatchOf(const std::uint8_t* records, std::size_t count,
                             std::size_t width) const;

    std::string lowered_;
    // Where the fields wide enough to hold the text begin.
    std::vector<std::size_t> offsets_;
    // The lower-case byte of every byte.
    std::array<std::uint8_t, 256> lower_{};
    // For each of the text's first kLetters bytes: 1 for the bytes whose lower case is that byte,
    // else 0.
    static constexpr std::size_t kLetters = 2;
    std::array<std::array<std::uint8_t, 256>, kLetters> letter_{};
};

} // namespace velmaro
