#pragma once

#include "records/layout.h"

#include <QMainWindow>
#include <QScopedPointer>

#include <cstdint>
#include <string>

namespace Ui {
class MainWindow;
}

namespace velmaro {

struct AppState;
class EditorScreen;
class Shell;

// The window between the editors: shows the data directory and offers, through its menus, the
// path dialog, the two editors and the About box. Opening an editor closes it; the editor's Exit
// brings a new one, which reads the settings file afresh.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Runs the load step: the settings file's directory goes into the path box.
    MainWindow(AppState& state, Shell& shell, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The path box holds the data directory as the file system's bytes of the path; it shows
    // them decoded. Setting it is the only way its text changes.
    void setDirectory(const std::string& bytes);
    std::string directory() const;

    // Opens the player or team screen at record `number` of the data file in `directory`, as
    // Edit Players or Edit Teams would with that directory in the path box, then moves the screen
    // to the record. The roster browser's way into the screens.
    void openRecord(RecordKind kind, std::int32_t number, const std::string& directory);

private slots:
    void Form_Load();
    void Player_Click();
    void Team_Click();
    void Command5_Click();
    void Exit_Click();
    void path_Click();
    void aboutqx2e_Click();
    void browseplayers_Click();
    void browseteams_Click();
    void showHistory();

private:
    void openplayers();
    void openteams();
    void savepath();

    // The steps of opening either editor after the edit mode is set: store the path box, open
    // the data file, start at record 0 and replace this window with the editor's screen.
    // `number` is the record the screen moves to once it has loaded.
    template <class Screen> void openEditor(std::int32_t& currentNumber, std::int32_t number = 0);
    // Opens the roster browser over the path box's directory.
    void browse(RecordKind kind);

    QScopedPointer<Ui::MainWindow> m_ui;
    AppState& state_;
    Shell& shell_;
    // The bytes behind the path box's text: a directory that is not valid in the file system's
    // encoding is kept as it was read and written back unchanged.
    std::string directory_;
};

} // namespace velmaro
