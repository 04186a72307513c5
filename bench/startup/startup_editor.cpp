// The editor's start-up up to its first window (the splash screen): main() of velmaro-editor,
// ended once that window is shown.

#include "app/appstate.h"
#include "firstwindow.h"
#include "shell/shell.h"
#include "ui/style.h"

#include <QApplication>

#include <csignal>

int main(int argc, char* argv[]) {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication app(argc, argv);
    velmaro::bench::QuitWhenShown quit;
    velmaro::style::useOwnLook();
    QApplication::setApplicationName(QStringLiteral("velmaro-editor"));
    QApplication::setDesktopFileName(QStringLiteral("velmaro-editor"));

    velmaro::AppState state;
    velmaro::Shell shell(state);
    shell.start();
    return QApplication::exec();
}
