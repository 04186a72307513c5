// Takes a picture of every window of the program as the X server shows it. Used by
// tools/screenshots.sh, which runs it under Xvfb with a settings file that points at demo data.
//
//   velmaro-screenshots OUTPUT_DIRECTORY [OTHER_DATA_DIRECTORY]
//
// With OTHER_DATA_DIRECTORY (a copy of the demo data with a few records changed), it also shows
// the player browser comparing the demo data with it.

#include "app/appstate.h"
#include "browser/browserwindow.h"
#include "browser/changerecords.h"
#include "browser/rostermodel.h"
#include "editor/editorscreen.h"
#include "history/historywindow.h"
#include "shell/aboutbox.h"
#include "shell/mainwindow.h"
#include "shell/pathdialog.h"
#include "shell/shell.h"
#include "shell/splashscreen.h"
#include "ui/messages.h"
#include "ui/style.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

// Drives the running program through one scripted pass, opening windows by firing their named
// actions and buttons and grabbing a PNG of each from the screen. The whole pass is a single
// callback that main queues before it enters the event loop; pauses inside it are nested loops, so
// the windows keep working meanwhile. Order matters: the edits saved on the Player and Team
// screens must come before the history window is pictured at the end. Failures are gathered in one
// flag, which becomes the exit code.
void settle(int ms = 400) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget* window, const QString& directory, const QString& name) {
    window->raise();
    settle();
#ifdef Q_OS_WIN
    // What Wine's X windows show can not be read back (the desktop reads black): the window is
    // painted into the picture as it paints itself on the screen.
    const QPixmap picture = window->grab();
#else
    const QPixmap picture = window->screen()->grabWindow(window->winId());
#endif
    const QString path = directory + '/' + name + ".png";
    const bool saved = !picture.isNull() && picture.save(path);
    std::printf("%s %s (%dx%d)\n", saved ? "saved" : "FAILED", qPrintable(path), picture.width(),
                picture.height());
    return saved;
}

// Looks the action up by object name anywhere below the window. The name must exist there, because
// the result is used at once.
void trigger(QWidget* window, const char* action) {
    window->findChild<QAction*>(QLatin1String(action))->trigger();
}

void click(QWidget* window, const char* button) {
    window->findChild<QPushButton*>(QLatin1String(button))->click();
}

// Adds `by` to the number in box `box` of the record shown and saves it, so that the history
// window has changes to show.
void saveMore(QWidget* screen, const char* box, int by, const char* saveButton) {
    QLineEdit* edit = screen->findChild<QLineEdit*>(QLatin1String(box));
    // Text that is not a whole number counts as 0: "12" with `by` 2 becomes "14", an empty box
    // becomes "2".
    edit->setText(QString::number(edit->text().toInt() + by));
    click(screen, saveButton);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    velmaro::style::useOwnLook();
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr,
                     "usage: velmaro-screenshots OUTPUT_DIRECTORY [OTHER_DATA_DIRECTORY]\n");
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    const QString otherData = argc == 3 ? QFile::decodeName(argv[2]) : QString();
    QDir().mkpath(out);
    velmaro::messages::setHandler([](velmaro::messages::Kind, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    });

    velmaro::AppState state;
    velmaro::Shell shell(state);
    bool ok = true;
    QTimer::singleShot(0, [&] {
        velmaro::SplashScreen* splash = shell.start();
        splash->move(20, 20);
        ok &= save(splash, out, "splash");
        splash->findChild<QPushButton*>(QStringLiteral("Command1"))->click();

        velmaro::MainWindow* main = shell.mainWindow();
        main->move(20, 20);
        ok &= save(main, out, "main-window");

        trigger(main, "aboutqx2e");
        shell.aboutBox()->move(340, 20);
        ok &= save(shell.aboutBox(), out, "about");
        shell.aboutBox()->close();

        trigger(main, "path");
        shell.pathDialog()->move(340, 20);
        ok &= save(shell.pathDialog(), out, "path-dialog");
        shell.pathDialog()->close();

        for (const char* editor : {"Player", "Team"}) {
            trigger(shell.mainWindow(), editor);
            velmaro::EditorScreen* screen = nullptr;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* found = qobject_cast<velmaro::EditorScreen*>(window);
                    found && found->isVisible()) {
                    screen = found;
                }
            }
            if (!screen) {
                std::fprintf(stderr, "the %s screen did not open\n", editor);
                ok = false;
                break;
            }
            screen->move(20, 20);
            ok &= save(screen, out, QString::fromLatin1(editor).toLower() + "-screen");
            if (qstrcmp(editor, "Player") == 0) {
                saveMore(screen, "caps", 2, "saveplayer");
                click(screen, "playernext");
                click(screen, "playernext");
                saveMore(screen, "Ability", -10, "saveplayer");
                saveMore(screen, "goals", 1, "saveplayer");
            } else {
                click(screen, "teamnext");
                saveMore(screen, "capacity", 1500, "saveteam");
            }
            screen->close();
            emit screen->exited();
            shell.mainWindow()->move(20, 20);
        }
        // The player browser, sorted by ability, best first, with a condition.
        trigger(shell.mainWindow(), "browseplayers");
        if (velmaro::browser::BrowserWindow* browser = shell.browser(velmaro::RecordKind::Player)) {
            const auto columns = velmaro::browser::columnsOf(velmaro::RecordKind::Player);
            velmaro::browser::Query query;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (columns[c].caption == "Ability") {
                    query.sortColumn = int(c);
                } else if (columns[c].caption == "Age") {
                    query.conditions.push_back(
                        {int(c), velmaro::browser::Compare::LessEqual, 30, 0});
                }
            }
            query.descending = true;
            browser->setQuery(query);
            while (browser->isBusy()) {
                settle(20);
            }
            browser->setGeometry(20, 40, 980, 600);
            ok &= save(browser, out, "player-browser");
            // A cell being edited: the first row's Caps, typed over.
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (columns[c].caption == "Caps") {
                    QTableView* table = browser->table();
                    table->setCurrentIndex(browser->model()->index(0, int(c)));
                    table->setFocus();
                    table->edit(table->currentIndex());
                    if (auto* box = table->findChild<QLineEdit*>(QStringLiteral("celleditor"))) {
                        box->setText(QStringLiteral("64"));
                    }
                }
            }
            ok &= save(browser, out, "player-browser-edit");
            if (auto* box = browser->table()->findChild<QLineEdit*>(QStringLiteral("celleditor"))) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(box, &escape); // the edit is dropped, nothing written
            }
            // Cells chosen as in a spreadsheet (Shift and the arrows from Ability), the table
            // scrolled right: the number and the names stay at its left edge.
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (columns[c].caption == "Ability") {
                    QTableView* table = browser->table();
                    table->setFocus();
                    table->setCurrentIndex(browser->model()->index(0, int(c)));
                    browser->goToShownRow(2);
                    for (Qt::Key key :
                         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Right}) {
                        QKeyEvent press(QEvent::KeyPress, key, Qt::ShiftModifier);
                        QApplication::sendEvent(table, &press);
                    }
                }
            }
            settle(50);
            ok &= save(browser, out, "player-browser-sheet");
            browser->table()->horizontalScrollBar()->setValue(0);
            // Change N Records, its preview shown: five more potential for every row shown.
            if (velmaro::browser::ChangeRecordsDialog* change = browser->showChangeDialog()) {
                change->column()->setCurrentIndex(
                    change->column()->findData(QStringLiteral("potential")));
                change->valueBox()->setText(QStringLiteral("+5"));
                change->previewButton()->click();
                change->move(60, 80);
                ok &= save(change, out, "change-records");
                change->reject();
            } else {
                std::fprintf(stderr, "Change N Records did not open\n");
                ok = false;
            }
            if (!otherData.isEmpty()) {
                if (browser->compareWith(QFile::encodeName(otherData).toStdString())) {
                    settle(200);
                    ok &= save(browser, out, "player-browser-compare");
                } else {
                    ok = false;
                }
            }
            browser->close();
        } else {
            std::fprintf(stderr, "the player browser did not open\n");
            ok = false;
        }

        trigger(shell.mainWindow(), "changehistory");
        auto* history = shell.mainWindow()->findChild<velmaro::HistoryWindow*>();
        if (!history) {
            std::fprintf(stderr, "the history window did not open\n");
            ok = false;
        } else {
            history->move(40, 60);
            ok &= save(history, out, "history-window");
            history->close();
        }
        QApplication::exit(ok ? 0 : 1);
    });
    return QApplication::exec();
}
