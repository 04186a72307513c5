// The browser window in the running program: its cells against the records, sorting by a header
// click, the filter controls and "N of M", a row opened in its screen, a save there seen when the
// browser is next in front, the export, the Edit menu items, and hostile files.

#include "browser/browsertesting.h"
#include "browser/browserwindow.h"
#include "browser/changerecords.h"
#include "browser/rostermodel.h"
#include "browser/windowtesting.h"
#include "exchange/compare.h"
#include "exchange/transfer.h"
#include "history/historytesting.h"
#include "history/historywindow.h"
#include "platform/platform.h"
#include "player/playerscreen.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "shell/mainwindow.h"
#include "shell/shelltesting.h"
#include "shell/splashscreen.h"
#include "support/otherwriter.h"
#include "support/textfit.h"
#include "team/teamscreen.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <cstddef>
#include <filesystem>

#include <set>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace velmaro;
using namespace velmaro::browser;
using namespace velmaro::testing;

Q_DECLARE_METATYPE(velmaro::RecordKind)

namespace {

// Change N Records opened over the rows shown, with `value` for the field `name`.
QPointer<ChangeRecordsDialog> changeDialog(BrowserWindow* browser, const char* name,
                                           const QString& value) {
    QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("changerecords")),
                      Qt::LeftButton);
    const QPointer<ChangeRecordsDialog> dialog = browser->findChild<ChangeRecordsDialog*>();
    if (dialog) {
        dialog->column()->setCurrentIndex(dialog->column()->findData(QLatin1String(name)));
        dialog->valueBox()->setText(value);
    }
    return dialog;
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() {
        QFile::remove(settingsFile());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void editMenuItems();
    void cellsAreTheRecords_data();
    void cellsAreTheRecords();
    void headerClickSortsBothWays();
    void filterControlsAndCount();
    void rowOpensItsScreen_data();
    void rowOpensItsScreen();
    void rowWhileAScreenIsOpen();
    void saveShowsWhenTheBrowserIsNextInFront();
    void exportWritesTheRowsShown();
    void cellEditsAreSavesWithUndo();
    void cellEditIsWrittenByEnterOnly();
    void cellEditAsksBeforeOverwriting_data();
    void cellEditAsksBeforeOverwriting();
    void cellEditsFollowTheFileAtThePath();
    void changeOfTheRowsShownIsAllOrNothing();
    void changeOfRowsKeepsAnotherProgramsWrite();
    void changeWithTheHistoryWindowOpenFinishes();
    void openingAfterACrashPutsTheChangeBackFirst();
    void changeOfIdsSaysHowManyWouldBeShared();
    void aLongCountDoesNotWidenTheWindow();
    void compareShowsTheDifferencesAndTakesThemOver();
    void comparisonFollowsChanges();
    void progressAndCancel();
    void resortLetsGoOfTheRowsShown();
    void cancelBringsBackRowsLetGo();
    void closingGivesBackTheData();
    void scrollsThroughEveryRow_data();
    void scrollsThroughEveryRow();
    void hostileFiles_data();
    void hostileFiles();
};

// Below the described items, with access keys and shortcuts of their own.
void WindowTest::editMenuItems() {
    Running run;
    auto* edit = run.window->findChild<QMenu*>(QStringLiteral("Edit"));
    QStringList names;
    std::set<QChar> keys;
    std::set<QString> shortcuts;
    for (QAction* action : edit->actions()) {
        if (action->isSeparator()) {
            continue;
        }
        names << action->objectName();
        const QString text = action->text();
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        QVERIFY(amp >= 0);
        QVERIFY2(keys.insert(text.at(amp + 1).toLower()).second, qPrintable(text));
    }
    for (QAction* action : run.window->findChildren<QAction*>()) {
        if (!action->shortcut().isEmpty()) {
            QVERIFY2(shortcuts.insert(action->shortcut().toString()).second,
                     qPrintable(action->text()));
        }
    }
    QCOMPARE(names, (QStringList{"Player", "Team", "Manager", "History", "browseplayers",
                                 "browseteams", "checkdata", "changehistory"}));
    auto* browsePlayers = run.window->findChild<QAction*>(QStringLiteral("browseplayers"));
    QCOMPARE(browsePlayers->text(), QStringLiteral("&Browse Players..."));
    QCOMPARE(browsePlayers->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    QCOMPARE(run.window->findChild<QAction*>(QStringLiteral("browseteams"))->shortcut(),
             QKeySequence(QStringLiteral("Ctrl+Shift+T")));

    // A directory without the file: said so, no browser.
    QFile::remove(run.data.teams());
    QVERIFY(!run.browse(RecordKind::Team));
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY2(run.program.messages.texts[0].startsWith(QLatin1String("tmdata.db1 was not found")),
             qPrintable(run.program.messages.texts[0]));
    QVERIFY(run.program.shell.mainWindow()); // and the main window stays
}

void WindowTest::cellsAreTheRecords_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::newRow("players") << RecordKind::Player;
    QTest::newRow("teams") << RecordKind::Team;
}

// Every cell is the field rules' text of its record; players' team is the team whose long name is
// the club; a partial last record is not shown.
void WindowTest::cellsAreTheRecords() {
    QFETCH(RecordKind, kind);
    Running run;
    std::vector<TeamRecord> teams = sampleTeams(3);
    teams[2].u21 = 9; // a greyed flag
    run.data.write(teams, 700);
    BrowserWindow* browser = run.browse(kind);
    QVERIFY(browser);
    QVERIFY(browser->isVisible());
    QCOMPARE(label(browser, "count"), kind == RecordKind::Player
                                          ? QStringLiteral("6 of 6 records")
                                          : QStringLiteral("3 of 3 records"));
    const QByteArray file =
        fileBytes(kind == RecordKind::Player ? run.data.players() : run.data.teams());
    const auto& columns = browser->model()->columns();
    QCOMPARE(browser->model()->rowCount(), int(wholeRecords(kind, file.size())));
    for (int row = 0; row < browser->model()->rowCount(); ++row) {
        const auto* at =
            reinterpret_cast<const std::uint8_t*>(file.constData()) + recordOffset(kind, row);
        const std::span<const std::uint8_t> record(at, recordWidth(kind));
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QModelIndex index = browser->model()->index(row, int(c));
            const QString text = index.data(RosterModel::TextRole).toString();
            const QString header = browser->model()->headerData(int(c), Qt::Horizontal).toString();
            switch (columns[c].kind) {
            case ColumnKind::RecordNumber:
                QCOMPARE(text, QString::number(row));
                QCOMPARE(header, QStringLiteral("No."));
                break;
            case ColumnKind::Field:
                QCOMPARE(text, QString::fromStdString(fieldText(*columns[c].field, record)));
                // The screen's caption (the cash's with its unit).
                QCOMPARE(header, QString::fromStdString(columns[c].caption));
                QVERIFY(header.startsWith(
                    QString::fromLatin1(columns[c].field->caption.data(),
                                        qsizetype(columns[c].field->caption.size()))));
                if (columns[c].isFlag()) {
                    const int state = index.data(Qt::CheckStateRole).toInt();
                    QCOMPARE(state, text == "0"   ? int(Qt::Unchecked)
                                    : text == "1" ? int(Qt::Checked)
                                                  : int(Qt::PartiallyChecked));
                }
                break;
            case ColumnKind::TeamNumber:
                QCOMPARE(text, row == 2 || row == 4 ? QStringLiteral("1")
                               : row == 5           ? QStringLiteral("2")
                                                    : QString());
                break;
            case ColumnKind::TeamName:
                QCOMPARE(text, row == 2 || row == 4 ? QStringLiteral("Team Long 1")
                               : row == 5           ? QStringLiteral("Team Long 2")
                                                    : QString());
                break;
            case ColumnKind::Finding:
                QFAIL("a Finding column without a check");
            }
        }
    }
}

void WindowTest::headerClickSortsBothWays() {
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Caps");
    QVERIFY(settle(browser));
    // 0, 9, 9, 10, 100, 255: numbers as numbers, ties in record order.
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3, 0, 4, 2, 1, 5}));
    QCOMPARE(cell(browser, 4, "Caps"), QStringLiteral("100"));
    clickHeader(browser, "Caps");
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{5, 1, 2, 0, 4, 3}));
    QCOMPARE(browser->table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    clickHeader(browser, "Last Name");
    QVERIFY(settle(browser));
    // adams, brown, Brown, smith, Smith, Zulu: case only breaks ties, the small letter first.
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{2, 5, 1, 0, 3, 4}));
    QCOMPARE(cell(browser, 0, "Last Name"), QStringLiteral("adams"));
    clickHeader(browser, "Team No.");
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{0, 1, 3, 2, 4, 5}));
    QCOMPARE(label(browser, "count"), QStringLiteral("6 of 6 records"));
}

void WindowTest::filterControlsAndCount() {
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    auto* remove = browser->findChild<QPushButton*>(QStringLiteral("removecondition"));
    QVERIFY(!remove->isEnabled()); // no condition yet
    auto* quick = browser->findChild<QLineEdit*>(QStringLiteral("quicktext"));
    QTest::keyClicks(quick, QStringLiteral("SMI"));
    QTest::keyClick(quick, Qt::Key_Return);
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{0, 3}));
    QCOMPARE(label(browser, "count"), QStringLiteral("2 of 6 records"));

    // A condition through the controls, together with the quick text.
    auto* column = browser->findChild<QComboBox*>(QStringLiteral("conditioncolumn"));
    auto* compare = browser->findChild<QComboBox*>(QStringLiteral("conditioncompare"));
    auto* value = browser->findChild<QLineEdit*>(QStringLiteral("conditionvalue"));
    auto* upper = browser->findChild<QLineEdit*>(QStringLiteral("conditionupper"));
    auto* add = browser->findChild<QPushButton*>(QStringLiteral("addcondition"));
    column->setCurrentIndex(column->findText(QStringLiteral("Caps")));
    compare->setCurrentIndex(compare->findText(QStringLiteral("\u2265")));
    value->setText(QStringLiteral("5"));
    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{0}));
    QCOMPARE(label(browser, "count"), QStringLiteral("1 of 6 records"));

    // Quick text cleared: the condition alone.
    quick->clear();
    QTest::keyClick(quick, Qt::Key_Return);
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{0, 1, 2, 4, 5}));

    // A check box condition, and between.
    column->setCurrentIndex(column->findText(QStringLiteral("Goalkeeper")));
    compare->setCurrentIndex(compare->findText(QStringLiteral("is clear")));
    QTest::mouseClick(add, Qt::LeftButton);
    column->setCurrentIndex(column->findText(QStringLiteral("Caps")));
    compare->setCurrentIndex(compare->findText(QStringLiteral("between")));
    QVERIFY(upper->isVisibleTo(browser));
    value->setText(QStringLiteral("200"));
    upper->setText(QStringLiteral("9"));
    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{0, 1, 2, 4}));
    QCOMPARE(browser->query().conditions.size(), std::size_t(3));

    // A value that is no number: said so, nothing added.
    value->setText(QStringLiteral("ten"));
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(run.program.messages.texts.size(), 1);
    QCOMPARE(browser->query().conditions.size(), std::size_t(3));

    // Remove takes the chosen condition away.
    QVERIFY(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(settle(browser));
    QCOMPARE(browser->query().conditions.size(), std::size_t(2));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{0, 1, 2, 4, 5}));
}

void WindowTest::rowOpensItsScreen_data() {
    QTest::addColumn<RecordKind>("kind");
    QTest::addColumn<bool>("enter");
    QTest::newRow("player, double-click") << RecordKind::Player << false;
    QTest::newRow("player, Enter") << RecordKind::Player << true;
    QTest::newRow("team, double-click") << RecordKind::Team << false;
    QTest::newRow("team, Enter") << RecordKind::Team << true;
}

// A row opens the screen as the Edit menu does, at the row's record: the main window makes way,
// the screen shows that record and its Exit brings the main window back.
void WindowTest::rowOpensItsScreen() {
    QFETCH(RecordKind, kind);
    QFETCH(bool, enter);
    Running run;
    BrowserWindow* browser = run.browse(kind);
    clickHeader(browser, "No.");
    QVERIFY(settle(browser)); // descending: the last record on top
    const QModelIndex index = browser->model()->index(1, 1);
    const std::int64_t number = browser->model()->recordAt(1);
    QCOMPARE(number, kind == RecordKind::Player ? 4 : 1);
    if (enter) {
        browser->table()->setCurrentIndex(index);
        QTest::keyClick(browser->table(), Qt::Key_Return);
    } else {
        const QPoint at = browser->table()->visualRect(index).center();
        QTest::mouseClick(browser->table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(browser->table()->viewport(), Qt::LeftButton, {}, at);
    }
    QWidget* screen = kind == RecordKind::Player
                          ? static_cast<QWidget*>(visibleWindows<PlayerScreen>().value(0))
                          : visibleWindows<TeamScreen>().value(0);
    QVERIFY(screen);
    QVERIFY(!run.program.shell.mainWindow());
    QVERIFY(browser->isVisible());
    QCOMPARE(label(screen, kind == RecordKind::Player ? "playerno" : "teamrecno"),
             QString::number(number));
    QCOMPARE(kind == RecordKind::Player ? run.program.state.currentPlayer
                                        : run.program.state.currentTeam,
             std::int32_t(number));
    const char* nameBox = kind == RecordKind::Player ? "lastname" : "lteamname";
    QCOMPARE(screen->findChild<QLineEdit*>(QLatin1String(nameBox))->text(),
             cell(browser, 1, kind == RecordKind::Player ? "Last Name" : "Team Name (long)"));
    QVERIFY(run.program.messages.texts.isEmpty());

    QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("Command5")), Qt::LeftButton);
    QVERIFY(run.program.shell.mainWindow());
    QCOMPARE(run.program.shell.mainWindow()->directory(),
             QFile::encodeName(run.data.dir.path() + "/").toStdString());
}

// With a screen open, a row of its file moves it; a row of the other kind does not open a second
// screen.
void WindowTest::rowWhileAScreenIsOpen() {
    Running run;
    BrowserWindow* teams = run.browse(RecordKind::Team);
    BrowserWindow* players = run.browse(RecordKind::Player);
    emit players->openRecordRequested(RecordKind::Player, 2);
    auto* screen = visibleWindows<PlayerScreen>().value(0);
    QVERIFY(screen);
    emit players->openRecordRequested(RecordKind::Player, 5);
    QCOMPARE(visibleWindows<PlayerScreen>().size(), 1);
    QCOMPARE(label(screen, "playerno"), QStringLiteral("5"));
    QCOMPARE(screen->findChild<QLineEdit*>(QStringLiteral("lastname"))->text(),
             QStringLiteral("brown"));

    emit teams->openRecordRequested(RecordKind::Team, 1);
    QVERIFY(visibleWindows<TeamScreen>().isEmpty());
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY(run.program.messages.texts[0].contains(QLatin1String("player screen is open")));
    QCOMPARE(label(screen, "playerno"), QStringLiteral("5"));
}

// A save in the screen shows in the browser's rows, and in their order, once the browser is in
// front again.
void WindowTest::saveShowsWhenTheBrowserIsNextInFront() {
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Last Name");
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{2, 5, 1, 0, 3, 4}));
    emit browser->openRecordRequested(RecordKind::Player, 4);
    auto* screen = visibleWindows<PlayerScreen>().value(0);
    QVERIFY(screen);
    screen->findChild<QLineEdit*>(QStringLiteral("lastname"))->setText(QStringLiteral("Abbot"));
    screen->findChild<QLineEdit*>(QStringLiteral("caps"))->setText(QStringLiteral("77"));
    QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("saveplayer")),
                      Qt::LeftButton);
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(';')));

    browser->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(browser));
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{4, 2, 5, 1, 0, 3}));
    QCOMPARE(cell(browser, 0, "Last Name"), QStringLiteral("Abbot"));
    QCOMPARE(cell(browser, 0, "Caps"), QStringLiteral("77"));
}

// F2 or typing edits a cell, Enter writes it through the field rules as a save would, Space
// toggles a check box, a refused value leaves the file alone, and Ctrl+Z takes the window's own
// changes back one by one. Only the field columns can be edited.
void WindowTest::cellEditsAreSavesWithUndo() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QTableView* table = browser->table();
    const auto edit = [&](int row, const std::string& caption, const QString& text, bool byF2) {
        table->setCurrentIndex(
            browser->model()->index(row, columnCaptioned(RecordKind::Player, caption)));
        if (byF2) {
            QTest::keyClick(table, Qt::Key_F2);
        } else {
            QTest::keyClick(table, text.at(0).toLatin1()); // typing starts the edit
        }
        auto* box = table->findChild<QLineEdit*>(QStringLiteral("celleditor"));
        QVERIFY(box);
        if (byF2) {
            box->selectAll();
            QTest::keyClicks(box, text);
        } else {
            QTest::keyClicks(box, text.mid(1));
        }
        QTest::keyClick(box, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(table->hasFocus()); // the arrows go on from the edited cell
    };
    const qint64 capsAt = recordOffset(RecordKind::Player, 1) + offsetof(PlayerRecord, caps);
    const qint64 lastAt = recordOffset(RecordKind::Player, 2) + offsetof(PlayerRecord, lastname);

    edit(1, "Caps", QStringLiteral("77"), true);
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(';')));
    QByteArray expected = before;
    expected[capsAt] = char(77);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QCOMPARE(cell(browser, 1, "Caps"), QStringLiteral("77"));

    edit(2, "Last Name", QStringLiteral("Jørn"), false);
    expected.replace(lastAt, 6, QByteArray("J\xf8rn\0\0", 6));
    QCOMPARE(fileBytes(run.data.players()), expected);

    // A value the field can not hold: the screen's message, nothing written, and the cell's
    // editor open again with the typed text to correct; Escape then drops it.
    table->setCurrentIndex(browser->model()->index(1, columnCaptioned(RecordKind::Player, "Caps")));
    QTest::keyClick(table, Qt::Key_F2);
    auto* box = table->findChild<QLineEdit*>(QStringLiteral("celleditor"));
    QVERIFY(box);
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("256"));
    QTest::keyClick(box, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(run.program.messages.texts,
             QStringList{QStringLiteral("Caps: \"256\" is not a whole number from 0 to 255. "
                                        "Nothing was saved.")});
    QCOMPARE(fileBytes(run.data.players()), expected);
    box = qobject_cast<QLineEdit*>(table->indexWidget(table->currentIndex()));
    QVERIFY(box && box->isVisible());
    QCOMPARE(box->text(), QStringLiteral("256"));
    QCOMPARE(table->currentIndex().row(), 1);
    QTest::keyClick(box, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(cell(browser, 1, "Caps"), QStringLiteral("77"));
    QCOMPARE(fileBytes(run.data.players()), expected);

    // Space toggles a check box; record and team columns do not edit.
    const int keeper = columnCaptioned(RecordKind::Player, "Goalkeeper");
    table->setCurrentIndex(browser->model()->index(0, keeper));
    QTest::keyClick(table, Qt::Key_Space);
    QCoreApplication::processEvents();
    QCOMPARE(browser->model()->index(0, keeper).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(browser->changesMade().size(), std::size_t(3));
    QVERIFY(!(browser->model()->flags(browser->model()->index(0, 0)) & Qt::ItemIsEditable));
    QVERIFY(!(browser->model()->flags(
                  browser->model()->index(0, columnCaptioned(RecordKind::Player, "Team"))) &
              Qt::ItemIsEditable));

    // Ctrl+Z three times asks and undoes each change made here, newest first; a fourth has none.
    run.program.messages.texts.clear();
    messages::setAnswer(true);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(browser, Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::processEvents();
    }
    messages::setAnswer(false);
    QCOMPARE(run.program.messages.texts.size(), 3);
    QVERIFY2(run.program.messages.texts[0].startsWith(QStringLiteral("Undo the last change of ")) &&
                 run.program.messages.texts[0].contains(QStringLiteral("Edit cell")),
             qPrintable(run.program.messages.texts[0]));
    QCOMPARE(fileBytes(run.data.players()), before);
    QCOMPARE(cell(browser, 1, "Caps"), QStringLiteral("100"));
    QTest::keyClick(browser, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(run.program.messages.texts.last().startsWith(QStringLiteral("No change made")));
}

// A text pasted into a cell that is longer than its field is not cut: Enter gives the screen's
// message and writes nothing. An open edit is written by Enter (or a move to another cell), not
// when the focus leaves the table for another control or another window: it is dropped then.
void WindowTest::cellEditIsWrittenByEnterOnly() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    browser->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(browser));
    QTableView* table = browser->table();
    const auto openEditor = [&](int row, const std::string& caption) -> QLineEdit* {
        table->setCurrentIndex(
            browser->model()->index(row, columnCaptioned(RecordKind::Player, caption)));
        table->setFocus();
        QTest::keyClick(table, Qt::Key_F2);
        auto* box = table->findChild<QLineEdit*>(QStringLiteral("celleditor"));
        if (box) {
            box->selectAll();
        }
        return box;
    };

    const QString tooLong = QStringLiteral("Bartholomew-Maximilian Alexander"); // 32 characters
    QGuiApplication::clipboard()->setText(tooLong);
    QLineEdit* box = openEditor(1, "First Name");
    QVERIFY(box);
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box->text(), tooLong);
    QTest::keyClick(box, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(run.program.messages.texts,
             QStringList{QStringLiteral("First Name: \"%1\" is longer than 30 characters (it "
                                        "has 32). Nothing was saved.")
                             .arg(tooLong)});
    QCOMPARE(fileBytes(run.data.players()), before);
    box = qobject_cast<QLineEdit*>(table->indexWidget(table->currentIndex()));
    QVERIFY(box);
    QTest::keyClick(box, Qt::Key_Escape);
    QCoreApplication::processEvents();
    run.program.messages.texts.clear();

    // Typed, then the focus goes to the quick text box, or to another window: nothing written.
    for (const bool otherWindow : {false, true}) {
        box = openEditor(1, "Caps");
        QVERIFY(box);
        QTest::keyClicks(box, QStringLiteral("55"));
        if (otherWindow) {
            run.window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(run.window));
        } else {
            browser->findChild<QLineEdit*>(QStringLiteral("quicktext"))->setFocus();
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!table->indexWidget(table->currentIndex()));
        QCOMPARE(fileBytes(run.data.players()), before);
        QCOMPARE(cell(browser, 1, "Caps"), QStringLiteral("100"));
        browser->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(browser));
    }
    QCOMPARE(run.program.messages.texts, QStringList());
    QVERIFY(browser->changesMade().empty());

    // A move to another cell writes it, as Enter does.
    box = openEditor(1, "Caps");
    QVERIFY(box);
    QTest::keyClicks(box, QStringLiteral("56"));
    QTest::keyClick(box, Qt::Key_Tab);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(cell(browser, 1, "Caps"), QStringLiteral("56"));
    QCOMPARE(browser->changesMade().size(), std::size_t(1));
}

void WindowTest::cellEditAsksBeforeOverwriting_data() {
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

// Another program changed the record after its row was read: the edit says what changed and
// writes only when the user says so.
void WindowTest::cellEditAsksBeforeOverwriting() {
    QFETCH(bool, overwrite);
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QCOMPARE(cell(browser, 3, "Caps"), QStringLiteral("0"));
    const std::vector<std::uint8_t> shown = browser->model()->recordBytes(3);
    QByteArray changed = fileBytes(run.data.players());
    const qint64 firstAt = recordOffset(RecordKind::Player, 3) + offsetof(PlayerRecord, firstname);
    changed.replace(firstAt, 5, QByteArray("Other", 5));
    QVERIFY(writeFileBytes(run.data.players(), changed));

    messages::setAnswer(overwrite);
    const bool written =
        browser->editCell(3, columnCaptioned(RecordKind::Player, "Caps"), "5", shown);
    messages::setAnswer(false);
    QCOMPARE(written, overwrite);
    QVERIFY2(run.program.messages.texts.value(0).contains(
                 QStringLiteral("First Name: \"First3\" is now \"Other3\"")),
             qPrintable(run.program.messages.texts.join(';')));
    QByteArray expected = changed;
    if (overwrite) {
        // As a screen's save: the row's shown fields, with the edited one.
        expected.replace(firstAt, 5, QByteArray("First", 5));
        expected[recordOffset(RecordKind::Player, 3) + offsetof(PlayerRecord, caps)] = char(5);
    }
    QCOMPARE(fileBytes(run.data.players()), expected);
}

// The window keeps its file open from one edit to the next, and shows an edited cell in its row of
// a sorted table. Another program that puts a new file at the path (one record longer) gets the
// next edit, and the table then shows that file; the file it replaced is not written.
void WindowTest::cellEditsFollowTheFileAtThePath() {
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Last Name");
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{2, 5, 1, 0, 3, 4}));
    const int caps = columnCaptioned(RecordKind::Player, "Caps");
    const auto capsAt = [](std::int64_t number) {
        return recordOffset(RecordKind::Player, number) + qint64(offsetof(PlayerRecord, caps));
    };
    QVERIFY(browser->editCell(1, caps, "77", browser->model()->recordBytes(1)));
    QCOMPARE(cell(browser, 2, "Caps"), QStringLiteral("77"));
    QCOMPARE(cell(browser, 3, "Caps"), QStringLiteral("9"));

    const QByteArray edited = fileBytes(run.data.players());
    const std::filesystem::path dataPath = run.data.players().toStdString();
    const std::filesystem::path old = run.data.dir.filePath("players.old").toStdString();
    std::filesystem::create_hard_link(dataPath, old);
    std::vector<PlayerRecord> longer = players();
    longer[1].caps = 77;
    longer.push_back(samplePlayers(7)[6]);
    setText(longer.back().lastname, "Young");
    const QByteArray replacement = dataFile(longer, 0);
    QVERIFY(writeFileBytes(run.data.dir.filePath("players.new"), replacement));
    // Put in its place as a program that saves whole files does (a rename over it).
    QCOMPARE(platform::replaceFile(run.data.dir.filePath("players.new").toStdString(),
                                   dataPath.string()),
             0);

    QVERIFY(browser->editCell(4, caps, "5", browser->model()->recordBytes(4)));
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(';')));
    QByteArray expected = replacement;
    expected[capsAt(4)] = char(5);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QCOMPARE(fileBytes(QString::fromStdString(old.string())), edited);
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{2, 5, 1, 0, 3, 6, 4}));
    QCOMPARE(cell(browser, 6, "Caps"), QStringLiteral("5"));
}

// "Change N Records..." over the rows a filter keeps: the preview names what changes and what
// would be refused; a refused value writes nothing, an accepted one writes every row as one
// change, which Ctrl+Z takes back.
void WindowTest::changeOfTheRowsShownIsAllOrNothing() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    browser->addCondition({columnCaptioned(RecordKind::Player, "Caps"), Compare::Less, 50});
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{0, 2, 3, 4}));
    auto* button = browser->findChild<QPushButton*>(QStringLiteral("changerecords"));
    QCOMPARE(button->text(), QStringLiteral("C&hange 4 Records..."));
    QTest::mouseClick(button, Qt::LeftButton);
    const QPointer<ChangeRecordsDialog> dialog = browser->findChild<ChangeRecordsDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    dialog->column()->setCurrentIndex(dialog->column()->findData(QStringLiteral("caps")));
    const auto press = [&](const char* name) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
        QCoreApplication::processEvents();
    };

    // 10 + 246 does not fit a byte: the preview says so, and Change writes nothing.
    dialog->valueBox()->setText(QStringLiteral("+246"));
    press("changepreview");
    const QString refusedPreview = dialog->previewText()->toPlainText();
    QVERIFY2(refusedPreview.startsWith(QStringLiteral("3 of 4 records change")) &&
                 refusedPreview.contains(QStringLiteral("Record 2, Caps: \"256\" "
                                                        "(10 + 246)")),
             qPrintable(refusedPreview));
    press("changeapply");
    QCOMPARE(run.program.messages.texts,
             QStringList{QStringLiteral("1 record can not take the value. Nothing was changed.")});
    QCOMPARE(fileBytes(run.data.players()), before);
    QVERIFY(dialog->isVisible());

    // Enter in the value box shows the preview and writes nothing.
    dialog->valueBox()->setText(QStringLiteral("+5"));
    QTest::keyClick(dialog->valueBox(), Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(fileBytes(run.data.players()), before);
    QVERIFY(dialog->isVisible());
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY2(dialog->previewText()->toPlainText().startsWith(
                 QStringLiteral("4 of 4 records change; 0 already hold the value.\n"
                                "Record 0: Caps: 9 \u2192 14")),
             qPrintable(dialog->previewText()->toPlainText()));
    press("changeapply");
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY(!dialog || !dialog->isVisible());
    QByteArray expected = before;
    for (int n : {0, 2, 3, 4}) {
        const qint64 at = recordOffset(RecordKind::Player, n) + offsetof(PlayerRecord, caps);
        expected[at] = char(quint8(expected[at]) + 5);
    }
    QCOMPARE(fileBytes(run.data.players()), expected);
    QCOMPARE(browser->changesMade().size(), std::size_t(1));
    QCOMPARE(cell(browser, 0, "Caps"), QStringLiteral("14"));

    browser->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(browser));
    messages::setAnswer(true);
    QTest::keyClick(browser, Qt::Key_Z, Qt::ControlModifier);
    messages::setAnswer(false);
    QCOMPARE(fileBytes(run.data.players()), before);
}

// Another program writes a record of the rows shown after Change N Records read them, while the
// change is being kept in the history: the change is refused as a conflict, nothing of it is
// written, and the other program's bytes stay.
void WindowTest::changeOfRowsKeepsAnotherProgramsWrite() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(settle(browser));
    const QPointer<ChangeRecordsDialog> dialog =
        changeDialog(browser, "goals", QStringLiteral("77"));
    QVERIFY(dialog && dialog->isVisible());

    testsupport::OtherWriter other;
    other.dataPath = run.data.players().toStdString();
    other.offset = recordOffset(RecordKind::Player, 2) + offsetof(PlayerRecord, lastname);
    other.bytes = std::string("Outsider\0", 9);
    QByteArray expected = before;
    expected.replace(other.offset, qsizetype(other.bytes.size()),
                     QByteArray::fromStdString(other.bytes));
    {
        testsupport::FileIoInUse use(&other);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("changeapply")),
                          Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QVERIFY2(other.wrote, qPrintable(run.program.messages.texts.join(QLatin1Char('\n'))));
    QCOMPARE(fileBytes(run.data.players()), expected);
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY2(run.program.messages.texts.front().contains(QStringLiteral("Another program has "
                                                                        "changed")) &&
                 run.program.messages.texts.front().contains(QStringLiteral("record 2")),
             qPrintable(run.program.messages.texts.front()));
    QVERIFY(browser->changesMade().empty());
}

// A change of record 1 cut off half way by a crash: the browser opened on the file puts it back
// before it shows a row, and says so; the rows, the export and a comparison read the old bytes.
void WindowTest::openingAfterACrashPutsTheChangeBackFirst() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    PlayerRecord torn = players()[1];
    setText(torn.firstname, "Torn");
    torn.caps = 33;
    const QByteArray tornBytes = recordBytes(torn);
    QVERIFY(leaveChangeUnfinished(run.data.players().toStdString(), RecordKind::Player, 1,
                                  std::vector<std::uint8_t>(tornBytes.begin(), tornBytes.end()),
                                  60));
    QVERIFY(fileBytes(run.data.players()) != before);

    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(browser);
    QCOMPARE(fileBytes(run.data.players()), before);
    QCOMPARE(run.program.messages.texts.size(), 1);
    QVERIFY2(run.program.messages.texts.front().contains(QStringLiteral("was not finished")) &&
                 run.program.messages.texts.front().contains(QStringLiteral("record 1")),
             qPrintable(run.program.messages.texts.front()));
    QCOMPARE(cell(browser, 1, "First Name"), QStringLiteral("First1"));
    QCOMPARE(cell(browser, 1, "Caps"), QStringLiteral("100"));
}

// The Change History window reads the histories again now and then (a timer, a file watcher),
// and the progress of a large Change N Records lets such events run: a reading while the change
// holds the history must not wait for it (it waited for ever, and the data file stayed half
// written). Here the window reads again just as the change's entry is flushed.
void WindowTest::changeWithTheHistoryWindowOpenFinishes() {
    Running run;
    run.data.write(samplePlayers(20000));
    QAction* showHistory = run.window->findChild<QAction*>(QStringLiteral("changehistory"));
    QVERIFY(showHistory);
    showHistory->trigger();
    const QPointer<HistoryWindow> history = run.window->findChild<HistoryWindow*>();
    QVERIFY(history);
    auto* list = history->findChild<QTreeWidget*>(QStringLiteral("historylist"));
    QVERIFY(list);
    const int listed = list->topLevelItemCount();
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(settle(browser));
    const QPointer<ChangeRecordsDialog> dialog =
        changeDialog(browser, "goals", QStringLiteral("77"));
    QVERIFY(dialog && dialog->isVisible());

    struct ReadingWhileFlushed : platform::FileIo {
        QPointer<HistoryWindow> window;
        int reads = 0;
        int fdatasync(platform::FileHandle fd) override {
            const auto info = platform::fileInfo(fd);
            if (window && info && info->size > 1 << 20 && reads == 0) {
                ++reads;
                window->refresh();
            }
            return FileIo::fdatasync(fd);
        }
    } reading;
    reading.window = history;
    {
        testsupport::FileIoInUse use(&reading);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("changeapply")),
                          Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QCOMPARE(reading.reads, 1);
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(QLatin1Char('\n'))));
    QCOMPARE(browser->changesMade().size(), std::size_t(1));
    const QByteArray after = fileBytes(run.data.players());
    for (const int n : {0, 19999}) {
        QCOMPARE(
            int(quint8(after[recordOffset(RecordKind::Player, n) + offsetof(PlayerRecord, goals)])),
            77);
    }
    // Once the change is done, the window lists it.
    QTRY_COMPARE(list->topLevelItemCount(), listed + 1);
}

// Change N Records opens on the first column a screen lets the user change, not on the id; new
// ids that records would then share are counted in the preview and asked about before writing.
void WindowTest::changeOfIdsSaysHowManyWouldBeShared() {
    Running run;
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(settle(browser));
    const QPointer<ChangeRecordsDialog> dialog = browser->showChangeDialog();
    QCOMPARE(dialog->fieldName(), QStringLiteral("firstname"));
    dialog->column()->setCurrentIndex(dialog->column()->findData(QStringLiteral("Playerid")));
    const auto press = [&](const char* name) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(name)), Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    const QString shared =
        QStringLiteral("6 records would then share their Player Id. with another record.");

    dialog->valueBox()->setText(QStringLiteral("5"));
    press("changepreview");
    QVERIFY2(dialog->previewText()->toPlainText().endsWith(shared),
             qPrintable(dialog->previewText()->toPlainText()));
    messages::setAnswer(false);
    press("changeapply");
    QCOMPARE(run.program.messages.texts,
             QStringList{shared + QStringLiteral(" Change them all the same?")});
    QCOMPARE(fileBytes(run.data.players()), before);

    // A number's +N that is no number: the field named by its caption, as a cell edit names it.
    run.program.messages.texts.clear();
    dialog->valueBox()->setText(QStringLiteral("+x"));
    press("changepreview");
    QCOMPARE(run.program.messages.texts,
             QStringList{QStringLiteral("Player Id.: \"+x\" takes +N or -N (a whole number N) "
                                        "to add or take away.")});

    // Ids moved past every other one: none is shared, nothing is asked.
    run.program.messages.texts.clear();
    dialog->valueBox()->setText(QStringLiteral("+100000"));
    press("changeapply");
    QCOMPARE(run.program.messages.texts, QStringList{});
    QVERIFY(fileBytes(run.data.players()) != before);
    QCOMPARE(cell(browser, 0, "Player Id."),
             QString::number(composeFourBytes(players()[0].Playerid) + 100000));
}

void WindowTest::aLongCountDoesNotWidenTheWindow() {
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(settle(browser));
    browser->resize(browser->minimumSizeHint().width(), 500);
    QCoreApplication::processEvents();
    const int width = browser->width();
    auto* count = browser->findChild<QLabel*>(QStringLiteral("count"));
    // Longer than the window is wide.
    QString text = QStringLiteral("9,988,292 records differ; 1,234,567 differ only in bytes no "
                                  "column shows (not listed)");
    while (count->fontMetrics().horizontalAdvance(text) < 2 * width) {
        text += QStringLiteral(" and more");
    }
    count->setText(text);
    QCoreApplication::processEvents();
    QCOMPARE(browser->width(), width);
    QCOMPARE(browser->minimumSizeHint().width(), width);
    QVERIFY2(testing::cutTexts(count).isEmpty(),
             qPrintable(testing::cutTexts(count).join(QLatin1Char(';'))));
}

// "Compare With..." lists the records whose shown values differ from another directory's file
// (and those only it holds), marks the cells, and says how many differ only in bytes no column
// shows; the differences' CSV, imported, gives this file the other's shown values as one change.
void WindowTest::compareShowsTheDifferencesAndTakesThemOver() {
    Running run;
    QTemporaryDir otherDir;
    std::vector<PlayerRecord> other = players();
    other[1].caps = 101;
    setText(other[1].lastname, "Browne");
    other[4].goaltick = 2;
    other[5].firstname[20] = 'x'; // after the name's end: shows the same
    other.push_back(samplePlayer(6));
    QVERIFY(writeFileBytes(otherDir.filePath(QStringLiteral("players.db1")), dataFile(other)));

    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(browser->compareWith(QFile::encodeName(otherDir.path()).toStdString()));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{1, 4, 6}));
    QCOMPARE(label(browser, "count"),
             QStringLiteral("3 records differ (1 only in the other file); 1 differs only in "
                            "bytes no column shows (not listed)"));
    const auto marked = [&](int row, const std::string& caption) {
        return browser->model()
            ->index(row, columnCaptioned(RecordKind::Player, caption))
            .data(Qt::BackgroundRole)
            .isValid();
    };
    QVERIFY(marked(0, "Caps") && marked(0, "Last Name") && !marked(0, "First Name"));
    QVERIFY(marked(1, "Goalkeeper") && !marked(1, "Caps"));
    // The record only the other file holds: every cell, its zero and empty ones too.
    QCOMPARE(other[6].sweeptick, std::uint8_t(0));
    QVERIFY(marked(2, "First Name") && marked(2, "Sweeper") && marked(2, "Caps"));
    const QString tip = browser->model()
                            ->index(0, columnCaptioned(RecordKind::Player, "Last Name"))
                            .data(Qt::ToolTipRole)
                            .toString();
    QVERIFY2(tip.endsWith(QStringLiteral(": \"Browne\"")), qPrintable(tip));
    // The filter does not apply to the comparison's rows; End Comparison brings them back.
    auto* quick = browser->findChild<QLineEdit*>(QStringLiteral("quicktext"));
    QVERIFY(!quick->isEnabled());

    const QString csvPath = run.data.dir.filePath(QStringLiteral("differences.csv"));
    QVERIFY(browser->exportDifferences(csvPath));
    QVERIFY(run.program.messages.texts.isEmpty());
    QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("endcomparison")),
                      Qt::LeftButton);
    QVERIFY(settle(browser));
    QVERIFY(!browser->isComparing() && quick->isEnabled());
    QCOMPARE(shownRecords(browser).size(), std::size_t(6));
    {
        DataFile::Options options;
        options.history = run.program.state.history;
        auto data = DataFile::open(run.data.players().toStdString(), RecordKind::Player, options);
        QVERIFY(data);
        std::FILE* stream = std::fopen(csvPath.toStdString().c_str(), "rb");
        QVERIFY(stream);
        exchange::CsvReader csv(stream, "differences.csv");
        Result<exchange::ImportPlan> plan =
            exchange::planImport((*data)->reader(), RecordKind::Player, csv);
        std::fclose(stream);
        QVERIFY(plan && plan->refusals.empty());
        QCOMPARE(plan->change.writes.size(), std::size_t(3));
        QVERIFY((*data)->apply(plan->change));
    }
    const QByteArray mine = fileBytes(run.data.players());
    const QByteArray theirs = dataFile(other);
    QCOMPARE(mine.size(), theirs.size()); // record 6 was added over the cut-off tail
    for (int n = 0; n < 7; ++n) {
        const auto* a = reinterpret_cast<const std::uint8_t*>(mine.constData()) +
                        recordOffset(RecordKind::Player, n);
        const auto* b = reinterpret_cast<const std::uint8_t*>(theirs.constData()) +
                        recordOffset(RecordKind::Player, n);
        QCOMPARE(exchange::differingFields(RecordKind::Player, a, b), exchange::FieldMask(0));
    }
}

// While a sorted table is compared: a cell edited to the other file's value loses its mark at
// once (its row stays), and the window coming to the front, or an undo, makes the comparison
// again instead of ending it.
void WindowTest::comparisonFollowsChanges() {
    Running run;
    QTemporaryDir otherDir;
    std::vector<PlayerRecord> other = players();
    other[1].caps = 101;
    setText(other[3].lastname, "Smithe");
    other[5].caps = 7;
    QVERIFY(writeFileBytes(otherDir.filePath(QStringLiteral("players.db1")), dataFile(other)));

    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Last Name");
    QVERIFY(settle(browser));
    QVERIFY(browser->compareWith(QFile::encodeName(otherDir.path()).toStdString()));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{1, 3, 5}));
    const int caps = columnCaptioned(RecordKind::Player, "Caps");
    const auto marked = [&](int row) {
        return browser->model()->index(row, caps).data(Qt::BackgroundRole).isValid();
    };
    QVERIFY(marked(0) && !marked(1) && marked(2));
    browser->goToShownRow(2);

    QVERIFY(browser->editCell(1, caps, "101", browser->model()->recordBytes(1)));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{1, 3, 5}));
    QVERIFY(!marked(0) && marked(2));
    QCOMPARE(label(browser, "count"), QStringLiteral("2 records differ"));

    // In front again after a change: compared anew, still sorted by the comparison's rows, and
    // the current row stays on its record.
    browser->refresh();
    QVERIFY(settle(browser));
    QVERIFY(browser->isComparing());
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3, 5}));
    QCOMPARE(browser->currentShownRow(), 1);
    QVERIFY(browser->editCell(5, caps, "7", browser->model()->recordBytes(5)));
    QCOMPARE(label(browser, "count"), QStringLiteral("1 record differs"));

    messages::setAnswer(true);
    browser->undoLastChange();
    browser->undoLastChange();
    messages::setAnswer(false);
    QVERIFY(settle(browser));
    QVERIFY(browser->isComparing());
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{1, 3, 5}));
    QCOMPARE(label(browser, "count"), QStringLiteral("3 records differ"));
    // The two undo questions, and nothing else.
    QCOMPARE(run.program.messages.texts.size(), 2);
}

// The rows shown, filtered and sorted, in the command-line tool's format.
void WindowTest::exportWritesTheRowsShown() {
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Caps");
    QVERIFY(settle(browser));
    browser->addCondition({columnCaptioned(RecordKind::Player, "Caps"), Compare::Less, 50});
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3, 0, 4, 2}));
    const QString out = run.data.dir.filePath(QStringLiteral("shown.csv"));
    browser->exportTo(out);
    QVERIFY(settle(browser));
    QVERIFY(run.program.messages.texts.isEmpty());

    const QByteArray file = fileBytes(run.data.players());
    std::string expected;
    exchange::appendCsvHeader(expected, RecordKind::Player);
    for (std::int64_t n : {3, 0, 4, 2}) {
        const auto* at = reinterpret_cast<const std::uint8_t*>(file.constData()) +
                         recordOffset(RecordKind::Player, n);
        exchange::appendCsvRecord(expected, RecordKind::Player, n, {at, 215});
    }
    const QByteArray written = fileBytes(out);
    QCOMPARE(written, QByteArray::fromStdString(expected));
    QCOMPARE(written.count("\r\n"), 5);
    QVERIFY(written.contains("\r\n4,1004,First4,Zulu,Scotland,9,3,Team Long 1,"));
}

void WindowTest::hostileFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("count");
    QTest::newRow("empty") << QByteArray() << "0 of 0 records";
    QTest::newRow("shorter than the header") << QByteArray(600, 'h') << "0 of 0 records";
    QTest::newRow("partial last record") << dataFile(samplePlayers(3), 200) << "3 of 3 records";
    QTest::newRow("0xFF everywhere")
        << QByteArray(666 + 215 * 4 + 3, char(0xFF)) << "4 of 4 records";
}

// The window opens, shows what it can, sorts, filters, paints and exports without a crash.
void WindowTest::hostileFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, count);
    Running run;
    QVERIFY(writeFileBytes(run.data.players(), bytes));
    QVERIFY(writeFileBytes(run.data.teams(), QByteArray(5000, char(0xFF))));
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(browser);
    QCOMPARE(label(browser, "count"), count);
    browser->grab(); // paints every visible cell
    for (const std::string caption : {"Player Id.", "First Name", "Team", "Goalkeeper"}) {
        clickHeader(browser, caption);
        QVERIFY(settle(browser));
        QCOMPARE(label(browser, "count"), count);
        browser->grab();
    }
    Query query = browser->query();
    query.quickText = "\u00ff";
    browser->setQuery(query);
    QVERIFY(settle(browser));
    browser->exportTo(run.data.dir.filePath(QStringLiteral("out.csv")));
    QVERIFY(settle(browser));
    QVERIFY(run.program.messages.texts.isEmpty());
    QCOMPARE(fileBytes(run.data.dir.filePath(QStringLiteral("out.csv"))).count("\r\n"),
             browser->model()->rowCount() + 1);
}

void WindowTest::scrollsThroughEveryRow_data() {
    QTest::addColumn<bool>("sorted");
    QTest::newRow("file's order") << false;
    QTest::newRow("sorted, descending") << true;
}

// The table is given a window of the rows; the bar beside it, the keys and the wheel still reach
// every row, and the row opened is the record the table shows there.
void WindowTest::scrollsThroughEveryRow() {
    QFETCH(bool, sorted);
    Running run;
    constexpr int kRecords = 400;
    run.data.write(samplePlayers(kRecords));
    BrowserWindow* browser = run.browse(RecordKind::Player);
    QVERIFY(browser);
    browser->resize(800, 400);
    browser->setWindowRows(16);
    QVERIFY(settle(browser));
    if (sorted) {
        clickHeader(browser, "No.");
        QVERIFY(settle(browser));
    }
    auto recordOfShownRow = [&](std::int64_t row) { return sorted ? kRecords - 1 - row : row; };
    RosterModel* model = browser->model();
    QTableView* table = browser->table();
    QCOMPARE(model->shownRows(), kRecords);
    QVERIFY2(model->rowCount() < kRecords, "the table is given every row at once");
    // What the table shows at a point of its viewport, and that it is the shown row's record.
    auto recordAtTop = [&] { return model->recordAt(table->rowAt(0)); };

    // The bar: its end shows the last rows, anywhere shows the rows from its value on.
    QScrollBar* bar = browser->rowScroll();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    QCOMPARE(model->recordAt(table->rowAt(table->viewport()->height() - 2)),
             recordOfShownRow(kRecords - 1));
    for (int value : {250, 3, 199, 0}) {
        bar->setValue(value);
        QCOMPARE(browser->topShownRow(), value);
        QCOMPARE(recordAtTop(), recordOfShownRow(value));
    }

    // The keys move the current row past the window's edges and back.
    table->setFocus();
    browser->goToShownRow(0);
    for (int i = 0; i < 120; ++i) {
        QTest::keyClick(table, Qt::Key_Down);
        QCoreApplication::processEvents();
    }
    QCOMPARE(browser->currentShownRow(), 120);
    QCOMPARE(model->recordAt(table->currentIndex().row()), recordOfShownRow(120));
    QVERIFY(model->windowStart() > 0);
    QCOMPARE(bar->value(), browser->topShownRow());
    QTest::keyClick(table, Qt::Key_PageUp);
    QCoreApplication::processEvents();
    QVERIFY(browser->currentShownRow() < 120);
    QCOMPARE(model->recordAt(table->currentIndex().row()),
             recordOfShownRow(browser->currentShownRow()));
    // Ctrl+End and Ctrl+Home keep the column.
    const int column = table->currentIndex().column() + 3;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(table, Qt::Key_Right);
    }
    QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(browser->currentShownRow(), kRecords - 1);
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(table->currentIndex().column(), column);

    // The current row keeps its record while the bar takes the window elsewhere and back.
    bar->setValue(0);
    QVERIFY(!table->currentIndex().isValid());
    const int nearEnd = kRecords - 2 * bar->pageStep(); // the last row in the window, not shown
    bar->setValue(nearEnd);
    QCOMPARE(browser->topShownRow(), nearEnd);
    QCOMPARE(model->recordAt(table->currentIndex().row()), recordOfShownRow(kRecords - 1));
    bar->setValue(bar->maximum());

    // Enter opens the record of the current row.
    QSignalSpy opened(browser, &BrowserWindow::openRecordRequested);
    QTest::keyClick(table, Qt::Key_Up);
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0][1].value<std::int32_t>(), recordOfShownRow(kRecords - 2));

    // The wheel over the rows scrolls them.
    browser->raise();
    bar->setValue(0);
    const QPoint at = table->viewport()->rect().center();
    QWheelEvent wheel(at, table->viewport()->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table->viewport(), &wheel);
    QCoreApplication::processEvents();
    QVERIFY(browser->topShownRow() > 0);
    QCOMPARE(bar->value(), browser->topShownRow());
    QCOMPARE(recordAtTop(), recordOfShownRow(browser->topShownRow()));

    // Ctrl+Home: the first row.
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(browser->currentShownRow(), 0);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(recordAtTop(), recordOfShownRow(0));
}

namespace {

#ifndef Q_OS_WIN
// A FIFO in place of a file holds whoever opens it for reading until a writer comes: here, the
// browser's workers. release() lets them go (their reads then fail) and keeps it so until the end.
struct HeldOpen {
    QByteArray path;
    int fd = -1;
    explicit HeldOpen(const QString& file) : path(QFile::encodeName(file)) {
        QFile::remove(file);
        if (::mkfifo(path.constData(), 0600) != 0) {
            qFatal("no FIFO at %s", path.constData());
        }
    }
    void release() {
        if (fd < 0) {
            fd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
        }
    }
    ~HeldOpen() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

#endif

} // namespace

// A sort that takes long shows the progress bar with Cancel; Cancel keeps the rows shown before.
void WindowTest::progressAndCancel() {
#ifdef Q_OS_WIN
    QSKIP("holds a read open with a FIFO in place of the teams file, which Windows does not have");
#else
    Running run;
    HeldOpen teams(run.data.teams()); // the sort by team waits for the teams file
    BrowserWindow browser(RecordKind::Player,
                          QFile::encodeName(run.data.dir.path() + "/").toStdString());
    struct ReleaseFirst {
        HeldOpen& held;
        ~ReleaseFirst() { held.release(); } // before the window waits for its workers
    } releaseFirst{teams};
    browser.setProgressDelay(0);
    browser.show();
    const auto before = shownRecords(&browser);
    QCOMPARE(before, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));

    clickHeader(&browser, "Team");
    auto* panel = browser.findChild<QWidget*>(QStringLiteral("progresspanel"));
    QTRY_VERIFY(panel->isVisible());
    QVERIFY(browser.isBusy());
    QVERIFY(browser.findChild<QProgressBar*>(QStringLiteral("progress"))->isVisible());
    QTest::mouseClick(browser.findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
    teams.release();
    QVERIFY(settle(&browser));
    QVERIFY(!panel->isVisible());
    QCOMPARE(shownRecords(&browser), before);
    QCOMPARE(browser.query().sortColumn, 0);
    QCOMPARE(browser.table()->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(label(&browser, "count"), QStringLiteral("6 of 6 records"));
    QVERIFY(run.program.messages.texts.isEmpty());
#endif
}

// A large result is let go as soon as another sort starts, before the new one is made: the
// program never holds two of them.
void WindowTest::resortLetsGoOfTheRowsShown() {
    Running run;
    BrowserWindow* browser = run.browse(RecordKind::Player);
    browser->setLargeResult(1); // every result is large here
    clickHeader(browser, "Caps");
    QVERIFY(settle(browser));
    std::weak_ptr<const RowNumbers> shown = browser->model()->rows();
    QVERIFY(!shown.expired());

    clickHeader(browser, "Last Name");
    // Nothing holds the rows shown before, neither the window nor the new sort.
    QVERIFY(shown.expired());
    QVERIFY(browser->rowsLetGo());
    QCOMPARE(browser->model()->shownRows(), 0);
    QVERIFY(settle(browser));
    QVERIFY(!browser->rowsLetGo());
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{2, 5, 1, 0, 3, 4}));
    QCOMPARE(label(browser, "count"), QStringLiteral("6 of 6 records"));

    // A second click before the first sort is done: its outcome is the last click's.
    shown = browser->model()->rows();
    clickHeader(browser, "Caps");
    clickHeader(browser, "Caps");
    QVERIFY(shown.expired());
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{5, 1, 2, 0, 4, 3}));
    QCOMPARE(browser->table()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // A small result stays on the screen until the next one is ready.
    browser->setLargeResult(1000);
    shown = browser->model()->rows();
    clickHeader(browser, "Last Name");
    QVERIFY(!shown.expired());
    QVERIFY(!browser->rowsLetGo());
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{2, 5, 1, 0, 3, 4}));
}

// Cancel of a sort that let go of the rows shown before makes them again; a cancel of that too
// leaves the file's order.
void WindowTest::cancelBringsBackRowsLetGo() {
#ifdef Q_OS_WIN
    QSKIP("holds a read open with a FIFO in place of the teams file, which Windows does not have");
#else
    Running run;
    HeldOpen teams(run.data.teams()); // the sort by team waits for the teams file
    BrowserWindow browser(RecordKind::Player,
                          QFile::encodeName(run.data.dir.path() + "/").toStdString());
    struct ReleaseFirst {
        HeldOpen& held;
        ~ReleaseFirst() { held.release(); }
    } releaseFirst{teams};
    browser.setProgressDelay(0);
    browser.setLargeResult(1);
    browser.show();
    clickHeader(&browser, "Caps");
    QTRY_VERIFY(browser.query().sortColumn == columnCaptioned(RecordKind::Player, "Caps"));
    const auto sorted = shownRecords(&browser);
    QCOMPARE(sorted, (std::vector<std::int64_t>{3, 0, 4, 2, 1, 5}));

    clickHeader(&browser, "Team");
    QVERIFY(browser.rowsLetGo());
    auto* panel = browser.findChild<QWidget*>(QStringLiteral("progresspanel"));
    QTRY_VERIFY(panel->isVisible());
    QCOMPARE(label(&browser, "count"), QStringLiteral("\u2026 of 6 records"));
    QTest::mouseClick(browser.findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
    teams.release();
    QVERIFY(settle(&browser));
    QCOMPARE(shownRecords(&browser), sorted);
    QCOMPARE(browser.query().sortColumn, columnCaptioned(RecordKind::Player, "Caps"));
    QCOMPARE(browser.table()->horizontalHeader()->sortIndicatorSection(),
             columnCaptioned(RecordKind::Player, "Caps"));
    QCOMPARE(label(&browser, "count"), QStringLiteral("6 of 6 records"));
    QVERIFY(!browser.rowsLetGo());
    QVERIFY(run.program.messages.texts.isEmpty());
#endif
}

// Closing the browser lets go of everything it read: its rows and the teams.
void WindowTest::closingGivesBackTheData() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(liveBuffers(), std::size_t(0));
    Running run;
    QPointer<BrowserWindow> browser = run.browse(RecordKind::Player);
    clickHeader(browser, "Last Name");
    QVERIFY(settle(browser));
    QVERIFY(browser->model()->rows());
    QVERIFY(liveBuffers() > 0);
    QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("close")), Qt::LeftButton);
    QTRY_VERIFY(browser.isNull());
    QVERIFY(!run.program.shell.browser(RecordKind::Player));
    QCOMPARE(liveBuffers(), std::size_t(0));
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
