// The browser as a workbench: cells edited in place, a change of every row shown, Ctrl+Z of the
// window's own changes, and the comparison with another game directory. Every change goes through
// the data file's session (records/datafile.h), as a screen's save does.

#include "browser/browserchanges.h"
#include "browser/browserwindow.h"
#include "browser/changerecords.h"
#include "browser/rostermodel.h"
#include "platform/platform.h"
#include "records/fieldrules.h"
#include "settings/settings.h"
#include "ui/changeflow.h"
#include "ui/changetext.h"
#include "ui/datafiles.h"
#include "ui/messages.h"
#include "ui/paths.h"
#include "ui/progressshower.h"
#include "ui/task.h"
#include "ui_browserwindow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>

#include <algorithm>

namespace velmaro::browser {

void BrowserWindow::setHistory(const HistoryOptions& options, bool keep) {
    history_ = options;
    keepHistory_ = keep;
    session_.reset();
}

std::shared_ptr<DataFile> BrowserWindow::openForChange() {
    // Another program may have put another file at the path since the last change.
    if (session_ && session_->reader().checkStillAtPath()) {
        return session_;
    }
    session_.reset();
    DataFile::Options options;
    options.history = history_;
    options.keepHistory = keepHistory_;
    Result<std::unique_ptr<DataFile>> data = ui::openDataFile(this, dataPath_, kind_, options);
    if (!data) {
        messages::warning(this, data.error());
        return nullptr;
    }
    session_ = std::move(*data);
    return session_;
}

bool BrowserWindow::editCell(std::int64_t number, int column, const QString& text,
                             const std::vector<std::uint8_t>& shown) {
    const auto& columns = model_->columns();
    if (column < 0 || std::size_t(column) >= columns.size() ||
        columns[std::size_t(column)].kind != ColumnKind::Field || number < 0 ||
        number > largestRecordNumber(kind_) || shown.size() != recordWidth(kind_)) {
        return false;
    }
    const FieldSpec* field = columns[std::size_t(column)].field;
    std::shared_ptr<DataFile> data = openForChange();
    if (!data) {
        return false;
    }
    const std::optional<std::vector<std::uint8_t>> stored = storedRecord(*data, number);
    if (!stored) {
        return false;
    }
    // As a screen's save: the record as stored, every shown field from the row, the edited one
    // from its text.
    std::vector<std::uint8_t> record = *stored;
    const FieldChange change{field, text.toStdString()};
    const std::vector<FieldRefusal> refusals =
        applyFieldTexts(fieldsOf(kind_), shown, std::span(&change, 1), record, LongText::Refuse);
    if (!refusals.empty()) {
        messages::warning(this, QString::fromStdString(refusals.front().message()) +
                                    QStringLiteral(" Nothing was saved."));
        editAgain(number, column, text);
        return false;
    }
    if (record == shown && shown == *stored) {
        return false; // the cell keeps its value
    }
    Change write{.kind = kind_,
                 .writes = {},
                 .source = nullptr,
                 .action = "Edit cell",
                 .cutTo = std::nullopt};
    write.writes.push_back({std::int32_t(number), std::move(record), shown});
    return commitChange(*data, std::move(write), {}, std::vector<std::int64_t>{number});
}

std::optional<std::vector<std::uint8_t>> BrowserWindow::storedRecord(DataFile& data,
                                                                     std::int64_t number) {
    Result<std::vector<std::uint8_t>> stored = data.read(std::int32_t(number));
    if (!stored) {
        session_.reset();
        messages::warning(this, ui::failureText(stored.error()));
        return std::nullopt;
    }
    return std::move(*stored);
}

void BrowserWindow::editAgain(std::int64_t number, int column, const QString& text) {
    const QModelIndex current = ui_->table->currentIndex();
    if (!current.isValid() || current.column() != column ||
        model_->recordAt(current.row()) != number) {
        return; // the user has gone on to another cell
    }
    ui_->table->edit(current);
    // The closed editor may linger until its deletion: the cell's own is the new one.
    if (auto* box = qobject_cast<QLineEdit*>(ui_->table->indexWidget(current))) {
        box->setText(text);
    }
}

bool BrowserWindow::commitChange(DataFile& data, Change change, const ui::CommitOptions& options,
                                 std::optional<std::vector<std::int64_t>> written) {
    const ui::Outcome outcome = ui::commit(this, data, std::move(change), options);
    if (outcome == ui::Outcome::Failed) {
        // The next change opens the file afresh (and puts back what a failure left, if it can).
        session_.reset();
    }
    if (outcome != ui::Outcome::Written) {
        return false;
    }
    changeMade(data.lastChangeId());
    if (written) {
        showChangedFile(*written);
    } else {
        showChangedFile();
    }
    return true;
}

void BrowserWindow::showChangedFile(std::optional<std::span<const std::int64_t>> written) {
    // The rows stay where they are (a sorted or filtered table is not run again under the
    // user's hands); their cells show what the file holds now. Records written in place are
    // read again alone, so that only the cells whose value changed are painted again.
    changed_ = true;
    if (ReadOnlyFile::identityAt(dataPath_).file != dataIdentity_.file) {
        openFile(); // another program put another file at the path, which the change went into
    } else if (written) {
        model_->rereadRecords(*written);
    } else if (isComparing()) {
        (void)model_->reread();
        compareAgain();
        // Made of the file as it is now: the window's next refresh need not make it again.
        dataIdentity_ = ReadOnlyFile::identityAt(dataPath_);
        changed_ = false;
    } else {
        (void)model_->reread();
        ui_->table->viewport()->update();
    }
    updateCount();
    emit recordsChanged();
}

// Precondition: the current cell lies in a field column, since the column's field is used here
// before editCell makes its own checks.
void BrowserWindow::toggleCurrentFlag() {
    const QModelIndex index = ui_->table->currentIndex();
    const std::int64_t number = model_->recordAt(index.row());
    const std::vector<std::uint8_t> shown = model_->recordBytes(number);
    if (shown.empty()) {
        return;
    }
    const Column& column = model_->columns()[std::size_t(index.column())];
    // Only the value 1 counts as ticked. A field holding 1 is set to 0; one holding 0, or some
    // other number such as 2, is set to 1.
    const bool ticked = numberValue(*column.field, shown) == 1;
    (void)editCell(number, index.column(), ticked ? QStringLiteral("0") : QStringLiteral("1"),
                   shown);
}

void BrowserWindow::changeMade(std::uint64_t id) {
    if (id != 0) {
        changesMade_.push_back(id);
    }
    undosMade_.clear(); // what was undone before a new change is not redone over it
}

void BrowserWindow::undoLastChange() {
    undoStep(false);
}

void BrowserWindow::redoLastUndo() {
    undoStep(true);
}

void BrowserWindow::undoStep(bool redo) {
    // The history is not read while a change of this program holds it.
    if (ui::changeUnderWay(this)) {
        return;
    }
    const QString fileName = paths::text(dataPath_);
    // A redo undoes the window's last undo.
    std::vector<std::uint64_t>& stack = redo ? undosMade_ : changesMade_;
    if (stack.empty()) {
        messages::information(
            this, (redo ? QStringLiteral("No change undone in this window to redo (%1).")
                        : QStringLiteral("No change made in this window to undo (%1)."))
                      .arg(fileName));
        return;
    }
    std::shared_ptr<DataFile> data = openForChange();
    if (!data) {
        return;
    }
    Result<std::unique_ptr<Journal>> history = data->history();
    Result<std::vector<HistoryEntry>> entries =
        history ? (*history)->entries(0) : Result<std::vector<HistoryEntry>>(history.error());
    if (!entries) {
        messages::warning(this, entries.error());
        return;
    }
    const std::uint64_t id = stack.back();
    const auto entryOf = [&](std::uint64_t wanted) {
        return std::find_if(entries->begin(), entries->end(),
                            [&](const HistoryEntry& e) { return e.id == wanted; });
    };
    const auto found = entryOf(id);
    if (found == entries->end()) {
        stack.pop_back();
        messages::information(
            this, QStringLiteral("Change #%1 of %2 is no longer in the history; "
                                 "it can not be %3 from here.")
                      .arg(id)
                      .arg(fileName, redo ? QStringLiteral("redone") : QStringLiteral("undone")));
        return;
    }
    const HistoryEntry entry = *found;
    // A redo is shown as the change it brings back.
    const auto undone = redo ? entryOf(entry.undoneId) : entries->end();
    const HistoryEntry& shown = undone != entries->end() ? *undone : entry;
    ui::UndoOptions undo;
    undo.redo = redo;
    undo.question =
        (redo ? QStringLiteral("Redo the change of %1 that was undone (%2)?\n\n%3")
              : QStringLiteral("Undo the last change of %1 (%2)?\n\n%3"))
            .arg(fileName, QString::fromStdString(shown.action), changetext::describe(shown));
    FailureKind failure = FailureKind::Other;
    undo.failure = &failure;
    const ui::Outcome outcome = ui::undo(this, *data, entry, undo);
    if (outcome == ui::Outcome::Declined) {
        return;
    }
    if (outcome == ui::Outcome::Failed) {
        session_.reset();
        // A change that is undone already, or no longer the one made here, is not offered again.
        if (failure == FailureKind::Refused || failure == FailureKind::OutOfDate) {
            stack.pop_back();
        }
        return;
    }
    const std::uint64_t made = data->lastChangeId();
    stack.pop_back();
    // Ctrl+Z takes back a redo; Ctrl+Y an undo.
    if (made != 0) {
        (redo ? changesMade_ : undosMade_).push_back(made);
    }
    showChangedFile();
}

namespace {

// The progress dialog's text: "Read 1,000 of 9,988,292 records".
ui::ProgressShower::Label label(const char* verb) {
    return [verb](std::int64_t done, std::int64_t total) {
        return QStringLiteral("%1 %L2 of %L3 %4")
            .arg(QLatin1String(verb))
            .arg(done)
            .arg(total)
            .arg(QLatin1String(total == 1 ? "record" : "records"));
    };
}

// "1 record", "2 records", "1,000 records".
QString records(std::int64_t count) {
    return count == 1 ? QStringLiteral("1 record") : QStringLiteral("%L1 records").arg(count);
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The preview of a plan: how many records change, the first few with their old and new values,
// and the refusals.
// A refused value as a cell edit names it: by the field's caption ("Record 12, Caps: "265"
// (255 + 10) is not a whole number from 0 to 255.").
QString refusalText(const exchange::BulkRefusal& refusal) {
    QString text = QStringLiteral("Record %1, ").arg(refusal.number);
    if (refusal.field) {
        text += fromUtf8(refusal.field->caption) + QStringLiteral(": ");
    }
    text += QLatin1Char('"') + fromUtf8(readableText(refusal.value)) + QStringLiteral("\" ");
    if (!refusal.origin.empty()) {
        text += QLatin1Char('(') + fromUtf8(refusal.origin) + QStringLiteral(") ");
    }
    return text + fromUtf8(refusal.reason);
}

// "3 records would then share their Player Id. with another record."
QString sharedIdsText(const exchange::BulkPlan& plan, const FieldSpec& id) {
    return records(plan.sharedIds) +
           QStringLiteral(" would then share their %1 with another record.")
               .arg(fromUtf8(id.caption));
}

QString previewText(const exchange::BulkPlan& plan, const FieldSpec& field) {
    QStringList lines;
    lines << QStringLiteral("%L1 of %L2 %3; %L4 already %5 the value.")
                 .arg(plan.changing)
                 .arg(plan.selected)
                 .arg(QLatin1String(plan.selected == 1   ? "record"
                                    : plan.changing == 1 ? "records changes"
                                                         : "records change"))
                 .arg(plan.unchanged)
                 .arg(QLatin1String(plan.unchanged == 1 ? "holds" : "hold"));
    for (const exchange::PlannedRecord& record : plan.preview) {
        QStringList fields;
        for (const exchange::ValueChange& change : record.fields) {
            fields << QStringLiteral("%1: %2 \u2192 %3")
                          .arg(fromUtf8(change.field->caption),
                               fromUtf8(readableText(change.before)),
                               fromUtf8(readableText(change.after)));
        }
        lines << QStringLiteral("Record %1: %2").arg(record.number).arg(fields.join("; "));
    }
    if (plan.changing > std::int64_t(plan.preview.size())) {
        lines << QStringLiteral("\u2026");
    }
    if (plan.refused > 0) {
        lines << QString()
              << records(plan.refused) +
                     QStringLiteral(" can not take the value; nothing is changed while any of "
                                    "them is among the rows:");
        for (const exchange::BulkRefusal& refusal : plan.refusals) {
            lines << refusalText(refusal);
        }
        if (plan.refused > std::int64_t(plan.refusals.size())) {
            lines << QStringLiteral("\u2026");
        }
    }
    if (plan.sharedIds > 0) {
        lines << QString() << sharedIdsText(plan, field);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString changePreview(const exchange::BulkPlan& plan, const FieldSpec& field) {
    return previewText(plan, field);
}

ui::ProgressShower::Label progressLabel(const char* verb) {
    return label(verb);
}

ChangeRecordsDialog* BrowserWindow::showChangeDialog() {
    delete changeDialog_.data();
    // The rows chosen are offered when they are not every row shown.
    const std::int64_t chosen = selection_.rowCount();
    auto* dialog = new ChangeRecordsDialog(kind_, model_->shownRows(),
                                           chosen < model_->shownRows() ? chosen : 0, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    changeDialog_ = dialog;
    // The column of the current cell, when it is one a change can set.
    const QModelIndex current = ui_->table->currentIndex();
    if (model_->isEditableCell(current)) {
        const FieldSpec* field = model_->columns()[std::size_t(current.column())].field;
        const int at = dialog->column()->findData(fromUtf8(field->name));
        if (at >= 0) {
            dialog->column()->setCurrentIndex(at);
        }
    }
    connect(dialog, &ChangeRecordsDialog::previewRequested, this, [this, dialog] {
        if (const auto preview = changeShownRecords(dialog->fieldName(), dialog->value(), false,
                                                    dialog->chosenRowsOnly())) {
            dialog->setPreview(*preview);
        }
    });
    connect(dialog, &ChangeRecordsDialog::changeRequested, this, [this, dialog] {
        const std::size_t made = changesMade_.size();
        const auto preview = changeShownRecords(dialog->fieldName(), dialog->value(), true,
                                                dialog->chosenRowsOnly());
        if (preview) {
            dialog->setPreview(*preview);
        }
        if (changesMade_.size() > made) {
            dialog->accept();
        }
    });
    dialog->open();
    return dialog;
}

std::optional<QString> BrowserWindow::changeShownRecords(const QString& fieldName,
                                                         const QString& value, bool write,
                                                         bool chosenRows) {
    const Result<exchange::Assignment> assignment = exchange::parseAssignment(
        kind_, (fieldName + QLatin1Char('=') + value).toStdString(), true);
    if (!assignment) {
        // The column comes from the dialog's list, so only a number's +N or -N can be wrong; it
        // is named by its caption, as every message of the window names a field.
        const FieldSpec& field = fieldNamed(fieldsOf(kind_), fieldName.toStdString());
        messages::warning(this, QStringLiteral("%1: \"%2\" takes +N or -N (a whole number N) to "
                                               "add or take away.")
                                    .arg(fromUtf8(field.caption), value));
        return std::nullopt;
    }
    std::shared_ptr<DataFile> data = openForChange();
    if (!data) {
        return std::nullopt;
    }
    exchange::Selection selection;
    selection.numbers = recordsOfRows(chosenRows);
    ui::ProgressShower progress(this, QStringLiteral("changeprogress"),
                                QStringLiteral("Changing records"), 500, label("Read"));
    exchange::BulkOptions options;
    options.buildChange = write;
    options.action = "Change records";
    options.progress = [&](std::int64_t done, std::int64_t total) {
        return progress.report(done, total);
    };
    const exchange::RecordFileSource source(data->reader());
    Result<exchange::BulkPlan> plan =
        exchange::planBulkChange(source, kind_, selection, std::span(&*assignment, 1), options);
    if (!plan) {
        messages::warning(this, plan.error());
        return std::nullopt;
    }
    if (plan->cancelled) {
        return std::nullopt;
    }
    QString preview = previewText(*plan, *assignment->field);
    if (!write || plan->refused > 0 || plan->changing == 0) {
        if (write && plan->refused > 0) {
            messages::warning(this, records(plan->refused) +
                                        QStringLiteral(" can not take the value. Nothing was "
                                                       "changed."));
        }
        return preview;
    }
    if (plan->sharedIds > 0 &&
        !messages::question(this, sharedIdsText(*plan, *assignment->field) +
                                      QStringLiteral(" Change them all the same?"))) {
        return preview;
    }
    progress.setLabel(label("Written"));
    ui::CommitOptions commit;
    commit.apply.progress = progress.progress();
    commit.asPlanned = true;
    (void)commitChange(*data, std::move(plan->change), commit, std::nullopt);
    return preview;
}

// The marks in the model are the one sign that a comparison is on; no separate flag has to be kept
// in step with them.
bool BrowserWindow::isComparing() const {
    return model_->marks() != nullptr;
}

void BrowserWindow::dropComparison() {
    if (!model_->marks()) {
        return;
    }
    model_->setMarks(nullptr);
    comparedWith_.clear();
    ui_->exportdifferences->hide();
    ui_->takevalues->hide();
    ui_->endcomparison->hide();
    ui_->comparewith->show();
    showFilterControls(true);
}

bool BrowserWindow::compareWith(const std::string& otherDirectory) {
    // The progress dialog hands on events: the window's own refresh waits for the comparison.
    const QScopedValueRollback busy(comparing_, true);
    // The directory with the system's separator at its end, as the message shows it.
    const std::string folder = platform::joinPath(otherDirectory, "");
    const std::string otherPath = folder + dataFileName(kind_);
    if (!platform::pathInfo(otherPath)) {
        messages::warning(this, QStringLiteral("%1 was not found in %2")
                                    .arg(QLatin1String(dataFileName(kind_)), paths::text(folder)));
        return false;
    }
    Result<std::unique_ptr<exchange::ReadOnlySource>> mine =
        exchange::ReadOnlySource::open(dataPath_);
    Result<std::unique_ptr<exchange::ReadOnlySource>> other =
        mine ? exchange::ReadOnlySource::open(otherPath) : std::move(mine);
    if (!other) {
        messages::warning(this, other.error());
        return false;
    }
    ui::ProgressShower progress(this, QStringLiteral("changeprogress"), QStringLiteral("Comparing"),
                                500, label("Compared"));
    Result<exchange::Comparison> compared =
        exchange::compareFiles(**mine, **other, kind_, [&](std::int64_t done, std::int64_t total) {
            return progress.report(done, total);
        });
    if (!compared) {
        messages::warning(this, compared.error());
        return false;
    }
    if (compared->cancelled) {
        return false;
    }
    // The rows are the records listed; the query's own rows come back with the next query.
    if (current_) {
        current_->cancel = true;
        current_.reset();
    }
    dropCheck();
    auto marks = std::make_shared<CompareMarks>();
    marks->comparison = std::move(*compared);
    marks->other = std::shared_ptr<const exchange::RecordSource>(std::move(*other));
    marks->stillDiffering = std::int64_t(marks->comparison.records.size());
    const auto& listed = marks->comparison.records;
    auto rows = listed.empty() ? std::make_shared<RowNumbers>()
                               : std::make_shared<RowNumbers>(listed.size(), 0);
    for (const exchange::DifferingRecord& record : listed) {
        rows->push_back(std::uint32_t(record.number));
    }
    rowsLetGo_ = false;
    model_->setRows(std::move(rows));
    model_->setMarks(std::move(marks));
    comparedWith_ = otherDirectory;
    currentShownRow_ = -1;
    updateRowScroll();
    ui_->comparewith->hide();
    ui_->exportdifferences->show();
    ui_->takevalues->show();
    ui_->endcomparison->show();
    // The rows are not the filter's while the comparison lasts.
    showFilterControls(false);
    updateCount();
    return true;
}

void BrowserWindow::compareAgain() {
    // The current row stays on its record while that is still listed, else on the next one.
    const std::int64_t current = model_->recordAtShown(currentShownRow_);
    const std::int64_t top = model_->recordAtShown(topShownRow());
    const std::string directory = comparedWith_;
    if (!compareWith(directory)) {
        // Cancelled, or the other file can not be read any more (the user has been told): the
        // marks would be out of date.
        dropComparison();
        runQuery(requested_);
        return;
    }
    const auto& rows = model_->rows();
    const auto rowOf = [&](std::int64_t number) {
        return std::int64_t(std::lower_bound(rows->begin(), rows->end(), number) - rows->begin());
    };
    if (top >= 0 && !rows->empty()) {
        showTopRow(rowOf(top));
    }
    if (current >= 0 && !rows->empty()) {
        goToShownRow(rowOf(current));
    }
}

bool BrowserWindow::exportDifferences(const QString& path) {
    const auto marks = model_->marks();
    if (!marks) {
        return false;
    }
    const std::string otherFolder = marks->other->path().substr(
        0, marks->other->path().size() - std::string_view(dataFileName(kind_)).size());
    const std::string keep[] = {settings::dataPathFor(directory_, "player").value_or(""),
                                settings::dataPathFor(directory_, "team").value_or(""),
                                otherFolder + dataFileName(RecordKind::Player),
                                otherFolder + dataFileName(RecordKind::Team)};
    ui::ProgressShower progress(this, QStringLiteral("changeprogress"),
                                QStringLiteral("Exporting the differences"), 500, label("Written"));
    const Status written = exchange::writeToFile(
        paths::native(path), keep, [&](exchange::Output& out, bool& cancelled) {
            Status status = exchange::writeDifferenceCsv(
                marks->comparison, *marks->other, out, [&](std::int64_t done, std::int64_t total) {
                    return progress.report(done, total);
                });
            cancelled = status.kind() == FailureKind::Cancelled;
            return status;
        });
    if (!written) {
        if (written.kind() != FailureKind::Cancelled) {
            messages::warning(this, written);
        }
        return false;
    }
    return true;
}

} // namespace velmaro::browser
