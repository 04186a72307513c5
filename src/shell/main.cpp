#include "app/appstate.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "ui/style.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    // The one option of its own: the version, printed before any window or display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("velmaro-editor %s\n", VELMARO_VERSION);
            return 0;
        }
    }
    // A save that runs into a file-size limit gets an error to report and undo, instead of the
    // signal ending the program with a partly written record in the file.
    velmaro::platform::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    velmaro::style::useOwnLook();
    QApplication::setApplicationName(QStringLiteral("velmaro-editor"));
    QApplication::setDesktopFileName(QStringLiteral("velmaro-editor"));

    velmaro::AppState state;
    velmaro::Shell shell(state);
    shell.start();
    return QApplication::exec();
}
