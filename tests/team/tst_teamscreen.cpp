// The team screen over real files: display, save, navigation, search and the B-team command.

#include "support/editorharness.h"
#include "support/fixtures.h"
#include "support/searcherrors.h"
#include "team/teamscreen.h"

#include <QtTest>

using namespace velmaro;
using namespace velmaro::testing;

namespace {

using Harness = EditorHarness;

// Teams are numbered from 0, so teams(3) holds 0, 1 and 2 and the first number without a team is
// 3. A partialTail adds the start of one more record, which is not a whole team.
QByteArray teams(int count, int partialTail = 0) {
    return dataFile(sampleTeams(count), partialTail);
}

// Decodes record n out of a file's bytes. The buffer starts zeroed and the copy takes the shorter
// of the two lengths, so a record cut off by the file's end reads as zeros past the cut.
TeamRecord teamAt(const QByteArray& file, int n) {
    const QByteArray raw = recordAt<TeamRecord>(file, n);
    TeamRecord::Raw bytes{};
    std::memcpy(bytes.data(), raw.constData(), std::min<std::size_t>(bytes.size(), raw.size()));
    return TeamRecord::fromBytes(bytes);
}

// Latin-1 maps each byte to one character, so stored text compares one to one with a QString.
QString text(const auto& field) {
    return QString::fromLatin1(textOf(field));
}

} // namespace

// Each test writes a file of its own, drives the screen over it and then checks the controls, the
// state or the bytes on disk. QtTest runs a slot once for each row added by the slot of the same
// name ending in _data, and the row's values arrive through QFETCH.
class TestTeamScreen : public QObject {
    Q_OBJECT
private slots:
    void showsTheTeam();
    void unchangedSaveKeepsTheBytes_data();
    void unchangedSaveKeepsTheBytes();
    void saveConverts_data();
    void saveConverts();
    void refusedSaveWritesNothing_data();
    void refusedSaveWritesNothing();
    void saveChangesOnlyItsRecord();
    void searchShowsTheStoredTeamFirst();
    void numberSearchFailureKeepsTheScreen();
    void nameSearch_data();
    void nameSearch();
    void bTeam_data();
    void bTeam();
    void bTeamRefusesUnusableNumbers_data();
    void bTeamRefusesUnusableNumbers();
    void bTeamRefusalNamesTheTeamsThere_data();
    void bTeamRefusalNamesTheTeamsThere();
    void flagClickTicksOrClears_data();
    void flagClickTicksOrClears();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void windowIsSizable();
};

// The screen opens on team 0 and reaches team 5 by a number search. Only record 5 is altered, so
// the texts expected before and after the search differ.
void TestTeamScreen::showsTheTeam() {
    std::vector<TeamRecord> records = sampleTeams(6);
    TeamRecord& t = records[5];
    t.lteamname.fill('L'); // 35 characters, no NUL
    // The four bytes count 2^28, 2^14, 2^7 and 1, so this is 2 * 16384 + 50 * 128 + 16 = 39184,
    // the number expected in the box below.
    t.capacity = {0, 2, 50, 16};
    // A flag byte other than 0 or 1 must show as a grey box; the two flags after these cover
    // ticked and clear.
    t.bteam = 2;
    t.u21 = 7;
    t.eec = 1;
    t.essential = 0;
    Harness h("tmdata.db1", dataFile(records));
    QCOMPARE(h.screen->focusWidget(), h.edit("lteamname"));
    QCOMPARE(h.label("teamrecno")->text(), QString("0"));
    QCOMPARE(h.label("ateam")->text(), QString("Team Long 0"));
    h.type("datasearch", "5");
    h.click("Searchbutton");
    QCOMPARE(h.label("teamrecno")->text(), QString("5"));
    QCOMPARE(h.edit("lteamname")->text(), QString(35, 'L'));
    QCOMPARE(h.label("ateam")->text(), QString(35, 'L'));
    QCOMPARE(h.edit("capacity")->text(), QString("39184"));
    QCOMPARE(h.edit("cash")->text(), QString("2500"));
    QCOMPARE(h.check("bteam")->checkState(), Qt::PartiallyChecked);
    QCOMPARE(h.check("u21")->checkState(), Qt::PartiallyChecked);
    QCOMPARE(h.check("eec")->checkState(), Qt::Checked);
    QCOMPARE(h.check("essential")->checkState(), Qt::Unchecked);
    QCOMPARE(h.edit("formation")->text(), QString("4-4-2"));
}

// The second row holds numbers whose bytes cannot be had back from the number shown, so it passes
// only if saving an untouched box keeps the bytes that were read.
void TestTeamScreen::unchangedSaveKeepsTheBytes_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("clean") << recordBytes(sampleTeam(1));
    TeamRecord odd = sampleTeam(1);
    odd.capacity = {0, 0, 0, 200}; // shows 200, whose split would be 0, 0, 1, 72
    // The first byte counts 2^28, which makes this 9 * 268435456 = 2415919104.
    odd.cash = {9, 0, 0, 0};       // above 2147483647: could not be stored from its number
    QTest::newRow("four-byte numbers that do not round-trip") << recordBytes(odd);
}

void TestTeamScreen::unchangedSaveKeepsTheBytes() {
    QFETCH(QByteArray, record);
    // The row's record follows team 0 and so becomes team 1, which teamnext brings up.
    const QByteArray before = teams(1) + record;
    Harness h("tmdata.db1", before);
    h.click("teamnext");
    h.click("saveteam");
    QCOMPARE(h.warnings, QStringList());
    QCOMPARE(h.bytes(), before);
}

// Each row types one value into team 1 and gives the bytes that the save must leave at an offset
// counted from the start of that record.
void TestTeamScreen::saveConverts_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("stored");
    // 2501 = 19 * 128 + 69, hence 0x13 and 0x45. The length is passed because the literal begins
    // with a NUL and would otherwise be taken as empty.
    QTest::newRow("cash 2500") << "cash"
                               << "2501" << 764 << QByteArray("\x00\x00\x13\x45", 4);
    // 30001 = 16384 + 106 * 128 + 49, hence 0x01, 0x6a and 0x31.
    QTest::newRow("capacity 30000") << "capacity"
                                    << "30001" << 642 << QByteArray("\x00\x01\x6a\x31", 4);
    // The first byte counts 2^28, not the 2^21 that even steps of 128 would give.
    QTest::newRow("team id 2^28") << "teamid"
                                  << "268435456" << 0 << QByteArray("\x01\x00\x00\x00", 4);
    // Halves go to the even neighbour: 2.5 is stored as 2, and 3.5 in the next row as 4.
    QTest::newRow("following 2.5") << "following"
                                   << "2.5" << 650 << QByteArray("\x02", 1);
    QTest::newRow("following 3.5") << "following"
                                   << "3.5" << 650 << QByteArray("\x04", 1);
    // 255 is the most that one byte holds; the refused saves take up at 256.
    QTest::newRow("following 255") << "following"
                                   << "255" << 650 << QByteArray("\xff", 1);
    // The long name fills bytes 4 to 38. The T1 behind it is the start of the short name, which a
    // write of all 40 characters would have overrun.
    QTest::newRow("long name cut to 35")
        << "lteamname" << QString(40, 'N') << 4 << QByteArray(35, 'N') + QByteArray("T1", 2);
    // The rest of the 35-byte field must become NUL, so that nothing of the old "Ground 1" is left
    // behind the new text.
    QTest::newRow("three letters") << "stadium"
                                   << "Abc" << 607 << QByteArray("Abc") + QByteArray(32, '\0');
}

void TestTeamScreen::saveConverts() {
    QFETCH(QString, box);
    QFETCH(QString, value);
    QFETCH(int, offset);
    QFETCH(QByteArray, stored);
    Harness h("tmdata.db1", teams(2));
    h.click("teamnext");
    h.type(box.toLatin1().constData(), value);
    h.click("saveteam");
    QCOMPARE(h.warnings, QStringList());
    QCOMPARE(recordAt<TeamRecord>(h.bytes(), 1).mid(offset, stored.size()), stored);
    QCOMPARE(h.edit(box.toLatin1().constData())->text(), value); // the box keeps what was typed
}

void TestTeamScreen::refusedSaveWritesNothing_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("value");
    // 4194304 is 256 * 2^14, and 256 does not fit the second byte. The larger 2^28 can be stored,
    // as 1, 0, 0, 0.
    QTest::newRow("team id 4194304") << "teamid"
                                     << "4194304";
    QTest::newRow("following 256") << "following"
                                   << "256";
    QTest::newRow("following -1") << "following"
                                  << "-1";
    QTest::newRow("letters") << "Blend"
                             << "many";
    QTest::newRow("empty") << "transfersys"
                           << "";
    QTest::newRow("negative cash") << "cash"
                                   << "-5";
}

void TestTeamScreen::refusedSaveWritesNothing() {
    QFETCH(QString, box);
    QFETCH(QString, value);
    const QByteArray before = teams(2);
    Harness h("tmdata.db1", before);
    // A valid change goes in beside the bad one, so unchanged bytes show that a refused save
    // writes nothing at all instead of leaving out the bad field.
    h.type("lteamname", "Changed");
    h.type(box.toLatin1().constData(), value);
    h.click("saveteam");
    QCOMPARE(h.bytes(), before);
    QCOMPARE(h.warnings.size(), 1);
    // The warning has to quote the value as typed; for the empty row this looks for two quotation
    // marks side by side.
    QVERIFY2(h.warnings[0].contains("\"" + value + "\""), qPrintable(h.warnings[0]));
}

// Edits team 3 of teams 0 to 4, then compares the file in front of its record, the file behind it,
// and fields inside it.
void TestTeamScreen::saveChangesOnlyItsRecord() {
    const QByteArray before = teams(5);
    Harness h("tmdata.db1", before);
    for (int i = 0; i < 3; ++i) {
        h.click("teamnext");
    }
    h.check("eec")->setCheckState(Qt::Unchecked);
    // u21 is stored as 0 in the sample, and saving with a grey box must still leave 0 there.
    h.check("u21")->setCheckState(Qt::PartiallyChecked);
    h.check("bteam")->setCheckState(Qt::Checked);
    h.type("nation", "Wales");
    h.click("saveteam");
    const QByteArray after = h.bytes();
    // Team 3 starts at byte 6907, which is 4579 bytes of header and three records of 776. The two
    // comparisons together cover every byte outside that record.
    QCOMPARE(after.left(6907), before.left(6907));
    QCOMPARE(after.mid(6907 + 776), before.mid(6907 + 776));
    const TeamRecord t = teamAt(after, 3);
    QCOMPARE(t.eec, std::uint8_t(0));
    QCOMPARE(t.u21, std::uint8_t(0));
    QCOMPARE(t.bteam, std::uint8_t(1));
    QCOMPARE(text(t.nation), QString("Wales"));
    // The blocks that the test did not touch must come through the save as sampleTeam filled them.
    QCOMPARE(t.unshownblock, sampleTeam(3).unshownblock);
    QCOMPARE(t.unshownfour, sampleTeam(3).unshownfour);
    QCOMPARE(t.unshowntail, sampleTeam(3).unshowntail);
}

// A text search puts the stored record back on the screen before it looks, so the typed stadium is
// lost even though nothing is found. Afterwards currentTeam is 3, one past the last team, while
// the label still says 0 and the button keeps its "Searching" caption.
void TestTeamScreen::searchShowsTheStoredTeamFirst() {
    Harness h("tmdata.db1", teams(3));
    h.option("textdot")->click();
    h.type("datasearch", "zzz");
    h.type("stadium", "Typed");
    h.click("Searchbutton");
    QCOMPARE(h.edit("stadium")->text(), QString("Ground 0"));
    QCOMPARE(searchErrors(), 1);
    QCOMPARE(h.state().currentTeam, 3);
    QCOMPARE(h.label("teamrecno")->text(), QString("0"));
    QCOMPARE(h.button("Searchbutton")->text(), QString("Searching"));
}

// A failed number search leaves the displayed team alone and moves only currentTeam, which ends at
// the number of whole teams. The screen and the state therefore disagree until the next successful
// search.
void TestTeamScreen::numberSearchFailureKeepsTheScreen() {
    Harness h("tmdata.db1", teams(4, 10));
    h.click("teamnext");
    h.type("datasearch", "7");
    h.click("Searchbutton");
    QCOMPARE(searchErrors(), 1);
    QCOMPARE(h.state().currentTeam, 4);
    QCOMPARE(h.label("teamrecno")->text(), QString("1"));
    QCOMPARE(h.edit("lteamname")->text(), QString("Team Long 1"));
    h.type("datasearch", "05");
    h.click("Searchbutton");
    QCOMPARE(h.state().currentTeam, 4); // four whole teams and part of a fifth
    h.type("datasearch", "3");
    h.click("Searchbutton");
    QCOMPARE(h.label("teamrecno")->text(), QString("3"));
    // From team 3 the screen can still step on to number 4, the record of which the file holds
    // only ten bytes.
    h.click("teamnext");
    QCOMPARE(h.label("teamrecno")->text(), QString("4"));
}

// The rows start from team 1 in a file whose teams are named "Team Long n" and "Tn". A match may
// be in either name and ignores case, but has to begin where the name begins.
void TestTeamScreen::nameSearch_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("found"); // -1: not found
    QTest::newRow("long name, any case") << "TEAM LONG 3"
                                         << "" << 3;
    QTest::newRow("short name") << "t4"
                                << "" << 4;
    // One character more than the 35 that the long name field holds.
    QTest::newRow("36 characters never match") << QString(36, 'T') << "" << -1;
    QTest::newRow("only inside the name") << "long"
                                          << "" << -1;
    // Every long name here begins with "Team", so finding 2 and not 1 shows that with this marker
    // the search goes on behind the current team.
    QTest::newRow("marker left by the player search") << "team"
                                                      << "yes" << 2;
    // Empty text fits any name, so the search ends on team 1, where it began.
    QTest::newRow("empty text: the current team") << ""
                                                  << "no" << 1;
}

void TestTeamScreen::nameSearch() {
    QFETCH(QString, text);
    QFETCH(QString, marker);
    QFETCH(int, found);
    Harness h("tmdata.db1", teams(6));
    h.click("teamnext");
    h.state().findNextMarker = marker.toStdString();
    h.option("textdot")->click();
    h.type("datasearch", text);
    h.click("Searchbutton");
    if (found < 0) {
        // Nothing found leaves currentTeam at 6, the number of teams in the file.
        QCOMPARE(searchErrors(), 1);
        QCOMPARE(h.state().currentTeam, 6);
        return;
    }
    QCOMPARE(searchErrors(), 0);
    QCOMPARE(h.state().currentTeam, found);
    QCOMPARE(h.label("teamrecno")->text(), QString::number(found));
    // Whatever the marker was before, a hit leaves it at "yes".
    QCOMPARE(h.state().findNextMarker, std::string("yes"));
}

// Each row turns the team given by number into the B-team of team 2. Both of its names come from
// the parent's with " B" added, and an empty typedLong means that the parent's name box is left
// alone.
void TestTeamScreen::bTeam_data() {
    QTest::addColumn<QString>("storedLong");
    QTest::addColumn<QString>("storedShort");
    QTest::addColumn<QString>("typedLong"); // typed over the parent's long name, not saved
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("bTeam");
    QTest::addColumn<QString>("bLong");
    QTest::addColumn<QString>("bShort");
    QTest::newRow("Rovers") << "Rovers"
                            << "Rov"
                            << ""
                            << "12" << 12 << "Rovers B"
                            << "Rov B";
    // With no short name to build on, the B-team's short name is made from the long one.
    QTest::newRow("no short name") << "Rovers"
                                   << ""
                                   << ""
                                   << "12" << 12 << "Rovers B"
                                   << "Rovers B";
    // The long name is taken from the box and the short one from what was stored, so an edit that
    // was never saved still reaches the B-team.
    QTest::newRow("unsaved long name") << "Rovers"
                                       << "Rov"
                                       << "Rovers United"
                                       << "12" << 12 << "Rovers United B"
                                       << "Rov B";
    // 7.5 lies halfway and goes to the even 8, just as 6.5 in the next row goes to the even 6.
    QTest::newRow("7.5 reads as 8") << "Rovers"
                                    << "Rov"
                                    << ""
                                    << "7.5" << 8 << "Rovers B"
                                    << "Rov B";
    QTest::newRow("6.5 reads as 6") << "Rovers"
                                    << "Rov"
                                    << ""
                                    << "6.5" << 6 << "Rovers B"
                                    << "Rov B";
    // 34 characters and " B" make 36, one too many for the field, so the B is cut off and the name
    // ends in a space. The next row's 33 + 2 = 35 just fits.
    QTest::newRow("34 characters") << QString(34, 'R') << "Rov"
                                   << ""
                                   << "12" << 12 << QString(34, 'R') + " "
                                   << "Rov B";
    QTest::newRow("33 characters") << QString(33, 'R') << "Rov"
                                   << ""
                                   << "12" << 12 << QString(33, 'R') + " B"
                                   << "Rov B";
    // Parent and B-team are the same record here, so the parent shown afterwards already has the
    // new name.
    QTest::newRow("itself") << "Rovers"
                            << "Rov"
                            << ""
                            << "2" << 2 << "Rovers B"
                            << "Rov B";
}

void TestTeamScreen::bTeam() {
    QFETCH(QString, storedLong);
    QFETCH(QString, storedShort);
    QFETCH(QString, typedLong);
    QFETCH(QString, number);
    QFETCH(int, bTeam);
    QFETCH(QString, bLong);
    QFETCH(QString, bShort);
    // Fourteen teams give a record to every target in the rows, the highest being 12.
    std::vector<TeamRecord> records = sampleTeams(14);
    setText(records[2].lteamname, storedLong.toStdString());
    setText(records[2].steamname, storedShort.toStdString());
    // The target starts with the opposite of both flag values checked below, so a command that
    // left them alone would fail the test.
    records[bTeam].bteam = 0;
    records[bTeam].essential = 1;
    setText(records[bTeam].nation, "France"); // any country will do
    const QByteArray before = dataFile(records);
    Harness h("tmdata.db1", before);
    h.type("datasearch", "2");
    h.click("Searchbutton");
    if (!typedLong.isEmpty()) {
        h.type("lteamname", typedLong);
    }
    h.type("makebteam", number);
    h.click("Command1");

    QCOMPARE(h.warnings, QStringList());
    const QByteArray after = h.bytes();
    const TeamRecord b = teamAt(after, bTeam);
    QCOMPARE(text(b.lteamname), bLong);
    QCOMPARE(text(b.steamname), bShort);
    QCOMPARE(b.bteam, std::uint8_t(1));
    QCOMPARE(b.essential, std::uint8_t(0));
    QCOMPARE(text(b.nation), QString("France"));
    // The target keeps the rest of its own data: nation, cash and this block stand for the fields
    // the command must not copy from the parent.
    QCOMPARE(b.unshownblock, records[bTeam].unshownblock);
    QCOMPARE(b.cash, records[bTeam].cash);
    // This takes in the parent, unless it is its own target: a long name typed but not saved must
    // not get into its record.
    for (int n = 0; n < 14; ++n) {
        if (n != bTeam) {
            QCOMPARE(recordAt<TeamRecord>(after, n), recordAt<TeamRecord>(before, n));
        }
    }
    // The parent is shown again, as stored.
    QCOMPARE(h.state().currentTeam, 2);
    QCOMPARE(h.label("teamrecno")->text(), QString("2"));
    // Showing the parent again discards a typed long name. Only where team 2 is its own target has
    // the stored name changed.
    QCOMPARE(h.edit("lteamname")->text(), bTeam == 2 ? bLong : storedLong);
    // The command leaves the search ready for the new team, by number and with that number filled
    // in, so one press of Searchbutton goes there.
    QVERIFY(h.option("recnodot")->isChecked());
    QCOMPARE(h.edit("datasearch")->text(), number);
    QCOMPARE(h.edit("makebteam")->text(), number);
    if (!number.contains('.')) { // the search compares without rounding
        h.click("Searchbutton");
        QCOMPARE(h.state().currentTeam, bTeam);
    }
}

void TestTeamScreen::bTeamRefusesUnusableNumbers_data() {
    QTest::addColumn<QString>("number");
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
    QTest::newRow("negative") << "-1";
    // This team would start at 4579 + 776 * 2767370 = 2147483699, the first such position above
    // 2147483647, the largest signed 32-bit number.
    QTest::newRow("no position") << "2767370";
    // Three teams are numbered 0 to 2, so 3 is the first number with no team.
    QTest::newRow("beyond the last team") << "3";
}

// A refusal has to give exactly one warning, leave the file as it was and stay on team 1, the team
// shown when the command was pressed.
void TestTeamScreen::bTeamRefusesUnusableNumbers() {
    QFETCH(QString, number);
    const QByteArray before = teams(3);
    Harness h("tmdata.db1", before);
    h.click("teamnext");
    h.option("textdot")->click();
    h.type("makebteam", number);
    h.click("Command1");
    QCOMPARE(h.bytes(), before);
    QCOMPARE(h.warnings.size(), 1);
    QCOMPARE(h.state().currentTeam, 1);
    QCOMPARE(h.edit("lteamname")->text(), QString("Team Long 1"));
}

void TestTeamScreen::bTeamRefusalNamesTheTeamsThere_data() {
    QTest::addColumn<int>("teams");
    QTest::addColumn<int>("partialTail"); // bytes of a record cut short at the end
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("message");
    QTest::newRow("header only") << 0 << 0 << "0"
                                 << "Make B-Team: there is no team 0: the file holds no team. "
                                    "Nothing was saved.";
    // The 300 bytes are less than a whole record of 776 and do not count as a team, so the wording
    // is the same as for a bare header.
    QTest::newRow("a record cut short only")
        << 0 << 300 << "1"
        << "Make B-Team: there is no team 1: the file holds no team. Nothing was saved.";
    // Where there are teams, the message names the range of valid numbers, which ends at one less
    // than their count.
    QTest::newRow("three teams") << 3 << 0 << "3"
                                 << "Make B-Team: there is no team 3: the file holds teams 0 "
                                    "to 2. Nothing was saved.";
}

void TestTeamScreen::bTeamRefusalNamesTheTeamsThere() {
    QFETCH(int, teams);
    QFETCH(int, partialTail);
    QFETCH(QString, number);
    QFETCH(QString, message);
    // The fetched int named teams hides the function of that name, so the call needs the leading
    // ::.
    const QByteArray before = ::teams(teams, partialTail);
    Harness h("tmdata.db1", before);
    // Drops anything reported while such a file was opened, so that the list compared below holds
    // the command's message alone.
    h.warnings.clear();
    h.type("makebteam", number);
    h.click("Command1");
    QCOMPARE(h.warnings, QStringList{message});
    QCOMPARE(h.bytes(), before);
}

// A click on a flag box ticks or clears it; grey comes only from a stored byte other than 0 or 1.
void TestTeamScreen::flagClickTicksOrClears_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("first"); // the state after one click, then two, then three
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("third");
    QTest::addColumn<int>("saved"); // the byte a save writes after one click
    // After the first click a box only goes back and forth between ticked and clear. A grey one is
    // ticked by that first click, so it follows the same course as a clear one.
    QTest::newRow("clear") << 0 << int(Qt::Checked) << int(Qt::Unchecked) << int(Qt::Checked) << 1;
    QTest::newRow("ticked") << 1 << int(Qt::Unchecked) << int(Qt::Checked) << int(Qt::Unchecked)
                            << 0;
    QTest::newRow("grey from 2") << 2 << int(Qt::Checked) << int(Qt::Unchecked) << int(Qt::Checked)
                                 << 1;
    QTest::newRow("grey from 255")
        << 255 << int(Qt::Checked) << int(Qt::Unchecked) << int(Qt::Checked) << 1;
}

void TestTeamScreen::flagClickTicksOrClears() {
    QFETCH(int, stored);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, third);
    QFETCH(int, saved);
    struct Flag {
        const char* name;
        std::uint8_t TeamRecord::*field;
    };
    // Pairs each box with the record byte of the same name, so that one loop can set, click and
    // check all four.
    const Flag flags[] = {{"essential", &TeamRecord::essential},
                          {"eec", &TeamRecord::eec},
                          {"u21", &TeamRecord::u21},
                          {"bteam", &TeamRecord::bteam}};
    std::vector<TeamRecord> records = sampleTeams(1);
    for (const Flag& flag : flags) {
        records[0].*flag.field = std::uint8_t(stored);
    }
    Harness h("tmdata.db1", dataFile(records));
    for (const Flag& flag : flags) {
        h.click(flag.name);
        QCOMPARE(int(h.check(flag.name)->checkState()), first);
    }
    // One save stores all four boxes as they are after their first click. The later clicks go on
    // from that state, so the save must not change what the boxes show.
    h.click("saveteam");
    QCOMPARE(h.warnings, QStringList());
    const TeamRecord written = teamAt(h.bytes(), 0);
    for (const Flag& flag : flags) {
        QCOMPARE(int(written.*flag.field), saved);
        h.click(flag.name);
        QCOMPARE(int(h.check(flag.name)->checkState()), second);
        // The space bar clicks too.
        h.check(flag.name)->setFocus();
        QTest::keyClick(h.check(flag.name), Qt::Key_Space);
        QCOMPARE(int(h.check(flag.name)->checkState()), third);
    }
}

// Every row starts on team 1, so the team shown afterwards tells what the key did: Next gives 2,
// Previous and Reset give 0, Search gives 3, and 1 means that nothing was pressed.
void TestTeamScreen::enterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("team"); // the team shown afterwards
    QTest::newRow("Return on Next")
        << "teamnext" << int(Qt::Key_Return) << int(Qt::NoModifier) << 2;
    QTest::newRow("keypad Enter on Previous")
        << "teamlast" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0;
    QTest::newRow("Return on Search")
        << "Searchbutton" << int(Qt::Key_Return) << int(Qt::NoModifier) << 3;
    QTest::newRow("Return on Reset") << "reset" << int(Qt::Key_Return) << int(Qt::NoModifier) << 0;
    QTest::newRow("Shift+Return does nothing")
        << "teamnext" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 1;
}

void TestTeamScreen::enterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, team);
    Harness h("tmdata.db1", teams(5));
    h.click("teamnext");
    h.type("datasearch", "3");
    QPushButton* pressed = h.button(button.toLatin1().constData());
    pressed->setFocus();
    // The data table carries key and modifiers as int; they are turned back into Qt's types here.
    QTest::keyClick(pressed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(h.state().currentTeam, team);
    QCOMPARE(h.label("teamrecno")->text(), QString::number(team));
    QCOMPARE(h.warnings, QStringList());
}

// Notes where each named control lies, then checks that resizing the window moves and stretches
// none of them.
void TestTeamScreen::windowIsSizable() {
    Harness h("tmdata.db1", teams(2));
    QWidget* screen = h.screen;
    const QSize designed = screen->size();
    // At 15 twips to the pixel, 7245 / 15 = 483 and 7920 / 15 = 528.
    QCOMPARE(designed, QSize(483, 528)); // 7245 x 7920 twips
    QMap<QString, QRect> places;
    for (QWidget* control : screen->findChildren<QWidget*>()) {
        // The object name is the key under which a control is found again after a resize, so
        // unnamed widgets are left out.
        if (!control->objectName().isEmpty()) {
            places.insert(control->objectName(), control->geometry());
        }
    }
    // Without this, an empty map would let the loops below pass without comparing anything.
    QVERIFY(places.contains("lteamname") && places.contains("bteam"));
    // Larger than designed, then smaller, then back again. The small size would not be reached if
    // the window had a minimum size above it.
    for (const QSize size : {QSize(700, 650), QSize(300, 200), designed}) {
        screen->resize(size);
        QCOMPARE(screen->size(), size);
        for (QWidget* control : screen->findChildren<QWidget*>()) {
            if (places.contains(control->objectName())) {
                QCOMPARE(control->geometry(), places.value(control->objectName()));
            }
        }
    }
}

QTEST_MAIN(TestTeamScreen)
#include "tst_teamscreen.moc"
