// Changes of many records, which are kept outside memory (a spilled change, the history's entry
// read back a piece at a time): written, listed, undone, cancelled and recovered like any other,
// and the checksum that the history computes a piece at a time.

#include "journal/journalfixtures.h"

#include "records/journal.h"
#include "records/recordfile.h"
#include "records/spill.h"
#include "support/recordfileaccess.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <numeric>
#include <stdexcept>

using namespace velmaro;
using namespace journaltest;

namespace {

constexpr RecordKind kPlayer = RecordKind::Player;

struct LargeFixture {
    std::unique_ptr<testsupport::TempDir> dir_ = std::make_unique<testsupport::TempDir>();
    std::string players_ = dir_->path() + "/players.db1";
    HistoryOptions options_{dir_->path() + "/history", 10000};
    ByteList original_;

    explicit LargeFixture(int count = 600) {
        original_ = dataFile(kPlayer, count, 100);
        writeAll(players_, original_);
        options_.wholeUndoBytes = 0; // every undo reads its entry back a piece at a time
    }

    std::unique_ptr<Journal> journal() {
        auto made = Journal::forDataFile(players_, options_);
        if (!made) {
            throw std::runtime_error(made.error().message());
        }
        return std::move(*made);
    }

    // Every record of the file and two more after it, each changed to pattern(seed + number),
    // each expecting what it holds now; in a spill from the first record on.
    Change spilledChange(std::uint32_t seed) {
        const int count = int(wholeRecords(kPlayer, std::int64_t(original_.size())));
        ChangeBuilder builder(kPlayer, "Import", 0);
        // Added in descending order: the change is written in ascending order all the same.
        for (int n = count + 1; n >= 0; --n) {
            const ByteList expected = n < count ? pattern(kPlayer, 100 + std::uint32_t(n))
                                                : ByteList(recordWidth(kPlayer));
            REQUIRE(builder.add(n, pattern(kPlayer, seed + std::uint32_t(n)), expected).ok());
        }
        Result<Change> change = builder.finish();
        REQUIRE(change.has_value());
        REQUIRE(change->source);
        return std::move(*change);
    }

    ByteList changedFile(std::uint32_t seed) const {
        const int count = int(wholeRecords(kPlayer, std::int64_t(original_.size())));
        ByteList bytes = dataFile(kPlayer, count + 2, seed);
        std::copy_n(original_.begin(), headerBytes(kPlayer), bytes.begin());
        return bytes;
    }

    Status write(const Change& change, WriteOptions options = {}) {
        RecordFile file;
        REQUIRE(file.openRecordFile(players_).ok());
        auto history = journal();
        options.observer = history.get();
        return writeChange(file, change, options);
    }

    Result<std::uint64_t> undoChange(std::uint64_t id,
                                     std::vector<ChangeConflict>* conflicts = {}) {
        RecordFile file;
        REQUIRE(file.openRecordFile(players_).ok());
        return undo(file, kPlayer, id, false, conflicts, options_);
    }

    std::vector<HistoryEntry> entries() {
        auto list = journal()->entries();
        REQUIRE(list.has_value());
        return *list;
    }
};

} // namespace

TEST_CASE("crc32 gives the known answers, and combines pieces") {
    const std::string nine = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(nine.data());
    CHECK_EQ(crc32(bytes, nine.size()), 0xCBF43926u);
    CHECK_EQ(crc32(bytes + 4, 5, crc32(bytes, 4)), 0xCBF43926u);
    ByteList data = pattern(kPlayer, 7);
    data.resize(100);
    const std::uint32_t whole = crc32(data.data(), data.size());
    for (std::size_t cut : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(8),
                            std::size_t(9), std::size_t(64), std::size_t(99), std::size_t(100)}) {
        CAPTURE(cut);
        CHECK_EQ(
            crc32Combine(crc32(data.data(), cut), crc32(data.data() + cut, 100 - cut), 100 - cut),
            whole);
    }
}

TEST_CASE("crc32 gives the bit-at-a-time answer for every length and alignment") {
    // The fast paths take whole blocks and leave the rest to the tables: lengths around every
    // block size, at every offset within 16 bytes, and one large piece continued from another.
    const auto reference = [](const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
        crc = ~crc;
        for (std::size_t i = 0; i < length; ++i) {
            crc ^= data[i];
            for (int k = 0; k < 8; ++k) {
                crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
            }
        }
        return ~crc;
    };
    ByteList data(std::size_t(1) << 20);
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = std::uint8_t(seed >> 24);
    }
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t length = 0; length <= 300; ++length) {
            CAPTURE(offset);
            CAPTURE(length);
            REQUIRE_EQ(crc32(data.data() + offset, length, 0x1234u),
                       reference(data.data() + offset, length, 0x1234u));
        }
    }
    const std::uint32_t first = crc32(data.data(), 1001);
    CHECK_EQ(crc32(data.data() + 1001, data.size() - 1001, first),
             reference(data.data(), data.size(), 0));
}

TEST_CASE_FIXTURE(LargeFixture,
                  "a spilled change is written, listed and undone a piece at a time") {
    REQUIRE(write(spilledChange(900)).ok());
    CHECK(readAll(players_) == changedFile(900));
    const auto listed = entries();
    REQUIRE_EQ(listed.size(), std::size_t(1));
    CHECK_EQ(listed[0].state, EntryState::Complete);
    CHECK_EQ(listed[0].recordCount, std::size_t(602));
    CHECK_EQ(listed[0].numbers.size(), std::size_t(602));
    CHECK(journal()->touches(listed[0], 601));
    CHECK(!journal()->touches(listed[0], 602));
    CHECK(std::is_sorted(listed[0].numbers.begin(), listed[0].numbers.end()));
    CHECK_EQ(listed[0].records[5].before, pattern(kPlayer, 105));
    CHECK_EQ(listed[0].records[5].after, pattern(kPlayer, 905));

    // The undo cuts the two added records off again; the undo of the undo brings them back.
    const Result<std::uint64_t> undone = undoChange(1);
    REQUIRE(undone.has_value());
    CHECK(readAll(players_) == original_);
    REQUIRE(undoChange(*undone).has_value());
    CHECK(readAll(players_) == changedFile(900));
}

TEST_CASE_FIXTURE(LargeFixture, "a spill keeps what differs and puts it back whole") {
    // Records changed in one byte, in runs near and far apart, at both ends, everywhere and not
    // at all; each record's change is its own shape.
    const std::size_t width = recordWidth(kPlayer);
    const std::vector<std::vector<std::size_t>> shapes = {
        {0}, {width - 1}, {0, 3}, {10, 14}, {10, 15, 16, 200}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    ChangeBuilder builder(kPlayer, "Import", 0);
    ByteList expectedFile = original_;
    for (std::size_t n = 0; n < 70; ++n) {
        const std::vector<std::size_t>& shape = shapes[n % shapes.size()];
        ByteList stored(original_.begin() + std::ptrdiff_t(recordOffset(kPlayer, std::int64_t(n))),
                        original_.begin() +
                            std::ptrdiff_t(recordOffset(kPlayer, std::int64_t(n)) + width));
        ByteList changed = stored;
        for (std::size_t at : shape) {
            changed[at] = std::uint8_t(~changed[at]);
        }
        if (n % 10 == 9) {
            changed = pattern(kPlayer, 7000 + std::uint32_t(n)); // every byte new
        }
        REQUIRE(builder.add(std::int32_t(n), changed, stored).ok());
        std::copy(changed.begin(), changed.end(),
                  expectedFile.begin() + std::ptrdiff_t(recordOffset(kPlayer, std::int64_t(n))));
    }
    Result<Change> change = builder.finish();
    REQUIRE(change.has_value());
    REQUIRE(change->source);
    REQUIRE(write(*change).ok());
    CHECK(readAll(players_) == expectedFile);
    REQUIRE(undoChange(1).has_value());
    CHECK(readAll(players_) == original_);
}

TEST_CASE_FIXTURE(LargeFixture, "a spilled change of a record changed since it was planned is "
                                "refused whole") {
    const Change change = spilledChange(900);
    ByteList bytes = original_;
    bytes[std::size_t(recordOffset(kPlayer, 8)) + 40] ^= 0x01;
    writeAll(players_, bytes);
    std::vector<ChangeConflict> conflicts;
    WriteOptions options;
    options.conflicts = &conflicts;
    const Status status = write(change, options);
    CHECK_EQ(status.kind(), FailureKind::Conflict);
    REQUIRE_EQ(conflicts.size(), std::size_t(1));
    CHECK_EQ(conflicts[0].number, 8);
    CHECK(readAll(players_) == bytes);
    CHECK(entries().empty());
}

TEST_CASE_FIXTURE(LargeFixture, "an undo read back from the history names what changed since") {
    REQUIRE(write(spilledChange(900)).ok());
    ByteList bytes = readAll(players_);
    const std::size_t at = std::size_t(recordOffset(kPlayer, 5));
    std::fill_n(bytes.begin() + std::ptrdiff_t(at), 30, std::uint8_t('Z'));
    writeAll(players_, bytes);
    std::vector<ChangeConflict> conflicts;
    const Result<std::uint64_t> refused = undoChange(1, &conflicts);
    REQUIRE(!refused.has_value());
    CHECK_EQ(refused.error().kind(), FailureKind::Conflict);
    CHECK(refused.error().message().find("record 5 ") != std::string::npos);
    REQUIRE_EQ(conflicts.size(), std::size_t(1));
    CHECK_EQ(conflicts[0].number, 5);
    CHECK(readAll(players_) == bytes);

    // Once undone, a second undo says so.
    writeAll(players_, changedFile(900));
    REQUIRE(undoChange(1).has_value());
    const Result<std::uint64_t> again = undoChange(1);
    REQUIRE(!again.has_value());
    CHECK(again.error().message().find("already undone") != std::string::npos);
}

TEST_CASE_FIXTURE(LargeFixture, "a cancel leaves the file as it was, in either half of the way") {
    struct Case {
        const char* name;
        bool whileWriting;
        std::size_t entries;
    };
    for (const Case& c : {Case{"while the history keeps it", false, 0},
                          Case{"while the file is written", true, 1}}) {
        CAPTURE(c.name);
        writeAll(players_, original_);
        REQUIRE(journal()->clear().ok());
        const Change change = spilledChange(900);
        bool cancelled = false;
        WriteOptions options;
        options.cancelled = &cancelled;
        options.progress = [&](std::size_t done, std::size_t total) {
            return !(c.whileWriting ? done * 2 >= total : true);
        };
        const Status status = write(change, options);
        CHECK_EQ(status.kind(), FailureKind::Cancelled);
        CHECK(cancelled);
        CHECK(readAll(players_) == original_);
        const auto listed = entries();
        REQUIRE_EQ(listed.size(), c.entries);
        if (!listed.empty()) {
            CHECK_EQ(listed[0].state, EntryState::RolledBack);
        }
    }
}

TEST_CASE_FIXTURE(LargeFixture, "recovery puts back an unfinished change of many records") {
    RecordFile file;
    REQUIRE(file.openRecordFile(players_).ok());
    const Change change = spilledChange(900);
    const ByteList after = changedFile(900);
    {
        // The history holds the change; half of the records and the added ones reach the file.
        auto history = journal();
        REQUIRE(history->begin(file, change, std::int64_t(original_.size())).ok());
        std::vector<ChangeObserver::Record> records;
        std::vector<ByteList> befores;
        for (std::int32_t n = 0; n < 602; ++n) {
            ByteList before(recordWidth(kPlayer), 0);
            std::copy_n(original_.begin() + std::ptrdiff_t(recordOffset(kPlayer, std::min(n, 599))),
                        n < 600 ? before.size() : 0, before.begin());
            befores.push_back(std::move(before));
        }
        for (std::int32_t n = 0; n < 602; ++n) {
            records.push_back(
                {n, befores[std::size_t(n)].data(), after.data() + recordOffset(kPlayer, n)});
        }
        REQUIRE(history->add(records).ok());
        REQUIRE(history->seal(std::int64_t(after.size())).ok());
        for (std::int32_t n = 300; n < 602; ++n) {
            REQUIRE(RecordFileTestAccess::writeAt(file, recordOffset(kPlayer, n),
                                                  after.data() + recordOffset(kPlayer, n),
                                                  recordWidth(kPlayer))
                        .ok());
        }
        // The program stops here: the history is left as it is.
    }
    const auto outcome = recover(file, kPlayer, options_);
    REQUIRE(outcome.has_value());
    CHECK(outcome->putBack);
    CHECK_EQ(outcome->records.size(), std::size_t(602));
    CHECK(readAll(players_) == original_);
    CHECK_EQ(entries().front().state, EntryState::RolledBack);
}

// An entry too long to be read whole (here 16 MiB and more) is checked a piece at a time, once
// for each time the program finds it at a new place.
TEST_CASE("an entry of more than 16 MiB is listed, undone and recovered") {
    LargeFixture f(40000);
    REQUIRE(f.write(f.spilledChange(900)).ok());
    const auto listed = f.entries();
    REQUIRE_EQ(listed.size(), std::size_t(1));
    CHECK_EQ(listed[0].recordCount, std::size_t(40002));
    CHECK_EQ(listed[0].records.size(), std::size_t(1000));
    // Only as far as the records kept is it read for the list; whether it changed a record is
    // looked up in the history.
    CHECK_EQ(listed[0].numbers.size(), std::size_t(1000));
    CHECK(f.journal()->touches(listed[0], 39999));
    CHECK(!f.journal()->touches(listed[0], 40002));
    REQUIRE(f.undoChange(1).has_value());
    CHECK(readAll(f.players_) == f.original_);

    // A flipped byte in the middle of the entry: the history no longer believes it.
    const std::string history = f.journal()->historyPath();
    ByteList bytes = readAll(history);
    const std::size_t middle = std::size_t(recordOffset(kPlayer, 20000));
    bytes[middle] ^= 0x40;
    writeAll(history, bytes);
    const auto damaged = f.journal()->entries();
    REQUIRE(damaged.has_value());
    CHECK(std::none_of(damaged->begin(), damaged->end(),
                       [](const HistoryEntry& e) { return e.id == 1; }));
}
