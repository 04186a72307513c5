// Comparing two data files: which records and fields differ by their shown values, what is only
// counted, records only in one file, progress and cancel.

#include "exchange/compare.h"
#include "records/fieldrules.h"
#include "records/records.h"
#include "support/files.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

using namespace velmaro;
using namespace velmaro::exchange;
using namespace testsupport;

namespace {

FieldMask maskOf(RecordKind kind, std::initializer_list<std::string_view> names) {
    FieldMask mask = 0;
    const auto fields = fieldsOf(kind);
    for (const std::string_view name : names) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == name) {
                mask |= FieldMask(1) << i;
            }
        }
    }
    return mask;
}

struct Comparer {
    TempDir dir;
    Comparer() { REQUIRE(dir.isValid()); }

    Result<Comparison> compareBytes(RecordKind kind, const std::string& mine,
                                    const std::string& theirs, const CompareProgress& progress = {},
                                    std::size_t keep = 0) {
        const std::string a = dir.file("a.db1");
        const std::string b = dir.file("b.db1");
        if (!writeFile(a, mine) || !writeFile(b, theirs)) {
            return Status::failure("could not write the test's files");
        }
        auto first = ReadOnlySource::open(a);
        auto second = ReadOnlySource::open(b);
        if (!first || !second) {
            return Status::failure("could not open the test's files");
        }
        return compareFiles(**first, **second, kind, progress, keep);
    }
};

} // namespace

// One change in record 3 of the other file: the fields whose shown value differs, or none (the
// record counted as differing only in bytes no column shows).
TEST_CASE_FIXTURE(Comparer, "the player fields that differ") {
    struct Row {
        const char* name;
        std::function<void(PlayerRecord&)> edit;
        FieldMask fields;
    };
    const RecordKind k = RecordKind::Player;
    const std::vector<Row> rows = {
        {"text", [](PlayerRecord& p) { setText(p.lastname, "Other"); }, maskOf(k, {"lastname"})},
        {"text's case", [](PlayerRecord& p) { setText(p.firstname, "FIRST3"); },
         maskOf(k, {"firstname"})},
        {"after a text's end", [](PlayerRecord& p) { p.club[20] = 'x'; }, FieldMask(0)},
        {"number", [](PlayerRecord& p) { p.caps = 99; }, maskOf(k, {"caps"})},
        {"four bytes, same value",
         [](PlayerRecord& p) {
             // 1003 as 0,0,7,107 and as 0,0,6,235: 6 * 128 + 235 = 1003.
             p.Playerid = {0, 0, 6, 235};
         },
         FieldMask(0)},
        {"four bytes", [](PlayerRecord& p) { p.Playerid[3] = 1; }, maskOf(k, {"Playerid"})},
        {"position ticked", [](PlayerRecord& p) { p.goaltick = 2; }, maskOf(k, {"goaltick"})},
        {"position 1 shows clear", [](PlayerRecord& p) { p.goaltick = 1; }, FieldMask(0)},
        {"unshown byte", [](PlayerRecord& p) { p.unshown3 = 0; }, FieldMask(0)},
        {"date and skill",
         [](PlayerRecord& p) {
             setText(p.dob, "01.01.1970");
             p.technique = 99;
         },
         maskOf(k, {"dob", "technique"})},
    };
    for (const Row& row : rows) {
        CAPTURE(row.name);
        const FieldMask fields = row.fields;
        std::vector<PlayerRecord> mine = samplePlayers(8);
        std::vector<PlayerRecord> theirs = mine;
        row.edit(theirs[3]);
        const Result<Comparison> compared = compareBytes(k, dataFile(mine), dataFile(theirs));
        REQUIRE(compared);
        CHECK_EQ(compared->thisRecords, 8);
        CHECK_EQ(compared->otherRecords, 8);
        REQUIRE_EQ(compared->records.size(), std::size_t(fields ? 1 : 0));
        CHECK_EQ(compared->differOnlyInUnshownBytes, fields ? 0 : 1);
        CHECK_EQ(compared->fields, fields);
        if (fields) {
            CHECK_EQ(compared->records[0].number, 3);
            CHECK_EQ(compared->records[0].fields, fields);
        }
        CHECK(!compared->headersDiffer);
        // What a window shows of the listed record: the other file's values of those fields.
        if (fields) {
            const std::string other = dataFile(theirs);
            const auto values = shownValues(k, fields,
                                            reinterpret_cast<const std::uint8_t*>(other.data()) +
                                                headerBytes(k) + 3 * 215);
            CHECK_EQ(values.size(), std::size_t(std::popcount(fields)));
            const auto raw = theirs[3].toBytes();
            for (const ShownValue& value : values) {
                CHECK_EQ(value.text, fieldText(*value.field, raw));
            }
        }
    }
}

// A team's three-state box shows 0, 1 and 2 (any other byte): 3 and 7 show alike.
TEST_CASE_FIXTURE(Comparer, "team flags") {
    struct Row {
        const char* name;
        int mine;
        int theirs;
        bool differs;
    };
    const std::vector<Row> rows = {
        {"0 and 1", 0, 1, true}, {"1 and 2", 1, 2, true}, {"3 and 7", 3, 7, false}};
    for (const Row& row : rows) {
        CAPTURE(row.name);
        std::vector<TeamRecord> a = sampleTeams(3);
        std::vector<TeamRecord> b = a;
        a[1].eec = std::uint8_t(row.mine);
        b[1].eec = std::uint8_t(row.theirs);
        const Result<Comparison> compared =
            compareBytes(RecordKind::Team, dataFile(a), dataFile(b));
        REQUIRE(compared);
        CHECK_EQ(compared->records.size(), std::size_t(row.differs ? 1 : 0));
        CHECK_EQ(compared->fields, row.differs ? maskOf(RecordKind::Team, {"eec"}) : FieldMask(0));
    }
}

// Records that only the other file holds are listed (compared with a record of zeros, as an
// import adds them); records only this file holds are counted; a partial record at the end is no
// record; the headers are compared but never listed.
TEST_CASE_FIXTURE(Comparer, "records in one file only") {
    const RecordKind k = RecordKind::Player;
    std::vector<PlayerRecord> mine = samplePlayers(5);
    std::vector<PlayerRecord> theirs = mine;
    theirs[1].caps = 50;
    theirs.push_back(samplePlayer(30));
    theirs.push_back(PlayerRecord{}); // all zeros: still a record to add
    std::string other = dataFile(theirs, 100);
    other[10] = 'h';
    const Result<Comparison> longer = compareBytes(k, dataFile(mine, 7), other);
    REQUIRE(longer);
    CHECK_EQ(longer->thisRecords, 5);
    CHECK_EQ(longer->otherRecords, 7);
    REQUIRE_EQ(longer->records.size(), std::size_t(3));
    CHECK_EQ(longer->records[0].number, 1);
    CHECK_EQ(longer->records[1].number, 5);
    CHECK_EQ(longer->records[2].number, 6);
    CHECK_EQ(longer->records[2].fields, FieldMask(0));
    CHECK_EQ(longer->differingInBoth(), 1);
    CHECK(longer->otherBytes.empty()); // not asked for
    // Kept on request: the other file's records, in the list's order; none beyond the limit.
    const Result<Comparison> kept =
        compareBytes(k, dataFile(mine, 7), other, {}, 3 * recordWidth(k));
    REQUIRE(kept);
    CHECK_EQ(std::string(kept->otherBytes.begin(), kept->otherBytes.end()),
             recordAt<PlayerRecord>(other, 1) + recordAt<PlayerRecord>(other, 5) +
                 recordAt<PlayerRecord>(other, 6));
    const Result<Comparison> tooMany =
        compareBytes(k, dataFile(mine, 7), other, {}, 2 * recordWidth(k));
    REQUIRE(tooMany);
    CHECK(tooMany->otherBytes.empty());
    CHECK_EQ(tooMany->records.size(), std::size_t(3));
    CHECK_EQ(longer->onlyInOther(), 2);
    CHECK_EQ(longer->onlyInThis(), 0);
    CHECK(longer->headersDiffer);

    const Result<Comparison> shorter = compareBytes(k, other, dataFile(mine));
    REQUIRE(shorter);
    CHECK_EQ(shorter->records.size(), std::size_t(1));
    CHECK_EQ(shorter->onlyInThis(), 2);
    CHECK_EQ(shorter->onlyInOther(), 0);
}

// Files of several blocks: the differences at a block's edges are found, progress goes up to the
// total, and a cancel stops the comparison.
TEST_CASE_FIXTURE(Comparer, "blocks, progress and cancel") {
    const int block = int((std::size_t(1) << 20) / recordWidth(RecordKind::Team));
    const int count = 3 * block + 5;
    std::vector<TeamRecord> mine = sampleTeams(count);
    std::vector<TeamRecord> theirs = mine;
    for (const int n : {0, block - 1, block, 2 * block + 1, count - 1}) {
        theirs[std::size_t(n)].Reputation = 1;
    }
    std::int64_t last = -1;
    int calls = 0;
    const Result<Comparison> compared =
        compareBytes(RecordKind::Team, dataFile(mine), dataFile(theirs),
                     [&](std::int64_t done, std::int64_t total) {
                         last = done;
                         ++calls;
                         return total == count;
                     });
    REQUIRE(compared);
    CHECK(!compared->cancelled);
    CHECK_EQ(last, std::int64_t(count));
    CHECK(calls >= 4);
    REQUIRE_EQ(compared->records.size(), std::size_t(5));
    CHECK_EQ(compared->records[2].number, block);

    const Result<Comparison> cancelled =
        compareBytes(RecordKind::Team, dataFile(mine), dataFile(theirs),
                     [](std::int64_t done, std::int64_t) { return done == 0; });
    REQUIRE(cancelled);
    CHECK(cancelled->cancelled);
    CHECK_EQ(cancelled->records.size(), std::size_t(2));
}
