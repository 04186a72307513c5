// The roster browser over a large players file: the window opened to its first rows painted, the
// time per page of rows while scrolling (in the file's order, sorted, and scrolled right with the
// frozen columns over the table), sort and filter beside one plain read of the file, the memory
// the browser takes with the file sorted and filtered, and the spreadsheet's keys: Ctrl+A and
// Ctrl+C over every row, a copy of 100,000 rows, a paste of a block of 1,000 rows.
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
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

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

// The window's rows sorted by last name, the sort done.
void sortByLastName(BrowserWindow& window) {
    Query query;
    query.sortColumn = column("Last Name");
    window.setQuery(query);
    settle(window);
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
//
// Scrolled right, the frozen columns' view stands over the table's left edge; each page is then
// painted in the table and in that view (both repainted, as a scroll of the rows does), beside
// the same in the file's order at the left edge, where the table alone paints.
enum class Page { FileOrder, Sorted, ScrolledRight };
void scrollPage(benchmark::State& state, Page page) {
    BrowserWindow window(RecordKind::Player, inDirectory(""));
    window.show();
    settle(window);
    if (page == Page::Sorted) {
        sortByLastName(window);
    }
    QTableView* table = window.table();
    if (page == Page::ScrolledRight) {
        table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum() / 2);
    }
    std::mt19937 random(7);
    const auto rows = std::uint32_t(window.model()->shownRows());
    const std::int64_t readsBefore = window.model()->blockReads();
    for (auto _ : state) {
        window.rowScroll()->setValue(int(random() % rows));
        table->repaint();
    }
    const int perPage = table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
    state.counters["rows_per_page"] = perPage;
    state.counters["block_reads_per_page"] =
        double(window.model()->blockReads() - readsBefore) / double(state.iterations());
}

// A key pressed in the table, as a user presses it there.
void press(QTableView* table, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(table, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(table, &up);
}

// Ctrl+A over every row of the file, then Ctrl+C (which a copy of so many rows refuses, saying
// so): the time of each, and the program's peak memory above what it held before the keys. The
// cells chosen are ranges, not rows: the counters say how many the window and the table's
// selection model hold.
void chooseAllAndCopy(benchmark::State& state) {
    BrowserWindow window(RecordKind::Player, inDirectory(""));
    window.show();
    settle(window);
    QTableView* table = window.table();
    window.goToShownRow(0);
    double chooseMs = 0;
    double copyMs = 0;
    double aboveKiB = 0;
    for (auto _ : state) {
        window.goToShownRow(0);
        QGuiApplication::clipboard()->clear();
        const double before = velmaro::bench::startPeak();
        QElapsedTimer clock;
        clock.start();
        press(table, Qt::Key_A, Qt::ControlModifier);
        chooseMs += double(clock.nsecsElapsed()) / 1e6;
        clock.start();
        press(table, Qt::Key_C, Qt::ControlModifier);
        copyMs += double(clock.nsecsElapsed()) / 1e6;
        aboveKiB = std::max(aboveKiB, velmaro::bench::peakAbove(before));
    }
    const auto n = double(state.iterations());
    state.counters["rows_chosen"] = double(window.selection().rowCount());
    state.counters["ranges"] = double(window.selection().ranges().size());
    state.counters["view_ranges"] = double(table->selectionModel()->selection().size());
    state.counters["ctrl_a_ms"] = chooseMs / n;
    state.counters["ctrl_c_ms"] = copyMs / n;
    state.counters["copied_bytes"] = double(QGuiApplication::clipboard()->text().toUtf8().size());
    state.counters["peak_above_MiB"] = aboveKiB / 1024.0;
}

// Ctrl+C of the first 100,000 rows, every column (the most a copy takes): from the key to the text
// on the clipboard, and the peak memory above before the key.
void copyRows(benchmark::State& state) {
    BrowserWindow window(RecordKind::Player, inDirectory(""));
    window.show();
    settle(window);
    QTableView* table = window.table();
    constexpr std::int64_t kRows = 100000;
    table->setCurrentIndex(window.model()->index(0, 0));
    window.goToShownRow(kRows - 1);
    press(table, Qt::Key_Space, Qt::ShiftModifier);
    press(table, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    double aboveKiB = 0;
    for (auto _ : state) {
        const double before = velmaro::bench::startPeak();
        press(table, Qt::Key_C, Qt::ControlModifier);
        aboveKiB = std::max(aboveKiB, velmaro::bench::peakAbove(before));
        state.PauseTiming();
        QGuiApplication::clipboard()->clear();
        state.ResumeTiming();
    }
    state.counters["rows_chosen"] = double(window.selection().rowCount());
    state.counters["peak_above_MiB"] = aboveKiB / 1024.0;
    const std::optional<std::string> text = window.selectionText(false);
    state.counters["copied_MiB"] = text ? double(text->size()) / 1048576.0 : 0;
}

// Ctrl+V of a block of 1,000 rows and 3 columns (Caps, International Goals, Club) into the table
// sorted by last name, so that each row is another part of the file: every cell through the field
// rules, the preview asked (and answered), the change kept in the history (of a directory of its
// own), written, flushed and the rows read afresh. The block's values alternate between two
// blocks unlike in every cell, so that every paste changes every record.
void pasteBlock(benchmark::State& state) {
    QTemporaryDir history;
    BrowserWindow window(RecordKind::Player, inDirectory(""));
    window.setHistory({history.path().toStdString(), 10000});
    window.show();
    settle(window);
    sortByLastName(window);
    QTableView* table = window.table();
    constexpr int kRows = 1000;
    QString blocks[2];
    for (int turn = 0; turn < 2; ++turn) {
        for (int row = 0; row < kRows; ++row) {
            blocks[turn] +=
                QStringLiteral("%1\t%2\t%3\r\n").arg(turn + row % 50).arg(turn).arg(20 + turn);
        }
    }
    table->setCurrentIndex(window.model()->index(0, column("Caps")));
    window.goToShownRow(window.model()->shownRows() / 2);
    messages::setAnswer(true);
    // Not the block the file holds already (an earlier run's last paste).
    const std::int64_t first = window.model()->recordAtShown(window.currentShownRow());
    std::size_t turn =
        window.model()->cellText(first, column("Caps")) == std::optional<std::string>("0") ? 1 : 0;
    std::size_t pasted = 0;
    for (auto _ : state) {
        QGuiApplication::clipboard()->setText(blocks[turn++ % 2]);
        press(table, Qt::Key_V, Qt::ControlModifier);
        QCoreApplication::processEvents();
        ++pasted;
    }
    messages::setAnswer(false);
    if (window.changesMade().size() != pasted) {
        state.SkipWithError("a paste wrote nothing");
    }
    state.counters["rows"] = kRows;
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
    benchmark::RegisterBenchmark("browser_scroll_page/file_order", scrollPage, Page::FileOrder)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_scroll_page/sorted", scrollPage, Page::Sorted)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_scroll_page/scrolled_right_frozen", scrollPage,
                                 Page::ScrolledRight)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_ctrl_a_ctrl_c/every_row", chooseAllAndCopy)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_ctrl_c/100000_rows", copyRows)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("browser_ctrl_v/1000_rows_3_columns", pasteBlock)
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
