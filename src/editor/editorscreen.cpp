/*
 * Shows one record of a data file at a time in a screen's controls, moves and searches through the
 * file, and saves, undoes and redoes changes. A screen calls setUpEditor once its controls exist;
 * that binds the fields, connects the buttons and opens the file. Records reach the controls
 * through display(), which remembers their number and bytes in shownNumber_ and shownRecord_. The
 * current number lives in AppState and can run ahead of the shown one when a search finds nothing,
 * so saving compares the two first. After a written change or undo the file is opened again.
 */
#include "editor/editorscreen.h"

#include "app/appstate.h"
#include "editor/recordtext.h"
#include "editor/searcherror.h"
#include "records/fieldrules.h"
#include "records/journal.h"
#include "records/layout.h"
#include "records/numbers.h"
#include "records/scanner.h"
#include "ui/changeflow.h"
#include "ui/changetext.h"
#include "ui/datafiles.h"
#include "ui/fonts.h"
#include "ui/messages.h"
#include "ui/paths.h"
#include "ui/task.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <vector>

namespace velmaro {

namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kNumberSearchTwips = 700;
constexpr int kTextSearchTwips = 2300;
// How often a long search brings its progress dialog up to date.
constexpr qint64 kProgressUpdateMs = 50;

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Looks a control up by its object name and throws when it is missing, so a form that does not fit
// the code fails while it is set up and not later through a null pointer.
template <class T> T* child(QWidget* screen, const char* name) {
    T* widget = screen->findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        throw std::logic_error(std::string("the screen has no control named ") + name);
    }
    return widget;
}

} // namespace

EditorScreen::EditorScreen(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    // Qt deletes the screen once it is closed, so it has to be created with new, and nothing may
    // use it after that.
    setAttribute(Qt::WA_DeleteOnClose);
}

EditorScreen::~EditorScreen() = default;

// Gives a reference to the member of AppState that kind_.current points at. The position therefore
// belongs to the program's state and not to this object, and kind_ must be set before the first
// call.
std::int32_t& EditorScreen::current() {
    return state_.*(kind_.current);
}

// The order matters: kind_ is set first because everything below reads it, the bindings and
// controls come next, and Form_Load comes last because it opens the file and fills them.
void EditorScreen::setUpEditor(const EditorKind& kind) {
    kind_ = kind;
    fonts::fitTexts(this);
    bindings_ = std::make_unique<FieldBindings>(this, kind.fields);
    datasearch_ = child<QLineEdit>(this, "datasearch");
    Searchbutton_ = child<QPushButton>(this, "Searchbutton");
    recnodot_ = child<QRadioButton>(this, "recnodot");
    textdot_ = child<QRadioButton>(this, "textdot");
    numberLabel_ = child<QLabel>(this, kind.numberLabel);

    connect(Searchbutton_, &QPushButton::clicked, this, &EditorScreen::Searchbutton_Click);
    connect(recnodot_, &QRadioButton::clicked, this, &EditorScreen::recnodot_Click);
    connect(textdot_, &QRadioButton::clicked, this, &EditorScreen::textdot_Click);
    connect(child<QPushButton>(this, "reset"), &QPushButton::clicked, this,
            &EditorScreen::reset_Click);
    connect(child<QPushButton>(this, "Command5"), &QPushButton::clicked, this,
            &EditorScreen::Command5_Click);
    auto* undoShortcut = new QShortcut(QKeySequence::Undo, this);
    undoShortcut->setObjectName(QStringLiteral("undochange"));
    connect(undoShortcut, &QShortcut::activated, this, &EditorScreen::undoLastChange);
    // Each key combination gets a shortcut of its own, and both lead to the same redo. eventFilter
    // names the same two combinations, so a change here is needed there too.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}) {
        auto* redoShortcut = new QShortcut(keys, this);
        redoShortcut->setObjectName(QStringLiteral("redochange"));
        connect(redoShortcut, &QShortcut::activated, this, &EditorScreen::redoLastUndo);
    }
    // The filter is set on the line edits that exist now; a box added later would keep Ctrl+Z for
    // itself.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        edit->installEventFilter(this);
    }
    Form_Load();
}

void EditorScreen::setSearchWidth(int twips) {
    // Adding half a pixel before dividing rounds to the nearest pixel: 700 twips give 707 / 15 =
    // 47, and 2300 give 2307 / 15 = 153.
    datasearch_->resize((twips + kTwipsPerPixel / 2) / kTwipsPerPixel, datasearch_->height());
}

// Returns whether a record is now on the screen. loaded_ tells only whether the file could be
// opened, so it stays true when the record itself can not be shown.
bool EditorScreen::Form_Load() {
    setSearchWidth(kNumberSearchTwips);
    Searchbutton_->setText(QStringLiteral("Search"));
    std::optional<std::int32_t> recovered;
    if (Status failure = openDataFile(&recovered); !failure) {
        loaded_ = false;
        messages::warning(this, failure);
        return false;
    }
    loaded_ = true;
    // After a crash the screen opens at the record that recovery told the user about.
    current() = recovered.value_or(0);
    return display();
}

void EditorScreen::showRecord() {
    (void)display();
}

// Reads the current record and fills the controls. The controls, shownNumber_ and shownRecord_
// change only after the read succeeded, so after a failure they still describe the earlier record,
// and callers can put the number back.
bool EditorScreen::display() {
    const auto position = RecordFile::recordPosition(kind_.kind, current());
    if (!position) {
        return false; // the navigation never forms such a number
    }
    if (!data_) {
        return false;
    }
    std::vector<std::uint8_t> record(std::size_t(layoutOf(kind_.kind).width));
    Status status = data_->reader().seekPosition(*position);
    // The read is tried only after a good seek, so status keeps the first failure for the message.
    if (status) {
        status = data_->reader().readRecord(kind_.kind, record);
    }
    if (!status) {
        messages::warning(this, status);
        return false;
    }
    bindings_->display(record);
    // Number and bytes are remembered together: saveRecord compares the number with the current
    // one, and the bytes are what a save takes as the record's earlier state.
    shownNumber_ = current();
    shownRecord_ = record;
    numberLabel_->setText(QString::number(current()));
    recordShown(record.data());
    // Each successful display ends the searching state, which is why Searchbutton_Click sets it
    // after its own showRecord.
    state_.searching = 0;
    return true;
}

// Called by display() after the controls are filled; does nothing here. The pointer is to a local
// buffer of display() and is valid only during the call.
void EditorScreen::recordShown(const std::uint8_t*) {}

// A move whose record can not be read keeps the number of the record the screen still shows, so
// that a save writes that record and not the one the move was going to.
void EditorScreen::previousRecord() {
    Searchbutton_->setText(QStringLiteral("Search"));
    const std::int32_t shown = current();
    // At record 0 the number stays, and the record is read and shown again.
    if (current() >= 1) {
        --current();
    }
    if (!display()) {
        current() = shown;
    }
}

void EditorScreen::nextRecord() {
    Searchbutton_->setText(QStringLiteral("Search"));
    const std::int32_t shown = current();
    // The limit is the largest number the kind allows, not the length of the file. If display()
    // then fails, the number goes back to where it was.
    if (current() < largestRecordNumber(kind_.kind)) {
        ++current();
    }
    if (!display()) {
        current() = shown;
    }
}

// Opens the file anew and goes to record 0, or to a record that recovery reports. When the file or
// the record fails, the old number returns, because the screen still shows the old record.
void EditorScreen::reset_Click() {
    const std::int32_t shown = current();
    current() = 0;
    if (!Form_Load()) {
        current() = shown;
    }
}

// The file is let go before exited is emitted, so whoever listens finds it closed by this screen.
// close() comes last because it brings about the deletion of the screen.
void EditorScreen::exitEditor() {
    hide();
    data_.reset();
    emit exited();
    close();
}

// Covers a window closed directly, without exitEditor; after exitEditor data_ is already empty and
// the reset does nothing.
void EditorScreen::closeEvent(QCloseEvent* event) {
    data_.reset();
    QWidget::closeEvent(event);
}

// A failed openDataFile() has already emptied data_, so the screen has no file to work on and
// leaves. Callers return right after this, as the screen is closed.
void EditorScreen::leaveAfterLostFile(const QString& message) {
    messages::warning(this, message);
    exitEditor();
}

void EditorScreen::chooseNumberSearch() {
    // setChecked from code does not emit clicked, so the handler is called by hand to narrow and
    // clear the box.
    recnodot_->setChecked(true);
    recnodot_Click();
}

void EditorScreen::recnodot_Click() {
    setSearchWidth(kNumberSearchTwips);
    datasearch_->clear();
}

void EditorScreen::textdot_Click() {
    setSearchWidth(kTextSearchTwips);
    datasearch_->clear();
}

// Returns false only when the file was lost after the save and the screen is leaving. True means
// that the screen stays, not that something was saved: a refused value and a cancelled save return
// true as well.
bool EditorScreen::saveRecord(const char* action) {
    // With record 12 on the screen and the current number at 480 after a search without a hit, a
    // save would write the values of 12 into 480; so it is refused.
    if (!shownNumber_ || current() != *shownNumber_) {
        messages::warning(
            this, QStringLiteral("The screen shows record %1, but the search that found nothing "
                                 "has moved on to record %2, which the screen does not show. "
                                 "Nothing was saved. Press Previous, Next or Reset to show a "
                                 "record, then save it.")
                      .arg(shownNumber_ ? QString::number(*shownNumber_) : QStringLiteral("?"))
                      .arg(current()));
        return true;
    }
    const std::int32_t number = current();
    auto record = composeRecord(number);
    if (!record) {
        return true;
    }
    Change change{.kind = kind_.kind,
                  .writes = {},
                  .source = nullptr,
                  .action = action,
                  .cutTo = std::nullopt};
    // The expected bytes are those the controls were filled from, not the ones composeRecord has
    // just read, so a change made to the record in between does not pass for what the user saw.
    change.writes.push_back({number, std::move(*record), shownRecord_});
    return commitChange(std::move(change));
}

// data_ is empty after an earlier open that failed, so this tries again. It asks for no recovered
// record, so the current number does not move.
bool EditorScreen::ensureOpen() {
    if (data_) {
        return true;
    }
    if (Status failure = openDataFile(); !failure) {
        messages::warning(this, ui::failureText(failure));
        return false;
    }
    return true;
}

// Builds the bytes to save from a fresh read of the record and the texts in the controls. Each way
// out without a record has told the user why.
std::optional<std::vector<std::uint8_t>> EditorScreen::composeRecord(std::int32_t number) {
    if (!ensureOpen()) {
        return std::nullopt;
    }
    const RecordKind kind = kind_.kind;
    const auto position = RecordFile::recordPosition(kind, number);
    if (!position) {
        messages::warning(this, QStringLiteral("Record %1 has no place in %2. Nothing was saved.")
                                    .arg(number)
                                    .arg(fromStd(data_->path())));
        return std::nullopt;
    }
    // The record as stored: the bytes that no control shows are written back from it.
    std::vector<std::uint8_t> record(recordWidth(kind));
    Status status = data_->reader().seekPosition(*position);
    if (status) {
        status = data_->reader().readRecord(kind, record);
    }
    if (!status) {
        messages::warning(this, ui::failureText(status));
        return std::nullopt;
    }
    // The shown bytes go in as the old state and the fresh read as the record to fill, so bytes
    // that no change touches come from the file as it is now.
    const std::vector<FieldChange> changes = bindings_->changes();
    const std::vector<FieldRefusal> refusals =
        applyFieldTexts(kind_.fields, shownRecord_, changes, record);
    // Only the first refusal is reported; its control gets the focus with its text selected, so
    // the user can type a new value at once.
    if (!refusals.empty()) {
        const FieldRefusal& first = refusals.front();
        messages::warning(this, fromStd(first.message()) + QStringLiteral(" Nothing was saved."));
        if (QWidget* control = bindings_->controlOf(first.field)) {
            control->setFocus(Qt::OtherFocusReason);
            if (auto* edit = qobject_cast<QLineEdit*>(control)) {
                edit->selectAll();
            }
        }
        return std::nullopt;
    }
    return record;
}

// As in saveRecord, true means that the screen can go on, also when nothing was written; false
// means that the file could not be opened again and the screen is closing.
bool EditorScreen::commitChange(Change change) {
    if (!ensureOpen()) {
        return true;
    }
    // A save of the record on the screen checks it against the bytes the screen was filled from.
    std::optional<RecordWrite> savesShown;
    // The write is copied out here because change is moved into ui::commit below and can not be
    // read afterwards. Writes of other records, or without expected bytes, do not count as a save
    // of the screen.
    for (const RecordWrite& w : change.writes) {
        if (shownNumber_ && w.number == *shownNumber_ && w.expected) {
            savesShown = w;
        }
    }
    ui::CommitOptions options;
    options.fields = kind_.fields;
    // Unless the change was written, the controls and shownRecord_ stay as they are, so the user
    // keeps the typed values and can try again.
    if (ui::commit(this, *data_, std::move(change), options) != ui::Outcome::Written) {
        return true;
    }
    emit recordsChanged();
    // The saved controls are now what the shown record holds.
    if (savesShown) {
        // Without this the next save would still expect the bytes from before this one, and the
        // controls would still count as changed.
        shownRecord_ = savesShown->bytes;
        bindings_->rememberShown();
    }
    if (Status reopened = openDataFile(); !reopened) {
        leaveAfterLostFile(QStringLiteral("The record was saved, but the file could not be "
                                          "opened again: ") +
                           fromStd(reopened.message()));
        return false;
    }
    return true;
}

// Closes the old file first, so the screen does not hold two at once. On a failure data_ stays
// empty, and ensureOpen can try again later. recovered is filled only when recovery gave a message
// and records.
Status EditorScreen::openDataFile(std::optional<std::int32_t>* recovered) {
    data_.reset();
    DataFile::Options options;
    options.history = state_.history;
    options.keepHistory = state_.keepHistory;
    RecoveryOutcome outcome;
    Result<std::unique_ptr<DataFile>> opened =
        ui::openDataFile(this, state_.dataPath, kind_.kind, options, &outcome);
    if (!opened) {
        return opened.error();
    }
    data_ = std::move(*opened);
    // The first record that recovery told about, when the file still holds it whole.
    if (recovered && !outcome.message.empty() && !outcome.records.empty()) {
        const std::int32_t first = outcome.records.front();
        const Result<std::int64_t> size = data_->size();
        // Record n is whole when the file reaches the start of record n + 1: for record 7 the size
        // must be at least the offset of record 8. The number is widened before 1 is added, so the
        // largest one does not overflow.
        if (size && *size >= recordOffset(kind_.kind, std::int64_t(first) + 1)) {
            *recovered = first;
        }
    }
    return Status::success();
}

namespace {

// The change that the next Ctrl+Z (or, with `redo`, Ctrl+Shift+Z) undoes among `entries`, newest
// first: an undo cancels the change it undid, a redo (an undo of an undo) cancels that undo.
// Ctrl+Z takes the newest change or redo that nothing cancels; a redo takes the newest undo that
// nothing cancels, as long as no new change was made after it.
const HistoryEntry* nextToUndo(const std::vector<HistoryEntry>& entries, bool redo) {
    // The map points into entries, and so does the result, so the list must stay unchanged as long
    // as either is in use.
    std::map<std::uint64_t, const HistoryEntry*> byId;
    for (const HistoryEntry& e : entries) {
        byId.emplace(e.id, &e);
    }
    // An entry is an undo when it undid a change or a redo; a redo when it undid an undo.
    std::map<std::uint64_t, bool> isUndo;
    // Follows the chain of undone ids down and flips the answer at each step: with 3 undoing 2 and
    // 4 undoing 3, entry 2 is no undo, 3 is one and 4 is a redo. An entry whose target is not in
    // the list counts as an undo. Answers are kept in isUndo, so that long chains are not walked
    // again for each entry.
    const std::function<bool(const HistoryEntry&)> undoes = [&](const HistoryEntry& e) -> bool {
        if (e.undoneId == 0) {
            return false;
        }
        if (const auto known = isUndo.find(e.id); known != isUndo.end()) {
            return known->second;
        }
        const auto target = byId.find(e.undoneId);
        const bool result = target == byId.end() || !undoes(*target->second);
        isUndo.emplace(e.id, result);
        return result;
    };
    // Going from newest to oldest, an entry is met before the one it cancels. Take changes 1 and
    // 2, with 3 undoing 2: Ctrl+Z passes 3, which cancels 2, and returns 1, while redo returns 3
    // at once. If 4 then undoes 3, Ctrl+Z returns 4, and redo finds 3 cancelled and stops at 2
    // with nothing.
    std::set<std::uint64_t> cancelled;
    for (const HistoryEntry& e : entries) {
        // An entry that is not complete is neither offered nor allowed to cancel another.
        if (e.state != EntryState::Complete || cancelled.contains(e.id)) {
            continue;
        }
        const bool anUndo = undoes(e);
        if (redo && anUndo) {
            return &e;
        }
        if (!redo && !anUndo) {
            return &e;
        }
        if (redo && e.undoneId == 0) {
            return nullptr; // a new change since: nothing to redo
        }
        if (e.undoneId != 0) {
            cancelled.insert(e.undoneId);
        }
    }
    return nullptr;
}

} // namespace

// Undoes or redoes the newest fitting change of the record on the screen, not of the whole file;
// changes that leave this record alone are taken out before the choice.
void EditorScreen::undoStep(bool redo) {
    // The history is not read while a change of this program holds it.
    if (ui::changeUnderWay(this) || !ensureOpen()) {
        return;
    }
    // The shown number goes first, because after a search without a hit the current one may name a
    // record the user does not see.
    const std::int32_t record = shownNumber_ ? *shownNumber_ : current();
    // An error in opening the history is carried over into entries, so the one test below covers
    // both steps.
    Result<std::unique_ptr<Journal>> journal = data_->history();
    Result<std::vector<HistoryEntry>> entries =
        journal ? (*journal)->entries(0) : Result<std::vector<HistoryEntry>>(journal.error());
    if (!entries) {
        messages::warning(this, entries.error());
        return;
    }
    // The changes of the shown record.
    std::erase_if(*entries, [&](const HistoryEntry& e) { return !(*journal)->touches(e, record); });
    const HistoryEntry* chosen = nextToUndo(*entries, redo);
    const QString fileName = paths::text(state_.dataPath);
    if (!chosen) {
        messages::information(this, redo ? QStringLiteral("No undone change of record %1 of %2 "
                                                          "to redo.")
                                               .arg(record)
                                               .arg(fileName)
                                         : QStringLiteral("No saved change of %1 to undo "
                                                          "(record %2).")
                                               .arg(fileName)
                                               .arg(record));
        return;
    }
    const HistoryEntry entry = *chosen;
    // A redo is shown as the change it brings back.
    const auto target = std::find_if(entries->begin(), entries->end(),
                                     [&](const HistoryEntry& e) { return e.id == entry.undoneId; });
    // For a redo the question describes the change that comes back, while ui::undo still gets the
    // undo entry: if 3 undid 2, the user reads about 2, and undoing 3 restores it. When the target
    // is not in the list, the undo itself is described.
    const HistoryEntry& shown = redo && target != entries->end() ? *target : entry;
    ui::UndoOptions options;
    options.redo = redo;
    options.question = redo
                           ? QStringLiteral("Redo the change of %1 that was undone (%2)?\n\n%3")
                                 .arg(fileName, fromStd(shown.action), changetext::describe(shown))
                           : QStringLiteral("Undo the last change of %1 (%2)?\n\n%3")
                                 .arg(fileName, fromStd(entry.action), changetext::describe(entry));
    if (ui::undo(this, *data_, entry, options) != ui::Outcome::Written) {
        return;
    }
    if (Status reopened = openDataFile(); !reopened) {
        leaveAfterLostFile(QStringLiteral("The change was undone, but the file could not be "
                                          "opened again: ") +
                           fromStd(reopened.message()));
        return;
    }
    // The record is read again so that the controls show the bytes after the undo. The number also
    // returns to this record if a search had moved it; should the display fail, it goes back.
    Searchbutton_->setText(QStringLiteral("Search"));
    const std::int32_t before = current();
    current() = record;
    if (!display()) {
        current() = before;
    }
}

// Ctrl+Z in a box whose own typing has nothing left to undo reaches the window's Undo.
bool EditorScreen::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends ShortcutOverride before it runs a shortcut, and a line edit that accepts it keeps
    // the key. Ignoring the event and returning true hides it from the box, so the screen's
    // shortcut runs. While the box has typing of its own to undo, the event passes on and the box
    // handles the key.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (edit && key->matches(QKeySequence::Undo) && !edit->isUndoAvailable()) {
            event->ignore();
            return true;
        }
        const QKeyCombination pressed = key->keyCombination();
        // These are the same two combinations as the redo shortcuts in setUpEditor, compared
        // directly instead of through the platform's standard redo key.
        const bool redoKey =
            pressed == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z) ||
            pressed == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
        if (edit && redoKey && !edit->isRedoAvailable()) {
            event->ignore();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditorScreen::Searchbutton_Click() {
    if (kind_.showBeforeSearch) {
        showRecord();
    }
    // Set after showRecord, because a successful display() puts searching back to 0.
    state_.searching = 1;
    if (recnodot_->isChecked()) {
        numberSearch();
    }
    if (textdot_->isChecked()) {
        textSearch();
    }
}

// Works out the result from the size of the file and the wanted number, without reading through
// the records; only a hit is then read and shown.
void EditorScreen::numberSearch() {
    if (!ensureOpen()) {
        state_.searching = 0;
        return;
    }
    // An empty box counts as record 0, and the 0 is written into the box so the user sees what was
    // searched.
    if (datasearch_->text().isEmpty()) {
        datasearch_->setText(QStringLiteral("0"));
    }
    const SearchNumber target = readSearchNumber(datasearch_->text().toStdString());
    if (!target.isNumber) {
        state_.searching = 0;
        messages::warning(this,
                          QStringLiteral("\"%1\" is not a record number. Nothing was searched.")
                              .arg(datasearch_->text()));
        return;
    }
    const Result<std::int64_t> sized = data_->size();
    if (!sized) {
        state_.searching = 0;
        messages::warning(this, sized.error());
        return;
    }
    const std::int64_t fileSize = *sized;
    Searchbutton_->setText(QStringLiteral("Searching"));
    const ScanOutcome outcome = numberSearchOutcome(kind_.kind, fileSize, target.wholeValue);
    // The number moves even without a hit, while the controls keep the old record; saveRecord
    // notices the difference and refuses to save until a record is shown again.
    current() = outcome.number;
    if (kind_.numberSearchShowsWalk) {
        numberLabel_->setText(QString::number(outcome.number));
    }
    if (outcome.matched) {
        showRecord();
        Searchbutton_->setText(QStringLiteral("Search"));
    }
    if (outcome.endOfFile || outcome.noPosition) {
        state_.searching = 0;
        showSearchError();
    }
}

void EditorScreen::textSearch() {
    if (!ensureOpen()) {
        state_.searching = 0;
        return;
    }
    // After a hit at record 12 the marker makes the next press start at 13; otherwise it would
    // find 12 again. It is set back to "no" at once, so that only a new hit moves the start on.
    if (state_.findNextMarker == "yes") {
        if (current() < largestRecordNumber(kind_.kind)) {
            ++current();
        }
        state_.findNextMarker = "no";
    }
    Searchbutton_->setText(QStringLiteral("Searching"));

    // A text with a character the files can not hold matches no record.
    const auto searchBytes = recordBytesFromText(datasearch_->text());
    // For such a text the test gets an empty list of fields, so there is nothing for it to
    // compare; the empty string only fills the second argument.
    const TextPrefixTest test(searchBytes ? kind_.searchFields : std::span<const FieldSpec>(),
                              searchBytes.value_or(std::string()));

    // A long search shows how far it has got, out of how many records, and can be cancelled. The
    // scanner reports after each block of records; while the dialog is up, it is brought up to
    // date and the waiting events (a press of Cancel among them) are handled at most every
    // kProgressUpdateMs, so that painting it takes next to nothing from the search.
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QProgressDialog> progressDialog;
    qint64 lastUpdate = 0;
    // Returning true lets the scan go on, false cancels it.
    const ScanProgress progress = [&](std::int64_t examined, std::int64_t total) {
        const qint64 now = timer.elapsed();
        if (!progressDialog) {
            // Until progressDelayMs_ has passed there is no dialog and no event is handled, so a
            // short search runs through without a flicker.
            if (now < progressDelayMs_) {
                return true;
            }
            progressDialog = std::make_unique<QProgressDialog>(this);
            progressDialog->setObjectName(QStringLiteral("searchprogress"));
            progressDialog->setWindowTitle(QStringLiteral("Searching"));
            // While processEvents runs below, the modal dialog keeps clicks away from this screen;
            // a click on Search or Reset would otherwise start work on data_ in the middle of the
            // scan.
            progressDialog->setWindowModality(Qt::WindowModal);
            // With these two off, reaching the full range neither resets nor hides the dialog; it
            // goes away when the scan has returned.
            progressDialog->setAutoReset(false);
            progressDialog->setAutoClose(false);
            progressDialog->setMinimumDuration(0);
            progressDialog->setRange(0, 1000);
            progressDialog->show();
        } else if (now - lastUpdate < kProgressUpdateMs) {
            return true;
        }
        lastUpdate = now;
        progressDialog->setLabelText(
            QStringLiteral("Searched %L1 of %L2 records").arg(examined).arg(total));
        // Progress is given in thousandths: 2500 of 10000 records give 250. The product is formed
        // in 64 bits before the division, and the lower limit of 1 avoids dividing by zero when
        // total is 0.
        progressDialog->setValue(int(examined * 1000 / std::max<std::int64_t>(total, 1)));
        // This handles a waiting press of Cancel, so the test of wasCanceled has to come after it.
        QCoreApplication::processEvents();
        return !progressDialog->wasCanceled();
    };

    const Result<ScanOutcome> scanned =
        scanRecords(data_->reader(), kind_.kind, current(), test, progress);
    // The dialog goes before a message or a record is shown, so that it does not stay on top of
    // them.
    progressDialog.reset();
    // A search that failed or was cancelled leaves the current number at the record the screen
    // shows, so that Save, Previous and Next act on what the user sees.
    if (!scanned || scanned->cancelled) {
        state_.searching = 0;
        Searchbutton_->setText(QStringLiteral("Search"));
        if (shownNumber_) {
            current() = *shownNumber_;
        }
        if (!scanned) {
            messages::warning(this, scanned.error());
        }
        return;
    }
    const ScanOutcome outcome = *scanned;
    // As in the number search, the number moves to where the scan ended even without a hit, and
    // the screen keeps its record.
    current() = outcome.number;
    if (outcome.matched) {
        showRecord();
        // Makes the next search go on after this record instead of finding it again.
        state_.findNextMarker = "yes";
        Searchbutton_->setText(QStringLiteral("Search"));
    }
    if (outcome.endOfFile || outcome.noPosition) {
        state_.searching = 0;
        showSearchError();
    }
}

} // namespace velmaro
