// Another program (the game, a hex editor) that writes a record after a change of it was planned,
// while the change is being kept in the history and before it is written: `set --where` (kept
// whole, or worked out again as it is written), an import (held in memory, or spilled to a file
// of its own) and a save are all refused as a conflict, the other program's bytes stay, nothing
// of the change is left in the file, and the history says that the change was not made.

#include "exchange/bulkchange.h"
#include "exchange/csv.h"
#include "exchange/transfer.h"
#include "platform/fileio.h"
#include "records/datafile.h"
#include "records/records.h"
#include "support/files.h"
#include "support/otherwriter.h"
#include "support/samples.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace velmaro;
using namespace velmaro::exchange;
using namespace testsupport;

namespace {

constexpr int kRecords = 5000; // more than a change keeps in memory (ChangeBuilder)

} // namespace

TEST_CASE("a record another program wrote since the plan is never written over") {
    TempDir dir;
    REQUIRE(dir.isValid());
    const std::string path = dir.file("players.db1");
    const std::string original = dataFile(samplePlayers(kRecords));
    DataFile::Options options;
    options.history.directory = dir.file("history");

    // Each way of changing records: it plans the change of every record, or of record 3 alone,
    // and writes it through `data`.
    using Way = std::function<Status(DataFile & data)>;
    const auto bulk = [&](std::size_t keptWhole) -> Way {
        return [&, keptWhole](DataFile& data) -> Status {
            auto source = ReadOnlySource::open(path);
            REQUIRE(source);
            std::vector<Assignment> what = {
                *parseAssignment(RecordKind::Player, "firstname=Planned", true)};
            BulkOptions bulkOptions;
            bulkOptions.keptWhole = keptWhole;
            const Result<BulkPlan> plan =
                planBulkChange(**source, RecordKind::Player, {}, what, bulkOptions);
            REQUIRE(plan);
            REQUIRE(plan->changing > kRecords / 2);
            return applyBulkChange(data, *plan);
        };
    };
    const auto import = [&](int rows) -> Way {
        return [&, rows](DataFile& data) -> Status {
            std::string csv = "record,goals\n";
            for (int n = 0; n < rows; ++n) {
                csv += std::to_string(n) + ",77\n";
            }
            REQUIRE(writeFile(dir.file("in.csv"), csv));
            std::FILE* stream = platform::openStream(dir.file("in.csv"), "rb");
            REQUIRE(stream);
            CsvReader reader(stream, "in.csv");
            Result<ImportPlan> plan = planImport(data.reader(), RecordKind::Player, reader);
            std::fclose(stream);
            REQUIRE(plan);
            REQUIRE(plan->refusals.empty());
            REQUIRE_EQ(plan->change.size(), std::size_t(rows));
            return data.apply(plan->change);
        };
    };
    const Way save = [&](DataFile& data) -> Status {
        const Result<std::vector<std::uint8_t>> stored = data.read(3);
        REQUIRE(stored);
        Change change;
        change.kind = RecordKind::Player;
        change.action = "Save";
        std::vector<std::uint8_t> bytes = *stored;
        bytes[offsetof(PlayerRecord, caps)] ^= 0x10;
        change.writes.push_back({3, bytes, *stored});
        return data.apply(change);
    };
    const std::map<std::string, Way> ways = {
        {"set --where, kept whole", bulk(kRecords + 1)},
        {"set --where, worked out again as it is written", bulk(16)},
        {"import", import(100)},
        {"import of many records, spilled", import(kRecords)},
        {"save", save},
    };
    for (const auto& [name, way] : ways) {
        CAPTURE(name);
        REQUIRE(writeFile(path, original));
        std::filesystem::remove_all(dir.file("history"));
        Result<std::unique_ptr<DataFile>> data = DataFile::open(path, RecordKind::Player, options);
        REQUIRE(data);
        // A change before it, of another record.
        Change first;
        first.kind = RecordKind::Player;
        first.action = "Save";
        first.writes.push_back({kRecords - 1, *(*data)->read(kRecords - 1), std::nullopt});
        first.writes.back().bytes[0] ^= 1;
        REQUIRE((*data)->apply(first).ok());
        const std::string before = readFile(path);

        // The other program puts a new last name into record 3.
        OtherWriter other;
        other.dataPath = path;
        other.offset = recordOffset(RecordKind::Player, 3) + offsetof(PlayerRecord, lastname);
        other.bytes = std::string("Outsider\0", 9);
        std::string expected = before;
        expected.replace(std::size_t(other.offset), other.bytes.size(), other.bytes);
        Status status = Status::success();
        {
            FileIoInUse use(&other);
            status = way(**data);
        }
        REQUIRE_MESSAGE(other.wrote, status.message());
        CHECK_EQ(status.kind(), FailureKind::Conflict);
        // Said of the change, whichever of its reads found the other program's bytes: no record
        // was shown to anyone.
        const bool read = status.message().starts_with("Another program has changed " + path +
                                                       " since the change read it (record 3).");
        const bool writing =
            status.message().starts_with("Another program has changed " + path +
                                         " while the change was being written (record 3)");
        CHECK_MESSAGE((read || writing), status.message());
        REQUIRE(!(*data)->conflicts().empty());
        CHECK_EQ((*data)->conflicts().front().number, 3);
        CHECK(readFile(path) == expected);
        const auto list = (*(*data)->history())->entries(1);
        REQUIRE((list && list->size() == 1));
        CHECK_EQ(list->front().state, EntryState::RolledBack);
    }
}
