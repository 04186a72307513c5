// The yardstick for the editor's start-up: the least a Qt Widgets program does to show one window
// with a line of text, ended once that window is shown.

#include "firstwindow.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    velmaro::bench::QuitWhenShown quit;
    QLabel window(QStringLiteral("Velmaro"));
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.show();
    return QApplication::exec();
}
