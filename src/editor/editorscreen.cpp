#include "editorscreen.h"

#include "appstate.h"

namespace velmaro {

EditorScreen::EditorScreen(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAttribute(Qt::WA_DeleteOnClose);
}

EditorScreen::~EditorScreen() = default;

} // namespace velmaro
