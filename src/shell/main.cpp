#include "app/appstate.h"
#include "shell/shell.h"

#include <QApplication>

#include <csignal>

int main(int argc, char* argv[]) {
#ifdef SIGXFSZ
    // A save that runs into a file-size limit gets an error to report and undo, instead of the
    // signal ending the program with a partly written record in the file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmaro-editor"));
    QApplication::setDesktopFileName(QStringLiteral("velmaro-editor"));

    velmaro::AppState state;
    velmaro::Shell shell(state);
    shell.start();
    return QApplication::exec();
}
