// The roster browser over a large players file: the window opened to its first rows painted, the
// time per page of rows while scrolling (in the file's order and sorted), sort and filter beside
// one plain read of the file, and the memory the browser takes with the file sorted and filtered.
//
//   velmaro-bench-browser --dir=DIR [benchmark flags]
//
// DIR holds players.db1 and tmdata.db1 (build/tools/velmaro-demo-data DIR --players N makes them),
// expected in the page cache. Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise.

#include "browser/browserwindow.h"
#include "browser/rosterdata.h"
#include "browser/rostermodel.h"
#include "records/records.h"
#include "residentmemory.h"
#include "ui/messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmaro;
using namespace velmaro::browser;

namespace {

std::string directory;

// The directory with its separator, and the files in it.
std::string inDirectory(const char* name) {
    std::string path = directory;
    path.push_back('/');
    path.append(name);
    return path;
}

std::string playersPath() {
    return inDirectory("players.db1");
}

void settle(BrowserWindow& window) {
    while (window.isBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

int column(const std::string& caption) {
    const auto columns = columnsOf(RecordKind::Player);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].caption == caption) {
            return int(c);
        }
    }
    return 0;
}

std::int64_t fileSize(const std::string& path) {
    ReadOnlyFile file;
    (void)file.open(path);
    return file.size();
}

// The floor: the whole file read once in 1 MiB blocks with plain read.
void plainRead(benchmark::State& state) {
    std::vector<char> buffer(std::size_t(1) << 20);
    for (auto _ : state) {
        const int fd = ::open(playersPath().c_str(), O_RDONLY);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * fileSize(playersPath()));
}

// The window made, shown and its first rows painted (the teams are read beside it and are not
// waited for).
void openToFirstRows(benchmark::State& state) {
    for (auto _ : state) {
        auto* window = new BrowserWindow(RecordKind::Player, inDirectory(""));
        window->show();
        window->grab();
        state.PauseTiming();
        settle(*window);
        delete window;
        state.ResumeTiming();
    }
}

// One page of rows brought on the screen and painted, at a random place in the table: in the
// file's order, or sorted by last name (each row then another record of the file).
void scrollPage(benchmark::State& state, bool sorted) {
    BrowserWindow window(RecordKind::Player, inDirectory(""));
    window.show();
    settle(window);
    if (sorted) {
        Query query;
        query.sortColumn = column("Last Name");
        window.setQuery(query);
        settle(window);
    }
    QTableView* table = window.table();
    std::mt19937 random(7);
    const auto rows = std::uint32_t(window.model()->shownRows());
    const std::int64_t readsBefore = window.model()->blockReads();
    for (auto _ : state) {
        window.rowScroll()->setValue(int(random() % rows));
        table->viewport()->repaint();
    }
    const int perPage = table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
    state.counters["rows_per_page"] = perPage;
    state.counters["block_reads_per_page"] =
        double(window.model()->blockReads() - readsBefore) / double(state.iterations());
}

// The query alone, as the window's worker runs it, and its peak resident memory above the memory
// before it: all of it, and what is left after the rows it gives.
void query(benchmark::State& state, Query query) {
    ReadOnlyFile file;
    if (!file.open(playersPath())) {
        state.SkipWithError("no players file");
        return;
    }
    const auto columns = columnsOf(RecordKind::Player);
    const auto teams = TeamIndex::build(inDirectory("tmdata.db1"));
    std::size_t rows = 0;
    double peakKiB = 0;
    double beyondRowsKiB = 0;
    for (auto _ : state) {
        const double before = velmaro::bench::startPeak();
        Progress progress;
        auto result =
            runQuery(file, RecordKind::Player, wholeRecords(RecordKind::Player, file.size()),
                     columns, query, teams, progress);
        rows = result && *result ? (*result)->numbers.size() : 0;
        const double peak = velmaro::bench::peakAbove(before);
        peakKiB = std::max(peakKiB, peak);
        beyondRowsKiB =
            std::max(beyondRowsKiB, peak - double(rows * sizeof(std::uint32_t)) / 1024.0);
    }
    state.counters["rows"] = double(rows);
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["beyond_rows_MiB"] = beyondRowsKiB / 1024.0;
    state.SetBytesProcessed(state.iterations() * fileSize(playersPath()));
}

// The browser's peak resident memory with the file sorted by last name and filtered, above the
// resident memory of the program before the window was made.
void memory(benchmark::State& state) {
    double idle = 0;
    double above = 0;
    for (auto _ : state) {
        idle = velmaro::bench::startPeak();
        {
            BrowserWindow window(RecordKind::Player, inDirectory(""));
            window.show();
            settle(window);
            Query query;
            query.sortColumn = column("Last Name");
            window.setQuery(query);
            settle(window);
            query.quickText.push_back('a');
            query.conditions.push_back({column("Ability"), Compare::GreaterEqual, 100, 0});
            window.setQuery(query);
            settle(window);
            window.grab();
            above = std::max(above, velmaro::bench::peakAbove(idle));
        }
    }
    state.counters["idle_MiB"] = idle / 1024.0;
    state.counters["above_idle_MiB"] = above / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0) {
            directory = arg.substr(6);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (directory.empty()) {
        std::fprintf(stderr, "Usage: %s --dir=DIR [benchmark flags]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    messages::setHandler([](messages::Kind, const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    // First, while the program holds no memory that an earlier benchmark freed.
    benchmark::RegisterBenchmark("browser_memory_sorted_filtered", memory)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("plain_read_1MiB", plainRead)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_open_to_first_rows", openToFirstRows)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_scroll_page/file_order", scrollPage, false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_scroll_page/sorted", scrollPage, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const std::pair<const char*, Query> queries[] = {
        {"browser_sort/last_name", Query{{}, {}, column("Last Name"), false}},
        {"browser_sort/club", Query{{}, {}, column("Club"), true}},
        {"browser_sort/ability", Query{{}, {}, column("Ability"), true}},
        {"browser_sort/player_id", Query{{}, {}, column("Player Id."), false}},
        {"browser_sort/team", Query{{}, {}, column("Team"), false}},
        {"browser_sort/last_name_filtered",
         Query{"a",
               {{column("Ability"), Compare::GreaterEqual, 100, 0}},
               column("Last Name"),
               false}},
        {"browser_filter/quick_text", Query{"smi", {}, 0, false}},
        {"browser_filter/conditions", Query{{},
                                            {{column("Ability"), Compare::GreaterEqual, 150, 0},
                                             {column("Goalkeeper"), Compare::Equal, 1, 0}},
                                            0,
                                            false}},
    };
    for (const auto& [name, q] : queries) {
        benchmark::RegisterBenchmark(name, query, q)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    messages::setHandler({});
}
