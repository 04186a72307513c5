// The roster browser as a user meets it, over a large players file: the time from a click on a
// column's header (or the last keystroke of a quick text, with the pause the window waits for)
// to the new rows painted, and the program's peak resident memory through a few orders of use,
// above the memory before the browser was opened.
//
//   velmaro-bench-browser-clicks --dir=DIR [--repetitions=N]
//
// DIR holds players.db1 and tmdata.db1 (build/tools/velmaro-demo-data DIR --players N makes them),
// expected in the page cache. Times are medians of N runs (3 unless told), each in the window
// as it is after the runs before; each memory figure is the largest of N runs of this program
// (a fresh process each time, so that no run inherits another's memory). Runs on Qt's offscreen
// platform unless QT_QPA_PLATFORM says otherwise.

#include "browser/browserwindow.h"
#include "browser/rosterdata.h"
#include "browser/rostermodel.h"
#include "residentmemory.h"
#include "ui/messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace velmaro;
using namespace velmaro::browser;

namespace {

std::string directory;

int column(const std::string& caption) {
    const auto columns = columnsOf(RecordKind::Player);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].caption == caption) {
            return int(c);
        }
    }
    std::fprintf(stderr, "no column %s\n", caption.c_str());
    std::exit(2);
}

void waitFor(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

// Counts the paints of the table's rows, and keeps when the last one ended.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(BrowserWindow& window) {
        clock_.start();
        window.table()->viewport()->installEventFilter(this);
        connect(&window, &BrowserWindow::jobFinished, this, [this] { paintsAtFinish_ = paints_; });
    }

    // Starts a measurement just before a click or after the last keystroke.
    void start() {
        paintsAtFinish_ = -1;
        startNs_ = clock_.nsecsElapsed();
    }

    // Waits until a query's rows are shown and painted; gives the milliseconds since start().
    double waitPainted() {
        waitFor([this] { return paintsAtFinish_ >= 0 && paints_ > paintsAtFinish_; });
        return double(lastPaintNs_ - startNs_) / 1e6;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !inPaint_) {
            // Delivered here, so that the time taken is the end of the paint.
            inPaint_ = true;
            QCoreApplication::sendEvent(watched, event);
            inPaint_ = false;
            ++paints_;
            lastPaintNs_ = clock_.nsecsElapsed();
            return true;
        }
        return false;
    }

private:
    QElapsedTimer clock_;
    bool inPaint_ = false;
    qint64 startNs_ = 0;
    qint64 lastPaintNs_ = 0;
    int paints_ = 0;
    int paintsAtFinish_ = -1;
};

void clickHeader(BrowserWindow& window, int section) {
    QHeaderView* header = window.table()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
}

// Brings a column's caption on the screen (before a measurement).
void reveal(BrowserWindow& window, int section) {
    window.table()->scrollTo(window.model()->index(0, section));
    QCoreApplication::processEvents();
}

void settle(BrowserWindow& window) {
    waitFor([&] { return !window.isBusy(); });
    QCoreApplication::processEvents();
}

BrowserWindow* openWindow() {
    auto* window = new BrowserWindow(RecordKind::Player, directory + "/");
    window->show();
    settle(*window); // the teams too
    return window;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Click to rows painted, from the file's order (or, with `before`, from that column sorted).
double timeClick(BrowserWindow& window, PaintCounter& paints, int section, int before = -1) {
    window.setQuery(Query{});
    settle(window);
    if (before >= 0) {
        reveal(window, before);
        clickHeader(window, before);
        settle(window);
    }
    reveal(window, section);
    paints.start();
    clickHeader(window, section);
    const double ms = paints.waitPainted();
    settle(window);
    return ms;
}

double timeTyping(BrowserWindow& window, PaintCounter& paints, const char* text) {
    window.setQuery(Query{});
    settle(window);
    auto* quick = window.findChild<QLineEdit*>(QStringLiteral("quicktext"));
    quick->setFocus();
    QTest::keyClicks(quick, QString::fromLatin1(text));
    paints.start();
    const double ms = paints.waitPainted();
    settle(window);
    return ms;
}

void runTimes(int repetitions) {
    BrowserWindow* window = openWindow();
    PaintCounter paints(*window);
    std::printf("records: %lld\n", static_cast<long long>(window->model()->totalRecords()));
    struct Case {
        const char* name;
        std::function<double()> run;
    };
    const int lastName = column("Last Name");
    const std::vector<Case> cases = {
        {"click Last Name", [&] { return timeClick(*window, paints, lastName); }},
        {"click Last Name again (descending)",
         [&] { return timeClick(*window, paints, lastName, lastName); }},
        {"click Club", [&] { return timeClick(*window, paints, column("Club")); }},
        {"click Team", [&] { return timeClick(*window, paints, column("Team")); }},
        {"click Ability", [&] { return timeClick(*window, paints, column("Ability")); }},
        {"click Player Id. after Club",
         [&] { return timeClick(*window, paints, column("Player Id."), column("Club")); }},
        {"type \"smi\" (last key to rows)", [&] { return timeTyping(*window, paints, "smi"); }},
    };
    for (const Case& c : cases) {
        std::vector<double> ms;
        for (int r = 0; r < repetitions; ++r) {
            ms.push_back(c.run());
        }
        std::printf("%-40s median %8.1f ms  (%s)\n", c.name, median(ms),
                    [&] {
                        std::string all;
                        for (double m : ms) {
                            all += (all.empty() ? "" : ", ") + std::to_string(int(m + 0.5));
                        }
                        return all;
                    }()
                        .c_str());
        std::fflush(stdout);
    }
    delete window;
}

// One order of use in this process; prints the peak resident memory above the memory before the
// browser was opened (and, after a close, what is kept), in MiB.
int runMemory(const std::string& scenario) {
    QCoreApplication::processEvents();
    const double idle = velmaro::bench::startPeak();
    auto mib = [](double kib) { return kib / 1024.0; };
    QPointer<BrowserWindow> window = openWindow();
    auto click = [&](int section) {
        reveal(*window, section);
        clickHeader(*window, section);
    };
    const int lastName = column("Last Name");
    double keptAfterClose = -1;
    if (scenario == "lastname-both") {
        click(lastName);
        settle(*window);
        click(lastName);
        settle(*window);
    } else if (scenario == "playerid-after-club") {
        click(column("Club"));
        settle(*window);
        click(column("Player Id."));
        settle(*window);
    } else if (scenario == "two-quick-clicks") {
        click(lastName);
        settle(*window);
        click(column("Club"));
        QTest::qWait(150);
        click(column("Player Id."));
        settle(*window);
    } else if (scenario == "close-reopen-resort") {
        click(lastName);
        settle(*window);
        window->close();
        waitFor([&] { return window.isNull(); });
        QTest::qWait(100); // the memory is given back after the deletion
        keptAfterClose = velmaro::bench::statusKiB("VmRSS") - idle;
        window = openWindow();
        click(lastName);
        settle(*window);
        click(lastName);
        settle(*window);
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    window->grab();
    std::printf("%.1f %.1f %.1f\n", mib(velmaro::bench::peakAbove(idle)),
                keptAfterClose < 0 ? -1.0 : mib(keptAfterClose), mib(idle));
    delete window.data();
    return 0;
}

void runMemories(const char* program, int repetitions) {
    const char* scenarios[][2] = {
        {"lastname-both", "Last Name ascending, then descending"},
        {"playerid-after-club", "Player Id. after Club"},
        {"two-quick-clicks", "sorted; Club and Player Id. 150 ms apart"},
        {"close-reopen-resort", "sorted, closed, reopened, sorted both ways"},
    };
    for (const auto& [scenario, title] : scenarios) {
        double peak = 0;
        double kept = -1;
        double idle = 0;
        for (int r = 0; r < repetitions; ++r) {
            QProcess child;
            child.start(QString::fromLocal8Bit(program),
                        {QStringLiteral("--dir=") + QString::fromStdString(directory),
                         QStringLiteral("--memory=") + QString::fromLatin1(scenario)});
            child.waitForFinished(-1);
            const QStringList values =
                QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(u' ');
            if (child.exitCode() != 0 || values.size() != 3) {
                std::fprintf(stderr, "%s failed: %s\n", scenario,
                             child.readAllStandardError().constData());
                continue;
            }
            peak = std::max(peak, values[0].toDouble());
            kept = std::max(kept, values[1].toDouble());
            idle = values[2].toDouble();
        }
        std::printf("%-44s peak +%6.1f MiB", title, peak);
        if (kept >= 0) {
            std::printf(", kept after close +%.1f MiB", kept);
        }
        std::printf("  (program before the browser: %.1f MiB)\n", idle);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 3;
    std::string memory;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0) {
            directory = arg.substr(6);
        } else if (arg.rfind("--repetitions=", 0) == 0) {
            repetitions = std::max(1, std::stoi(arg.substr(14)));
        } else if (arg.rfind("--memory=", 0) == 0) {
            memory = arg.substr(9);
        }
    }
    if (directory.empty()) {
        std::fprintf(stderr, "Usage: %s --dir=DIR [--repetitions=N]\n", argv[0]);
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
    if (!memory.empty()) {
        return runMemory(memory);
    }
    runTimes(repetitions);
    runMemories(argv[0], repetitions);
    messages::setHandler({});
    return 0;
}
