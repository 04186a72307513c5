#pragma once

#include "records/layout.h"

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class MainWindow;
}

namespace velmaro {

struct AppState;
class EditorScreen;
class FileTransfer;

// The window between the editors: shows the data directory and offers, through its menus, the
// path dialog, the two editors and the About box. Opening an editor closes it; the editor's Exit
// brings a new one, which reads the settings file afresh. What it opens beside itself or instead
// of itself it asks for through its signals; the shell answers them.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Runs the load step: the settings file's directory goes into the path box.
    explicit MainWindow(AppState& state, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The path box holds the data directory as the file system's bytes of the path; it shows
    // them decoded. Setting it is the only way its text changes.
    void setDirectory(const std::string& bytes);
    std::string directory() const;

    // Opens the player or team screen at record `number` of the data file in `directory`, as
    // Edit Players or Edit Teams would with that directory in the path box, then moves the screen
    // to the record. The roster browser's way into the screens.
    void openRecord(RecordKind kind, std::int32_t number, const std::string& directory);
    // File, Export and Import: the export and import of the path box's data files.
    FileTransfer& transfer() { return *transfer_; }

signals:
    // Edit, Browse Players or Browse Teams over the data file in `directory`.
    void browserRequested(RecordKind kind, const std::string& directory);
    // Edit, Check Data, Players or Teams: the browser of that file, its check started.
    void checkRequested(RecordKind kind, const std::string& directory);
    // File, Set Path and Help, About.
    void pathDialogRequested();
    void aboutBoxRequested();
    // An editor has loaded its first record and is to be shown; this window closes right after.
    void editorOpened(EditorScreen* screen);

private slots:
    void Form_Load();
    void Player_Click() { editPlayers(); }
    void Team_Click() { editTeams(); }
    void Command5_Click() { exitProgram(); }
    void Exit_Click() { exitProgram(); }
    void path_Click() { emit pathDialogRequested(); }
    void aboutqx2e_Click() { emit aboutBoxRequested(); }
    void browseplayers_Click() { browse(RecordKind::Player); }
    void browseteams_Click() { browse(RecordKind::Team); }
    void showHistory();
    void exportRecords(RecordKind kind);
    void importRecords(RecordKind kind);

private:
    void editPlayers();
    void editTeams();
    // Closes this window and all files.
    void exitProgram();
    void openplayers();
    void openteams();
    void savepath();

    // The steps of opening either editor after the edit mode is set: store the path box, open
    // the data file, start at record 0 and replace this window with the editor's screen.
    // `number` is the record the screen moves to once it has loaded.
    template <class Screen> void openEditor(std::int32_t& currentNumber, std::int32_t number = 0);
    // Asks for the roster browser over the path box's directory (with `check`, showing what the
    // check of the game's data finds).
    void browse(RecordKind kind, bool check = false);

    std::unique_ptr<Ui::MainWindow> ui_;
    AppState& state_;
    // The bytes behind the path box's text: a directory that is not valid in the file system's
    // encoding is kept as it was read and written back unchanged.
    std::string directory_;
    std::unique_ptr<FileTransfer> transfer_;
};

} // namespace velmaro
