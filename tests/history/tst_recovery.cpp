// A screen opening a data file whose last change was cut off (a crash, a kill, a power cut) puts
// the change back, shows the record and tells the user what was put back.

#include "history/historytesting.h"
#include "player/playerscreen.h"
#include "support/editorharness.h"
#include "support/fixtures.h"
#include "team/teamscreen.h"

#include <QtTest>

#include <optional>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

std::vector<std::uint8_t> bytesOf(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Record 3 as the cut-off change wrote it: a new name, and a field beyond the first 60 bytes.
QByteArray changedRecord(bool players) {
    if (players) {
        PlayerRecord p = samplePlayer(3);
        setText(p.firstname, "Torn");
        p.caps = 99;
        return recordBytes(p);
    }
    TeamRecord t = sampleTeam(3);
    setText(t.lteamname, "Torn");
    t.capacity = *splitFourBytes(12345);
    return recordBytes(t);
}

// Opens the screen over the file at the harness's path again.
void reopen(EditorHarness& h) {
    delete h.screen.data();
    if (h.players()) {
        h.screen = new PlayerScreen(h.state());
    } else {
        h.screen = new TeamScreen(h.state());
    }
}

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

private slots:
    void init() { folder_.emplace(); }
    void cleanup() { folder_.reset(); }

    void openingPutsBackACutOffChange_data();
    void openingPutsBackACutOffChange();

private:
    void check(const QByteArray& original, const char* fileName);

    std::optional<OwnHistoryFolder> folder_;
};

void TestRecovery::openingPutsBackACutOffChange_data() {
    QTest::addColumn<bool>("players");
    QTest::addColumn<int>("written");  // bytes of the new record in the file; -1: all
    QTest::addColumn<QString>("told"); // part of what the user is told; empty: nothing
    QTest::newRow("player, half written") << true << 60 << "it was undone";
    QTest::newRow("team, half written") << false << 60 << "it was undone";
    QTest::newRow("player, nothing written") << true << 0 << "had not reached the file";
    QTest::newRow("player, all written") << true << -1 << "counts as made";
}

void TestRecovery::openingPutsBackACutOffChange() {
    QFETCH(bool, players);
    if (players) {
        check(dataFile(samplePlayers(5)), "players.db1");
    } else {
        check(dataFile(sampleTeams(5)), "tmdata.db1");
    }
}

// A change of record 3 stops after `written` bytes. Opening the screen again puts record 3 back
// and shows it, and the message names the file and the record; a change that had reached the
// file whole is kept (made sure on the disk), said so and shown the same way.
void TestRecovery::check(const QByteArray& original, const char* fileName) {
    QFETCH(bool, players);
    QFETCH(int, written);
    QFETCH(QString, told);
    EditorHarness h(fileName, original);
    QCOMPARE(h.warnings, QStringList());
    delete h.screen.data();
    const QByteArray changed = changedRecord(players);
    const RecordKind kind = players ? RecordKind::Player : RecordKind::Team;
    const std::size_t count = written < 0 ? std::size_t(changed.size()) : std::size_t(written);
    QVERIFY(leaveChangeUnfinished(h.path.toStdString(), kind, 3, bytesOf(changed), count));
    QCOMPARE(fileBytes(h.path) == original, count == 0);

    Dialogue dialogue;
    reopen(h);
    const char* numberLabel = players ? "playerno" : "teamrecno";
    const char* nameBox = players ? "firstname" : "lteamname";
    const bool whole = written < 0;
    if (whole) {
        QCOMPARE(recordAt<PlayerRecord>(h.bytes(), 3), changed);
    } else {
        QCOMPARE(h.bytes(), original);
    }
    QCOMPARE(dialogue.said.size(), 1);
    QCOMPARE(dialogue.said.front().first, messages::Kind::Information);
    const QString message = dialogue.said.front().second;
    QVERIFY2(message.contains(told) && message.contains(QStringLiteral("record 3")) &&
                 message.contains(QString::fromLatin1(fileName)),
             qPrintable(message));
    QCOMPARE(h.label(numberLabel)->text(), QStringLiteral("3"));
    QCOMPARE(h.edit(nameBox)->text(), whole     ? QStringLiteral("Torn")
                                      : players ? QStringLiteral("First3")
                                                : QStringLiteral("Team Long 3"));
    // The change is in the history as put back, and the file takes new changes again.
    dialogue.clear();
    reopen(h);
    QCOMPARE(dialogue.said.size(), 0);
}

QTEST_MAIN(TestRecovery)
#include "tst_recovery.moc"
