// The block scanner must end exactly where the searches' record-by-record walk ends: the same
// record number, match and end-of-file condition, for the text walk and the number walk.

#include "records/charset.h"
#include "records/filefixtures.h"
#include "records/recordfile.h"
#include "records/scanner.h"
#include "support/tempdir.h"

#include "platform/fileio.h"
#include "platform/platform.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace velmaro;
using namespace fixtures;

namespace {

const auto P = RecordKind::Player;
const auto T = RecordKind::Team;

constexpr int kPlayersPerBlock = (1 << 20) / 215; // what the scanner reads at once
constexpr int kTeamsPerBlock = (1 << 20) / 776;

struct TextField {
    int offset;
    int width;
};

// The fields the text searches compare, as the record layouts give them.
std::vector<TextField> searchedFields(RecordKind kind) {
    if (kind == P) {
        return {{106, 35}, {4, 30}, {34, 35}, {69, 35}}; // club, first, last name, nationality
    }
    return {{4, 35}, {39, 35}}; // long and short team name
}

// The field that the test files put the sought name into: last name, short team name.
TextField nameField(RecordKind kind) {
    return kind == P ? TextField{34, 35} : TextField{39, 35};
}

std::string lowered(std::string bytes) {
    for (char& c : bytes) {
        c = char(charset::lowerByte(std::uint8_t(c)));
    }
    return bytes;
}

// The comparison as written: the first n stored bytes of each field (the whole field when n is
// larger), NUL bytes included, lower-cased, equal to the lower-cased search text.
bool textMatches(RecordKind kind, const std::string& record, const std::string& text) {
    bool matched = false;
    for (const TextField& field : searchedFields(kind)) {
        const std::string stored = mid(
            record, field.offset, std::min<std::int64_t>(std::int64_t(text.size()), field.width));
        matched = matched || lowered(stored) == lowered(text);
    }
    return matched;
}

std::string describe(const ScanOutcome& o) {
    return "record " + std::to_string(o.number) + (o.matched ? ", matched" : "") +
           (o.endOfFile ? ", end of file" : "") + (o.noPosition ? ", no position" : "") +
           (o.cancelled ? ", cancelled" : "");
}

// Reads record n with the record file's own operations.
std::string readOne(RecordFile& file, RecordKind kind, std::int32_t n, bool& endOfFile) {
    std::vector<std::uint8_t> buffer(std::size_t(widthOf(kind)));
    const auto position = RecordFile::recordPosition(kind, n);
    if (!position || !file.seekPosition(*position).ok() || !file.readRecord(kind, buffer).ok()) {
        FAIL("record " << n << " could not be read");
    }
    endOfFile = file.atEndOfFile();
    return asBytes(buffer);
}

// The text search's walk: from `start`, read record n, compare, then stop on a match or when the
// read did not get a whole record; a number without a position ends the walk on the number
// before it.
ScanOutcome literalTextWalk(RecordFile& file, RecordKind kind, std::int32_t start,
                            const std::string& text) {
    ScanOutcome outcome;
    for (std::int32_t n = start;; ++n) {
        if (!RecordFile::recordPosition(kind, n)) {
            outcome.number = n - 1;
            outcome.noPosition = true;
            return outcome;
        }
        bool endOfFile = false;
        const std::string record = readOne(file, kind, n, endOfFile);
        outcome.number = n;
        outcome.matched = textMatches(kind, record, text);
        outcome.endOfFile = endOfFile;
        if (outcome.matched || endOfFile) {
            return outcome;
        }
    }
}

// The number search's walk: from record 0 until the number equals the target or a read does not
// get a whole record.
ScanOutcome literalNumberWalk(RecordFile& file, RecordKind kind,
                              std::optional<std::int64_t> target) {
    ScanOutcome outcome;
    for (std::int32_t n = 0;; ++n) {
        if (!RecordFile::recordPosition(kind, n)) {
            outcome.number = n - 1;
            outcome.noPosition = true;
            return outcome;
        }
        bool endOfFile = false;
        (void)readOne(file, kind, n, endOfFile);
        outcome.number = n;
        outcome.matched = target && *target == n;
        outcome.endOfFile = endOfFile;
        if (outcome.matched || endOfFile) {
            return outcome;
        }
    }
}

std::span<const FieldSpec> searchFields(RecordKind kind) {
    return kind == P ? playerSearchFields() : teamSearchFields();
}

ScanOutcome blockScan(const RecordFile& file, RecordKind kind, std::int32_t start,
                      const std::string& text) {
    const TextPrefixTest test(searchFields(kind), text);
    const Result<ScanOutcome> outcome = scanRecords(file, kind, start, test);
    if (!outcome) {
        FAIL("scan failed: " << outcome.error().message());
    }
    return *outcome;
}

// The records the text search finds when it is run again and again from `start`, each time from
// the record after the one it found, walked record by record.
std::vector<int> literalRepeatedWalk(RecordFile& file, RecordKind kind, std::int32_t start,
                                     const std::string& text) {
    std::vector<int> found;
    for (std::int32_t n = start;;) {
        const ScanOutcome outcome = literalTextWalk(file, kind, n, text);
        if (outcome.matched) {
            found.push_back(outcome.number);
        }
        if (!outcome.matched || outcome.endOfFile || outcome.noPosition ||
            outcome.number >= largestRecordNumber(kind)) {
            return found;
        }
        n = outcome.number + 1;
    }
}

std::vector<int> allMatches(const RecordFile& file, RecordKind kind, std::int32_t start,
                            const std::string& text) {
    const TextPrefixTest test(searchFields(kind), text);
    std::vector<int> found;
    const Result<ScanOutcome> outcome =
        scanAllRecords(file, kind, start, test, [&](std::int32_t n) { found.push_back(n); });
    if (!outcome) {
        FAIL("scan failed: " << outcome.error().message());
    }
    return found;
}

// A record whose searched fields hold ordinary names and whose other bytes are arbitrary.
std::string plainRecord(RecordKind kind, int index) {
    std::string record = patternBytes(widthOf(kind), std::uint32_t(index) + 1000);
    const auto put = [&](TextField field, const std::string& text) {
        record.replace(std::size_t(field.offset), std::size_t(field.width),
                       sized(text, field.width));
    };
    if (kind == P) {
        put({4, 30}, "Ann");
        put({34, 35}, "Lee");
        put({69, 35}, "Land");
        put({106, 35}, "Town");
    } else {
        put({4, 35}, "Town United");
        put({39, 35}, "Town");
    }
    return record;
}

// A data file of `whole` records and `partial` bytes more (fewer when negative), with `name` in
// the name field of the records in `named` and, to catch a wrong offset, in its header.
std::string buildFile(RecordKind kind, int whole, int partial, const std::vector<int>& named,
                      const std::string& name) {
    std::string bytes = patternBytes(headerOf(kind), 1);
    for (int at : {0, 4, 34, 39, 106, int(headerOf(kind)) - 40}) {
        bytes.replace(std::size_t(at), name.size(), name);
    }
    const TextField field = nameField(kind);
    const int records = whole + (partial > 0 ? 1 : 0);
    bytes.reserve(bytes.size() + std::size_t(records * widthOf(kind)));
    for (int i = 0; i < records; ++i) {
        std::string record = plainRecord(kind, i);
        if (std::find(named.begin(), named.end(), i) != named.end()) {
            record.replace(std::size_t(field.offset), std::size_t(field.width),
                           sized(name, field.width));
        }
        bytes += record;
    }
    bytes.resize(std::size_t(headerOf(kind) + std::int64_t(whole) * widthOf(kind) + partial));
    return bytes;
}

struct TextRow {
    const char* name;
    RecordKind kind;
    int whole;
    int partial;
    std::vector<int> named;
    std::string sought; // the name put into the records of `named`
    int start;
    std::string text;
    int number;
    bool matched;
    bool endOfFile;
};

std::vector<TextRow> textRows() {
    const std::string muller("M\xFCller");
    const std::string full(35, 'Q'); // fills the field: no NUL
    const int pb = kPlayersPerBlock;
    const int tb = kTeamsPerBlock;
    return {
        {"empty file", P, 0, -666, {}, muller, 0, "m\xFCl", 0, false, true},
        {"empty file, empty text", P, 0, -666, {}, muller, 0, "", 0, true, true},
        {"shorter than the header", P, 0, -566, {}, muller, 0, "m\xFCl", 0, false, true},
        {"header only, name in it", P, 0, 0, {}, muller, 0, "m\xFCl", 0, false, true},
        {"first record", P, 5, 0, {0}, muller, 0, "m\xFCl", 0, true, false},
        {"middle record", P, 10, 0, {4, 7}, muller, 0, "M\xDCL", 4, true, false},
        {"next after a match", P, 10, 0, {4, 7}, muller, 5, "m\xFCller", 7, true, false},
        {"start on a match", P, 10, 0, {4, 7}, muller, 4, "m\xFC", 4, true, false},
        {"last whole record", P, 10, 0, {9}, muller, 0, "m\xFCl", 9, true, false},
        {"no match, file ends on a record", P, 10, 0, {}, muller, 0, "m\xFCl", 10, false, true},
        {"no match, partial last record", P, 10, 100, {}, muller, 0, "m\xFCl", 10, false, true},
        {"match in the partial last record", P, 10, 100, {10}, muller, 0, "m\xFCl", 10, true, true},
        {"name cut by the end of the file", P, 10, 36, {10}, muller, 0, "m\xFCl", 10, false, true},
        {"what is left of a cut name", P, 10, 36, {10}, muller, 0, "m\xFC", 10, true, true},
        {"start beyond the end", P, 3, 0, {}, muller, 8, "m\xFCl", 8, false, true},
        {"start beyond the end, empty text", P, 3, 0, {}, muller, 8, "", 8, true, true},
        {"empty text matches where it starts", P, 10, 0, {}, muller, 3, "", 3, true, false},
        {"longer than the stored text", P, 10, 0, {2}, muller, 0, "m\xFCllerson", 10, false, true},
        {"whole full-width name", P, 10, 0, {6}, full, 0, full, 6, true, false},
        // The byte after the last name is the first of the nationality, "Land": a comparison
        // that ran past the field would match.
        {"longer than the field", P, 10, 0, {6}, full, 0, full + "L", 10, false, true},
        {"8-bit capital matched by lower case",
         P,
         10,
         0,
         {3},
         "\x8A"
         "arovic",
         0,
         "\x9A"
         "AR",
         3,
         true,
         false},

        // Across the scanner's blocks.
        {"last of the first block",
         P,
         2 * pb + 3,
         0,
         {pb - 1},
         muller,
         0,
         "m\xFCl",
         pb - 1,
         true,
         false},
        {"first of the second block", P, 2 * pb + 3, 0, {pb}, muller, 0, "m\xFCl", pb, true, false},
        {"last record after full blocks",
         P,
         2 * pb + 3,
         0,
         {2 * pb + 2},
         muller,
         0,
         "m\xFCl",
         2 * pb + 2,
         true,
         false},
        {"partial record after full blocks",
         P,
         2 * pb,
         50,
         {2 * pb},
         muller,
         0,
         "m\xFCl",
         2 * pb,
         true,
         true},
        {"no match over several blocks",
         P,
         2 * pb + 3,
         0,
         {},
         muller,
         0,
         "m\xFCl",
         2 * pb + 3,
         false,
         true},
        {"start inside a block",
         P,
         2 * pb + 3,
         0,
         {50, pb + 50},
         muller,
         100,
         "m\xFCl",
         pb + 50,
         true,
         false},

        {"team: empty file", T, 0, -4579, {}, muller, 0, "m\xFCl", 0, false, true},
        {"team: short name", T, 4, 0, {2}, muller, 0, "M\xDC", 2, true, false},
        {"team: long name", T, 4, 0, {}, muller, 1, "TOWN u", 1, true, false},
        {"team: partial", T, 4, 100, {4}, muller, 0, "m\xFCl", 4, true, true},
        {"team: second block", T, 2 * tb + 1, 0, {tb}, muller, 0, "m\xFCl", tb, true, false},
        {"team: no match", T, 2 * tb + 1, 0, {}, muller, 0, "m\xFCl", 2 * tb + 1, false, true},
    };
}

struct Files {
    testsupport::TempDir dir;
    std::string pathOf(const std::string& name) const { return dir.file(name); }
    Files() { REQUIRE(dir.isValid()); }
};

} // namespace

TEST_CASE_FIXTURE(Files, "the text walk") {
    for (const TextRow& row : textRows()) {
        CAPTURE(row.name);
        const std::string path = pathOf("records.db1");
        REQUIRE(
            writeFile(path, buildFile(row.kind, row.whole, row.partial, row.named, row.sought)));
        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());

        ScanOutcome expected;
        expected.number = row.number;
        expected.matched = row.matched;
        expected.endOfFile = row.endOfFile;
        CHECK_EQ(describe(literalTextWalk(file, row.kind, row.start, row.text)),
                 describe(expected));
        CHECK_EQ(describe(blockScan(file, row.kind, row.start, row.text)), describe(expected));
    }
}

TEST_CASE_FIXTURE(Files, "the number walk") {
    for (RecordKind kind : {P, T}) {
        const std::int64_t header = headerOf(kind);
        const std::int64_t width = widthOf(kind);
        const std::int64_t sizes[] = {0,
                                      100,
                                      header,
                                      header + 1,
                                      header + 3 * width,
                                      header + 3 * width + 1,
                                      header + 4 * width - 1};
        const std::optional<std::int64_t> targets[] = {0, 1, 2, 3, 4, 10, -1, std::nullopt};
        for (std::int64_t size : sizes) {
            for (const auto& target : targets) {
                CAPTURE(kind == P ? "player" : "team");
                CAPTURE(size);
                CAPTURE(target ? std::to_string(*target) : std::string("no number"));
                const std::string path = pathOf("records.db1");
                REQUIRE(writeFile(path, patternBytes(size, 4)));
                RecordFile file;
                REQUIRE(file.openRecordFile(path).ok());
                CHECK_EQ(describe(numberSearchOutcome(kind, size, target)),
                         describe(literalNumberWalk(file, kind, target)));
            }
        }
    }
}

// Files that reach the largest record number with a position (sparse, so they take no room).
TEST_CASE_FIXTURE(Files, "the walks at the last position") {
    struct Case {
        const char* name;
        bool lastIsWhole;
        bool nameInLast;
    };
    const Case cases[] = {{"every numbered record whole", true, false},
                          {"match in the last numbered record", true, true},
                          {"last numbered record not whole", false, false}};
    for (RecordKind kind : {P, T}) {
        for (const Case& c : cases) {
            CAPTURE(kind == P ? "player" : "team");
            CAPTURE(c.name);
            const bool lastIsWhole = c.lastIsWhole;
            const bool nameInLast = c.nameInLast;
            const std::int32_t last = largestRecordNumber(kind);
            REQUIRE(RecordFile::recordPosition(kind, last).has_value());
            REQUIRE(!RecordFile::recordPosition(kind, last + 1).has_value());
            const std::int64_t lastOffset = headerOf(kind) + std::int64_t(last) * widthOf(kind);
            const std::int64_t size =
                lastOffset + (lastIsWhole ? widthOf(kind) : widthOf(kind) - 1);

            const std::string path = pathOf("records.db1");
            {
                platform::FileIo& io = platform::fileIo();
                const platform::FileHandle out =
                    io.open(path.c_str(), platform::OpenWrite | platform::OpenCreate, 0666);
                REQUIRE(out != platform::noFile);
                REQUIRE(io.ftruncate(out, size) == 0);
                if (nameInLast) {
                    REQUIRE(io.pwrite(out, "Zed", 3, lastOffset + nameField(kind).offset) == 3);
                }
                REQUIRE(platform::closeFile(out) == 0);
            }
            RecordFile file;
            REQUIRE(file.openRecordFile(path).ok());

            const std::string text("zed");
            const ScanOutcome walked = literalTextWalk(file, kind, last - 2, text);
            CHECK_EQ(describe(blockScan(file, kind, last - 2, text)), describe(walked));
            CHECK_EQ(walked.number, last);
            CHECK_EQ(walked.matched, nameInLast);
            CHECK_EQ(walked.endOfFile, !lastIsWhole);
            CHECK_EQ(walked.noPosition, lastIsWhole && !nameInLast);

            // The number search, from the size alone: the last number is found; beyond it
            // nothing.
            const ScanOutcome found = numberSearchOutcome(kind, size, last);
            CHECK_EQ(describe(found),
                     describe(ScanOutcome{last, true, !lastIsWhole, false, false}));
            const ScanOutcome beyond = numberSearchOutcome(kind, size, std::int64_t(last) + 1);
            CHECK_EQ(describe(beyond),
                     describe(ScanOutcome{last, false, !lastIsWhole, lastIsWhole, false}));
            REQUIRE(file.closeAllFiles().ok());
            REQUIRE(platform::removeFile(path) == 0);
        }
    }
}

TEST_CASE_FIXTURE(Files, "progress and cancel") {
    const int whole = 3 * kPlayersPerBlock;
    const std::string path = pathOf("players.db1");
    REQUIRE(writeFile(path, buildFile(P, whole, 0, {}, "Nobody")));
    RecordFile file;
    REQUIRE(file.openRecordFile(path).ok());
    const TextPrefixTest test(playerSearchFields(), "zzz");

    // Told after every block, with the same total; the outcome is the walk's.
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    Result<ScanOutcome> scanned =
        scanRecords(file, P, 10, test, [&](std::int64_t examined, std::int64_t total) {
            calls.emplace_back(examined, total);
            return true;
        });
    REQUIRE(scanned.has_value());
    ScanOutcome outcome = *scanned;
    CHECK_EQ(describe(outcome), describe(literalTextWalk(file, P, 10, "zzz")));
    CHECK(calls.size() >= 2);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        CHECK_EQ(calls[i].second, std::int64_t(whole + 1 - 10));
        CHECK(calls[i].first > (i == 0 ? 0 : calls[i - 1].first));
        CHECK(calls[i].first <= calls[i].second);
    }

    // Cancelled after the first block: it stops on the first record not yet examined.
    scanned = scanRecords(file, P, 0, test, [](std::int64_t, std::int64_t) { return false; });
    REQUIRE(scanned.has_value());
    outcome = *scanned;
    CHECK(outcome.cancelled);
    CHECK((!outcome.matched && !outcome.endOfFile));
    CHECK_EQ(outcome.number, kPlayersPerBlock);
}

#ifndef _WIN32
namespace {

// Bytes this process has read from files so far (rchar of /proc/self/io, which only Linux has).
std::int64_t bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    for (std::string line; std::getline(io, line);) {
        if (line.starts_with("rchar:")) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

} // namespace
#endif

// The records found by the walk run again and again from each match on, as `find` lists them:
// the same as walking record by record, and read in one pass, however many records match.
TEST_CASE_FIXTURE(Files, "every match in one pass") {
    std::vector<TextRow> rows = textRows();
    const int pb = kPlayersPerBlock;
    rows.push_back({"empty text, every record over several blocks",
                    P,
                    2 * pb + 3,
                    50,
                    {},
                    "Lee",
                    0,
                    "",
                    0,
                    true,
                    false});
    rows.push_back(
        {"every record over several blocks", P, 2 * pb + 3, 0, {}, "Lee", 0, "an", 0, true, false});
    for (const TextRow& row : rows) {
        CAPTURE(row.name);
        const std::string path = pathOf("records.db1");
        const std::string bytes =
            buildFile(row.kind, row.whole, row.partial, row.named, row.sought);
        REQUIRE(writeFile(path, bytes));
        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());

        const std::vector<int> expected = literalRepeatedWalk(file, row.kind, row.start, row.text);
#ifndef _WIN32
        const std::int64_t before = bytesReadSoFar();
#endif
        CHECK_EQ(allMatches(file, row.kind, row.start, row.text), expected);
#ifndef _WIN32
        const std::int64_t read = bytesReadSoFar() - before;
        CHECK(before >= 0);
        // (What /proc/self/io gave the first time counts as read too.)
        CHECK_MESSAGE(read <= std::int64_t(bytes.size()) + 4096,
                      read << " bytes read from a file of " << bytes.size());
#endif
    }
}
