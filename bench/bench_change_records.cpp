// "Change N Records..." of the roster browser over every record of a players file, timed from the
// call to the change written, as the browser's dialog runs it:
//
//   velmaro-bench-change-records --dir=DIR [--field=caps] [--value=+1]
//
// Opens the players browser over DIR/players.db1 under Qt's offscreen platform, waits for its
// rows, then gives FIELD the VALUE in every row shown (all records) and prints one line:
// "wall-seconds cpu-seconds". Every message the window would show goes to the standard error; a
// question is answered No. The save history goes where XDG_DATA_HOME says.

#include "browser/browserwindow.h"
#include "records/records.h"
#include "ui/messages.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <string>

using namespace velmaro;
using namespace velmaro::browser;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    std::string directory;
    QString field = QStringLiteral("caps");
    QString value = QStringLiteral("+1");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dir=", 0) == 0) {
            directory = arg.substr(6);
        } else if (arg.rfind("--field=", 0) == 0) {
            field = QString::fromStdString(arg.substr(8));
        } else if (arg.rfind("--value=", 0) == 0) {
            value = QString::fromStdString(arg.substr(8));
        }
    }
    if (directory.empty()) {
        std::fprintf(stderr, "Usage: %s --dir=DIR [--field=NAME] [--value=V]\n", argv[0]);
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
    directory.push_back('/');
    auto* window = new BrowserWindow(RecordKind::Player, directory);
    window->show();
    while (window->isBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    const double cpu = cpuSeconds();
    clock.start();
    const bool shown = window->changeShownRecords(field, value, true).has_value();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    std::printf("%.2f %.2f\n", wall, cpuSeconds() - cpu);
    delete window;
    messages::setHandler({});
    return shown ? 0 : 1;
}
