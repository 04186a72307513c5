#include "playerscreen.h"

#include "appstate.h"

namespace velmaro {

PlayerScreen::PlayerScreen(AppState& state, QWidget* parent) : EditorScreen(state, parent) {
    setWindowTitle(QStringLiteral("DA2v Player Data Editor"));
    setFixedSize(552, 450);
    loaded_ = true;
}

PlayerScreen::~PlayerScreen() = default;

} // namespace velmaro
