// The Designer forms of the player screen, the team screen and the search-error dialog, loaded
// on bare widgets: control names and kinds, positions, tab order, fonts, and which control lies
// on top where controls overlap (the hidden label under the lower half of the player screen).

#include "ui_playerscreen.h"
#include "ui_searcherror.h"
#include "ui_teamscreen.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>

#include <memory>

namespace {

// Positions are given in twips; 15 twips make one pixel.
int px(int twips) {
    // Adding 7 before the division rounds to the nearest pixel instead of down: 700 twips give 707
    // / 15 = 47, where 700 / 15 alone would give 46. A remainder of 7 twips still rounds down and
    // one of 8 rounds up. This holds for values from zero upward, because integer division
    // truncates towards zero.
    return (twips + 7) / 15;
}

// Left, top, width and height are rounded separately, so the far edges follow from a rounded
// position plus a rounded size. For the search box, twipsRect(4080, 6240, 700, 405) gives position
// (272, 416) and size 47 by 27.
QRect twipsRect(int left, int top, int width, int height) {
    return QRect(px(left), px(top), px(width), px(height));
}

// Builds a fresh form for each call, so nothing a test does to one form reaches another. The
// caller owns the window through the returned pointer, and the window owns its controls as child
// widgets, so it must outlive any control pointer taken from it.
std::unique_ptr<QWidget> load(const QString& form) {
    auto widget = std::make_unique<QWidget>();
    if (form == QLatin1String("player")) {
        // The Ui object is a temporary that is gone after this statement. The controls live on as
        // children of the widget, but its member pointers do not, which is why the tests look
        // controls up by object name.
        Ui::PlayerScreen().setupUi(widget.get());
    } else if (form == QLatin1String("team")) {
        Ui::TeamScreen().setupUi(widget.get());
    } else if (form == QLatin1String("searcherror")) {
        Ui::SearchError().setupUi(widget.get());
    } else {
        // An unknown form name is a mistake in a data row, not a test result. qFatal ends the
        // whole run, so the return below is reached only with a form that has been set up.
        qFatal("no form %s", qPrintable(form));
    }
    return widget;
}

// Searches the whole tree below the form, so controls inside group boxes are found as well. The
// result is never null, since a missing name ends the run through qFatal; callers use it without a
// check. window() verifies that names are unique, which makes this lookup unambiguous.
QWidget* child(QWidget* form, const QString& name) {
    auto* found = form->findChild<QWidget*>(name);
    if (!found) {
        qFatal("no control %s", qPrintable(name));
    }
    return found;
}

// Takes its list by value, so the caller's list keeps its order. Used where two sets of names must
// match and the order in which findChildren delivers them should not matter.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Turns a blank-separated table of names into a list. Runs of blanks give no empty entries, so a
// doubled blank where two literals join does no harm, whereas a missing one would fuse two names
// into one.
QStringList split(const char* names) {
    return QString::fromLatin1(names).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The order is significant, as tabOrder() compares it entry by entry. Each literal but the last
// must end in a blank: without it, goals and goaltick would be read as goalsgoaltick. Playerid is
// left out because it is disabled and Tab passes it by.
const char* const kPlayerTabOrder =
    "firstname lastname nation club dob age datejoined contract Ability potential caps goals "
    "goaltick sweeptick deftick anchortick midtick supporttick atttick lefttick centraltick "
    "righttick adaptability aggression bigocc character consistancy creativity determination "
    "dirtyness dribbling flair heading influence injury marking offball pace passing position "
    "setpieces shooting stamina strength tackling technique playerlast playernext Searchbutton "
    "Command5 saveplayer reset Command2 Command1 recnodot textdot datasearch unavailabletick";

// Follows the same rules as the player's table. Here teamid is the disabled box that is left out.
// The order jumps between groups, for example from the bottom buttons to the search box and then
// back to Command5, so it can't be derived from the positions.
const char* const kTeamTabOrder =
    "lteamname steamname stadium nation region city xcoord ycoord capacity seating cash "
    "following formation Reputation style Blend currdiv lastdiv position lstd developed "
    "transfersys essential eec u21 bteam teamlast teamnext Searchbutton recnodot textdot "
    "datasearch Command5 saveteam reset homeT awayt homeb awayb Command1 makebteam";

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the test of the same name, which then runs once per row, so columns and QFETCH calls must agree
// in name and type. Each run loads its own form, and the tests share no state.
class FormsTest : public QObject {
    Q_OBJECT

private slots:
    void window_data();
    void window();
    void controls_data();
    void controls();
    void geometry_data();
    void geometry();
    void tabOrder_data();
    void tabOrder();
    void initialFocus_data();
    void initialFocus();
    void maxLength_data();
    void maxLength();
    void states_data();
    void states();
    void fonts_data();
    void fonts();
    void texts_data();
    void texts();
    void topmost_data();
    void topmost();
};

void FormsTest::window_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fixed");

    // The expected client size in pixels is 552 by 450, from 8280 / 15 and 6750 / 15. The last
    // column says whether the window is locked to that size.
    QTest::newRow("player") << "player"
                            << "DA2v Player Data Editor" << QSize(px(8280), px(6750)) << true;
    QTest::newRow("team") << "team"
                          << "DA2v Team Data Editor" << QSize(px(7245), px(7920)) << false;
    QTest::newRow("searcherror") << "searcherror"
                                 << "Form1" << QSize(px(3180), px(1410)) << false;
}

void FormsTest::window() {
    QFETCH(QString, form);
    QFETCH(QString, title);
    QFETCH(QSize, size);
    QFETCH(bool, fixed);

    const auto widget = load(form);
    QCOMPARE(widget->windowTitle(), title);
    QCOMPARE(widget->size(), size);
    // A window counts as fixed only if both its minimum and its maximum equal the expected size.
    // Comparing the result with the flag also makes the test fail if one of the resizable forms
    // becomes locked.
    QCOMPARE(widget->minimumSize() == size && widget->maximumSize() == size, fixed);

    // Every control is found by its name alone.
    QStringList names;
    for (QWidget* w : widget->findChildren<QWidget*>()) {
        // An unnamed control is reported by its class, the only handle left to identify it. This
        // check comes first because the name is what every other lookup in these tests relies on.
        QVERIFY2(!w->objectName().isEmpty(), w->metaObject()->className());
        names << w->objectName();
    }
    // A set drops duplicates, so the sizes are equal only when no name occurs twice. With a
    // duplicate, findChild would return just one of the two, and a test could examine the wrong
    // control.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

void FormsTest::controls_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("onlyThese");

    QTest::newRow("player text boxes")
        << "player"
        << "QLineEdit"
        << split("firstname lastname nation club dob age datejoined contract Playerid Ability "
                 "potential caps goals adaptability aggression bigocc character consistancy "
                 "creativity determination dirtyness dribbling flair heading influence injury "
                 "marking offball pace passing position setpieces shooting stamina strength "
                 "tackling technique datasearch")
        << true;
    QTest::newRow("player check boxes")
        << "player"
        << "QCheckBox"
        << split("goaltick sweeptick deftick anchortick midtick supporttick atttick lefttick "
                 "centraltick righttick unavailabletick")
        << true;
    QTest::newRow("player buttons")
        << "player"
        << "QPushButton"
        << split("Command5 saveplayer reset Command2 Command1 playerlast playernext Searchbutton")
        << true;
    QTest::newRow("player options") << "player"
                                    << "QRadioButton" << split("recnodot textdot") << true;
    QTest::newRow("player groups")
        << "player"
        << "QGroupBox" << split("controlsgroup Frame3 positionsgroup skillsgroup") << true;
    // The list is partial, because the form has further labels such as lblDatejoined and
    // lblRighttick. With onlyThese false, the row demands just that these two exist.
    QTest::newRow("player labels") << "player"
                                   << "QLabel" << split("playerno Harrowby") << false;

    QTest::newRow("team text boxes")
        << "team"
        << "QLineEdit"
        << split("teamid lteamname steamname stadium nation region city xcoord ycoord capacity "
                 "seating cash following formation Reputation style Blend currdiv lastdiv "
                 "position lstd developed transfersys homeT homeb awayt awayb makebteam "
                 "datasearch")
        << true;
    QTest::newRow("team check boxes") << "team"
                                      << "QCheckBox" << split("essential eec u21 bteam") << true;
    QTest::newRow("team buttons")
        << "team"
        << "QPushButton" << split("Command1 Command5 saveteam reset teamlast teamnext Searchbutton")
        << true;
    QTest::newRow("team options") << "team"
                                  << "QRadioButton" << split("recnodot textdot") << true;
    QTest::newRow("team groups") << "team"
                                 << "QGroupBox"
                                 << split("teamdetails countrydetails colours special controls")
                                 << true;
    // The class is matched exactly, so this row finds the line alone. QLabel derives from QFrame,
    // and a test by inheritance would return the labels of the form too.
    QTest::newRow("team line") << "team"
                               << "QFrame" << split("countryline") << true;
    QTest::newRow("team labels") << "team"
                                 << "QLabel" << split("teamrecno ateam") << false;

    QTest::newRow("searcherror group") << "searcherror"
                                       << "QGroupBox" << split("Frame1") << true;
    QTest::newRow("searcherror label") << "searcherror"
                                       << "QLabel" << split("Label1") << true;
    QTest::newRow("searcherror button") << "searcherror"
                                        << "QPushButton" << split("Command1") << true;
}

void FormsTest::controls() {
    QFETCH(QString, form);
    QFETCH(QString, className);
    QFETCH(QStringList, names);
    QFETCH(bool, onlyThese);

    const auto widget = load(form);
    QStringList found;
    for (QWidget* w : widget->findChildren<QWidget*>()) {
        // Compares the control's own class name and not its base classes. A control replaced by
        // one of a derived class therefore no longer counts, and its name goes missing from the
        // result.
        if (QLatin1String(w->metaObject()->className()) == className) {
            found << w->objectName();
        }
    }
    if (onlyThese) {
        // Comparing the complete lists catches controls that are missing and controls that were
        // added. A new text box, check box or button thus has to be entered in its row in
        // controls_data().
        QCOMPARE(sorted(found), sorted(names));
    } else {
        for (const QString& name : names) {
            QVERIFY2(found.contains(name), qPrintable(name));
        }
    }
}

void FormsTest::geometry_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("rect");

    const QString player = QStringLiteral("player");
    // The bare widget from load() has no name, and setupUi gives a nameless widget the name of the
    // form. That is the name that controls lying directly on the window report for their parent.
    const QString playerForm = QStringLiteral("PlayerScreen");
    QTest::newRow("player playerno")
        << player << "playerno" << playerForm << twipsRect(960, 120, 735, 255);
    QTest::newRow("player firstname")
        << player << "firstname" << playerForm << twipsRect(960, 480, 1815, 285);
    QTest::newRow("player Playerid")
        << player << "Playerid" << playerForm << twipsRect(3960, 480, 735, 285);
    QTest::newRow("player datejoined label")
        << player << "lblDatejoined" << playerForm << twipsRect(0, 2040, 1815, 255);
    QTest::newRow("player goals") << player << "goals" << playerForm
                                  << twipsRect(5640, 2400, 495, 285);
    QTest::newRow("player controls group")
        << player << "controlsgroup" << playerForm << twipsRect(6480, 120, 1695, 1695);
    // Positions inside a group are relative to the group, not to the window. This button is at (8,
    // 48) in controlsgroup, which itself starts at (432, 8), so on the window it appears at (440,
    // 56).
    QTest::newRow("player saveplayer") << player << "saveplayer"
                                       << "controlsgroup" << twipsRect(120, 720, 1455, 375);
    QTest::newRow("player specials group")
        << player << "Frame3" << playerForm << twipsRect(6480, 1920, 1695, 975);
    QTest::newRow("player Command2") << player << "Command2"
                                     << "Frame3" << twipsRect(120, 240, 1455, 255);
    QTest::newRow("player positions group")
        << player << "positionsgroup" << playerForm << twipsRect(120, 3000, 3255, 3135);
    QTest::newRow("player sweeptick") << player << "sweeptick"
                                      << "positionsgroup" << twipsRect(1320, 600, 255, 195);
    QTest::newRow("player righttick") << player << "righttick"
                                      << "positionsgroup" << twipsRect(2880, 1320, 255, 255);
    // This label covers columns 120 to 192 of the group, and the box righttick begins at column
    // 192. They share one pixel column, so their stacking order matters even here.
    QTest::newRow("player righttick label") << player << "lblRighttick"
                                            << "positionsgroup" << twipsRect(1800, 1320, 1095, 255);
    QTest::newRow("player skills group")
        << player << "skillsgroup" << playerForm << twipsRect(3480, 3000, 4695, 3135);
    QTest::newRow("player adaptability") << player << "adaptability"
                                         << "skillsgroup" << twipsRect(1200, 240, 375, 285);
    QTest::newRow("player offball") << player << "offball"
                                    << "skillsgroup" << twipsRect(2760, 2400, 375, 285);
    QTest::newRow("player technique") << player << "technique"
                                      << "skillsgroup" << twipsRect(4200, 2760, 375, 285);
    // In pixels this is (0, 192) with size 553 by 265. It starts 8 pixels above the two lower
    // groups and reaches past the window's right and bottom edges, so it fills every gap between
    // the controls of the lower half.
    QTest::newRow("player Harrowby")
        << player << "Harrowby" << playerForm << twipsRect(0, 2880, 8295, 3975);
    QTest::newRow("player textdot")
        << player << "textdot" << playerForm << twipsRect(2880, 6480, 1095, 195);
    QTest::newRow("player datasearch")
        << player << "datasearch" << playerForm << twipsRect(4080, 6240, 700, 405);
    QTest::newRow("player playernext")
        << player << "playernext" << playerForm << twipsRect(6720, 6240, 1455, 375);

    const QString team = QStringLiteral("team");
    const QString teamForm = QStringLiteral("TeamScreen");
    QTest::newRow("team teamrecno")
        << team << "teamrecno" << teamForm << twipsRect(6000, 0, 1050, 345);
    QTest::newRow("team details group")
        << team << "teamdetails" << teamForm << twipsRect(0, 360, 7215, 3990);
    QTest::newRow("team teamid") << team << "teamid"
                                 << "teamdetails" << twipsRect(1440, 360, 735, 285);
    QTest::newRow("team Reputation") << team << "Reputation"
                                     << "teamdetails" << twipsRect(5160, 2880, 375, 285);
    QTest::newRow("team lastdiv") << team << "lastdiv"
                                  << "teamdetails" << twipsRect(4680, 3600, 855, 285);
    QTest::newRow("team cash unit label") << team << "lblCashUnit"
                                          << "teamdetails" << twipsRect(2520, 2520, 615, 255);
    QTest::newRow("team country group")
        << team << "countrydetails" << teamForm << twipsRect(0, 4380, 2055, 2955);
    QTest::newRow("team transfersys") << team << "transfersys"
                                      << "countrydetails" << twipsRect(1440, 1080, 375, 285);
    QTest::newRow("team eec") << team << "eec"
                              << "countrydetails" << twipsRect(1440, 2130, 255, 195);
    QTest::newRow("team u21 label") << team << "lblU21"
                                    << "countrydetails" << twipsRect(120, 2370, 1575, 255);
    // The line runs along 1560 twips: three pixels high, its middle row on that line.
    QTest::newRow("team line") << team << "countryline"
                               << "countrydetails"
                               << QRect(px(120), px(1560) - 1, px(1800) - px(120), 3);
    QTest::newRow("team colours group")
        << team << "colours" << teamForm << twipsRect(2160, 4380, 5055, 1155);
    QTest::newRow("team awayb") << team << "awayb"
                                << "colours" << twipsRect(3960, 720, 975, 285);
    QTest::newRow("team special group")
        << team << "special" << teamForm << twipsRect(2280, 5640, 3015, 1695);
    QTest::newRow("team ateam") << team << "ateam"
                                << "special" << twipsRect(270, 690, 2520, 240);
    QTest::newRow("team makebteam") << team << "makebteam"
                                    << "special" << twipsRect(1140, 945, 690, 330);
    QTest::newRow("team Command1") << team << "Command1"
                                   << "special" << twipsRect(2205, 945, 675, 345);
    QTest::newRow("team controls group")
        << team << "controls" << teamForm << twipsRect(5520, 5640, 1695, 1695);
    QTest::newRow("team reset") << team << "reset"
                                << "controls" << twipsRect(120, 1200, 1455, 375);
    QTest::newRow("team textdot") << team << "textdot" << teamForm
                                  << twipsRect(2400, 7680, 1215, 195);
    QTest::newRow("team teamnext")
        << team << "teamnext" << teamForm << twipsRect(6120, 7440, 1095, 375);

    QTest::newRow("searcherror Frame1") << "searcherror"
                                        << "Frame1"
                                        << "SearchError" << twipsRect(0, 0, 3135, 1335);
    QTest::newRow("searcherror Label1") << "searcherror"
                                        << "Label1"
                                        << "Frame1" << twipsRect(360, 360, 2415, 375);
    QTest::newRow("searcherror Command1") << "searcherror"
                                          << "Command1"
                                          << "Frame1" << twipsRect(1080, 720, 855, 375);
}

void FormsTest::geometry() {
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, rect);

    const auto widget = load(form);
    QWidget* control = child(widget.get(), name);
    // The parent is checked before the rectangle because geometry() is relative to it. The same
    // numbers under another parent would mean another place on the window.
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), rect);
}

void FormsTest::tabOrder_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("order");

    // The expected lists hold only enabled controls that accept focus by Tab. On the search-error
    // form that leaves the button alone, as the group box and the label take no focus.
    QTest::newRow("player") << "player" << split(kPlayerTabOrder);
    QTest::newRow("team") << "team" << split(kTeamTabOrder);
    QTest::newRow("searcherror") << "searcherror" << split("Command1");
}

// Walks the focus chain once round from the window itself, as Tab does, keeping the controls
// that Tab stops at.
void FormsTest::tabOrder() {
    QFETCH(QString, form);
    QFETCH(QStringList, order);

    const auto widget = load(form);
    QStringList chain;
    // The focus chain is a ring that contains the window itself, so the walk ends when it comes
    // back to its start. It also passes through labels, groups and disabled boxes, which the test
    // below filters out.
    for (QWidget* w = widget->nextInFocusChain(); w != widget.get(); w = w->nextInFocusChain()) {
        // The policy is a set of bits, so the mask accepts every policy that includes Tab, strong
        // focus among them. The second condition drops Playerid and teamid, which are disabled.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) {
            chain << w->objectName();
        }
    }
    // Compared unsorted, unlike the name lists in the other tests, since here the sequence is what
    // is being tested.
    QCOMPARE(chain, order);
}

void FormsTest::initialFocus_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("first");

    // The expected control is the first entry of the form's tab order table. If that table gets a
    // new first entry, this row has to change with it.
    QTest::newRow("player") << "player"
                            << "firstname";
    QTest::newRow("team") << "team"
                          << "lteamname";
}

void FormsTest::initialFocus() {
    QFETCH(QString, form);
    QFETCH(QString, first);

    const auto widget = load(form);
    widget->show();
    widget->activateWindow();
    // Focus is assigned when the window becomes active, and that happens asynchronously after
    // show() and activateWindow(). Reading focusWidget() without this wait could find no control
    // focused yet.
    QVERIFY(QTest::qWaitForWindowActive(widget.get()));
    // Stops the test when nothing has the focus, because the next line dereferences the pointer.
    QVERIFY(widget->focusWidget());
    QCOMPARE(widget->focusWidget()->objectName(), first);
}

void FormsTest::maxLength_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QVariantMap>("limits");

    // Two limits stand apart from their neighbours: adaptability takes 3 characters while the
    // skills in the loop below take 2, and potential takes 3 while Ability has no entry and so
    // must keep the default.
    QVariantMap player{{"firstname", 30},  {"lastname", 35},   {"nation", 35}, {"club", 35},
                       {"datejoined", 10}, {"contract", 10},   {"dob", 13},    {"age", 2},
                       {"potential", 3},   {"adaptability", 3}};
    for (const char* skill :
         {"aggression", "bigocc",    "character", "consistancy", "creativity", "determination",
          "dirtyness",  "dribbling", "flair",     "heading",     "influence",  "injury",
          "marking",    "offball",   "pace",      "passing",     "position",   "setpieces",
          "shooting",   "stamina",   "strength",  "tackling",    "technique"}) {
        player.insert(QString::fromLatin1(skill), 2);
    }
    QTest::newRow("player") << "player" << player;
    // The empty map is an expectation of its own: every text box of the team form must have the
    // default length.
    QTest::newRow("team") << "team" << QVariantMap();
}

// Boxes without a limit keep the toolkit's default.
void FormsTest::maxLength() {
    QFETCH(QString, form);
    QFETCH(QVariantMap, limits);

    const auto widget = load(form);
    // The default is read from a new box rather than written as a number, so the test follows
    // whatever the toolkit uses.
    const int noLimit = QLineEdit().maxLength();
    for (QLineEdit* box : widget->findChildren<QLineEdit*>()) {
        // The name is part of both pairs, so a failure shows which box is wrong. A box missing
        // from the map is held to the default. A misspelt key therefore shows up as a failure of
        // the box it was meant for.
        QCOMPARE(std::pair(box->objectName(), box->maxLength()),
                 std::pair(box->objectName(), limits.value(box->objectName(), noLimit).toInt()));
    }
}

void FormsTest::states_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("tristate");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QStringList>("checked");

    QTest::newRow("player") << "player" << QStringList() << split("Playerid") << split("recnodot");
    // The four tristate names are all the check boxes that the form has. On the player form the
    // check boxes have only two states, hence the empty list in that row.
    QTest::newRow("team") << "team" << split("essential eec u21 bteam") << split("teamid")
                          << split("recnodot");
    QTest::newRow("searcherror") << "searcherror" << QStringList() << QStringList()
                                 << QStringList();
}

void FormsTest::states() {
    QFETCH(QString, form);
    QFETCH(QStringList, tristate);
    QFETCH(QStringList, disabled);
    QFETCH(QStringList, checked);

    const auto widget = load(form);
    QStringList foundTristate;
    QStringList foundDisabled;
    QStringList foundChecked;
    for (QWidget* w : widget->findChildren<QWidget*>()) {
        // isEnabled() is also false for a control inside a disabled parent. Disabling a group
        // would therefore add all its controls to this list, not just the group.
        if (!w->isEnabled()) {
            foundDisabled << w->objectName();
        }
        if (auto* box = qobject_cast<QCheckBox*>(w)) {
            // The captions are separate labels, such as lblGoaltick for goaltick. A text on the
            // box itself would appear in addition to that label.
            QVERIFY2(box->text().isEmpty(), qPrintable(box->objectName()));
            if (box->isTristate()) {
                foundTristate << box->objectName();
            }
        }
        // The cast covers check boxes, option buttons and push buttons alike. As the expected
        // lists name recnodot alone, this also verifies that no check box starts out checked.
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isChecked()) {
            foundChecked << button->objectName();
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            // No push button may act as the default button, so Enter in a text box does not
            // trigger one.
            QVERIFY2(!button->autoDefault() && !button->isDefault(),
                     qPrintable(button->objectName()));
        }
    }
    QCOMPARE(sorted(foundTristate), sorted(tristate));
    QCOMPARE(sorted(foundDisabled), sorted(disabled));
    QCOMPARE(sorted(foundChecked), sorted(checked));
}

void FormsTest::fonts_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("special"); // name=family/points/bold

    // A form holds whole points only: 8 stands for 8.25 (both come out 11 pixels high at 96
    // dots per inch), and the screen sets teamrecno's 13.5 points itself.

    QTest::newRow("player") << "player"
                            << QStringList{"controlsgroup=Arial/8/bold", "Frame3=Arial/8/bold",
                                           "positionsgroup=Arial/8/bold",
                                           "skillsgroup=Arial/8/bold", "datasearch=Arial/12/bold"};
    // In each entry the part after the last slash is either bold or empty. The entry for
    // lblBteamNote ends in a slash because its font is not bold, and that slash must stay for the
    // texts to match.
    QTest::newRow("team") << "team" << QStringList{"special=Arial/8/bold",
                                                   "controls=Arial/8/bold",
                                                   "teamrecno=MS Sans Serif/14/bold",
                                                   "ateam=MS Sans Serif/8/bold",
                                                   "lblBteamNote=Arial Narrow/8/",
                                                   "datasearch=Arial/12/bold"};
    QTest::newRow("searcherror") << "searcherror" << QStringList();
}

// Every control but the listed ones has the default font; in particular the controls inside a
// group with a bold caption do not take the caption's font.
void FormsTest::fonts() {
    QFETCH(QString, form);
    QFETCH(QStringList, special);

    QHash<QString, QString> expected;
    for (const QString& entry : special) {
        // Splits at the equals sign: controls=Arial/8/bold becomes the key controls with the value
        // Arial/8/bold. The value has to have exactly the shape that is built from the widget's
        // font below.
        expected.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    }
    const auto widget = load(form);
    widget->ensurePolished();
    QList<QWidget*> widgets = widget->findChildren<QWidget*>();
    // findChildren does not return the window itself, so it is added here. Its font matters
    // because controls without a font of their own inherit it.
    widgets.prepend(widget.get());
    for (QWidget* w : widgets) {
        // A child inherits the font of its parent, bold included. Controls inside a group with a
        // bold caption must therefore carry a font setting of their own to pass. family() gives
        // the name that was asked for, so the result does not depend on which fonts are installed.
        const QFont font = w->font();
        const QString actual = QStringLiteral("%1/%2/%3")
                                   .arg(font.family())
                                   .arg(font.pointSizeF())
                                   .arg(font.bold() ? QStringLiteral("bold") : QString());
        QCOMPARE(std::pair(w->objectName(), actual),
                 std::pair(w->objectName(),
                           expected.value(w->objectName(), QStringLiteral("MS Sans Serif/8/"))));
    }
}

void FormsTest::texts_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    // The blank at the end of the caption is part of the expected text, and the comparison is
    // exact, so a form that loses it fails.
    QTest::newRow("trailing blank") << "player"
                                    << "Command2"
                                    << "Make \"GOD\" "
                                    << "Gives the player the best all rouind skills";
    QTest::newRow("record number") << "player"
                                   << "playerno"
                                   << "#"
                                   << "This is the current record number";
    QTest::newRow("player previous") << "player"
                                     << "playerlast"
                                     << "<< Previous"
                                     << "Click to view the previous player";
    QTest::newRow("team save") << "team"
                               << "saveteam"
                               << "Save Changes"
                               << "Saves any changes made to the data";
    // An empty last column means that the control must have no tool tip; it does not switch the
    // check off.
    QTest::newRow("team note") << "team"
                               << "lblBteamNote"
                               << "The \"B-Team\" must be in the same country"
                               << "";
    QTest::newRow("search error") << "searcherror"
                                  << "Label1"
                                  << "Your search has not been found"
                                  << "";
}

void FormsTest::texts() {
    QFETCH(QString, form);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    const auto widget = load(form);
    QWidget* control = child(widget.get(), name);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        // With plain text a label shows its characters as they are. The toolkit's default format
        // would guess, and could treat a text that looks like markup as rich text.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    } else {
        // Every control that is not a label is taken for a button, so rows in texts_data() may
        // name only labels and buttons.
        QCOMPARE(qobject_cast<QAbstractButton*>(control)->text(), text);
    }
    QCOMPARE(control->toolTip(), toolTip);
}

void FormsTest::topmost_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QPoint>("point"); // in pixels
    QTest::addColumn<QString>("topmost");

    // The hidden label of the player screen is reached only where nothing else lies above it.
    const QString player = QStringLiteral("player");
    // The point lies in the strip between the top of Harrowby at row 192 and the top of the groups
    // at row 200.
    QTest::newRow("strip above the groups") << player << QPoint(50, 195) << "Harrowby";
    QTest::newRow("left margin") << player << QPoint(3, 300) << "Harrowby";
    // positionsgroup ends at column 224 and skillsgroup begins at column 232, so 228 falls into
    // the gap of 7 pixels between them.
    QTest::newRow("between the groups") << player << QPoint(228, 300) << "Harrowby";
    QTest::newRow("right margin") << player << QPoint(549, 300) << "Harrowby";
    // Both groups end at row 408 and the bottom row of controls begins at row 416, which leaves
    // rows 409 to 415 to the label.
    QTest::newRow("below the groups") << player << QPoint(100, 412) << "Harrowby";
    QTest::newRow("between bottom buttons") << player << QPoint(100, 430) << "Harrowby";
    QTest::newRow("beside the search box") << player << QPoint(400, 430) << "Harrowby";
    QTest::newRow("positions group") << player << QPoint(150, 390) << "positionsgroup";
    QTest::newRow("skills group") << player << QPoint(300, 406) << "skillsgroup";
    QTest::newRow("label in a group") << player << QPoint(20, 222) << "lblGoaltick";
    QTest::newRow("check box") << player << QPoint(100, 222) << "goaltick";
    // Points are relative to the window, also for controls in groups. The box is at (80, 16) in
    // skillsgroup, which starts at (232, 200), so it covers columns 312 to 336 and rows 216 to
    // 234.
    QTest::newRow("skill box") << player << QPoint(320, 225) << "adaptability";
    QTest::newRow("previous button") << player << QPoint(50, 425) << "playerlast";
    QTest::newRow("search box over option") << player << QPoint(275, 420) << "datasearch";
    QTest::newRow("next button") << player << QPoint(500, 425) << "playernext";
    // Harrowby begins only at row 192, so at this height the window is bare. The empty name stands
    // for no control at all.
    QTest::newRow("upper half") << player << QPoint(150, 20) << "";

    // Labels whose rectangles reach over their boxes lie beneath them.
    const QString team = QStringLiteral("team");
    // lblU21 covers columns 8 to 112 and rows 450 to 466 of the window, so the point is inside the
    // label. The row passes only if the check box is stacked above it; otherwise the label would
    // cover part of the box.
    QTest::newRow("u21 under its label") << team << QPoint(104, 458) << "u21";
    QTest::newRow("transfersys") << team << QPoint(100, 370) << "transfersys";
    QTest::newRow("currdiv") << team << QPoint(100, 270) << "currdiv";
    QTest::newRow("position") << team << QPoint(440, 270) << "position";
    QTest::newRow("awayt") << team << QPoint(230, 348) << "awayt";
}

// What a click at a point reaches first is the topmost control there.
void FormsTest::topmost() {
    QFETCH(QString, form);
    QFETCH(QPoint, point);
    QFETCH(QString, topmost);

    const auto widget = load(form);
    // childAt() descends into groups and returns the innermost control, or null where there is
    // none. It passes over controls that were hidden explicitly, so Harrowby has to be a visible
    // widget to be found. The window need not be shown for this.
    QWidget* found = widget->childAt(point);
    QCOMPARE(found ? found->objectName() : QString(), topmost);
}

// Supplies main() with the QApplication that widgets need. The moc output is included in the next
// line because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(FormsTest)
#include "tst_forms.moc"
