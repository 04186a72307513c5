// A record's past from the save history: its timeline through saves, changes of many records, an
// undo and the undo of that undo; the record at every moment, checked against the bytes the test
// kept; and the moments the history can not tell (a trimmed or cleared history, a record changed
// outside it), where nothing is shown rather than a wrong record.

#include "journal/journalfixtures.h"

#include "records/fieldrules.h"
#include "records/journal.h"
#include "records/recordfile.h"
#include "records/timeline.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

using namespace velmaro;
using namespace journaltest;

namespace {

// Checks the answers of recordAt() and recordTimeline() against copies of the whole data file.
// TimelineWorld makes the changes through apply() and undoChange(), and both end in kept(), which
// stores the file's bytes and the record numbers under the id of the change. checkEveryMoment()
// then asks for a record after and before each change and compares it with the copies on either
// side. The copies are only comparable while the file is changed through these two methods; one
// case goes past them on purpose.
const auto P = RecordKind::Player;

struct TimelineWorld {
    // Declared before `players`, whose initializer calls dir.file(); members are initialized in
    // the order of their declaration.
    testsupport::TempDir dir;
    std::string players = dir.file("players.db1");
    HistoryOptions options;
    // Record numbers run from 0 to 5999, so the highest one the tests ask for, 4000, is within the
    // file.
    static constexpr int count = 6000;
    // The file after each change (0: before the first), and which records each change wrote.
    std::map<std::uint64_t, ByteList> snapshots;
    // Gives the expected timeline of a record: the ids whose set holds its number.
    std::map<std::uint64_t, std::set<std::int32_t>> wrote;
    // The newest change made, and the upper end of the walk over all moments.
    std::uint64_t lastId = 0;

    explicit TimelineWorld(bool wholeRecords) {
        options.directory = dir.file("history");
        options.wholeRecords = wholeRecords;
        writeAll(players, dataFile(P, count, 5));
        // Taken before any change, so that the moment before change 1 has a copy to compare with:
        // snapshots[id - 1] with id 1.
        snapshots[0] = readAll(players);
    }

    // Cuts one record out of a copy of the file. Bytes past the end of a short file stay zero, so
    // the result has the full record width whatever the length of `file`.
    ByteList recordIn(const ByteList& file, std::int32_t number) const {
        const auto at = std::size_t(recordOffset(P, number));
        ByteList bytes(recordWidth(P), 0);
        for (std::size_t i = 0; i < bytes.size() && at + i < file.size(); ++i) {
            bytes[i] = file[at + i];
        }
        return bytes;
    }

    // The record as stored now with the field `name` given the text `value`.
    RecordWrite withField(std::int32_t number, const char* name, const std::string& value,
                          const ByteList* file = nullptr) const {
        // Without `file` the data file is read again on each call, which suits a single save. A
        // caller that builds thousands of writes passes one copy instead.
        ByteList bytes = recordIn(file ? *file : readAll(players), number);
        const FieldSpec* field = findField(P, name);
        REQUIRE(field);
        ByteList changed = bytes;
        const FieldChange change{field, value};
        REQUIRE(applyFieldTexts(fieldsOf(P), bytes, std::span(&change, 1), changed).empty());
        return {number, changed, std::nullopt};
    }

    // Call it only after the change is in the data file: it reads the file as it is now and files
    // it under `id`. A call before the write would store the state of the change before.
    void kept(const std::vector<std::int32_t>& numbers, std::uint64_t id) {
        lastId = id;
        snapshots[id] = readAll(players);
        wrote[id] = std::set<std::int32_t>(numbers.begin(), numbers.end());
    }

    // Opens the data file and the journal anew for each change, so a test can alter `options`
    // after the constructor and the next change already follows it.
    void apply(Change change) {
        RecordFile file;
        REQUIRE(file.openRecordFile(players).ok());
        auto journal = Journal::forDataFile(players, options);
        REQUIRE(journal);
        WriteOptions write;
        // A plain pointer: `journal` has to live until writeChange() returns.
        write.observer = journal->get();
        REQUIRE(writeChange(file, change, write).ok());
        std::vector<std::int32_t> numbers;
        for (const RecordWrite& w : change.writes) {
            numbers.push_back(w.number);
        }
        // The id is known only once the write has begun, so it is asked for after writeChange().
        kept(numbers, (*journal)->lastBegunId());
    }

    void undoChange(std::uint64_t id) {
        RecordFile file;
        REQUIRE(file.openRecordFile(players).ok());
        const Result<std::uint64_t> undone = undo(file, P, id, false, nullptr, options);
        REQUIRE_MESSAGE(undone, undone.error().message());
        // An undo writes the same records as the change it takes back, so the new id gets the same
        // set of numbers. This also lets an undo be undone by its own id.
        const std::set<std::int32_t> numbers = wrote[id];
        kept(std::vector<std::int32_t>(numbers.begin(), numbers.end()), *undone);
    }

    // Gives the record right after change `id`, or right before it when `before` is true. Refusals
    // are handed back unchecked, because some tests expect them.
    Result<RecordMoment> at(std::int32_t number, std::uint64_t id, bool before = false) {
        RecordFile file;
        REQUIRE(file.openRecordFile(players).ok());
        return recordAt(file, P, number, id, before, options);
    }

    RecordTimeline timeline(std::int32_t number) {
        RecordFile file;
        REQUIRE(file.openRecordFile(players).ok());
        Result<RecordTimeline> made = recordTimeline(file, P, number, options);
        REQUIRE_MESSAGE(made, made.error().message());
        return *made;
    }

    // Saves, a change of a few bytes of every record (as an import of one column writes it), a
    // change of every byte of every record, an undo and an undo of that undo.
    void makeHistory() {
        // The ids that follow are 1 and 2 for the saves, 3 for the import, 4 for the change of
        // whole records, 5 for the save of caps 40, 6 for its undo, 7 for the undo of 6, and 8 for
        // the last save. Record 3 is written by 1 to 7, record 7 by 2, 3 and 4, record 4000 by 3
        // and 4 only.
        Change save;
        save.kind = P;
        save.action = "Save";
        save.writes = {withField(3, "caps", "7")};
        apply(save);
        save.writes = {withField(3, "goals", "2"), withField(7, "lastname", "Newname")};
        apply(save);
        Change import;
        import.kind = P;
        import.action = "Import of stars.csv";
        // One copy serves all 6000 writes, since nothing reaches the file until apply() below.
        const ByteList file = readAll(players);
        for (std::int32_t n = 0; n < count; ++n) {
            import.writes.push_back(withField(n, "Ability", std::to_string(n % 200), &file));
        }
        apply(import);
        std::vector<std::int32_t> all;
        for (std::int32_t n = 0; n < count; ++n) {
            all.push_back(n);
        }
        apply(change(P, all, 900, "Change 6,000 Records"));
        save.writes = {withField(3, "caps", "40")};
        apply(save);
        const std::uint64_t saved = lastId;
        undoChange(saved);
        // kept() has moved lastId on to the undo just made, so this call takes back the undo and
        // caps is 40 again.
        undoChange(lastId);
        // Touches only record 9, so the newest change of the history is not one of record 3. One
        // test relies on that gap.
        save.writes = {withField(9, "goals", "3")};
        apply(save);
    }
};

// Needs a history with nothing dropped and ids without gaps from 1 to lastId, as each id is looked
// up together with id - 1. A missing id would not fail by itself: operator[] would add an empty
// file, and recordIn() would make a record of zeros from it.
void checkEveryMoment(TimelineWorld& w, const std::vector<std::int32_t>& numbers) {
    for (const std::int32_t number : numbers) {
        for (std::uint64_t id = 1; id <= w.lastId; ++id) {
            CAPTURE(number);
            CAPTURE(id);
            const Result<RecordMoment> after = w.at(number, id);
            REQUIRE_MESSAGE(after, after.error().message());
            CHECK(after->bytes == w.recordIn(w.snapshots[id], number));
            const Result<RecordMoment> before = w.at(number, id, true);
            REQUIRE_MESSAGE(before, before.error().message());
            CHECK(before->bytes == w.recordIn(w.snapshots[id - 1], number));
        }
    }
}

} // namespace

TEST_CASE("a record's timeline and every moment of it equal the bytes kept at each change") {
    for (const bool wholeRecords : {false, true}) {
        CAPTURE(wholeRecords);
        TimelineWorld w(wholeRecords);
        w.makeHistory();
        // Records 4000 and 0 are written by the two bulk changes alone, so most of their moments
        // fall at changes that did not write them.
        checkEveryMoment(w, {3, 7, 9, 4000, 0});
        for (const std::int32_t number : {3, 7, 4000}) {
            CAPTURE(number);
            const RecordTimeline timeline = w.timeline(number);
            std::vector<std::uint64_t> expected;
            // The map is sorted by id, so walking it backwards gives the newest first, the order
            // the timeline has to have. For record 7 that is 4, 3, 2.
            for (auto it = w.wrote.rbegin(); it != w.wrote.rend(); ++it) {
                if (it->second.count(number)) {
                    expected.push_back(it->first);
                }
            }
            std::vector<std::uint64_t> listed;
            for (const RecordChange& change : timeline.changes) {
                listed.push_back(change.id);
                CAPTURE(change.id);
                CHECK(change.whole);
                // The same change as the copies tell it: the record in the file before this id and
                // in the file with it.
                const HistoryRecord between{number, w.recordIn(w.snapshots[change.id - 1], number),
                                            w.recordIn(w.snapshots[change.id], number)};
                CHECK(change.record.before == between.before);
                CHECK(change.record.after == between.after);
                // Every field change listed is the byte difference between the two moments.
                const auto shown = fieldDifferences(P, change.record);
                const auto real = fieldDifferences(P, between);
                // Has to stop the test on a difference, as the loop below indexes both lists by
                // the length of one.
                REQUIRE(shown.size() == real.size());
                for (std::size_t i = 0; i < shown.size(); ++i) {
                    CHECK(shown[i].name == real[i].name);
                    CHECK(shown[i].before == real[i].before);
                    CHECK(shown[i].after == real[i].after);
                }
            }
            CHECK(listed == expected);
            CHECK(timeline.outside.empty());
            CHECK(timeline.keptFrom == 1);
        }
        // The undo of the undo is listed with what it did.
        const RecordTimeline three = w.timeline(3);
        // For record 3 the two newest are 7 and 6, both undos; change 8 is not in its list.
        REQUIRE(three.changes.size() >= 3);
        CHECK(three.changes[0].action.starts_with("Undo of #"));
        CHECK(three.changes[1].action.starts_with("Undo of #"));
    }
}

TEST_CASE(
    "a trimmed, cleared or bypassed history says it can not tell, never shows a wrong record") {
    for (const bool wholeRecords : {false, true}) {
        CAPTURE(wholeRecords);
        SUBCASE("trimmed") {
            TimelineWorld w(wholeRecords);
            // Takes effect although the world is already made, because each journal is opened with
            // the options as they stand then.
            w.options.limit = 3;
            w.makeHistory();
            const RecordTimeline timeline = w.timeline(3);
            REQUIRE(timeline.keptFrom > 1);
            const std::uint64_t first = timeline.keptFrom;
            // The same bytes can be refused or given, depending on how they are asked for. If the
            // oldest change kept were 6, "after 5" names a dropped change and is refused, while
            // "before 6" is answered, and both are snapshots[5].
            const Result<RecordMoment> dropped = w.at(3, first - 1);
            REQUIRE_FALSE(dropped);
            CHECK(dropped.error().kind() == FailureKind::Refused);
            CHECK(dropped.error().message().find("no longer in its save history") !=
                  std::string::npos);
            // Right before the oldest change kept is still known.
            const Result<RecordMoment> oldest = w.at(3, first, true);
            REQUIRE(oldest);
            CHECK(oldest->bytes == w.recordIn(w.snapshots[first - 1], 3));
        }
        SUBCASE("cleared") {
            TimelineWorld w(wholeRecords);
            w.makeHistory();
            auto journal = Journal::forDataFile(w.players, w.options);
            REQUIRE(journal);
            REQUIRE((*journal)->clear().ok());
            // Kept aside because the save below moves lastId on.
            const std::uint64_t cleared = w.lastId;
            CHECK_FALSE(w.at(3, 2));
            Change save;
            save.kind = P;
            save.action = "Save";
            save.writes = {w.withField(3, "caps", "12")};
            w.apply(save);
            CHECK_FALSE(w.at(3, cleared));
            // Nothing was written between the last change before the clearing and this save, so
            // the moment before the save has to equal the copy stored under `cleared`.
            const Result<RecordMoment> before = w.at(3, w.lastId, true);
            REQUIRE(before);
            CHECK(before->bytes == w.recordIn(w.snapshots[cleared], 3));
        }
        SUBCASE("changed outside the history") {
            TimelineWorld w(wholeRecords);
            w.makeHistory();
            // Another program writes one byte of record 3 that no change of the history wrote.
            ByteList file = readAll(w.players);
            // XOR with a value other than zero changes the byte whatever it was. kept() is not
            // called, so the copies still show the file without this edit.
            file[std::size_t(recordOffset(P, 3)) + 200] ^= 0x5A;
            writeAll(w.players, file);
            const RecordTimeline timeline = w.timeline(3);
            REQUIRE_FALSE(timeline.outside.empty());
            // The edit came after the last save, so no change of the history follows it.
            CHECK(timeline.outside.front().before == 0);
            for (std::uint64_t id = 1; id <= w.lastId; ++id) {
                for (const bool before : {false, true}) {
                    CAPTURE(id);
                    CAPTURE(before);
                    const Result<RecordMoment> moment = w.at(3, id, before);
                    // Both outcomes pass, an answer equal to the copy or a refusal that names the
                    // outside change. Only wrong bytes or another reason fail.
                    if (moment) {
                        CHECK(moment->bytes == w.recordIn(w.snapshots[before ? id - 1 : id], 3));
                    } else {
                        CHECK(moment.error().message().find("changed outside") !=
                              std::string::npos);
                    }
                }
            }
            // Since the last change of the record, the history can not tell.
            CHECK_FALSE(w.at(3, w.lastId));
            // Other records are not touched by it.
            checkEveryMoment(w, {7});
        }
    }
}
