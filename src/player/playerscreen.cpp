#include "player/playerscreen.h"

#include "app/appstate.h"
#include "ui/artwork.h"
#include "ui/keys.h"
#include "ui_playerscreen.h"

#include <QMouseEvent>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace velmaro {

namespace {

void setBox(QWidget* screen, const char* name, const char* text) {
    screen->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(QString::fromLatin1(text));
}

constexpr const char* kPositionBoxes[] = {"goaltick", "sweeptick",   "deftick",        "anchortick",
                                          "midtick",  "supporttick", "atttick",        "righttick",
                                          "lefttick", "centraltick", "unavailabletick"};

// Ticks exactly the named position boxes; the others, "Unavailable" included, are cleared.
void tickPositions(QWidget* screen, std::initializer_list<std::string_view> ticked) {
    for (const char* name : kPositionBoxes) {
        screen->findChild<QCheckBox*>(QString::fromLatin1(name))
            ->setChecked(std::find(ticked.begin(), ticked.end(), name) != ticked.end());
    }
}

constexpr const char* kStarSkills[] = {
    "adaptability",  "aggression", "bigocc",   "character", "consistancy", "creativity",
    "determination", "dribbling",  "flair",    "heading",   "influence",   "marking",
    "offball",       "pace",       "passing",  "position",  "setpieces",   "shooting",
    "stamina",       "strength",   "tackling", "technique"};

// The numbers every preset gives: best ability and potential, the least dirtyness and injury
// proneness, and 20 in every other skill.
void bestNumbers(QWidget* screen) {
    for (const char* name : kStarSkills) {
        setBox(screen, name, "20");
    }
    setBox(screen, "Ability", "255");
    setBox(screen, "potential", "255");
    setBox(screen, "dirtyness", "1");
    setBox(screen, "injury", "1");
}

} // namespace

PlayerScreen::PlayerScreen(AppState& state, QWidget* parent)
    : EditorScreen(state, parent), ui_(std::make_unique<Ui::PlayerScreen>()) {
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
    setUpEditor({RecordKind::Player, playerFields(), playerSearchFields(), &AppState::currentPlayer,
                 "playerno", false, true});
}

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
    if (event->type() == QEvent::MouseButtonRelease &&
        ui_->Harrowby->rect().contains(mouse->position().toPoint())) {
        Harrowby_Click();
    }
    return true;
}

// An all-round star.
void PlayerScreen::Command2_Click() {
    setBox(this, "age", "0");
    tickPositions(this, {"sweeptick", "deftick", "anchortick", "midtick", "supporttick", "atttick",
                         "righttick", "lefttick", "centraltick"});
    bestNumbers(this);
}

// A star goalkeeper.
void PlayerScreen::Command1_Click() {
    setBox(this, "age", "0");
    tickPositions(this, {"goaltick"});
    bestNumbers(this);
}

void PlayerScreen::godskills() {
    tickPositions(this,
                  {"midtick", "supporttick", "atttick", "righttick", "lefttick", "centraltick"});
    bestNumbers(this);
}

// Writes the two fixed players into records 53 and 65, as one change, then shows the record after
// the one that was on the screen.
void PlayerScreen::Harrowby_Click() {
    state_.savedPlayer = current();
    Change change{
        .kind = RecordKind::Player, .writes = {}, .action = "Hidden preset", .cutTo = std::nullopt};
    bool complete = true;
    const struct {
        std::int32_t number;
        const char* firstname;
        const char* dob;
    } players[] = {{53, "Tarvel", "03.07.70"}, {65, "Moriden", "21.11.68"}};
    for (const auto& player : players) {
        current() = player.number;
        hide();
        setBox(this, "firstname", player.firstname);
        setBox(this, "lastname", "Harrowby");
        setBox(this, "nation", "England");
        setBox(this, "dob", player.dob);
        setBox(this, "age", "0");
        setBox(this, "club", "Free Transfer");
        godskills();
        auto record = composeRecord(player.number);
        if (!record) {
            complete = false;
            break;
        }
        change.writes.push_back({player.number, std::move(*record), std::nullopt});
    }
    if (complete && !commitChange(std::move(change))) {
        return; // the record file is gone and the screen has closed
    }
    current() = state_.savedPlayer;
    nextRecord();
    show();
}

} // namespace velmaro
