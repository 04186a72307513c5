// The mechanical fixes as ordinary changes of the history: what their preview says, the bytes
// they write (the field at fault alone), all or nothing, and one undo that gives every byte back.

#include "check/checker.h"
#include "check/fixes.h"
#include "checkworld.h"
#include "exchange/bulkchange.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "records/journal.h"

#include <doctest/doctest.h>

#include <string>

using namespace velmaro;
using namespace checktest;

namespace {

struct Fix {
    check::RuleId rule;
    RecordKind kind;
    const char* field;
    std::vector<std::tuple<int, std::string, std::string>> preview; // record, before, after
};

// Players 2, 5 and 9 two years off, teams 1 and 4 with seating above capacity, teams 7 and 8
// B teams that are Essential.
World flawed() {
    World world;
    world.players[2].age = 19;
    world.players[5].age = 40;
    setText(world.players[9].dob, "03.07.85"); // born in 1985: 19 or 20 in 2005
    world.teams[1].seating = *splitFourBytes(31000);
    world.teams[4].seating = *splitFourBytes(45000);
    world.teams[7].essential = 1;
    setText(world.teams[8].lteamname, "Club 1 B");
    world.teams[8].bteam = 1;
    world.teams[8].essential = 2; // greyed: cleared all the same
    return world;
}

std::string pathOf(const Files& files, RecordKind kind) {
    return kind == RecordKind::Player ? files.playersPath : files.teamsPath;
}

} // namespace

TEST_CASE("each fix: preview, the bytes written, one change that one undo takes back") {
    const std::vector<Fix> fixes = {
        {check::RuleId::AgeFromDob,
         RecordKind::Player,
         "age",
         {{2, "19", "25"}, {5, "40", "25"}, {9, "25", "20"}}},
        {check::RuleId::SeatingAboveCapacity,
         RecordKind::Team,
         "seating",
         {{1, "31000", "30000"}, {4, "45000", "30000"}}},
        {check::RuleId::BTeamEssential,
         RecordKind::Team,
         "essential",
         {{7, "1", "0"}, {8, "2", "0"}}},
    };
    for (const Fix& fix : fixes) {
        const check::Rule& rule = check::rule(fix.rule);
        const std::string name(rule.name);
        CAPTURE(name);
        const World world = flawed();
        const Files files(world);
        const std::string history = files.dir.file("history");
        const Files::Outcome checked = files.check();
        auto source = exchange::ReadOnlySource::open(pathOf(files, fix.kind));
        REQUIRE(source);

        exchange::BulkOptions previewOnly;
        previewOnly.buildChange = false;
        const Result<exchange::BulkPlan> preview =
            check::planFix(rule, **source, *checked.context, previewOnly);
        REQUIRE(preview);
        CHECK_EQ(preview->changing, std::int64_t(fix.preview.size()));
        REQUIRE_EQ(preview->preview.size(), fix.preview.size());
        for (std::size_t i = 0; i < fix.preview.size(); ++i) {
            const exchange::PlannedRecord& planned = preview->preview[i];
            CHECK_EQ(planned.number, std::get<0>(fix.preview[i]));
            REQUIRE_EQ(planned.fields.size(), std::size_t(1));
            CHECK_EQ(planned.fields[0].field->name, std::string_view(fix.field));
            CHECK_EQ(planned.fields[0].before, std::get<1>(fix.preview[i]));
            CHECK_EQ(planned.fields[0].after, std::get<2>(fix.preview[i]));
        }
        CHECK(preview->change.size() == 0); // a preview writes nothing

        const std::string before = testsupport::readFile(pathOf(files, fix.kind));
        DataFile::Options options;
        options.history.directory = history;
        Result<std::unique_ptr<DataFile>> data =
            DataFile::open(pathOf(files, fix.kind), fix.kind, options);
        REQUIRE(data);
        const Result<exchange::BulkPlan> plan = check::planFix(rule, **source, *checked.context);
        REQUIRE(plan);
        REQUIRE(exchange::applyBulkChange(**data, *plan));
        const std::string after = testsupport::readFile(pathOf(files, fix.kind));

        // Only the field at fault of the records found changed; the check finds none now.
        const FieldSpec* field = findField(fix.kind, fix.field);
        REQUIRE(field);
        const std::size_t width = recordWidth(fix.kind);
        const auto header = std::size_t(headerBytes(fix.kind));
        REQUIRE_EQ(after.size(), before.size());
        for (std::size_t at = 0; at < after.size(); ++at) {
            if (after[at] == before[at]) {
                continue;
            }
            REQUIRE(at >= header);
            const auto record = int((at - header) / width);
            const std::size_t offset = (at - header) % width;
            CHECK((offset >= field->offset && offset < std::size_t(field->offset) + field->width));
            CHECK(std::any_of(fix.preview.begin(), fix.preview.end(),
                              [&](const auto& row) { return std::get<0>(row) == record; }));
        }
        check::CheckOptions only;
        only.rules = check::RuleSet::none().add(fix.rule);
        CHECK(files.check(only).findings.empty());

        // One change of the history, named after the fix; one undo gives every byte back.
        Result<std::unique_ptr<Journal>> journal = (*data)->history();
        REQUIRE(journal);
        Result<std::optional<HistoryEntry>> newest = (*journal)->newestComplete();
        REQUIRE((newest && *newest));
        CHECK_EQ((*newest)->action, "Fix " + name);
        CHECK_EQ((*newest)->records.size(), fix.preview.size());
        REQUIRE((*data)->undo((*newest)->id, (*newest)->checksum, false));
        CHECK(testsupport::readFile(pathOf(files, fix.kind)) == before);
    }
}

// A change of more records than are kept whole works its bytes out again as it is written: the
// same bytes; and a record changed between the plan and the write is a conflict, nothing written.
TEST_CASE("a large fix, and a record changed since the plan") {
    const World world = flawed();
    const Files files(world);
    const Files::Outcome checked = files.check();
    const check::Rule& rule = check::rule(check::RuleId::AgeFromDob);
    auto source = exchange::ReadOnlySource::open(files.playersPath);
    REQUIRE(source);
    DataFile::Options options;
    options.history.directory = files.dir.file("history");
    const std::string before = testsupport::readFile(files.playersPath);

    const Result<exchange::BulkPlan> whole = check::planFix(rule, **source, *checked.context);
    REQUIRE(whole);
    Result<std::unique_ptr<DataFile>> data =
        DataFile::open(files.playersPath, RecordKind::Player, options);
    REQUIRE(data);
    REQUIRE(exchange::applyBulkChange(**data, *whole));
    const std::string expected = testsupport::readFile(files.playersPath);
    REQUIRE(testsupport::writeFile(files.playersPath, before));

    exchange::BulkOptions few;
    few.keptWhole = 1;
    const Result<exchange::BulkPlan> large = check::planFix(rule, **source, *checked.context, few);
    REQUIRE(large);
    CHECK(large->change.source);
    data = DataFile::open(files.playersPath, RecordKind::Player, options);
    REQUIRE(data);
    REQUIRE(exchange::applyBulkChange(**data, *large));
    CHECK(testsupport::readFile(files.playersPath) == expected);

    // Planned, then record 5 changed by another program: refused as a conflict, nothing written.
    REQUIRE(testsupport::writeFile(files.playersPath, before));
    data = DataFile::open(files.playersPath, RecordKind::Player, options);
    REQUIRE(data);
    const Result<exchange::BulkPlan> planned = check::planFix(rule, **source, *checked.context);
    REQUIRE(planned);
    World changed = world;
    changed.players[5].caps = 77;
    const std::string changedBytes = testsupport::dataFile(changed.players);
    REQUIRE(testsupport::writeFile(files.playersPath, changedBytes));
    const Status conflict = exchange::applyBulkChange(**data, *planned);
    REQUIRE_FALSE(conflict);
    CHECK_EQ(conflict.kind(), FailureKind::Conflict);
    CHECK(testsupport::readFile(files.playersPath) == changedBytes);
}

// A value the field can not take (a player born after the season) refuses the whole fix.
TEST_CASE("all or nothing") {
    World world = flawed();
    setText(world.players[6].dob, "01.01.2050");
    const Files files(world);
    const Files::Outcome checked = files.check();
    auto source = exchange::ReadOnlySource::open(files.playersPath);
    REQUIRE(source);
    const Result<exchange::BulkPlan> plan =
        check::planFix(check::rule(check::RuleId::AgeFromDob), **source, *checked.context);
    REQUIRE(plan);
    CHECK_EQ(plan->refused, 1);
    REQUIRE_EQ(plan->refusals.size(), std::size_t(1));
    CHECK_EQ(plan->refusals[0].number, 6);
    CHECK_EQ(plan->refusals[0].value, "-45");
    const std::string before = testsupport::readFile(files.playersPath);
    DataFile::Options options;
    options.history.directory = files.dir.file("history");
    Result<std::unique_ptr<DataFile>> data =
        DataFile::open(files.playersPath, RecordKind::Player, options);
    REQUIRE(data);
    const Status refused = exchange::applyBulkChange(**data, *plan);
    REQUIRE_FALSE(refused);
    CHECK_EQ(refused.kind(), FailureKind::Refused);
    CHECK(testsupport::readFile(files.playersPath) == before);

    // The rules without a fix, and the age without a season, are refused.
    const Result<exchange::BulkPlan> byHand =
        check::planFix(check::rule(check::RuleId::ClubWithoutTeam), **source, *checked.context);
    REQUIRE_FALSE(byHand);
    CHECK_EQ(byHand.error().kind(), FailureKind::Refused);
    check::CheckOptions teamsOnly;
    teamsOnly.rules = check::RuleSet::all().onlyOf(RecordKind::Team);
    const Files::Outcome noSeason = files.check(teamsOnly);
    const Result<exchange::BulkPlan> unknown =
        check::planFix(check::rule(check::RuleId::AgeFromDob), **source, *noSeason.context);
    REQUIRE_FALSE(unknown);
    CHECK_EQ(unknown.error().kind(), FailureKind::Refused);
}
