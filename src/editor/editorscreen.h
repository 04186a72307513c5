#pragma once

#include "editor/fieldbinding.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "records/records.h"
#include "records/writeroute.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace velmaro {

struct AppState;

// Base of the player and team screens: a window over one data file that shows one record at a
// time, saves it back, moves through the file and searches it. What differs between the two
// screens is given by an EditorKind; the rest is shared.
//
// The screen owns its open data file. The subclass sets up its form and then calls setUpEditor(),
// which runs the load step (open the data file at the data path, which puts back what a crash
// cut off, number 0, show record 0). Exit closes the screen and its file and emits exited(); the
// shell answers with a new main window. Closing the screen through its title bar also closes the
// file.
class EditorScreen : public QWidget {
    Q_OBJECT
public:
    ~EditorScreen() override;

    // False when the load step could not open the record file (the user has been told why).
    bool isLoaded() const { return loaded_; }
    // The open data file; null before the load step and after the screen has let it go.
    const DataFile* dataFile() const { return data_.get(); }

    // The display routine: reads the record at the current number afresh and fills every control.
    void showRecord();

    // How long a text search runs before it shows its progress dialog (half a second unless a
    // test changes it).
    void setProgressDelay(int milliseconds) { progressDelayMs_ = milliseconds; }

signals:
    void exited();
    // A change was written to the data file (a save, the hidden preset, the B-team command).
    void recordsChanged();

protected:
    struct EditorKind {
        RecordKind kind;
        // The fields the screen shows and saves: the kind's whole field table unless given.
        std::span<const FieldSpec> fields = fieldsOf(kind);
        std::span<const FieldSpec> searchFields;
        std::int32_t AppState::*current;
        const char* numberLabel;
        // The team search shows the current team again before it searches.
        bool showBeforeSearch = false;
        // The player number search writes each number it walks past into the number label.
        bool numberSearchShowsWalk = false;
    };

    EditorScreen(AppState& state, QWidget* parent = nullptr);

    // Binds the controls of the set-up form and runs the load step.
    void setUpEditor(const EditorKind& kind);

    std::int32_t& current();
    // The open data file; call ensureOpen() first.
    DataFile& data() { return *data_; }
    // True when the screen has its data file open. One that a failed Reset left without it opens
    // it again first; when that fails too, the user is told why (nothing was saved).
    bool ensureOpen();

    // Save, previous and next carry per-screen names; the subclasses' handlers call these.
    // saveRecord writes the controls into the record the screen shows (`action` names the command
    // for the history); it refuses when the current number is not that record's (a search that
    // found nothing moved it). Returns false when the screen had to close because the record
    // file was lost.
    bool saveRecord(const char* action = "Save");

    // The record at `number` as the controls would save it, or nothing when a control's content
    // can not be stored or the record can not be read (the user has been told why).
    std::optional<std::vector<std::uint8_t>> composeRecord(std::int32_t number);
    // Hands a change to the data file, asks before overwriting what another program changed,
    // and opens the data file again; false when that failed and the screen closed.
    bool commitChange(Change change);
    void previousRecord();
    void nextRecord();

    // Selects the number search as if the user had chosen it.
    void chooseNumberSearch();

    // Called by every display after the controls are filled (the team screen mirrors its long
    // name in a label).
    virtual void recordShown(const std::uint8_t* record);

    // Controls shared by both screens.
    QLineEdit* datasearch_ = nullptr;
    QPushButton* Searchbutton_ = nullptr;
    QRadioButton* recnodot_ = nullptr;
    QRadioButton* textdot_ = nullptr;
    QLabel* numberLabel_ = nullptr;

    AppState& state_;
    bool loaded_ = false;

    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The load step; false when record 0 could not be shown (the user has been told why).
    bool Form_Load();
    // The display routine; false when the record could not be read (the user has been told why,
    // and the screen keeps what it showed).
    bool display();
    void reset_Click();
    void Command5_Click() { exitEditor(); }
    // Exit: hides and closes the screen, closes all files and emits exited().
    void exitEditor();
    void recnodot_Click();
    void textdot_Click();
    void Searchbutton_Click();

    // Opens the data file at the data path (in place of the one open), which runs the history's
    // recovery, and tells the user what that put back. Fails when the file could not be opened:
    // the screen then has none. `recovered` is the first record recovery told about, when the
    // file holds it whole.
    Status openDataFile(std::optional<std::int32_t>* recovered = nullptr);
    // Ctrl+Z: undoes the newest change of the shown record that is not undone yet; again and
    // again, it goes further back. Ctrl+Shift+Z and Ctrl+Y redo the change undone last. Each asks
    // first, is a change of the history itself, and shows the record afterwards.
    void undoLastChange() { undoStep(false); }
    void redoLastUndo() { undoStep(true); }
    void undoStep(bool redo);

    void numberSearch();
    void textSearch();
    void setSearchWidth(int twips);
    // The data file could not be opened again: tell the user and go back to the main window.
    void leaveAfterLostFile(const QString& message);

    EditorKind kind_{};
    std::unique_ptr<DataFile> data_;
    // The number and bytes of the record the controls were last filled from.
    std::optional<std::int32_t> shownNumber_;
    std::vector<std::uint8_t> shownRecord_;
    std::unique_ptr<FieldBindings> bindings_;
    int progressDelayMs_ = 500;
};

} // namespace velmaro
