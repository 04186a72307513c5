// Throughput of the searches against the floor (plain 1 MiB reads of the same file) and against the
// literal record-by-record walk, the size-based number search, one record's read and save, and the
// memory a search takes.
//
//   velmaro-bench-records [--players=FILE] [--teams=FILE] [benchmark flags]
//
// The files' last records must hold "Needle" at the start of their first name (team: long name),
// and no other record a name beginning with "needle" or "zzz"; bench/run.sh makes such files.
// Without files it makes a player file of 200,000 records and a team file of 20,000 in /tmp.
//
// Times are wall-clock times (the file is expected in the page cache); the CPU time is shown
// beside them.

#include "platform/fileio.h"
#include "records/journal.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "records/scanner.h"
#include "records/writeroute.h"
#include "residentmemory.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmaro;

namespace {

std::string playersPath;
std::string teamsPath;
std::vector<std::string> madeFiles;

// A file of `count` records that only the last matches ("Needle" in its first text field).
std::string makeFile(RecordKind kind, std::int64_t count, const char* name) {
    const std::string path = std::string("/tmp/") + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<char> header(std::size_t(headerBytes(kind)), 0);
    std::fwrite(header.data(), 1, header.size(), f);
    const std::size_t width = std::size_t(layoutOf(kind).width);
    std::vector<char> record(width, 0);
    for (std::int64_t n = 0; n < count; ++n) {
        std::memset(record.data(), 0, width);
        std::snprintf(record.data() + 4, 30, "%s", n == count - 1 ? "Needle" : "Haystack");
        std::fwrite(record.data(), 1, width, f);
    }
    std::fclose(f);
    madeFiles.push_back(path);
    return path;
}

std::int64_t fileSize(const std::string& path) {
    RecordFile file;
    (void)file.openRecordFile(path);
    return file.size().has_value() ? *file.size() : 0;
}

const std::string& pathFor(RecordKind kind) {
    return kind == RecordKind::Player ? playersPath : teamsPath;
}

std::span<const FieldSpec> searchFields(RecordKind kind) {
    return kind == RecordKind::Player ? playerSearchFields() : teamSearchFields();
}

void openOrFail(benchmark::State& state, RecordFile& file, const std::string& path) {
    if (Status status = file.openRecordFile(path); !status) {
        state.SkipWithError(status.message().c_str());
    }
}

// The floor: reading the whole file in 1 MiB blocks.
void plainRead(benchmark::State& state, RecordKind kind) {
    const std::string& path = pathFor(kind);
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = ::read(fd, block.data(), block.size())) > 0) {
            benchmark::DoNotOptimize(block.data());
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * fileSize(path));
}

// The search as the editor runs it, from record 0.
void blockSearch(benchmark::State& state, RecordKind kind, const char* text, bool expectMatch) {
    RecordFile file;
    openOrFail(state, file, pathFor(kind));
    const TextPrefixTest test(searchFields(kind), text);
    for (auto _ : state) {
        const Result<ScanOutcome> outcome = scanRecords(file, kind, 0, test);
        if (!outcome) {
            state.SkipWithError(outcome.error().message().c_str());
            break;
        }
        if (outcome->matched != expectMatch) {
            state.SkipWithError("the search did not end as the file was made for");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(state.iterations() * fileSize(pathFor(kind)));
}

// The literal walk: seek and read each record in turn, from record 0.
void recordWalk(benchmark::State& state, RecordKind kind, const char* text) {
    RecordFile file;
    openOrFail(state, file, pathFor(kind));
    const TextPrefixTest test(searchFields(kind), text);
    std::vector<std::uint8_t> record(std::size_t(layoutOf(kind).width));
    for (auto _ : state) {
        for (std::int32_t n = 0;; ++n) {
            const auto position = RecordFile::recordPosition(kind, n);
            if (!position) {
                break;
            }
            (void)file.seekPosition(*position);
            (void)file.readRecord(kind, record);
            if (test(record.data()) || file.atEndOfFile()) {
                break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize(pathFor(kind)));
}

// The number search for the last whole record, in a file of state.range(0) records (0: the
// largest player file given).
void numberSearch(benchmark::State& state) {
    const std::string path =
        state.range(0) == 0 ? playersPath
                            : makeFile(RecordKind::Player, state.range(0), "velmaro-bench-num.db1");
    RecordFile file;
    openOrFail(state, file, path);
    const std::int64_t size = file.size().has_value() ? *file.size() : 0;
    const std::int64_t last = wholeRecords(RecordKind::Player, size) - 1;
    for (auto _ : state) {
        const std::int64_t now = file.size().has_value() ? *file.size() : 0;
        const ScanOutcome outcome = numberSearchOutcome(RecordKind::Player, now, last);
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["records"] = double(last + 1);
}

// One record read, as a display does.
void readOneRecord(benchmark::State& state, RecordKind kind) {
    RecordFile file;
    openOrFail(state, file, pathFor(kind));
    std::vector<std::uint8_t> record(std::size_t(layoutOf(kind).width));
    for (auto _ : state) {
        (void)file.seekPosition(*RecordFile::recordPosition(kind, 5));
        (void)file.readRecord(kind, record);
        benchmark::DoNotOptimize(record.data());
    }
}

// One save without the history: read the stored record, write it in place through the write
// route (checked against the bytes read, flushed to the disk), close and reopen.
// The bytes written are the bytes read, so the file does not change.
void saveOneRecord(benchmark::State& state, RecordKind kind) {
    const std::string& path = pathFor(kind);
    RecordFile file;
    openOrFail(state, file, path);
    std::vector<std::uint8_t> record(std::size_t(layoutOf(kind).width));
    const std::int32_t position = *RecordFile::recordPosition(kind, 5);
    for (auto _ : state) {
        (void)file.seekPosition(position);
        (void)file.readRecord(kind, record);
        Change change{.kind = kind, .writes = {}, .source = nullptr, .action = "Save", .cutTo = std::nullopt};
        change.writes.push_back({5, record, record});
        if (Status status = writeChange(file, change); !status) {
            state.SkipWithError(status.message().c_str());
            break;
        }
        (void)file.closeAllFiles();
        (void)file.openRecordFile(path);
    }
}

// The most memory resident during a search of the whole player file, above what was resident
// before it (the peak is reset first), in this process so far.
void peakMemory(benchmark::State& state) {
    RecordFile file;
    openOrFail(state, file, playersPath);
    const TextPrefixTest test(playerSearchFields(), "zzz");
    // The most of every repetition: a later search may reuse memory that an earlier one freed.
    static double above = 0;
    for (auto _ : state) {
        const double idle = velmaro::bench::startPeak();
        (void)scanRecords(file, RecordKind::Player, 0, test);
        above = std::max(above, velmaro::bench::peakAbove(idle));
    }
    state.counters["above_idle_MiB"] = above / 1024.0;
}

// The save history. Each benchmark works on its own small file (1,000 records) and history in a
// directory of its own under /tmp.
std::string historyRoot;

class NoFlushIo : public platform::FileIo {
public:
    int fdatasync(platform::FileHandle) override { return 0; }
    int syncDirectory(const char*) override { return 0; }
};

std::string smallFile(RecordKind kind, const std::string& name) {
    const std::string path = historyRoot + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::vector<char> bytes(std::size_t(headerBytes(kind)) + 1000 * recordWidth(kind), 1);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

Status saveRecord(RecordFile& file, RecordKind kind, std::uint8_t value, Journal* journal) {
    Change change;
    change.kind = kind;
    change.action = "Save";
    change.writes.push_back({7, std::vector<std::uint8_t>(recordWidth(kind), value), {}});
    WriteOptions options;
    options.observer = journal;
    return writeChange(file, change, options);
}

// One record's save through the write route (one positioned write and a flush of the data
// file), without and with its history entry (written and flushed before, marked after).
void routeSave(benchmark::State& state, RecordKind kind, bool withHistory) {
    const std::string name =
        std::string(withHistory ? "with" : "without") + "-history-" + dataFileName(kind);
    const std::string path = smallFile(kind, name);
    RecordFile file;
    openOrFail(state, file, path);
    auto journal = Journal::forDataFile(path, {historyRoot + "/h-" + name, 10000});
    std::uint8_t value = 0;
    for (auto _ : state) {
        if (Status s = saveRecord(file, kind, ++value, withHistory ? journal->get() : nullptr);
            !s) {
            state.SkipWithError(s.message().c_str());
            break;
        }
    }
}

// The history check that runs when a data file is opened, for a file whose last change is
// complete, with state.range(0) changes in its history.
void historyCheckAtOpen(benchmark::State& state) {
    const std::string name = "open-" + std::to_string(state.range(0));
    const std::string path = smallFile(RecordKind::Player, name);
    const HistoryOptions options{historyRoot + "/h-" + name, 100000};
    RecordFile file;
    openOrFail(state, file, path);
    {
        NoFlushIo quick;
        platform::setFileIo(&quick);
        auto journal = Journal::forDataFile(path, options);
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            (void)saveRecord(file, RecordKind::Player, std::uint8_t(i), journal->get());
        }
        platform::setFileIo(nullptr);
    }
    for (auto _ : state) {
        auto outcome = recover(file, RecordKind::Player, options);
        if (!outcome || !outcome->message.empty()) {
            state.SkipWithError("recovery found something to do");
            break;
        }
        benchmark::DoNotOptimize(outcome);
    }
}

// Undo of the newest change (itself an undo from the second round on), beside routeSave.
void undoOne(benchmark::State& state) {
    const std::string path = smallFile(RecordKind::Player, "undo");
    const HistoryOptions options{historyRoot + "/h-undo", 10000};
    RecordFile file;
    openOrFail(state, file, path);
    auto journal = Journal::forDataFile(path, options);
    (void)saveRecord(file, RecordKind::Player, 9, journal->get());
    std::uint64_t newest = 1;
    for (auto _ : state) {
        auto undone = undo(file, RecordKind::Player, newest, false, nullptr, options);
        if (!undone) {
            state.SkipWithError(undone.error().message().c_str());
            break;
        }
        newest = *undone;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--players=", 0) == 0) {
            playersPath = arg.substr(10);
        } else if (arg.rfind("--teams=", 0) == 0) {
            teamsPath = arg.substr(8);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (playersPath.empty()) {
        playersPath = makeFile(RecordKind::Player, 200000, "velmaro-bench-players.db1");
    }
    if (teamsPath.empty()) {
        teamsPath = makeFile(RecordKind::Team, 20000, "velmaro-bench-teams.db1");
    }
    // First, while the program holds no memory that an earlier benchmark freed.
    benchmark::RegisterBenchmark("peak_memory_search", peakMemory)->Iterations(1)->UseRealTime();
    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string name = kind == RecordKind::Player ? "players" : "teams";
        benchmark::RegisterBenchmark(("floor_read_1MiB/" + name).c_str(), plainRead, kind)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("search_last/" + name).c_str(), blockSearch, kind, "needle",
                                     true)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("search_none/" + name).c_str(), blockSearch, kind, "zzz",
                                     false)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("walk_last/" + name).c_str(), recordWalk, kind, "needle")
            ->UseRealTime();
        benchmark::RegisterBenchmark(("display_read_one/" + name).c_str(), readOneRecord, kind)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("save_one/" + name).c_str(), saveOneRecord, kind)
            ->UseRealTime();
    }
    // The save history: a save without and with its entry, the check at open, an undo.
    char root[] = "/tmp/velmaro-bench-history-XXXXXX";
    if (!::mkdtemp(root)) {
        std::perror("mkdtemp");
        return 1;
    }
    historyRoot = root;
    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string name = kind == RecordKind::Player ? "players" : "teams";
        benchmark::RegisterBenchmark(("route_save/" + name + "/without_history").c_str(), routeSave,
                                     kind, false)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("route_save/" + name + "/with_history").c_str(), routeSave,
                                     kind, true)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("history_check_at_open", historyCheckAtOpen)
        ->Arg(10)
        ->Arg(10000)
        ->UseRealTime();
    benchmark::RegisterBenchmark("undo_one/players", undoOne)->UseRealTime();
    // The number search in files of 100 records, 100,000 records and the largest one given.
    benchmark::RegisterBenchmark("number_search_last", numberSearch)
        ->Arg(100)
        ->Arg(100000)
        ->Arg(0)
        ->UseRealTime();
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& path : madeFiles) {
        std::remove(path.c_str());
    }
    std::error_code error;
    std::filesystem::remove_all(historyRoot, error);
}
