// Restore points in the save history: kept by every reader and by recovery wherever they stand
// (also frames of a newer version's type), listed newest first, and dropped with the change they
// follow when the history is trimmed, which says so.

#include "journal/journalfixtures.h"

#include "records/journal.h"
#include "records/recordfile.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <string>

using namespace velmaro;
using namespace journaltest;

namespace {

const auto P = RecordKind::Player;

struct PointWorld {
    testsupport::TempDir dir;
    std::string players = dir.file("players.db1");
    HistoryOptions options;

    PointWorld() {
        options.directory = dir.file("history");
        writeAll(players, dataFile(P, 10, 1));
    }
    std::unique_ptr<Journal> journal() {
        auto made = Journal::forDataFile(players, options);
        REQUIRE(made);
        return std::move(*made);
    }
    std::string historyPath() { return journal()->historyPath(); }
    std::vector<std::string> save(std::int32_t number, std::uint32_t seed) {
        RecordFile file;
        REQUIRE(file.openRecordFile(players).ok());
        auto history = journal();
        WriteOptions write;
        write.observer = history.get();
        REQUIRE(writeChange(file, change(P, {number}, seed), write).ok());
        return history->takeWarnings();
    }
    void mark(const std::string& name) {
        RestorePoint point;
        point.name = name;
        point.timeMs = 1000;
        point.token = 7;
        auto history = journal();
        REQUIRE(history->setRestorePoint(point).ok());
    }
    std::vector<std::string> names() {
        auto points = journal()->restorePoints();
        REQUIRE(points);
        std::vector<std::string> list;
        for (const RestorePoint& p : *points) {
            list.push_back(p.name + "@" + std::to_string(p.afterId));
        }
        return list;
    }
    // Opens the data file as every program does, and gives what recovery said.
    RecoveryOutcome recovered() {
        RecordFile file;
        REQUIRE(file.openRecordFile(players).ok());
        auto outcome = recover(file, P, options);
        REQUIRE(outcome);
        return *outcome;
    }
};

// A sound frame of a type this version does not know, as a newer version might write.
ByteList unknownFrame(std::uint8_t type) {
    ByteList f;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            f.push_back(std::uint8_t(v >> (8 * i)));
        }
    };
    const ByteList payload{1, 2, 3, 4, 5};
    u32(0x4A484D56);
    f.insert(f.end(), {type, 0, 0, 0});
    u32(std::uint32_t(payload.size()));
    u32(0);
    f.insert(f.end(), payload.begin(), payload.end());
    u32(crc32(f.data(), f.size()));
    u32(0x444E454A);
    u32(std::uint32_t(payload.size()));
    u32(0);
    return f;
}

} // namespace

TEST_CASE("restore points and newer frames are kept by readers and recovery, never cut") {
    PointWorld w;
    w.mark("empty"); // a history with no change yet
    w.save(1, 10);
    w.save(2, 20);
    w.mark("morning");
    const ByteList marked = readAll(w.historyPath());
    // At the end of the history: recovery leaves it as it is and finds nothing to say.
    RecoveryOutcome outcome = w.recovered();
    CHECK(outcome.message.empty());
    CHECK(outcome.warnings.empty());
    CHECK(readAll(w.historyPath()) == marked);
    CHECK(w.names() == std::vector<std::string>{"morning@2", "empty@0"});
    // Changes go on after it; the list of changes is as without it.
    CHECK(w.save(3, 30).empty());
    auto entries = w.journal()->entries();
    REQUIRE(entries);
    REQUIRE_EQ(entries->size(), 3u);
    CHECK_EQ(entries->front().id, 3u);
    CHECK(w.journal()->takeWarnings().empty());

    // A frame of a type of a newer version, at the end and in the middle.
    for (const bool atEnd : {true, false}) {
        CAPTURE(atEnd);
        ByteList history = readAll(w.historyPath());
        const ByteList frame = unknownFrame(9);
        history.insert(history.end(), frame.begin(), frame.end());
        writeAll(w.historyPath(), history);
        if (!atEnd) {
            w.save(4, 40);
        }
        const ByteList before = readAll(w.historyPath());
        outcome = w.recovered();
        CHECK(outcome.warnings.empty());
        CHECK(readAll(w.historyPath()) == before);
        auto listed = w.journal()->entries();
        REQUIRE(listed);
        CHECK_EQ(listed->size(), atEnd ? 3u : 4u);
        CHECK(w.journal()->takeWarnings().empty());
    }
}

// A damaged part in the middle makes every reader read the history from its start: the restore
// points after it are still sound frames, not a damaged end to cut.
TEST_CASE("restore points after a damaged part are kept") {
    PointWorld w;
    w.save(1, 10);
    w.save(2, 20);
    // The trailer of change #2's entry, before its mark of 41 bytes.
    const std::size_t trailer = readAll(w.historyPath()).size() - 41 - 12;
    w.mark("evening");
    ByteList history = readAll(w.historyPath());
    history[trailer] ^= 0xFF;
    writeAll(w.historyPath(), history);
    const RecoveryOutcome outcome = w.recovered();
    CHECK(readAll(w.historyPath()).size() == history.size());
    REQUIRE_FALSE(outcome.warnings.empty());
    for (const std::string& warning : outcome.warnings) {
        CHECK_MESSAGE(warning.find("The end of the save history") == std::string::npos, warning);
    }
    CHECK(w.names() == std::vector<std::string>{"evening@2"});
}

TEST_CASE("a trim drops the restore points of the changes it drops, and says so") {
    PointWorld w;
    w.options.limit = 2;
    w.mark("start");
    w.save(1, 10);
    w.mark("after one");
    w.save(2, 20);
    w.mark("after two");
    // The third change makes three, one more than an eighth over the limit: #1 is dropped, and
    // "start" and "after one" (which follow no change kept) with it.
    const std::vector<std::string> said = w.save(3, 30);
    REQUIRE_EQ(said.size(), 1u);
    CHECK_MESSAGE(said[0].find("The restore points \"start\" and \"after one\" went with them.") !=
                      std::string::npos,
                  said[0]);
    CHECK(w.names() == std::vector<std::string>{"after two@2"});
    w.save(4, 40);
    CHECK(w.names().empty());
}
