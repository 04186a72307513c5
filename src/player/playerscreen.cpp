/*
 * Connects the buttons of the player form to the record steps inherited from EditorScreen, and
 * fills the form from presets. The presets only change boxes: bestNumbers sets the skills,
 * tickPositions the position ticks, and their callers add the age where they need it. A left click
 * on the Harrowby label takes a longer path, through eventFilter to writeHiddenPlayers. That
 * method uses the form as a workspace for two records, commits them together and then moves on
 * from the record that was current before.
 */
#include "player/playerscreen.h"

#include "app/appstate.h"
#include "ui/artwork.h"
#include "ui/keys.h"
#include "ui_playerscreen.h"

#include <QMouseEvent>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

namespace velmaro {

namespace {

void setBox(QLineEdit* box, const char* text) {
    box->setText(QString::fromLatin1(text));
}

// Ticks exactly the `ticked` boxes among `boxes`; the others are cleared.
void tickExactly(std::span<QCheckBox* const> boxes, std::initializer_list<QCheckBox*> ticked) {
    // A box that is in `ticked` but not in `boxes` is never visited, so it keeps its state.
    for (QCheckBox* box : boxes) {
        box->setChecked(std::find(ticked.begin(), ticked.end(), box) != ticked.end());
    }
}

} // namespace

PlayerScreen::PlayerScreen(AppState& state, QWidget* parent)
    : EditorScreen(state, parent), ui_(std::make_unique<Ui::PlayerScreen>()) {
    // Creates the widgets, so it has to run before anything below reaches through ui_; the fixed
    // size is likewise the one the form has just been given.
    ui_->setupUi(this);
    setFixedSize(size());
    setWindowIcon(artwork::playerScreenIcon());
    keys::pressButtonsOnEnter(this);
    connect(ui_->saveplayer, &QPushButton::clicked, this, &PlayerScreen::saveplayer_Click);
    connect(ui_->playerlast, &QPushButton::clicked, this, &PlayerScreen::playerlast_Click);
    connect(ui_->playernext, &QPushButton::clicked, this, &PlayerScreen::playernext_Click);
    connect(ui_->Command2, &QPushButton::clicked, this, &PlayerScreen::Command2_Click);
    connect(ui_->Command1, &QPushButton::clicked, this, &PlayerScreen::Command1_Click);
    ui_->Harrowby->installEventFilter(this);
    setUpEditor({.kind = RecordKind::Player,
                 .searchFields = playerSearchFields(),
                 .current = &AppState::currentPlayer,
                 .numberLabel = "playerno",
                 .numberSearchShowsWalk = true});
}

// Defined here because the header only forward-declares Ui::PlayerScreen, and unique_ptr needs the
// complete type to delete it.
PlayerScreen::~PlayerScreen() = default;

// The label takes the press, so that the release (the click) comes back to it.
bool PlayerScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ui_->Harrowby || (event->type() != QEvent::MouseButtonPress &&
                                     event->type() != QEvent::MouseButtonRelease)) {
        return EditorScreen::eventFilter(watched, event);
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    // After the press the label receives the release even when the pointer has left it, so the
    // position is tested: dragging off the label before letting go cancels the click.
    if (event->type() == QEvent::MouseButtonRelease &&
        ui_->Harrowby->rect().contains(mouse->position().toPoint())) {
        Harrowby_Click();
    }
    return true;
}

// Ticks exactly the given position boxes; the others, "Unavailable" included, are cleared.
void PlayerScreen::tickPositions(std::initializer_list<QCheckBox*> ticked) {
    // A position box missing from this list would keep its old tick through every preset.
    const std::array positions{ui_->goaltick,    ui_->sweeptick,      ui_->deftick,
                               ui_->anchortick,  ui_->midtick,        ui_->supporttick,
                               ui_->atttick,     ui_->righttick,      ui_->lefttick,
                               ui_->centraltick, ui_->unavailabletick};
    tickExactly(positions, ticked);
}

// The numbers every preset gives: best ability and potential, the least dirtyness and injury
// proneness, and 20 in every other skill.
void PlayerScreen::bestNumbers() {
    for (QLineEdit* skill :
         {ui_->adaptability, ui_->aggression,    ui_->bigocc,    ui_->character, ui_->consistancy,
          ui_->creativity,   ui_->determination, ui_->dribbling, ui_->flair,     ui_->heading,
          ui_->influence,    ui_->marking,       ui_->offball,   ui_->pace,      ui_->passing,
          ui_->position,     ui_->setpieces,     ui_->shooting,  ui_->stamina,   ui_->strength,
          ui_->tackling,     ui_->technique}) {
        setBox(skill, "20");
    }
    setBox(ui_->Ability, "255");
    setBox(ui_->potential, "255");
    setBox(ui_->dirtyness, "1");
    setBox(ui_->injury, "1");
}

void PlayerScreen::fillAllRoundStar() {
    setBox(ui_->age, "0");
    tickPositions({ui_->sweeptick, ui_->deftick, ui_->anchortick, ui_->midtick, ui_->supporttick,
                   ui_->atttick, ui_->righttick, ui_->lefttick, ui_->centraltick});
    bestNumbers();
}

void PlayerScreen::fillStarGoalkeeper() {
    setBox(ui_->age, "0");
    tickPositions({ui_->goaltick});
    bestNumbers();
}

// Leaves the age box alone, unlike the two star presets, so the caller sets it.
void PlayerScreen::godskills() {
    tickPositions({ui_->midtick, ui_->supporttick, ui_->atttick, ui_->righttick, ui_->lefttick,
                   ui_->centraltick});
    bestNumbers();
}

void PlayerScreen::writeHiddenPlayers() {
    // The loop below overwrites current() with each preset's number, so the record on the screen
    // is remembered first.
    state_.savedPlayer = current();
    Change change{.kind = RecordKind::Player,
                  .writes = {},
                  .source = nullptr,
                  .action = "Hidden preset",
                  .cutTo = std::nullopt};
    bool complete = true;
    const struct {
        std::int32_t number;
        const char* firstname;
        const char* dob;
    } players[] = {{53, "Tarvel", "03.07.70"}, {65, "Moriden", "21.11.68"}};
    for (const auto& player : players) {
        current() = player.number;
        hide();
        setBox(ui_->firstname, player.firstname);
        setBox(ui_->lastname, "Harrowby");
        setBox(ui_->nation, "England");
        setBox(ui_->dob, player.dob);
        setBox(ui_->age, "0");
        setBox(ui_->club, "Free Transfer");
        godskills();
        // Composed only after the boxes are filled for this player, and before the next pass
        // overwrites them.
        auto record = composeRecord(player.number);
        if (!record) {
            // One failed record drops the whole change: if 65 fails after 53 was composed, neither
            // is committed.
            complete = false;
            break;
        }
        change.writes.push_back({player.number, std::move(*record), std::nullopt});
    }
    if (complete && !commitChange(std::move(change))) {
        return; // the record file is gone and the screen has closed
    }
    // Restored before stepping, since current() still holds a preset's number. With record 10 on
    // the screen it goes 10, 53, 65, back to 10, and nextRecord then starts from 10. A failed
    // composition also comes through here, so the hidden screen is shown again.
    current() = state_.savedPlayer;
    nextRecord();
    show();
}

} // namespace velmaro
