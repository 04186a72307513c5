// Throughput of the searches against the floor (plain 1 MiB reads of the same file) and against the
// literal record-by-record walk, the size-based number search, and one record's read and save.
//
//   velmaro-bench-records [--players=FILE] [--teams=FILE] [benchmark flags]
//
// Without files it makes a player file of 200,000 records and a team file of 20,000 in /tmp.

#include "recordfile.h"
#include "records.h"
#include "scanner.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace velmaro;

namespace {

std::string playersPath;
std::string teamsPath;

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
    return path;
}

std::int64_t fileSize(const std::string& path) {
    RecordFile file;
    (void)file.openRecordFile(path);
    std::int64_t size = 0;
    (void)file.size(size);
    return size;
}

const std::string& pathFor(RecordKind kind) {
    return kind == RecordKind::Player ? playersPath : teamsPath;
}

std::span<const FieldSpec> searchFields(RecordKind kind) {
    return kind == RecordKind::Player ? playerSearchFields() : teamSearchFields();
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

// The search as the editor runs it.
void blockSearch(benchmark::State& state, RecordKind kind, const char* text) {
    RecordFile file;
    (void)file.openRecordFile(pathFor(kind));
    const TextPrefixTest test(searchFields(kind), text);
    for (auto _ : state) {
        ScanOutcome outcome;
        (void)scanRecords(file, kind, 0, test, outcome);
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(state.iterations() * fileSize(pathFor(kind)));
}

// The literal walk: seek and read each record in turn.
void recordWalk(benchmark::State& state, RecordKind kind, const char* text) {
    RecordFile file;
    (void)file.openRecordFile(pathFor(kind));
    const TextPrefixTest test(searchFields(kind), text);
    std::vector<std::uint8_t> record(std::size_t(layoutOf(kind).width));
    for (auto _ : state) {
        for (std::int32_t n = 0;; ++n) {
            (void)file.seekPosition(*RecordFile::recordPosition(kind, n));
            (void)file.readRecord(kind, record);
            if (test(record.data()) || file.atEndOfFile()) {
                break;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * fileSize(pathFor(kind)));
}

void numberSearch(benchmark::State& state) {
    RecordFile file;
    (void)file.openRecordFile(playersPath);
    for (auto _ : state) {
        std::int64_t size = 0;
        (void)file.size(size);
        benchmark::DoNotOptimize(numberSearchOutcome(RecordKind::Player, size,
                                                     wholeRecords(RecordKind::Player, size) - 1));
    }
}

// One record read, as a display does.
void readOneRecord(benchmark::State& state) {
    RecordFile file;
    (void)file.openRecordFile(playersPath);
    std::vector<std::uint8_t> record(215);
    for (auto _ : state) {
        (void)file.seekPosition(667 + 215 * 5);
        (void)file.readRecord(RecordKind::Player, record);
        benchmark::DoNotOptimize(record.data());
    }
}

// One save: read the stored record, write it in place with a flush to the disk, close and reopen.
void saveOneRecord(benchmark::State& state) {
    const std::string path = makeFile(RecordKind::Player, 100, "velmaro-bench-save.db1");
    RecordFile file;
    (void)file.openRecordFile(path);
    std::vector<std::uint8_t> record(215);
    for (auto _ : state) {
        (void)file.seekPosition(667 + 215 * 5);
        (void)file.readRecord(RecordKind::Player, record);
        (void)file.seekPosition(667 + 215 * 5);
        (void)file.writeRecord(RecordKind::Player, record);
        (void)file.closeAllFiles();
        (void)file.openRecordFile(path);
    }
    std::remove(path.c_str());
}

void peakMemory(benchmark::State& state) {
    RecordFile file;
    (void)file.openRecordFile(playersPath);
    const TextPrefixTest test(playerSearchFields(), "zzz");
    for (auto _ : state) {
        ScanOutcome outcome;
        (void)scanRecords(file, RecordKind::Player, 0, test, outcome);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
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
    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string name = kind == RecordKind::Player ? "players" : "teams";
        benchmark::RegisterBenchmark(("floor_read_1MiB/" + name).c_str(), plainRead, kind);
        benchmark::RegisterBenchmark(("search_last/" + name).c_str(), blockSearch, kind, "needle");
        benchmark::RegisterBenchmark(("search_none/" + name).c_str(), blockSearch, kind, "zzz");
        benchmark::RegisterBenchmark(("walk_last/" + name).c_str(), recordWalk, kind, "needle");
    }
    benchmark::RegisterBenchmark("number_search_last", numberSearch);
    benchmark::RegisterBenchmark("display_read_one", readOneRecord);
    benchmark::RegisterBenchmark("save_one", saveOneRecord);
    benchmark::RegisterBenchmark("peak_memory_search", peakMemory)->Iterations(1);
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
