#include "records/scanner.h"

#include "records/charset.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace velmaro {

namespace {

// The walk reports its progress (and can be cancelled) after each block of about 1 MiB of records.
constexpr std::size_t kBlockBytes = 1 << 20;
// It reads a block in four pieces of about 256 KiB: each piece is looked at while it is still in
// the processor's cache, which a whole block does not fit beside the file's pages it is copied
// from.
constexpr std::size_t kReadsPerBlock = 4;

} // namespace

namespace {

// The walk over the file in blocks of whole records. `firstMatch(records, count)` gives the index
// of the first of `count` whole records that passes the test, or `count`; `testOne(record)` tests
// the record that ends the file, filled up with zero bytes. `onMatch(number)` hears of each
// record that passes and says whether the walk goes on after it (the next record in the buffer
// already read); when it does not, `outcome` is that match.
template <class FirstMatch, class TestOne, class OnMatch>
Status walkBlocks(const RecordFile& file, RecordKind kind, std::int32_t start,
                  const FirstMatch& firstMatch, const TestOne& testOne, const OnMatch& onMatch,
                  ScanOutcome& outcome, const ScanProgress& progress) {
    outcome = ScanOutcome{};
    const std::int32_t last = largestRecordNumber(kind);
    if (start < 0 || start > last) {
        outcome.number = std::clamp(start, 0, last);
        outcome.noPosition = true;
        return Status::success();
    }
    const std::size_t width = std::size_t(layoutOf(kind).width);
    const std::int64_t header = headerBytes(kind);
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t fileSize = *sized;
    const std::int64_t total = std::max<std::int64_t>(wholeRecords(kind, fileSize) + 1, 1);

    const std::size_t perBlock = std::max<std::size_t>(1, kBlockBytes / width);
    const std::size_t perRead = (perBlock + kReadsPerBlock - 1) / kReadsPerBlock;
    // Not zero-filled: only the bytes a read got are looked at.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[perRead * width]);
    std::int64_t n = start;
    while (true) {
        const std::int64_t blockEnd =
            n + std::min<std::int64_t>(std::int64_t(perBlock), std::int64_t(last) - n + 1);
        while (n < blockEnd) {
            const std::int64_t wanted = std::min<std::int64_t>(std::int64_t(perRead), blockEnd - n);
            const Result<std::size_t> read = file.readAt(header + n * std::int64_t(width),
                                                         buffer.get(), std::size_t(wanted) * width);
            if (!read) {
                outcome.number = std::int32_t(n);
                return read.error();
            }
            const std::size_t got = *read;
            const std::size_t whole = got / width;
            for (std::size_t from = 0; from < whole;) {
                const std::size_t found =
                    from + firstMatch(buffer.get() + from * width, whole - from);
                if (found == whole) {
                    break;
                }
                outcome.number = std::int32_t(n + std::int64_t(found));
                outcome.matched = true;
                if (!onMatch(outcome.number)) {
                    return Status::success();
                }
                outcome.matched = false;
                from = found + 1;
            }
            n += std::int64_t(whole);
            if (whole < std::size_t(wanted)) {
                // Record n is the first that is not whole: it is still examined, with zeros in
                // place of the missing bytes, and ends the walk.
                std::vector<std::uint8_t> partial(width, 0);
                std::memcpy(partial.data(), buffer.get() + whole * width, got - whole * width);
                outcome.number = std::int32_t(n);
                outcome.matched = testOne(partial.data());
                outcome.endOfFile = true;
                if (outcome.matched) {
                    onMatch(outcome.number); // the walk ends here whatever it says
                }
                return Status::success();
            }
        }
        if (n > last) {
            outcome.number = last;
            outcome.noPosition = true;
            return Status::success();
        }
        if (progress && !progress(n - start, total - start)) {
            outcome.number = std::int32_t(n);
            outcome.cancelled = true;
            return Status::success();
        }
    }
}

// A single walk ends at its first match.
constexpr auto stopAtMatch = [](std::int32_t) { return false; };

} // namespace

Result<ScanOutcome> scanRecords(const RecordFile& file, RecordKind kind, std::int32_t start,
                                const RecordTest& test, const ScanProgress& progress) {
    const std::size_t width = std::size_t(layoutOf(kind).width);
    const auto firstMatch = [&](const std::uint8_t* records, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (test(records + i * width)) {
                return i;
            }
        }
        return count;
    };
    ScanOutcome outcome;
    if (Status status =
            walkBlocks(file, kind, start, firstMatch, test, stopAtMatch, outcome, progress);
        !status) {
        return status;
    }
    return outcome;
}

Result<ScanOutcome> scanRecords(const RecordFile& file, RecordKind kind, std::int32_t start,
                                const TextPrefixTest& test, const ScanProgress& progress) {
    const std::size_t width = std::size_t(layoutOf(kind).width);
    const auto firstMatch = [&](const std::uint8_t* records, std::size_t count) {
        return test.firstMatch(records, count, width);
    };
    ScanOutcome outcome;
    if (Status status =
            walkBlocks(file, kind, start, firstMatch, test, stopAtMatch, outcome, progress);
        !status) {
        return status;
    }
    return outcome;
}

Result<ScanOutcome> scanAllRecords(const RecordFile& file, RecordKind kind, std::int32_t start,
                                   const TextPrefixTest& test,
                                   const std::function<void(std::int32_t number)>& found) {
    // The walk after a match goes on with the next record, as the next search would start there;
    // after the largest record number or the end of the file it ends, as that search would.
    const std::size_t width = std::size_t(layoutOf(kind).width);
    const auto firstMatch = [&](const std::uint8_t* records, std::size_t count) {
        return test.firstMatch(records, count, width);
    };
    const auto goOn = [&](std::int32_t number) {
        found(number);
        return true;
    };
    ScanOutcome outcome;
    if (Status status = walkBlocks(file, kind, start, firstMatch, test, goOn, outcome, {});
        !status) {
        return status;
    }
    return outcome;
}

ScanOutcome numberSearchOutcome(RecordKind kind, std::int64_t fileSize,
                                std::optional<std::int64_t> target) {
    ScanOutcome outcome;
    const std::int64_t last = largestRecordNumber(kind);
    const std::int64_t firstMissing = wholeRecords(kind, fileSize);
    const std::int64_t end = std::min(firstMissing, last);
    if (target && *target >= 0 && *target <= end) {
        outcome.number = std::int32_t(*target);
        outcome.matched = true;
        outcome.endOfFile = *target == firstMissing;
        return outcome;
    }
    outcome.number = std::int32_t(end);
    outcome.endOfFile = firstMissing <= last;
    outcome.noPosition = !outcome.endOfFile;
    return outcome;
}

TextPrefixTest::TextPrefixTest(std::span<const FieldSpec> fields, std::string_view searchBytes)
    : lowered_(charset::lowerBytes(searchBytes)) {
    for (const FieldSpec& field : fields) {
        if (lowered_.size() <= field.width) {
            offsets_.push_back(field.offset);
        }
    }
    for (int b = 0; b < 256; ++b) {
        lower_[b] = charset::lowerByte(std::uint8_t(b));
        for (std::size_t i = 0; i < kLetters && i < lowered_.size(); ++i) {
            letter_[i][b] = lower_[b] == std::uint8_t(lowered_[i]) ? 1 : 0;
        }
    }
}

// The stored text at `text` begins with the search text.
bool TextPrefixTest::fieldMatches(const std::uint8_t* text) const {
    for (std::size_t i = 0; i < lowered_.size(); ++i) {
        if (lower_[text[i]] != std::uint8_t(lowered_[i])) {
            return false;
        }
    }
    return true;
}

bool TextPrefixTest::operator()(const std::uint8_t* record) const {
    return firstMatch(record, 1, 0) == 0;
}

bool TextPrefixTest::recordMatches(const std::uint8_t* record) const {
    for (const std::size_t offset : offsets_) {
        const std::uint8_t* text = record + offset;
        if (fieldMatches(text)) {
            return true;
        }
    }
    return false;
}

// The search goes through millions of records, and few of them have a field that begins with the
// text's first two letters (a first letter alone is common: one player in six of a generated file
// has a name beginning with n): a record is looked at closer only when one of its fields does.
// With the fields' offsets held in registers and no branch per field or letter, the loop takes a
// few nanoseconds per record.
template <std::size_t Fields, std::size_t Letters>
std::size_t TextPrefixTest::firstMatchOf(const std::uint8_t* records, std::size_t count,
                                         std::size_t width) const {
    std::array<std::size_t, Fields> offsets{};
    std::copy_n(offsets_.begin(), Fields, offsets.begin());
    const std::uint8_t* record = records;
    for (std::size_t i = 0; i < count; ++i, record += width) {
        std::uint8_t candidate = 0;
        for (std::size_t f = 0; f < Fields; ++f) {
            const std::uint8_t* text = record + offsets[f];
            std::uint8_t letters = letter_[0][text[0]];
            for (std::size_t l = 1; l < Letters; ++l) {
                letters &= letter_[l][text[l]];
            }
            candidate |= letters;
        }
        if (candidate && recordMatches(record)) {
            return i;
        }
    }
    return count;
}

// The fields that take part are at least as wide as the text, so the first min(n, kLetters) bytes
// of each can be read.
template <std::size_t Fields>
std::size_t TextPrefixTest::firstMatchOf(const std::uint8_t* records, std::size_t count,
                                         std::size_t width) const {
    static_assert(kLetters == 2);
    return lowered_.size() == 1 ? firstMatchOf<Fields, 1>(records, count, width)
                                : firstMatchOf<Fields, 2>(records, count, width);
}

std::size_t TextPrefixTest::firstMatch(const std::uint8_t* records, std::size_t count,
                                       std::size_t width) const {
    if (offsets_.empty()) {
        return count;
    }
    if (lowered_.empty()) {
        return 0;
    }
    switch (offsets_.size()) {
    case 1:
        return firstMatchOf<1>(records, count, width);
    case 2:
        return firstMatchOf<2>(records, count, width);
    case 3:
        return firstMatchOf<3>(records, count, width);
    case 4:
        return firstMatchOf<4>(records, count, width);
    default:
        break;
    }
    const std::uint8_t* record = records;
    for (std::size_t i = 0; i < count; ++i, record += width) {
        if (recordMatches(record)) {
            return i;
        }
    }
    return count;
}

} // namespace velmaro
