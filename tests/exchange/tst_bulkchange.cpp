// Changing many records at once: conditions, relative values, the plan's counts and preview,
// refusals that stop everything, and the change written as one undoable change.

#include "exchange/bulkchange.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "records/records.h"
#include "support/files.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velmaro;
using namespace velmaro::exchange;
using namespace testsupport;

namespace {

// Players 0..9: caps n, club "Club<n % 3>", potential 170; player 9 has potential 250.
std::string players() {
    std::vector<PlayerRecord> records = samplePlayers(10);
    records[9].potential = 250;
    setText(records[4].club, "Demo Town");
    records[4].club[15] = 'Z'; // after the text's end: must stay
    return dataFile(records);
}

struct PlayerFile {
    TempDir dir;
    std::string path() const { return dir.file("players.db1"); }

    PlayerFile() {
        REQUIRE(dir.isValid());
        REQUIRE(writeFile(path(), players()));
    }

    Result<BulkPlan> plan(const std::vector<std::string>& conditions,
                          const std::vector<std::string>& assignments, BulkOptions options = {}) {
        auto source = ReadOnlySource::open(path());
        if (!source) {
            return source.error();
        }
        Selection selection;
        for (const std::string& text : conditions) {
            Result<Condition> condition = parseCondition(RecordKind::Player, text);
            if (!condition) {
                return condition.error();
            }
            selection.conditions.push_back(*condition);
        }
        std::vector<Assignment> list;
        for (const std::string& text : assignments) {
            Result<Assignment> assignment = parseAssignment(RecordKind::Player, text, true);
            if (!assignment) {
                return assignment.error();
            }
            list.push_back(*assignment);
        }
        return planBulkChange(**source, RecordKind::Player, selection, list, options);
    }
};

} // namespace

// Which records each condition selects.
TEST_CASE_FIXTURE(PlayerFile, "conditions") {
    struct Row {
        const char* name;
        std::vector<std::string> conditions;
        int selected;
    };
    const std::vector<Row> rows = {
        {"= number", {"caps=3"}, 1},
        {"!= number", {"caps!=3"}, 9},
        {"<", {"caps<3"}, 3},
        {"<=", {"caps<=3"}, 4},
        {">", {"caps>3"}, 6},
        {">=", {"caps >= 3"}, 7},
        {"= text, any case", {"club=CLUB1"}, 2},
        {"= text with a blank", {"club=demo town"}, 1},
        {"~", {"club~lub"}, 9},
        {"text order", {"club<Club2"}, 6},
        {"a tick", {"midtick=1"}, 10},
        {"and", {"caps>=2", "club=club2"}, 3},
        {"four bytes", {"Playerid>1007"}, 2},
        // A number is read as a number box reads it, and compared by its value.
        {"= a whole number with a point", {"caps=3.0"}, 1},
        {"= a fraction", {"caps=2.5"}, 0},
        {"!= a fraction", {"caps!=2.5"}, 10},
        {"< a fraction", {"caps<2.5"}, 3},
        {"<= a fraction", {"caps<=2.5"}, 3},
        {"> a fraction", {"caps>2.5"}, 7},
        {">= a fraction", {"caps>=2.5"}, 7},
        {"> a negative fraction", {"caps>-0.5"}, 10},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const Result<BulkPlan> planned = plan(row.conditions, {"goals=3"});
        REQUIRE(planned);
        CHECK_EQ(planned->selected, row.selected);
        CHECK_EQ(planned->changing, 0); // every player has 3 goals already
        CHECK_EQ(planned->unchanged, row.selected);
    }
}

TEST_CASE("bad conditions") {
    struct Row {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"no operator", "caps", "is not a condition COLUMN OP VALUE"},
        {"no column", "=3", "is not a condition"},
        {"unknown column", "height>3", "there is no field named \"height\""},
        {"number", "caps=lots", "caps is a number, and \"lots\" is not one"},
        {"contains a number", "caps~1", "~ (contains) is for texts"},
        {"character", "club=\xE2\x82\xAC\xE4\xB8\x80", "can not store"}, // the euro sign and 一
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const Result<Condition> condition = parseCondition(RecordKind::Player, row.text);
        REQUIRE(!condition);
        CHECK_MESSAGE(contains(condition.error().message(), row.message),
                      condition.error().message());
    }
}

// The plan: counts, the first records with their old and new values, and the change itself (each
// record expecting its planned bytes, every other byte kept).
TEST_CASE_FIXTURE(PlayerFile, "plan and apply") {
    BulkOptions options;
    options.previewLimit = 2;
    const Result<BulkPlan> planned =
        plan({"caps>=5", "caps<9"}, {"potential=+5", "club=Demo Town"}, options);
    REQUIRE(planned);
    CHECK_EQ(planned->selected, 4);
    CHECK_EQ(planned->changing, 4);
    REQUIRE_EQ(planned->preview.size(), std::size_t(2));
    CHECK_EQ(planned->preview[0].number, 5);
    REQUIRE_EQ(planned->preview[0].fields.size(), std::size_t(2));
    CHECK_EQ(planned->preview[0].fields[0].field->name, std::string_view("club"));
    CHECK_EQ(planned->preview[0].fields[1].before, std::string("170"));
    CHECK_EQ(planned->preview[0].fields[1].after, std::string("175"));
    CHECK_EQ(planned->change.writes.size(), std::size_t(4));

    const std::string before = readFile(path());
    Result<std::unique_ptr<DataFile>> data = DataFile::open(path(), RecordKind::Player, {});
    REQUIRE(data);
    REQUIRE(applyBulkChange(**data, *planned));
    const std::string after = readFile(path());
    for (int n = 0; n < 10; ++n) {
        CAPTURE(n);
        const std::string old = recordAt<PlayerRecord>(before, n);
        const std::string now = recordAt<PlayerRecord>(after, n);
        if (n < 5 || n > 8) {
            CHECK(now == old);
            continue;
        }
        PlayerRecord::Raw raw{};
        REQUIRE_EQ(now.size(), raw.size());
        std::memcpy(raw.data(), now.data(), raw.size());
        const PlayerRecord record = PlayerRecord::fromBytes(raw);
        CHECK_EQ(record.potential, 175);
        CHECK_EQ(textOf(record.club), std::string("Demo Town"));
    }
    // The history holds it as one change: one undo gives every byte back.
    Result<std::unique_ptr<Journal>> journal = (*data)->history();
    REQUIRE(journal);
    Result<std::optional<HistoryEntry>> newest = (*journal)->newestComplete();
    REQUIRE((newest && *newest));
    CHECK_EQ((*newest)->records.size(), std::size_t(4));
    CHECK_EQ((*newest)->action, std::string("Set"));
    REQUIRE((*data)->undo((*newest)->id, (*newest)->checksum, false));
    CHECK(readFile(path()) == before);
}

// A change of more records than are kept whole holds only their numbers and hashes: written, it
// gives the same bytes as the change held whole, and undoes as one; a record changed between the
// plan and the write is a conflict, and nothing of the change is written.
TEST_CASE_FIXTURE(PlayerFile, "a large change is worked out again as it is written") {
    BulkOptions few;
    few.keptWhole = 2;
    const std::vector<std::string> where = {"caps>=3"};
    const std::vector<std::string> what = {"potential=-7", "club=Demo Town"};
    const std::string before = readFile(path());
    const Result<BulkPlan> whole = plan(where, what);
    REQUIRE(whole);
    REQUIRE_EQ(whole->change.writes.size(), std::size_t(7));
    Result<std::unique_ptr<DataFile>> data = DataFile::open(path(), RecordKind::Player, {});
    REQUIRE(data);
    REQUIRE(applyBulkChange(**data, *whole));
    const std::string expected = readFile(path());
    REQUIRE(writeFile(path(), before));
    data = DataFile::open(path(), RecordKind::Player, {});
    REQUIRE(data);

    const Result<BulkPlan> planned = plan(where, what, few);
    REQUIRE(planned);
    CHECK(planned->change.writes.empty());
    REQUIRE(planned->change.source);
    CHECK_EQ(planned->change.size(), std::size_t(7));
    REQUIRE(applyBulkChange(**data, *planned));
    CHECK(readFile(path()) == expected);
    Result<std::unique_ptr<Journal>> journal = (*data)->history();
    REQUIRE(journal);
    Result<std::optional<HistoryEntry>> newest = (*journal)->newestComplete();
    REQUIRE((newest && *newest));
    CHECK_EQ((*newest)->records.size(), std::size_t(7));
    REQUIRE((*data)->undo((*newest)->id, (*newest)->checksum, false));
    CHECK(readFile(path()) == before);

    // Another program changes one byte of record 8 (its last name) after the plan.
    const Result<BulkPlan> stale = plan(where, what, few);
    REQUIRE(stale);
    std::string changed = before;
    const std::size_t record8 = std::size_t(recordOffset(RecordKind::Player, 8));
    changed[record8 + 40] = char(changed[record8 + 40] ^ 1);
    REQUIRE(writeFile(path(), changed));
    data = DataFile::open(path(), RecordKind::Player, {});
    REQUIRE(data);
    const Status status = applyBulkChange(**data, *stale);
    CHECK_EQ(status.kind(), FailureKind::Conflict);
    REQUIRE_EQ((*data)->conflicts().size(), std::size_t(1));
    CHECK_EQ((*data)->conflicts()[0].number, 8);
    CHECK_FALSE((*data)->conflicts()[0].holdsNew);
    CHECK(readFile(path()) == changed);
}

// One value the field rules refuse stops all: the plan names record, field, value and how it came
// about, holds no change, and applying it writes nothing.
TEST_CASE_FIXTURE(PlayerFile, "refusals stop everything") {
    const Result<BulkPlan> planned = plan({"caps>=0"}, {"potential=+10"});
    REQUIRE(planned);
    CHECK_EQ(planned->refused, 1);
    REQUIRE_EQ(planned->refusals.size(), std::size_t(1));
    CHECK_EQ(planned->refusals[0].message("players.db1"),
             std::string("players.db1, record 9, field potential: \"260\" (250 + 10) is not a "
                         "whole number from 0 to 255."));
    CHECK(planned->change.writes.empty());
    const std::string before = readFile(path());
    Result<std::unique_ptr<DataFile>> data = DataFile::open(path(), RecordKind::Player, {});
    REQUIRE(data);
    const Status status = applyBulkChange(**data, *planned);
    CHECK_EQ(status.kind(), FailureKind::Refused);
    CHECK(readFile(path()) == before);

    // Texts longer than the field are refused, not cut; a negative number too.
    const Result<BulkPlan> longText = plan({}, {"firstname=" + std::string(31, 'x')});
    REQUIRE(longText);
    CHECK_EQ(longText->refused, 10);
    const Result<BulkPlan> negative = plan({"caps<2"}, {"caps=-1"});
    REQUIRE(negative);
    CHECK_EQ(negative->refused, 1);
    REQUIRE(!negative->refusals.empty());
    CHECK_EQ(negative->refusals[0].origin, std::string("0 - 1"));
}

// A plan of given record numbers; a number that is no whole record fails the plan.
TEST_CASE_FIXTURE(PlayerFile, "given numbers and cancel") {
    auto source = ReadOnlySource::open(path());
    REQUIRE(source);
    Selection selection;
    selection.numbers = std::vector<std::int32_t>{7, 2, 7};
    const Result<Assignment> caps = parseAssignment(RecordKind::Player, "caps=+1", true);
    REQUIRE(caps);
    const Result<BulkPlan> planned =
        planBulkChange(**source, RecordKind::Player, selection, {&*caps, 1});
    REQUIRE(planned);
    CHECK_EQ(planned->changing, 2);
    REQUIRE(!planned->change.writes.empty());
    CHECK_EQ(planned->change.writes[0].number, 2);
    selection.numbers = std::vector<std::int32_t>{10};
    CHECK(!planBulkChange(**source, RecordKind::Player, selection, {&*caps, 1}));

    BulkOptions options;
    options.progress = [](std::int64_t, std::int64_t) { return false; };
    const Result<BulkPlan> cancelled =
        planBulkChange(**source, RecordKind::Player, {}, {&*caps, 1}, options);
    CHECK((cancelled && cancelled->cancelled));
    // A change that would not fit in the memory allowed fails before it is made; a preview
    // (which holds no change) goes on.
    BulkOptions small;
    small.memoryLimit = changeMemory(RecordKind::Player, 3);
    const Result<BulkPlan> tooLarge =
        planBulkChange(**source, RecordKind::Player, {}, {&*caps, 1}, small);
    REQUIRE(!tooLarge);
    CHECK_EQ(tooLarge.error().kind(), FailureKind::Refused);
    CHECK_MESSAGE(tooLarge.error().message().starts_with("Changing more than 3 records of "),
                  tooLarge.error().message());
    small.buildChange = false;
    const Result<BulkPlan> preview =
        planBulkChange(**source, RecordKind::Player, {}, {&*caps, 1}, small);
    CHECK((preview && preview->changing == 10));
    // Set (not relative) keeps +N as typed.
    const Result<Assignment> typed = parseAssignment(RecordKind::Player, "caps=+1", false);
    CHECK((typed && typed->mode == Assignment::Mode::Set));
}
