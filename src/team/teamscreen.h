#pragma once

#include "editor/editorscreen.h"

#include <memory>

namespace Ui {
class TeamScreen;
}

namespace velmaro {

// The team screen: one record of tmdata.db1 at a time, and the command that turns another team
// into the B-team of the team on the screen.
class TeamScreen : public EditorScreen {
    Q_OBJECT
public:
    explicit TeamScreen(AppState& state, QWidget* parent = nullptr);
    ~TeamScreen() override;

protected:
    void recordShown(const std::uint8_t* record) override;

private:
    void saveteam_Click() { saveRecord(); }
    void teamlast_Click() { previousRecord(); }
    void teamnext_Click() { nextRecord(); }
    void Command1_Click() { makeBTeam(); }

    // Turns the team whose number is in makebteam into the B-team of the team on the screen: the
    // parent's names followed by " B", 'B' Team ticked, Essential cleared, saved; then the parent
    // is shown again. A number that names no whole team record is refused and nothing is written.
    void makeBTeam();

    std::unique_ptr<Ui::TeamScreen> ui_;
};

} // namespace velmaro
