// Ctrl+Z on the editor screens: it asks, naming the record and the fields, undoes the newest
// change of the shown record and shows it; again and again it goes further back, and
// Ctrl+Shift+Z or Ctrl+Y redo; typing in a box is undone first.

#include "history/historytesting.h"
#include "records/layout.h"
#include "support/editorharness.h"
#include "support/fixtures.h"

#include <QApplication>

#include <QtTest>

#include <optional>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

// Ctrl+Z (or another key) as the user presses it, in `target` of the active screen.
bool pressUndo(QWidget* screen, QWidget* target, Qt::Key key = Qt::Key_Z,
               Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    screen->show();
    QApplication::setActiveWindow(screen);
    if (!QTest::qWaitForWindowActive(screen)) {
        return false;
    }
    target->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(target, key, modifiers);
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
    void successiveUndoAndRedo();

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

// Record 3 saved, then record 1, record 3 shown: Ctrl+Z asks about record 3's change, not the
// newer one of record 1. Yes puts record 3's bytes back and shows record 3 as it was; No changes
// nothing.
void TestUndoKey::undoesTheNewestChange() {
    QFETCH(bool, players);
    QFETCH(bool, yes);
    const QByteArray original = players ? dataFile(samplePlayers(5)) : dataFile(sampleTeams(5));
    EditorHarness h(players ? "players.db1" : "tmdata.db1", original);
    const char* box = players ? "caps" : "lteamname";
    h.go(3);
    h.type(box, players ? QStringLiteral("4") : QStringLiteral("Rovers"));
    h.save();
    QVERIFY(h.bytes() != original);
    h.go(1);
    h.type(box, players ? QStringLiteral("7") : QStringLiteral("Wanderers"));
    h.save();
    const QByteArray saved = h.bytes();
    QByteArray expected = saved;
    const qint64 at = recordOffset(players ? RecordKind::Player : RecordKind::Team, 3);
    const qint64 width = qint64(recordWidth(players ? RecordKind::Player : RecordKind::Team));
    expected.replace(at, width, original.mid(at, width));
    h.go(3);

    Dialogue dialogue;
    dialogue.answers = {yes};
    QVERIFY(pressUndo(h.screen, h.edit("datasearch")));
    QCOMPARE(dialogue.questions.size(), 1);
    const QString asked =
        players ? QStringLiteral("Record 3 First3 Last3: Caps: 3 → 4")
                : QStringLiteral("Record 3 Rovers: Team Name (long): \"Team Long 3\" → \"Rovers\"");
    QVERIFY2(dialogue.questions.front().contains(asked), qPrintable(dialogue.questions.front()));
    QCOMPARE(dialogue.others, QStringList());
    QCOMPARE(h.bytes(), yes ? expected : saved);
    QCOMPARE(h.shownNumber(), QStringLiteral("3"));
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

// Caps 3 saved as 11, 22 and 33: Ctrl+Z three times goes back to 22, 11 and 3; Ctrl+Shift+Z and
// Ctrl+Y bring 11 and 22 again; Ctrl+Z after a redo undoes that redo. Every step is a change.
void TestUndoKey::successiveUndoAndRedo() {
    EditorHarness h("players.db1", dataFile(samplePlayers(5)));
    h.go(3);
    for (const char* caps : {"11", "22", "33"}) {
        h.type("caps", QLatin1String(caps));
        h.save();
    }
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* caps;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const std::vector<Step> steps{{Qt::Key_Z, ctrl, "22"}, {Qt::Key_Z, ctrl, "11"},
                                  {Qt::Key_Z, ctrl, "3"},  {Qt::Key_Z, ctrlShift, "11"},
                                  {Qt::Key_Y, ctrl, "22"}, {Qt::Key_Z, ctrl, "11"},
                                  {Qt::Key_Z, ctrl, "3"},  {Qt::Key_Y, ctrl, "11"}};
    Dialogue dialogue;
    for (const Step& step : steps) {
        dialogue.answers = {true};
        QVERIFY(pressUndo(h.screen, h.edit("datasearch"), step.key, step.modifiers));
        QCOMPARE(h.edit("caps")->text(), QLatin1String(step.caps));
    }
    QCOMPARE(dialogue.questions.size(), int(steps.size()));
    QVERIFY2(dialogue.questions.at(3).startsWith(QStringLiteral("Redo")),
             qPrintable(dialogue.questions.at(3)));
    QCOMPARE(dialogue.others, QStringList());
    // Nothing further back than the first save.
    h.go(3);
    dialogue.answers = {true, true};
    QVERIFY(pressUndo(h.screen, h.edit("datasearch")));
    QVERIFY(pressUndo(h.screen, h.edit("datasearch")));
    QCOMPARE(h.edit("caps")->text(), QStringLiteral("3"));
    QVERIFY2(!dialogue.others.isEmpty() &&
                 dialogue.others.back().startsWith(QStringLiteral("No saved change of")),
             qPrintable(dialogue.others.join(QLatin1Char('|'))));
}

QTEST_MAIN(TestUndoKey)
#include "tst_undokey.moc"
