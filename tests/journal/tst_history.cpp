// The save history through the write route: what an entry holds and where it is kept, undo (with
// the refusal when a record changed since), the bounded size and clearing, damaged histories, and
// the refusal to begin a change over an unfinished one.

#include "journal/journalfixtures.h"

#include "platform/fileio.h"
#include "platform/platform.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "records/journal.h"
#include "records/recordfile.h"
#include "support/recordfileaccess.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

using namespace velmaro;
using namespace journaltest;

struct HistoryFixture {
    std::unique_ptr<testsupport::TempDir> dir_;
    std::string gameDir_;
    std::string players_;
    std::string teams_;
    HistoryOptions options_;

    std::unique_ptr<Journal> journal(const std::string& path) {
        auto made = Journal::forDataFile(path, options_);
        if (!made) {
            throw std::runtime_error(made.error().message());
        }
        return std::move(*made);
    }

    // One change through the route with the history, on a freshly opened file.
    Status save(const std::string& path, const Change& c) {
        RecordFile file;
        if (Status s = file.openRecordFile(path); !s) {
            return s;
        }
        auto history = journal(path);
        WriteOptions options;
        options.observer = history.get();
        return writeChange(file, c, options);
    }

    std::vector<HistoryEntry> entries(const std::string& path, std::size_t limit = 0) {
        auto list = journal(path)->entries(limit);
        if (!list) {
            throw std::runtime_error(list.error().message());
        }
        return *list;
    }

    Result<std::uint64_t> undoIn(const std::string& path, RecordKind kind, std::uint64_t id,
                                 bool force = false, std::vector<ChangeConflict>* conflicts = {}) {
        RecordFile file;
        if (Status s = file.openRecordFile(path); !s) {
            return s;
        }
        return undo(file, kind, id, force, conflicts, options_);
    }

    // A change of record `number` of the players file begun in its history, as the route begins
    // it before it writes; the records stay with it until the change is completed or abandoned.
    struct Begun {
        Change change;
        ByteList before;
        const ByteList& bytes() const { return change.writes[0].bytes; }
    };
    std::unique_ptr<Begun> begin(Journal& history, RecordFile& file, std::int32_t number,
                                 std::uint32_t seed) {
        auto begun = std::make_unique<Begun>();
        begun->change = change(RecordKind::Player, {number}, seed);
        begun->before = pattern(RecordKind::Player, 100 + std::uint32_t(number));
        const ChangeObserver::Record record{number, begun->before.data(), begun->bytes().data()};
        const Result<std::int64_t> size = file.size();
        const std::int64_t end = recordOffset(RecordKind::Player, number) +
                                 std::int64_t(recordWidth(RecordKind::Player));
        if (!size || !history.begin(file, begun->change, *size).ok() ||
            !history.add(std::span(&record, 1)).ok() || !history.seal(std::max(*size, end)).ok()) {
            return nullptr;
        }
        return begun;
    }
    // The formats that the tests of damaged histories run in: the history as the editor's first
    // versions kept it (whole records, format 1); and as it is kept now, of changes of every byte
    // (kept whole) and of a few bytes of each record (kept as those bytes).
    struct Format {
        const char* name;
        bool wholeRecords;
        bool fewBytes;
    };
    static constexpr Format formats[] = {{"whole records, format 1", true, false},
                                         {"every byte changed", false, false},
                                         {"a few bytes changed", false, true}};
    bool fewBytes_ = false;
    void useFormat(const Format& format) {
        options_.wholeRecords = format.wholeRecords;
        fewBytes_ = format.fewBytes;
    }
    // journaltest::change, or in the format of a few bytes, the records as the file holds them
    // now with three bytes of each changed.
    Change change(RecordKind kind, const std::vector<std::int32_t>& numbers, std::uint32_t seed,
                  std::string action = "Save") const {
        Change c = journaltest::change(kind, numbers, seed, std::move(action));
        if (fewBytes_) {
            const ByteList file = readAll(kind == RecordKind::Team ? teams_ : players_);
            for (RecordWrite& w : c.writes) {
                const std::size_t at = std::size_t(recordOffset(kind, w.number));
                ByteList stored(recordWidth(kind), 0);
                for (std::size_t i = 0; i < stored.size() && at + i < file.size(); ++i) {
                    stored[i] = file[at + i];
                }
                for (const std::size_t i : {std::size_t(5), std::size_t(60), stored.size() - 2}) {
                    stored[i] = std::uint8_t(stored[i] + seed + 1);
                }
                w.bytes = stored;
            }
        }
        return c;
    }
    HistoryFixture() {
        dir_ = std::make_unique<testsupport::TempDir>();
        REQUIRE(dir_->isValid());
        const std::string root = dir_->path();
        gameDir_ = root + "/game";
        std::filesystem::create_directory(gameDir_);
        players_ = gameDir_ + "/players.db1";
        teams_ = gameDir_ + "/tmdata.db1";
        writeAll(players_, dataFile(RecordKind::Player, 5, 100));
        writeAll(teams_, dataFile(RecordKind::Team, 3, 200));
        options_ = HistoryOptions{root + "/share/velmaro-editor", 10000};
    }
};

// An entry holds the old and the new bytes, the length before, the action and the file's
// full path; the history is kept in its own directory and the game's directory only holds
// the game's files.
TEST_CASE_FIXTURE(HistoryFixture, "entryHoldsChange") {
    const ByteList before = readAll(players_);
    // Through a path with "//" and "..": the history knows the file by its full path.
    const std::string roundabout = gameDir_ + "/../game//players.db1";
    REQUIRE(save(roundabout, change(RecordKind::Player, {2, 5}, 900)).ok());
    const auto list = entries(players_);
    REQUIRE_EQ(list.size(), std::size_t(1));
    const HistoryEntry& e = list.front();
    REQUIRE_EQ(e.id, std::uint64_t(1));
    REQUIRE_EQ(e.state, EntryState::Complete);
    REQUIRE_EQ(e.action, std::string("Save"));
    REQUIRE_EQ(e.dataPath, std::filesystem::canonical(players_).string());
    REQUIRE_EQ(e.sizeBefore, std::int64_t(before.size()));
    REQUIRE_EQ(e.sizeAfter, std::int64_t(before.size() + recordWidth(RecordKind::Player)));
    REQUIRE_EQ(e.records.size(), std::size_t(2));
    REQUIRE_EQ(e.records[0].number, 2);
    REQUIRE_EQ(e.records[0].before, pattern(RecordKind::Player, 102));
    REQUIRE_EQ(e.records[0].after, pattern(RecordKind::Player, 902));
    REQUIRE_EQ(e.records[1].number, 5);
    REQUIRE_EQ(e.records[1].before, ByteList(recordWidth(RecordKind::Player), 0));
    REQUIRE(std::filesystem::path(journal(players_)->historyPath()).parent_path() ==
            options_.directory);
    int inGame = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(gameDir_)) {
        ++inGame;
    }
    REQUIRE_EQ(inGame, 2);
    // The other file has a history of its own.
    REQUIRE(entries(teams_).empty());
    REQUIRE(save(teams_, change(RecordKind::Team, {0}, 300, "Hidden preset")).ok());
    const auto all = allEntries(0, options_);
    REQUIRE(all.has_value());
    REQUIRE_EQ(all->size(), std::size_t(2));
    REQUIRE_EQ(all->front().action, std::string("Hidden preset"));
    REQUIRE_EQ(all->front().kind, RecordKind::Team);
}

TEST_CASE_FIXTURE(HistoryFixture, "defaultDirectory") {
#ifdef _WIN32
    // %LOCALAPPDATA%\velmaro-editor, whatever HOME says.
    const std::string local = platform::environment("LOCALAPPDATA").value_or("");
    REQUIRE(_putenv_s("LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local") == 0);
    REQUIRE_EQ(defaultHistoryDirectory(),
               std::string("C:\\Users\\someone\\AppData\\Local\\velmaro-editor"));
    REQUIRE(_putenv_s("LOCALAPPDATA", local.c_str()) == 0);
#else
    const std::string home = platform::environment("HOME").value_or("");
    const std::string data = platform::environment("XDG_DATA_HOME").value_or("");
    setenv("XDG_DATA_HOME", "/somewhere/data", 1);
    REQUIRE_EQ(defaultHistoryDirectory(), std::string("/somewhere/data/velmaro-editor"));
    setenv("XDG_DATA_HOME", "relative/data",
           1); // not absolute: ignored, as the XDG base directory rules say
    setenv("HOME", "/home/someone", 1);
    REQUIRE_EQ(defaultHistoryDirectory(), std::string("/home/someone/.local/share/velmaro-editor"));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
#endif
}

// The fields an entry changed, as a history shows them.
TEST_CASE_FIXTURE(HistoryFixture, "fieldDifferencesOfEntry") {
    const FieldSpec* caps = findField(RecordKind::Player, "caps");
    REQUIRE(caps);
    HistoryRecord r{1, pattern(RecordKind::Player, 1), {}};
    r.before[caps->offset] = 3;
    r.after = r.before;
    r.after[caps->offset] = 4;
    auto list = fieldDifferences(RecordKind::Player, r);
    REQUIRE_EQ(list.size(), std::size_t(1));
    REQUIRE_EQ(list[0].name, std::string("caps"));
    REQUIRE_EQ(list[0].caption, std::string(caps->caption));
    REQUIRE_EQ(list[0].before, std::string("3"));
    REQUIRE_EQ(list[0].after, std::string("4"));
    // A byte that no field shows is no difference.
    r.after = r.before;
    r.after[r.after.size() - 1] ^= 0xFF;
    bool shown = false;
    for (const FieldSpec& f : fieldsOf(RecordKind::Player)) {
        shown = shown || (f.offset + f.width == r.after.size());
    }
    REQUIRE_EQ(fieldDifferences(RecordKind::Player, r).empty(), !shown);
}

TEST_CASE_FIXTURE(HistoryFixture, "undoAndRedo") {
    struct Row {
        std::string name;
        int kind;
        std::vector<std::int32_t> numbers;
        int partial;
    };
    std::vector<Row> rows;

    rows.push_back({"one record", int(RecordKind::Player), std::vector<std::int32_t>{3}, 0});
    rows.push_back({"two records", int(RecordKind::Team), std::vector<std::int32_t>{0, 2}, 0});
    rows.push_back({"appends two", int(RecordKind::Player), std::vector<std::int32_t>{1, 5, 6}, 0});
    rows.push_back({"completes a partial record", int(RecordKind::Team),
                    std::vector<std::int32_t>{3, 4}, 100});
    rows.push_back(
        {"same record twice", int(RecordKind::Player), std::vector<std::int32_t>{4, 4, 5}, 0});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const int kind = row.kind;
            const std::vector<std::int32_t> numbers = row.numbers;
            const int partial = row.partial;
            const RecordKind k = RecordKind(kind);
            const std::string& path = k == RecordKind::Player ? players_ : teams_;
            writeAll(path, dataFile(k, k == RecordKind::Player ? 5 : 3, 100, partial));
            const ByteList original = readAll(path);
            Change c = change(k, numbers, 500);
            if (numbers.size() == 3 && numbers[0] == numbers[1]) {
                c.writes[1].bytes = pattern(k, 777);
            }
            REQUIRE(save(path, c).ok());
            const ByteList changed = readAll(path);
            REQUIRE(changed != original);

            const auto undone = undoIn(path, k, 1);
            REQUIRE_MESSAGE(undone.has_value(),
                            (undone.has_value() ? "" : undone.error().message().c_str()));
            REQUIRE_EQ(*undone, std::uint64_t(2));
            REQUIRE(readAll(path) == original);
            const auto list = entries(path);
            REQUIRE_EQ(list.size(), std::size_t(2));
            REQUIRE_EQ(list[0].undoneId, std::uint64_t(1));
            REQUIRE_EQ(list[0].action, std::string("Undo of #1: Save"));
            REQUIRE_EQ(list[0].state, EntryState::Complete);

            REQUIRE(undoIn(path, k, 2).has_value());
            REQUIRE(readAll(path) == changed);
            REQUIRE(undoIn(path, k, 3).has_value());
            REQUIRE(readAll(path) == original);
        }
    }
}

TEST_CASE_FIXTURE(HistoryFixture, "routeCutsOnlyItsOwnRecords") {
    struct Row {
        std::string name;
        std::vector<std::int32_t> numbers;
        std::int64_t cutTo;
        bool allowed;
    };
    std::vector<Row> rows;

    const std::int64_t end = recordOffset(RecordKind::Player, 5);
    const std::int64_t width = std::int64_t(recordWidth(RecordKind::Player));
    rows.push_back({"last record", std::vector<std::int32_t>{4}, end - width, true});
    rows.push_back({"last two", std::vector<std::int32_t>{3, 4}, end - 2 * width, true});
    rows.push_back(
        {"into a record not written", std::vector<std::int32_t>{4}, end - width - 1, false});
    rows.push_back({"gap between", std::vector<std::int32_t>{2, 4}, end - 3 * width, false});
    rows.push_back({"longer than the file", std::vector<std::int32_t>{4}, end + 1, false});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::vector<std::int32_t> numbers = row.numbers;
            const std::int64_t cutTo = row.cutTo;
            const bool allowed = row.allowed;
            const ByteList original = readAll(players_);
            Change c = change(RecordKind::Player, numbers, 500);
            c.cutTo = cutTo;
            REQUIRE_EQ(save(players_, c).ok(), allowed);
            const ByteList now = readAll(players_);
            if (!allowed) {
                REQUIRE(now == original);
                REQUIRE(entries(players_).empty());
                return;
            }
            REQUIRE_EQ(std::int64_t(now.size()), cutTo);
            REQUIRE(std::equal(now.begin(), now.end(), original.begin()));
            // And undone, the records are back.
            REQUIRE(undoIn(players_, RecordKind::Player, 1).has_value());
            REQUIRE(readAll(players_) == original);
        }
    }
}

// A record changed by another program since: undo refuses, says which, writes nothing and
// keeps no entry; forced, it puts the old bytes back.
TEST_CASE_FIXTURE(HistoryFixture, "undoRefusesChangedRecord") {
    REQUIRE(save(players_, change(RecordKind::Player, {1, 2}, 500)).ok());
    ByteList bytes = readAll(players_);
    const std::size_t at = std::size_t(recordOffset(RecordKind::Player, 2)) + 10;
    bytes[at] ^= 0x55;
    writeAll(players_, bytes);

    std::vector<ChangeConflict> conflicts;
    const auto refused = undoIn(players_, RecordKind::Player, 1, false, &conflicts);
    REQUIRE(!refused.has_value());
    REQUIRE(refused.error().message().find("Another program") != std::string::npos);
    REQUIRE_EQ(conflicts.size(), std::size_t(1));
    REQUIRE_EQ(conflicts[0].number, 2);
    REQUIRE_EQ(conflicts[0].stored[10], bytes[at]);
    REQUIRE(readAll(players_) == bytes);
    REQUIRE_EQ(entries(players_).size(), std::size_t(1));

    REQUIRE(undoIn(players_, RecordKind::Player, 1, true).has_value());
    REQUIRE(readAll(players_) == dataFile(RecordKind::Player, 5, 100));
    // An append undone after a later append would cut that off too: refused.
    REQUIRE(save(players_, change(RecordKind::Player, {5}, 600)).ok());
    REQUIRE(save(players_, change(RecordKind::Player, {6}, 700)).ok());
    const ByteList grown = readAll(players_);
    const auto early = entries(players_, 2).back().id;
    REQUIRE(!undoIn(players_, RecordKind::Player, early).has_value());
    REQUIRE(!undoIn(players_, RecordKind::Player, early, true).has_value());
    REQUIRE(readAll(players_) == grown);
    // Nothing to undo: an id not in the history, and the wrong kind of file.
    REQUIRE(!undoIn(players_, RecordKind::Player, 99).has_value());
    REQUIRE(!undoIn(players_, RecordKind::Team, 1).has_value());
}

// At least the last N changes are kept; the ids go on; clear empties the history.
TEST_CASE_FIXTURE(HistoryFixture, "boundedSizeAndClear") {
    options_.limit = 4;
    for (std::uint32_t i = 1; i <= 23; ++i) {
        REQUIRE(save(players_, change(RecordKind::Player, {int(i % 5)}, 1000 * i)).ok());
        const auto list = entries(players_);
        REQUIRE(list.size() >= std::min<std::size_t>(i, 4));
        REQUIRE(list.size() <= 6);
        for (std::size_t n = 0; n < list.size(); ++n) {
            REQUIRE_EQ(list[n].id, std::uint64_t(i - n));
        }
    }
    REQUIRE_EQ(entries(players_, 2).size(), std::size_t(2));
    // The newest can still be undone after trimming.
    REQUIRE(undoIn(players_, RecordKind::Player, 23).has_value());
    auto history = journal(players_);
    history->setLimit(100);
    REQUIRE_EQ(history->limit(), std::size_t(100));
    REQUIRE(history->clear().ok());
    REQUIRE(entries(players_).empty());
    // The ids go on after a clear: no later change takes the id of one a list may still show.
    REQUIRE(save(players_, change(RecordKind::Player, {0}, 5)).ok());
    REQUIRE_EQ(entries(players_).front().id, std::uint64_t(25));
    // A history that never had a change leaves no file behind when cleared.
    auto teams = journal(teams_);
    REQUIRE(teams->clear().ok());
    REQUIRE(!exists(teams->historyPath()));
}

// Trimming replaces the history file and Clear History removes it; another program that has it
// open (a second editor's Change History window, a virus scanner) stops neither, on Windows too.
TEST_CASE_FIXTURE(HistoryFixture, "trimAndClearWhileTheHistoryIsOpenElsewhere") {
    options_.limit = 2;
    REQUIRE(save(players_, change(RecordKind::Player, {1}, 100)).ok());
    const std::string path = journal(players_)->historyPath();
    const platform::FileHandle reader = platform::openFile(path, platform::OpenRead);
    REQUIRE(reader != platform::noFile);
    const auto first = platform::fileInfo(reader);
    REQUIRE(first.has_value());
    for (std::uint32_t i = 2; i <= 12; ++i) {
        REQUIRE(save(players_, change(RecordKind::Player, {int(i % 5)}, 100 * i)).ok());
    }
    const auto list = entries(players_);
    REQUIRE_EQ(list.front().id, std::uint64_t(12));
    REQUIRE(list.size() < 12);                          // trimmed
    REQUIRE(platform::pathInfo(path)->id != first->id); // by a new file put in its place
    REQUIRE(journal(players_)->clear().ok());
    REQUIRE(entries(players_).empty());
    REQUIRE(save(players_, change(RecordKind::Player, {0}, 5)).ok());
    REQUIRE_EQ(entries(players_).size(), std::size_t(1));
    REQUIRE(platform::closeFile(reader) == 0);
}

// An undo undoes the change that was listed or nothing: after the history was cleared, or
// removed and begun again, the id that was listed names another change, and the undo says
// the list is out of date.
TEST_CASE_FIXTURE(HistoryFixture, "undoRefusesAnEntryThatIsNoLongerTheListedOne") {
    REQUIRE(save(players_, change(RecordKind::Player, {1}, 500, "First name")).ok());
    const HistoryEntry listed = entries(players_).front();
    REQUIRE(listed.checksum != 0);
    auto history = journal(players_);
    REQUIRE(history->clear().ok());
    REQUIRE(save(players_, change(RecordKind::Player, {3}, 600, "Caps")).ok());
    REQUIRE_EQ(entries(players_).front().id, std::uint64_t(2));
    // The history removed by hand: ids begin again, and #1 is now another change.
    std::filesystem::remove(history->historyPath());
    REQUIRE(save(players_, change(RecordKind::Player, {3}, 700, "Caps")).ok());
    REQUIRE_EQ(entries(players_).front().id, std::uint64_t(1));
    const ByteList before = readAll(players_);
    RecordFile file;
    REQUIRE(file.openRecordFile(players_).ok());
    const auto refused =
        undo(file, RecordKind::Player, 1, false, nullptr, options_, listed.checksum);
    REQUIRE(!refused.has_value());
    REQUIRE(refused.error().message().find("since the list was shown") != std::string::npos);
    REQUIRE(readAll(players_) == before);
    // The entry as listed now is undone.
    const auto undone = undo(file, RecordKind::Player, 1, false, nullptr, options_,
                             entries(players_).front().checksum);
    REQUIRE(undone.has_value());
}

// Undo of undos does not nest its text; an undo of a change that was undone already says so
// and by which change; a record changed since is named with its fields.
TEST_CASE_FIXTURE(HistoryFixture, "undoTellsWhatItFinds") {
    REQUIRE(save(players_, change(RecordKind::Player, {1}, 500)).ok());
    REQUIRE(undoIn(players_, RecordKind::Player, 1).has_value());
    REQUIRE(undoIn(players_, RecordKind::Player, 2).has_value());
    REQUIRE(undoIn(players_, RecordKind::Player, 3).has_value());
    REQUIRE_EQ(entries(players_).front().action, std::string("Undo of #3: Save"));

    std::vector<ChangeConflict> conflicts;
    auto refused = undoIn(players_, RecordKind::Player, 3, false, &conflicts);
    REQUIRE(!refused.has_value());
    REQUIRE_MESSAGE(refused.error().message().find("already undone by change #4") !=
                        std::string::npos,
                    refused.error().message().c_str());
    REQUIRE(conflicts.empty()); // nothing to overwrite: no question to ask

    const FieldSpec* caps = findField(RecordKind::Player, "caps");
    REQUIRE(caps);
    REQUIRE(save(players_, change(RecordKind::Player, {2}, 600)).ok());
    ByteList bytes = readAll(players_);
    bytes[std::size_t(recordOffset(RecordKind::Player, 2)) + caps->offset] = 40;
    writeAll(players_, bytes);
    refused = undoIn(players_, RecordKind::Player, 5, false, &conflicts);
    REQUIRE(!refused.has_value());
    REQUIRE_MESSAGE(
        (refused.error().message().find(std::string(caps->caption) + ": \"") != std::string::npos &&
         refused.error().message().find("is now \"40\"") != std::string::npos),
        refused.error().message().c_str());
    REQUIRE_EQ(conflicts.size(), std::size_t(1));
}

// One of a change's nine records put back by hand: the undo does not call the change undone
// already, it says what each record holds, and undone anyway it puts back the other eight.
TEST_CASE_FIXTURE(HistoryFixture,
                  "an undo of a change undone in part says what each record holds") {
    const ByteList original = readAll(players_);
    REQUIRE(save(players_, change(RecordKind::Player, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 700)).ok());
    const std::uint64_t id = entries(players_).front().id;
    ByteList bytes = readAll(players_);
    const std::size_t record2 = std::size_t(recordOffset(RecordKind::Player, 2));
    std::copy(original.begin() + std::ptrdiff_t(record2),
              original.begin() + std::ptrdiff_t(record2 + recordWidth(RecordKind::Player)),
              bytes.begin() + std::ptrdiff_t(record2));
    writeAll(players_, bytes);

    std::vector<ChangeConflict> conflicts;
    const auto refused = undoIn(players_, RecordKind::Player, id, false, &conflicts);
    REQUIRE(!refused.has_value());
    const std::string message = refused.error().message();
    CHECK_EQ(refused.error().kind(), FailureKind::Conflict);
    CHECK_MESSAGE(message.find("already undone") == std::string::npos, message);
    CHECK_MESSAGE(message.find("undone in part already") != std::string::npos, message);
    CHECK_MESSAGE(message.find("record 2 holds what it held before it") != std::string::npos,
                  message);
    CHECK_MESSAGE(message.find("The other 8 records still hold what the change wrote") !=
                      std::string::npos,
                  message);
    REQUIRE_EQ(conflicts.size(), std::size_t(1));
    CHECK(conflicts.front().holdsNew);
    CHECK(readAll(players_) == bytes);

    REQUIRE(undoIn(players_, RecordKind::Player, id, true).has_value());
    CHECK(readAll(players_) == original);
}

// The newest complete change is found from the end, past changes that were not made.
TEST_CASE_FIXTURE(HistoryFixture, "newestCompleteChange") {
    auto history = journal(players_);
    REQUIRE(history->newestComplete().has_value());
    REQUIRE(!history->newestComplete()->has_value());
    REQUIRE(save(players_, change(RecordKind::Player, {1}, 500)).ok());
    REQUIRE(save(players_, change(RecordKind::Player, {2}, 600)).ok());
    // A change whose writing failed and was put back is no candidate.
    RecordFile file;
    REQUIRE(file.openRecordFile(players_).ok());
    const auto begun = begin(*history, file, 3, 700);
    REQUIRE(begun);
    history->abandoned(true);
    REQUIRE_EQ(entries(players_).front().state, EntryState::RolledBack);
    const auto newest = history->newestComplete();
    REQUIRE((newest.has_value() && newest->has_value()));
    REQUIRE_EQ((*newest)->id, std::uint64_t(2));
}

TEST_CASE_FIXTURE(HistoryFixture, "damagedEndIgnored") {
    for (const Format& format : formats) {
        // The damage is placed where records kept whole lie (a few bytes: see "a damaged
        // record of an entry of changed bytes").
        if (format.fewBytes) {
            continue;
        }
        SUBCASE(format.name) {
            useFormat(format);
            struct Row {
                std::string name;
                int cut;
                int flip;
                int extra;
                bool damaged;
            };
            std::vector<Row> rows;

            rows.push_back({"last byte cut", 1, -1, 0, true});
            rows.push_back({"mark cut", 25, -1, 0, true});
            rows.push_back({"mark lost whole", 41, -1, 0, false});
            rows.push_back({"into the change", 60, -1, 0, true});
            rows.push_back({"byte flipped in the mark", 0, 20, 0, true});
            rows.push_back({"byte flipped in the change", 0, 300, 0, true});
            rows.push_back({"garbage after", 0, -1, 37, true});
            rows.push_back({"all but the first frame cut", 1000000, -1, 0, true});

            for (const Row& row : rows) {
                SUBCASE(row.name.c_str()) {

                    const int cut = row.cut;
                    const int flip = row.flip;
                    const int extra = row.extra;
                    const bool damaged = row.damaged;
                    REQUIRE(save(players_, change(RecordKind::Player, {1}, 500)).ok());
                    REQUIRE(save(players_, change(RecordKind::Player, {2}, 600)).ok());
                    const std::string historyPath = journal(players_)->historyPath();
                    ByteList history = readAll(historyPath);
                    history.resize(std::max<std::size_t>(
                        history.size() - std::min<std::size_t>(history.size(), cut), 60));
                    if (flip >= 0) {
                        history[history.size() - std::size_t(flip)] ^= 0x40;
                    }
                    history.insert(history.end(), std::size_t(extra), 0x5A);
                    writeAll(historyPath, history);
                    const ByteList data = readAll(players_);

                    auto reader = journal(players_);
                    const auto list = reader->entries();
                    REQUIRE(list.has_value());
                    REQUIRE_EQ(!reader->takeWarnings().empty(), damaged);
                    for (const HistoryEntry& e : *list) {
                        REQUIRE(
                            (e.state == EntryState::Complete || e.state == EntryState::Pending));
                    }
                    RecordFile file;
                    REQUIRE(file.openRecordFile(players_).ok());
                    const auto outcome = recover(file, RecordKind::Player, options_);
                    REQUIRE(outcome.has_value());
                    // Recovery reads only the last entry: a damaged older one is for the listing to
                    // skip.
                    const bool lastDamaged = damaged && flip != 300;
                    REQUIRE_EQ(!outcome->warnings.empty(), lastDamaged);
                    REQUIRE(!outcome->putBack);
                    REQUIRE(readAll(players_) == data);
                    REQUIRE(file.closeAllFiles().ok());

                    REQUIRE(save(players_, change(RecordKind::Player, {3}, 700)).ok());
                    const auto after = entries(players_);
                    REQUIRE(!after.empty());
                    REQUIRE_EQ(after.front().records.front().number, 3);
                    REQUIRE_EQ(after.front().state, EntryState::Complete);
                }
            }
        }
    }
}

// A damaged unfinished change is never applied: recovery leaves the file as it is rather
// than write old bytes that the checksum does not vouch for.
TEST_CASE_FIXTURE(HistoryFixture, "damagedUnfinishedChangeNotApplied") {
    for (const Format& format : formats) {
        // The damage is placed where records kept whole lie (a few bytes: see "a damaged
        // record of an entry of changed bytes").
        if (format.fewBytes) {
            continue;
        }
        SUBCASE(format.name) {
            useFormat(format);
            REQUIRE(save(players_, change(RecordKind::Player, {1}, 500)).ok());
            RecordFile file;
            REQUIRE(file.openRecordFile(players_).ok());
            auto history = journal(players_);
            const auto begun = begin(*history, file, 2, 600);
            REQUIRE(begun);
            // The change stops half way through its record.
            REQUIRE(RecordFileTestAccess::writeAt(file, recordOffset(RecordKind::Player, 2),
                                                  begun->bytes().data(), 100)
                        .ok());
            history.reset();
            // Another change is refused until the file has been recovered.
            REQUIRE(!save(players_, change(RecordKind::Player, {3}, 800)).ok());

            const std::string historyPath = journal(players_)->historyPath();
            const ByteList intact = readAll(historyPath);
            ByteList damaged = intact;
            // A byte of the old bytes of record 2 (they follow the record number near the end).
            damaged[damaged.size() - 16 - 2 * recordWidth(RecordKind::Player) + 5] ^= 0x01;
            writeAll(historyPath, damaged);
            const ByteList torn = readAll(players_);
            auto outcome = recover(file, RecordKind::Player, options_);
            REQUIRE(outcome.has_value());
            REQUIRE(!outcome->putBack);
            REQUIRE(!outcome->warnings.empty());
            REQUIRE(readAll(players_) == torn);

            // With a sound history the same change is put back.
            REQUIRE(save(players_, change(RecordKind::Player, {4}, 900)).ok());
            writeAll(players_, torn);
            writeAll(historyPath, intact);
            outcome = recover(file, RecordKind::Player, options_);
            REQUIRE(outcome.has_value());
            REQUIRE(outcome->putBack);
            REQUIRE(outcome->message.find("record 2") != std::string::npos);
            ByteList expected = dataFile(RecordKind::Player, 5, 100);
            const ByteList one = pattern(RecordKind::Player, 501);
            std::copy(one.begin(), one.end(),
                      expected.begin() + recordOffset(RecordKind::Player, 1));
            REQUIRE(readAll(players_) == expected);
            REQUIRE_EQ(entries(players_).front().state, EntryState::RolledBack);
            // Run again: nothing left to do.
            outcome = recover(file, RecordKind::Player, options_);
            REQUIRE((outcome.has_value() && outcome->message.empty()));
            REQUIRE(save(players_, change(RecordKind::Player, {3}, 800)).ok());
        }
    }
}

// A full disk just when a change is to be marked finished: the state in the entry needs no room,
// so the change is finished as usual. When no finishing write can be made at all (a disk that
// fails), the change is saved and says so; the next open finds it whole in the file, writes it to
// the disk once more, marks it and says so, and it blocks neither recovery nor the next save.
TEST_CASE_FIXTURE(HistoryFixture, "lostMarkCountsAsFinished") {
    for (const Format& format : formats) {
        SUBCASE(format.name) {
            useFormat(format);
            constexpr std::size_t markFrameSize = 41;
            constexpr std::size_t stateSize = 2;
            REQUIRE(recordWidth(RecordKind::Player) != markFrameSize);
            struct FailingFinish : platform::FileIo {
                bool stateToo = false;
                std::int64_t pwrite(platform::FileHandle fd, const void* data, std::size_t length,
                                    std::int64_t offset) override {
                    const auto info = platform::fileInfo(fd);
                    const bool append = info && offset >= info->size;
                    if ((length == markFrameSize && append) || (stateToo && length == stateSize)) {
                        platform::setLastError(stateToo ? platform::Error::io()
                                                        : platform::Error::noSpace());
                        return -1;
                    }
                    return FileIo::pwrite(fd, data, length, offset);
                }
            };
            for (const bool stateToo : {false, true}) {
                CAPTURE(stateToo);
                HistoryFixture fresh;
                FailingFinish failing;
                failing.stateToo = stateToo;
                platform::setFileIo(&failing);
                std::vector<std::string> warnings;
                {
                    RecordFile file;
                    REQUIRE(file.openRecordFile(fresh.players_).ok());
                    auto history = fresh.journal(fresh.players_);
                    WriteOptions options;
                    options.observer = history.get();
                    const Status saved =
                        writeChange(file, change(RecordKind::Player, {1}, 500), options);
                    warnings = history->takeWarnings();
                    platform::setFileIo(nullptr);
                    REQUIRE(saved.ok());
                }
                REQUIRE_EQ(warnings.size(), std::size_t(stateToo ? 1 : 0));
                if (stateToo) {
                    REQUIRE_MESSAGE(
                        warnings[0].find("is saved; the history could not mark it finished") !=
                            std::string::npos,
                        warnings[0].c_str());
                }
                CHECK_EQ(fresh.entries(fresh.players_).front().state,
                         stateToo ? EntryState::Pending : EntryState::Complete);
                const ByteList data = readAll(fresh.players_);
                {
                    RecordFile file;
                    REQUIRE(file.openRecordFile(fresh.players_).ok());
                    const auto outcome = recover(file, RecordKind::Player, fresh.options_);
                    REQUIRE_MESSAGE(outcome.has_value(),
                                    (outcome ? "" : outcome.error().message().c_str()));
                    REQUIRE(!outcome->putBack);
                    CHECK_MESSAGE(outcome->message.empty() == !stateToo, outcome->message);
                    if (stateToo) {
                        CHECK_MESSAGE(outcome->message.find("counts as made") != std::string::npos,
                                      outcome->message);
                    }
                }
                REQUIRE(readAll(fresh.players_) == data);
                platform::setFileIo(&failing);
                REQUIRE(fresh.save(fresh.players_, change(RecordKind::Player, {2}, 600)).ok());
                platform::setFileIo(nullptr);
                RecordFile file;
                REQUIRE(file.openRecordFile(fresh.players_).ok());
                REQUIRE(recover(file, RecordKind::Player, fresh.options_).has_value());
                REQUIRE(fresh.save(fresh.players_, change(RecordKind::Player, {3}, 700)).ok());
                const auto list = fresh.entries(fresh.players_);
                REQUIRE_EQ(list.size(), std::size_t(3));
                for (const HistoryEntry& e : list) {
                    REQUIRE_EQ(e.state, EntryState::Complete);
                }
            }
        }
    }
}

// What the history says of its changes is used where the data file's content can not tell: a
// record that later changes left half like a change's old bytes and half like its new ones is not
// "put back" when the history is cut anywhere after that change's entry (also right after it),
// when old frames are copied to its end, or when a frame in its middle is damaged.
TEST_CASE_FIXTURE(HistoryFixture, "damagedHistoryNeverUndoesAFinishedChange") {
    for (const Format& format : formats) {
        SUBCASE(format.name) {
            useFormat(format);
            const ByteList original = pattern(RecordKind::Player, 100);
            ByteList first = original;
            first[10] ^= 1;
            first[20] ^= 1;
            ByteList third = first;
            third[20] = original[20];
            const std::string historyPath = journal(players_)->historyPath();
            const auto write = [&](std::int32_t number, const ByteList& bytes) {
                Change c;
                c.kind = RecordKind::Player;
                c.action = "Save";
                c.writes.push_back({number, bytes, std::nullopt});
                return save(players_, c).ok() ? readAll(historyPath).size() : 0;
            };
            const std::size_t size1 = write(0, first);
            const std::size_t size2 = write(3, pattern(RecordKind::Player, 603));
            REQUIRE((size1 != 0 && size2 != 0 && write(0, third) != 0));
            const ByteList full = readAll(historyPath);
            const ByteList data = readAll(players_);
            const std::size_t markSize = 41;
            const std::size_t change1End = size1 - markSize;

            const auto recovered = [&](const ByteList& history) {
                writeAll(historyPath, history);
                writeAll(players_, data);
                RecordFile file;
                if (!file.openRecordFile(players_).ok()) {
                    return false;
                }
                const auto outcome = recover(file, RecordKind::Player, options_);
                return outcome.has_value() && !outcome->putBack && readAll(players_) == data;
            };
            // Cut anywhere, also just after the first change's entry (before its mark): the entry
            // itself says that its change finished.
            for (std::size_t cut = 1; cut < full.size(); ++cut) {
                if (!recovered(ByteList(full.begin(), full.begin() + cut))) {
                    FAIL("cut at byte " << cut << " of " << full.size()
                                        << " (the first change's entry ends at " << change1End
                                        << ")");
                }
            }
            // Copies of old frames at the end.
            // The first change follows the file frame (its payload's length at bytes 8 to 15).
            std::size_t change1Start = 32;
            for (int i = 0; i < 8; ++i) {
                change1Start += std::size_t(full[8 + std::size_t(i)]) << (8 * i);
            }
            for (const auto& [from, to] : std::vector<std::pair<std::size_t, std::size_t>>{
                     {change1Start, change1End}, {change1Start, size1}, {change1End, size1}}) {
                ByteList copied = full;
                copied.insert(copied.end(), full.begin() + std::ptrdiff_t(from),
                              full.begin() + std::ptrdiff_t(to));
                REQUIRE(recovered(copied));
                auto reader = journal(players_);
                const auto list = reader->entries();
                REQUIRE(list.has_value());
                REQUIRE_EQ(list->size(), std::size_t(3));
                REQUIRE_EQ(list->front().id, std::uint64_t(3));
            }
            // A damaged frame in the middle hides nothing before or after it.
            ByteList damaged = full;
            damaged[size2 - markSize - 12] ^= 0xFF; // the end mark of the second change's frame
            REQUIRE(recovered(damaged));
            auto reader = journal(players_);
            const auto list = reader->entries();
            REQUIRE(list.has_value());
            REQUIRE_EQ(list->size(), std::size_t(2));
            REQUIRE_EQ(list->at(0).id, std::uint64_t(3));
            REQUIRE_EQ(list->at(1).id, std::uint64_t(1));
            REQUIRE_EQ(list->at(1).state, EntryState::Complete);
            REQUIRE(!reader->takeWarnings().empty());
            REQUIRE(save(players_, change(RecordKind::Player, {4}, 800)).ok());
            REQUIRE_EQ(entries(players_).front().id, std::uint64_t(4));
        }
    }
}

// A data file opened as one object: recovery runs when it opens, a change is kept in the
// history by itself, and each failure says its kind.
TEST_CASE_FIXTURE(HistoryFixture, "dataFileSaysWhatWentWrong") {
    DataFile::Options options;
    options.history = options_;
    {
        // A change cut off by a crash is put back before the file can be used.
        RecordFile file;
        REQUIRE(file.openRecordFile(players_).ok());
        auto history = journal(players_);
        const auto begun = begin(*history, file, 2, 600);
        REQUIRE(begun);
        REQUIRE(RecordFileTestAccess::writeAt(file, recordOffset(RecordKind::Player, 2),
                                              begun->bytes().data(), 9)
                    .ok());
    }
    RecoveryOutcome recovered;
    auto data = DataFile::open(players_, RecordKind::Player, options, &recovered);
    REQUIRE(data.has_value());
    REQUIRE(recovered.putBack);
    REQUIRE(readAll(players_) == dataFile(RecordKind::Player, 5, 100));

    REQUIRE((*data)->apply(change(RecordKind::Player, {1}, 500)).ok());
    REQUIRE_EQ(entries(players_).front().records.front().number, 1);
    REQUIRE_EQ((*data)->apply(change(RecordKind::Player, {9}, 500)).kind(), FailureKind::Refused);
    Change expecting = change(RecordKind::Player, {3}, 700);
    expecting.writes[0].expected = pattern(RecordKind::Player, 1);
    REQUIRE_EQ((*data)->apply(expecting).kind(), FailureKind::Conflict);
    REQUIRE_EQ((*data)->conflicts().size(), std::size_t(1));
    REQUIRE_EQ((*data)->conflicts().front().number, 3);
    const std::uint64_t newest = entries(players_).front().id;
    REQUIRE_EQ((*data)->undo(newest, 12345, false).error().kind(), FailureKind::OutOfDate);
    REQUIRE((*data)->undo(newest, entries(players_).front().checksum, false).has_value());
    REQUIRE_EQ((*data)->undo(newest, 0, false).error().kind(), FailureKind::Refused); // undone
    REQUIRE_EQ(DataFile::open(gameDir_ + "/none.db1", RecordKind::Player, options).error().kind(),
               FailureKind::Io);
}

// A record that another program changed while a change was unfinished is left as found.
TEST_CASE_FIXTURE(HistoryFixture, "unfinishedOverForeignChangeLeftAsFound") {
    for (const Format& format : formats) {
        SUBCASE(format.name) {
            useFormat(format);
            RecordFile file;
            REQUIRE(file.openRecordFile(players_).ok());
            auto history = journal(players_);
            const auto begun = begin(*history, file, 2, 600);
            REQUIRE(begun);
            history.reset();
            ByteList bytes = readAll(players_);
            bytes[std::size_t(recordOffset(RecordKind::Player, 2))] =
                std::uint8_t(~(begun->bytes()[0] | begun->before[0]));
            writeAll(players_, bytes);
            const auto outcome = recover(file, RecordKind::Player, options_);
            REQUIRE(outcome.has_value());
            REQUIRE(!outcome->putBack);
            REQUIRE(outcome->message.find("another program") != std::string::npos);
            REQUIRE(readAll(players_) == bytes);
            REQUIRE_EQ(entries(players_).front().state, EntryState::LeftAsFound);
        }
    }
}

// A trim stopped between moving the old history aside and putting the shortened one in its place
// (where a file open elsewhere can not be replaced in one step) leaves only "HISTORY.new": it is
// put in place when the history is next opened, and nothing of it is lost.
TEST_CASE_FIXTURE(HistoryFixture, "a trim stopped half way is finished at the next open") {
    REQUIRE(save(players_, change(RecordKind::Player, {1}, 500)).ok());
    REQUIRE(save(players_, change(RecordKind::Player, {2}, 600)).ok());
    const std::string history = journal(players_)->historyPath();
    std::filesystem::rename(history, history + ".new");
    const auto list = entries(players_);
    REQUIRE_EQ(list.size(), std::size_t(2));
    CHECK(exists(history));
    CHECK(!exists(history + ".new"));

    // Stopped while the shortened history was being written: the history is whole, and what
    // was written beside it goes at the next open.
    const ByteList whole = readAll(history);
    writeAll(history + ".new", ByteList(whole.begin(), whole.begin() + 100));
    RecordFile file;
    REQUIRE(file.openRecordFile(players_).ok());
    REQUIRE(recover(file, RecordKind::Player, options_).has_value());
    CHECK(!exists(history + ".new"));
    CHECK(readAll(history) == whole);
}

namespace {

// Fails reads of the history or of a data file with EIO: the `first`th read of that file
// (counting from 1) and, when `sticky`, every one after it; counts them all. With `dead` set, every
// write and flush of the data file fails from its `dead`th write on, as on a disk that stops
// working (a change cut off there is left unfinished); with `deadFromFlush`, every write and flush
// of the data file and the history fails from the data file's first flush on. `log` notes each
// write and flush that reached the system ("data write", "history flush", ...).
class FaultyDisk : public platform::FileIo {
public:
    enum Which { History, Data };
    std::string dataPath;
    Which which = History;
    int first = 0; // 0: no read fails
    bool sticky = false;
    int dead = 0;
    bool deadFromFlush = false;
    int reads[2] = {0, 0};
    std::vector<std::string> log;

    platform::FileHandle open(const char* path, unsigned flags,
                              platform::Permissions permissions) override {
        const platform::FileHandle fd = FileIo::open(path, flags, permissions);
        const std::string name(path);
        if (fd != platform::noFile) {
            kinds_[fd] = name == dataPath                 ? Data
                         : name.ends_with(".history")     ? History
                         : name.ends_with(".history.new") ? History
                                                          : -1;
        }
        return fd;
    }
    std::int64_t pread(platform::FileHandle fd, void* data, std::size_t length,
                       std::int64_t offset) override {
        const int kind = kindOf(fd);
        if (kind >= 0) {
            const int n = ++reads[kind];
            if (first != 0 && kind == which && (n == first || (sticky && n > first))) {
                platform::setLastError(platform::Error::io());
                return -1;
            }
        }
        return FileIo::pread(fd, data, length, offset);
    }
    std::int64_t pwrite(platform::FileHandle fd, const void* data, std::size_t length,
                        std::int64_t offset) override {
        if (deadNow(fd, true)) {
            platform::setLastError(platform::Error::io());
            return -1;
        }
        note(fd, " write");
        return FileIo::pwrite(fd, data, length, offset);
    }
    int fdatasync(platform::FileHandle fd) override {
        if (deadFromFlush && kindOf(fd) == Data) {
            flushed_ = true;
        }
        if (deadNow(fd, false)) {
            platform::setLastError(platform::Error::io());
            return -1;
        }
        note(fd, " flush");
        return FileIo::fdatasync(fd);
    }

private:
    int kindOf(platform::FileHandle fd) const {
        const auto it = kinds_.find(fd);
        return it == kinds_.end() ? -1 : it->second;
    }
    bool deadNow(platform::FileHandle fd, bool write) {
        if (flushed_ && kindOf(fd) >= 0) {
            return true;
        }
        if (dead == 0 || kindOf(fd) != Data) {
            return false;
        }
        writes_ += write ? 1 : 0;
        return writes_ >= dead;
    }
    void note(platform::FileHandle fd, const char* what) {
        if (const int kind = kindOf(fd); kind >= 0) {
            log.push_back(std::string(kind == Data ? "data" : "history") + what);
        }
    }
    std::map<platform::FileHandle, int> kinds_;
    int writes_ = 0;
    bool flushed_ = false;
};

struct FileIoInUse {
    explicit FileIoInUse(platform::FileIo* io) { platform::setFileIo(io); }
    ~FileIoInUse() { platform::setFileIo(nullptr); }
};

} // namespace

// A change cut off half way (the disk stopped working during its data write), then reads that fail
// while the next open puts it back: whichever read of the history or of the data file fails (that
// one alone, or every read from it on), the open is refused with the file's name and the system's
// reason, and both files keep every byte; the same for listing the history, the next change and
// clearing. Once the reads work, recovery puts the change back.
TEST_CASE_FIXTURE(HistoryFixture, "read errors never cut the history or half put back a change") {
    for (const Format& format : formats) {
        SUBCASE(format.name) {
            useFormat(format);
            REQUIRE(save(players_, change(RecordKind::Player, {1}, 500)).ok());
            const ByteList beforeChange = readAll(players_);
            {
                FaultyDisk dying;
                dying.dataPath = players_;
                dying.dead = 3; // records 0 and 2 are written, 4 and everything after fail
                FileIoInUse use(&dying);
                const Status cut = save(players_, change(RecordKind::Player, {0, 2, 4}, 600));
                REQUIRE_EQ(cut.kind(), FailureKind::HalfWritten);
            }
            const std::string historyPath = journal(players_)->historyPath();
            const ByteList data = readAll(players_);
            const ByteList history = readAll(historyPath);
            REQUIRE(data != beforeChange);
            const auto restore = [&] {
                writeAll(players_, data);
                writeAll(historyPath, history);
            };
            DataFile::Options options;
            options.history = options_;

            // How many reads of each file a recovery takes.
            FaultyDisk counting;
            counting.dataPath = players_;
            {
                FileIoInUse use(&counting);
                REQUIRE(DataFile::open(players_, RecordKind::Player, options).has_value());
            }
            REQUIRE(readAll(players_) == beforeChange);
            restore();
            const int historyReads = counting.reads[FaultyDisk::History];
            const int dataReads = counting.reads[FaultyDisk::Data];
            REQUIRE((historyReads > 1 && dataReads > 0));

            const std::string reason = platform::reason(platform::Error::io());
            int cases = 0;
            for (const FaultyDisk::Which which : {FaultyDisk::History, FaultyDisk::Data}) {
                for (const bool sticky : {false, true}) {
                    const int count = which == FaultyDisk::History ? historyReads : dataReads;
                    for (int k = 1; k <= count; ++k) {
                        const std::string where =
                            std::string(which == FaultyDisk::History ? "history" : "data file") +
                            " read " + std::to_string(k) +
                            (sticky ? " and every read after it" : "") + " failed";
                        FaultyDisk failing;
                        failing.dataPath = players_;
                        failing.which = which;
                        failing.first = k;
                        failing.sticky = sticky;
                        Result<std::unique_ptr<DataFile>> opened = Status::failure("not run");
                        {
                            FileIoInUse use(&failing);
                            opened = DataFile::open(players_, RecordKind::Player, options);
                        }
                        REQUIRE_MESSAGE(!opened.has_value(), where);
                        const std::string message = opened.error().message();
                        CHECK_MESSAGE(
                            message.find(which == FaultyDisk::History ? historyPath : players_) !=
                                std::string::npos,
                            where << ": " << message);
                        CHECK_MESSAGE(message.find(reason) != std::string::npos,
                                      where << ": " << message);
                        REQUIRE_MESSAGE(readAll(players_) == data, where);
                        REQUIRE_MESSAGE(readAll(historyPath) == history, where);
                        ++cases;
                    }
                }
            }
            CHECK(cases == 2 * (historyReads + dataReads));

            // Listing, the next change and clearing while every read of the history fails.
            {
                FaultyDisk failing;
                failing.dataPath = players_;
                failing.first = 1;
                failing.sticky = true;
                FileIoInUse use(&failing);
                const auto reader = Journal::forDataFile(players_, options_);
                const auto list = reader ? (*reader)->entries() : reader.error();
                REQUIRE(!list.has_value());
                CHECK(list.error().message().find(reason) != std::string::npos);
                {
                    RecordFile file;
                    REQUIRE(file.openRecordFile(players_).ok());
                    auto writer = Journal::forDataFile(players_, options_);
                    WriteOptions write;
                    write.observer = writer ? writer->get() : nullptr;
                    CHECK((!writer ||
                           !writeChange(file, change(RecordKind::Player, {3}, 700), write).ok()));
                }
                const auto clearing = Journal::forDataFile(players_, options_);
                CHECK(!(clearing ? (*clearing)->clear() : clearing.error()).ok());
            }
            REQUIRE(readAll(players_) == data);
            REQUIRE(readAll(historyPath) == history);

            RecoveryOutcome recovered;
            REQUIRE(DataFile::open(players_, RecordKind::Player, options, &recovered).has_value());
            CHECK(recovered.putBack);
            CHECK(readAll(players_) == beforeChange);
        }
    }
}

// A disk that fails every write and flush from the data file's flush on: the change is reported
// as possibly half written. The next open does not simply call it made because the file shows
// all of it: it says what it found, writes the records to the disk once more and flushes them,
// and only then marks the change made.
TEST_CASE_FIXTURE(HistoryFixture, "a change whose flush failed is made sure before it counts") {
    {
        FaultyDisk failing;
        failing.dataPath = players_;
        failing.deadFromFlush = true;
        FileIoInUse use(&failing);
        const Status cut = save(players_, change(RecordKind::Player, {0, 2}, 600));
        REQUIRE_EQ(cut.kind(), FailureKind::HalfWritten);
        CHECK_MESSAGE(cut.message().find("may be half written") != std::string::npos,
                      cut.message());
    }
    const ByteList shown = readAll(players_);
    REQUIRE(shown != dataFile(RecordKind::Player, 5, 100));
    CHECK_EQ(entries(players_).front().state, EntryState::Pending);

    FaultyDisk watching;
    watching.dataPath = players_;
    RecoveryOutcome recovered;
    {
        FileIoInUse use(&watching);
        DataFile::Options options;
        options.history = options_;
        REQUIRE(DataFile::open(players_, RecordKind::Player, options, &recovered).has_value());
    }
    CHECK_MESSAGE(recovered.message.find("records 0 and 2") != std::string::npos,
                  recovered.message);
    CHECK_MESSAGE(recovered.message.find("written to the disk once more") != std::string::npos,
                  recovered.message);
    CHECK(readAll(players_) == shown);
    CHECK_EQ(entries(players_).front().state, EntryState::Complete);
    // The records went to the disk again and were flushed before the history said anything.
    const std::vector<std::string> expected = {"data write",    "data write",    "data flush",
                                               "history write", "history write", "history flush"};
    CHECK(watching.log == expected);
}

namespace {

// The format version that a history's first frame says (its payload begins 16 bytes in).
std::uint32_t formatVersionOf(const ByteList& history) {
    REQUIRE(history.size() >= 20);
    return std::uint32_t(history[16]) | std::uint32_t(history[17]) << 8 |
           std::uint32_t(history[18]) << 16 | std::uint32_t(history[19]) << 24;
}

} // namespace

// An entry keeps the bytes that change: a change of one byte or one field costs a few dozen
// bytes, of every byte what a whole record cost; the listed entry says every changed field with
// its old and new text, even with the data file gone; the undo puts back exactly the old bytes.
TEST_CASE_FIXTURE(HistoryFixture, "an entry keeps the bytes that change") {
    struct Row {
        const char* name;
        std::vector<std::pair<const char*, std::string>> fields; // field, new text
        bool everyByte;
        std::size_t most; // bytes the entry's record may take at most
    };
    const std::vector<Row> rows = {
        {"one byte number", {{"caps", "77"}}, false, 13 + 4 + 2},
        {"a letter of a name", {{"lastname", "Lest101"}}, false, 13 + 4 + 2 * 20},
        {"two fields apart", {{"caps", "77"}, {"firstname", "Ann"}}, false, 13 + 8 + 2 * 21},
        {"every byte", {}, true, 4 + 2 * 215},
    };
    for (const Row& row : rows) {
        SUBCASE(row.name) {
            const RecordKind kind = RecordKind::Player;
            ByteList stored = readAll(players_);
            const std::size_t at = std::size_t(recordOffset(kind, 1));
            ByteList before(stored.begin() + std::ptrdiff_t(at),
                            stored.begin() + std::ptrdiff_t(at + recordWidth(kind)));
            ByteList after = row.everyByte ? pattern(kind, 4242) : before;
            for (const auto& [name, text] : row.fields) {
                const FieldChange set{&fieldNamed(playerFields(), name), text};
                REQUIRE(applyFieldTexts(playerFields(), after, std::span(&set, 1), after).empty());
            }
            Change c;
            c.kind = kind;
            c.action = "Save";
            c.writes.push_back({1, after, std::nullopt});
            // The same change kept whole, as the first versions kept it, and as it is kept now.
            std::size_t sizes[2] = {};
            for (const bool whole : {true, false}) {
                options_.wholeRecords = whole;
                writeAll(players_, stored);
                REQUIRE(journal(players_)->clear().ok());
                const std::size_t empty = readAll(journal(players_)->historyPath()).size();
                REQUIRE(save(players_, c).ok());
                sizes[whole ? 0 : 1] = readAll(journal(players_)->historyPath()).size() - empty;
            }
            CAPTURE(sizes[0]);
            CAPTURE(sizes[1]);
            // The entry's own part (its frame, name, index) is 25 bytes longer than before.
            const std::size_t overhead = sizes[0] - (4 + 2 * 215);
            CHECK(sizes[1] <= overhead + 25 + row.most);
            if (row.everyByte) {
                CHECK(sizes[1] <= sizes[0] + 25);
            }

            const auto listed = entries(players_);
            REQUIRE_EQ(listed.size(), 1u);
            const HistoryRecord& r = listed.front().records.front();
            CHECK(r.before == before);
            CHECK(r.after == after);
            // With the data file gone, the changed fields are still told whole.
            const ByteList written = readAll(players_);
            std::filesystem::remove(players_);
            const auto alone = entries(players_);
            REQUIRE_EQ(alone.size(), 1u);
            const auto differences = fieldDifferences(kind, alone.front().records.front());
            CHECK_EQ(differences.size(),
                     row.everyByte ? fieldDifferences(kind, r).size() : row.fields.size());
            for (const auto& [name, text] : row.fields) {
                CHECK(std::any_of(
                    differences.begin(), differences.end(), [&](const FieldDifference& d) {
                        return d.name == name && d.after == text &&
                               d.before == fieldText(fieldNamed(playerFields(), name), before);
                    }));
            }
            writeAll(players_, written);
            REQUIRE(undoIn(players_, kind, listed.front().id).has_value());
            CHECK(readAll(players_) == stored);
        }
    }
}

// A history that the editor's first versions wrote (whole records, format 1) is listed, undone
// and recovered as before; the first change after it writes it anew in the current format,
// keeping its changes, which still undo.
TEST_CASE_FIXTURE(HistoryFixture, "a history of whole records is read and made anew") {
    const RecordKind kind = RecordKind::Player;
    const ByteList original = readAll(players_);
    options_.wholeRecords = true;
    REQUIRE(save(players_, change(kind, {1}, 500)).ok());
    REQUIRE(save(players_, change(kind, {2, 5}, 600)).ok());
    const ByteList afterTwo = readAll(players_);
    const std::string historyPath = journal(players_)->historyPath();
    CHECK_EQ(formatVersionOf(readAll(historyPath)), 1u);

    options_.wholeRecords = false;
    const auto old = entries(players_);
    REQUIRE_EQ(old.size(), 2u);
    CHECK_EQ(old.front().records.size(), 2u);
    CHECK(old.front().records.back().after == pattern(kind, 605));
    CHECK_EQ(formatVersionOf(readAll(historyPath)), 1u); // reading changes nothing

    // Undo #2: the first change after the old format's writes the history anew.
    REQUIRE(undoIn(players_, kind, 2).has_value());
    const ByteList once = readAll(players_);
    CHECK(once != afterTwo);
    CHECK_EQ(formatVersionOf(readAll(historyPath)), 3u);
    const auto made = entries(players_);
    REQUIRE_EQ(made.size(), 3u);
    CHECK_EQ(made.front().undoneId, 2u);
    CHECK_EQ(made.back().id, 1u);
    CHECK(made.back().checksum == old.back().checksum); // copied as it was
    // The old entry #1 still undoes; the undos of the new format undo in turn.
    REQUIRE(undoIn(players_, kind, 1).has_value());
    CHECK(readAll(players_) == original);
    REQUIRE(undoIn(players_, kind, 4).has_value());
    REQUIRE(undoIn(players_, kind, 3).has_value());
    CHECK(readAll(players_) == afterTwo);
}

// A history of a format this version does not know (written by a newer one) is left alone.
TEST_CASE_FIXTURE(HistoryFixture, "a history of an unknown format is left as it is") {
    REQUIRE(save(players_, change(RecordKind::Player, {1}, 500)).ok());
    const std::string historyPath = journal(players_)->historyPath();
    ByteList history = readAll(historyPath);
    // The version (u32 at 16) and the frame's checksum made for version 4.
    history[16] = 4;
    const std::size_t firstEnd = 32 + std::size_t(history[8]);
    const std::uint32_t crc = crc32(history.data(), firstEnd - 16);
    for (int i = 0; i < 4; ++i) {
        history[firstEnd - 16 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
    }
    writeAll(historyPath, history);
    const ByteList data = readAll(players_);
    const Status refused = save(players_, change(RecordKind::Player, {2}, 600));
    CHECK(!refused.ok());
    CHECK_MESSAGE(refused.message().find("format") != std::string::npos, refused.message());
    CHECK(readAll(historyPath) == history);
    CHECK(readAll(players_) == data);
}
