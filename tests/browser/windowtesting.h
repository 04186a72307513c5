#pragma once

// What the tests of the browser window share: a program started at its main window over a data
// directory, a browser opened from its Edit menu, and what its table shows.

#include "browser/browsertesting.h"
#include "browser/browserwindow.h"
#include "browser/rostermodel.h"
#include "shell/mainwindow.h"
#include "shell/shelltesting.h"
#include "shell/splashscreen.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <vector>

namespace velmaro::testing {

// Six players: last names that sort by case and accents, caps that sort as numbers, clubs that
// are teams' long names, a greyed goalkeeper flag.
inline std::vector<PlayerRecord> players() {
    std::vector<PlayerRecord> list = samplePlayers(6);
    const char* lastNames[] = {"smith", "Brown", "adams", "Smith", "Zulu", "brown"};
    const int caps[] = {9, 100, 10, 0, 9, 255};
    for (std::size_t i = 0; i < list.size(); ++i) {
        setText(list[i].lastname, lastNames[i]);
        list[i].caps = std::uint8_t(caps[i]);
    }
    setText(list[2].club, "Team Long 1");
    setText(list[4].club, "Team Long 1");
    setText(list[5].club, "Team Long 2");
    list[3].goaltick = 2;
    return list;
}

inline QString label(QWidget* window, const char* name) {
    return window->findChild<QLabel*>(QLatin1String(name))->text();
}

// Waits until the window's jobs have ended and their outcome is shown.
inline bool settle(browser::BrowserWindow* browser) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        // Events may start a job (the window coming to the front) or show one's outcome.
        QCoreApplication::processEvents();
        if (!browser->isBusy()) {
            QCoreApplication::processEvents();
            if (!browser->isBusy()) {
                return true;
            }
        }
        QTest::qWait(5);
    }
    return false;
}

// The record numbers the table shows, top to bottom.
inline std::vector<std::int64_t> shownRecords(browser::BrowserWindow* browser) {
    std::vector<std::int64_t> numbers;
    for (std::int64_t row = 0; row < browser->model()->shownRows(); ++row) {
        numbers.push_back(browser->model()->recordAtShown(row));
    }
    return numbers;
}

inline QString cell(browser::BrowserWindow* browser, int row, const std::string& caption) {
    const int column = columnCaptioned(browser->kind(), caption);
    return browser->model()->index(row, column).data(browser::RosterModel::TextRole).toString();
}

inline void clickHeader(browser::BrowserWindow* browser, const std::string& caption) {
    QHeaderView* header = browser->table()->horizontalHeader();
    const int column = columnCaptioned(browser->kind(), caption);
    browser->table()->scrollTo(browser->model()->index(0, column));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
}

// A program at its main window over a data directory.
struct Running {
    DataDir data;
    Program program;
    MainWindow* window = nullptr;

    Running() {
        data.write(players(), 100);
        data.write(sampleTeams(3));
        writeFile(settingsFile(), settingsRecord(QFile::encodeName(data.dir.path() + "/")));
        SplashScreen* splash = program.shell.start();
        QTest::mouseClick(splash->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        window = program.shell.mainWindow();
    }
    ~Running() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
    }

    browser::BrowserWindow* browse(RecordKind kind) {
        window
            ->findChild<QAction*>(kind == RecordKind::Player ? QStringLiteral("browseplayers")
                                                             : QStringLiteral("browseteams"))
            ->trigger();
        browser::BrowserWindow* browser = program.shell.browser(kind);
        if (browser) {
            settle(browser);
        }
        return browser;
    }
};

} // namespace velmaro::testing
