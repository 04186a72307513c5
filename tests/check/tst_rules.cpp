// The rules of the check, each broken by one small change of a clean game: the findings each
// gives (and none from the other rules), the near misses that give none, and the check of one
// record again, which must find what the whole check found.

#include "check/checker.h"
#include "check/dates.h"
#include "check/lookup.h"
#include "check/rules.h"
#include "checkworld.h"
#include "records/fieldrules.h"

#include <doctest/doctest.h>

#include <functional>
#include <set>

using namespace velmaro;
using namespace checktest;

namespace {

using Change = std::function<void(World&)>;

// One row of the table: a change that breaks a clean world and the findings it must bring. The
// list is the whole answer, so a finding from a second rule fails the row just as a missing one
// does.
struct Case {
    const char* name;
    // Works on a World of its own, built anew for the row, so no change can leak into the next.
    Change change;
    // In each entry: the rule's name, the record number, the field and the value as text. Their
    // order is free, because both sides are sorted before they are compared.
    std::vector<Seen> findings;
};

// Writes the number in the split the game data expects. Cases that need bytes which do not split
// back set the four bytes by hand instead.
void setId(FourBytes& digits, std::int64_t value) {
    // The result is dereferenced unchecked, so the value must be one that splitFourBytes can
    // split.
    digits = *splitFourBytes(value);
}

// The findings of every record checked one at a time, with what the whole check learnt.
std::vector<Seen> recordByRecord(const World& world, const check::CheckContext& context,
                                 const exchange::RecordSource* teams) {
    // Gathers teams first and players after them. The whole check may order its findings
    // otherwise, so the caller sorts both before comparing.
    std::vector<check::Finding> all;
    for (std::size_t n = 0; n < world.teams.size(); ++n) {
        // The bytes come from the World in memory, not from the file, and the named copy keeps
        // them alive while the record is checked.
        const auto raw = world.teams[n].toBytes();
        // Only team records are given the team source. The players further down are checked with
        // the context alone, even for the rule that looks for their club.
        for (check::Finding& f :
             context.checkRecord(RecordKind::Team, std::int32_t(n), raw, teams)) {
            all.push_back(std::move(f));
        }
    }
    for (std::size_t n = 0; n < world.players.size(); ++n) {
        const auto raw = world.players[n].toBytes();
        for (check::Finding& f : context.checkRecord(RecordKind::Player, std::int32_t(n), raw)) {
            all.push_back(std::move(f));
        }
    }
    return seen(all);
}

} // namespace

// Every row runs twice: once as a check of whole files, once record by record with the context the
// first run left. Both must give exactly the row's findings, so a rule that behaves differently in
// the two ways shows up here.
TEST_CASE("each rule on a game that breaks it") {
    const std::vector<Case> cases = {
        {"clean", [](World&) {}, {}},
        {"a club no team is named",
         [](World& w) { setText(w.players[2].club, "Nowhere FC"); },
         {{"club-without-team", 2, "club", "Nowhere FC"}}},
        {"an empty club",
         [](World& w) { setText(w.players[2].club, ""); },
         {{"club-without-team", 2, "club", ""}}},
        {"a club in other letters",
         [](World& w) { setText(w.players[2].club, "club 2"); },
         {{"club-without-team", 2, "club", "club 2"}}},
        {"one Player Id twice",
         [](World& w) { w.players[3].Playerid = w.players[8].Playerid; },
         {{"duplicate-player-id", 3, "Playerid", "1008"},
          {"duplicate-player-id", 8, "Playerid", "1008"}}},
        {"two bytes that compose to one Player Id",
         [](World& w) {
             // Both ids are 200, but only this one is split properly. The last byte counts ones
             // and the one before it counts 128s, so 1 * 128 + 72 makes 200 as well as a lone last
             // byte of 200 does. Duplicates are therefore found by the composed number, not by
             // equal bytes, and record 4 alone gets the split finding.
             setId(w.players[3].Playerid, 200);
             w.players[4].Playerid = {0, 0, 0, 200};
         },
         {{"duplicate-player-id", 3, "Playerid", "200"},
          {"duplicate-player-id", 4, "Playerid", "200"},
          {"player-id-split", 4, "Playerid", "200"}}},
        {"an age two years off",
         [](World& w) { w.players[4].age = 23; },
         {{"age-from-dob", 4, "age", "23"}}},
        {"an age of 0 (as the presets write it)",
         [](World& w) { w.players[4].age = 0; },
         {{"age-from-dob", 4, "age", "0"}}},
        {"a two-digit year of birth",
         [](World& w) { setText(w.players[4].dob, "03.07.62"); },
         {{"age-from-dob", 4, "age", "25"}}},
        {"a date of birth without leading zeros",
         [](World& w) { setText(w.players[1].dob, "3.7.1980"); },
         {{"date-form", 1, "dob", "3.7.1980"}}},
        {"a day the month does not have",
         [](World& w) { setText(w.players[1].dob, "31.04.1980"); },
         {{"date-form", 1, "dob", "31.04.1980"}}},
        {"29 February of a year that is no leap year",
         [](World& w) { setText(w.players[1].datejoined, "29.02.1999"); },
         {{"date-form", 1, "datejoined", "29.02.1999"}}},
        {"a date with slashes",
         [](World& w) { setText(w.players[1].contract, "30/06/03"); },
         {{"date-form", 1, "contract", "30/06/03"}}},
        {"a year of three digits",
         [](World& w) { setText(w.players[1].dob, "03.07.198"); },
         {{"date-form", 1, "dob", "03.07.198"}}},
        {"no date of birth",
         [](World& w) { setText(w.players[1].dob, ""); },
         {{"date-form", 1, "dob", ""}}},
        {"no contract at a club",
         [](World& w) { setText(w.players[1].contract, ""); },
         {{"date-form", 1, "contract", ""}}},
        {"a contract that ended before the player joined",
         [](World& w) { setText(w.players[6].contract, "30.06.1998"); },
         {{"contract-before-joined", 6, "contract", "30.06.1998"}}},
        {"a contract of two-digit years before the joining",
         [](World& w) {
             // Read as 1999 and 1997, so the contract ends first. The finding quotes the text as
             // it stands in the field, not the year worked out from it.
             setText(w.players[6].datejoined, "01.07.99");
             setText(w.players[6].contract, "30.06.97");
         },
         {{"contract-before-joined", 6, "contract", "30.06.97"}}},
        {"skills off the scale",
         [](World& w) {
             // One step outside each end of the scale, in two fields of one player: a finding is
             // given for each field, not one for the record.
             w.players[7].pace = 0;
             w.players[7].technique = 21;
         },
         {{"skill-range", 7, "pace", "0"}, {"skill-range", 7, "technique", "21"}}},
        {"the presets' best ability above the potential",
         [](World& w) { w.players[8].Ability = 255; },
         {{"ability-above-potential", 8, "Ability", "255"}}},
        {"no position",
         [](World& w) { w.players[9].midtick = 0; },
         {{"no-position", 9, "goaltick", "0"}}},
        {"a position byte of 1 and no position",
         [](World& w) {
             // With midtick cleared the player has no position left. That finding is reported on
             // goaltick, whichever tick was taken away.
             w.players[9].midtick = 0;
             // A byte of 1 does not count as a position, so the first finding stays. The second
             // quotes the value as 0 although the byte holds 1.
             w.players[9].lefttick = 1;
         },
         {{"no-position", 9, "goaltick", "0"}, {"position-byte", 9, "lefttick", "0"}}},
        {"a Player Id that does not split back",
         [](World& w) {
             // The 8 in the first byte counts for 2147483648 and the last byte adds 1. The id
             // 2147483649 is above the largest signed 32-bit number, so it has to be carried in a
             // wider type to be printed like this.
             w.players[0].Playerid = {8, 0, 0, 1};
         },
         {{"player-id-split", 0, "Playerid", "2147483649"}}},
        {"one team id twice",
         [](World& w) { w.teams[2].teamid = w.teams[4].teamid; },
         {{"duplicate-team-id", 2, "teamid", "504"}, {"duplicate-team-id", 4, "teamid", "504"}}},
        {"one long name twice",
         [](World& w) { setText(w.teams[8].lteamname, "Club 3"); },
         {{"duplicate-team-name", 3, "lteamname", "Club 3"},
          {"duplicate-team-name", 8, "lteamname", "Club 3"}}},
        {"seating above capacity",
         [](World& w) { setId(w.teams[1].seating, 30001); },
         {{"seating-above-capacity", 1, "seating", "30001"}}},
        {"an X B whose X no team is",
         [](World& w) { setText(w.teams[8].lteamname, "Nowhere B"); },
         {{"b-team-without-parent", 8, "lteamname", "Nowhere B"}}},
        {"a 'B' Team whose name does not end in B",
         [](World& w) {
             w.teams[8].bteam = 1;
             // Cleared so that the rule on Essential B teams stays silent and the missing parent
             // is the only finding.
             w.teams[8].essential = 0;
         },
         {{"b-team-without-parent", 8, "lteamname", "Club 8"}}},
        {"a B team in another nation",
         [](World& w) { setText(w.teams[7].nation, "Wales"); },
         {{"b-team-other-nation", 7, "nation", "Wales"}}},
        {"a B team named so but not ticked, in another nation",
         [](World& w) {
             // Without the tick the name alone still makes it a B team, so its nation is compared
             // with its parent's.
             w.teams[7].bteam = 0;
             setText(w.teams[7].nation, "Wales");
         },
         {{"b-team-other-nation", 7, "nation", "Wales"}}},
        {"a 'B' Team that is Essential",
         [](World& w) { w.teams[7].essential = 1; },
         {{"b-team-essential", 7, "essential", "1"}}},
        {"a division with a letter swapped",
         [](World& w) { setText(w.teams[3].currdiv, "Premeir"); },
         {{"division-typo", 3, "currdiv", "Premeir"}}},
        {"last season's division with a letter missing",
         [](World& w) { setText(w.teams[3].lastdiv, "Frst"); },
         {{"division-typo", 3, "lastdiv", "Frst"}}},
        {"an X B whose parent's name two teams hold, one of them in its nation",
         [](World& w) {
             // Team 7 is the B team of "Club 0", a name that teams 0 and 8 now share. Team 0 moves
             // to Wales, but team 8 still matches team 7's nation, and one fitting parent is
             // enough: only the duplicate name is reported.
             setText(w.teams[8].lteamname, "Club 0");
             setText(w.teams[0].nation, "Wales");
         },
         {{"duplicate-team-name", 0, "lteamname", "Club 0"},
          {"duplicate-team-name", 8, "lteamname", "Club 0"}}},
        {"team numbers that do not split back",
         [](World& w) {
             // A byte of 200 is more than the 127 one place can hold in a proper split. In the
             // last place it counts 200, in the one before it 200 * 128 = 25600, which are the
             // values the findings quote.
             w.teams[0].cash = {0, 0, 0, 200};
             w.teams[0].capacity = {0, 0, 200, 0};
         },
         {{"team-number-split", 0, "capacity", "25600"}, {"team-number-split", 0, "cash", "200"}}},
        {"a flag byte of 2", [](World& w) { w.teams[0].u21 = 2; }, {{"flag-byte", 0, "u21", "2"}}},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        // Names the row in the output when a check below fails; without it a failure in this loop
        // would not say which case broke.
        CAPTURE(name);
        World world;
        c.change(world);
        const Files files(world);
        check::CheckOptions options;
        // Needed because this test goes on to check single records with the context of the
        // finished run.
        options.keepForRecords = true;
        // More than one thread, so the findings must not depend on how the records are shared out.
        options.threads = 3;
        const Files::Outcome outcome = files.check(options);
        const std::vector<Seen>& expected = c.findings;
        // Sorted on both sides: the set of findings is tested, not the order in which they arrive.
        CHECK_EQ(sorted(seen(outcome.findings)), sorted(expected));
        // The summary keeps its own count, which has to agree with the findings handed over.
        CHECK_EQ(outcome.summary.findings(), std::int64_t(expected.size()));
        // One record at a time, the same.
        auto teams = exchange::ReadOnlySource::open(files.teamsPath);
        REQUIRE(teams);
        // The context of the whole check is used again, since a duplicate id or a rare division
        // can not be seen from one record alone.
        CHECK_EQ(sorted(recordByRecord(world, *outcome.context, teams->get())), sorted(expected));
    }
}

// What must give no finding: what the game writes itself, and what lies just inside each rule.
TEST_CASE("near misses give nothing") {
    // Each row sits right beside a case that does give a finding, so a limit moved by one step
    // breaks one of the two tests.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"a club \"Free Transfer\", without a date joined or contract",
         [](World& w) {
             // For this club the empty dates are accepted, while an empty contract at any ordinary
             // club of the table above is a date-form finding.
             setText(w.players[2].club, "Free Transfer");
             setText(w.players[2].datejoined, "");
             setText(w.players[2].contract, "");
         }},
        {"a legitimate X B in the same nation, not ticked", [](World& w) { w.teams[7].bteam = 0; }},
        {"an age one year under, before the birthday", [](World& w) { w.players[4].age = 24; }},
        {"an age one year over", [](World& w) { w.players[4].age = 26; }},
        {"a birthday on the last day of the year",
         [](World& w) {
             // Born on the last day of 1980, he is still 24 for nearly all of 2005: 2005 - 1980 -
             // 1 = 24.
             setText(w.players[4].dob, "31.12.1980");
             w.players[4].age = 24;
         }},
        {"two-digit dates",
         [](World& w) {
             // The joining is read as 1999 and the contract as 2003. Compared as bare numbers, 03
             // would come before 99 and give a false contract-before-joined.
             setText(w.players[4].dob, "03.07.80");
             setText(w.players[4].datejoined, "01.07.99");
             setText(w.players[4].contract, "30.06.03");
         }},
        {"29 February of a leap year", [](World& w) { setText(w.players[4].dob, "29.02.1980"); }},
        {"a contract that ends the day the player joined",
         [](World& w) { setText(w.players[4].contract, "01.07.1999"); }},
        {"skills at the ends of the scale",
         [](World& w) {
             w.players[7].pace = 1;
             w.players[7].technique = 20;
         }},
        {"Ability equal to potential", [](World& w) { w.players[8].Ability = 170; }},
        {"seating equal to capacity", [](World& w) { setId(w.teams[1].seating, 30000); }},
        {"a division one digit from a common one",
         [](World& w) {
             // Six teams against one looks like a typo, but the names differ in a digit, and
             // numbered divisions are truly different ones.
             for (int n = 0; n < 6; ++n) {
                 setText(w.teams[std::size_t(n)].lastdiv, "Division 2");
             }
             setText(w.teams[6].lastdiv, "Division 1");
         }},
        {"a division one letter from another that few teams hold",
         [](World& w) {
             // The names are one letter apart, yet four teams are too few to make theirs the
             // accepted spelling. The eight that hold "Premier" in the next test are enough.
             for (int n = 0; n < 4; ++n) {
                 setText(w.teams[std::size_t(n)].lastdiv, "Liga Norte");
             }
             setText(w.teams[6].lastdiv, "Liga Norde");
         }},
        {"a B team's name cut in the middle of a word",
         [](World& w) { setText(w.teams[8].lteamname, "Club BB"); }},
    };
    for (const auto& [caseName, change] : cases) {
        const std::string name = caseName;
        CAPTURE(name);
        World world;
        change(world);
        const Files files(world);
        // The list must be wholly empty, so a finding from an unrelated rule fails the row too.
        CHECK_EQ(seen(files.check().findings), std::vector<Seen>{});
    }
}

// What a finding says: the value, what the game expects, the record it shares its id with.
TEST_CASE("the sentences") {
    // Four changes that give five findings, as the shared Player Id is reported on both of its
    // records.
    World world;
    world.players[4].age = 19;
    world.players[3].Playerid = world.players[8].Playerid;
    setText(world.teams[7].nation, "Wales");
    setText(world.teams[3].currdiv, "Premeir");
    const Files files(world);
    const Files::Outcome outcome = files.check();
    std::set<std::string> sentences;
    // Kept as a set because only the presence of a sentence matters here, not its place among the
    // findings.
    for (const check::Finding& f : outcome.findings) {
        sentences.insert(f.sentence());
    }
    CHECK(sentences.contains("A player born in 1980 is 24 or 25 in the season 2005, not 19; the "
                             "game expects the age to fit the date of birth."));
    // This is the sentence of record 3, which took its id from record 8: each of the two names the
    // other as its partner.
    CHECK(sentences.contains("Record 8 has the same Player Id 1008; the game expects every player "
                             "to have an id of his own."));
    CHECK(sentences.contains("Its parent \"Club 0\" lies in \"England\", not in \"Wales\"; the "
                             "game expects a B team to be in the same country as its parent."));
    CHECK(sentences.contains("No other team has the division \"Premeir\", while 8 teams have "
                             "\"Premier\", one letter away; the game takes them for two "
                             "divisions."));
    CHECK_EQ(outcome.summary.season, std::optional<int>(2005));
    CHECK_EQ(outcome.summary.counts[std::size_t(check::RuleId::DuplicatePlayerId)], 2);
    CHECK_EQ(outcome.summary.errors, 3);   // two ids, the nation
    CHECK_EQ(outcome.summary.warnings, 2); // the age, the division
}

// The season: the most common birth year + age, or the one given; with it the age rule.
TEST_CASE("the season") {
    World world;
    // Three players born in 1970 and 40: the season 2010 is not the most common.
    for (int n = 0; n < 3; ++n) {
        // These three give 1970 + 40 = 2010, the seven others 1980 + 25 = 2005, so 2005 wins by
        // seven to three.
        setText(world.players[std::size_t(n)].dob, "01.01.1970");
        world.players[std::size_t(n)].age = 40;
    }
    const Files files(world);
    const Files::Outcome common = files.check();
    CHECK_EQ(common.summary.season, std::optional<int>(2005));
    // In 2005 a player born in 1970 is 34 or 35, so the three aged 40 are the ones reported.
    CHECK_EQ(common.summary.counts[std::size_t(check::RuleId::AgeFromDob)], 3);
    check::CheckOptions given;
    given.season = 2010;
    const Files::Outcome season2010 = files.check(given);
    CHECK(season2010.summary.seasonGiven);
    // The given season turns the result round: in 2010 the three are right, and the seven born in
    // 1980 should be 29 or 30, not 25.
    CHECK_EQ(season2010.summary.counts[std::size_t(check::RuleId::AgeFromDob)], 7);

    // Two-digit years: the last digits of birth year + age, in the century nearest 2000.
    World twoDigits;
    // 80 + 18 = 98, which could mean 1898, 1998 or 2098; 1998 lies nearest to 2000.
    for (PlayerRecord& p : twoDigits.players) {
        setText(p.dob, "03.07.80");
        p.age = 18;
    }
    const Files two(twoDigits);
    CHECK_EQ(two.check().summary.season, std::optional<int>(1998));

    // No date of birth in the game's form: no season, and no age is looked at.
    World none;
    // Text in place of a date: each of the ten players gets a date-form finding, but none can vote
    // for a season.
    for (PlayerRecord& p : none.players) {
        setText(p.dob, "unknown");
    }
    const Files noDates(none);
    const Files::Outcome nothing = noDates.check();
    CHECK_FALSE(nothing.summary.season);
    // Without a season there is nothing to measure an age against, so the rule gives no findings
    // instead of wrong ones.
    CHECK_EQ(nothing.summary.counts[std::size_t(check::RuleId::AgeFromDob)], 0);
    CHECK_EQ(nothing.summary.counts[std::size_t(check::RuleId::DateForm)], 10);
}

// --rule: only the rules chosen run, and a file no chosen rule needs is not needed.
TEST_CASE("a choice of rules") {
    // Three records are broken under three different rules, so a rule that runs without being
    // chosen would show itself.
    World world;
    setText(world.players[2].club, "Nowhere FC");
    world.players[7].pace = 0;
    world.teams[0].u21 = 2;
    const Files files(world);
    check::CheckOptions options;
    options.rules = check::RuleSet::none().add(check::RuleId::SkillRange);
    CHECK_EQ(seen(files.check(options).findings),
             std::vector<Seen>{{"skill-range", 7, "pace", "0"}});

    auto players = exchange::ReadOnlySource::open(files.playersPath);
    REQUIRE(players);
    check::CollectFindings sink;
    // The skills need no team file; the club rule does.
    CHECK(check::checkFiles(players->get(), nullptr, options, sink));
    // Adds to the set already in use, so the skill rule stays chosen and the club rule alone makes
    // the team file necessary.
    options.rules.add(check::RuleId::ClubWithoutTeam);
    const Result<check::CheckOutcome> refused =
        check::checkFiles(players->get(), nullptr, options, sink);
    // A missing file that a chosen rule needs refuses the whole check; the rule is not skipped
    // silently.
    REQUIRE_FALSE(refused);
    CHECK_EQ(refused.error().kind(), FailureKind::Refused);
}

TEST_CASE("dates as the game writes them") {
    struct Row {
        const char* text;
        bool isDate;
        int year;
    };
    // The year is expected as written: 70 stays 70, and the century is settled later by whoever
    // uses the date. The odd characters probe the digit test: in ASCII '/' stands just before '0'
    // and ':' just after '9', and 0xB9 is '9' with its top bit set. The year 1900 is no leap year,
    // being divisible by 100 but not by 400.
    const Row rows[] = {
        {"03.07.70", true, 70},
        {"03.07.1970", true, 1970},
        {"29.02.1980", true, 1980},
        {"29.02.2000", true, 2000},
        {"29.02.1900", false, 0},
        {"29.02.80", true, 80},
        {"29.02.81", false, 0},
        {"31.12.99", true, 99},
        {"00.01.80", false, 0},
        {"01.00.80", false, 0},
        {"01.13.80", false, 0},
        {"3.07.80", false, 0},
        {"03-07-80", false, 0},
        {"03.07.980", false, 0},
        {"03.07.80 ", false, 0},
        {" 3.07.80", false, 0},
        {"", false, 0},
        {"0a.07.80", false, 0},
        {"0:.07.80", false, 0},
        {"03.0/.80", false, 0},
        {"03.07.8\xB9", false, 0},
        {"03.07.19a0", false, 0},
        {"03.07.198:", false, 0},
        {"03,07,80", false, 0},
        {"31.12.9999", true, 9999},
        {"01.01.0000", true, 0},
    };
    for (const Row& row : rows) {
        const std::string text = row.text;
        CAPTURE(text);
        const auto date = check::readGameDate(row.text);
        CHECK_EQ(date.has_value(), row.isDate);
        if (date) {
            CHECK_EQ(date->year, row.year);
        }
        // The field's bytes give the same, whatever follows the first NUL.
        std::uint8_t field[13];
        // Filled with digits and not zeros, so that a reader running past the NUL would take in
        // more digits and give a different answer.
        std::fill(std::begin(field), std::end(field), std::uint8_t('9'));
        const std::size_t n = std::strlen(row.text);
        std::copy(row.text, row.text + n, field);
        field[n] = 0;
        CHECK_EQ(check::readGameDate(field, 13).has_value(), row.isDate);
        if (n <= 10) {
            // A ten-character date such as 31.12.9999 fills this field to the last byte and leaves
            // no NUL, so the reader has to stop at the length it is given.
            std::uint8_t exact[10] = {};
            std::copy(row.text, row.text + n, exact);
            CHECK_EQ(check::readGameDate(exact, 10).has_value(), row.isDate);
        }
    }
    // Dereferences without a check, so it is only for texts that are valid dates.
    const auto date = [](const char* text) { return *check::readGameDate(text); };
    // Two digits mean the latest such year that is not after the season: 62 can not be 2062 in
    // 1998, so it is 1962.
    CHECK_EQ(check::birthYear(date("03.07.62"), 1998), 1962);
    CHECK_EQ(check::birthYear(date("03.07.98"), 1998), 1998);
    // 1999 would be after the season 1998, so the year falls back a whole century.
    CHECK_EQ(check::birthYear(date("03.07.99"), 1998), 1899);
    CHECK_EQ(check::birthYear(date("03.07.05"), 2024), 2005);
    // A contract before the joining, in two-digit and whole years.
    CHECK(check::isBefore(date("30.06.97"), date("01.07.99")));
    CHECK_FALSE(check::isBefore(date("30.06.03"), date("01.07.99"))); // 2003
    // A whole year and a two-digit one can be compared with each other, 1997 against 1999 here.
    CHECK(check::isBefore(date("30.06.1997"), date("01.07.99")));
    CHECK_FALSE(check::isBefore(date("30.06.02"), date("01.07.1999")));
    // The same day is not before itself, which is why a contract ending on the day of joining
    // gives no finding.
    CHECK_FALSE(check::isBefore(date("01.07.99"), date("01.07.99")));
    // In the same year the month decides before the day: June comes before July although 30 is
    // greater than 1.
    CHECK(check::isBefore(date("30.06.99"), date("01.07.99")));
}

TEST_CASE("one letter apart") {
    const auto apart = [](std::string_view a, std::string_view b) {
        // The comparison works on raw bytes, as the fields hold them, so the text is viewed as
        // unsigned bytes without a copy.
        return check::detail::oneLetterApart(
            std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
            std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
    };
    CHECK(apart("Premier", "Premeir"));  // swapped
    CHECK(apart("Premier", "Premer"));   // missing
    CHECK(apart("Premier", "Premiere")); // one more
    CHECK(apart("Premier", "Premiar"));  // changed
    CHECK(apart("Premier", "premier"));  // letter case
    // Equal names are no typo of each other.
    CHECK_FALSE(apart("Premier", "Premier"));
    // Three letters differ here, at the third, fifth and sixth places, which is more than one
    // change or one swap.
    CHECK_FALSE(apart("Premier", "Primeir"));
    // A difference in digits is never taken for a typo, whether a digit is changed, added or
    // swapped as in these three.
    CHECK_FALSE(apart("Division 1", "Division 2"));
    CHECK_FALSE(apart("Division 1", "Division 12"));
    CHECK_FALSE(apart("Liga 12", "Liga 21"));
    CHECK_FALSE(apart("Division One", "Division Two"));
}
