// The browser's Check, driven as a user would from the main window's Edit menu: the rows with
// findings, the cells at fault and their sentences, a row checked again after an edit, the
// mechanical fixes as one change of the history with one undo, and Cancel.

#include "browser/windowtesting.h"
#include "check/checker.h"
#include "exchange/compare.h"
#include "records/numbers.h"
#include "ui/messages.h"

#include <QComboBox>
#include <QMenu>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <cstddef>
#include <set>

using namespace velmaro;
using namespace velmaro::testing;
using browser::BrowserWindow;
using check::RuleId;

namespace {

// Teams 0..8 "Club n" in England, 7 a B team "Club 0 B"; players 0..9 at Club (n % 7), born on
// 03.07.1980 and 25 (the season is 2005): nothing to find. Each test breaks what it looks at.
struct World {
    std::vector<TeamRecord> teams;
    std::vector<PlayerRecord> players;

    World() {
        for (int n = 0; n < 9; ++n) {
            TeamRecord t = sampleTeam(n);
            setText(t.lteamname, "Club " + std::to_string(n));
            teams.push_back(t);
        }
        setText(teams[7].lteamname, "Club 0 B");
        teams[7].bteam = 1;
        teams[7].essential = 0;
        for (int n = 0; n < 10; ++n) {
            PlayerRecord p = samplePlayer(n);
            setText(p.club, "Club " + std::to_string(n % 7));
            players.push_back(p);
        }
    }
};

// The program at its main window over a data directory holding `world`.
struct Checking {
    DataDir data;
    Program program;
    MainWindow* window = nullptr;

    explicit Checking(const World& world) {
        data.write(world.players);
        data.write(world.teams);
        writeFile(settingsFile(), settingsRecord(QFile::encodeName(data.dir.path() + "/")));
        SplashScreen* splash = program.shell.start();
        QTest::mouseClick(splash->findChild<QPushButton*>(QStringLiteral("Command1")),
                          Qt::LeftButton);
        window = program.shell.mainWindow();
    }
    ~Checking() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
    }

    QString path(RecordKind kind) const {
        return kind == RecordKind::Player ? data.players() : data.teams();
    }

    // Edit, Check Data, Players... (or Teams...): the browser, once the check has shown its rows.
    BrowserWindow* check(RecordKind kind) {
        auto* menu = window->findChild<QMenu*>(QStringLiteral("checkdata"));
        if (!menu) {
            return nullptr;
        }
        menu->findChild<QAction*>(kind == RecordKind::Player ? QStringLiteral("checkplayers")
                                                             : QStringLiteral("checkteams"))
            ->trigger();
        BrowserWindow* browser = program.shell.browser(kind);
        if (browser) {
            settle(browser);
        }
        return browser;
    }
};

qint64 at(RecordKind kind, int record, std::size_t offset) {
    return recordOffset(kind, record) + qint64(offset);
}

// The text of the cell of shown row `row` under `caption` in the role `role`.
QString cellData(BrowserWindow* browser, int row, const std::string& caption,
                 int role = browser::RosterModel::TextRole) {
    return browser->model()
        ->index(row, columnCaptioned(browser->kind(), caption))
        .data(role)
        .toString();
}

QString findingText(BrowserWindow* browser, int row) {
    return browser->model()
        ->index(row, browser->model()->findingColumn())
        .data(browser::RosterModel::TextRole)
        .toString();
}

// The records that check::checkFiles finds something in, for one file.
std::set<std::int64_t> recordsWithFindings(const QString& players, const QString& teams,
                                           RecordKind kind) {
    auto p = exchange::ReadOnlySource::open(players.toStdString());
    auto t = exchange::ReadOnlySource::open(teams.toStdString());
    check::CollectFindings sink;
    check::CheckOptions options;
    options.rules = check::RuleSet::all().onlyOf(kind);
    if (!p || !t || !check::checkFiles(p->get(), t->get(), options, sink)) {
        return {};
    }
    std::set<std::int64_t> records;
    for (const check::Finding& finding : sink.findings) {
        records.insert(finding.record);
    }
    return records;
}

} // namespace

class CheckTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { messages::setAnswer(false); }

    // Planted flaws: the rows shown are the records with findings, each cell at fault marked with
    // its rule's sentence, no other cell; the Rule box shows one rule's records.
    void findingsOfPlantedFlaws();
    // The demo data with flaws of every rule: the rows shown are the records that the check of
    // the command-line tool finds something in, for both files.
    void demoDataFlawsAreTheRowsShown();
    // An edit in place is checked at once: the cell mended loses its mark, a new fault shows.
    void editChecksTheRowAgain();
    // Each mechanical fix: previewed, asked, written as one change of every record of the rule
    // and of nothing else; one undo gives back every byte. No answer writes nothing.
    void mechanicalFixIsOneChange_data();
    void mechanicalFixIsOneChange();
    // Cancel while the check runs: the rows, the columns, the buttons and the files as before.
    void cancelLeavesEverythingAsItWas();
    // End Check, and a sort, bring the query's rows back without the Finding column.
    void endingTheCheck();
};

void CheckTest::findingsOfPlantedFlaws() {
    World world;
    world.players[3].age = 40;                    // age-from-dob
    world.players[5].pace = 25;                   // skill-range
    setText(world.players[7].club, "Nowhere FC"); // club-without-team
    Checking run(world);
    const QByteArray before = fileBytes(run.data.players());
    BrowserWindow* browser = run.check(RecordKind::Player);
    QVERIFY(browser && browser->isChecking());
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(QLatin1Char('\n'))));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3, 5, 7}));
    QCOMPARE(label(browser, "count"), QStringLiteral("3 records with findings of 10"));
    QCOMPARE(browser->model()->headerData(browser->model()->findingColumn(), Qt::Horizontal),
             QVariant(QStringLiteral("Finding")));

    // Each row: its sentence in the Finding column, the cell at fault marked with it, and no
    // other cell marked.
    struct Expected {
        const char* caption;
        QString sentence;
    };
    const Expected expected[] = {
        {"Age", QStringLiteral("A player born in 1980 is 24 or 25 in the season 2005, not 40; "
                               "the game expects the age to fit the date of birth.")},
        {"Pace", QStringLiteral("Pace 25 is outside the game's scale of skills, 1 to 20.")},
        {"Club", QStringLiteral("No team's long name is \"Nowhere FC\"; the game expects a "
                                "player's club to be the long name of a team in tmdata.db1, or "
                                "\"Free Transfer\".")},
    };
    const int columns = browser->model()->columnCount();
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(findingText(browser, row), expected[row].sentence);
        const int fault = columnCaptioned(RecordKind::Player, expected[row].caption);
        for (int c = 0; c < columns; ++c) {
            if (c == browser->model()->findingColumn()) {
                continue;
            }
            const QModelIndex index = browser->model()->index(row, c);
            QCOMPARE(index.data(Qt::ToolTipRole).toString(),
                     c == fault ? expected[row].sentence : QString());
            QCOMPARE(index.data(Qt::BackgroundRole).isValid(), c == fault);
        }
    }
    // The Finding column stands beside the frozen columns.
    QCOMPARE(browser->table()->horizontalHeader()->visualIndex(browser->model()->findingColumn()),
             browser::frozenColumnsOf(RecordKind::Player));

    // One rule: only its records; the fix is offered only for a rule that has one.
    auto* fix = browser->findChild<QPushButton*>(QStringLiteral("fixfindings"));
    browser->chooseCheckRule(RuleId::SkillRange);
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{5}));
    QCOMPARE(label(browser, "count"),
             QStringLiteral("1 of 3 records with findings (skill-range) of 10"));
    QVERIFY(fix->isVisible() && !fix->isEnabled());
    browser->chooseCheckRule(RuleId::AgeFromDob);
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3}));
    QVERIFY(fix->isEnabled());
    auto* rules = browser->findChild<QComboBox*>(QStringLiteral("checkrule"));
    QCOMPARE(rules->count(), 4); // every rule, and the three that found something
    QCOMPARE(fileBytes(run.data.players()), before);
}

void CheckTest::demoDataFlawsAreTheRowsShown() {
    QTemporaryDir dir;
    QProcess tool;
    tool.start(QStringLiteral(VELMARO_DEMO_DATA_TOOL),
               {dir.path(), QStringLiteral("--players"), QStringLiteral("3000"),
                QStringLiteral("--teams"), QStringLiteral("600"), QStringLiteral("--flaws"),
                QStringLiteral("2")});
    QVERIFY(tool.waitForFinished(60000) && tool.exitCode() == 0);
    const QString players = dir.filePath(QStringLiteral("players.db1"));
    const QString teams = dir.filePath(QStringLiteral("tmdata.db1"));
    for (RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::set<std::int64_t> expected = recordsWithFindings(players, teams, kind);
        QVERIFY(expected.size() >= 10); // two flaws of each rule of the file, some in one record
        BrowserWindow browser(kind, QFile::encodeName(dir.path() + QLatin1Char('/')).toStdString());
        browser.setAttribute(Qt::WA_DeleteOnClose, false);
        QVERIFY(settle(&browser));
        browser.startCheck();
        QVERIFY(settle(&browser));
        const std::vector<std::int64_t> shown = shownRecords(&browser);
        QCOMPARE(std::set<std::int64_t>(shown.begin(), shown.end()), expected);
        QCOMPARE(shown.size(), expected.size());
        for (int row = 0; row < int(shown.size()); ++row) {
            QVERIFY(!findingText(&browser, row).isEmpty());
            QVERIFY(findingText(&browser, row) != QStringLiteral("No finding now."));
        }
    }
}

void CheckTest::editChecksTheRowAgain() {
    World world;
    world.players[3].age = 40;
    world.players[5].pace = 25;
    Checking run(world);
    BrowserWindow* browser = run.check(RecordKind::Player);
    QVERIFY(browser);
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3, 5}));
    const QByteArray before = fileBytes(run.data.players());
    const auto edit = [&](int row, const std::string& caption, const QString& text) {
        const QModelIndex index =
            browser->model()->index(row, columnCaptioned(RecordKind::Player, caption));
        browser->model()->setData(index, text); // the cell's editor closing with this text
        QCoreApplication::processEvents();      // the edit is written once the editor is gone
    };

    // The age mended: written, and the row says so at once (it stays, not to move under the
    // user's hands).
    edit(0, "Age", QStringLiteral("25"));
    QByteArray expected = before;
    expected[at(RecordKind::Player, 3, offsetof(PlayerRecord, age))] = char(25);
    QCOMPARE(fileBytes(run.data.players()), expected);
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3, 5}));
    QCOMPARE(findingText(browser, 0), QStringLiteral("No finding now."));
    QCOMPARE(cellData(browser, 0, "Age", Qt::ToolTipRole), QString());
    QVERIFY(!browser->model()
                 ->index(0, columnCaptioned(RecordKind::Player, "Age"))
                 .data(Qt::BackgroundRole)
                 .isValid());

    // Another fault in the other row: its own sentence, with the new value.
    edit(1, "Pace", QStringLiteral("0"));
    QCOMPARE(cellData(browser, 1, "Pace", Qt::ToolTipRole),
             QStringLiteral("Pace 0 is outside the game's scale of skills, 1 to 20."));
    edit(1, "Ability", QStringLiteral("200"));
    QVERIFY2(findingText(browser, 1)
                 .contains(QStringLiteral("Ability 200 is above the potential "
                                          "170")),
             qPrintable(findingText(browser, 1)));
    QVERIFY(cellData(browser, 1, "Ability", Qt::ToolTipRole).startsWith(QStringLiteral("Ability")));
    QCOMPARE(browser->changesMade().size(), std::size_t(3));
    QVERIFY2(run.program.messages.texts.isEmpty(),
             qPrintable(run.program.messages.texts.join(QLatin1Char('\n'))));
}

void CheckTest::mechanicalFixIsOneChange_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("rule");
    QTest::addColumn<QString>("previewed");

    QTest::newRow("age from the date of birth")
        << int(RecordKind::Player) << int(RuleId::AgeFromDob)
        << QStringLiteral("Record 2: Age: 40 \u2192 25\nRecord 6: Age: 3 \u2192 25");
    QTest::newRow("seating cut to the capacity")
        << int(RecordKind::Team) << int(RuleId::SeatingAboveCapacity)
        << QStringLiteral("Record 1: Seating: 40000 \u2192 30000\nRecord 4: Seating: 30001 \u2192 "
                          "30000");
    QTest::newRow("essential cleared on B teams")
        << int(RecordKind::Team) << int(RuleId::BTeamEssential)
        << QStringLiteral("Record 7: Essential: 1 \u2192 0\nRecord 8: Essential: 1 \u2192 0");
}

void CheckTest::mechanicalFixIsOneChange() {
    QFETCH(int, kind);
    QFETCH(int, rule);
    QFETCH(QString, previewed);
    const auto recordKind = RecordKind(kind);
    World world;
    // Two records of each fix, and one finding of another rule in each file that no fix touches.
    world.players[2].age = 40;
    world.players[6].age = 3;
    world.players[4].pace = 30;
    world.teams[1].seating = *splitFourBytes(40000);
    world.teams[4].seating = *splitFourBytes(30001);
    world.teams[7].essential = 1;
    setText(world.teams[8].lteamname, "Club 1 B");
    world.teams[8].bteam = 1;
    world.teams[8].essential = 1;
    setText(world.teams[8].nation, "Wales");         // b-team-other-nation: fixed by hand
    world.teams[5].seating = *splitFourBytes(30000); // at the capacity: no finding
    Checking run(world);
    BrowserWindow* browser = run.check(recordKind);
    QVERIFY(browser && browser->isChecking());
    const QString path = run.path(recordKind);
    const QByteArray before = fileBytes(path);
    const QByteArray otherBefore = fileBytes(
        run.path(recordKind == RecordKind::Player ? RecordKind::Team : RecordKind::Player));
    browser->chooseCheckRule(RuleId(rule));
    auto* fix = browser->findChild<QPushButton*>(QStringLiteral("fixfindings"));
    QVERIFY(fix->isEnabled());

    // No: the preview was shown in the question, nothing is written.
    QTest::mouseClick(fix, Qt::LeftButton);
    QVERIFY(settle(browser));
    QCOMPARE(run.program.messages.texts.size(), 1);
    const QString question = run.program.messages.texts.front();
    QVERIFY2(question.startsWith(
                 QStringLiteral("Fix %1 in 2 records as one change")
                     .arg(QLatin1String(check::rule(RuleId(rule)).name.data(),
                                        qsizetype(check::rule(RuleId(rule)).name.size())))) &&
                 question.contains(QStringLiteral("2 of 2 records change")) &&
                 question.contains(previewed),
             qPrintable(question));
    QCOMPARE(fileBytes(path), before);
    QVERIFY(browser->changesMade().empty());

    // Yes: every record of the rule, as one change; nothing else.
    messages::setAnswer(true);
    QTest::mouseClick(fix, Qt::LeftButton);
    QVERIFY(settle(browser));
    messages::setAnswer(false);
    QCOMPARE(run.program.messages.texts.size(), 2);
    QByteArray expected = before;
    switch (RuleId(rule)) {
    case RuleId::AgeFromDob:
        for (int n : {2, 6}) {
            expected[at(recordKind, n, offsetof(PlayerRecord, age))] = char(25);
        }
        break;
    case RuleId::SeatingAboveCapacity:
        for (int n : {1, 4}) {
            const auto bytes = *splitFourBytes(30000);
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                expected[at(recordKind, n, offsetof(TeamRecord, seating) + i)] = char(bytes[i]);
            }
        }
        break;
    default:
        for (int n : {7, 8}) {
            expected[at(recordKind, n, offsetof(TeamRecord, essential))] = 0;
        }
    }
    QCOMPARE(fileBytes(path), expected);
    QCOMPARE(browser->changesMade().size(), std::size_t(1));
    // The rows stay, and say what is left.
    QCOMPARE(findingText(browser, 0), QStringLiteral("No finding now."));

    // One undo: every byte back.
    messages::setAnswer(true);
    browser->undoLastChange();
    messages::setAnswer(false);
    QCOMPARE(fileBytes(path), before);
    QVERIFY(findingText(browser, 0) != QStringLiteral("No finding now."));
    QCOMPARE(fileBytes(run.path(recordKind == RecordKind::Player ? RecordKind::Team
                                                                 : RecordKind::Player)),
             otherBefore);
}

void CheckTest::cancelLeavesEverythingAsItWas() {
    World world;
    world.players[3].age = 40;
    Checking run(world);
    run.window->findChild<QAction*>(QStringLiteral("browseplayers"))->trigger();
    BrowserWindow* browser = run.program.shell.browser(RecordKind::Player);
    QVERIFY(browser && settle(browser));
    browser->addCondition({columnCaptioned(RecordKind::Player, "Caps"), browser::Compare::Less, 5});
    QVERIFY(settle(browser));
    const std::vector<std::int64_t> rows = shownRecords(browser);
    const int columns = browser->model()->columnCount();
    const QString count = label(browser, "count");
    const QByteArray players = fileBytes(run.data.players());
    const QByteArray teams = fileBytes(run.data.teams());
    auto* check = browser->findChild<QPushButton*>(QStringLiteral("check"));

    browser->setProgressDelay(0); // the progress shows at once
    QTest::mouseClick(check, Qt::LeftButton);
    auto* progress = browser->findChild<QProgressDialog*>(QStringLiteral("checkprogress"));
    QVERIFY(progress && progress->isVisible());
    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    QVERIFY(settle(browser));
    QVERIFY(!browser->isChecking());
    QCOMPARE(shownRecords(browser), rows);
    QCOMPARE(browser->model()->columnCount(), columns);
    QCOMPARE(label(browser, "count"), count);
    QCOMPARE(check->text(), QStringLiteral("Chec&k..."));
    QVERIFY(!browser->findChild<QPushButton*>(QStringLiteral("fixfindings"))->isVisible());
    QCOMPARE(fileBytes(run.data.players()), players);
    QCOMPARE(fileBytes(run.data.teams()), teams);
    QVERIFY(run.program.messages.texts.isEmpty());
}

void CheckTest::endingTheCheck() {
    World world;
    world.players[3].age = 40;
    world.players[8].age = 60;
    Checking run(world);
    BrowserWindow* browser = run.check(RecordKind::Player);
    QVERIFY(browser);
    const int columns = int(browser::columnsOf(RecordKind::Player).size());
    QCOMPARE(browser->model()->columnCount(), columns + 1);
    auto* check = browser->findChild<QPushButton*>(QStringLiteral("check"));
    QCOMPARE(check->text(), QStringLiteral("End Chec&k"));
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(settle(browser));
    QVERIFY(!browser->isChecking());
    QCOMPARE(browser->model()->columnCount(), columns);
    QCOMPARE(browser->model()->shownRows(), 10);

    // A sort ends it too, sorted by the column clicked.
    QTest::mouseClick(check, Qt::LeftButton);
    QVERIFY(settle(browser));
    QCOMPARE(shownRecords(browser), (std::vector<std::int64_t>{3, 8}));
    clickHeader(browser, "Age");
    QVERIFY(settle(browser));
    QVERIFY(!browser->isChecking());
    QCOMPARE(browser->model()->columnCount(), columns);
    QCOMPARE(browser->model()->shownRows(), 10);
    QCOMPARE(shownRecords(browser).back(), 8);
}

QTEST_MAIN(CheckTest)
#include "tst_check.moc"
