#include "appstate.h"
#include "shell.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velmaro-editor"));
    QApplication::setDesktopFileName(QStringLiteral("velmaro-editor"));

    velmaro::AppState state;
    velmaro::Shell shell(state);
    shell.start();
    return QApplication::exec();
}
