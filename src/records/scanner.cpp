#include "scanner.h"

#include "charset.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmaro {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

} // namespace

std::int32_t largestRecordNumber(RecordKind kind) {
    const RecordLayout layout = layoutOf(kind);
    return std::int32_t((std::int64_t(INT32_MAX) - layout.firstPosition) / layout.width);
}

std::int64_t wholeRecords(RecordKind kind, std::int64_t fileSize) {
    const std::int64_t header = headerBytes(kind);
    if (fileSize <= header) {
        return 0;
    }
    return (fileSize - header) / layoutOf(kind).width;
}

Status scanRecords(const RecordFile& file, RecordKind kind, std::int32_t start,
                   const RecordTest& test, ScanOutcome& outcome, const ScanProgress& progress) {
    outcome = ScanOutcome{};
    const std::int32_t last = largestRecordNumber(kind);
    if (start < 0 || start > last) {
        outcome.number = std::clamp(start, 0, last);
        outcome.noPosition = true;
        return Status::success();
    }
    const std::size_t width = std::size_t(layoutOf(kind).width);
    const std::int64_t header = headerBytes(kind);
    std::int64_t fileSize = 0;
    if (Status status = file.size(fileSize); !status) {
        return status;
    }
    const std::int64_t total = std::max<std::int64_t>(wholeRecords(kind, fileSize) + 1, 1);

    const std::size_t perBlock = std::max<std::size_t>(1, kBlockBytes / width);
    std::vector<std::uint8_t> block(perBlock * width);
    std::vector<std::uint8_t> partial(width);
    std::int64_t n = start;
    while (true) {
        const std::int64_t wanted =
            std::min<std::int64_t>(std::int64_t(perBlock), std::int64_t(last) - n + 1);
        std::size_t got = 0;
        if (Status status =
                file.readAt(header + n * std::int64_t(width), block.data(),
                            std::size_t(wanted) * width, got);
            !status) {
            outcome.number = std::int32_t(n);
            return status;
        }
        const std::size_t whole = got / width;
        for (std::size_t i = 0; i < whole; ++i) {
            if (test(block.data() + i * width)) {
                outcome.number = std::int32_t(n + std::int64_t(i));
                outcome.matched = true;
                return Status::success();
            }
        }
        n += std::int64_t(whole);
        if (whole < std::size_t(wanted)) {
            // Record n is the first that is not whole: it is still examined, with zeros in place
            // of the missing bytes, and ends the walk.
            std::fill(partial.begin(), partial.end(), std::uint8_t{0});
            std::memcpy(partial.data(), block.data() + whole * width, got - whole * width);
            outcome.number = std::int32_t(n);
            outcome.matched = test(partial.data());
            outcome.endOfFile = true;
            return Status::success();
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
    : fields_(fields), lowered_(charset::lowerBytes(searchBytes)) {}

bool TextPrefixTest::operator()(const std::uint8_t* record) const {
    const std::size_t n = lowered_.size();
    bool matched = false;
    for (const FieldSpec& field : fields_) {
        if (n > field.width) {
            continue;
        }
        const std::uint8_t* text = record + field.offset;
        std::size_t i = 0;
        while (i < n && charset::lowerByte(text[i]) == std::uint8_t(lowered_[i])) {
            ++i;
        }
        matched = matched || i == n;
    }
    return matched;
}

} // namespace velmaro
