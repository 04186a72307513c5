// The export and import library as a window calls it: reading CSV, progress and cancel.

#include "exchange/csv.h"
#include "exchange/transfer.h"
#include "records/fieldrules.h"
#include "records/recordfile.h"
#include "support/files.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include "platform/platform.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

using namespace velmaro;
using namespace velmaro::exchange;
using namespace testsupport;

namespace {

class StringOutput : public Output {
public:
    Status write(std::string_view text) override {
        text_ += text;
        return Status::success();
    }
    std::string text_;
};

// A stream of the C library that reads `text`: a file of its own in a temporary directory
// (Windows has no fmemopen).
class TextStream {
public:
    explicit TextStream(std::string_view text) {
        if (dir_.isValid() && writeFile(dir_.file("text"), text)) {
            stream_ = platform::openStream(dir_.file("text"), "rb");
        }
    }
    ~TextStream() {
        if (stream_) {
            std::fclose(stream_);
        }
    }
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    std::FILE* get() const { return stream_; }

private:
    TempDir dir_;
    std::FILE* stream_ = nullptr;
};

using Rows = std::vector<std::vector<std::string>>;

Rows readAll(std::string_view text, Status* status = nullptr) {
    const TextStream stream(text);
    Rows rows;
    if (!stream.get()) {
        return rows;
    }
    CsvReader reader(stream.get(), "t.csv");
    std::vector<std::string> cells;
    while (reader.next(cells)) {
        rows.push_back(cells);
    }
    if (status) {
        *status = reader.status();
    }
    return rows;
}

// The same through the reader that keeps many records' cells end to end, with each record's
// line.
Rows readAllFlat(std::string_view text, Status* status, std::vector<std::int64_t>& lines) {
    const TextStream stream(text);
    Rows rows;
    CsvReader reader(stream.get(), "t.csv");
    CsvCells cells;
    std::vector<std::size_t> ends;
    while (reader.next(cells)) {
        ends.push_back(cells.spans.size());
        lines.push_back(reader.line());
    }
    for (std::size_t r = 0, cell = 0; r < ends.size(); ++r) {
        rows.emplace_back();
        for (; cell < ends[r]; ++cell) {
            const CsvCells::Span span = cells.spans[cell];
            rows.back().push_back(cells.text.substr(span.begin, span.end - span.begin));
        }
    }
    *status = reader.status();
    return rows;
}

struct Files {
    TempDir dir;
    Files() { REQUIRE(dir.isValid()); }
};

} // namespace

// What a spreadsheet program may write, read back cell for cell.
TEST_CASE("CSV reading") {
    struct Row {
        const char* name;
        std::string text;
        int rows;
        int row;
        int cell;
        std::string value;
    };
    const std::vector<Row> rows = {
        {"plain, no last line end", "a,b\n1,2", 2, 1, 1, "2"},
        {"CR LF", "a,b\r\n1,2\r\n", 2, 1, 0, "1"},
        {"quoted comma", "a\n\"x,y\"\n", 2, 1, 0, "x,y"},
        {"doubled quote", "a\n\"say \"\"hi\"\"\"\n", 2, 1, 0, "say \"hi\""},
        {"line break in quotes", "a,b\r\n\"1\r\n2\",3\r\n", 2, 1, 0, "1\r\n2"},
        {"empty cells", "a,b,c\n,,\n", 2, 1, 2, ""},
        {"byte-order mark", "\xEF\xBB\xBFrecord\n1\n", 2, 0, 0, "record"},
        {"empty quoted", "a,b\n\"\",x\n", 2, 1, 0, ""},
        {"carriage return inside a cell", "a,b\nx\ry,z\r\r\n", 2, 1, 1, "z\r"},
        {"empty line", "a\n\nb\n", 3, 1, 0, ""},
        {"a line longer than the reader's buffer", "a,b\n1," + std::string(300000, 'x') + "\n2,3\n",
         3, 2, 1, "3"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        Status status = Status::success();
        const Rows read = readAll(row.text, &status);
        CHECK_MESSAGE(status.ok(), status.message());
        REQUIRE_EQ(int(read.size()), row.rows);
        CHECK_EQ(read[std::size_t(row.row)][std::size_t(row.cell)], row.value);
        std::vector<std::int64_t> lines;
        CHECK(readAllFlat(row.text, &status, lines) == read);
        CHECK(status.ok());
    }
    // Both readers give the same cells, lines and refusals for a mix of lines read whole and
    // lines read a character at a time.
    for (const std::string& text :
         {std::string("a,b\r\n1,\"x\r\ny\"\r\n2,3\r\n\"4\",5\n6,7"), std::string("a\n1\nx\"y\n2\n"),
          std::string("a\n1\n\"open\n2\n")}) {
        CAPTURE(text);
        Status plain = Status::success();
        Status flat = Status::success();
        const Rows read = readAll(text, &plain);
        std::vector<std::int64_t> lines;
        CHECK(readAllFlat(text, &flat, lines) == read);
        CHECK_EQ(flat.message(), plain.message());
    }
    std::vector<std::int64_t> lines;
    Status status = Status::success();
    (void)readAllFlat("a,b\r\n1,\"x\r\ny\"\r\n2,3\r\n", &status, lines);
    CHECK(lines == std::vector<std::int64_t>{1, 2, 4});
}

// The export writes for every field what the field rules show, whatever the bytes: random records
// (every byte value, NUL anywhere) read back through the CSV reader cell for cell.
TEST_CASE_FIXTURE(Files, "the export shows the field texts") {
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        CAPTURE(kind == RecordKind::Player ? "players" : "teams");
        const std::string path = dir.file("data.db1");
        const int count = 300;
        std::string bytes(std::size_t(headerBytes(kind)), '\0');
        std::uint32_t x = 12345;
        for (int i = 0; i < count * int(recordWidth(kind)); ++i) {
            x = x * 1664525u + 1013904223u;
            const std::uint8_t b = std::uint8_t(x >> 24);
            bytes.push_back(char(b < 24 ? 0 : b)); // NUL bytes often enough to end texts
        }
        REQUIRE(writeFile(path, bytes));
        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());
        StringOutput out;
        REQUIRE(exportRecords(file, kind, {}, out).has_value());
        const Rows rows = readAll(out.text_);
        REQUIRE_EQ(int(rows.size()), count + 1);
        for (int n = 0; n < count; ++n) {
            const auto* record = reinterpret_cast<const std::uint8_t*>(bytes.data()) +
                                 headerBytes(kind) + std::int64_t(recordWidth(kind)) * n;
            const std::vector<std::string>& row = rows[std::size_t(n) + 1];
            CHECK_EQ(row[0], std::to_string(n));
            std::size_t column = 1;
            for (const FieldSpec& field : fieldsOf(kind)) {
                CHECK_EQ(row[column++], fieldText(field, {record, recordWidth(kind)}));
            }
        }
        // And the import of that export finds every cell equal to what its field shows (control
        // characters in the texts included, which a changed cell could not hold).
        const TextStream stream(out.text_);
        REQUIRE(stream.get());
        CsvReader reader(stream.get(), "random.csv");
        const auto plan = planImport(file, kind, reader);
        REQUIRE(plan.has_value());
        CHECK(plan->refusals.empty());
        CHECK(plan->change.writes.empty());
        CHECK_EQ(plan->unchanged, count);
    }
}

// The rows of a large import are read on one thread and compared on either: whichever compares
// a row, the plan is the same, row for row, with every refusal on its line.
TEST_CASE_FIXTURE(Files, "a large import is planned row for row") {
    const std::string path = dir.file("players.db1");
    const int count = 40000;
    REQUIRE(writeFile(path, dataFile(samplePlayers(count))));
    RecordFile file;
    REQUIRE(file.openRecordFile(path).ok());

    // caps stays for every fifth record and changes for the others; goals changes for every
    // third; record 7919's caps can not be stored; the last two rows are a second row for record
    // 5 and a row with too few cells.
    std::string csv = "record,caps,goals\n";
    std::vector<int> caps(count);
    std::vector<int> goals(count, 3);
    for (int n = 0; n < count; ++n) {
        caps[std::size_t(n)] = n % 5 == 0 ? n % 256 : (n + 1) % 256;
        goals[std::size_t(n)] = n % 3 == 0 ? 9 : 3;
        csv += std::to_string(n) + "," +
               (n == 7919 ? "300" : std::to_string(caps[std::size_t(n)])) + "," +
               std::to_string(goals[std::size_t(n)]) + "\n";
    }
    csv += "5,1,1\n7,1\n";
    for (const bool withBadRows : {true, false}) {
        CAPTURE(withBadRows);
        std::string text = csv;
        if (!withBadRows) {
            text = csv.substr(0, csv.find("5,1,1\n"));
            const std::string bad = "7919,300,";
            text.replace(text.find(bad), bad.size() - 1, "7919,0");
            caps[7919] = 0;
        }
        const TextStream stream(text);
        REQUIRE(stream.get());
        CsvReader reader(stream.get(), "big.csv");
        int told = 0;
        bool allAsPlanned = true;
        const auto plan =
            planImport(file, RecordKind::Player, reader, std::int64_t(text.size()), {},
                       [&](const RecordDifference& difference) {
                           ++told;
                           const std::size_t n = std::size_t(difference.number);
                           for (const FieldDifference& field : difference.fields) {
                               const std::string name(field.field->name);
                               allAsPlanned =
                                   allAsPlanned &&
                                   ((name == "caps" && field.after == std::to_string(caps[n])) ||
                                    (name == "goals" && field.after == std::to_string(goals[n])));
                           }
                       });
        REQUIRE(plan.has_value());
        CHECK(allAsPlanned);
        int unchanged = 0;
        for (int n = 0; n < count; ++n) {
            unchanged += n % 5 == 0 && n % 3 != 0 && n != 7919 ? 1 : 0;
        }
        if (withBadRows) {
            REQUIRE_EQ(plan->refusals.size(), std::size_t(3));
            CHECK_EQ(plan->refusals[0].line, 7921);
            CHECK_EQ(plan->refusals[0].column, "caps");
            CHECK_EQ(plan->refusals[1].line, count + 2);
            CHECK_EQ(plan->refusals[2].line, count + 3);
            CHECK_EQ(plan->rows, count + 2);
        } else {
            CHECK(plan->refusals.empty());
            CHECK_EQ(plan->rows, count);
            CHECK_EQ(plan->change.size(), std::size_t(count - unchanged));
        }
        CHECK_EQ(plan->unchanged, unchanged);
        CHECK_EQ(told, count - unchanged - (withBadRows ? 1 : 0));
    }
}

// A cancelled export stops after a block; a cancelled import plans no write. Progress counts up to
// the whole.
TEST_CASE_FIXTURE(Files, "progress and cancel") {
    const std::string path = dir.file("players.db1");
    const int count = 3 * ((1 << 20) / 215) + 5;
    REQUIRE(writeFile(path, dataFile(samplePlayers(count))));
    RecordFile file;
    REQUIRE(file.openRecordFile(path).ok());

    StringOutput full;
    std::vector<std::int64_t> seen;
    const auto all = exportRecords(file, RecordKind::Player, {}, full,
                                   [&](std::int64_t done, std::int64_t total) {
                                       seen.push_back(done);
                                       return total == count;
                                   });
    REQUIRE(all.has_value());
    CHECK_EQ(all->records, count);
    CHECK(!all->cancelled);
    REQUIRE_EQ(seen.size(), std::size_t(4)); // three whole blocks and a part
    CHECK_EQ(seen.back(), count);

    StringOutput part;
    const auto cancelled = exportRecords(file, RecordKind::Player, {}, part,
                                         [](std::int64_t, std::int64_t) { return false; });
    REQUIRE((cancelled.has_value() && cancelled->cancelled));
    CHECK(cancelled->records < count);

    // An import that changes every record, cancelled at its first report.
    std::string csv = "record,caps\n";
    for (int n = 0; n < count; ++n) {
        csv += std::to_string(n) + ",200\n";
    }
    {
        const TextStream stream(csv);
        REQUIRE(stream.get());
        CsvReader reader(stream.get(), "all.csv");
        const auto plan = planImport(file, RecordKind::Player, reader, std::int64_t(csv.size()),
                                     [](std::int64_t, std::int64_t) { return false; });
        REQUIRE(plan.has_value());
        CHECK(plan->cancelled);
    }

    const TextStream stream(csv);
    REQUIRE(stream.get());
    CsvReader again(stream.get(), "all.csv");
    const auto whole = planImport(file, RecordKind::Player, again, std::int64_t(csv.size()));
    REQUIRE((whole.has_value() && !whole->cancelled));
    int unchanged = 0; // the sample players' caps are their number, cut to a byte
    for (int n = 0; n < count; ++n) {
        unchanged += std::uint8_t(n) == 200 ? 1 : 0;
    }
    CHECK_EQ(whole->change.size(), std::size_t(count - unchanged));
    CHECK_EQ(whole->unchanged, unchanged);
}

// An export into a path keeps what the path is: a regular file (or a new one) is replaced whole,
// a symbolic link stays a link and the file it names gets the export, a pipe stays a pipe and gets
// the export written into it; a data file, also behind a link, is refused.
TEST_CASE_FIXTURE(Files, "an export keeps what the path is") {
    const std::string data = dir.file("players.db1");
    REQUIRE(writeFile(data, dataFile(samplePlayers(20))));
    RecordFile file;
    REQUIRE(file.openRecordFile(data).ok());
    StringOutput expected;
    REQUIRE(exportRecords(file, RecordKind::Player, {}, expected).has_value());
    const std::string csv = expected.text_;
    const std::string keep[] = {data};
    const auto exportTo = [&](const std::string& path) {
        return exportToFile(file, RecordKind::Player, {}, path, keep);
    };
    REQUIRE(platform::makeDirectory(dir.file("sub"), 0700) == 0);

    // A regular file and a new one.
    const std::string regular = dir.file("sub/old.csv");
    REQUIRE(writeFile(regular, "old"));
    CHECK(exportTo(regular).has_value());
    CHECK_EQ(readFile(regular), csv);
    CHECK(exportTo(dir.file("new.csv")).has_value());
    CHECK_EQ(readFile(dir.file("new.csv")), csv);

#ifndef _WIN32 // symbolic links need a privilege on Windows, and pipes are no files there
    namespace fs = std::filesystem;
    const auto isLink = [](const std::string& path) {
        const auto info = platform::linkInfo(path);
        return info && info->type == platform::FileType::Symlink;
    };

    // Links, relative and through another link, to an old file and to none yet.
    const std::string target = dir.file("sub/target.csv");
    REQUIRE(writeFile(target, "old"));
    const std::string link = dir.file("link.csv");
    const std::string chain = dir.file("chain.csv");
    fs::create_symlink("sub/target.csv", link);
    fs::create_symlink("link.csv", chain);
    CHECK(exportTo(chain).has_value());
    CHECK((isLink(chain) && isLink(link)));
    CHECK_EQ(readFile(target), csv);
    const std::string dangling = dir.file("dangling.csv");
    fs::create_symlink(dir.file("sub/later.csv"), dangling);
    CHECK(exportTo(dangling).has_value());
    CHECK(isLink(dangling));
    CHECK_EQ(readFile(dir.file("sub/later.csv")), csv);

    // A pipe, with its reader waiting (the small export fits into the pipe's buffer).
    const std::string fifo = dir.file("pipe");
    REQUIRE_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    REQUIRE(reader >= 0);
    const auto piped = exportTo(fifo);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, std::size_t(n));
    }
    ::close(reader);
    CHECK(piped.has_value());
    CHECK_EQ(got, csv);
    const auto pipeInfo = platform::linkInfo(fifo);
    CHECK((pipeInfo && pipeInfo->type == platform::FileType::Fifo));

    // Refused: the data file behind a link.
    const std::string dataLink = dir.file("data.csv");
    fs::create_symlink(data, dataLink);
    const std::string before = readFile(data);
    const auto refused = exportTo(dataLink);
    REQUIRE(!refused.has_value());
    CHECK(contains(refused.error().message(), "it is the data file players.db1"));
    CHECK_EQ(readFile(data), before);
#endif

    // Refused: a directory.
    const auto directory = exportTo(dir.file("sub"));
    REQUIRE(!directory.has_value());
    CHECK(contains(directory.error().message(), "it is a directory"));
    const auto sub = platform::pathInfo(dir.file("sub"));
    CHECK((sub && sub->type == platform::FileType::Directory));
}

#ifndef _WIN32 // device nodes are POSIX's
// A character device stays one: the export goes into it (here a null device of the test's own,
// never the system's /dev/null).
TEST_CASE_FIXTURE(Files, "an export into a character device") {
    const std::string data = dir.file("players.db1");
    REQUIRE(writeFile(data, dataFile(samplePlayers(3))));
    RecordFile file;
    REQUIRE(file.openRecordFile(data).ok());
    const std::string null = dir.file("null");
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        MESSAGE("skipped: no device node can be made here (not root)");
        return;
    }
    const int probe = ::open(null.c_str(), O_WRONLY);
    if (probe < 0) {
        MESSAGE("skipped: device nodes can not be opened here (a nodev file system)");
        return;
    }
    ::close(probe);
    const std::string keep[] = {data};
    CHECK(exportToFile(file, RecordKind::Player, {}, null, keep).has_value());
    const auto info = platform::linkInfo(null);
    CHECK((info && info->type == platform::FileType::CharDevice));
}
#endif

// A header of many thousands of cells (a damaged file): each column is refused once, a repeated
// one as repeated, and the first few of each kind are kept to be told. (Comparing each cell with
// every earlier one took about half a minute for this header; the check now looks each name up
// once. Its speed is not timed here.)
TEST_CASE_FIXTURE(Files, "a wide header is checked column by column") {
    const std::string path = dir.file("players.db1");
    REQUIRE(writeFile(path, dataFile(samplePlayers(2))));
    RecordFile file;
    REQUIRE(file.openRecordFile(path).ok());
    const int columns = 100'000;
    std::string csv = "record";
    for (int i = 0; i < columns; ++i) {
        csv += ",c" + std::to_string(i);
    }
    csv += ",c77\n";
    const TextStream stream(csv);
    REQUIRE(stream.get());
    CsvReader reader(stream.get(), "wide.csv");
    const auto plan = planImport(file, RecordKind::Player, reader);
    REQUIRE(plan.has_value());
    CHECK_EQ(plan->problems, columns + 1);
    REQUIRE_EQ(plan->refusals.size(), std::size_t(ImportPlan::kShownOfAKind + 1));
    CHECK_EQ(plan->refusals.front().column, std::string("c0"));
    CHECK_EQ(plan->refusals.back().column, std::string("c77"));
    const std::vector<std::string> lines = refusalLines(*plan, "wide.csv");
    REQUIRE_EQ(lines.size(), std::size_t(5));
    CHECK_EQ(lines[3], "wide.csv: and 99,997 more columns refused for the same reason.");
    CHECK_EQ(plan->refusals.back().reason,
             std::string("the header row names this column more than once."));
}

namespace {

// The rows of `bytes` read with `options`, through both ways of reading (each record's own
// strings, and many records end to end), which must agree; and how the reader read them.
Rows readAs(const std::string& bytes, CsvFormat& format, const CsvOptions& options = {}) {
    Rows rows[2];
    for (int way = 0; way < 2; ++way) {
        const TextStream stream(bytes);
        REQUIRE(stream.get());
        CsvReader reader(stream.get(), "t.csv", options);
        if (way == 0) {
            std::vector<std::string> cells;
            while (reader.next(cells)) {
                rows[0].push_back(cells);
            }
        } else {
            CsvCells cells;
            std::vector<std::size_t> ends;
            while (reader.next(cells)) {
                ends.push_back(cells.spans.size());
            }
            for (std::size_t r = 0, cell = 0; r < ends.size(); ++r) {
                rows[1].emplace_back();
                for (; cell < ends[r]; ++cell) {
                    const CsvCells::Span span = cells.spans[cell];
                    rows[1].back().push_back(cells.text.substr(span.begin, span.end - span.begin));
                }
            }
        }
        CHECK(reader.status());
        format = reader.format();
    }
    CHECK(rows[0] == rows[1]);
    return rows[0];
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string utf16le(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (const char16_t unit : text) {
        out.push_back(char(unit & 0xFF));
        out.push_back(char(unit >> 8));
    }
    return out;
}

} // namespace

// The encoding is decided once, at the first byte beyond ASCII, from what follows it; the
// separator from a sep= line or the header row. Large inputs put the deciding bytes and the
// characters of UTF-16 and Windows-1252 across the reader's reads.
TEST_CASE("the reader finds the encoding and the separator") {
    struct Row {
        std::string name;
        std::string bytes;
        CsvOptions options;
        Rows rows;
        CsvEncoding encoding;
        char separator;
        std::string told;
    };
    const std::string ascii = "record;x\r\n1;a\r\n";
    const std::vector<Row> table = {
        {"ASCII, semicolons",
         ascii,
         {},
         {{"record", "x"}, {"1", "a"}},
         CsvEncoding::Utf8,
         ';',
         "read as UTF-8 (it holds ASCII alone), cells separated by \";\" (from its header row)"},
        {"the header's separator wins over one inside a cell",
         "record,x\r\n1,\"a;b\"\r\n",
         {},
         {{"record", "x"}, {"1", "a;b"}},
         CsvEncoding::Utf8,
         ',',
         ""},
        {"a quoted header with tabs",
         "\"Record\"\t\"x\"\n1\t\xC3\xA9\n",
         {},
         {{"Record", "x"}, {"1", "é"}},
         CsvEncoding::Utf8,
         '\t',
         ""},
        {"sep=, wins over the header",
         "sep=,\r\nrecord;x,y\r\n",
         {},
         {{"record;x", "y"}},
         CsvEncoding::Utf8,
         ',',
         "(from its \"sep=,\" line)"},
        {"Windows-1252 bytes",
         "record,x\n1,Jos\xE9\n",
         {},
         {{"record", "x"}, {"1", "José"}},
         CsvEncoding::Windows1252,
         ',',
         "read as Windows-1252 (it is not UTF-8)"},
        {"the five unassigned bytes",
         "record,x\n1,\x81\x8D\x8F\x90\x9D\x80\n",
         {},
         {{"record", "x"}, {"1", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D€"}},
         CsvEncoding::Windows1252,
         ',',
         ""},
        {"UTF-8 asked for",
         "record,x\n1,Jos\xE9\n",
         {CsvEncoding::Utf8, 0},
         {{"record", "x"}, {"1", "Jos\xE9"}},
         CsvEncoding::Utf8,
         ',',
         "(as asked)"},
        {"Windows-1252 asked for in UTF-8",
         "record,x\n1,\xC3\xA9\n",
         {CsvEncoding::Windows1252, 0},
         {{"record", "x"}, {"1", "Ã©"}},
         CsvEncoding::Windows1252,
         ',',
         ""},
        {"UTF-16 LE",
         utf16le(u"record\tx\r\n1\tŠ😀\r\n"),
         {},
         {{"record", "x"}, {"1", "Š😀"}},
         CsvEncoding::Utf16LE,
         '\t',
         "read as UTF-16 LE (from its byte-order mark)"},
        {"UTF-16 BE",
         std::string("\xFE\xFF\0r\0e\0c\0o\0r\0d\0,\0x\0\n\0"
                     "1\0,\x01\x60",
                     26),
         {},
         {{"record", "x"}, {"1", "Š"}},
         CsvEncoding::Utf16BE,
         ',',
         ""},
        {"separator given",
         ascii,
         {std::nullopt, ','},
         {{"record;x"}, {"1;a"}},
         CsvEncoding::Utf8,
         ',',
         "(as asked)"},
    };
    for (const Row& row : table) {
        CAPTURE(row.name);
        CsvFormat format;
        CHECK(readAs(row.bytes, format, row.options) == row.rows);
        CHECK(format.encoding == row.encoding);
        CHECK_EQ(format.separator, row.separator);
        CHECK_MESSAGE(contains(format.describe(), row.told), format.describe());
    }

    // 200 KiB of ASCII, then a name in Windows-1252: the whole file is read as Windows-1252,
    // characters of it across the reads included.
    std::string big = "record;x\n";
    for (int i = 0; big.size() < 200'000; ++i) {
        big += std::to_string(i) + ";plain\n";
    }
    const std::size_t asciiRows = std::size_t(std::count(big.begin(), big.end(), '\n'));
    std::string names;
    for (int i = 0; i < 40'000; ++i) {
        names += "9;\xC9\xE9\x80\n";
    }
    CsvFormat format;
    Rows rows = readAs(big + names, format);
    CHECK(format.encoding == CsvEncoding::Windows1252);
    CHECK_EQ(rows.size(), asciiRows + 40'000);
    CHECK(std::all_of(rows.begin() + std::ptrdiff_t(asciiRows), rows.end(),
                      [](const std::vector<std::string>& r) { return r[1] == "Éé€"; }));
    // The same names in UTF-8 are UTF-8; in UTF-16 every read ends inside some character.
    rows = readAs(big + replaceAll(names, "\xC9\xE9\x80", "Éé€"), format);
    CHECK(format.encoding == CsvEncoding::Utf8);
    CHECK_EQ(rows.back()[1], "Éé€");
    std::u16string wide;
    for (int i = 0; i < 30'000; ++i) {
        wide += u"1\t😀É\n";
    }
    rows = readAs(utf16le(u"record\tx\n" + wide), format);
    CHECK_EQ(rows.size(), std::size_t(30'001));
    CHECK(std::all_of(rows.begin() + 1, rows.end(),
                      [](const std::vector<std::string>& r) { return r[1] == "😀É"; }));
}
