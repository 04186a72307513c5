// velmaro-cli check as a user runs it: the exit statuses, the three formats, a choice of rules,
// the list of rules, the season, a missing file, and a fix with its dry run and its undo.

#include "records/records.h"
#include "support/files.h"
#include "support/json.h"
#include "support/runprogram.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include "platform/platform.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

using namespace velmaro;
using namespace testsupport;

namespace {

using Strings = std::vector<std::string>;

// A game that the check finds clean: teams "Team Long 0..2", players at them.
std::vector<TeamRecord> cleanTeams() {
    return sampleTeams(3);
}
// Six players are dealt over the three teams by n % 3: players 0 and 3 join "Team Long 0", 1 and 4
// "Team Long 1", 2 and 5 "Team Long 2". Each club must match a name from cleanTeams, because
// club-without-team compares the two files.
std::vector<PlayerRecord> cleanPlayers() {
    std::vector<PlayerRecord> players = samplePlayers(6);
    for (std::size_t n = 0; n < players.size(); ++n) {
        setText(players[n].club, "Team Long " + std::to_string(n % 3));
    }
    return players;
}

// A game on disk for one test. The data files lie in "game", and the user directories are its
// siblings under the same temporary directory, so two Game objects share neither data nor history.
// The methods are const although the tool they start may rewrite the files: only the paths held
// here stay fixed, so a const Game can still be fixed and undone.
struct Game {
    TempDir dir;
    std::string data;

    // The order matters: path() joins onto data, so data is set and its directory made before the
    // files are written. A failed REQUIRE ends the test case here, before the tool could run on
    // half a game.
    Game(const std::vector<PlayerRecord>& players, const std::vector<TeamRecord>& teams) {
        REQUIRE(dir.isValid());
        data = dir.file("game");
        REQUIRE(makeDirectories(data));
        REQUIRE(writeFile(path(RecordKind::Player), dataFile(players)));
        REQUIRE(writeFile(path(RecordKind::Team), dataFile(teams)));
    }
    std::string path(RecordKind kind) const { return platform::joinPath(data, dataFileName(kind)); }
    // The tool with user directories of this game's own (the history among them).
    Run tool(const Strings& args) const {
#ifdef _WIN32
        const std::vector<std::pair<std::string, std::string>> user = {
            {"USERPROFILE", dir.file("home")},
            {"APPDATA", dir.file("config")},
            {"LOCALAPPDATA", dir.file("share")}};
#else
        const std::vector<std::pair<std::string, std::string>> user = {
            {"HOME", dir.file("home")},
            {"XDG_CONFIG_HOME", dir.file("config")},
            {"XDG_DATA_HOME", dir.file("share")}};
#endif
        // The tool's own option goes before the command, so a check runs as "--dir DATA check
        // ...".
        Strings all = {"--dir", data};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(VELMARO_CLI, all, user);
    }
    // args is taken by value because the command name is inserted at its front. Other commands,
    // such as undo, go through tool() directly.
    Run cli(Strings args) const {
        args.insert(args.begin(), "check");
        return tool(args);
    }
};

// Player 1 two years too young, team 2 with seating above capacity.
Game flawedGame() {
    std::vector<PlayerRecord> players = cleanPlayers();
    // A birth year of 1980 allows 24 or 25 in the season 2005, so 23 is just below the range.
    players[1].age = 23;
    std::vector<TeamRecord> teams = cleanTeams();
    teams[2].seating = *splitFourBytes(30500);
    // The returned temporary is built directly in the caller's variable, so the temporary
    // directory is neither copied nor moved.
    return Game(players, teams);
}

// Splits at each LF and drops one CR before it, so output with either line end compares alike.
// Only terminated lines count: "a\r\nb\nc" gives "a" and "b", and the unfinished "c" is left out.
// Quotes mean nothing here, so a line break inside a CSV cell would split its row.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        std::string line = text.substr(start, at - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(line);
    }
    return out;
}

} // namespace

TEST_CASE("exit statuses and what is printed") {
    const Game clean(cleanPlayers(), cleanTeams());
    const Run nothing = clean.cli({});
    CHECK_EQ(nothing.exitCode, 0);
    // Standard output carries findings alone; the summary goes to standard error, so a clean check
    // leaves nothing for a script to read.
    CHECK(nothing.out.empty());
    CHECK_MESSAGE(contains(nothing.err, "nothing found"), nothing.err);

    const Game flawed = flawedGame();
    const std::string before = readFile(flawed.path(RecordKind::Player));
    const Run found = flawed.cli({});
    // Status 1 means that the check found something, 2 is wrong usage, and 3 is a data file that
    // could not be read.
    CHECK_EQ(found.exitCode, 1);
    const std::vector<std::string> text = lines(found.out);
    // The checks below index text[0] and text[1], so a wrong count has to stop the test here.
    REQUIRE_EQ(text.size(), std::size_t(2));
    // The teams come first.
    CHECK_EQ(text[0],
             "tmdata.db1, record 2, seating 30500: Seating 30500 is above the capacity 30000; the "
             "game expects the seats to be part of the capacity. [error seating-above-capacity]");
    CHECK_EQ(text[1], "players.db1, record 1, age 23: A player born in 1980 is 24 or 25 in the "
                      "season 2005, not 23; the game expects the age to fit the date of birth. "
                      "[warning age-from-dob]");
    CHECK_MESSAGE(contains(found.err, "1 error and 1 warning"), found.err);
    CHECK(readFile(flawed.path(RecordKind::Player)) == before); // a check writes nothing

    struct Row {
        const char* name;
        Strings args;
        int exitCode;
        const char* said;
    };
    // All rows run on the same flawed game, so none may change its files: both rows with --fix are
    // refused with status 2. The skill-range row ends with 0 because neither planted flaw concerns
    // that rule.
    const Row rows[] = {
        {"help", {"--help"}, 0, ""},
        {"players only", {"players"}, 1, ""},
        {"one rule", {"--rule", "seating-above-capacity"}, 1, ""},
        {"a rule that finds nothing", {"--rule", "skill-range"}, 0, ""},
        {"unknown rule", {"--rule", "height"}, 2, "there is no rule named \"height\""},
        {"a rule of the other file", {"teams", "--rule", "age-from-dob"}, 2, "checks players.db1"},
        {"neither players nor teams", {"coaches"}, 2, "is neither players nor teams"},
        {"bad format", {"--format", "xml"}, 2, "is not text, csv or json"},
        {"bad season", {"--season", "19x8"}, 2, "--season needs a year"},
        {"dry run without fix", {"--dry-run"}, 2, "--dry-run goes with --fix"},
        {"fix of a rule fixed by hand", {"--fix", "club-without-team"}, 2, "fixed by hand"},
        {"fix with a format", {"--fix", "age-from-dob", "--format", "csv"}, 2, "--fix takes only"},
    };
    for (const Row& row : rows) {
        const std::string name = row.name;
        CAPTURE(name);
        const Run run = flawed.cli(row.args);
        CHECK_EQ(run.exitCode, row.exitCode);
        CHECK_MESSAGE(contains(run.err, row.said), run.err);
    }
}

TEST_CASE("csv and json") {
    const Game flawed = flawedGame();
    const Run csv = flawed.cli({"--format", "csv"});
    CHECK_EQ(csv.exitCode, 1);
    // Looked for in the raw output, since lines() strips the CR.
    CHECK(contains(csv.out, "\r\n"));
    const std::vector<std::string> rows = lines(csv.out);
    REQUIRE_EQ(rows.size(), std::size_t(3));
    CHECK_EQ(rows[0], "record,file,field,value,rule,severity,sentence");
    CHECK(rows[1].starts_with("2,tmdata.db1,seating,30500,seating-above-capacity,error,Seating "));
    // This sentence holds a comma ("2005, not 23"), so its cell is quoted; the seating sentence
    // above has none and stays bare.
    CHECK(rows[2].starts_with("1,players.db1,age,23,age-from-dob,warning,\"A player born in 1980 "
                              "is 24 or 25 in the season 2005"));

    const Run json = flawed.cli({"--format", "json"});
    CHECK_EQ(json.exitCode, 1);
    const std::optional<Json> parsed = parseJson(json.out);
    REQUIRE(parsed);
    REQUIRE_EQ(parsed->items.size(), std::size_t(2));
    // The order is that of the text output, teams first, so the age finding is the second item.
    const Json& age = parsed->items[1];
    CHECK_EQ(age.member("record")->integer(), std::optional<std::int64_t>(1));
    CHECK_EQ(age.member("file")->text, "players.db1");
    CHECK_EQ(age.member("field")->text, "age");
    CHECK_EQ(age.member("value")->text, "23");
    CHECK_EQ(age.member("rule")->text, "age-from-dob");
    CHECK_EQ(age.member("severity")->text, "warning");
    CHECK(age.member("sentence")->text.starts_with("A player born in 1980"));

    const Game clean(cleanPlayers(), cleanTeams());
    const Run empty = clean.cli({"--format", "json"});
    CHECK_EQ(empty.exitCode, 0);
    const std::optional<Json> none = parseJson(empty.out);
    REQUIRE(none);
    // With nothing found, JSON still prints an empty array, where the text format prints nothing,
    // so a reader can always parse it.
    CHECK_EQ(none->kind, Json::Kind::Array);
    CHECK(none->items.empty());
}

TEST_CASE("the list of rules") {
    const Game clean(cleanPlayers(), cleanTeams());
    const Run all = clean.cli({"--list-rules", "--format", "csv"});
    CHECK_EQ(all.exitCode, 0);
    const std::vector<std::string> rows = lines(all.out);
    CHECK_EQ(rows[0], "rule,file,severity,fields,fix,description");
    // The header and 19 rules; adding or removing a rule changes this count.
    CHECK_EQ(rows.size(), std::size_t(1 + 19));
    CHECK(std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
        return row.starts_with("age-from-dob,players.db1,warning,age dob,yes,");
    }));
    const Run teams = clean.cli({"teams", "--list-rules"});
    CHECK(contains(teams.out, "seating-above-capacity"));
    CHECK_FALSE(contains(teams.out, "age-from-dob"));
    // The list needs no data files.
    Game none(cleanPlayers(), cleanTeams());
    REQUIRE(platform::removeFile(none.path(RecordKind::Player)) == 0);
    CHECK_EQ(none.cli({"--list-rules"}).exitCode, 0);
}

TEST_CASE("a missing file is a failure to read, unless no rule needs it") {
    const Game game(cleanPlayers(), cleanTeams());
    REQUIRE(platform::removeFile(game.path(RecordKind::Team)) == 0);
    const Run missing = game.cli({});
    CHECK_EQ(missing.exitCode, 3);
    CHECK_MESSAGE(contains(missing.err, "tmdata.db1 was not found"), missing.err);
    // Choosing the players is not enough to do without the team file, because club-without-team is
    // a rule about players that needs the teams' names.
    const Run clubs = game.cli({"players"});
    CHECK_EQ(clubs.exitCode, 3);
    CHECK_MESSAGE(contains(clubs.err, "club-without-team"), clubs.err);
    CHECK_EQ(game.cli({"--rule", "skill-range", "--rule", "age-from-dob"}).exitCode, 0);
    CHECK(!exists(game.path(RecordKind::Team))); // never created
}

TEST_CASE("the season") {
    const Game game(cleanPlayers(), cleanTeams());
    const Run given = game.cli({"--season", "2007", "--format", "csv"});
    CHECK_EQ(given.exitCode, 1);
    // The header and all six players. Born in 1980, a player may be 24 or 25 in 2005 but 26 or 27
    // in 2007, so no age that fitted 2005 still fits. One season later would not do: 25 is allowed
    // in 2006 too.
    CHECK_EQ(lines(given.out).size(), std::size_t(1 + 6));
    CHECK_MESSAGE(contains(given.err, "season 2007 (--season)"), given.err);
}

// With no date of birth in the game's form there is no season to work the age out for: the fix
// says to give one, and then works.
TEST_CASE("the age's fix without a season") {
    std::vector<PlayerRecord> players = cleanPlayers();
    for (PlayerRecord& player : players) {
        setText(player.dob, "");
    }
    players[2].age = 44;
    setText(players[2].dob, "01.01.1980");
    // Only players 0 and 1 are taken, both without a date of birth; player 2, the one dated
    // record, is kept for the second game.
    const Game game(std::vector<PlayerRecord>(players.begin(), players.begin() + 2), cleanTeams());
    const Run unknown = game.cli({"--fix", "age-from-dob"});
    CHECK_EQ(unknown.exitCode, 1);
    CHECK_MESSAGE(contains(unknown.err, "the season is not known; give it with --season YEAR."),
                  unknown.err);
    const Game dated(players, cleanTeams());
    // The season 2000 less the birth year 1980 gives the 20 expected below.
    const Run given = dated.cli({"--fix", "age-from-dob", "--season", "2000", "--dry-run"});
    CHECK_EQ(given.exitCode, 0);
    CHECK_MESSAGE(contains(given.out, "record 2: age 44 -> 20"), given.out);
}

TEST_CASE("a fix: dry run, the change, and its undo") {
    const Game flawed = flawedGame();
    const std::string before = readFile(flawed.path(RecordKind::Player));
    const Run dry = flawed.cli({"--fix", "age-from-dob", "--dry-run"});
    CHECK_EQ(dry.exitCode, 0);
    // 2005 - 1980 = 25: the fix writes the higher of the two ages that the rule accepts.
    CHECK_MESSAGE(contains(dry.out, "record 1: age 23 -> 25"), dry.out);
    CHECK_MESSAGE(contains(dry.out, "Dry run: 1 record of"), dry.out);
    CHECK(readFile(flawed.path(RecordKind::Player)) == before);

    const Run fixed = flawed.cli({"--fix", "age-from-dob"});
    CHECK_EQ(fixed.exitCode, 0);
    CHECK_MESSAGE(contains(fixed.out, "Fixed 1 record of"), fixed.out);
    const std::string after = readFile(flawed.path(RecordKind::Player));
    // The loop below indexes both texts by the same position, so the sizes must agree first.
    REQUIRE_EQ(after.size(), before.size());
    std::size_t differing = 0;
    for (std::size_t at = 0; at < after.size(); ++at) {
        if (after[at] != before[at]) {
            ++differing;
            // 666 + 215 + 174 = 1055; the 215 is the width of one player record, which steps over
            // record 0.
            CHECK_EQ(at, std::size_t(666 + 215 + 174)); // record 1's age
        }
    }
    // The check inside the loop would also pass if nothing differed; the count proves that the one
    // byte did change.
    CHECK_EQ(differing, std::size_t(1));
    // Limited to the players because team 2's seating is still wrong and would give status 1.
    CHECK_EQ(flawed.cli({"players"}).exitCode, 0);
    // This run must add no change to the history, or the undo below would take that one back
    // instead of the age's fix.
    CHECK_EQ(flawed.cli({"--fix", "age-from-dob"}).exitCode, 0); // nothing left to fix

    // One undo of the tool gives every byte back.
    const Run undone = flawed.tool({"undo"});
    CHECK_MESSAGE(undone.exitCode == 0, undone.err);
    CHECK(readFile(flawed.path(RecordKind::Player)) == before);

    const Run seats = flawed.cli({"--fix", "seating-above-capacity"});
    CHECK_EQ(seats.exitCode, 0);
    // The undo has brought the wrong age back, so only the teams can come out with nothing found.
    CHECK_EQ(flawed.cli({"teams"}).exitCode, 0);
}
