// The Change History window: what it lists after saves of the editor screens, Undo of the selected
// change (asking first when the record was changed since), the number of changes kept and Clear
// History. Each test has a history folder of its own.

#include "history/historytesting.h"
#include "history/historywindow.h"
#include "shell/mainwindow.h"
#include "shell/shell.h"
#include "support/editorharness.h"
#include "support/fixtures.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <optional>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

enum Column { IdColumn, TimeColumn, FileColumn, RecordsColumn, NameColumn, ChangesColumn };

// Shows record `number`, puts `text` into the box `control` and saves.
void saveAt(EditorHarness& h, int number, const char* control, const QString& text) {
    h.go(number);
    h.type(control, text);
    h.save();
}

QStringList row(const QTreeWidget* list, int index) {
    QStringList texts;
    const QTreeWidgetItem* item = list->topLevelItem(index);
    for (int c = 0; item && c < item->columnCount(); ++c) {
        texts << item->text(c);
    }
    return texts;
}

QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

private slots:
    void init() {
        folder_.emplace();
        windowState_.history = HistoryOptions{};
    }
    void cleanup() {
        delete window_.data();
        folder_.reset();
    }

    void listsSavesNewestFirst_data();
    void listsSavesNewestFirst();
    void undoOfTheSelectedChangePutsTheBytesBack();
    void undoAsksWhenTheRecordChangedSince_data();
    void undoAsksWhenTheRecordChangedSince();
    void keepsTheLastChangesOnly();
    void clearEmptiesTheListAndKeepsTheFiles();
    void openedFromTheEditMenu();
    void undoOfAListThatIsOutOfDate();
    void damagedHistoryIsSaid();
    void limitShowsWhatIsKept();

private:
    // A window over the histories, with a program state of its own (as the main window's, while
    // no editor is open).
    HistoryWindow* openWindow() {
        delete window_.data();
        window_ = new HistoryWindow(windowState_);
        return window_;
    }
    QTreeWidget* list() const { return window_->findChild<QTreeWidget*>("historylist"); }
    void click(const char* button) const {
        QTest::mouseClick(window_->findChild<QPushButton*>(button), Qt::LeftButton);
    }

    std::optional<OwnHistoryFolder> folder_;
    AppState windowState_;
    QPointer<HistoryWindow> window_;
};

void TestHistoryWindow::listsSavesNewestFirst_data() {
    QTest::addColumn<bool>("players");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("changes");
    QTest::newRow("player caps") << true << "caps"
                                 << "4"
                                 << "First3 Last3"
                                 << "Save — Caps: 3 → 4";
    QTest::newRow("player name") << true << "firstname"
                                 << "Zoë"
                                 << "Zoë Last3"
                                 << "Save — First Name: \"First3\" → \"Zoë\"";
    QTest::newRow("team name") << false << "lteamname"
                               << "Rovers"
                               << "Rovers"
                               << "Save — Team Name (long): \"Team Long 3\" → \"Rovers\"";
}

// Two saves, record 1 and then record 3: the window lists record 3's first, with the time, the
// file, the record, the name it has now and the field with its old and new text.
void TestHistoryWindow::listsSavesNewestFirst() {
    QFETCH(bool, players);
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, changes);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The files stay while the window lists their changes: the name a record has now is read
    // from its file.
    std::unique_ptr<EditorHarness> files;
    if (players) {
        files = std::make_unique<EditorHarness>("players.db1", dataFile(samplePlayers(5)));
        saveAt(*files, 1, "caps", "9");
    } else {
        files = std::make_unique<EditorHarness>("tmdata.db1", dataFile(sampleTeams(5)));
        saveAt(*files, 1, "lteamname", "Town");
    }
    EditorHarness& h = *files;
    saveAt(h, 3, qPrintable(control), text);
    QCOMPARE(h.warnings, QStringList());
    const QString path = QDir::toNativeSeparators(canonical(h.path));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    Dialogue dialogue;
    openWindow();
    QCOMPARE(list()->topLevelItemCount(), 2);
    const QStringList newest = row(list(), 0);
    QCOMPARE(newest.mid(FileColumn), (QStringList{path, "3", name, changes}));
    QCOMPARE(row(list(), 1).at(RecordsColumn), QStringLiteral("1"));
    QCOMPARE(newest.at(IdColumn), QStringLiteral("#2"));
    QCOMPARE(row(list(), 1).at(IdColumn), QStringLiteral("#1"));
    for (int i = 0; i < 2; ++i) {
        const QDateTime time = QDateTime::fromString(row(list(), i).at(TimeColumn),
                                                     QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY2(time >= before && time <= after, qPrintable(row(list(), i).at(TimeColumn)));
    }
    QCOMPARE(list()->currentItem(), list()->topLevelItem(0));
    QVERIFY(window_->findChild<QPushButton*>("undobutton")->isEnabled());
    // Shown, every column but the last is as wide as its texts.
    window_->show();
    for (int c = TimeColumn; c < ChangesColumn; ++c) {
        QVERIFY2(list()->columnWidth(c) >= list()->fontMetrics().horizontalAdvance(newest.at(c)),
                 qPrintable(newest.at(c)));
    }
    QCOMPARE(dialogue.said.size(), 0);
}

// Undo asks, naming the change; No writes nothing, Yes puts the old bytes back and adds the undo
// as the newest change, which can itself be undone.
void TestHistoryWindow::undoOfTheSelectedChangePutsTheBytesBack() {
    const QByteArray original = dataFile(samplePlayers(5));
    EditorHarness h("players.db1", original);
    saveAt(h, 3, "caps", "4");
    const QByteArray saved = h.bytes();
    const QString path = h.path;
    QVERIFY(saved != original);
    Dialogue dialogue;
    openWindow();
    dialogue.answers = {false};
    click("undobutton");
    QCOMPARE(dialogue.questions.size(), 1);
    QVERIFY2(
        dialogue.questions.front().contains(QStringLiteral("Record 3 First3 Last3: Caps: 3 → 4")),
        qPrintable(dialogue.questions.front()));
    QCOMPARE(fileBytes(path), saved);
    QCOMPARE(list()->topLevelItemCount(), 1);

    dialogue.answers = {true};
    click("undobutton");
    QCOMPARE(dialogue.others, QStringList());
    QCOMPARE(fileBytes(path), original);
    QCOMPARE(list()->topLevelItemCount(), 2);
    QCOMPARE(row(list(), 0).at(ChangesColumn), QStringLiteral("Undo of #1: Save — Caps: 4 → 3"));
    QCOMPARE(row(list(), 0).at(RecordsColumn), QStringLiteral("3"));

    dialogue.answers = {true};
    click("undobutton");
    QCOMPARE(fileBytes(path), saved);
    QCOMPARE(list()->topLevelItemCount(), 3);
    QCOMPARE(dialogue.others, QStringList());
}

void TestHistoryWindow::undoAsksWhenTheRecordChangedSince_data() {
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("No leaves the file") << false;
    QTest::newRow("Yes overwrites") << true;
}

// Another program changed record 3 after the save: Undo says so and asks again; No leaves the
// file as the other program left it, Yes writes the old bytes of what the save changed over it
// (the other program's change of another field stays).
void TestHistoryWindow::undoAsksWhenTheRecordChangedSince() {
    QFETCH(bool, overwrite);
    const QByteArray original = dataFile(samplePlayers(5));
    EditorHarness h("players.db1", original);
    saveAt(h, 3, "caps", "4");
    QByteArray foreign = h.bytes();
    foreign[qsizetype(recordOffset(RecordKind::Player, 3) + 4)] = 'X'; // "First3" -> "Xirst3"
    QVERIFY(writeFileBytes(h.path, foreign));

    Dialogue dialogue;
    openWindow();
    dialogue.answers = {true, overwrite};
    click("undobutton");
    QCOMPARE(dialogue.questions.size(), 2);
    QVERIFY2(dialogue.questions.at(1).contains(QStringLiteral("record 3")),
             qPrintable(dialogue.questions.at(1)));
    QCOMPARE(dialogue.others, QStringList());
    QByteArray merged = original;
    merged[qsizetype(recordOffset(RecordKind::Player, 3) + 4)] = 'X';
    QCOMPARE(h.bytes(), overwrite ? merged : foreign);
    QCOMPARE(list()->topLevelItemCount(), overwrite ? 2 : 1);
}

// With the limit set to 3 in the window, later saves drop the oldest changes; the limit is
// remembered for the next start.
void TestHistoryWindow::keepsTheLastChangesOnly() {
    openWindow();
    auto* limit = window_->findChild<QSpinBox*>("historylimit");
    QCOMPARE(limit->value(), 10000);
    limit->setValue(3);
    QCOMPARE(windowState_.history.limit, std::size_t(3));
    QCOMPARE(storedHistoryLimit(10000), std::size_t(3));

    EditorHarness h("players.db1", dataFile(samplePlayers(2)));
    h.state().history.limit = storedHistoryLimit(10000);
    for (int caps = 10; caps < 16; ++caps) {
        saveAt(h, 1, "caps", QString::number(caps));
    }
    // Each save past the third drops the oldest change, and says so.
    QCOMPARE(h.warnings.size(), 3);
    QVERIFY2(h.warnings.front().contains(QStringLiteral("keeps the last 3 changes")) &&
                 h.warnings.front().contains(QStringLiteral("change #1 was dropped")),
             qPrintable(h.warnings.front()));
    window_->refresh();
    QCOMPARE(list()->topLevelItemCount(), 3);
    QCOMPARE(row(list(), 0).at(ChangesColumn), QStringLiteral("Save — Caps: 14 → 15"));
    QCOMPARE(row(list(), 2).at(ChangesColumn), QStringLiteral("Save — Caps: 12 → 13"));
    storeHistoryLimit(10000);
}

// Clear History asks; No keeps the list, Yes empties it. The data files keep their changes.
void TestHistoryWindow::clearEmptiesTheListAndKeepsTheFiles() {
    EditorHarness p("players.db1", dataFile(samplePlayers(3)));
    saveAt(p, 1, "caps", "7");
    EditorHarness t("tmdata.db1", dataFile(sampleTeams(3)));
    saveAt(t, 2, "lteamname", "Rovers");
    const QByteArray players = p.bytes();
    const QByteArray teams = t.bytes();

    Dialogue dialogue;
    openWindow();
    QCOMPARE(list()->topLevelItemCount(), 2);
    dialogue.answers = {false};
    click("clearbutton");
    QCOMPARE(list()->topLevelItemCount(), 2);
    dialogue.answers = {true};
    click("clearbutton");
    QCOMPARE(dialogue.questions.size(), 2);
    QCOMPARE(dialogue.others, QStringList());
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY(!window_->findChild<QPushButton*>("undobutton")->isEnabled());
    QVERIFY(!window_->findChild<QPushButton*>("clearbutton")->isEnabled());
    QCOMPARE(p.bytes(), players);
    QCOMPARE(t.bytes(), teams);
    // A new change starts a new history.
    saveAt(p, 2, "caps", "8");
    window_->refresh();
    QCOMPARE(list()->topLevelItemCount(), 1);
}

// Edit, Change History opens the window over the main window, which waits for it.
void TestHistoryWindow::openedFromTheEditMenu() {
    AppState state;
    Shell shell(state);
    MainWindow* main = shell.showMainWindow();
    QVERIFY(main);
    auto* action = main->findChild<QAction*>("changehistory");
    QVERIFY(action);
    QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Y")));
    action->trigger();
    auto* window = main->findChild<HistoryWindow*>("historywindow");
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowModality(), Qt::WindowModal);
    QCOMPARE(window->windowTitle(), QStringLiteral("Change History"));
    QTest::mouseClick(window->findChild<QPushButton*>("closebutton"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!main->findChild<HistoryWindow*>("historywindow"));
    main->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The list shows change #1 of record 1's first name; meanwhile another editor clears the history
// and another program changes record 3's caps. Undo of the listed row undoes nothing and says the
// list is out of date; the window reads the histories again on its own when they change.
void TestHistoryWindow::undoOfAListThatIsOutOfDate() {
    EditorHarness h("players.db1", dataFile(samplePlayers(5)));
    saveAt(h, 1, "firstname", "Annabel");
    Dialogue dialogue;
    openWindow();
    QCOMPARE(list()->topLevelItemCount(), 1);
    QVERIFY(row(list(), 0).at(ChangesColumn).contains(QStringLiteral("Annabel")));

    Result<std::unique_ptr<Journal>> other = Journal::forDataFile(h.path.toStdString());
    QVERIFY(other.has_value());
    QVERIFY((*other)->clear().ok());
    std::filesystem::remove((*other)->historyPath()); // as if removed by hand: ids begin again
    saveAt(h, 3, "caps", "40");
    const QByteArray bytes = h.bytes();

    dialogue.answers = {true};
    click("undobutton");
    QCOMPARE(fileBytes(h.path), bytes);
    QCOMPARE(dialogue.others.size(), 1);
    QVERIFY2(dialogue.others.front().contains(QStringLiteral("since the list was shown")),
             qPrintable(dialogue.others.front()));
    QCOMPARE(list()->topLevelItemCount(), 1);
    QVERIFY(row(list(), 0).at(ChangesColumn).contains(QStringLiteral("Caps")));

    // A save while the window is open shows up in it.
    saveAt(h, 2, "caps", "41");
    QTRY_COMPARE(list()->topLevelItemCount(), 2);
}

// A damaged entry in the middle of a history is said in the window, as the command-line tool says
// it; the entries around it are listed.
void TestHistoryWindow::damagedHistoryIsSaid() {
    EditorHarness h("players.db1", dataFile(samplePlayers(5)));
    saveAt(h, 1, "caps", "7");
    Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(h.path.toStdString());
    QVERIFY(journal.has_value());
    const QString historyPath = QString::fromStdString((*journal)->historyPath());
    const qsizetype firstEnd = fileBytes(historyPath).size();
    saveAt(h, 2, "caps", "8");
    saveAt(h, 3, "caps", "9");
    QByteArray history = fileBytes(historyPath);
    history[firstEnd + 30] = char(history[firstEnd + 30] ^ 0x10); // inside the second change
    QVERIFY(writeFileBytes(historyPath, history));

    Dialogue dialogue;
    openWindow();
    QCOMPARE(list()->topLevelItemCount(), 2);
    const QString summary = window_->findChild<QLabel*>("historysummary")->text();
    QVERIFY2(summary.contains(QStringLiteral("damaged")), qPrintable(summary));
}

// The number of changes kept: 0 is put right to 1 when the box is left, digits beyond the largest
// number are not taken, and the box shows what is kept.
void TestHistoryWindow::limitShowsWhatIsKept() {
    openWindow();
    window_->show();
    QApplication::setActiveWindow(window_);
    QVERIFY(QTest::qWaitForWindowActive(window_));
    auto* limit = window_->findChild<QSpinBox*>("historylimit");
    QVERIFY(limit->toolTip().contains(QStringLiteral("1 to")));
    for (const auto& [typed, kept] : std::vector<std::pair<QString, int>>{
             {QStringLiteral("0"), 1}, {QStringLiteral("99999999"), 999999}}) {
        limit->setFocus();
        limit->selectAll();
        QTest::keyClicks(limit, typed);
        QTest::keyClick(limit, Qt::Key_Tab);
        limit->clearFocus();
        QCOMPARE(limit->value(), kept);
        QCOMPARE(windowState_.history.limit, std::size_t(kept));
        QVERIFY2(limit->text().startsWith(QLocale().toString(kept)) ||
                     limit->text().startsWith(QString::number(kept)),
                 qPrintable(limit->text()));
    }
    storeHistoryLimit(10000);
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
