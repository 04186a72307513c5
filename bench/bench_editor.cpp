// The editor screens over large files, as the user meets them: one display (Next, with the
// repaint), one save of the record on the screen (Save Changes: write, flush to the disk, close,
// reopen), one edit of a cell in the browser (beside the save: both are one change of one record),
// a text search through the Search button, and the memory the editor takes while it searches.
//
//   velmaro-bench-editor --players=FILE --teams=FILE [benchmark flags]
//
// The files' last records must hold "Needle" at the start of their first name (team: long name),
// and no other record a name beginning with "needle" or "zzz"; bench/run.sh makes such files.
// The saves write back the bytes that are stored; the cell edits give a number two values in turn
// and then its own back; so the files do not change. Runs on Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "app/appstate.h"
#include "browser/browserwindow.h"
#include "browser/rostermodel.h"
#include "editor/searcherror.h"
#include "player/playerscreen.h"
#include "records/fieldrules.h"
#include "records/scanner.h"
#include "residentmemory.h"
#include "team/teamscreen.h"
#include "ui/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace velmaro;

namespace {

std::string playersPath;
std::string teamsPath;
QStringList warnings;

// One editor screen open over a file, shown.
class OpenScreen {
public:
    OpenScreen(benchmark::State& state, RecordKind kind) : kind_(kind) {
        state_.dataPath = kind == RecordKind::Player ? playersPath : teamsPath;
        warnings.clear();
        if (kind == RecordKind::Player) {
            screen_ = std::make_unique<PlayerScreen>(state_);
        } else {
            screen_ = std::make_unique<TeamScreen>(state_);
        }
        screen_->show();
        QCoreApplication::processEvents();
        check(state);
    }
    ~OpenScreen() {
        screen_.reset();
        closeSearchErrors();
    }

    AppState& appState() { return state_; }
    std::int32_t& current() {
        return kind_ == RecordKind::Player ? state_.currentPlayer : state_.currentTeam;
    }

    void click(const char* name) {
        button(name)->click();
        QCoreApplication::processEvents();
    }
    QAbstractButton* button(const char* name) {
        return screen_->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    const char* next() const { return kind_ == RecordKind::Player ? "playernext" : "teamnext"; }
    const char* save() const { return kind_ == RecordKind::Player ? "saveplayer" : "saveteam"; }

    // A text search from record 0 through the Search button.
    void searchFromStart(const QString& text) {
        current() = 0;
        state_.findNextMarker = "no";
        button("textdot")->click();
        screen_->findChild<QLineEdit*>(QStringLiteral("datasearch"))->setText(text);
        click("Searchbutton");
    }

    // A warning stops the benchmark: the measurement would not be of the command.
    bool check(benchmark::State& state) {
        if (warnings.isEmpty()) {
            return true;
        }
        state.SkipWithError(warnings.join(QLatin1Char(' ')).toStdString().c_str());
        return false;
    }

    static void closeSearchErrors() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(kSearchErrorName)) {
                w->close();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    RecordKind kind_;
    AppState state_;
    std::unique_ptr<EditorScreen> screen_;
};

std::int64_t fileSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return std::int64_t(file.tellg());
}

// Next: the number goes up by one and the record is read and shown.
void display(benchmark::State& state, RecordKind kind) {
    OpenScreen screen(state, kind);
    for (auto _ : state) {
        screen.click(screen.next());
    }
    screen.check(state);
}

// Save Changes on an unchanged record.
void save(benchmark::State& state, RecordKind kind) {
    OpenScreen screen(state, kind);
    screen.click(screen.next());
    for (auto _ : state) {
        screen.click(screen.save());
    }
    screen.check(state);
}

// A cell edit in the browser: the first number column of record 1 gets a value typed into it (read,
// checked against the row's bytes, kept in the history, written, flushed, the row read afresh and
// painted). Timed once the window is shown and done with its own start (the players' team index is
// read on a thread of its own), as a user finds it; the save above is timed on a shown screen too.
void cellEdit(benchmark::State& state, RecordKind kind) {
    const std::string& path = kind == RecordKind::Player ? playersPath : teamsPath;
    const std::string directory = path.substr(0, path.size() - std::strlen(dataFileName(kind)));
    warnings.clear();
    browser::BrowserWindow window(kind, directory);
    window.setHistory(AppState().history);
    window.show();
    while (window.isBusy()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QCoreApplication::processEvents();
    const auto& columns = window.model()->columns();
    int column = 0;
    while (columns[std::size_t(column)].kind != browser::ColumnKind::Field ||
           columns[std::size_t(column)].field->kind != FieldKind::ByteNumber) {
        ++column;
    }
    const FieldSpec& field = *columns[std::size_t(column)].field;
    window.table()->scrollTo(window.model()->index(1, column)); // the edited cell is painted
    QCoreApplication::processEvents();
    const QString stored = QString::fromStdString(fieldText(field, window.model()->recordBytes(1)));
    const QString values[] = {
        stored == QLatin1String("1") ? QStringLiteral("2") : QStringLiteral("1"), stored};
    std::size_t turn = 0;
    std::chrono::steady_clock::duration painting{};
    for (auto _ : state) {
        if (!window.editCell(1, column, values[turn++ % 2], window.model()->recordBytes(1))) {
            state.SkipWithError("the cell edit wrote nothing");
            break;
        }
        const auto edited = std::chrono::steady_clock::now();
        QCoreApplication::processEvents(); // the paint
        painting += std::chrono::steady_clock::now() - edited;
    }
    // Of each edit, the events after it: the changed cell painted.
    state.counters["paint_us"] = std::chrono::duration<double, std::micro>(painting).count() /
                                 double(std::max<std::size_t>(turn, 1));
    if (turn % 2 == 1) {
        (void)window.editCell(1, column, stored, window.model()->recordBytes(1));
    }
    if (!warnings.isEmpty()) {
        state.SkipWithError(warnings.join(QLatin1Char(' ')).toStdString().c_str());
    }
}

// A text search that only the last record matches, from record 0.
void search(benchmark::State& state, RecordKind kind) {
    OpenScreen screen(state, kind);
    const std::string& path = kind == RecordKind::Player ? playersPath : teamsPath;
    const std::int32_t last = std::int32_t(wholeRecords(kind, fileSize(path)) - 1);
    for (auto _ : state) {
        screen.searchFromStart(QStringLiteral("needle"));
        if (screen.current() != last) {
            state.SkipWithError("the search did not find the last record");
            break;
        }
    }
    screen.check(state);
    state.SetBytesProcessed(state.iterations() * fileSize(path));
}

// The editor's peak resident memory during a search of the whole file for a text no record holds
// (it ends in the search-error dialog), above the resident memory of the idle editor showing
// record 0 right before; the most of this process so far.
void peakMemory(benchmark::State& state, RecordKind kind) {
    OpenScreen screen(state, kind);
    // The most of every repetition: a later search may reuse memory that an earlier one freed.
    static double mostAbove[2] = {0, 0};
    double& above = mostAbove[kind == RecordKind::Player ? 0 : 1];
    double idle = 0;
    for (auto _ : state) {
        idle = velmaro::bench::startPeak();
        screen.searchFromStart(QStringLiteral("zzz"));
        above = std::max(above, velmaro::bench::peakAbove(idle));
        OpenScreen::closeSearchErrors();
    }
    state.counters["idle_MiB"] = idle / 1024.0;
    state.counters["above_idle_MiB"] = above / 1024.0;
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
    if (playersPath.empty() || teamsPath.empty()) {
        std::fprintf(stderr, "Usage: %s --players=FILE --teams=FILE [benchmark flags]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    messages::setHandler([](messages::Kind, const QString& text) { warnings << text; });

    // First, while the program holds no memory that an earlier benchmark freed.
    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string name = kind == RecordKind::Player ? "players" : "teams";
        benchmark::RegisterBenchmark(("editor_peak_memory/" + name).c_str(), peakMemory, kind)
            ->Iterations(1)
            ->UseRealTime();
    }
    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string name = kind == RecordKind::Player ? "players" : "teams";
        benchmark::RegisterBenchmark(("editor_display/" + name).c_str(), display, kind)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("editor_save/" + name).c_str(), save, kind)->UseRealTime();
        benchmark::RegisterBenchmark(("editor_cell_edit/" + name).c_str(), cellEdit, kind)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("editor_search_last/" + name).c_str(), search, kind)
            ->UseRealTime();
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    messages::setHandler({});
}
