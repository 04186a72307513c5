#pragma once

#include "browser/rosterdata.h"
#include "browser/rostertable.h"
#include "browser/sheet.h"
#include "check/checker.h"
#include "exchange/bulkchange.h"
#include "exchange/transfer.h"
#include "records/datafile.h"
#include "records/journal.h"
#include "ui/changeflow.h"
#include "ui/task.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class QScrollBar;
class QTableView;

namespace Ui {
class BrowserWindow;
}

namespace velmaro::browser {

class ChangeRecordsDialog;
class RosterModel;

// A window with every whole record of one data file in a table: sort by a header click, a quick
// text over the name fields, conditions on number and check-box columns, export of the rows shown
// as CSV, and a row opened in its editor screen by a double-click or Enter (the window asks for it
// through openRecordRequested; whoever shows the screens decides).
//
// A cell of a column that shows one field is edited in place (F2 or typing; a check box toggles
// with Space). The text goes through the same field rules as a screen's box, and the change is
// written as a save is: checked against the bytes the row was read from, kept in the history
// first. Ctrl+Z undoes the newest change made from the window.
//
// Sorting, filtering and the export run on a thread of their own; one that takes longer than half
// a second shows a progress bar with Cancel. When the window comes to the front again it reads the
// file afresh, and runs its query again when the file changed.
class BrowserWindow : public QWidget {
    Q_OBJECT
public:
    // `directory`: the data directory (the file system's bytes, ending in a separator or not).
    BrowserWindow(RecordKind kind, const std::string& directory, QWidget* parent = nullptr);
    ~BrowserWindow() override;

    RecordKind kind() const { return kind_; }
    const std::string& directory() const { return directory_; }
    const std::string& dataPath() const { return dataPath_; }
    RosterModel* model() const { return model_; }
    QTableView* table() const;
    // The table scrolls through every row shown with this bar; the table's own bar moves within
    // the model's window of rows and is not shown.
    QScrollBar* rowScroll() const;

    // The shown row at the top of the table, and the one that is current (-1: none).
    std::int64_t topShownRow() const;
    std::int64_t currentShownRow() const { return currentShownRow_; }
    // Makes a shown row current and brings it on the screen.
    void goToShownRow(std::int64_t row);

    // Rows the model gives the table at a time (at least four pages of them); tests make it small.
    void setWindowRows(int rows);

    // The query now shown, and a new one to run.
    const Query& query() const { return applied_; }
    void setQuery(const Query& query);

    // Adds a condition (as the condition controls do) and runs the query.
    void addCondition(const Condition& condition);

    // Writes the rows shown to `path` as CSV (the Export button asks for the path first).
    void exportTo(const QString& path);

    // Where the changes made from this window are kept (the program's history settings), and
    // whether they are (see AppState::keepHistory).
    void setHistory(const HistoryOptions& options, bool keep = true);
    // Gives cell `column` of record `number` the text `text`, as an edit of the cell does: `shown`
    // is the record as the row was read. False when nothing was written (the user has been told
    // why, or the text leaves the field as it is).
    bool editCell(std::int64_t number, int column, const QString& text,
                  const std::vector<std::uint8_t>& shown);
    // Ctrl+Z: undoes the newest change made from this window that is not undone yet (asks first).
    void undoLastChange();
    // Ctrl+Y or Ctrl+Shift+Z: redoes what the window's last Ctrl+Z undid, as a change of its own
    // (asks first). Nothing to redo once a new change was made from the window.
    void redoLastUndo();

    // The cells chosen (see SheetSelection), in rows shown.
    const SheetSelection& selection() const { return selection_; }
    // Ctrl+C (and Ctrl+Shift+C, `captions`): puts the cells chosen on the clipboard as a
    // spreadsheet takes them, the columns' captions first with `captions`. Refused (the user is
    // told why) for more rows than the copy's limit.
    bool copySelection(bool captions);
    // The most rows a copy takes (100,000 unless a test changes it): their text is made at once,
    // and a spreadsheet holds about a million rows at most.
    void setCopyRowLimit(std::int64_t rows) { copyRowLimit_ = rows; }
    // The text copySelection puts on the clipboard (nothing when it is refused).
    std::optional<std::string> selectionText(bool captions);
    // Ctrl+V: gives the cells from the current one on the values of a block of cells as a
    // spreadsheet copies it (see readCellBlock), every one through the field rules, as one change
    // of the history, or none: a block that does not fit the table from there, a value refused,
    // is said and nothing is written. A change of more than one record is shown and asked
    // first. False when nothing was written.
    bool pasteBlock(const QString& text);
    // "Change N Records...": opens the dialog over the rows shown, or the rows chosen (see
    // ChangeRecordsDialog).
    ChangeRecordsDialog* showChangeDialog();
    // Works out what giving field `fieldName` the value `value` (or +N, -N) in every row shown
    // (with `chosenRows`, every row that holds a cell chosen) would do; with `write`, writes it
    // too when nothing is refused. Nothing when the value can not be read, the file can not be
    // read, or the user cancelled (the user has been told). The text is the preview shown in the
    // dialog.
    std::optional<QString> changeShownRecords(const QString& fieldName, const QString& value,
                                              bool write, bool chosenRows = false);

    // "Compare With...": shows only the records whose shown values differ from those of the file
    // of the same name in `otherDirectory` (the file system's bytes), with the differing cells
    // marked and the other value in their tool tip. False when nothing could be compared (the
    // user has been told why) or the user cancelled. Another sort or filter ends the comparison.
    bool compareWith(const std::string& otherDirectory);
    bool isComparing() const;
    // Writes the differences as a CSV that File, Import (or velmaro-cli import) applies to this
    // directory: the record column and the columns that differ, with the other directory's
    // values.
    bool exportDifferences(const QString& path);
    // "Take Their Value": during a comparison, the cells chosen that differ (in the rows chosen
    // from the number's column, every one that differs) get the other directory's values, as one
    // change of the history (asked first when more than one record changes). Records only the
    // other file holds are left out (an import of the differences adds them). False when nothing
    // was written.
    bool takeTheirValues();
    // The ids of the changes made from this window and not undone from it, oldest first.
    const std::vector<std::uint64_t>& changesMade() const { return changesMade_; }

    // "Check...": runs the check of the game's data over the file (a player's club against the
    // teams' long names) on a thread of its own, with progress and Cancel, then shows only the
    // records with findings: a Finding column that says what is wrong, the cells at fault marked
    // and the rule's sentence in their tool tips, worked out from each record as it stands now (an
    // edit shows at once what it mended). Cancel, or a file that can not be read (the user is
    // told), leaves the window as it was. A sort, a filter or End Check brings the query's rows
    // back.
    void startCheck();
    bool isChecking() const;
    // Shows only the records of one rule (nothing: of every rule), as the Rule box does.
    void chooseCheckRule(std::optional<check::RuleId> rule);
    std::optional<check::RuleId> checkRule() const;
    // "Fix All...": where the rule chosen has a mechanical fix (the age from the date of birth,
    // the seating cut to the capacity, Essential cleared on 'B' teams), every record of it gets
    // the value the game expects, as one change of the history, asked first with the preview of
    // Change N Records, and written as Change N Records writes.
    void fixChosenRule();
    void endCheck();

    // True while a sort, filter, export or check runs, or the teams are being read.
    bool isBusy() const;

    // Reads the file afresh (and runs the query again when it changed), as when the window comes
    // to the front.
    void refresh();

    // Something in this program changed the data files: the next refresh runs the query again
    // even when the files look the same from outside.
    void markChanged() { changed_ = true; }

    // How long a job runs before the progress bar shows (half a second unless a test changes it).
    void setProgressDelay(int milliseconds) { progressDelayMs_ = milliseconds; }

    // Rows shown from this many on are let go when another sort or filter starts, so that the
    // program never holds two large results at once (a million unless a test changes it).
    void setLargeResult(std::int64_t rows) { largeResult_ = rows; }
    // True while the rows shown before a running query were let go (the table is empty).
    bool rowsLetGo() const { return rowsLetGo_; }

signals:
    // A row was chosen: the editor screen should show record `number`.
    void openRecordRequested(velmaro::RecordKind kind, std::int32_t number);
    // A job ended (its result is shown).
    void jobFinished();
    // This window changed the data file.
    void recordsChanged();

protected:
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job;

    // The steps of the constructor after the form is set up: the filter controls (the columns a
    // condition can be on, and what the controls do), the table's model, delegate, row height and
    // column widths, and what the table and the buttons do.
    void setUpFilterControls();
    void setUpTable();
    void connectTable();
    void connectButtons();
    void openFile();
    void buildTeams();
    void runQuery(Query query);
    std::shared_ptr<Job> startJob(std::function<void(Progress&)> work,
                                  std::shared_ptr<Progress> progress);
    void watchJobs();
    // Whether the query sorts or filters by a team column (and so needs the team index).
    bool usesTeams(const Query& query) const;
    void finishQuery(const Query& query, std::optional<Result<Rows>> result);
    void showQuery(const Query& query);
    void updateCount();
    void openRow(const QModelIndex& index);
    void headerClicked(int section);
    void conditionColumnChanged();
    void addConditionClicked();
    void removeConditionClicked();
    void exportClicked();
    void cancelClicked();
    int pageRows() const;
    void updateRowScroll();
    // Shows shown row `top` at the top, moving the window when it must (or when asked to).
    void showTopRow(std::int64_t top, bool centreWindow = false);
    void tableScrolled();
    void moveWindow(std::int64_t start);
    QString conditionText(const Condition& condition) const;
    // The window's session with its data file, to change it: opened at the first change (recovery
    // first; what it did is told) and kept while it is the file at the path. Null when it can not
    // be opened (the user has been told why).
    std::shared_ptr<DataFile> openForChange();
    // Writes `change` into `data` through the change flow (ui/changeflow.h); false when nothing
    // was written (the user has been told why). The table then reads again the records `written`,
    // or with nothing, the whole file.
    bool commitChange(DataFile& data, Change change, const ui::CommitOptions& options,
                      std::optional<std::vector<std::int64_t>> written);
    // Record `number` as `data` holds it now; nothing when it can not be read (the user has been
    // told why, and the next change opens the file afresh).
    std::optional<std::vector<std::uint8_t>> storedRecord(DataFile& data, std::int64_t number);
    // After a refused edit: the cell's editor again, holding the text that was refused, when the
    // cell is still the current one.
    void editAgain(std::int64_t number, int column, const QString& text);
    // After a change of the data file: the table reads the file afresh, or only the records a
    // change wrote in place (`written`) when they are known.
    void showChangedFile(std::optional<std::span<const std::int64_t>> written = std::nullopt);
    // Space on a check-box cell: toggles it.
    void toggleCurrentFlag();
    // Ctrl+Z and Ctrl+Y: the window's own undo, or the redo of what it undid last.
    void undoStep(bool redo);
    // A change was made from the window: Ctrl+Z can take it back, and nothing undone before it
    // can be redone.
    void changeMade(std::uint64_t id);
    // The user chose a cell in the table.
    void cellChosen(const QModelIndex& index, Qt::KeyboardModifiers modifiers,
                    RosterTable::Choice choice);
    // Makes a shown row and column current (the current row's column when `column` is -1), the
    // cells chosen going from the anchor to it with `extend`, else only it.
    void moveCurrent(std::int64_t row, int column, bool extend);
    // The cells chosen, in the rows the model gives the table, and what depends on them.
    void showSelection();
    // The keys of a spreadsheet in the table (choosing, copying, pasting); true when handled.
    bool sheetKey(const QKeyEvent& key);
    // The rows Change N Records covers unless the user chooses otherwise: the rows chosen when
    // they are more than one, else every row shown.
    std::int64_t changeRows() const;
    // The records of the rows that hold a cell chosen (`chosen`), or of every row shown, in the
    // order shown.
    std::vector<std::int32_t> recordsOfRows(bool chosen) const;
    // The comparison's marks go, and its buttons with them (the rows stay until a query runs).
    void dropComparison();
    // After the data file changed while it was compared: the comparison is made again, with the
    // same directory; one that can not be made ends and the query's rows come back.
    void compareAgain();
    // The check's rows, marks and controls (browsercheck.cpp).
    void showCheck(check::CheckSummary summary, std::shared_ptr<const check::CheckContext> context,
                   std::vector<check::RecordsWithFindings::Row> rows,
                   std::shared_ptr<const exchange::RecordSource> teams);
    void showCheckRule();
    void dropCheck();
    QString checkCountText() const;
    // The filter's controls can be used (not while a comparison shows its own rows).
    void showFilterControls(bool usable);

    RecordKind kind_;
    std::string directory_;
    std::string dataPath_;
    // Kept from one change to the next; let go when the window hides or opens its file again,
    // after a change that failed, and when the history's place changes. Shared, so that what a
    // change is still using stays open while events run (a progress dialog's).
    std::shared_ptr<DataFile> session_;
    std::string teamsPath_;
    ReadOnlyFile::Identity dataIdentity_;
    ReadOnlyFile::Identity teamsIdentity_;
    bool changed_ = false;
    // The directory the data file is compared with (empty: none), and whether a comparison is
    // being made (its progress dialog hands on events).
    std::string comparedWith_;
    bool comparing_ = false;
    HistoryOptions history_;
    bool keepHistory_ = true;
    std::vector<std::uint64_t> changesMade_;
    // The changes that the window's undos made, newest last: what Ctrl+Y redoes.
    std::vector<std::uint64_t> undosMade_;
    SheetSelection selection_;
    std::int64_t copyRowLimit_ = 100000;
    // The rows shown before the model's last reset: the cells chosen stay when they are the same.
    const void* rowsBeforeReset_ = nullptr;
    std::int64_t shownBeforeReset_ = 0;
    RosterModel* model_ = nullptr;
    std::shared_ptr<const TeamIndex> teams_;

    Query applied_;
    // The query last asked for (the one running, else the one shown): the controls build on it.
    Query requested_;
    // The job whose outcome counts; older ones are left to end and their outcome dropped.
    std::shared_ptr<Progress> current_;
    std::vector<std::shared_ptr<Job>> jobs_;
    // The last query's job: the next one waits for it to end, so that a quick second click never
    // runs two queries' memory at once.
    std::shared_ptr<Job> lastQuery_;
    std::int64_t largeResult_ = std::int64_t(1) << 20;
    bool rowsLetGo_ = false;
    QTimer watch_;
    QElapsedTimer since_;
    int progressDelayMs_ = 500;

    // The controls of the form (browserwindow.ui).
    std::unique_ptr<Ui::BrowserWindow> ui_;
    QTimer quickDelay_;
    int windowRowsWanted_ = 4096;
    std::int64_t currentShownRow_ = -1;
    bool movingWindow_ = false;
    bool recenterQueued_ = false;
    QPointer<ChangeRecordsDialog> changeDialog_;
    // The check, or the plan of a fix, while it runs.
    QPointer<ui::Task> checkTask_;
};

} // namespace velmaro::browser
