#pragma once

#include <QWidget>

namespace velmaro {

struct AppState;

// Base of the player and team screens: a top-level window over the open record file.
//
// Constructing a screen runs its load step (reopen the record file at the data path, number 0,
// show record 0). Its Exit button closes the screen, closes all files and emits exited(); the
// shell answers with a new main window. Closing the screen through its title bar also closes all
// files (and, as no other window is open, ends the program).
class EditorScreen : public QWidget {
    Q_OBJECT
public:
    ~EditorScreen() override;

    // False when the load step could not open the record file (the user has been told why).
    bool isLoaded() const { return loaded_; }

signals:
    void exited();

protected:
    EditorScreen(AppState& state, QWidget* parent = nullptr);

    AppState& state_;
    bool loaded_ = false;
};

} // namespace velmaro
