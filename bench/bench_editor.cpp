// The editor screens over large files, as the user meets them: one display (Next, with the
// repaint), one save of the record on the screen (Save Changes: write, flush to the disk, close,
// reopen, painted), one edit of a cell in the browser (beside the save: both are one change of one
// record; and once more from Enter in the cell's editor), a text search through the Search button,
// and the memory the editor takes while it searches.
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
#include <QTest>

#include <benchmark/benchmark.h>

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
        // Thousands of saves a run: the history drops none of them, so that no notice of
        // dropped changes stops the benchmark.
        state_.history.limit = 100000000;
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

// Save Changes on an unchanged record, from the button's click to the screen painted.
void save(benchmark::State& state, RecordKind kind) {
    OpenScreen screen(state, kind);
    screen.click(screen.next());
    for (auto _ : state) {
        screen.click(screen.save());
    }
    screen.check(state);
}

// The same save clicked with the mouse: the button painted pressed and let go, beside the cell edit
// from Enter.
void saveByMouse(benchmark::State& state, RecordKind kind) {
    OpenScreen screen(state, kind);
    screen.click(screen.next());
    QAbstractButton* button = screen.button(screen.save());
    for (auto _ : state) {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    screen.check(state);
}

// A browser window shown over a file and done with its own start (the players' team index is
// read on a thread of its own), as a user finds it, with the first number column of record 1 on
// the screen; the edits give that cell two values in turn, and its own back at the end.
class EditedCell {
public:
    explicit EditedCell(RecordKind kind) {
        const std::string& path = kind == RecordKind::Player ? playersPath : teamsPath;
        window_ = std::make_unique<browser::BrowserWindow>(
            kind, path.substr(0, path.size() - std::strlen(dataFileName(kind))));
        window_->setHistory(AppState().history);
        window_->show();
        while (window_->isBusy()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const auto& columns = window_->model()->columns();
        int column = 0;
        while (columns[std::size_t(column)].kind != browser::ColumnKind::Field ||
               columns[std::size_t(column)].field->kind != FieldKind::ByteNumber) {
            ++column;
        }
        index_ = window_->model()->index(1, column);
        window_->table()->scrollTo(index_);
        QCoreApplication::processEvents();
        stored_ = index_.data(Qt::EditRole).toString();
        values_[0] = stored_ == QLatin1String("1") ? QStringLiteral("2") : QStringLiteral("1");
        values_[1] = stored_;
    }
    ~EditedCell() {
        if (window_->changesMade().size() % 2 == 1) {
            window_->model()->setData(index_, stored_);
            QCoreApplication::processEvents();
        }
    }

    browser::BrowserWindow& window() { return *window_; }
    const QModelIndex& index() const { return index_; }
    const QString& nextValue() { return values_[turn_++ % 2]; }
    // Whether every edit so far was written.
    bool allWritten() const { return window_->changesMade().size() == turn_; }

private:
    std::unique_ptr<browser::BrowserWindow> window_;
    QModelIndex index_;
    QString stored_;
    QString values_[2];
    std::size_t turn_ = 0;
};

// A cell edit in the browser, from the editor's value handed to the table (what Enter in the cell's
// editor does) to the cell painted: read, checked against the row's bytes, kept in the history,
// written, flushed, the cell read afresh and painted. Beside the save: both are one change of one
// record, from the user's command to what it shows.
void cellEdit(benchmark::State& state, RecordKind kind) {
    warnings.clear();
    EditedCell cell(kind);
    // The paint of the changed cell alone, which a save does not have (its screen already shows
    // what was typed): the counter paint_us.
    std::chrono::steady_clock::duration painting{};
    for (auto _ : state) {
        cell.window().model()->setData(cell.index(), cell.nextValue());
        QCoreApplication::processEvents(); // the edit, written once the editor would have closed
        const auto paintStart = std::chrono::steady_clock::now();
        QCoreApplication::processEvents(); // the paint
        painting += std::chrono::steady_clock::now() - paintStart;
        if (!cell.allWritten()) {
            state.SkipWithError("the cell edit wrote nothing");
            break;
        }
    }
    if (state.iterations() > 0) {
        state.counters["paint_us"] = std::chrono::duration<double, std::micro>(painting).count() /
                                     double(state.iterations());
    }
    if (!warnings.isEmpty()) {
        state.SkipWithError(warnings.join(QLatin1Char(' ')).toStdString().c_str());
    }
}

// The same edit through the cell's editor: F2 and the value typed before the clock runs, then
// from Enter to the table painted. The table takes the focus back from the closed editor, and a
// Qt item view paints every cell on the screen when its focus changes.
void cellEditByEnter(benchmark::State& state, RecordKind kind) {
    warnings.clear();
    EditedCell cell(kind);
    QTableView* table = cell.window().table();
    for (auto _ : state) {
        state.PauseTiming();
        table->setCurrentIndex(cell.index());
        QTest::keyClick(table, Qt::Key_F2);
        auto* box = table->findChild<QLineEdit*>(QStringLiteral("celleditor"));
        if (!box) {
            state.SkipWithError("F2 opened no editor");
            break;
        }
        box->setText(cell.nextValue());
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QTest::keyClick(box, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed editor
        const bool written = cell.allWritten();
        state.ResumeTiming();
        if (!written) {
            state.SkipWithError("the cell edit wrote nothing");
            break;
        }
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
        benchmark::RegisterBenchmark(("editor_save_by_mouse/" + name).c_str(), saveByMouse, kind)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("editor_cell_edit/" + name).c_str(), cellEdit, kind)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("editor_cell_edit_by_enter/" + name).c_str(), cellEditByEnter,
                                     kind)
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
