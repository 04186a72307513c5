#include "teamscreen.h"

#include "appstate.h"

namespace velmaro {

TeamScreen::TeamScreen(AppState& state, QWidget* parent) : EditorScreen(state, parent) {
    setWindowTitle(QStringLiteral("DA2v Team Data Editor"));
    setFixedSize(483, 528);
    loaded_ = true;
}

TeamScreen::~TeamScreen() = default;

} // namespace velmaro
