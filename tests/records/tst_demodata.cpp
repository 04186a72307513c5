// velmaro-demo-data: files of the right size whose records decode to plausible values, the same
// for the same seed, and no half-written file when something fails.

#include "records/filefixtures.h"
#include "records/numbers.h"
#include "records/records.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include "platform/platform.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using namespace velmaro;
using namespace fixtures;
using testsupport::contains;
using testsupport::filesIn;
using testsupport::Run;

namespace {

// The tool runs as a process of its own, so the tests judge it by its exit code, its error text
// and the files it leaves behind.
Run runTool(const std::vector<std::string>& arguments) {
    return testsupport::runProgram(VELMARO_DEMO_DATA_TOOL, arguments);
}

// Skips the header of the record kind, then decodes in steps of the record width. The loop asks
// for a whole record each time, so a shorter rest at the end is dropped without notice and a file
// no longer than its header gives an empty list. Callers therefore check the count themselves.
template <class Record> std::vector<Record> recordsOf(const std::string& file) {
    std::vector<Record> records;
    const std::int64_t header = headerBytes(Record::kind);
    for (std::int64_t at = header; at + std::int64_t(Record::width) <= std::int64_t(file.size());
         at += Record::width) {
        typename Record::Raw raw;
        std::memcpy(raw.data(), file.data() + at, Record::width);
        records.push_back(Record::fromBytes(raw));
    }
    return records;
}

// Text fields as the game writes them: some text, then only NUL bytes.
template <std::size_t N> bool isPlainText(const Bytes<N>& field, bool mayBeEmpty = false) {
    // The scan starts at the length of the text, so leftovers behind the first NUL, as in
    // "Ann\0xyz", make the field fail. A text that fills all N bytes leaves nothing to scan and
    // passes.
    const std::string text = textOf(field);
    for (std::size_t i = text.size(); i < N; ++i) {
        if (field[i] != 0) {
            return false;
        }
    }
    return mayBeEmpty || !text.empty();
}

// The round trip must end at the very same four bytes. `split` is empty when the composed number
// can not be stored, so it is tested before it is read.
bool splitsBack(const FourBytes& digits) {
    const auto split = splitFourBytes(std::int64_t(composeFourBytes(digits)));
    return split && *split == digits;
}

// `text` has the form of `pattern`, where '9' stands for any digit and every other character for
// itself.
bool hasForm(const std::string& text, std::string_view pattern) {
    // Giving both ends of the pattern makes a different length a mismatch: "1.7.99" does not fit
    // "99.99.99".
    return std::equal(text.begin(), text.end(), pattern.begin(), pattern.end(),
                      [](char c, char p) { return p == '9' ? c >= '0' && c <= '9' : c == p; });
}

// The members stand in the order of the written date, and the code fills them by position, as in
// {1, 7, 1999}; another order would compile and swap the values.
struct Date {
    int day;
    int month;
    int year;
};

// A date written dd.mm.yy, the years 1950 to 2049.
Date dateOf(const std::string& text) {
    CAPTURE(text);
    // This has to end the test on a mismatch, because the substr and stoi calls below throw on a
    // text that is too short or has no digits.
    REQUIRE(hasForm(text, "99.99.99"));
    const int yy = std::stoi(text.substr(6, 2));
    const Date date{std::stoi(text.substr(0, 2)), std::stoi(text.substr(3, 2)),
                    yy < 50 ? 2000 + yy : 1900 + yy};
    CHECK((date.day >= 1 && date.day <= 31));
    CHECK((date.month >= 1 && date.month <= 12));
    return date;
}

// The year decides first, then the month, then the day. Equal dates are not before each other,
// which is why !before(a, b) below also accepts the same day.
bool before(const Date& a, const Date& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// Whole years from `from` to `to`: an age.
int yearsFrom(const Date& from, const Date& to) {
    // The difference of the years is one too many while the birthday in the year of `to` is still
    // ahead. For 1 July 1999, someone born on 2 July 1980 gets 19 - 1 = 18, someone born on 1 July
    // 1980 gets 19.
    return to.year - from.year - (before(to, Date{from.day, from.month, to.year}) ? 1 : 0);
}

// A path without information gives -1, which no expected size equals, so a missing file fails the
// size check instead of passing for an empty one.
std::int64_t sizeOf(const std::string& path) {
    const auto info = platform::pathInfo(path);
    return info ? info->size : -1;
}

// Compared as a whole with the listing of a directory, so an additional file, such as a leftover
// temporary one, fails the check just as a missing one does.
const std::vector<std::string> kBothFiles = {"players.db1", "tmdata.db1"};

// As a fixture it gives each test case that names it a new directory. The REQUIRE in the
// constructor ends the case before its body runs if the directory could not be made.
struct Files {
    testsupport::TempDir dir;
    std::string dirPath(const std::string& name = {}) const {
        return name.empty() ? dir.path() : dir.file(name);
    }
    Files() { REQUIRE(dir.isValid()); }
};

} // namespace

TEST_CASE("file sizes") {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::int64_t players;
        std::int64_t teams;
    };
    // The rows cover the counts used without options, empty files that are a header only, and both
    // spellings of an option, "--players 0" and "--players=1".
    const std::vector<Row> rows = {
        {"defaults", {}, 2000, 120},
        {"none", {"--players", "0", "--teams", "0"}, 0, 0},
        {"one each", {"--players=1", "--teams=1"}, 1, 1},
        {"players without teams", {"--teams", "0", "--players", "40"}, 40, 0},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        // Made anew for each row, so the listing below shows the files of one run only.
        Files files;
        const std::string out = files.dirPath("new/demo"); // made when missing
        std::vector<std::string> arguments{out};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const Run run = runTool(arguments);
        REQUIRE_MESSAGE(run.exitCode == 0, run.err);
        CHECK_EQ(filesIn(out), kBothFiles);
        // The sizes are written out as numbers, not taken from the layout functions, so a changed
        // layout shows here. The defaults give 666 + 215 * 2000 = 430666 bytes for the players and
        // 4579 + 776 * 120 = 97699 for the teams.
        CHECK_EQ(sizeOf(platform::joinPath(out, "players.db1")), 666 + 215 * row.players);
        CHECK_EQ(sizeOf(platform::joinPath(out, "tmdata.db1")), 4579 + 776 * row.teams);
    }
}

TEST_CASE_FIXTURE(Files, "the same seed makes the same files") {
    const auto make = [&](const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> arguments{dirPath(name)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const Run run = runTool(arguments);
        REQUIRE_MESSAGE(run.exitCode == 0, run.err);
    };
    make("a", {"--players", "300", "--teams", "30", "--seed", "42"});
    make("b", {"--players", "300", "--teams", "30", "--seed", "42"});
    make("c", {"--players", "300", "--teams", "30", "--seed", "43"});
    // Differs from "a" in the number of players alone, for the prefix check at the end.
    make("d", {"--players", "100", "--teams", "30", "--seed", "42"});
    const auto fileOf = [&](const char* directory, const std::string& name) {
        return readFile(platform::joinPath(dirPath(directory), name));
    };
    for (const std::string& name : kBothFiles) {
        CAPTURE(name);
        const std::string a = fileOf("a", name);
        REQUIRE(!a.empty());
        CHECK(fileOf("b", name) == a);
        CHECK(mid(fileOf("c", name), 1000, INT64_MAX) != mid(a, 1000, INT64_MAX));
    }
    // Fewer players: the same first players.
    const std::string fewer = fileOf("d", "players.db1");
    // Covers the header and 100 records, 666 + 215 * 100 = 22166 bytes, so neither the header nor
    // an early player may depend on how many players follow.
    CHECK(fewer == fileOf("a", "players.db1").substr(0, fewer.size()));
}

TEST_CASE_FIXTURE(Files, "the records look real") {
    const Run run = runTool({dirPath(), "--seed", "7"});
    REQUIRE_MESSAGE(run.exitCode == 0, run.err);
    const std::string playerFile = readFile(dirPath("players.db1"));
    const std::string teamFile = readFile(dirPath("tmdata.db1"));
    const auto players = recordsOf<PlayerRecord>(playerFile);
    const auto teams = recordsOf<TeamRecord>(teamFile);
    REQUIRE_EQ(players.size(), std::size_t(2000));
    REQUIRE_EQ(teams.size(), std::size_t(120));

    std::set<std::string> teamNames;
    // Starting at 0 and asking for a larger number each time makes the record numbers positive,
    // rising and free of duplicates.
    std::uint64_t previousId = 0;
    int reserveSides = 0;
    for (const TeamRecord& t : teams) {
        const std::string name = textOf(t.lteamname);
        CAPTURE(name);
        CHECK((splitsBack(t.teamid) && composeFourBytes(t.teamid) > previousId));
        previousId = composeFourBytes(t.teamid);
        CHECK((isPlainText(t.lteamname) && isPlainText(t.steamname) && isPlainText(t.nation) &&
               isPlainText(t.region) && isPlainText(t.city) && isPlainText(t.stadium) &&
               isPlainText(t.homeT) && isPlainText(t.homeb) && isPlainText(t.awayt) &&
               isPlainText(t.awayb) && isPlainText(t.currdiv) && isPlainText(t.lastdiv) &&
               isPlainText(t.style)));
        CHECK(hasForm(textOf(t.formation), "9-9-9"));
        CHECK(textOf(t.homeT) != textOf(t.homeb));
        for (const FourBytes& number : {t.capacity, t.seating, t.cash}) {
            CHECK((splitsBack(number) && composeFourBytes(number) > 0));
        }
        CHECK(composeFourBytes(t.seating) <= composeFourBytes(t.capacity));
        for (std::uint8_t flag : {t.eec, t.u21, t.bteam, t.essential}) {
            CHECK(flag <= 1);
        }
        if (t.bteam) {
            ++reserveSides;
            // "Rovers B" needs a "Rovers" earlier in the file: the name without its last two
            // characters is looked up among the teams read so far, as names are added only at the
            // end of the loop.
            CHECK((name.ends_with(" B") && teamNames.contains(name.substr(0, name.size() - 2))));
        }
        teamNames.insert(name);
    }
    // Without a single reserve side the check of their names above would never have run.
    CHECK(reserveSides > 0);

    // Players are numbered independently of the teams, so the comparison starts over.
    previousId = 0;
    int accented = 0;
    int freeTransfers = 0;
    for (const PlayerRecord& p : players) {
        const std::string name = textOf(p.firstname) + ' ' + textOf(p.lastname);
        CAPTURE(name);
        CHECK((splitsBack(p.Playerid) && composeFourBytes(p.Playerid) > previousId));
        previousId = composeFourBytes(p.Playerid);
        CHECK((isPlainText(p.firstname) && isPlainText(p.lastname) && isPlainText(p.nation) &&
               isPlainText(p.club) && isPlainText(p.dob)));
        // Dates as the game writes them, dd.mm.yy; the data describes 1 July 1999.
        const Date born = dateOf(textOf(p.dob));
        const Date joined = dateOf(textOf(p.datejoined));
        const Date contract = dateOf(textOf(p.contract));
        const Date season{1, 7, 1999};
        // The stored age has to agree with the date of birth on the season's date; the two are
        // separate fields of the record.
        CHECK(p.age == yearsFrom(born, season));
        CHECK(yearsFrom(born, joined) >= 16);
        CHECK(!before(season, joined));
        CHECK(!before(contract, season));
        const std::string club = textOf(p.club);
        CAPTURE(club);
        freeTransfers += club == "Free Transfer";
        // A club is either this fixed text or the long name of a team in the other file, which is
        // why the teams are read first.
        CHECK((club == "Free Transfer" || teamNames.contains(club)));
        CHECK((p.age >= 16 && p.age <= 38));

        int positions = 0;
        for (std::uint8_t flag :
             {p.goaltick, p.sweeptick, p.deftick, p.anchortick, p.midtick, p.supporttick, p.atttick,
              p.righttick, p.lefttick, p.centraltick}) {
            // A ticked position is stored as 2, unlike the team flags above, where 1 means ticked.
            CHECK((flag == 0 || flag == 2));
            positions += flag == 2;
        }
        CHECK((positions >= 1 && positions <= 3));
        CHECK((p.potential >= p.Ability && p.Ability > 0));
        CHECK(p.goals <= p.caps);
        for (std::uint8_t s :
             {p.adaptability, p.aggression,    p.bigocc,    p.character, p.consistancy,
              p.creativity,   p.determination, p.dirtyness, p.dribbling, p.flair,
              p.heading,      p.influence,     p.injury,    p.marking,   p.offball,
              p.pace,         p.passing,       p.position,  p.setpieces, p.shooting,
              p.stamina,      p.strength,      p.tackling,  p.technique}) {
            CHECK((s >= 1 && s <= 20));
        }
        const std::string raw = textOf(p.firstname) + textOf(p.lastname);
        // Counts players, not letters: any_of adds at most 1 for each. The cast is needed because
        // char may be signed, and a byte such as 0xE9 would then be negative and never reach 0x80.
        accented +=
            std::any_of(raw.begin(), raw.end(), [](char c) { return std::uint8_t(c) >= 0x80; });
    }
    CHECK(accented > 50);
    CHECK((freeTransfers > 0 && freeTransfers < 200));

    // The headers: the documented sizes, not record data.
    CHECK(playerFile.substr(0, 666).starts_with("Velmaro demo"));
    CHECK(teamFile.substr(0, 4579).starts_with("Velmaro demo"));
}

TEST_CASE_FIXTURE(Files, "bad arguments") {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string complaint;
    };
    const std::vector<Row> rows = {
        {"no directory", {}, "no directory"},
        {"unknown option", {"DIR", "--colour", "red"}, "--colour"},
        {"missing value", {"DIR", "--players"}, "--players"},
        {"negative count", {"DIR", "--teams", "-3"}, "--teams"},
        {"not a number", {"DIR", "--players", "many"}, "many"},
        {"more players than have a record number", {"DIR", "--players", "9988294"}, "9988293"},
        {"more teams than have a record number", {"DIR", "--teams", "2767371"}, "2767370"},
        {"two directories", {"DIR", "OTHER"}, "OTHER"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        std::vector<std::string> arguments = row.arguments;
        // Only arguments that are exactly "DIR" are replaced, since the real path is not known
        // until the fixture exists; "OTHER" stays as it is.
        std::replace(arguments.begin(), arguments.end(), std::string("DIR"), dirPath("out"));
        const Run run = runTool(arguments);
        // Wrong usage ends with 2, while a failure during the work ends with 1, as the next test
        // expects.
        CHECK_EQ(run.exitCode, 2);
        CHECK_MESSAGE((contains(run.err, row.complaint) && contains(run.err, "Usage:")), run.err);
        // The arguments have to be judged before anything is created, even when the directory
        // comes first and the mistake after it.
        CHECK(!testsupport::exists(dirPath("out")));
    }
}

TEST_CASE_FIXTURE(Files, "a failure leaves no files") {
    // A file where the directory should be.
    REQUIRE(writeFile(dirPath("plain"), "x"));
    Run run = runTool({dirPath("plain")});
    CHECK_EQ(run.exitCode, 1);
    CHECK_MESSAGE(contains(run.err, dirPath("plain")), run.err);

#ifndef _WIN32 // the file size limit of a process is POSIX's (RLIMIT_FSIZE)
    // The disk "fills up" while the player file is written: neither file appears, nor any
    // temporary one, and files from an earlier run stay as they were.
    const std::string out = dirPath("out");
    // A small run that stays well below the later limit: 666 + 215 * 3 = 1311 bytes of players and
    // 4579 + 776 * 2 = 6131 of teams.
    run = runTool({out, "--players", "3", "--teams", "2"});
    REQUIRE_EQ(run.exitCode, 0);
    const std::string earlierPlayers = readFile(out + "/players.db1");
    const std::string earlierTeams = readFile(out + "/tmdata.db1");
    {
        // The started tool inherits the limit. It lies between the two default sizes, so the
        // player file (430666 bytes) fails while the team file (97699) would fit; the old team
        // file must survive all the same. The inner block restores the limit as soon as the run is
        // over.
        FileSizeLimit limit(100000);
        REQUIRE(limit.ok());
        run = runTool({out});
    }
    CHECK_EQ(run.exitCode, 1);
    CHECK_MESSAGE((contains(run.err, out + "/players.db1") && contains(run.err, "File too large")),
                  run.err);
    CHECK_EQ(filesIn(out), kBothFiles);
    CHECK(readFile(out + "/players.db1") == earlierPlayers);
    CHECK(readFile(out + "/tmdata.db1") == earlierTeams);
#endif
}
