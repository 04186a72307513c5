#pragma once

#include "editor/editorscreen.h"

#include <memory>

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
    void Command2_Click();
    void Command1_Click();
    void Harrowby_Click();
    void godskills();

    std::unique_ptr<Ui::PlayerScreen> ui_;
};

} // namespace velmaro
