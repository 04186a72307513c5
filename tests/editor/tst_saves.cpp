// What a save of either screen writes: only the record on the screen, the bytes of every field
// nobody changed exactly as stored, and never over a change another program made since the record
// was shown without asking.

#include "player/playerscreen.h"
#include "support/editorharness.h"
#include "support/fixtures.h"
#include "support/searcherrors.h"
#include "team/teamscreen.h"

#include <QtTest>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

// Players whose bytes a conversion would not give back: text after a NUL, position bytes 1 and
// 255, control bytes in a stored text.
QByteArray oddPlayers() {
    std::vector<PlayerRecord> players = samplePlayers(3);
    PlayerRecord& p = players[1];
    std::memcpy(p.club.data(), "Rovers\0old bytes", 16);
    p.goaltick = 1;
    p.lefttick = 255;
    std::memcpy(p.nation.data(), "A\x01\x1f\x7f", 4);
    return dataFile(players);
}

QByteArray oddTeams() {
    std::vector<TeamRecord> teams = sampleTeams(3);
    TeamRecord& t = teams[1];
    std::memcpy(t.city.data(), "Town\0rest", 9);
    t.eec = 2;
    t.u21 = 255;
    t.bteam = 7;
    return dataFile(teams);
}

} // namespace

class TestSaves : public QObject {
    Q_OBJECT

private slots:
    void unchangedSaveWritesTheSameBytes();
    void changedFieldAloneIsConverted();
    void noSaveOfARecordTheScreenDoesNotShow();
    void fileLostAtResetIsOpenedAgainToSave();
    void secondEditorAsksBeforeOverwriting_data();
    void secondEditorAsksBeforeOverwriting();
};

void TestSaves::unchangedSaveWritesTheSameBytes() {
    {
        EditorHarness h("players.db1", oddPlayers());
        h.click("playernext");
        h.click("saveplayer");
        QCOMPARE(h.warnings, QStringList());
        QCOMPARE(h.bytes(), oddPlayers());
    }
    {
        EditorHarness h("tmdata.db1", oddTeams());
        h.click("teamnext");
        h.click("saveteam");
        QCOMPARE(h.warnings, QStringList());
        QCOMPARE(h.bytes(), oddTeams());
    }
}

// Only the box the user changed is converted; the odd bytes of the others stay.
void TestSaves::changedFieldAloneIsConverted() {
    EditorHarness h("players.db1", oddPlayers());
    h.click("playernext");
    h.type("caps", "9");
    h.check("deftick")->setChecked(true);
    h.click("saveplayer");
    QCOMPARE(h.warnings, QStringList());
    PlayerRecord expected = PlayerRecord::fromBytes([] {
        PlayerRecord::Raw raw;
        const QByteArray bytes = recordAt<PlayerRecord>(oddPlayers(), 1);
        std::copy(bytes.begin(), bytes.end(), raw.begin());
        return raw;
    }());
    expected.caps = 9;
    expected.deftick = 2;
    QCOMPARE(recordAt<PlayerRecord>(h.bytes(), 1), recordBytes(expected));
}

// A search that found nothing leaves the current number past the record on the screen: Save
// refuses and says how to get back; Previous then shows a record that Save writes.
// Reset while the data file is away leaves the screen without its file: Save, a search and Make
// B-Team say so and write nothing; once the file is back, Save opens it again and saves.
void TestSaves::fileLostAtResetIsOpenedAgainToSave() {
    const QByteArray teams = dataFile(sampleTeams(3));
    EditorHarness h("tmdata.db1", teams);
    const QString away = h.path + QStringLiteral(".away");
    QVERIFY(QFile::rename(h.path, away));
    h.click("reset");
    QCOMPARE(h.warnings.size(), 1);
    h.type("lteamname", "Lost");
    h.save();
    h.searchNumber(QStringLiteral("1"));
    h.type("makebteam", "1");
    h.click("Command1");
    QCOMPARE(h.warnings.size(), 4); // Reset, Save, the search, Make B-Team
    for (const QString& warning : h.warnings) {
        QVERIFY2(warning.contains(h.path), qPrintable(warning));
    }
    QVERIFY(!QFile::exists(h.path));

    QVERIFY(QFile::rename(away, h.path));
    h.warnings.clear();
    h.save();
    QCOMPARE(h.warnings, QStringList());
    QVERIFY(recordAt<TeamRecord>(h.bytes(), 0).contains("Lost"));
}

void TestSaves::noSaveOfARecordTheScreenDoesNotShow() {
    const QByteArray players = dataFile(samplePlayers(3));
    EditorHarness h("players.db1", players);
    h.option("textdot")->click();
    h.type("datasearch", "zzz");
    h.click("Searchbutton");
    closeSearchErrors();
    QCOMPARE(h.label("playerno")->text(), QStringLiteral("0"));
    h.type("firstname", "Lost");
    h.click("saveplayer");
    QCOMPARE(h.bytes(), players);
    QCOMPARE(h.warnings.size(), 1);
    QVERIFY2(h.warnings.front().contains(QStringLiteral("Previous, Next or Reset")),
             qPrintable(h.warnings.front()));
    h.warnings.clear();
    h.click("playerlast");
    h.type("firstname", "Kept");
    h.click("saveplayer");
    QCOMPARE(h.warnings, QStringList());
    QCOMPARE(h.label("playerno")->text(), QStringLiteral("2"));
    QVERIFY(recordAt<PlayerRecord>(h.bytes(), 2)
                .startsWith(recordAt<PlayerRecord>(players, 2).left(4) + QByteArray("Kept\0", 5)));

    const QByteArray teams = dataFile(sampleTeams(2));
    EditorHarness t("tmdata.db1", teams);
    t.type("datasearch", "7");
    t.click("Searchbutton");
    closeSearchErrors();
    t.type("lteamname", "Lost");
    t.click("saveteam");
    QCOMPARE(t.bytes(), teams);
    QCOMPARE(t.warnings.size(), 1);
}

void TestSaves::secondEditorAsksBeforeOverwriting_data() {
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("answer no") << false;
    QTest::newRow("answer yes") << true;
}

// Two editors on one file: A saves a first name, then B (filled before A's save) saves a last
// name. B asks, naming what changed; No keeps A's change, Yes writes B's record.
void TestSaves::secondEditorAsksBeforeOverwriting() {
    QFETCH(bool, overwrite);
    EditorHarness a("players.db1", dataFile(samplePlayers(3)));
    AppState otherState;
    otherState.dataPath = a.path.toStdString();
    QPointer<PlayerScreen> b = new PlayerScreen(otherState);
    const auto bEdit = [&](const char* name) {
        return b->findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    a.click("playernext");
    QTest::mouseClick(b->findChild<QPushButton*>(QStringLiteral("playernext")), Qt::LeftButton);

    a.type("firstname", "Alice");
    a.click("saveplayer");
    QCOMPARE(a.warnings, QStringList());
    bEdit("lastname")->setText(QStringLiteral("Bobson"));
    messages::setAnswer(overwrite);
    QTest::mouseClick(b->findChild<QPushButton*>(QStringLiteral("saveplayer")), Qt::LeftButton);
    messages::setAnswer(false);
    QVERIFY(!a.warnings.isEmpty());
    QVERIFY2(
        a.warnings.front().contains(QStringLiteral("Another program has changed record 1")) &&
            a.warnings.front().contains(QStringLiteral("First Name: \"First1\" is now \"Alice\"")),
        qPrintable(a.warnings.front()));
    const QByteArray record = recordAt<PlayerRecord>(a.bytes(), 1);
    const FieldSpec& first = fieldNamed(playerFields(), "firstname");
    const FieldSpec& last = fieldNamed(playerFields(), "lastname");
    QCOMPARE(record.mid(first.offset, 6),
             overwrite ? QByteArray("First1") : QByteArray("Alice\0", 6));
    QCOMPARE(record.mid(last.offset, 7),
             overwrite ? QByteArray("Bobson\0", 7) : QByteArray("Last1\0\0", 7));
    delete b.data();
}

QTEST_MAIN(TestSaves)
#include "tst_saves.moc"
