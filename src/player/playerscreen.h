#pragma once

#include "editorscreen.h"

namespace velmaro {

// The player screen: one record of players.db1 at a time.
class PlayerScreen : public EditorScreen {
    Q_OBJECT
public:
    explicit PlayerScreen(AppState& state, QWidget* parent = nullptr);
    ~PlayerScreen() override;
};

} // namespace velmaro
