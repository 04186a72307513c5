#pragma once

#include "editor/editorscreen.h"

#include <initializer_list>
#include <memory>

class QCheckBox;

namespace Ui {
class PlayerScreen;
}

namespace velmaro {

// The player screen: one record of players.db1 at a time, with two presets that fill the screen
// with a star player and a hidden preset that writes two fixed players into the file.
class PlayerScreen : public EditorScreen {
    Q_OBJECT
public:
    explicit PlayerScreen(AppState& state, QWidget* parent = nullptr);
    ~PlayerScreen() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveplayer_Click() { saveRecord(); }
    void playerlast_Click() { previousRecord(); }
    void playernext_Click() { nextRecord(); }
    void Command2_Click() { fillAllRoundStar(); }
    void Command1_Click() { fillStarGoalkeeper(); }
    void Harrowby_Click() { writeHiddenPlayers(); }

    // The presets fill the screen's boxes; nothing is saved until Save Changes.
    // Age 0, every outfield position, best numbers.
    void fillAllRoundStar();
    // Age 0, goalkeeper only, best numbers.
    void fillStarGoalkeeper();
    // Every midfield and attacking position, best numbers (part of the hidden preset).
    void godskills();
    void tickPositions(std::initializer_list<QCheckBox*> ticked);
    void bestNumbers();
    // The hidden preset: writes two fixed players into records 53 and 65, as one change, then
    // shows the record after the one that was on the screen.
    void writeHiddenPlayers();

    std::unique_ptr<Ui::PlayerScreen> ui_;
};

} // namespace velmaro
