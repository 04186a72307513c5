// The player screen over real files: what it shows, what a save writes, how it moves and searches,
// and the presets.

#include "player/playerscreen.h"
#include "support/editorharness.h"
#include "support/fixtures.h"
#include "support/searcherrors.h"

#include <QtTest>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

using Harness = EditorHarness;

// Record n begins at 666 + n * 215. With partialTail the file also ends in that many bytes of one
// more record: players(2, 100) is 666 + 2 * 215 + 100 = 1196 bytes, so record 2 is there in part
// and record 3 not at all.
QByteArray players(int count, int partialTail = 0) {
    return dataFile(samplePlayers(count), partialTail);
}

// Offsets (within the record) where two records' bytes differ.
QList<int> differences(const QByteArray& a, const QByteArray& b) {
    QList<int> offsets;
    // Compares up to the shorter length, so bytes that only one side has are not reported. A
    // caller that cares about the length has to check it separately.
    for (int i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) {
            offsets << i;
        }
    }
    return offsets;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named like another plus _data supplies that
// test's rows, so the two names must stay in step. Each test builds its own Harness over a newly
// made file, and again for each row, so no test relies on what another one saved or searched for.
class TestPlayerScreen : public QObject {
    Q_OBJECT
private slots:
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void showsRecordZeroOnOpening();
    void showsEveryKindOfField();
    void unchangedSaveKeepsTheBytes_data();
    void unchangedSaveKeepsTheBytes();
    void saveWritesOnlyTheEditedFieldsOfItsRecord();
    void saveConvertsNumbers_data();
    void saveConvertsNumbers();
    void refusedSaveWritesNothing_data();
    void refusedSaveWritesNothing();
    void saveNeverLeavesAGap();
    void previousAndNext();
    void numberSearch_data();
    void numberSearch();
    void numberSearchRejectsText();
    void textSearch_data();
    void textSearch();
    void textSearchesInARowAndTheSharedMarker();
    void presetButtonsFillTheScreenOnly_data();
    void presetButtonsFillTheScreenOnly();
    void hiddenPresetWritesTwoPlayers_data();
    void hiddenPresetWritesTwoPlayers();
};

void TestPlayerScreen::showsRecordZeroOnOpening() {
    Harness h("players.db1", players(3));
    QCOMPARE(h.label("playerno")->text(), QString("0"));
    QCOMPARE(h.edit("firstname")->text(), QString("First0"));
    QCOMPARE(h.edit("Playerid")->text(), QString("1000"));
    QCOMPARE(h.state().currentPlayer, 0);
}

void TestPlayerScreen::showsEveryKindOfField() {
    PlayerRecord p = samplePlayer(0);
    // The four bytes weigh 268435456, 16384, 128 and 1. All at 255 they give 255 * 268451969 =
    // 68455252095, which is more than 32 bits hold, so the sum has to be formed in a wider type to
    // be shown right.
    p.Playerid = {255, 255, 255, 255};
    setText(p.lastname, " Smith ");
    p.firstname.fill('x'); // no NUL: all 30 characters
    p.nation = {};
    p.nation[0] = 0;
    p.nation[1] = 'Z'; // text after a leading NUL is not shown
    // A tick is stored as 2. The 1 in the next field is neither of the values that a save writes
    // (2 and 0), and it must show as unticked.
    p.goaltick = 2;
    p.sweeptick = 1;
    p.technique = 120;      // longer than its two-character box
    p.club[0] = char(0xE9); // é
    p.club[1] = 0;
    Harness h("players.db1", dataFile(std::vector{p}));
    QCOMPARE(h.edit("Playerid")->text(), QString("68455252095"));
    QCOMPARE(h.edit("lastname")->text(), QString(" Smith "));
    QCOMPARE(h.edit("firstname")->text(), QString(30, 'x'));
    QCOMPARE(h.edit("nation")->text(), QString());
    QCOMPARE(h.edit("club")->text(), QString::fromUtf8("é"));
    QVERIFY(h.check("goaltick")->isChecked());
    QVERIFY(!h.check("sweeptick")->isChecked());
    QCOMPARE(h.edit("technique")->text(), QString("120"));
}

void TestPlayerScreen::unchangedSaveKeepsTheBytes_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("clean") << recordBytes(samplePlayer(4));
    PlayerRecord odd = samplePlayer(4);
    // The last three bytes stand for 1 * 16384 + 200 * 128 + 130 = 42114, and 2, 73, 2 add up to
    // the same number. A save that converted the shown number back would therefore change the
    // record although nobody edited it.
    odd.Playerid = {9, 1, 200, 130}; // shows a number whose split gives other bytes
    odd.age = 120;
    odd.Ability = 255;
    QTest::newRow("id bytes that do not round-trip, three-digit age") << recordBytes(odd);
}

void TestPlayerScreen::unchangedSaveKeepsTheBytes() {
    QFETCH(QByteArray, record);
    // The record under test is number 2, with whole records on both sides, so a save that wrote at
    // the wrong place or with the wrong length would show up in the comparison of the whole file.
    const QByteArray before = players(2) + record + recordBytes(samplePlayer(3));
    Harness h("players.db1", before);
    h.click("playernext");
    h.click("playernext");
    h.click("saveplayer");
    QCOMPARE(h.warnings, QStringList());
    QCOMPARE(h.bytes(), before);
}

// Each edit here is of a different kind: a text shorter than its field, a number with a leading
// zero, a box ticked and a box cleared. The test then accounts for every byte of the file except
// the header's meaning: what lies outside record 3 must be equal, and within it only the edited
// fields may differ.
void TestPlayerScreen::saveWritesOnlyTheEditedFieldsOfItsRecord() {
    const QByteArray before = players(5);
    Harness h("players.db1", before);
    for (int i = 0; i < 3; ++i) {
        h.click("playernext");
    }
    h.type("lastname", "Cox");
    h.type("caps", "07");
    h.check("goaltick")->setChecked(true);
    h.check("midtick")->setChecked(false);
    h.click("saveplayer");

    const QByteArray after = h.bytes();
    QCOMPARE(after.size(), before.size());
    // 1311 is 666 + 3 * 215, where record 3 begins. This line covers the header and records 0 to
    // 2, the next one everything from record 4 on.
    QCOMPARE(after.left(1311), before.left(1311));
    QCOMPARE(after.mid(1311 + 215), before.mid(1311 + 215));
    const QByteArray record = recordAt<PlayerRecord>(after, 3);
    // The field is filled with NULs to its full 35 bytes, 3 letters and 32 NULs, so nothing of the
    // longer name it held before stays behind the new one.
    QCOMPARE(record.mid(34, 35), QByteArray("Cox") + QByteArray(32, '\0'));
    QCOMPARE(int(record[104]), 7);
    QCOMPARE(int(record[175]), 2);
    QCOMPARE(int(record[179]), 0);
    const QList<int> changed = differences(recordAt<PlayerRecord>(before, 3), record);
    for (int offset : changed) {
        // The allowed offsets are the last name (34 to 68), caps (104), the goalkeeper tick (175)
        // and the midfield tick (179). A field added to the edits above needs its offset here too.
        QVERIFY2((offset >= 34 && offset < 69) || offset == 104 || offset == 175 || offset == 179,
                 qPrintable(QString("offset %1 changed").arg(offset)));
    }
    QCOMPARE(h.edit("caps")->text(), QString("07")); // the box keeps what was typed
    // Going on and back reads the record from the file again, so the box now shows the stored 7 in
    // its plain form.
    h.click("playernext");
    h.click("playerlast");
    QCOMPARE(h.edit("caps")->text(), QString("7"));
}

void TestPlayerScreen::saveConvertsNumbers_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("caps 255") << "caps"
                              << "255" << 104 << QByteArray("\xff", 1);
    // A half goes to the even neighbour: 12.5 becomes 12 (0x0c) and 13.5 in the next row becomes
    // 14 (0x0e). Rounding halves up would fail the first row, cutting the fraction off would fail
    // the second.
    QTest::newRow("half to even down") << "Ability"
                                       << "12.5" << 186 << QByteArray("\x0c", 1);
    QTest::newRow("half to even up") << "goals"
                                     << "13.5" << 105 << QByteArray("\x0e", 1);
    QTest::newRow("blanks around") << "age"
                                   << " 7 " << 174 << QByteArray("\x07", 1);
    // 16514 is 1 * 16384 + 1 * 128 + 2, hence the bytes 0, 1, 1, 2. The length is given because
    // the literal begins with a NUL, at which QByteArray would otherwise stop and be empty.
    QTest::newRow("id 16514") << "Playerid"
                              << "16514" << 0 << QByteArray("\x00\x01\x01\x02", 4);
    // 200 is 1 * 128 + 72, and 72 is 0x48: the last byte stays below 128 although it could hold
    // 200 by itself.
    QTest::newRow("id 200") << "Playerid"
                            << "200" << 0 << QByteArray("\x00\x00\x01\x48", 4);
}

void TestPlayerScreen::saveConvertsNumbers() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(QByteArray, stored);
    Harness h("players.db1", players(1));
    h.type(box.toLatin1().constData(), text);
    h.click("saveplayer");
    QCOMPARE(h.warnings, QStringList());
    QCOMPARE(recordAt<PlayerRecord>(h.bytes(), 0).mid(offset, stored.size()), stored);
}

void TestPlayerScreen::refusedSaveWritesNothing_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // This row holds the whole message; the other rows give its beginning, which is enough to tell
    // which box was refused and what it held.
    QTest::newRow("caps 256") << "caps"
                              << "256"
                              << "Caps: \"256\" is not a whole number from 0 to 255. Nothing was "
                                 "saved.";
    QTest::newRow("caps -1") << "caps"
                             << "-1"
                             << "Caps: \"-1\"";
    QTest::newRow("letters") << "Ability"
                             << "abc"
                             << "Ability: \"abc\"";
    QTest::newRow("empty age") << "age"
                               << ""
                               << "Age: \"\"";
    QTest::newRow("skill") << "technique"
                           << "2x"
                           << "Technique: \"2x\"";
    // 4194304 is 256 * 16384, so the second byte would have to be 256, one more than it can hold,
    // while the first byte counts in steps of 268435456 and can not take the rest.
    QTest::newRow("id does not split") << "Playerid"
                                       << "4194304"
                                       << "Player Id.: \"4194304\"";
    // One more than the largest signed 32-bit number, 2147483647.
    QTest::newRow("id too large") << "Playerid"
                                  << "2147483648"
                                  << "Player Id.: \"2147483648\"";
    // Text is stored one byte to a character (é is 0xE9), and Ĉ has no byte in that set. The save
    // refuses it rather than putting another character in its place.
    QTest::newRow("character outside the set")
        << "firstname" << QString::fromUtf8("Ĉarl") << "First Name: \"Ĉarl\" holds the character";
}

void TestPlayerScreen::refusedSaveWritesNothing() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, message);
    const QByteArray before = players(2);
    Harness h("players.db1", before);
    h.type("lastname", "Changed"); // converted before the refused box: still nothing is written
    h.type(box.toLatin1().constData(), text);
    h.click("saveplayer");
    QCOMPARE(h.bytes(), before);
    QCOMPARE(h.warnings.size(), 1);
    QVERIFY2(h.warnings[0].startsWith(message), qPrintable(h.warnings[0]));
    QLineEdit* refused = h.edit(box.toLatin1().constData());
    if (refused->isEnabled()) { // the disabled Player Id can not take the focus
        QCOMPARE(h.screen->focusWidget(), refused);
        // The refused text is selected so that typing replaces it. An empty box has nothing to
        // select, which is why the empty age is let through here.
        QVERIFY(refused->hasSelectedText() || text.isEmpty());
    }
    // The refused text stays in its box to be corrected; the record is not read again.
    QCOMPARE(h.edit(box.toLatin1().constData())->text(), text);
}

// A save may complete the partial record at the end of the file, but not write a record that
// begins beyond the end.
void TestPlayerScreen::saveNeverLeavesAGap() {
    const QByteArray before = players(2, 100); // two records and part of a third
    Harness h("players.db1", before);
    for (int i = 0; i < 3; ++i) {
        h.click("playernext");
    }
    QCOMPARE(h.label("playerno")->text(), QString("3"));
    // Record 3 would begin at 666 + 3 * 215 = 1311, while the file ends at 1196. Writing it would
    // leave 115 bytes in between that belong to no player, so the save warns and the file keeps
    // its length.
    h.click("saveplayer");
    QCOMPARE(h.bytes(), before);
    QCOMPARE(h.warnings.size(), 1);

    h.click("playerlast"); // record 2, the partial one: the save completes it
    h.type("firstname", "Tail");
    h.click("saveplayer");
    const QByteArray after = h.bytes();
    // The file grows from 1196 to 1311 bytes, to the end of record 2 exactly: the whole record is
    // written although only the name was typed.
    QCOMPARE(after.size(), 666 + 3 * 215);
    QCOMPARE(after.left(666 + 2 * 215), before.left(666 + 2 * 215));
    QCOMPARE(recordAt<PlayerRecord>(after, 2).mid(4, 5), QByteArray("Tail\0", 5));
}

void TestPlayerScreen::previousAndNext() {
    Harness h("players.db1", players(2));
    h.type("firstname", "Unsaved");
    // At record 0 there is no earlier player, so the number stays, but the record is still read
    // again and the unsaved name is lost without a question.
    h.click("playerlast");
    QCOMPARE(h.label("playerno")->text(), QString("0"));
    QCOMPARE(h.edit("firstname")->text(), QString("First0"));

    // This box keeps its tick from one player to the next, unlike the fields that are filled from
    // the record. A preset does clear it.
    h.check("unavailabletick")->setChecked(true);
    h.click("playernext");
    h.click("playernext"); // past the last record: an empty one
    QCOMPARE(h.label("playerno")->text(), QString("2"));
    QCOMPARE(h.edit("firstname")->text(), QString());
    QCOMPARE(h.edit("Playerid")->text(), QString("0"));
    QVERIFY(h.check("unavailabletick")->isChecked());
    // None of the moves saved anything, neither the typed name nor the empty record past the end.
    QCOMPARE(h.bytes(), players(2));
}

void TestPlayerScreen::numberSearch_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("boxAfter");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<bool>("error");
    QTest::newRow("05") << "05"
                        << "05" << 5 << "First5" << false;
    QTest::newRow("empty counts as 0") << ""
                                       << "0" << 0 << "First0" << false;
    QTest::newRow("5.0") << "5.0"
                         << "5.0" << 5 << "First5" << false;
    // Records 0 to 7 are whole and 8 is the 100-byte tail. Its bytes are shown, here a name of 30
    // letters A, and the search error is raised as well.
    QTest::newRow("the partial record") << "8"
                                        << "8" << 8 << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" << true;
    // A number that leads to no record sets the current player to 8, the number of whole records,
    // and the label follows, while the boxes go on showing record 1. The negative number and the
    // fraction end the same way.
    QTest::newRow("beyond the end") << "9"
                                    << "9" << 8 << "First1" << true;
    QTest::newRow("negative") << "-1"
                              << "-1" << 8 << "First1" << true;
    QTest::newRow("fraction") << "2.5"
                              << "2.5" << 8 << "First1" << true;
}

void TestPlayerScreen::numberSearch() {
    QFETCH(QString, text);
    QFETCH(QString, boxAfter);
    QFETCH(int, current);
    QFETCH(QString, shownName);
    QFETCH(bool, error);
    Harness h("players.db1", players(8, 100));
    h.click("playernext");
    h.type("datasearch", text);
    h.click("Searchbutton");
    QCOMPARE(h.edit("datasearch")->text(), boxAfter);
    QCOMPARE(h.state().currentPlayer, current);
    QCOMPARE(h.label("playerno")->text(), QString::number(current));
    QCOMPARE(h.edit("firstname")->text(), shownName);
    QCOMPARE(searchErrors(), error ? 1 : 0);
    // The button goes back to "Search" when a record was shown, even the partial one, and keeps
    // "Searching" when none was. The searching state is 0 in both cases.
    QCOMPARE(h.button("Searchbutton")->text(),
             QString(error && shownName == "First1" ? "Searching" : "Search"));
    QCOMPARE(h.state().searching, std::int16_t(0));
    if (error) {
        h.click("Searchbutton"); // a second failure leaves the one dialog
        QCOMPARE(searchErrors(), 1);
    }
}

// Text that is no number is a warning and leaves the current player alone, whereas a number
// without a record, such as 9 or 2.5 above, raises the search error and moves the current player.
void TestPlayerScreen::numberSearchRejectsText() {
    Harness h("players.db1", players(3));
    h.click("playernext");
    h.type("datasearch", "abc");
    h.click("Searchbutton");
    QCOMPARE(h.warnings.size(), 1);
    QCOMPARE(h.state().currentPlayer, 1);
    QCOMPARE(searchErrors(), 0);
}

void TestPlayerScreen::textSearch_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("found"); // -1: not found
    QTest::newRow("first name, other case") << "FIRST4" << 4;
    QTest::newRow("last name prefix") << "last6" << 6;
    // The search begins with the current record itself, which is 2 here, and not with the one
    // after it.
    QTest::newRow("club") << "club2" << 2;
    // Record 1 has this nation too, but the search runs forward from record 2 and so stops at 3.
    QTest::newRow("nation from the current record") << "wal" << 3;
    // The typed text must be a beginning of the stored one, so "First44" does not match "First4".
    // The last row shows the same rule from the other side: a match further in does not count.
    QTest::newRow("longer than the stored text") << "First44" << -1;
    QTest::newRow("31 characters never match the first name") << QString(31, 'F') << -1;
    QTest::newRow("empty matches the current record") << "" << 2;
    QTest::newRow("only further in the name") << "irst" << -1;
}

void TestPlayerScreen::textSearch() {
    QFETCH(QString, text);
    QFETCH(int, found);
    Harness h("players.db1", players(8));
    h.click("playernext");
    h.click("playernext");
    h.option("textdot")->click();
    QCOMPARE(h.edit("datasearch")->width(), 153);
    h.type("datasearch", text);
    h.click("Searchbutton");
    if (found >= 0) {
        QCOMPARE(h.state().currentPlayer, found);
        QCOMPARE(h.label("playerno")->text(), QString::number(found));
        QCOMPARE(h.state().findNextMarker, std::string("yes"));
        QCOMPARE(searchErrors(), 0);
    } else {
        // The search ran through records 0 to 7 and stopped one past the last. Unlike after a
        // failed number search, the label does not follow.
        QCOMPARE(h.state().currentPlayer, 8);
        QCOMPARE(h.label("playerno")->text(), QString("2")); // the screen keeps its record
        QCOMPARE(h.edit("firstname")->text(), QString("First2"));
        QCOMPARE(searchErrors(), 1);
    }
}

void TestPlayerScreen::textSearchesInARowAndTheSharedMarker() {
    Harness h("players.db1", players(8));
    h.option("textdot")->click();
    h.type("datasearch", "wal");
    h.click("Searchbutton");
    QCOMPARE(h.state().currentPlayer, 1);
    // The first hit left the marker at "yes", so the same text is now looked for from record 2 on.
    // Without the marker the search would find record 1 again and never get any further.
    h.click("Searchbutton");
    QCOMPARE(h.state().currentPlayer, 3);
    // After Previous the next search starts one record after the one then current.
    h.click("playerlast");
    // The sample players' first names all begin with this text, so the record found is the one
    // where the search began: 3, although Previous had gone back to 2.
    h.type("datasearch", "first");
    h.click("Searchbutton");
    QCOMPARE(h.state().currentPlayer, 3);
    // A marker left by the team search counts too.
    h.click("playerlast");
    h.state().findNextMarker = "yes";
    h.click("Searchbutton");
    QCOMPARE(h.state().currentPlayer, 3);
    QCOMPARE(h.state().findNextMarker, std::string("yes"));
}

void TestPlayerScreen::presetButtonsFillTheScreenOnly_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("ticked"); // the position boxes ticked afterwards
    QTest::newRow("all-round star") << "Command2"
                                    << "sweeptick deftick anchortick midtick supporttick atttick "
                                       "righttick lefttick centraltick";
    QTest::newRow("goalkeeper") << "Command1"
                                << "goaltick";
}

void TestPlayerScreen::presetButtonsFillTheScreenOnly() {
    QFETCH(QString, button);
    QFETCH(QString, ticked);
    const QByteArray before = players(2);
    Harness h("players.db1", before);
    h.check("unavailabletick")->setChecked(true);
    h.click(button.toLatin1().constData());
    const QStringList boxes{"goaltick", "sweeptick",   "deftick",        "anchortick",
                            "midtick",  "supporttick", "atttick",        "righttick",
                            "lefttick", "centraltick", "unavailabletick"};
    for (const QString& box : boxes) {
        // Each box is checked both ways: those named in the row must be ticked and the others
        // cleared, among them the unavailable box that was ticked before the click.
        QCOMPARE(h.check(box.toLatin1().constData())->isChecked(), ticked.split(' ').contains(box));
    }
    QCOMPARE(h.edit("age")->text(), QString("0"));
    QCOMPARE(h.edit("Ability")->text(), QString("255"));
    QCOMPARE(h.edit("potential")->text(), QString("255"));
    QCOMPARE(h.edit("dirtyness")->text(), QString("1"));
    QCOMPARE(h.edit("injury")->text(), QString("1"));
    QCOMPARE(h.edit("pace")->text(), QString("20"));
    QCOMPARE(h.edit("firstname")->text(), QString("First0"));
    QCOMPARE(h.edit("caps")->text(), QString("0"));
    // Up to here the preset has changed the boxes alone; the file gets the values with the save
    // below.
    QCOMPARE(h.bytes(), before);

    h.click("saveplayer");
    const QByteArray record = recordAt<PlayerRecord>(h.bytes(), 0);
    // Read as unsigned, since char is signed on many platforms and the byte 255 would then come
    // out as -1.
    QCOMPARE(int(quint8(record[186])), 255);
    QCOMPARE(int(record[198]), 1);
    QCOMPARE(int(record[206]), 20);
}

void TestPlayerScreen::hiddenPresetWritesTwoPlayers_data() {
    QTest::addColumn<int>("from");
    QTest::newRow("from record 10") << 10;
    // Here the player on the screen is himself one of the two that are overwritten. Record 65 must
    // still get the id and caps that record 53 had before the click.
    QTest::newRow("from record 53") << 53;
}

void TestPlayerScreen::hiddenPresetWritesTwoPlayers() {
    QFETCH(int, from);
    const QByteArray before = players(70);
    Harness h("players.db1", before);
    h.type("datasearch", QString::number(from));
    h.click("Searchbutton");
    // childAt looks among visible children, so the screen has to be shown before the label can be
    // found by its position.
    h.screen->show();
    QWidget* harrowby = h.screen->findChild<QLabel*>("Harrowby");
    // The bare strip above the two lower groups reaches the label; a group does not.
    const QPoint strip(100, 195);
    QCOMPARE(h.screen->childAt(strip), harrowby);
    QVERIFY(h.screen->childAt(QPoint(100, 260)) != harrowby);
    // mouseClick takes a position within the widget it is given, so the point on the screen is
    // converted to the label's own coordinates.
    QTest::mouseClick(harrowby, Qt::LeftButton, {}, harrowby->mapFrom(h.screen, strip));

    // The click also moves on by one from the player that was shown, wherever the two records were
    // written: from 10 to 11, from 53 to 54.
    QCOMPARE(h.state().currentPlayer, from + 1);
    QCOMPARE(h.label("playerno")->text(), QString::number(from + 1));
    QVERIFY(h.screen->isVisible());
    const QByteArray after = h.bytes();
    const PlayerRecord shown = samplePlayer(from);
    for (int n = 0; n < 70; ++n) {
        // The two target records are fixed and do not depend on the player shown; the other 68
        // must keep every byte.
        if (n != 53 && n != 65) {
            QCOMPARE(recordAt<PlayerRecord>(after, n), recordAt<PlayerRecord>(before, n));
        }
    }
    const struct {
        int n;
        const char* first;
        const char* dob;
    } written[] = {{53, "Tarvel", "03.07.70"}, {65, "Moriden", "21.11.68"}};
    for (const auto& w : written) {
        const QByteArray raw = recordAt<PlayerRecord>(after, w.n);
        PlayerRecord::Raw bytes;
        std::memcpy(bytes.data(), raw.constData(), bytes.size());
        const PlayerRecord p = PlayerRecord::fromBytes(bytes);
        QCOMPARE(QByteArray::fromStdString(textOf(p.firstname)), QByteArray(w.first));
        QCOMPARE(QByteArray::fromStdString(textOf(p.lastname)), QByteArray("Harrowby"));
        QCOMPARE(QByteArray::fromStdString(textOf(p.club)), QByteArray("Free Transfer"));
        QCOMPARE(QByteArray::fromStdString(textOf(p.dob)), QByteArray(w.dob));
        QCOMPARE(p.Playerid, shown.Playerid); // kept from the player on the screen
        QCOMPARE(p.caps, shown.caps);
        QCOMPARE(p.age, std::uint8_t(0));
        QCOMPARE(p.goaltick, std::uint8_t(0));
        QCOMPARE(p.anchortick, std::uint8_t(0));
        QCOMPARE(p.midtick, std::uint8_t(2));
        QCOMPARE(p.centraltick, std::uint8_t(2));
        // Bytes that the screen does not show stay those of the record written to, while the id
        // and caps above come from the player on the screen.
        QCOMPARE(p.unshown1, samplePlayer(w.n).unshown1);
        QCOMPARE(p.Ability, std::uint8_t(255));
        QCOMPARE(p.technique, std::uint8_t(20));
    }
}

void TestPlayerScreen::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("player"); // the player shown afterwards
    QTest::newRow("Return on Next")
        << "playernext" << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    QTest::newRow("keypad Enter on Next")
        << "playernext" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("Return on Search")
        << "Searchbutton" << int(Qt::Key_Return) << int(Qt::NoModifier) << 2;
}

void TestPlayerScreen::enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, player);
    Harness h("players.db1", players(3));
    // The 2 in the search box tells the buttons apart: Next leads to player 1 and Search to player
    // 2. A key press that went to Search whichever button had the focus would fail the first two
    // rows.
    h.type("datasearch", "2");
    QPushButton* pressed = h.button(button.toLatin1().constData());
    pressed->setFocus();
    QTest::keyClick(pressed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(h.state().currentPlayer, player);
    QCOMPARE(h.label("playerno")->text(), QString::number(player));
}

QTEST_MAIN(TestPlayerScreen)
#include "tst_playerscreen.moc"
