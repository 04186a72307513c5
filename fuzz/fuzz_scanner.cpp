// The block scanner against the record-by-record walk of the searches, on any file and search
// text: scanRecords ends where the walk of seekPosition, readRecord, the text test and
// atEndOfFile ends, scanAllRecords lists what that walk finds when it is run again and again, and
// numberSearchOutcome ends where the number walk ends. The text test itself is checked against a
// plain comparison of the stored bytes.
//
// Input:
// - a flags byte: bit 0 team file; bit 1 records just below the largest record number with a
//   position; bit 2 no header in front of the body; bit 3 a number search for no number; bits 4 to
//   6 equal to 1: zero records in front of the body so that it straddles the scanner's block
//   boundary (rare, as it is slow);
// - the start number (near the end, bits 5 to 7 equal to 1 start one block further back, so that
//   a block boundary can meet the last records);
// - the sought number;
// - the fields searched (0: those of the editor's search, else a choice among the first eight
//   text fields);
// - the length of the search text, the search text, then the file body.

#include "fuzzcheck.h"
#include "records/charset.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "records/scanner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace velmaro;

namespace {

constexpr std::size_t kBlockBytes = 1 << 20; // what the scanner reads at once

std::string g_dir;
std::string g_path;

void removeTemporaryFiles() {
    if (!g_path.empty()) {
        ::unlink(g_path.c_str());
        ::rmdir(g_dir.c_str());
    }
}

const std::string& filePath() {
    if (g_path.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmaro-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_dir = pattern;
        g_path = g_dir + "/records.db1";
        std::atexit(removeTemporaryFiles);
    }
    return g_path;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n <= 0) {
            std::perror("pwrite");
            std::abort();
        }
        data += n;
        size -= std::size_t(n);
        offset += n;
    }
}

// The file: `gapBytes` of header or zero records (sparse), then the body.
void writeFile(const std::vector<std::uint8_t>& header, std::int64_t gapBytes,
               std::span<const std::uint8_t> body) {
    const int fd = ::open(filePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::abort();
    }
    writeAll(fd, header.data(), header.size(), 0);
    const std::int64_t bodyOffset = std::int64_t(header.size()) + gapBytes;
    if (::ftruncate(fd, off_t(bodyOffset)) != 0) {
        std::perror("ftruncate");
        std::abort();
    }
    writeAll(fd, body.data(), body.size(), off_t(bodyOffset));
    ::close(fd);
}

// The comparison as the searches describe it: the first n stored bytes of each field (the
// whole field when n is larger), NUL bytes included, lower-cased, equal to the lower-cased text.
bool plainTextMatch(std::span<const FieldSpec> fields, const std::uint8_t* record,
                    std::string_view text) {
    bool matched = false;
    for (const FieldSpec& field : fields) {
        const std::size_t n = std::min<std::size_t>(text.size(), field.width);
        bool equal = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint8_t stored = i < n ? record[field.offset + i] : 0;
            equal = equal && i < n &&
                    charset::lowerByte(stored) == charset::lowerByte(std::uint8_t(text[i]));
        }
        matched = matched || equal;
    }
    return matched;
}

// Reads record n with the record file's own operations; false when it has no position.
bool readOne(RecordFile& file, RecordKind kind, std::int32_t n, std::vector<std::uint8_t>& buffer,
             bool& endOfFile) {
    const std::optional<std::int32_t> position = RecordFile::recordPosition(kind, n);
    if (!position) {
        return false;
    }
    FUZZ_CHECK(file.seekPosition(*position).ok());
    FUZZ_CHECK(file.readRecord(kind, buffer).ok());
    endOfFile = file.atEndOfFile();
    return true;
}

ScanOutcome literalTextWalk(RecordFile& file, RecordKind kind, std::int32_t start,
                            std::span<const FieldSpec> fields, std::string_view text) {
    const TextPrefixTest test(fields, text);
    std::vector<std::uint8_t> buffer(std::size_t(layoutOf(kind).width));
    ScanOutcome outcome;
    for (std::int32_t n = start;; ++n) {
        bool endOfFile = false;
        if (!readOne(file, kind, n, buffer, endOfFile)) {
            outcome.number = n - 1;
            outcome.noPosition = true;
            return outcome;
        }
        outcome.number = n;
        outcome.matched = test(buffer.data());
        FUZZ_CHECK(outcome.matched == plainTextMatch(fields, buffer.data(), text));
        outcome.endOfFile = endOfFile;
        if (outcome.matched || endOfFile) {
            return outcome;
        }
    }
}

// The number search's walk from record 0. Records below `from` are known to be whole (the file
// goes on beyond them), so the walk through them is only the comparison with the target.
ScanOutcome literalNumberWalk(RecordFile& file, RecordKind kind, std::optional<std::int64_t> target,
                              std::int32_t from) {
    ScanOutcome outcome;
    if (target && *target >= 0 && *target < from) {
        outcome.number = std::int32_t(*target);
        outcome.matched = true;
        return outcome;
    }
    std::vector<std::uint8_t> buffer(std::size_t(layoutOf(kind).width));
    for (std::int32_t n = from;; ++n) {
        bool endOfFile = false;
        if (!readOne(file, kind, n, buffer, endOfFile)) {
            outcome.number = n - 1;
            outcome.noPosition = true;
            return outcome;
        }
        outcome.number = n;
        outcome.matched = target && *target == n;
        outcome.endOfFile = endOfFile;
        if (outcome.matched || endOfFile) {
            return outcome;
        }
    }
}

bool same(const ScanOutcome& a, const ScanOutcome& b) {
    return a.number == b.number && a.matched == b.matched && a.endOfFile == b.endOfFile &&
           a.noPosition == b.noPosition && a.cancelled == b.cancelled;
}

void report(const char* what, const ScanOutcome& o) {
    std::fprintf(stderr, "%s: record %d%s%s%s%s\n", what, o.number, o.matched ? ", matched" : "",
                 o.endOfFile ? ", end of file" : "", o.noPosition ? ", no position" : "",
                 o.cancelled ? ", cancelled" : "");
}

void checkSame(const ScanOutcome& scanned, const ScanOutcome& walked) {
    if (!same(scanned, walked)) {
        report("scanner", scanned);
        report("walk", walked);
    }
    FUZZ_CHECK(same(scanned, walked));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const RecordKind kind = (flags & 1) ? RecordKind::Team : RecordKind::Player;
    const bool nearEnd = flags & 2;
    const bool noHeader = flags & 4;
    const bool acrossBlocks = (flags & 0x70) == 0x10;
    const bool noNumber = flags & 8;
    const std::uint8_t startByte = data[1];
    const std::int8_t sought = std::int8_t(data[2]);
    const std::uint8_t fieldChoice = data[3];
    const std::size_t textLength = std::min<std::size_t>(data[4] % 48, size - 5);
    const std::string_view text(reinterpret_cast<const char*>(data + 5), textLength);
    const std::span<const std::uint8_t> body(data + 5 + textLength, size - 5 - textLength);

    const std::int64_t width = layoutOf(kind).width;
    const std::int32_t last = largestRecordNumber(kind);
    const std::vector<std::uint8_t> header(noHeader ? 0 : std::size_t(headerBytes(kind)), 0xEE);
    std::int64_t gapRecords = 0;
    std::int32_t start = std::int32_t(startByte) - 4;
    if (nearEnd) {
        gapRecords = last - 3;
        start = std::int32_t(gapRecords) + startByte % 6 - 1;
        if ((startByte & 0xE0) == 0x20) {
            start -= std::int32_t(kBlockBytes / std::size_t(width));
        }
    } else if (acrossBlocks) {
        gapRecords = std::int64_t(kBlockBytes) / width - 1 - (startByte & 3);
    }
    // Without a header the body starts at offset 0, the zero records after the header's bytes.
    const std::int64_t gapBytes =
        noHeader ? (gapRecords > 0 ? headerBytes(kind) + gapRecords * width : 0)
                 : gapRecords * width;
    writeFile(header, gapBytes, body);

    RecordFile file;
    FUZZ_CHECK(file.openRecordFile(filePath()).ok());
    std::vector<FieldSpec> fields;
    if (fieldChoice == 0) {
        const auto searched =
            kind == RecordKind::Player ? playerSearchFields() : teamSearchFields();
        fields.assign(searched.begin(), searched.end());
    } else {
        unsigned bit = 1;
        for (const FieldSpec& field : kind == RecordKind::Player ? playerFields() : teamFields()) {
            if (field.kind == FieldKind::Text) {
                if (fieldChoice & bit) {
                    fields.push_back(field);
                }
                bit <<= 1;
            }
        }
    }

    // The text search.
    const TextPrefixTest test(fields, text);
    ScanOutcome scanned;
    const auto scan = [&](const auto& anyTest) {
        const Result<ScanOutcome> outcome = scanRecords(file, kind, start, anyTest);
        FUZZ_CHECK(outcome.has_value());
        scanned = *outcome;
    };
    if (start < 0) {
        scan(test);
        FUZZ_CHECK(scanned.noPosition && !scanned.matched && !scanned.endOfFile);
    } else {
        const ScanOutcome walked = literalTextWalk(file, kind, start, fields, text);
        const bool endOfFileBefore = file.atEndOfFile();
        scan(test);
        checkSame(scanned, walked);
        const RecordTest plainTest = [&](const std::uint8_t* record) {
            return plainTextMatch(fields, record, text);
        };
        scan(plainTest);
        checkSame(scanned, walked);

        // Every match in one pass: what the walk finds when it is run again and again from each
        // match on (the first matches only, as each walk reads anew).
        constexpr std::size_t kMatches = 16;
        std::vector<std::int32_t> again;
        for (std::int32_t n = start; again.size() < kMatches;) {
            const Result<ScanOutcome> one = scanRecords(file, kind, n, test);
            FUZZ_CHECK(one.has_value());
            if (one->matched) {
                again.push_back(one->number);
            }
            if (!one->matched || one->endOfFile || one->noPosition || one->number >= last) {
                break;
            }
            n = one->number + 1;
        }
        std::vector<std::int32_t> all;
        FUZZ_CHECK(scanAllRecords(file, kind, start, test, [&](std::int32_t n) {
                       all.push_back(n);
                   }).has_value());
        if (all.size() > kMatches) {
            all.resize(kMatches);
        }
        FUZZ_CHECK(all == again);

        // The scan leaves the record file's position and end-of-file condition alone.
        FUZZ_CHECK(file.atEndOfFile() == endOfFileBefore);
        if (!walked.noPosition && walked.number < last) {
            std::vector<std::uint8_t> next(static_cast<std::size_t>(width));
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(width));
            FUZZ_CHECK(file.readRecord(kind, next).ok());
            FUZZ_CHECK(file.readAt(headerBytes(kind) + (walked.number + 1) * width, expected.data(),
                                   expected.size())
                           .has_value());
            FUZZ_CHECK(next == expected);
        }
    }

    // The number search. Near the end, the records in front of the body are whole zero records.
    const Result<std::int64_t> sized = file.size();
    FUZZ_CHECK(sized.has_value());
    const std::int64_t fileSize = *sized;
    const std::int32_t from = nearEnd ? std::int32_t(gapRecords) - 2 : 0;
    FUZZ_CHECK(from == 0 || headerBytes(kind) + from * width <= fileSize);
    const std::optional<std::int64_t> target =
        noNumber ? std::nullopt : std::optional<std::int64_t>(gapRecords + sought);
    checkSame(numberSearchOutcome(kind, fileSize, target),
              literalNumberWalk(file, kind, target, from));
    FUZZ_CHECK(file.closeAllFiles().ok());
    return 0;
}
