// Ctrl+Z on the editor screens: it asks, naming the record and the fields, undoes the newest
// change of the open file and shows that record; typing in a box is undone first.

#include "historytesting.h"
#include "player/playerscreen.h"
#include "screenharness.h"
#include "team/teamscreen.h"

#include <QtTest>

#include <optional>

using namespace velmaro;
using namespace velmaro::testing;

using PlayerHarness = ScreenHarness<PlayerScreen>;
using TeamHarness = ScreenHarness<TeamScreen>;

namespace {

// Ctrl+Z as the user presses it, in `target` of the active screen.
bool pressUndo(QWidget* screen, QWidget* target) {
    screen->show();
    QApplication::setActiveWindow(screen);
    if (!QTest::qWaitForWindowActive(screen)) {
        return false;
    }
    target->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    return true;
}

// What the steps of a test do on either screen.
struct Steps {
    const char* next;
    const char* save;
    const char* number;
    const char* box;
    QString boxBefore; // record 3's text in `box` before the save
};

const Steps playerSteps{"playernext", "saveplayer", "playerno", "caps", "3"};
const Steps teamSteps{"teamnext", "saveteam", "teamrecno", "lteamname", "Team Long 3"};

template <class Harness> void showRecord(Harness& h, const Steps& s, int number) {
    h.click("reset");
    for (int i = 0; i < number; ++i) {
        h.click(s.next);
    }
}

} // namespace

class TestUndoKey : public QObject {
    Q_OBJECT

private slots:
    void init() { folder_.emplace(); }
    void cleanup() { folder_.reset(); }

    void undoesTheNewestChange_data();
    void undoesTheNewestChange();
    void nothingToUndo();
    void typingIsUndoneFirst();

private:
    template <class Harness>
    void undoNewest(const QByteArray& original, const Steps& s, const QString& newText, bool yes,
                    const QString& asked);

    std::optional<OwnHistoryFolder> folder_;
};

void TestUndoKey::undoesTheNewestChange_data() {
    QTest::addColumn<bool>("players");
    QTest::addColumn<bool>("yes");
    QTest::newRow("player screen, Yes") << true << true;
    QTest::newRow("player screen, No") << true << false;
    QTest::newRow("team screen, Yes") << false << true;
    QTest::newRow("team screen, No") << false << false;
}

// Record 3 saved, record 1 shown: Ctrl+Z asks about record 3's change. Yes puts record 3's bytes
// back and shows record 3 as it was; No changes nothing.
void TestUndoKey::undoesTheNewestChange() {
    QFETCH(bool, players);
    QFETCH(bool, yes);
    if (players) {
        undoNewest<PlayerHarness>(dataFile(samplePlayers(5)), playerSteps, "4", yes,
                                  "Record 3 First3 Last3: Caps: 3 → 4");
    } else {
        undoNewest<TeamHarness>(dataFile(sampleTeams(5)), teamSteps, "Rovers", yes,
                                "Record 3 Rovers: Team Name (long): \"Team Long 3\" → \"Rovers\"");
    }
}

template <class Harness>
void TestUndoKey::undoNewest(const QByteArray& original, const Steps& s, const QString& newText,
                             bool yes, const QString& asked) {
    Harness h(std::is_same_v<Harness, PlayerHarness> ? "players.db1" : "tmdata.db1", original);
    showRecord(h, s, 3);
    h.type(s.box, newText);
    h.click(s.save);
    const QByteArray saved = h.bytes();
    QVERIFY(saved != original);
    showRecord(h, s, 1);

    Dialogue dialogue;
    dialogue.answers = {yes};
    QVERIFY(pressUndo(h.screen, h.edit("datasearch")));
    QCOMPARE(dialogue.questions.size(), 1);
    QVERIFY2(dialogue.questions.front().contains(asked), qPrintable(dialogue.questions.front()));
    QCOMPARE(dialogue.others, QStringList());
    QCOMPARE(h.bytes(), yes ? original : saved);
    QCOMPARE(h.label(s.number)->text(), yes ? QStringLiteral("3") : QStringLiteral("1"));
    if (yes) {
        QCOMPARE(h.edit(s.box)->text(), s.boxBefore);
    }
}

// With no saved change, Ctrl+Z says there is nothing to undo and asks nothing.
void TestUndoKey::nothingToUndo() {
    PlayerHarness p("players.db1", dataFile(samplePlayers(2)));
    TeamHarness t("tmdata.db1", dataFile(sampleTeams(2)));
    Dialogue dialogue;
    QVERIFY(pressUndo(p.screen, p.edit("caps")));
    QVERIFY(pressUndo(t.screen, t.edit("lteamname")));
    QCOMPARE(dialogue.questions, QStringList());
    QCOMPARE(dialogue.others.size(), 2);
    QVERIFY2(dialogue.others.at(0).startsWith(QStringLiteral("No saved change of")) &&
                 dialogue.others.at(0).contains(QStringLiteral("players.db1")),
             qPrintable(dialogue.others.at(0)));
    QVERIFY2(dialogue.others.at(1).contains(QStringLiteral("tmdata.db1")),
             qPrintable(dialogue.others.at(1)));
    QCOMPARE(p.bytes(), dataFile(samplePlayers(2)));
    QCOMPARE(t.bytes(), dataFile(sampleTeams(2)));
}

// Typed text in a box is undone by Ctrl+Z first (the box's own undo); once the box has nothing of
// its own to undo, Ctrl+Z reaches the saved change.
void TestUndoKey::typingIsUndoneFirst() {
    const QByteArray original = dataFile(samplePlayers(5));
    PlayerHarness h("players.db1", original);
    showRecord(h, playerSteps, 3);
    h.type("caps", "4");
    h.click("saveplayer");
    const QByteArray saved = h.bytes();
    QLineEdit* name = h.edit("firstname");
    name->setFocus(Qt::OtherFocusReason);
    name->end(false);
    QTest::keyClicks(name, "Zed");
    QCOMPARE(name->text(), QStringLiteral("First3Zed"));

    Dialogue dialogue;
    for (int presses = 0; name->isUndoAvailable() && presses < 10; ++presses) {
        QVERIFY(pressUndo(h.screen, name));
    }
    QCOMPARE(name->text(), QStringLiteral("First3"));
    QCOMPARE(dialogue.said.size(), 0);
    QCOMPARE(h.bytes(), saved);

    dialogue.answers = {true};
    QVERIFY(pressUndo(h.screen, name));
    QCOMPARE(dialogue.questions.size(), 1);
    QCOMPARE(h.bytes(), original);
    QCOMPARE(h.edit("caps")->text(), QStringLiteral("3"));
}

QTEST_MAIN(TestUndoKey)
#include "tst_undokey.moc"
