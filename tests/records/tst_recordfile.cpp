// The one open record file: positions, whole-record reads and writes, end of file, failures.

#include "records/filefixtures.h"
#include "records/recordfile.h"
#include "support/recordfileaccess.h"
#include "support/tempdir.h"

#include "platform/platform.h"

#include <doctest/doctest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

using namespace velmaro;
using namespace fixtures;
using testsupport::contains;

namespace {

const auto P = RecordKind::Player;
const auto T = RecordKind::Team;

// The system's words for the failure to open `path`, which leads nowhere. (Windows and Wine word
// it differently.)
std::string notFound([[maybe_unused]] const std::string& path) {
#ifdef _WIN32
    // Repeats the failing open so that the system sets its error anew; lastError has to be read
    // right after it, before another call can change it.
    REQUIRE(platform::openFile(path, platform::OpenRead) == platform::noFile);
    return platform::reason(platform::lastError());
#else
    // Only the beginning of the POSIX text for a missing path, enough for a search within the
    // message.
    return "No such file";
#endif
}

// Reads record `number` the way every screen does: position, seek, read into a fresh buffer.
struct ReadResult {
    Status status = Status::success();
    std::string bytes;
    bool endOfFile = false;
};

// The bytes and the end-of-file flag are filled in even if the seek or the read fails, so they
// mean something only when status is a success. Without a position nothing is touched in the file
// and bytes stays empty.
ReadResult readNumber(RecordFile& file, RecordKind kind, std::int32_t number) {
    ReadResult result;
    const auto position = RecordFile::recordPosition(kind, number);
    if (!position) {
        result.status = Status::failure("no position");
        return result;
    }
    // A read that left the tail of a short record alone would show as 0xEE where the tests expect
    // zeros.
    std::vector<std::uint8_t> buffer(std::size_t(widthOf(kind)), 0xEE); // not yet zero
    result.status = file.seekPosition(*position);
    if (result.status) {
        result.status = file.readRecord(kind, buffer);
    }
    result.bytes = asBytes(buffer);
    // Asked straight after the read, because the flag speaks of the latest read.
    result.endOfFile = file.atEndOfFile();
    return result;
}

// The counterpart of readNumber, seeking first so that earlier reads do not matter. The bytes go
// on at their own length, so they must be as long as the record is wide; writeRecord refuses a
// shorter buffer.
Status writeNumber(RecordFile& file, RecordKind kind, std::int32_t number,
                   const std::string& bytes) {
    const auto position = RecordFile::recordPosition(kind, number);
    if (!position) {
        return Status::failure("no position");
    }
    if (Status status = file.seekPosition(*position); !status) {
        return status;
    }
    // The span only looks into the string without copying it, which is enough because the string
    // outlives the call.
    return RecordFileTestAccess::writeRecord(
        file, kind,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size()));
}

// As a doctest fixture it is the base of each test case that names it, so every such test starts
// with its own temporary directory. Rows within one test share that directory and write the same
// file name over again.
struct Files {
    testsupport::TempDir dir;
    std::string pathOf(const std::string& name) const { return dir.file(name); }
    Files() { REQUIRE(dir.isValid()); }
};

} // namespace

// Positions count from 1, so player 0 behind a 666-byte header is at 667, and record n at 667 +
// 215 * n. The largest number is the last whose position fits a signed 32-bit integer: 667 + 215 *
// 9988292 = 2147483447, and one record more would pass 2147483647.
TEST_CASE("recordPosition") {
    struct Row {
        const char* name;
        RecordKind kind;
        int number;
        bool hasPosition;
        int position;
    };
    const std::vector<Row> rows = {
        {"player 0", P, 0, true, 667},
        {"player 1", P, 1, true, 882},
        {"player 3", P, 3, true, 1312},
        {"largest player", P, 9988292, true, 2147483447},
        {"player past the largest", P, 9988293, false, 0},
        {"player -1", P, -1, false, 0},
        {"player most negative", P, int(INT32_MIN), false, 0},
        {"player largest 32-bit", P, int(INT32_MAX), false, 0},
        {"team 0", T, 0, true, 4580},
        {"team 1", T, 1, true, 5356},
        {"largest team", T, 2767369, true, 2147482924},
        {"team past the largest", T, 2767370, false, 0},
        {"team -1", T, -1, false, 0},
        {"settings", RecordKind::Settings, 0, true, 1},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const auto result = RecordFile::recordPosition(row.kind, row.number);
        CHECK_EQ(result.has_value(), row.hasPosition);
        // CHECK goes on after a mismatch, so the optional is tested again before it is
        // dereferenced.
        if (row.hasPosition && result) {
            CHECK_EQ(*result, row.position);
        }
    }
}

// Record n is read from its offset, the next read goes on with record n + 1, and a write changes
// exactly the bytes of record n.
TEST_CASE_FIXTURE(Files, "reads and writes at the records' offsets") {
    struct Row {
        const char* name;
        RecordKind kind;
        int number;
        // Counted from 0, hence one less than the position that recordPosition gives for the same
        // record.
        int offset;
    };
    const std::vector<Row> rows = {
        {"player 0", P, 0, 666},  {"player 1", P, 1, 881}, {"player 2", P, 2, 1096},
        {"player 3", P, 3, 1311}, {"team 0", T, 0, 4579},  {"team 1", T, 1, 5355},
        {"team 2", T, 2, 6131},   {"team 3", T, 3, 6907},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const std::int64_t width = widthOf(row.kind);
        // Five records are enough for the highest row, number 3, to be followed by a whole record
        // 4, which the second read needs.
        const std::string original = patternBytes(headerOf(row.kind) + 5 * width, 7);
        const std::string path = pathOf("records.db1");
        REQUIRE(writeFile(path, original));

        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());
        const ReadResult read = readNumber(file, row.kind, row.number);
        REQUIRE(read.status.ok());
        CHECK_EQ(read.bytes, mid(original, row.offset, width));
        CHECK(!read.endOfFile);

        std::vector<std::uint8_t> next(static_cast<std::size_t>(width));
        // There is no seek before this read on purpose: it shows that reading a record leaves the
        // file at the start of the next.
        REQUIRE(file.readRecord(row.kind, next).ok());
        CHECK_EQ(asBytes(next), mid(original, row.offset + width, width));

        const std::string record = patternBytes(width, 99);
        // The two reads have moved on by two records, so the write depends on the seek that
        // writeNumber makes.
        REQUIRE(writeNumber(file, row.kind, row.number, record).ok());
        REQUIRE(file.closeAllFiles().ok());
        std::string expected = original;
        expected.replace(std::size_t(row.offset), std::size_t(width), record);
        // Comparing the whole file, not just the record, also catches a byte changed in the header
        // or in a neighbour.
        CHECK_EQ(readFile(path), expected);
    }
}

TEST_CASE_FIXTURE(Files, "end of file") {
    struct Row {
        const char* name;
        RecordKind kind;
        int fileSize;
        int number;
        int bytesFound; // of the record; the rest must read as zero
        bool endOfFile;
    };
    // The flag goes up when a read falls short, not when it reaches the last byte: with three
    // whole players, record 2 ends exactly at the end and leaves it down. In the partial row the
    // file has 1196 bytes and record 2 starts at 1096, so 100 bytes are found and 115 must be
    // zero.
    const std::vector<Row> rows = {
        {"empty file", P, 0, 0, 0, true},
        {"shorter than the header", P, 100, 0, 0, true},
        {"header only", P, 666, 0, 0, true},
        {"last of three, ending at the last byte", P, 666 + 3 * 215, 2, 215, false},
        {"first after three whole", P, 666 + 3 * 215, 3, 0, true},
        {"far beyond the end", P, 666 + 3 * 215, 1000, 0, true},
        {"partial last record", P, 666 + 2 * 215 + 100, 2, 100, true},
        {"whole record before a partial one", P, 666 + 2 * 215 + 100, 1, 215, false},
        {"one byte missing", P, 666 + 215 - 1, 0, 214, true},
        {"team: empty file", T, 0, 0, 0, true},
        {"team: last whole", T, 4579 + 2 * 776, 1, 776, false},
        {"team: after the last", T, 4579 + 2 * 776, 2, 0, true},
        {"team: partial", T, 4579 + 776 + 500, 1, 500, true},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const std::string content = patternBytes(row.fileSize, 3);
        const std::string path = pathOf("records.db1");
        REQUIRE(writeFile(path, content));
        const std::int64_t offset =
            headerOf(row.kind) + std::int64_t(row.number) * widthOf(row.kind);
        // The part that the file holds, brought to the full record width; whatever is missing must
        // come out as zeros.
        const std::string expected = sized(mid(content, offset, row.bytesFound), widthOf(row.kind));

        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());
        ReadResult read = readNumber(file, row.kind, row.number);
        REQUIRE(read.status.ok());
        CHECK_EQ(read.bytes, expected);
        CHECK_EQ(read.endOfFile, row.endOfFile);

        // The condition belongs to the latest read alone: the same after a read that ran off the
        // end and after one that got a whole record.
        for (std::int32_t before : {100000, 0}) {
            (void)readNumber(file, row.kind, before);
            read = readNumber(file, row.kind, row.number);
            CHECK_EQ(read.bytes, expected);
            CHECK_EQ(read.endOfFile, row.endOfFile);
        }
        REQUIRE(file.closeAllFiles().ok());
        // Reading beyond the end must not lengthen the file.
        CHECK_EQ(readFile(path), content);
    }
}

// Writing past the end lengthens the file to the end of the record; bytes that were there stay,
// and a gap reads as zero bytes.
TEST_CASE_FIXTURE(Files, "a write beyond the end") {
    struct Row {
        const char* name;
        RecordKind kind;
        int fileSize;
        int number;
    };
    const std::vector<Row> rows = {
        {"player 2 into an empty file", P, 0, 2},
        {"player 0 into an empty file", P, 0, 0},
        {"player 3 after a partial record", P, 666 + 215 + 100, 3},
        {"completing a partial record", P, 666 + 215 + 100, 1},
        {"appending after the last", P, 666 + 2 * 215, 2},
        {"team 2 into an empty file", T, 0, 2},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const std::string content = patternBytes(row.fileSize, 5);
        const std::string path = pathOf("records.db1");
        REQUIRE(writeFile(path, content));
        const std::string record = patternBytes(widthOf(row.kind), 11);

        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());
        REQUIRE(writeNumber(file, row.kind, row.number, record).ok());
        REQUIRE(file.closeAllFiles().ok());

        const std::int64_t offset =
            headerOf(row.kind) + std::int64_t(row.number) * widthOf(row.kind);
        // What stood before the record's start is kept and filled with zeros up to it. For player
        // 3 after 981 bytes the record starts at 1311, so 330 zeros come between. When a partial
        // record is completed, its 100 old bytes are cut off here because the new record covers
        // them.
        const std::string expected = sized(content.substr(0, std::size_t(offset)), offset) + record;
        const std::string written = readFile(path);
        CHECK_EQ(std::int64_t(written.size()), offset + widthOf(row.kind));
        CHECK_EQ(written, expected);
        // Spells out one case in plain numbers, independent of headerOf and widthOf: 666 + 3 * 215
        // = 1311 bytes, of which the first 1096 lie before record 2.
        if (row.fileSize == 0 && row.kind == P && row.number == 2) {
            CHECK_EQ(written.size(), 1311u);
            CHECK_EQ(written.substr(0, 1096), std::string(1096, '\0'));
        }
    }
}

// A write that the system cuts short puts back the bytes it overwrote and the old length.
#ifndef _WIN32 // the file size limit of a process is POSIX's (RLIMIT_FSIZE)
TEST_CASE_FIXTURE(Files, "a failed write leaves the file as it was") {
    struct Row {
        const char* name;
        int fileSize;
        int number;
        int sizeLimit;
    };
    const int whole2 = 666 + 2 * 215;
    // With whole2 = 1096, the third row has a file of 1156 bytes and a limit of 1246: the write
    // replaces 60 old bytes and adds 90 before it stops, so both contents and length must be
    // restored. In the last row record 5 starts at 1741, already past the limit of 1596.
    const std::vector<Row> rows = {
        {"no byte can be added", whole2, 2, whole2},
        {"only part of the record fits", whole2, 2, whole2 + 100},
        {"record over the partial end, part fits", whole2 + 60, 2, whole2 + 150},
        {"record far past the end", whole2, 5, whole2 + 500},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const std::string content = patternBytes(row.fileSize, 13);
        const std::string path = pathOf("players.db1");
        REQUIRE(writeFile(path, content));

        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());
        // Declared outside the block so that the result outlives the limit.
        Status status = Status::success();
        {
            // The limit holds for the whole process, so it is confined to a block around the one
            // write; closing, reading back and reporting happen after it.
            FileSizeLimit limit{rlim_t(row.sizeLimit)};
            REQUIRE(limit.ok());
            status = writeNumber(file, P, row.number, patternBytes(215, 17));
        }
        CHECK(!status.ok());
        CHECK_MESSAGE(contains(status.message(), path), status.message());
        REQUIRE(file.closeAllFiles().ok());
        CHECK_EQ(readFile(path), content);
    }
}
#endif

TEST_CASE_FIXTURE(Files, "a missing file is reported, not created") {
    const std::string path = pathOf("players.db1");
    RecordFile file;
    const Status status = file.openRecordFile(path, OpenMode::ExistingOnly);
    REQUIRE(!status.ok());
    // The message must name both the path and the system's reason. The extra parentheses are
    // needed because doctest does not accept a bare && in an assertion.
    CHECK_MESSAGE((contains(status.message(), path) && contains(status.message(), notFound(path))),
                  status.message());
    CHECK(!file.isOpen());
    CHECK(!testsupport::exists(path));
}

TEST_CASE_FIXTURE(Files, "a missing file is created empty when asked") {
    const std::string path = pathOf("re2vada.ini");
    RecordFile file;
    REQUIRE(file.openRecordFile(path, OpenMode::CreateIfMissing).ok());
    CHECK(file.isOpen());
    CHECK(!file.isReadOnly());
    REQUIRE(file.closeAllFiles().ok());
    // Looked up after closing: the file exists and holds no byte, so creating it writes no header.
    const auto info = platform::pathInfo(path);
    REQUIRE(info);
    CHECK_EQ(info->size, 0);
}

TEST_CASE_FIXTURE(Files, "a directory that does not exist") {
    // CreateIfMissing may create the file but not the directories above it, so both modes have to
    // fail alike.
    for (const OpenMode mode : {OpenMode::ExistingOnly, OpenMode::CreateIfMissing}) {
        CAPTURE(mode == OpenMode::ExistingOnly ? "existing only" : "create if missing");
        const std::string path = pathOf("no/such/dir/players.db1");
        RecordFile file;
        const Status status = file.openRecordFile(path, mode);
        REQUIRE(!status.ok());
        CHECK_MESSAGE(
            (contains(status.message(), path) && contains(status.message(), notFound(path))),
            status.message());
        CHECK(!file.isOpen());
        // Checks the topmost missing directory, which would be there if any part of the path had
        // been made.
        CHECK(!testsupport::exists(pathOf("no")));
    }
}

TEST_CASE_FIXTURE(Files, "a directory is no record file") {
    // The directory bears the name of a record file, so the path exists and only its type can make
    // the open fail.
    REQUIRE(platform::makeDirectory(pathOf("players.db1"), 0700) == 0);
    RecordFile file;
    const Status status = file.openRecordFile(pathOf("players.db1"));
    REQUIRE(!status.ok());
    CHECK_MESSAGE(contains(status.message(), pathOf("players.db1")), status.message());
    CHECK(!file.isOpen());
}

TEST_CASE_FIXTURE(Files, "a read-only file refuses writes") {
    const std::string content = patternBytes(666 + 2 * 215, 21);
    const std::string path = pathOf("players.db1");
    REQUIRE(writeFile(path, content));
    namespace fs = std::filesystem;
    // Built from char8_t so that the path is taken as UTF-8 on Windows too, where a plain char
    // string would go through the system's code page.
    const fs::path file8(std::u8string(path.begin(), path.end()));
    fs::permissions(file8, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Made writable again at the end, so that the temporary directory can go (Windows keeps a
    // read-only file).
    struct Writable {
        // This local is destroyed before the fixture that owns the temporary directory, also when
        // a REQUIRE leaves the test early or the test is skipped.
        fs::path path;
        ~Writable() { fs::permissions(path, fs::perms::owner_write, fs::perm_options::add); }
    } writableAgain{file8};
    // Tries whether the mode really stops this user; if the file opens for writing all the same,
    // the refusals below could not be seen.
    if (const platform::FileHandle probe = platform::openFile(path, platform::OpenReadWrite);
        probe != platform::noFile) {
        platform::closeFile(probe);
        // The superuser, and Wine run by it (which keeps the attribute as mode bits).
        MESSAGE("skipped: file modes do not stop this user from writing");
        return;
    }

    RecordFile file;
    // Opening succeeds without write permission; the file falls back to read-only, and isReadOnly
    // tells the caller.
    REQUIRE(file.openRecordFile(path).ok());
    CHECK(file.isReadOnly());
    const ReadResult read = readNumber(file, P, 1);
    REQUIRE(read.status.ok());
    CHECK_EQ(read.bytes, mid(content, 881, 215));

    // Record 0 lies within the two records of the file and record 5 past its end, so overwriting
    // and lengthening are both refused.
    for (int number : {0, 5}) {
        const Status status = writeNumber(file, P, number, patternBytes(215, 1));
        CHECK(!status.ok());
        CHECK_MESSAGE(contains(status.message(), path), status.message());
    }
    REQUIRE(file.closeAllFiles().ok());
    CHECK_EQ(readFile(path), content);
}

TEST_CASE_FIXTURE(Files, "one file open at a time") {
    const std::string first = pathOf("players.db1");
    const std::string second = pathOf("tmdata.db1");
    REQUIRE(writeFile(first, patternBytes(666 + 215, 1)));
    REQUIRE(writeFile(second, patternBytes(4579 + 776, 2)));

    RecordFile file;
    REQUIRE(file.openRecordFile(first).ok());
    // A second open must fail before it touches the first file, whose path and contents are
    // checked next.
    CHECK(!file.openRecordFile(second).ok());
    // Still the first file, unharmed.
    CHECK_EQ(file.path(), first);
    // The same size and seed give the same pattern again; cutting off the 666 header bytes leaves
    // exactly record 0.
    CHECK_EQ(readNumber(file, P, 0).bytes, patternBytes(666 + 215, 1).substr(666));

    REQUIRE(file.closeAllFiles().ok());
    REQUIRE(file.closeAllFiles().ok()); // nothing open: nothing to do
    REQUIRE(file.openRecordFile(second).ok());
    CHECK_EQ(readNumber(file, T, 0).bytes, patternBytes(4579 + 776, 2).substr(4579));
}

TEST_CASE_FIXTURE(Files, "misuse is reported, not crashed") {
    const std::string path = pathOf("players.db1");
    REQUIRE(writeFile(path, patternBytes(666 + 215, 1)));
    RecordFile file;
    std::vector<std::uint8_t> buffer(215, 0xEE);
    // No file is open yet, so both calls must return a failure instead of using a handle that is
    // not there.
    CHECK(!file.readRecord(P, buffer).ok());
    CHECK(!RecordFileTestAccess::writeRecord(file, P, buffer).ok());

    REQUIRE(file.openRecordFile(path).ok());
    // Positions count from 1, so 0 is already before the start of the file.
    CHECK(!file.seekPosition(0).ok());
    CHECK(!file.seekPosition(-5).ok());
    // One byte short of a player's 215, which has to be refused before the file is read or
    // written.
    std::vector<std::uint8_t> narrow(214, 0xEE);
    CHECK(!file.readRecord(P, narrow).ok());
    CHECK(!RecordFileTestAccess::writeRecord(file, P, narrow).ok());
    REQUIRE(file.closeAllFiles().ok());
    CHECK_EQ(readFile(path), patternBytes(666 + 215, 1));
}

TEST_CASE_FIXTURE(Files, "the file replaced since it was opened") {
    const std::string path = pathOf("players.db1");
    REQUIRE(writeFile(path, patternBytes(666 + 215, 1)));
    RecordFile file;
    REQUIRE(file.openRecordFile(path).ok());
    CHECK(file.checkStillAtPath().ok());

    // Moves the open file away, so nothing is left at its path and the first check after this
    // fails on an absent file.
    REQUIRE(platform::replaceFile(path, pathOf("moved.db1")) == 0);
    CHECK(!file.checkStillAtPath().ok());
    // The new file has the same size but is not the one held open, so finding a file of the right
    // name and length at the path must not be enough.
    REQUIRE(writeFile(path, patternBytes(666 + 215, 2))); // another file at the path
    CHECK(!file.checkStillAtPath().ok());
}
