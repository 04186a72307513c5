// A real program killed (SIGKILL; TerminateProcess on Windows) at random moments while it makes
// large changes and undoes them through the write route and the save history. After each kill,
// recovery runs as at the next open; then every record must hold the same value (a change of all
// records is all or nothing), and the file must be what the newest complete change of the history
// made of it.

#include "journal/journalfixtures.h"

#include "records/journal.h"
#include "records/recordfile.h"

#include "platform/platform.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace velmaro;
using namespace journaltest;

namespace {

// Waits until the helper has written its first dot (its first step is done): false after 30 s.
bool firstStepDone(const std::string& outputPath) {
    for (int waited = 0; waited < 3000; ++waited) {
        const auto info = platform::pathInfo(outputPath);
        if (info && info->size > 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST_CASE("killed at random moments") {
    testsupport::TempDir dir;
    REQUIRE(dir.isValid());
    const std::string path = dir.file("players.db1");
    const std::string output = dir.file("helper-output");
    const HistoryOptions options{dir.file("history"), 8};
    const RecordKind kind = RecordKind::Player;
    ByteList initial(std::size_t(headerBytes(kind)), 0xEE);
    initial.resize(initial.size() + 1000 * recordWidth(kind), 0);
    writeAll(path, initial);

    const std::uint32_t seed = std::random_device()();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    int rounds = 0;
    std::uint64_t newestId = 0;
    int putBack = 0;
    for (; rounds < 40; ++rounds) {
        const platform::ProcessId helper =
            platform::startProcess(VELMARO_KILL_HELPER, {path, options.directory}, output);
        REQUIRE(helper != platform::noProcess);
        // Killed at a random moment after its first step, so that every round changes the
        // file however slowly the helper runs (sanitizer builds, Wine).
        REQUIRE(firstStepDone(output));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 149)(random)));
        platform::killProcess(helper);
        // It stopped on its own (an exit status rather than the kill's): a failure.
        REQUIRE_EQ(platform::waitProcess(helper), -1);

        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());
        const auto outcome = recover(file, kind, options);
        REQUIRE_MESSAGE(outcome.has_value(), (outcome ? "" : outcome.error().message()));
        REQUIRE(file.closeAllFiles().ok());
        putBack += outcome->putBack ? 1 : 0;

        const ByteList now = readAll(path);
        REQUIRE_EQ(std::int64_t(now.size()) % std::int64_t(recordWidth(kind)),
                   headerBytes(kind) % std::int64_t(recordWidth(kind)));
        const std::size_t first = std::size_t(headerBytes(kind));
        REQUIRE(std::equal(initial.begin(), initial.begin() + headerBytes(kind), now.begin()));
        REQUIRE_MESSAGE(std::all_of(now.begin() + first, now.end(),
                                    [&](std::uint8_t b) { return b == now[first]; }),
                        "round " << rounds << ": records of different changes");

        const auto list = Journal::forDataFile(path, options).value()->entries();
        REQUIRE(list.has_value());
        const auto complete = std::find_if(list->begin(), list->end(), [](const auto& e) {
            return e.state == EntryState::Complete;
        });
        for (const HistoryEntry& e : *list) {
            REQUIRE((e.state != EntryState::LeftAsFound && e.state != EntryState::Pending));
        }
        if (complete == list->end()) {
            REQUIRE(now == initial);
            continue;
        }
        newestId = std::max(newestId, list->front().id);
        REQUIRE_EQ(std::int64_t(now.size()), complete->sizeAfter);
        for (const HistoryRecord& r : complete->records) {
            // A record that the change cut off (an undo of an append) reads as zeros.
            const std::int64_t offset = recordOffset(kind, r.number);
            if (offset + std::int64_t(recordWidth(kind)) > std::int64_t(now.size())) {
                REQUIRE(offset >= std::int64_t(now.size()));
                REQUIRE(std::all_of(r.after.begin(), r.after.end(),
                                    [](std::uint8_t b) { return b == 0; }));
                continue;
            }
            REQUIRE(std::equal(r.after.begin(), r.after.end(), now.begin() + offset));
        }
    }
    std::printf("%d kills, %llu changes, %d killed half way and put back\n", rounds,
                static_cast<unsigned long long>(newestId), putBack);
    REQUIRE(newestId > 8); // the history was trimmed on the way
}
