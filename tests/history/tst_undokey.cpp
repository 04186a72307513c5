// Ctrl+Z on the editor screens: it asks, naming the record and the fields, undoes the newest
// change of the open file and shows that record; typing in a box is undone first.

#include "history/historytesting.h"
#include "support/editorharness.h"
#include "support/fixtures.h"

#include <QApplication>

#include <QtTest>

#include <optional>

using namespace velmaro;
using namespace velmaro::testing;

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
    const QByteArray original = players ? dataFile(samplePlayers(5)) : dataFile(sampleTeams(5));
    EditorHarness h(players ? "players.db1" : "tmdata.db1", original);
    const char* box = players ? "caps" : "lteamname";
    h.go(3);
    h.type(box, players ? QStringLiteral("4") : QStringLiteral("Rovers"));
    h.save();
    const QByteArray saved = h.bytes();
    QVERIFY(saved != original);
    h.go(1);

    Dialogue dialogue;
    dialogue.answers = {yes};
    QVERIFY(pressUndo(h.screen, h.edit("datasearch")));
    QCOMPARE(dialogue.questions.size(), 1);
    const QString asked =
        players ? QStringLiteral("Record 3 First3 Last3: Caps: 3 → 4")
                : QStringLiteral("Record 3 Rovers: Team Name (long): \"Team Long 3\" → \"Rovers\"");
    QVERIFY2(dialogue.questions.front().contains(asked), qPrintable(dialogue.questions.front()));
    QCOMPARE(dialogue.others, QStringList());
    QCOMPARE(h.bytes(), yes ? original : saved);
    QCOMPARE(h.shownNumber(), yes ? QStringLiteral("3") : QStringLiteral("1"));
    if (yes) {
        QCOMPARE(h.edit(box)->text(),
                 players ? QStringLiteral("3") : QStringLiteral("Team Long 3"));
    }
}

// With no saved change, Ctrl+Z says there is nothing to undo and asks nothing.
void TestUndoKey::nothingToUndo() {
    EditorHarness p("players.db1", dataFile(samplePlayers(2)));
    EditorHarness t("tmdata.db1", dataFile(sampleTeams(2)));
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
    EditorHarness h("players.db1", original);
    h.go(3);
    h.type("caps", "4");
    h.save();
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
