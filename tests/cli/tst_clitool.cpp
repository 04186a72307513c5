// velmaro-cli as a script or a user runs it: what it writes into the data files (byte for byte,
// compared with the field rules of the screens), what it refuses, and what it prints.

#include "exchange/csv.h"
#include "records/charset.h"
#include "records/fieldrules.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "support/files.h"
#include "support/json.h"
#include "support/runprogram.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include "platform/platform.h"

#include <doctest/doctest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

using namespace velmaro;
using namespace testsupport;

namespace {

const auto P = RecordKind::Player;
const auto T = RecordKind::Team;

using Strings = std::vector<std::string>;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string withCrlf(const std::string& text) {
    return replaceAll(text, "\n", "\r\n");
}

std::size_t countOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string_view::npos;
         at += part.size()) {
        ++count;
    }
    return count;
}

Strings operator+(Strings list, const Strings& more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

std::string kindName(RecordKind kind) {
    return kind == P ? "players" : "teams";
}

// Players whose bytes test the round trip: characters above 0x7F, what follows a name's NUL,
// a position byte of 1, names with the characters CSV quotes.
std::vector<PlayerRecord> trickyPlayers() {
    std::vector<PlayerRecord> players = samplePlayers(6);
    setText(players[0].firstname, "Jos\xE9");       // é
    setText(players[0].lastname, "M\x81ller \x80"); // an unassigned byte and the euro sign
    players[1].lastname[5] = 0;
    players[1].lastname[6] = 'X'; // bytes after the first NUL
    players[1].goaltick = 1;      // neither ticked (2) nor clear (0)
    setText(players[2].club, "Smith, Jones & \"Co\"");
    setText(players[3].nation, "Line\r\nbreak");
    players[4].Playerid = {0x00, 0x90, 0x00, 0x01}; // digits that do not split back
    setText(players[5].firstname, "\x01odd");
    return players;
}

std::vector<TeamRecord> trickyTeams() {
    std::vector<TeamRecord> teams = sampleTeams(4);
    setText(teams[0].lteamname, "Caf\xE9 \"Real\", FC");
    teams[1].eec = 7; // greyed
    teams[2].capacity = {0x00, 0x00, 0x00, 0xFF};
    setText(teams[3].stadium, "Multi\nline");
    return teams;
}

std::string trickyFile(RecordKind kind, int partialTail = 0) {
    return kind == P ? dataFile(trickyPlayers(), partialTail)
                     : dataFile(trickyTeams(), partialTail);
}

std::vector<std::uint8_t> asVector(const std::string& bytes) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string recordOf(RecordKind kind, const std::string& file, int n) {
    return kind == P ? recordAt<PlayerRecord>(file, n) : recordAt<TeamRecord>(file, n);
}

// One test's world: a data directory with the tricky files, and user directories of its own (so
// the save history, kept in the user's data directory, is new for every test).
struct CliTool {
    TempDir dir;
    std::string dataDir;
    std::string dataHome; // the history's location

    CliTool() {
        REQUIRE(dir.isValid());
        dataDir = dir.file("game");
        dataHome = dir.file("share");
        REQUIRE(makeDirectories(dataDir));
        putFiles(trickyFile(P), trickyFile(T));
    }

    std::string dataPath(RecordKind kind) const {
        return platform::joinPath(dataDir, dataFileName(kind));
    }
    std::string tempPath(const std::string& name) const { return dir.file(name); }
    std::string configDir() const { return dir.file("config"); }
    // Where the tool looks for the directory that the editor remembers.
    std::string settingsPath() const {
#ifdef _WIN32
        return platform::joinPath(platform::joinPath(configDir(), "velmaro-editor"), "re2vada.ini");
#else
        return platform::joinPath(configDir(), "re2vada.ini");
#endif
    }

    // The user's directories of this test's own.
    std::vector<std::pair<std::string, std::string>> userDirectories() const {
#ifdef _WIN32
        return {{"USERPROFILE", dir.file("home")},
                {"APPDATA", configDir()},
                {"LOCALAPPDATA", dataHome}};
#else
        return {{"HOME", dir.file("home")},
                {"XDG_CONFIG_HOME", configDir()},
                {"XDG_DATA_HOME", dataHome}};
#endif
    }
    // The tool's output byte for byte.
    Run runRaw(const Strings& args) const {
        return runProgram(VELMARO_CLI, args, userDirectories());
    }
    Run run(const Strings& args) const {
        Run result = runRaw(args);
        // Text written to a file ends its lines in CR LF on Windows (checked on its own in "text
        // output line ends"); an export's or a diff's CSV is bytes and stays as it is.
        const bool bytes = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
                               return arg == "export" || arg == "diff";
                           }) != args.end();
        if (platform::conventions().windows && !bytes) {
            result.out = replaceAll(result.out, "\r\n", "\n");
        }
        return result;
    }
    Run cli(const Strings& args) const {
        return run(Strings{"--dir", dataDir} + args);
    }

    void putFiles(const std::string& players, const std::string& teams) const {
        REQUIRE(writeFile(dataPath(P), players));
        REQUIRE(writeFile(dataPath(T), teams));
    }

    // Imports `csv` into the data file of `kind`.
    Run importCsv(RecordKind kind, const std::string& csv, const Strings& extra = {}) const {
        const std::string path = tempPath("in.csv");
        if (!writeFile(path, csv)) {
            return {};
        }
        return cli(Strings{"import", kindName(kind), path} + extra);
    }

    // A directory `other` beside the data directory, holding `bytes` as the data file of `kind`.
    std::string otherDirectory(RecordKind kind, const std::string& bytes) const {
        const std::string other = dir.file("other");
        REQUIRE(makeDirectories(other));
        REQUIRE(writeFile(platform::joinPath(other, dataFileName(kind)), bytes));
        return other;
    }
};

} // namespace

// Export then import of the same file writes nothing, for both files and both line ends; the
// export holds every whole record (not the partial one at the end).
TEST_CASE("a round trip writes nothing") {
    for (const RecordKind kind : {P, T}) {
        CAPTURE(kindName(kind));
        CliTool t;
        const std::string players = trickyFile(P, 100);
        const std::string teams = trickyFile(T, 100);
        t.putFiles(players, teams);
        const Run exported = t.cli({"export", kindName(kind)});
        REQUIRE_EQ(exported.exitCode, 0);
        const int records = kind == P ? 6 : 4;
        // The same CSV with LF line ends (the CR LF inside a quoted name stays).
        const std::string lf =
            replaceAll(replaceAll(exported.out, "\r\n", "\n"), "Line\nbreak", "Line\r\nbreak");
        for (const std::string& csv : {exported.out, lf}) {
            const Run imported = t.importCsv(kind, csv);
            CHECK_EQ(imported.exitCode, 0);
            CHECK_MESSAGE(imported.err.empty(), imported.err);
            CHECK(contains(imported.out, "nothing was written"));
            CHECK(readFile(t.dataPath(P)) == players);
            CHECK(readFile(t.dataPath(T)) == teams);
        }

        // The JSON export has the same keys and values as the CSV.
        const Run json = t.cli({"export", kindName(kind), "--format", "json"});
        CHECK_EQ(json.exitCode, 0);
        const std::optional<Json> array = parseJson(json.out);
        REQUIRE(array);
        REQUIRE_EQ(array->items.size(), std::size_t(records));
        const std::string raw = trickyFile(kind);
        for (int n = 0; n < records; ++n) {
            CAPTURE(n);
            const Json& object = array->items[std::size_t(n)];
            const Json* number = object.member("record");
            CHECK_EQ((number ? number->integer().value_or(0) : 0), n);
            const auto record = asVector(recordOf(kind, raw, n));
            CHECK_EQ(object.members.size(), fieldsOf(kind).size() + 1);
            for (const FieldSpec& field : fieldsOf(kind)) {
                CAPTURE(field.name);
                const Json* value = object.member(field.name);
                const std::string shown =
                    value && value->kind == Json::Kind::String
                        ? value->text
                        : std::to_string(value ? value->integer().value_or(0) : 0);
                CHECK_EQ(shown, fieldText(field, record));
            }
        }
    }
}

// A CSV with the record column and one other writes exactly the bytes the field rules give for
// that change, into that record alone; `set` writes the same bytes.
TEST_CASE("a change of one cell") {
    struct Row {
        const char* name;
        RecordKind kind;
        int record;
        std::string column;
        std::string value;
    };
    const std::vector<Row> rows = {
        {"caps", P, 2, "caps", "77"},
        {"name with comma and quote", P, 1, "lastname", "O'Neil, \"Jr\""},
        {"name beyond ASCII", P, 0, "firstname", "Zoë €Œ"},
        {"tick", P, 3, "atttick", "1"},
        {"tick a 1 byte", P, 1, "goaltick", "1"},
        {"Player Id", P, 4, "Playerid", "123456"},
        {"fraction rounds", P, 5, "Ability", "2.5"},
        {"team flag from grey", T, 1, "eec", "1"},
        {"cash", T, 2, "cash", "99999"},
        {"team name with quotes", T, 0, "lteamname", "Say \"Hi\", FC"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CliTool t;
        const std::string before = trickyFile(row.kind);
        const std::size_t offset =
            std::size_t(headerBytes(row.kind)) + recordWidth(row.kind) * std::size_t(row.record);
        const auto stored = asVector(before.substr(offset, recordWidth(row.kind)));
        std::vector<std::uint8_t> expected = stored;
        const std::vector<FieldChange> changes{{findField(row.kind, row.column), row.value}};
        REQUIRE(applyFieldTexts(fieldsOf(row.kind), stored, changes, expected).empty());
        REQUIRE(expected != stored);
        std::string after = before;
        after.replace(offset, expected.size(), std::string(expected.begin(), expected.end()));

        const std::string cell = replaceAll(row.value, "\"", "\"\"");
        const std::string csv =
            "record," + row.column + "\n" + std::to_string(row.record) + ",\"" + cell + "\"\n";
        const Run imported = t.importCsv(row.kind, csv);
        CHECK_EQ(imported.exitCode, 0);
        CHECK_MESSAGE(imported.err.empty(), imported.err);
        CHECK(readFile(t.dataPath(row.kind)) == after);

        t.putFiles(trickyFile(P), trickyFile(T));
        const Run set = t.cli(
            {"set", kindName(row.kind), std::to_string(row.record), row.column + "=" + row.value});
        CHECK_EQ(set.exitCode, 0);
        CHECK(readFile(t.dataPath(row.kind)) == after);
        // The same import again finds nothing to do.
        CHECK_EQ(t.importCsv(row.kind, csv).exitCode, 0);
        CHECK(readFile(t.dataPath(row.kind)) == after);
    }
}

// Any subset of columns in any order; a dry run lists the change and writes nothing; a value that
// gives the stored bytes again ("05" for 5) writes nothing.
TEST_CASE_FIXTURE(CliTool, "subsets of columns") {
    const std::string before = trickyFile(P);
    const std::string csv = "potential,record,nation\n"
                            "170,5,Wales\n"       // as stored
                            "05,2,Scotland\n"     // 5 instead of 170
                            "170.0,0,Scotland\n"; // 170 as stored; nation was Scotland
    const Run dry = importCsv(P, csv, {"--dry-run"});
    CHECK_EQ(dry.exitCode, 0);
    CHECK_EQ(dry.out, std::string("record 2: potential 170 -> 5\n"
                                  "Dry run: 1 record would change, 2 unchanged; nothing was "
                                  "written.\n"));
    CHECK(readFile(dataPath(P)) == before);

    const Run imported = importCsv(P, csv);
    CHECK_EQ(imported.exitCode, 0);
    std::string expected = before;
    expected[std::size_t(headerBytes(P)) + 215 * 2 + offsetof(PlayerRecord, potential)] = 5;
    CHECK(readFile(dataPath(P)) == expected);

    // Rows that change nothing are counted as rows, one or many.
    for (const auto& [rows, said] : {std::pair<std::string, std::string>{"5,170\n", "(1 row);"},
                                     {"5,170\n4,170\n", "(2 rows);"}}) {
        const Run same = importCsv(P, "record,potential\n" + rows);
        CHECK_EQ(same.exitCode, 0);
        CHECK_MESSAGE(
            contains(same.out, "No record differs from " + tempPath("in.csv") + " " + said),
            same.out);
    }
}

// Every kind of refusal is reported, each with its line, record, column and value, in one run,
// and nothing is written.
TEST_CASE_FIXTURE(CliTool, "every refusal is reported, nothing written") {
    const std::string before = trickyFile(P);
    const std::string csv = withCrlf("record,caps,height,firstname,caps2,goaltick,Playerid\n"
                                     "0,5,1,Ann,0,0,1000\n");
    // An unknown column alone already refuses the whole file.
    Run refused = importCsv(P, csv);
    CHECK_EQ(refused.exitCode, 1);
    CHECK(contains(refused.err, "line 1, column height: no field of players.db1 has this name."));
    CHECK(contains(refused.err, "column caps2: no field"));

    const std::string cells = "record,caps,firstname,goaltick,Playerid,Ability\n"
                              "0,256,Ann,1,1000,1\n"               // line 2: caps
                              "1,3,\xCE\xA9mega,2,1001,x\n"        // 3: Ω, tick 2, letters
                              "abc,1,A,0,1,1\n"                    // 4: record number
                              "0,1,A,0,1000,1\n"                   // 5: record 0 again
                              "2,1,A\n"                            // 6: too few cells
                              "9,1,A,0,5,1\n"                      // 7: a gap
                              "3,1,\xFF,0,4194304,1\n"             // 8: not UTF-8; Id digits
                              "4,1,\"A\xE2\x80\xAE\",0,1004,-1\n"; // 9: invisible; below 0
    // Read as UTF-8 (without --encoding the byte 0xFF would make it a file of Windows-1252).
    refused = importCsv(P, cells, {"--encoding", "utf-8"});
    CHECK_EQ(refused.exitCode, 1);
    const Strings expected{
        "line 2, record 0, column caps: \"256\" is not a whole number from 0 to 255.",
        "line 3, record 1, column firstname: \"Ωmega\" holds the character \"Ω\"",
        "line 3, record 1, column goaltick: \"2\" is not 1 (ticked) or 0 (clear).",
        "line 3, record 1, column Ability: \"x\" is not a whole number from 0 to 255.",
        "line 4, column record: \"abc\" is not a record number",
        "line 5, record 0: an earlier row of this file is for the same record.",
        "line 6, record 2: the row has 3 cells, the header row 6.",
        "line 7, record 9: players.db1 holds 6 whole records; adding record 9 would leave a "
        "gap (the next record that can be added is 6).",
        "line 8, record 3, column firstname: \"\\xFF\" is not valid UTF-8 text.",
        "line 8, record 3, column Playerid: \"4194304\" can not be stored",
        "line 9, record 4, column firstname: \"A<U+202E>\" holds the character <U+202E>",
        "line 9, record 4, column Ability: \"-1\" is not a whole number from 0 to 255.",
    };
    for (const std::string& line : expected) {
        CHECK_MESSAGE(contains(refused.err, line), line << "\n---\n" << refused.err);
    }
    CHECK(contains(refused.err, "12 problems found; nothing was written"));
    CHECK(readFile(dataPath(P)) == before);

    // No record column; a broken quote; an empty file.
    const std::vector<std::pair<std::string, std::string>> files{
        {"caps\n1\n", "the header row has no column named \"record\" (with its cells "
                      "separated by \",\";"},
        {"record,firstname\n0,\"open\n", "a quoted field is not closed"},
        {"record,firstname\n0,a\"b\n", "a quote inside a field"},
        {"", "the file is empty"}};
    for (const auto& [text, message] : files) {
        refused = importCsv(P, text);
        CHECK_EQ(refused.exitCode, 1);
        CHECK_MESSAGE(contains(refused.err, message), refused.err);
        CHECK(readFile(dataPath(P)) == before);
    }
}

// A text longer than its field is refused by import and set alike, never cut, with the value
// shortened in the message however long the cell is.
TEST_CASE_FIXTURE(CliTool, "long texts are refused") {
    const std::string players = trickyFile(P);
    const std::string name35 = "Annabel-Marie-Christina-Josephine-X";
    const std::string huge(20'000'000, 'x');
    const Run refused = importCsv(P, "record,firstname,club\n"
                                     "0," +
                                         name35 +
                                         ",Club\n"
                                         "1,Ann," +
                                         huge + "\n");
    CHECK_EQ(refused.exitCode, 1);
    const std::string expected[] = {
        "in.csv, line 2, record 0, column firstname: \"" + name35 +
            "\" is longer than 30 characters (it has 35).\n",
        "in.csv, line 3, record 1, column club: \"" + std::string(40, 'x') +
            "\xE2\x80\xA6\" is longer than 35 characters (it has 20000000).\n",
        "2 problems found; nothing was written"};
    for (const std::string& line : expected) {
        CHECK_MESSAGE(contains(refused.err, line), refused.err.substr(0, 2000));
    }
    CHECK_MESSAGE(refused.err.size() < 1000, refused.err.substr(0, 2000));
    CHECK(readFile(dataPath(P)) == players);

    const Run set = cli({"set", "players", "0", "caps=9", "firstname=" + name35});
    CHECK_EQ(set.exitCode, 1);
    CHECK_MESSAGE(contains(set.err, ", record 0, field firstname: \"" + name35 +
                                        "\" is longer than 30 characters (it has 35).\n"),
                  set.err);
    CHECK(readFile(dataPath(P)) == players);
}

// Records after the end: the next one may be added (completing a partial record), and the one
// after it in the same import; a record further on is refused, by import and set alike.
TEST_CASE_FIXTURE(CliTool, "the gap rule") {
    const std::string before = trickyFile(T, 50);
    putFiles(trickyFile(P), before);
    Run refused = importCsv(T, "record,lteamname\n5,Far\n");
    CHECK_EQ(refused.exitCode, 1);
    CHECK(contains(refused.err, "would leave a gap (the next record that can be added is 4)"));
    refused = cli({"set", "teams", "5", "lteamname=Far"});
    CHECK_EQ(refused.exitCode, 1);
    CHECK(readFile(dataPath(T)) == before);

    const Run added = importCsv(T, "record,lteamname\n5,Far\n4,Near\n");
    CHECK_EQ(added.exitCode, 0);
    const std::string after = readFile(dataPath(T));
    REQUIRE_EQ(after.size(), before.size() - 50 + 2 * 776);
    CHECK(after.substr(0, before.size() - 50) == before.substr(0, before.size() - 50));
    // Record 4 keeps the partial record's bytes outside its name.
    CHECK_EQ(recordAt<TeamRecord>(after, 4).substr(39, 11), std::string(11, 'A'));
    CHECK_EQ(recordAt<TeamRecord>(after, 4).substr(0, 8), std::string("AAAANear"));
    CHECK_EQ(recordAt<TeamRecord>(after, 5).substr(4, 4), std::string("Far\0", 4));
    // set adds the next record too.
    CHECK_EQ(cli({"set", "teams", "6", "cash=7"}).exitCode, 0);
    CHECK_EQ(readFile(dataPath(T)).size(), after.size() + 776);
}

// find prints what the screens' text search finds when used again and again from record 0: the
// records found by the walk of the searches, record by record.
TEST_CASE("find as the search walks") {
    struct Row {
        const char* name;
        RecordKind kind;
        std::string text;
        int tail;
    };
    const std::vector<Row> rows = {
        {"club prefix any case", P, "CLUB1", 0},
        {"nationality", P, "wal", 0},
        {"accented", P, "JOSÉ", 0},
        {"longer than the name", P, "First10", 0},
        {"empty finds all, partial record too", P, "", 30},
        {"partial record's name", P, "aaaa", 40},
        {"character not in the files", P, "Ω", 0},
        {"team short name", T, "t", 0},
        {"team with quote", T, "café \"r", 0},
        {"36 characters", T, std::string(36, 'T'), 0},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CliTool t;
        std::vector<PlayerRecord> players = trickyPlayers();
        for (int n = 6; n < 40; ++n) {
            players.push_back(samplePlayer(n));
        }
        t.putFiles(dataFile(players, row.tail), dataFile(trickyTeams(), row.tail));

        std::string searchBytes;
        bool representable = true;
        for (const char16_t ch : platform::utf16(row.text)) {
            const auto byte = charset::toByte(char32_t(ch));
            representable = representable && byte.has_value();
            searchBytes.push_back(char(byte.value_or(0)));
        }
        const std::vector<std::pair<std::size_t, std::size_t>> fields =
            row.kind == P ? std::vector<std::pair<std::size_t, std::size_t>>{{106, 35},
                                                                             {4, 30},
                                                                             {34, 35},
                                                                             {69, 35}}
                          : std::vector<std::pair<std::size_t, std::size_t>>{{4, 35}, {39, 35}};
        const auto lowered = [](std::string bytes) {
            for (char& c : bytes) {
                c = char(charset::lowerByte(std::uint8_t(c)));
            }
            return bytes;
        };
        // The walk: read record n, compare, stop after the first record that is not whole.
        RecordFile file;
        REQUIRE(file.openRecordFile(t.dataPath(row.kind)).ok());
        std::string expected;
        std::vector<std::uint8_t> buffer(recordWidth(row.kind));
        for (std::int32_t n = 0;; ++n) {
            REQUIRE(file.seekPosition(*RecordFile::recordPosition(row.kind, n)).ok());
            REQUIRE(file.readRecord(row.kind, buffer).ok());
            const std::string record(buffer.begin(), buffer.end());
            bool matched = false;
            for (const auto& [offset, width] : fields) {
                matched = matched ||
                          (representable &&
                           lowered(record.substr(offset, std::min(searchBytes.size(), width))) ==
                               lowered(searchBytes));
            }
            if (matched) {
                expected += std::to_string(n) + '\n';
            }
            if (file.atEndOfFile()) {
                break;
            }
        }
        REQUIRE(file.closeAllFiles().ok());
        const Run found = t.cli({"find", kindName(row.kind), "--", row.text});
        CHECK_EQ(found.exitCode, 0);
        CHECK_EQ(found.out, expected);
    }
}

TEST_CASE("find by number") {
    struct Row {
        const char* name;
        std::string text;
        int exitCode;
        std::string out;
    };
    // tricky players: 6 whole records and a partial one
    const std::vector<Row> rows = {
        {"05", "05", 0, "5\n"},    {"empty is 0", "", 0, "0\n"},
        {"5.0", "5.0", 0, "5\n"},  {"fraction", "2.5", 0, ""},
        {"negative", "-1", 0, ""}, {"first without a whole record", "6", 0, "6\n"},
        {"beyond", "7", 0, ""},    {"no number", "five", 1, ""},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CliTool t;
        t.putFiles(trickyFile(P, 10), trickyFile(T));
        const Run found = t.cli({"find", "players", "--number", row.text});
        CHECK_EQ(found.exitCode, row.exitCode);
        CHECK_EQ(found.out, row.out);
    }
}

// 0 done, 1 refused with a message on standard error, 2 wrong usage.
TEST_CASE("exit statuses") {
    struct Row {
        std::string name;
        Strings args;
        int exitCode;
    };
    std::vector<Row> rows = {{"tool help", {"--help"}, 0}};
    for (const char* command :
         {"export", "import", "show", "set", "find", "diff", "history", "undo"}) {
        rows.push_back({std::string(command) + " help", {command, "--help"}, 0});
    }
    const std::vector<Row> more = {
        {"no command", {}, 2},
        {"unknown command", {"frobnicate"}, 2},
        {"unknown option", {"export", "players", "--fast"}, 2},
        {"no kind", {"export"}, 2},
        {"wrong kind", {"show", "coaches", "1"}, 2},
        {"bad format", {"export", "players", "--format", "xml"}, 2},
        {"bom with json", {"export", "players", "--format", "json", "--bom"}, 2},
        {"set without =", {"set", "players", "1", "caps"}, 2},
        {"show", {"show", "players", "5"}, 0},
        {"show json", {"show", "teams", "0", "--format", "json"}, 0},
        {"show beyond the end", {"show", "players", "6"}, 1},
        {"show no number", {"show", "players", "x"}, 1},
        {"set unknown field", {"set", "players", "1", "height=2"}, 1},
        {"set bad value", {"set", "players", "1", "caps=999"}, 1},
        {"set same value", {"set", "players", "1", "caps=1"}, 0},
        {"import missing csv", {"import", "players", "/nonexistent/x.csv"}, 1},
        {"history", {"history", "--limit", "3"}, 0},
        {"history bad limit", {"history", "--limit", "x"}, 2},
        {"undo with no history", {"undo"}, 1},
        {"undo bad id", {"undo", "coaches:1"}, 2},
        {"set dry run without where", {"set", "players", "1", "caps=2", "--dry-run"}, 2},
        {"set where no assignment", {"set", "players", "--where", "caps=1"}, 2},
        {"set where bad condition", {"set", "players", "--where", "caps", "goals=1"}, 1},
        {"set where text for number", {"set", "players", "--where", "caps=many", "goals=1"}, 1},
        {"set where unknown field", {"set", "players", "--where", "caps=1", "height=1"}, 1},
        {"set where dry run", {"set", "players", "--where", "caps>1", "goals=+1", "--dry-run"}, 0},
        {"diff no kind", {"diff", "/tmp"}, 2},
        {"diff missing other", {"diff", "/nonexistent", "players"}, 1},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CliTool t;
        const std::string players = readFile(t.dataPath(P));
        const Run result = t.cli(row.args);
        CHECK_EQ(result.exitCode, row.exitCode);
        CHECK_EQ(result.err.empty(), row.exitCode == 0);
        CHECK(readFile(t.dataPath(P)) == players);
    }
}

// diff then import gives this file the other file's shown values, in every record that differs,
// whatever the kind of field; cells of a column where a record does not differ leave that
// record's bytes alone; one undo puts every byte back.
TEST_CASE("diff then import") {
    struct Row {
        const char* name;
        RecordKind kind;
        std::string field;
        std::string value;
    };
    const std::vector<Row> rows = {
        {"text", P, "firstname", "Zoë"},
        {"text with a comma", P, "club", "Town, \"A\""},
        {"number", P, "caps", "77"},
        {"four-byte number", P, "Playerid", "123456"},
        {"date", P, "dob", "01.01.1990"},
        {"position", P, "goaltick", "1"},
        {"team text", T, "lteamname", "Other Town"},
        {"team flag", T, "eec", "0"},
        {"team money", T, "cash", "99999"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CliTool t;
        const RecordKind kind = row.kind;
        const std::string mine = readFile(t.dataPath(kind));
        // The other directory: record 2 gets the value, record 0 another field.
        std::string theirs = mine;
        const std::string second = kind == P ? "goals" : "following";
        for (const auto& [number, name, text] :
             {std::tuple{2, row.field, row.value}, std::tuple{0, second, std::string("42")}}) {
            const FieldSpec* named = findField(kind, name);
            REQUIRE(named);
            const std::size_t at =
                std::size_t(headerBytes(kind)) + recordWidth(kind) * std::size_t(number);
            std::vector<std::uint8_t> record = asVector(theirs.substr(at, recordWidth(kind)));
            const std::vector<std::uint8_t> stored = record;
            const FieldChange change{named, text};
            REQUIRE(applyFieldTexts(fieldsOf(kind), stored, {&change, 1}, record, LongText::Refuse)
                        .empty());
            theirs.replace(at, record.size(), std::string(record.begin(), record.end()));
        }
        const std::string other = t.otherDirectory(kind, theirs);

        const Run diff = t.cli({"diff", other, kindName(kind)});
        CHECK_EQ(diff.exitCode, 0);
        CHECK_EQ(diff.err, std::string("2 records differ.\n"));
        std::vector<std::string> lines;
        for (std::size_t at = 0; at <= diff.out.size();) {
            const std::size_t end = std::min(diff.out.find('\n', at), diff.out.size());
            lines.push_back(diff.out.substr(at, end - at));
            at = end + 1;
        }
        lines.resize(std::max<std::size_t>(lines.size(), 3));
        // The header: the two columns, in the export's order.
        std::string header = lines[0];
        while (!header.empty() && (header.back() == '\r' || header.back() == ' ')) {
            header.pop_back();
        }
        CHECK_MESSAGE((header.starts_with("record,") &&
                       countOf(header, ",") == (row.field == second ? 1u : 2u)),
                      header);
        CHECK((contains(header, row.field) && contains(header, second)));
        CHECK((lines[1].starts_with("0,") && lines[2].starts_with("2,")));

        const std::string csv = t.tempPath("diff.csv");
        CHECK_EQ(t.cli({"diff", other, kindName(kind), "--output", csv}).exitCode, 0);
        CHECK(readFile(csv) == diff.out);
        const Run imported = t.cli({"import", kindName(kind), csv});
        CHECK_EQ(imported.exitCode, 0);
        CHECK_MESSAGE(contains(imported.out, "2 records changed"), imported.out);
        // Every shown value is the other's now; the records that did not differ kept their bytes.
        const Run exportMine = t.cli({"export", kindName(kind)});
        const Run exportTheirs = t.run({"--dir", other, "export", kindName(kind)});
        CHECK(exportMine.out == exportTheirs.out);
        const std::string now = readFile(t.dataPath(kind));
        const std::size_t width = recordWidth(kind);
        for (std::size_t n = 0; n * width + std::size_t(headerBytes(kind)) < mine.size(); ++n) {
            if (n != 0 && n != 2) {
                CAPTURE(n);
                CHECK(recordOf(kind, now, int(n)) == recordOf(kind, mine, int(n)));
            }
        }
        CHECK_EQ(t.cli({"diff", other, kindName(kind)}).err, std::string("0 records differ.\n"));
        CHECK_EQ(t.cli({"undo"}).exitCode, 0);
        CHECK(readFile(t.dataPath(kind)) == mine);
    }
}

// Records only in the other file are rows that import adds; records only in this file, and records
// whose bytes differ where no column shows them, are counted on standard error, not written.
TEST_CASE_FIXTURE(CliTool, "diff counts what the CSV can not hold") {
    std::vector<PlayerRecord> players = trickyPlayers();
    players[3].unshown2 = 0x11;          // a byte no field shows
    players[0].firstname[10] = 'Q';      // after the name's end
    players.push_back(samplePlayer(40)); // only in the other file
    const std::string other = otherDirectory(P, dataFile(players));
    const Run longer = cli({"diff", other, "players"});
    CHECK_EQ(longer.exitCode, 0);
    CHECK_MESSAGE(longer.err.starts_with("1 record differs; 1 of them only in " +
                                         platform::joinPath(other, "players.db1") +
                                         " (rows that import adds); 2 records differ only in "
                                         "bytes no column shows (not in the CSV).\n"),
                  longer.err);
    CHECK(longer.out.starts_with("record,Playerid,firstname,"));
    CHECK_EQ(countOf(longer.out, "\n"), 2u);
    CHECK(contains(longer.out, "\r\n6,1040,First40,Last40,"));
    const std::string csv = tempPath("diff.csv");
    REQUIRE(writeFile(csv, longer.out));
    CHECK_EQ(cli({"import", "players", csv}).exitCode, 0);
    CHECK(cli({"export", "players"}).out == run({"--dir", other, "export", "players"}).out);

    // Now the other file is the shorter one.
    players.resize(4);
    REQUIRE(writeFile(platform::joinPath(other, "players.db1"), dataFile(players)));
    const Run shorter = cli({"diff", other, "players"});
    CHECK_EQ(shorter.exitCode, 0);
    CHECK_MESSAGE(contains(shorter.err, "0 records differ; 3 records only in "), shorter.err);
    CHECK(contains(shorter.err, "(not in the CSV: an import can not remove records)"));
    CHECK_EQ(shorter.out, std::string("record\r\n"));
    // The CSV never goes over a data file of either directory.
    const std::string before = readFile(dataPath(P));
    CHECK_EQ(cli({"diff", other, "players", "--output", dataPath(P)}).exitCode, 1);
    CHECK(readFile(dataPath(P)) == before);
}

// A differing value that the editor could not store either is written as shown, and diff says
// beforehand that import will refuse it (which it does, writing nothing).
TEST_CASE_FIXTURE(CliTool, "diff warns of values that import refuses") {
    std::vector<TeamRecord> teams = trickyTeams();
    teams[0].eec = 5;                     // greyed: shown as 2
    setText(teams[2].lteamname, "\x01x"); // a control character
    teams[3].following = 99;              // an ordinary difference
    const std::string other = otherDirectory(T, dataFile(teams));
    const Run diff = cli({"diff", other, "teams"});
    CHECK_EQ(diff.exitCode, 0);
    CHECK_MESSAGE(contains(diff.err, "3 records differ.\n2 rows of the CSV hold a value that the "
                                     "editor can not store; import will refuse the CSV until they "
                                     "are changed:\n  record 0, column eec: \"2\" is not 1 "
                                     "(ticked) or 0 (clear).\n  record 2, column lteamname: "
                                     "\"<U+0001>x\" holds the character"),
                  diff.err);
    const std::string before = readFile(dataPath(T));
    CHECK_EQ(importCsv(T, diff.out).exitCode, 1);
    CHECK(readFile(dataPath(T)) == before);
}

// set --where: the records that meet every condition get the values (relative for +N and -N), the
// others and every byte no assignment touches stay as they were.
TEST_CASE("set --where") {
    struct Row {
        const char* name;
        Strings args;
        std::string field;
        std::vector<int> changed;
        std::string value;
    };
    const std::vector<Row> rows = {
        {">= and +N", {"--where", "caps>=3", "potential=+5"}, "potential", {3, 4, 5}, "175"},
        {"-N", {"--where", "caps>4", "potential=-70"}, "potential", {5}, "100"},
        {"two conditions, any case",
         {"--where", "caps<2", "--where", "club = club0", "caps=+10"},
         "caps",
         {0},
         "10"},
        {"!= on a text", {"--where", "nation!=wales", "goals=9"}, "goals", {0, 2, 3, 4}, "9"},
        {"contains",
         {"--where", "lastname~AST", "firstname=Kim"},
         "firstname",
         {1, 2, 3, 4, 5},
         "Kim"},
        {"<= and =, a tick",
         {"--where", "caps<=2", "--where", "midtick=1", "goaltick=1"},
         "goaltick",
         {0, 1, 2},
         "1"},
        {"already holding it", {"--where", "caps=1", "goals=3"}, "goals", {}, "3"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        CliTool t;
        const std::string before = readFile(t.dataPath(P));
        const Run dry = t.cli(Strings{"set", "players"} + row.args + Strings{"--dry-run"});
        CHECK_EQ(dry.exitCode, 0);
        CHECK_MESSAGE(contains(dry.out, "Dry run: " + std::to_string(row.changed.size()) +
                                            " record" + (row.changed.size() == 1 ? "" : "s") +
                                            " would change"),
                      dry.out);
        CHECK(readFile(t.dataPath(P)) == before);

        const Run done = t.cli(Strings{"set", "players"} + row.args);
        CHECK_EQ(done.exitCode, 0);
        CHECK(done.err.empty());
        const std::string after = readFile(t.dataPath(P));
        const FieldSpec* named = findField(P, row.field);
        REQUIRE(named);
        for (int n = 0; n < 6; ++n) {
            CAPTURE(n);
            const std::string old = recordAt<PlayerRecord>(before, n);
            const std::string now = recordAt<PlayerRecord>(after, n);
            if (std::find(row.changed.begin(), row.changed.end(), n) == row.changed.end()) {
                CHECK(now == old);
                continue;
            }
            CHECK_EQ(fieldText(*named, asVector(now)), row.value);
            // Only the field's bytes changed.
            CHECK(now.substr(0, named->offset) == old.substr(0, named->offset));
            CHECK(now.substr(named->offset + named->width) ==
                  old.substr(named->offset + named->width));
        }
        CHECK(after.substr(0, std::size_t(headerBytes(P))) ==
              before.substr(0, std::size_t(headerBytes(P))));
        if (!row.changed.empty()) {
            CHECK_EQ(t.cli({"undo"}).exitCode, 0);
            CHECK(readFile(t.dataPath(P)) == before);
        }
    }
}

// One refused record stops the whole change: nothing is written, and each refusal names the
// record, the field, the value and how it came about.
TEST_CASE_FIXTURE(CliTool, "set --where is all or nothing") {
    CHECK_EQ(cli({"set", "players", "5", "potential=250"}).exitCode, 0);
    const std::string before = readFile(dataPath(P));
    for (const bool dryRun : {false, true}) {
        CAPTURE(dryRun);
        Strings args{"set", "players", "--where", "caps>=0", "potential=+10", "caps=+1"};
        if (dryRun) {
            args.push_back("--dry-run");
        }
        const Run refused = cli(args);
        CHECK_EQ(refused.exitCode, 1);
        CHECK_MESSAGE(contains(refused.err, "players.db1, record 5, field potential: \"260\" "
                                            "(250 + 10) is not a whole number from 0 to 255.\n"),
                      refused.err);
        CHECK(contains(refused.err, "1 record of "));
        CHECK(refused.out.empty());
        CHECK(readFile(dataPath(P)) == before);
    }
    const Run history = cli({"history"});
    CHECK_EQ(countOf(history.out, "players.db1  Set"), 1u);
}

// New ids that records would then share are refused unless --allow-duplicate-ids is given; ids
// that stay apart need nothing.
TEST_CASE_FIXTURE(CliTool, "set --where and shared ids") {
    const std::string before = readFile(dataPath(P));
    for (const bool dryRun : {false, true}) {
        CAPTURE(dryRun);
        Strings args{"set", "players", "--where", "caps>=0", "Playerid=5"};
        if (dryRun) {
            args.push_back("--dry-run");
        }
        const Run refused = cli(args);
        CHECK_EQ(refused.exitCode, 1);
        CHECK_MESSAGE(contains(refused.err, "6 records of "), refused.err);
        CHECK_MESSAGE(contains(refused.err, " would then share their Playerid with another record; "
                                            "nothing "),
                      refused.err);
        CHECK(contains(refused.err, "--allow-duplicate-ids"));
        CHECK(readFile(dataPath(P)) == before);
    }
    CHECK_EQ(cli({"set", "players", "--where", "caps>=0", "Playerid=+100000"}).exitCode, 0);
    const Run allowed =
        cli({"set", "teams", "--where", "teamid>=0", "teamid=7", "--allow-duplicate-ids"});
    CHECK_EQ(allowed.exitCode, 0);
    CHECK_MESSAGE(contains(allowed.err, " would then share their teamid with another record."),
                  allowed.err);
    CHECK_EQ(cli({"set", "players", "1", "caps=2", "--allow-duplicate-ids"}).exitCode, 2);
}

// An import is one change of the history: listed with its fields, undone in one step back to the
// bytes before it (the added record cut off again); an undo is refused when a record has changed
// since, unless forced.
TEST_CASE_FIXTURE(CliTool, "undo of an import") {
    const std::string before = trickyFile(P, 20);
    putFiles(before, trickyFile(T));
    CHECK_EQ(importCsv(P, "record,caps,lastname\n1,9,Nine\n6,1,New\n2,2,Last2\n").exitCode, 0);
    const std::string imported = readFile(dataPath(P));
    CHECK(imported != before);
    CHECK_EQ(cli({"set", "teams", "0", "cash=1"}).exitCode, 0);

    const Run history = cli({"history", "--limit", "1"});
    CHECK_EQ(history.exitCode, 0);
    CHECK_MESSAGE(contains(history.out, "tmdata.db1  Set  1 record"), history.out);
    CHECK(!contains(history.out, "Import"));
    const Run all = cli({"history"});
    CHECK_MESSAGE(contains(all.out, "players.db1  Import  2 records\n"
                                    "    record 1: lastname \"Last1\" -> \"Nine\", caps 1 -> 9\n"
                                    "    record 6 (added): lastname \"\" -> \"New\", "
                                    "caps 0 -> 1\n"),
                  all.out);

    // Both files have a change #1: the id alone does not say which.
    CHECK_EQ(cli({"undo", "1"}).exitCode, 1);
    // Record 1 changed since the import: refused, nothing written.
    CHECK_EQ(cli({"set", "players", "1", "goals=4"}).exitCode, 0);
    const std::string changedSince = readFile(dataPath(P));
    const Run refused = cli({"undo", "players:1"});
    CHECK_EQ(refused.exitCode, 1);
    CHECK(contains(refused.err, "record 1"));
    CHECK(readFile(dataPath(P)) == changedSince);
    // Undo the newest (the goals), then the import: the file is as before, byte for byte.
    CHECK_EQ(cli({"undo", "players:2"}).exitCode, 0);
    CHECK(readFile(dataPath(P)) == imported);
    CHECK_EQ(cli({"undo", "players:1"}).exitCode, 0);
    CHECK(readFile(dataPath(P)) == before);
    // Undoing that undo (#4) brings the import back; after a change of record 1 it is refused,
    // and --force makes it all the same: the bytes the import wrote come back, and the goals set
    // since stay.
    CHECK_EQ(cli({"set", "players", "1", "goals=5"}).exitCode, 0);
    CHECK_EQ(cli({"undo", "players:4"}).exitCode, 1);
    CHECK_EQ(cli({"undo", "players:4", "--force"}).exitCode, 0);
    std::string importedAndGoals = imported;
    importedAndGoals[std::size_t(recordOffset(P, 1)) + fieldNamed(playerFields(), "goals").offset] =
        char(5);
    CHECK(readFile(dataPath(P)) == importedAndGoals);
}

// The history lists the first thousand records of a large change and says how many more it wrote.
TEST_CASE_FIXTURE(CliTool, "history of a change of many records") {
    putFiles(dataFile(samplePlayers(1003)), trickyFile(T));
    CHECK_EQ(cli({"set", "players", "--where", "caps>=0", "goals=+1"}).exitCode, 0);
    const Run history = cli({"history"});
    CHECK_EQ(history.exitCode, 0);
    CHECK(contains(history.out, "players.db1  Set  1003 records\n"));
    CHECK(contains(history.out, "    record 999: goals "));
    CHECK(!contains(history.out, "    record 1000:"));
    CHECK_MESSAGE(history.out.ends_with("\n    ... and 3 records more.\n"), history.out);
    // A change of a thousand records or fewer is listed whole, with no such line.
    CHECK_EQ(cli({"set", "players", "5", "caps=77"}).exitCode, 0);
    CHECK_EQ(countOf(cli({"history"}).out, "records more."), 1);
}

// The newest change's mark cut off the history's end: its entry still says that it finished, and
// undo undoes that newest change, not the one before it.
TEST_CASE_FIXTURE(CliTool, "undo chooses after recovery") {
    putFiles(trickyFile(P, 0), trickyFile(T));
    for (const char* caps : {"caps=10", "caps=20", "caps=30"}) {
        CHECK_EQ(cli({"set", "players", "0", caps}).exitCode, 0);
    }
    const std::string histories = platform::joinPath(dataHome, "velmaro-editor");
    std::vector<std::string> names = filesIn(histories);
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".history"); });
    REQUIRE_EQ(names.size(), 1u);
    const std::string historyPath = platform::joinPath(histories, names.front());
    std::string history = readFile(historyPath);
    REQUIRE(history.size() > 41);
    history.resize(history.size() - 41); // the last change's mark
    REQUIRE(writeFile(historyPath, history));

    const Run undone = cli({"undo"});
    CHECK_EQ(undone.exitCode, 0);
    CHECK_MESSAGE(undone.out.starts_with("Undid change #3 "), undone.out);
    const Run shown = cli({"show", "players", "0", "--format", "json"});
    CHECK_MESSAGE(contains(shown.out, "\"caps\":20,"), shown.out);
}

// No data file, no remembered directory: refused, and nothing is created.
TEST_CASE_FIXTURE(CliTool, "missing files are reported, not created") {
    REQUIRE(platform::removeFile(dataPath(T)) == 0);
    Run result = cli({"export", "teams"});
    CHECK_EQ(result.exitCode, 1);
    CHECK(contains(result.err, "tmdata.db1 was not found in"));
    CHECK(!exists(dataPath(T)));

    result = run({"show", "players", "0"});
    CHECK_EQ(result.exitCode, 1);
    CHECK(contains(result.err, "--dir"));
    CHECK(!exists(settingsPath()));
}

// Without --dir the directory the editor remembers is used, joined as the editor joins it. (The
// settings file keeps 50 bytes of it; a longer one, as the temporary directories of Windows are, is
// kept whole beside it.)
TEST_CASE_FIXTURE(CliTool, "the editor's directory is remembered") {
    const std::string settings = settingsPath();
    REQUIRE(makeDirectories(settings.substr(0, platform::lastSeparator(settings))));
    const std::string directory = dataDir + platform::pathSeparator();
    std::string record = directory;
    record.resize(50, '\0');
    REQUIRE(writeFile(settings, record));
    if (directory.size() > 50) {
        REQUIRE(writeFile(settings.substr(0, platform::lastSeparator(settings) + 1) +
                              "re2vada-fullpath",
                          directory));
    }
    const Run result = run({"find", "players", "--number", "3"});
    CHECK_EQ(result.exitCode, 0);
    CHECK_EQ(result.out, std::string("3\n"));
}

// The CSV file: quoted where RFC 4180 asks, a byte-order mark on request, UTF-8 for the record
// characters above 0x7F; an export never goes over a data file.
TEST_CASE_FIXTURE(CliTool, "the CSV text") {
    const Run plain = cli({"export", "players", "--plain"});
    CHECK(plain.out.starts_with("record,Playerid,firstname,"));
    CHECK(contains(plain.out, ",\"Smith, Jones & \"\"Co\"\"\","));
    CHECK(contains(plain.out, ",\"Line\r\nbreak\","));
    CHECK(contains(plain.out, ",Jos\xC3\xA9,M\xC2\x81ller \xE2\x82\xAC,")); // José, M\u0081ller €
    CHECK(contains(plain.out, ",\x01odd,"));

    const std::string output = tempPath("out.csv");
    CHECK_EQ(cli({"export", "players", "--plain", "--bom", "--output", output}).exitCode, 0);
    CHECK(readFile(output) == "\xEF\xBB\xBF" + plain.out);
    // The byte-order mark is skipped on import.
    CHECK_EQ(cli({"import", "players", output}).exitCode, 0);
    CHECK(readFile(dataPath(P)) == trickyFile(P));

    const std::string teams = readFile(dataPath(T));
    const Run over = cli({"export", "players", "--output", dataPath(T)});
    CHECK_EQ(over.exitCode, 1);
    CHECK(readFile(dataPath(T)) == teams);
}

// Names and options as people type them: field names in any case (in a value, a condition and a
// CSV header), a near name offered for a mistyped one, the tool's own options before or after
// the command, the version, and on Windows its own ways of asking for help and naming places.
TEST_CASE_FIXTURE(CliTool, "names and options as people type them") {
    const std::string before = readFile(dataPath(P));
    struct Row {
        std::string name;
        Strings args; // after --dir DIR, unless they give it themselves
        int exitCode;
        std::string said; // in the output or the errors
        bool changes = false;
    };
    const std::vector<Row> rows = {
        {"a field in capitals", {"set", "players", "1", "ABILITY=7"}, 0, "Ability 150 -> 7", true},
        {"a mistyped field",
         {"set", "players", "1", "abilty=7"},
         1,
         "there is no field named \"abilty\" in players.db1; did you mean \"Ability\"?"},
        {"a mistyped condition",
         {"set", "players", "--where", "Abilty>3", "caps=1"},
         1,
         "\"Abilty>3\": there is no field named \"Abilty\" in players.db1; did you mean "
         "\"Ability\"?"},
        {"a condition in capitals",
         {"set", "players", "--where", "POTENTIAL>=0", "caps=+0", "--dry-run"},
         0,
         "Dry run: 0 records would change"},
        {"a mistyped command",
         {"exprot", "players"},
         2,
         "unknown command \"exprot\"; did you mean \"export\"?"},
        {"a mistyped option",
         {"export", "players", "--fromat", "json"},
         2,
         "unknown option --fromat; did you mean \"--format\"?"},
        // A number past the last record the format can place is still a number.
        {"a player past the last place",
         {"show", "players", "9988293"},
         1,
         "\"9988293\" has no place in players.db1: the largest record number is 9988292."},
        {"a team past the last place",
         {"set", "teams", "99999999999", "cash=1"},
         1,
         "\"99999999999\" has no place in tmdata.db1: the largest record number is 2767369."},
        {"no number", {"show", "players", "1x"}, 1, "\"1x\" is not a record number."},
        {"a record past the end",
         {"show", "teams", "4"},
         1,
         "tmdata.db1 holds 4 whole records (0 to 3); record 4 is not one of them."},
        {"a dry run of one record",
         {"set", "players", "1", "caps=2", "--dry-run"},
         2,
         "--dry-run goes with set --where; set N changes one record."},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        REQUIRE(writeFile(dataPath(P), before));
        const Run result = cli(row.args);
        CHECK_EQ(result.exitCode, row.exitCode);
        const std::string said = result.out + result.err;
        CHECK_MESSAGE(contains(said, row.said), said);
        CHECK_EQ(readFile(dataPath(P)) != before, row.changes);
    }

    // --dir (and --quiet) after the command, or between its words.
    for (const Strings& args : {Strings{"show", "players", "2", "--dir", dataDir},
                                Strings{"show", "--dir=" + dataDir, "players", "--quiet", "2"}}) {
        const Run shown = run(args);
        CHECK_EQ(shown.exitCode, 0);
        CHECK(shown.out.starts_with("record         2"));
    }
    // A file of no record, and of one.
    for (const auto& [count, said] :
         {std::pair<int, std::string>{0, "holds no whole record; record 0 "
                                         "is not one of them."},
          {1, "holds 1 whole record (0); record 2 would leave a gap "
              "(the next that can be added is 1)."}}) {
        putFiles(dataFile(samplePlayers(count)), trickyFile(T));
        const Run refused =
            cli(count ? Strings{"set", "players", "2", "caps=1"} : Strings{"show", "players", "0"});
        CHECK_EQ(refused.exitCode, 1);
        CHECK_MESSAGE(contains(refused.err, dataPath(P) + " " + said), refused.err);
    }
    putFiles(before, trickyFile(T));
    const Run version = run({"--version"});
    CHECK_EQ(version.exitCode, 0);
    CHECK(version.out.starts_with("velmaro-cli 1."));

    // A CSV header in other letter cases, and a mistyped one.
    const Run header = importCsv(P, "Record,CAPS\n1,9\n");
    CHECK_EQ(header.exitCode, 0);
    CHECK(readFile(dataPath(P)) != before);
    const Run mistyped = importCsv(P, "record,abilty\n1,9\n");
    CHECK_EQ(mistyped.exitCode, 1);
    CHECK(contains(mistyped.err, "column abilty: no field of players.db1 has this name; did you "
                                 "mean \"Ability\"?"));

    // Windows: /? and -? ask for help, the help names the Windows places, and a directory that
    // cmd's \" swallowed the rest of the line into is explained.
    const bool windows = platform::conventions().windows;
    for (const Strings& args : {Strings{"/?"}, Strings{"-?"}, Strings{"history", "/?"}}) {
        CAPTURE(args.back());
        const Run asked = run(args);
        CHECK_EQ(asked.exitCode, windows ? 0 : 2);
        CHECK_EQ(asked.out.starts_with("Usage: velmaro-cli"), windows);
    }
    const Run history = run({"history", "--help"});
    CHECK_EQ(contains(history.out, "%LOCALAPPDATA%\\velmaro-editor"), windows);
    CHECK_EQ(contains(history.out, "$XDG_DATA_HOME/velmaro-editor"), !windows);
    CHECK_FALSE(contains(run({"--help"}).out, windows ? "~/.config" : "%APPDATA%"));
    const Run trap = run({"--dir", dataDir + "\" export players", "show", "players", "1"});
    if (windows) {
        CHECK_EQ(trap.exitCode, 2);
        CHECK(contains(trap.err, "holds a double quote, which no Windows path can hold"));
        CHECK(contains(trap.err, "(--dir \"" + dataDir + "\")"));
    } else {
        CHECK_EQ(trap.exitCode, 1); // a directory of that name, which does not exist
    }
}

// Text output (show, find, history, a dry run's list) in a file or a pipe ends its lines as the
// system's text files do: CR LF on Windows, LF elsewhere; an export keeps its bytes.
TEST_CASE_FIXTURE(CliTool, "text output line ends") {
    const std::string end = platform::conventions().windows ? "\r\n" : "\n";
    REQUIRE(writeFile(tempPath("in.csv"), "record,caps\n1,9\n2,8\n"));
    const std::vector<std::pair<std::string, Run>> runs = {
        {"show", runRaw({"--dir", dataDir, "show", "players", "1"})},
        {"find", runRaw({"--dir", dataDir, "find", "players", "--number", "3"})},
        {"history", runRaw({"--dir", dataDir, "history"})},
        {"dry run",
         runRaw({"--dir", dataDir, "import", "players", tempPath("in.csv"), "--dry-run"})},
    };
    for (const auto& [name, result] : runs) {
        CAPTURE(name);
        CHECK_EQ(result.exitCode, 0);
        CHECK_FALSE(result.out.empty());
        CHECK_EQ(countOf(result.out, "\n"), countOf(result.out, end));
        CHECK_EQ(countOf(result.out, "\r\r"), 0);
    }
    CHECK(runs[3].second.out.starts_with("record 1: caps 1 -> 9" + end + "record 2:"));
    const Run exported = runRaw({"--dir", dataDir, "export", "teams", "--plain"});
    CHECK_EQ(exported.exitCode, 0);
    CHECK_EQ(countOf(exported.out, "\r\r"), 0);
    CHECK(exported.out.starts_with("record,teamid,capacity,"));
}

// The save history is the only way back from every change: no export or diff is written over it
// through any name (the folder, "..", a hard link, a symbolic link), and a history that is a
// symbolic link, a pipe or another user's file is not opened at all: the command is refused and
// what the link names keeps every byte.
TEST_CASE_FIXTURE(CliTool, "the save history is never written over") {
    REQUIRE_EQ(cli({"set", "players", "1", "caps=7"}).exitCode, 0);
    const std::string histories = platform::joinPath(dataHome, "velmaro-editor");
    std::vector<std::string> names = filesIn(histories);
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".history"); });
    REQUIRE_EQ(names.size(), 1u);
    const std::string history = platform::joinPath(histories, names.front());
    const std::string kept = readFile(history);
    REQUIRE(!kept.empty());

    REQUIRE(makeDirectories(tempPath("other")));
    const std::string hardLink = tempPath("other/export.csv");
    std::filesystem::create_hard_link(history, hardLink);
    std::vector<std::string> targets = {
        history,
        platform::joinPath(platform::joinPath(histories, ".."),
                           platform::joinPath("velmaro-editor", names.front())),
        platform::joinPath(histories, "new.csv"),
        hardLink,
    };
#ifndef _WIN32
    const std::string link = tempPath("other/link.csv");
    std::filesystem::create_symlink(history, link);
    targets.push_back(link);
#endif
    for (const std::string& target : targets) {
        CAPTURE(target);
        const Run exported = cli({"export", "players", "--output", target});
        CHECK_EQ(exported.exitCode, 1);
        CHECK_MESSAGE(contains(exported.err, "save history"), exported.err);
        const Run diffed = cli({"diff", dataDir, "players", "--output", target});
        CHECK_EQ(diffed.exitCode, 1);
        CHECK(readFile(history) == kept);
    }
    CHECK(!platform::pathInfo(platform::joinPath(histories, "new.csv")));
    CHECK_EQ(cli({"history"}).exitCode, 0);

#ifndef _WIN32
    // In the history's place: a link to the players' file, a pipe, another user's file.
    const std::string players = readFile(dataPath(P));
    std::filesystem::rename(history, tempPath("history.kept"));
    std::filesystem::create_symlink(dataPath(P), history);
    for (const Strings& args : {Strings{"show", "players", "1"},
                                Strings{"set", "players", "2", "caps=8"}, Strings{"history"}}) {
        CAPTURE(args[0]);
        const Run refused = cli(args);
        CHECK_EQ(refused.exitCode, 1);
        CHECK_MESSAGE(contains(refused.err, "is a symbolic link"), refused.err);
        CHECK(readFile(dataPath(P)) == players);
    }
    std::filesystem::remove(history);
    REQUIRE(::mkfifo(history.c_str(), 0600) == 0);
    const Run pipe = cli({"show", "players", "1"});
    CHECK_EQ(pipe.exitCode, 1);
    CHECK_MESSAGE(contains(pipe.err, "is not a regular file"), pipe.err);
    std::filesystem::remove(history);
    std::filesystem::rename(tempPath("history.kept"), history);
    if (::geteuid() == 0) {
        REQUIRE(::chown(history.c_str(), 4321, 4321) == 0);
        const Run foreign = cli({"show", "players", "1"});
        CHECK_EQ(foreign.exitCode, 1);
        CHECK_MESSAGE(contains(foreign.err, "belongs to another user"), foreign.err);
        REQUIRE(::chown(history.c_str(), 0, 0) == 0);
    }
    CHECK(readFile(history) == kept);
    CHECK_EQ(cli({"show", "players", "1"}).exitCode, 0);

    // An export into a pipe that nobody reads is refused at once instead of waiting for ever.
    const std::string fifo = tempPath("pipe");
    REQUIRE(::mkfifo(fifo.c_str(), 0600) == 0);
    const Run unread = cli({"export", "players", "--output", fifo});
    CHECK_EQ(unread.exitCode, 1);
    CHECK_MESSAGE(contains(unread.err, "no program reads from the pipe"), unread.err);
#endif
}

namespace {

using Table = std::vector<Strings>;

// The cells of a CSV file (UTF-8, commas), as the tool's own reader reads them.
Table cellsOf(const CliTool& t, const std::string& csv) {
    const std::string path = t.tempPath("cells.csv");
    REQUIRE(writeFile(path, csv));
    std::FILE* stream = platform::openStream(path, "rb");
    REQUIRE(stream);
    exchange::CsvReader reader(stream, "cells.csv");
    Table rows;
    Strings cells;
    while (reader.next(cells)) {
        rows.push_back(cells);
    }
    std::fclose(stream);
    REQUIRE(reader.status());
    return rows;
}

// The table written back as a spreadsheet writes it: `separator` between the cells, quoted where
// it must be (or every cell), CR LF at the ends of the lines.
std::string written(const Table& rows, char separator, bool quoteAll = false,
                    const std::string& lineEnd = "\r\n") {
    std::string out;
    for (const Strings& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) {
                out.push_back(separator);
            }
            if (quoteAll) {
                out += "\"" + replaceAll(row[i], "\"", "\"\"") + "\"";
            } else {
                exchange::appendCsvField(out, row[i], separator);
            }
        }
        out += lineEnd;
    }
    return out;
}

// UTF-8 text in Windows-1252 (the game's characters, each one byte).
std::string windows1252(const std::string& text) {
    std::string bytes;
    for (const char16_t unit : platform::utf16(text)) {
        const std::optional<std::uint8_t> byte = charset::toByte(unit);
        REQUIRE(byte);
        bytes.push_back(char(*byte));
    }
    return bytes;
}

// UTF-8 text as UTF-16 with its byte-order mark, little- or big-endian.
std::string utf16(const std::string& text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : platform::utf16(text)) {
        const char low = char(unit & 0xFF);
        const char high = char(unit >> 8);
        out += little ? std::string{low, high} : std::string{high, low};
    }
    return out;
}

// What a program that takes UTF-8 bytes for Windows-1252 characters makes of the cells.
Table misread(Table rows) {
    for (Strings& row : rows) {
        for (std::string& cell : row) {
            cell = utf8FromRecordText(cell);
        }
    }
    return rows;
}

} // namespace

// What Excel and LibreOffice save from the editor's export, edited: the same CSV in Windows-1252
// and UTF-16, with semicolons and tabs, a sep= line, every cell quoted. Each imports to exactly the
// bytes that the CSV as the editor wrote it imports to, and says how it was read; cells misread by
// a program that took UTF-8 for Windows-1252 are refused with both spellings, nothing written.
TEST_CASE("spreadsheet-written files") {
    CliTool t;
    const std::string players = readFile(t.dataPath(P));
    Table rows = cellsOf(t, t.cli({"export", "players"}).out);
    REQUIRE(rows.size() == 7);
    const auto column = [&](const std::string& name) {
        return std::size_t(std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin());
    };
    rows[2][column("lastname")] = "Sekulás";
    rows[3][column("caps")] = "40";
    rows[4][column("club")] = "Šibenik; \"Ž\"";
    rows[5][column("firstname")] = "Zoë";
    const std::string edited = written(rows, ',');

    // What the CSV as the editor writes it makes of the file.
    const Run original = t.importCsv(P, edited);
    REQUIRE_EQ(original.exitCode, 0);
    const std::string expected = readFile(t.dataPath(P));
    REQUIRE(expected != players);

    struct Case {
        std::string name;
        std::string csv;
        Strings options;
        std::string said; // on standard error ("" for nothing)
    };
    const std::vector<Case> cases = {
        {"UTF-8, commas", edited, {}, ""},
        {"UTF-8 with a byte-order mark (CSV UTF-8)", "\xEF\xBB\xBF" + edited, {}, ""},
        {"Windows-1252, semicolons (CSV in German Excel)",
         windows1252(written(rows, ';')),
         {},
         "read as Windows-1252 (it is not UTF-8), cells separated by \";\" (from its header "
         "row)."},
        {"Windows-1252, commas", windows1252(edited), {}, "read as Windows-1252"},
        {"a sep=; line",
         "sep=;\r\n" + written(rows, ';'),
         {},
         "cells separated by \";\" (from its \"sep=;\" line)."},
        {"a byte-order mark and a sep=; line",
         "\xEF\xBB\xBFsep=;\r\n" + written(rows, ';'),
         {},
         "read as UTF-8 (from its byte-order mark), cells separated by \";\" (from its "
         "\"sep=;\" line)."},
        {"UTF-16 LE, tabs (Unicode Text)",
         utf16(written(rows, '\t'), true),
         {},
         "read as UTF-16 LE (from its byte-order mark), cells separated by tab"},
        {"UTF-16 BE, semicolons", utf16(written(rows, ';'), false), {}, "read as UTF-16 BE"},
        {"every cell quoted", written(rows, ',', true), {}, ""},
        {"every cell quoted, semicolons", written(rows, ';', true), {}, "separated by \";\""},
        {"LF line ends, tabs", written(rows, '\t', false, "\n"), {}, "tab"},
        // Misread and saved in the same 8-bit set: the bytes are the UTF-8 text again.
        {"misread, then saved as Windows-1252",
         windows1252(written(misread(rows), ';')),
         {},
         "read as UTF-8, cells separated by \";\""},
        {"encoding and separator given",
         windows1252(written(rows, ';')),
         {"--encoding", "cp1252", "--separator", ";"},
         "read as Windows-1252 (as asked), cells separated by \";\" (as asked)."},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        t.putFiles(players, readFile(t.dataPath(T)));
        const Run imported = t.importCsv(P, c.csv, c.options);
        CHECK_EQ(imported.exitCode, 0);
        CHECK_MESSAGE((c.said.empty() ? imported.err.empty() : contains(imported.err, c.said)),
                      imported.err);
        CHECK(readFile(t.dataPath(P)) == expected);
    }

    // Misread cells: the edited file once read as Windows-1252 and saved again as UTF-8.
    const Table misreadRows = misread(rows);
    const std::vector<Case> refused = {
        {"saved again as UTF-8",
         written(misreadRows, ','),
         {},
         "column lastname: \"SekulÃ¡s\" looks like \"Sekulás\" with its UTF-8 bytes read as "
         "Windows-1252."},
        {"misread, then saved again as UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF" + written(misreadRows, ';'),
         {},
         "column firstname: \"JosÃ©\" is \"José\" (what the record holds) with its UTF-8 bytes "
         "read as Windows-1252."},
        {"a mistyped separator given",
         edited,
         {"--separator", ";"},
         "the header row has no column named \"record\" (with its cells separated by \";\""},
    };
    for (const Case& c : refused) {
        CAPTURE(c.name);
        t.putFiles(players, readFile(t.dataPath(T)));
        const Run imported = t.importCsv(P, c.csv, c.options);
        CHECK_EQ(imported.exitCode, 1);
        CHECK_MESSAGE(contains(imported.err, c.said), imported.err);
        CHECK(readFile(t.dataPath(P)) == players);
    }
    const Run hint = t.importCsv(P, written(misreadRows, ','));
    CHECK(contains(hint.err, "save it as \"CSV UTF-8\", or import it with --force"));
    // --force takes the misread cells as they are.
    const Run forced =
        t.importCsv(P, "record,lastname\r\n1," + misreadRows[2][column("lastname")], {"--force"});
    CHECK_MESSAGE(forced.exitCode == 0, forced.err);
    CHECK(contains(t.cli({"show", "players", "1"}).out, "lastname       SekulÃ¡s"));
}

// An export for the spreadsheet: semicolons or tabs, Windows-1252 or UTF-16, texts kept as ="..."
// where a spreadsheet would change them; each is read back by import to the same bytes. The
// Windows build writes for Excel by default.
TEST_CASE_FIXTURE(CliTool, "export for the spreadsheet") {
    REQUIRE_EQ(cli({"set", "players", "3", "firstname=007", "dob=03/12/1975"}).exitCode, 0);
    const std::string players = readFile(dataPath(P));
    struct Row {
        Strings options;
        std::string starts;             // the file's first bytes
        std::vector<std::string> holds; // and what it holds
    };
    const std::vector<Row> rows = {
        {{"--plain", "--separator", ";"},
         "record;Playerid;firstname;",
         {";\"Smith, Jones & \"\"Co\"\"\";", ";007;", ";03/12/1975;"}},
        {{"--plain", "--separator", "tab"}, "record\tPlayerid\tfirstname\t", {"\t007\t"}},
        {{"--plain", "--encoding", "cp1252", "--bom"},
         "record,Playerid,",
         {",Jos\xE9,M\x81ller \x80,"}},
        {{"--plain", "--encoding", "utf-16"},
         std::string("\xFF\xFEr\0e\0c\0", 8),
         {std::string("\t\0", 2)}},
        {{"--plain", "--keep-text"},
         "record,Playerid,",
         {",\"=\"\"007\"\"\",", ",\"=\"\"03/12/1975\"\"\","}},
        {{},
         platform::conventions().windows ? "\xEF\xBB\xBFrecord" : "record,Playerid,",
         {platform::conventions().windows ? "\"=\"\"007\"\"\"" : ",007,"}},
    };
    for (const Row& row : rows) {
        CAPTURE(row.options);
        const std::string output = tempPath("sheet.csv");
        const Run exported = cli(Strings{"export", "players", "--output", output} + row.options);
        CHECK_EQ(exported.exitCode, 0);
        const std::string csv = readFile(output);
        CHECK(csv.starts_with(row.starts));
        for (const std::string& part : row.holds) {
            CHECK(contains(csv, part));
        }
        const Run imported = cli({"import", "players", output});
        CHECK_MESSAGE(imported.exitCode == 0, imported.err);
        CHECK(contains(imported.out, "nothing was written"));
        CHECK(readFile(dataPath(P)) == players);
    }
    CHECK_EQ(cli({"export", "players", "--encoding", "latin9"}).exitCode, 2);
    CHECK_EQ(cli({"export", "players", "--format", "json", "--separator", ";"}).exitCode, 2);
}

#ifndef _WIN32
// A command that runs longer than about a second shows one line of progress on a terminal (here
// a pseudo-terminal made by script(1)), wiped at its end; --quiet, a file or a pipe shows none.
TEST_CASE_FIXTURE(CliTool, "progress on a terminal") {
    if (!platform::pathInfo("/usr/bin/script")) {
        MESSAGE("script(1) is missing: not checked");
        return;
    }
    const std::string quoted = "'" + std::string(VELMARO_CLI) + "' --dir '" + dataDir + "'";
    // The CSV comes through a pipe that waits a second and a half before its last row.
    const std::string feed = "(printf 'record,caps\\n'; sleep 1.5; printf '1,5\\n') | ";
    for (const bool quiet : {false, true}) {
        CAPTURE(quiet);
        const Run shown = runProgram(
            "/usr/bin/script",
            {"-qfec", feed + quoted + (quiet ? " --quiet" : "") + " import players - --dry-run",
             "/dev/null"},
            userDirectories());
        CHECK_EQ(shown.exitCode, 0);
        CHECK_EQ(contains(shown.out, "\rChecking standard input: "), !quiet);
        CHECK(contains(shown.out, "record 1: caps 1 -> 5"));
    }
    const Run piped = runProgram("/bin/sh", {"-c", feed + quoted + " import players - --dry-run"},
                                 userDirectories());
    CHECK_EQ(piped.exitCode, 0);
    CHECK(piped.err.empty());
}
#endif

// "Keep the last N changes" of the editor's Change History holds for velmaro-cli too: with 8, the
// tenth change drops the two oldest and says so, once; without the setting, 10,000 are kept.
TEST_CASE_FIXTURE(CliTool, "the tool keeps as many changes as the editor's setting says") {
    const std::string editorSettings =
        platform::joinPath(platform::joinPath(configDir(), "velmaro-editor"), "velmaro-editor.ini");
    REQUIRE(makeDirectories(platform::joinPath(configDir(), "velmaro-editor")));
    REQUIRE(writeFile(editorSettings, "[history]\nlimit=8\n"));
    std::vector<std::string> said;
    for (int change = 1; change <= 10; ++change) {
        const Run set = cli({"set", "players", "1", "caps=" + std::to_string(100 + change)});
        REQUIRE_EQ(set.exitCode, 0);
        if (contains(set.err, "dropped")) {
            said.push_back(std::to_string(change) + ": " + set.err);
        }
    }
    REQUIRE_EQ(said.size(), 1u);
    CHECK_MESSAGE(said.front().starts_with("10: "), said.front());
    CHECK_MESSAGE(contains(said.front(), "keeps the last 8 changes"), said.front());
    CHECK_MESSAGE(contains(said.front(), "changes #1 to #2 were dropped"), said.front());
    const Run history = cli({"history"});
    CHECK_EQ(countOf(history.out, "players.db1  Set"), 8u);

    REQUIRE(writeFile(editorSettings, "[history]\nlimit=20000\n"));
    for (int change = 11; change <= 12; ++change) {
        REQUIRE_EQ(cli({"set", "players", "1", "caps=" + std::to_string(100 + change)}).exitCode,
                   0);
    }
    CHECK_EQ(countOf(cli({"history"}).out, "players.db1  Set"), 10u);
}

// A JSON export given to import (by its name, or by what it holds) is refused as JSON, not
// reported as a CSV that can not be read; and a condition's number is read as a number box reads
// it ("2.0" is 2), as set reads its values.
TEST_CASE_FIXTURE(CliTool, "import says that it reads CSV, conditions read numbers as set does") {
    const std::string before = readFile(dataPath(P));
    const std::string json = tempPath("players.json");
    REQUIRE_EQ(cli({"export", "players", "--format", "json", "--output", json}).exitCode, 0);
    const std::string disguised = tempPath("players.csv");
    REQUIRE(writeFile(disguised, readFile(json)));
    for (const std::string& path : {json, disguised}) {
        CAPTURE(path);
        const Run refused = cli({"import", "players", path});
        CHECK_EQ(refused.exitCode, 1);
        CHECK_MESSAGE(contains(refused.err, "holds JSON; import reads CSV only"), refused.err);
    }
    CHECK(readFile(dataPath(P)) == before);

    const Run whole = cli({"set", "players", "--where", "caps=2.0", "goals=3", "--dry-run"});
    CHECK_EQ(whole.exitCode, 0);
    const Run two = cli({"set", "players", "--where", "caps=2", "goals=3", "--dry-run"});
    CHECK_EQ(whole.out, two.out);
    const Run above = cli({"set", "players", "--where", "caps>1.5", "goals=3", "--dry-run"});
    CHECK_EQ(above.exitCode, 0);
    CHECK_EQ(above.out, cli({"set", "players", "--where", "caps>=2", "goals=3", "--dry-run"}).out);
}

// log and show --at as a user runs them: through an import, a set --where, an undo and the undo of
// that undo, each listed field change is the difference of the record's shown fields between the
// moments, and show --at gives the record as it was after each change.
TEST_CASE_FIXTURE(CliTool, "a record's timeline and the record at each change") {
    putFiles(trickyFile(P, 20), trickyFile(T));
    std::vector<std::string> shown{cli({"show", "players", "1"}).out};
    const auto step = [&](const Strings& args) {
        const Run ran = cli(args);
        REQUIRE_MESSAGE(ran.exitCode == 0, ran.err);
        shown.push_back(cli({"show", "players", "1"}).out);
    };
    step({"set", "players", "1", "caps=9"});
    REQUIRE(writeFile(tempPath("stars.csv"), "record,Ability,lastname\n1,190,Star\n2,5,Two\n"));
    step({"import", "players", tempPath("stars.csv")});
    step({"set", "players", "2", "caps=3"}); // not record 1
    step({"set", "players", "--where", "caps>=0", "goals=+1"});
    step({"undo", "players:4"});
    step({"undo", "players:5"});
    for (std::size_t id = 1; id < shown.size(); ++id) {
        CAPTURE(id);
        CHECK(cli({"show", "players", "1", "--at", std::to_string(id)}).out == shown[id]);
        CHECK(cli({"show", "players", "1", "--before", std::to_string(id)}).out == shown[id - 1]);
    }
    const Run log = cli({"log", "players", "1"});
    CHECK_EQ(log.exitCode, 0);
    // Newest first; change 3 did not write record 1.
    const std::size_t six = log.out.find("#6 "), five = log.out.find("#5 "),
                      four = log.out.find("#4 "), two = log.out.find("#2 "),
                      one = log.out.find("#1 ");
    CHECK(six < five);
    CHECK(five < four);
    CHECK(four < two);
    CHECK(two < one);
    CHECK(one != std::string::npos);
    CHECK_FALSE(contains(log.out, "#3 "));
    CHECK_MESSAGE(contains(log.out, "Import"), log.out);
    CHECK(contains(log.out, "Ability 150 -> 190"));
    CHECK(contains(log.out, "lastname \"Last1\" -> \"Star\""));
    CHECK(contains(log.out, "caps 1 -> 9"));
    // Only the changes of one field, as JSON.
    const Run ability = cli({"log", "players", "1", "--field", "ability", "--format", "json"});
    CHECK_EQ(ability.exitCode, 0);
    CHECK_MESSAGE(contains(ability.out, "{\"field\":\"Ability\",\"before\":150,\"after\":190}"),
                  ability.out);
    CHECK_EQ(countOf(ability.out, "\"id\":"), 1);
    CHECK_EQ(cli({"log", "players", "1", "--field", "abilty"}).exitCode, 2);
    CHECK_EQ(cli({"show", "players", "1", "--at", "99"}).exitCode, 1);
}

// A restore point names the end of both histories; history lists it between the changes, above
// the changes it follows in each file.
TEST_CASE_FIXTURE(CliTool, "mark sets a restore point that history lists in its place") {
    putFiles(trickyFile(P, 5), trickyFile(T));
    CHECK_EQ(cli({"set", "players", "1", "caps=9"}).exitCode, 0);
    const Run marked = cli({"mark", "before season 2"});
    CHECK_EQ(marked.exitCode, 0);
    CHECK_MESSAGE(contains(marked.out, "players.db1 after change #1, tmdata.db1 before its first "
                                       "change"),
                  marked.out);
    CHECK_EQ(cli({"set", "teams", "0", "cash=1"}).exitCode, 0);
    CHECK_EQ(cli({"set", "players", "2", "caps=3"}).exitCode, 0);
    const Run history = cli({"history"});
    const std::size_t point = history.out.find("---- restore point \"before season 2\"");
    REQUIRE(point != std::string::npos);
    CHECK(history.out.find("Set  1 record") < point);  // a newer change above it
    CHECK(point < history.out.find("record 1: caps")); // the change it follows below
    CHECK_EQ(countOf(history.out, "---- restore point"), 1);
    for (const std::string& bad : {std::string(), std::string("a\tb"), std::string(101, 'x')}) {
        CHECK_EQ(cli({"mark", bad}).exitCode, 2);
    }
}
