#pragma once

#include "editorscreen.h"

namespace velmaro {

// The team screen: one record of tmdata.db1 at a time.
class TeamScreen : public EditorScreen {
    Q_OBJECT
public:
    explicit TeamScreen(AppState& state, QWidget* parent = nullptr);
    ~TeamScreen() override;
};

} // namespace velmaro
