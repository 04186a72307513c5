// The browser's table as a spreadsheet: cells chosen with the mouse and the keys (however many rows
// they take), copied as a spreadsheet takes them, and a spreadsheet's block of cells pasted as one
// change of the history through the window's own way of writing a change (commitChange).

#include "browser/browserchanges.h"
#include "browser/browserwindow.h"
#include "browser/rostermodel.h"
#include "records/fieldrules.h"
#include "records/spill.h"
#include "ui/messages.h"
#include "ui_browserwindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelection>
#include <QKeyEvent>
#include <QPushButton>

namespace velmaro::browser {

namespace {

// Refusals named one by one before "… and N more".
constexpr std::size_t kRefusalsNamed = 10;

// The length is passed along because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// How a copy ends a row: as the system's own text does.
constexpr std::string_view kLineEnd =
#ifdef Q_OS_WIN
    "\r\n";
#else
    "\n";
#endif

} // namespace

// Takes a click, a drag or a key's move in the table into selection_, then has showSelection draw
// it. selection_ counts in all the rows shown, while the table knows only the model's window of
// them.
void BrowserWindow::cellChosen(const QModelIndex& index, Qt::KeyboardModifiers modifiers,
                               RosterTable::Choice choice) {
    if (!index.isValid()) {
        return;
    }
    // The rows shown may have changed since the last choice, so the selection is given the present
    // shape before a cell is put to it.
    selection_.setShape(model_->shownRows(), model_->columnCount());
    // The index counts from the start of the model's window: with the window starting at 5000, the
    // table's row 12 is row 5012 of those shown.
    const Cell cell{model_->windowStart() + index.row(), index.column()};
    // The record number's column is the rows' own, as a spreadsheet's row numbers are: a click
    // there chooses whole rows.
    const auto span = choice != RosterTable::Choice::Key && index.column() == 0
                          ? SheetSelection::Span::Rows
                          : SheetSelection::Span::Cells;
    // Shift is asked before Ctrl, so Ctrl+Shift+click extends the choice rather than adding to it.
    // Ctrl adds only with a click; a key's move with Ctrl held chooses afresh.
    if (choice == RosterTable::Choice::Drag || (modifiers & Qt::ShiftModifier)) {
        selection_.extendTo(cell);
    } else if (choice == RosterTable::Choice::Click && (modifiers & Qt::ControlModifier)) {
        selection_.add(cell, span);
    } else {
        selection_.choose(cell, span);
    }
    showSelection();
}

// Draws selection_ into Qt's selection model and puts the number of rows on the change button.
// Qt's selection is only a picture of the part in the model's window, so it has to be drawn again
// whenever selection_ changes or the window moves.
void BrowserWindow::showSelection() {
    selection_.setShape(model_->shownRows(), model_->columnCount());
    // Only the part within the rows the model gives the table: a few ranges, however many rows
    // they take.
    QItemSelection shown;
    const std::int64_t start = model_->windowStart();
    const int rows = model_->rowCount();
    // Both ends of the span asked for belong to it, so a model without rows would ask for a span
    // that ends before it starts. Shown rows become table rows again by taking off the start: 5010
    // to 5020 in a window starting at 5000 are 10 to 20.
    if (rows > 0) {
        for (const CellRange& range : selection_.within(start, start + rows - 1)) {
            shown.select(model_->index(int(range.top - start), range.left),
                         model_->index(int(range.bottom - start), range.right));
        }
    }
    // The old selection is replaced in one step, and an empty one simply clears it. The table's
    // current cell is not moved by this.
    ui_->table->selectionModel()->select(shown, QItemSelectionModel::ClearAndSelect);
    const std::int64_t changing = changeRows();
    ui_->changerecords->setText(changing == 1
                                    ? QStringLiteral("C&hange 1 Record...")
                                    : QStringLiteral("C&hange %L1 Records...").arg(changing));
}

// One row chosen counts as no choice of rows, since a plain click leaves one cell chosen. Of 500
// rows shown, 0 or 1 chosen gives 500, and 3 chosen gives 3.
std::int64_t BrowserWindow::changeRows() const {
    const std::int64_t chosen = selection_.rowCount();
    return chosen > 1 ? chosen : model_->shownRows();
}

// Lists the record numbers of the rows chosen, or of every row shown, following the order of the
// table within a run and not that of the numbers. With no rows shown the single run goes from 0 to
// -1: it counts as 0 rows and the loop below passes over it.
std::vector<std::int32_t> BrowserWindow::recordsOfRows(bool chosen) const {
    const std::vector<RowRun> runs =
        chosen ? selection_.rowRuns() : std::vector<RowRun>{{0, model_->shownRows() - 1}};
    // The runs are counted first so that the list is allocated once, however long. The last row
    // belongs to its run: 4 to 6 is 3 rows.
    std::size_t count = 0;
    for (const RowRun& run : runs) {
        count += std::size_t(run.last - run.first + 1);
    }
    std::vector<std::int32_t> numbers;
    numbers.reserve(count);
    for (const RowRun& run : runs) {
        for (std::int64_t row = run.first; row <= run.last; ++row) {
            numbers.push_back(std::int32_t(model_->recordAtShown(row)));
        }
    }
    return numbers;
}

// Returns true when the key was one of the sheet's own; the window's event filter then keeps it
// from the table. That holds also when the copy or the paste came to nothing, so the outcome of
// those calls is not passed on.
bool BrowserWindow::sheetKey(const QKeyEvent& key) {
    const QKeyCombination pressed = key.keyCombination();
    if (pressed == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C)) {
        (void)copySelection(true);
        return true;
    }
    if (key.matches(QKeySequence::Copy)) {
        (void)copySelection(false);
        return true;
    }
    if (key.matches(QKeySequence::Paste)) {
        (void)pasteBlock(QGuiApplication::clipboard()->text());
        return true;
    }
    if (key.matches(QKeySequence::SelectAll)) {
        selection_.setShape(model_->shownRows(), model_->columnCount());
        selection_.chooseAll();
        showSelection();
        return true;
    }
    // Shift+Space: the rows of the cells chosen last; Ctrl+Space: their columns.
    if (pressed == QKeyCombination(Qt::ShiftModifier, Qt::Key_Space) ||
        pressed == QKeyCombination(Qt::ControlModifier, Qt::Key_Space)) {
        selection_.setShape(model_->shownRows(), model_->columnCount());
        // With nothing chosen, the current cell stands in for the choice. Its row comes from
        // currentShownRow_, which counts in all the rows shown, as the selection does; the table's
        // own index counts from the model's window.
        if (selection_.empty() && currentShownRow_ >= 0) {
            selection_.choose({currentShownRow_, ui_->table->currentIndex().column()});
        }
        // Only Shift alone or Ctrl alone gets here, so asking for Shift is enough to tell the two
        // apart.
        selection_.widenLast(key.modifiers() & Qt::ShiftModifier ? SheetSelection::Span::Rows
                                                                 : SheetSelection::Span::Columns);
        showSelection();
        return true;
    }
    return false;
}

// Builds the text of the cells chosen, tabs between cells and a line end after each row, with the
// captions as a first row if wanted. Without a choice, or with too many rows, the user is told and
// there is no text.
std::optional<std::string> BrowserWindow::selectionText(bool captions) {
    selection_.setShape(model_->shownRows(), model_->columnCount());
    if (selection_.empty()) {
        messages::information(this, QStringLiteral("Choose the cells to copy first: a click, "
                                                   "Shift+click or a drag, Ctrl+A for all."));
        return std::nullopt;
    }
    const std::int64_t rows = selection_.rowCount();
    // Asked before a record is read or any text is built, so a choice of millions of rows costs
    // nothing. Exactly copyRowLimit_ rows still go through.
    if (rows > copyRowLimit_) {
        messages::information(
            this, QStringLiteral("%L1 rows are chosen; at most %L2 are copied at a time. Export "
                                 "CSV... writes every row shown into a file that spreadsheets "
                                 "open.")
                      .arg(rows)
                      .arg(copyRowLimit_));
        return std::nullopt;
    }
    // Every row is copied with the same columns, so that the text stays a block. Column 1 of row 2
    // and column 3 of row 5, chosen apart, give two lines of two cells: the first line's second
    // cell is empty, and the second line's first.
    const std::vector<int> columns = selection_.columns();
    // Cells of the rows and columns copied that are not chosen themselves (Ctrl+click chose
    // apart) stay empty.
    const bool everyCell = selection_.ranges().size() == 1;
    std::string text;
    const auto endRow = [&] { text += kLineEnd; };
    if (captions) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) {
                text += '\t';
            }
            appendBlockCell(text, model_->columns()[std::size_t(columns[i])].caption);
        }
        endRow();
    }
    for (const RowRun& run : selection_.rowRuns()) {
        for (std::int64_t row = run.first; row <= run.last; ++row) {
            const std::int64_t number = model_->recordAtShown(row);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i > 0) {
                    text += '\t';
                }
                if (everyCell || selection_.contains({row, columns[i]})) {
                    // A cell without text adds nothing, but its tab is already written, so the
                    // cells after it keep their columns.
                    if (const auto cell = model_->cellText(number, columns[i])) {
                        appendBlockCell(text, *cell);
                    }
                }
            }
            endRow();
        }
    }
    return text;
}

// The clipboard keeps what it held when there is no text to copy.
bool BrowserWindow::copySelection(bool captions) {
    const std::optional<std::string> text = selectionText(captions);
    if (!text) {
        return false;
    }
    QGuiApplication::clipboard()->setText(fromUtf8(*text));
    return true;
}

// Pastes a block with its first cell on the current cell. The block's shape and fit are settled
// first, then every row is tried on copies of its record, and only at the end does commitChange
// write them together. Each return before that leaves the records as they were.
bool BrowserWindow::pasteBlock(const QString& text) {
    const QModelIndex current = ui_->table->currentIndex();
    // Both are needed: currentShownRow_ gives the row among all those shown, the index gives the
    // column. A current row that has been scrolled out of the model's window has no valid index,
    // and a cell must then be chosen again.
    if (currentShownRow_ < 0 || !current.isValid()) {
        messages::information(this, QStringLiteral("Choose the cell where the block of cells is to "
                                                   "begin, then paste it."));
        return false;
    }
    std::optional<std::size_t> ragged;
    CellRows block = readCellBlock(text.toStdString(), &ragged);
    if (block.empty()) {
        messages::information(this, QStringLiteral("The clipboard holds no cells to paste."));
        return false;
    }
    // ragged counts rows from 1, as the message does, so a value of 3 means block[2].
    if (ragged) {
        const auto cells = [](std::size_t count) {
            return count == 1 ? QStringLiteral("1 cell") : QStringLiteral("%L1 cells").arg(count);
        };
        messages::warning(this, QStringLiteral("The block on the clipboard is no block of cells: "
                                               "its first row has %1, row %L2 has %3. Nothing "
                                               "was pasted.")
                                    .arg(cells(block.front().size()))
                                    .arg(*ragged)
                                    .arg(cells(block[*ragged - 1].size())));
        return false;
    }
    const auto& columns = model_->columns();
    const int left = current.column();
    const int width = int(block.front().size());
    const std::int64_t top = currentShownRow_;
    // Columns past the table's last have an empty caption, because this is called before the
    // block's width is checked. With 12 columns and left at 10, j = 2 would otherwise read beyond
    // the end.
    const auto captionAt = [&](int j) {
        return left + j < int(columns.size()) ? columns[std::size_t(left + j)].caption
                                              : std::string();
    };
    // The columns' captions first (a copy with them) are not pasted.
    bool captionsFirst = true;
    // Every cell of the first row has to equal the caption of the column it would land in. One
    // difference makes the row data, so a copy with captions pasted one column over is not taken
    // to have captions.
    for (int j = 0; j < width && captionsFirst; ++j) {
        captionsFirst = block.front()[std::size_t(j)] == captionAt(j);
    }
    if (captionsFirst) {
        block.erase(block.begin());
        if (block.empty()) {
            messages::information(this, QStringLiteral("The block on the clipboard holds only the "
                                                       "columns' captions: nothing to paste."));
            return false;
        }
    }
    const QString from = QStringLiteral("record %1, %2")
                             .arg(model_->recordAtShown(top))
                             .arg(QString::fromStdString(captionAt(0)));
    // A block that sticks out is refused whole, never cut. With 12 columns and left at 10, a width
    // of 3 reaches 13, and the message says that there are 2.
    if (left + width > int(columns.size())) {
        messages::warning(this, QStringLiteral("The block on the clipboard is %L1 columns wide; "
                                               "from %2 on, the table has %L3. Nothing was "
                                               "pasted.")
                                    .arg(width)
                                    .arg(QString::fromStdString(captionAt(0)))
                                    .arg(int(columns.size()) - left));
        return false;
    }
    // Taken after a row of captions has gone: five lines that begin with captions have a height of
    // 4.
    const auto height = std::int64_t(block.size());
    // The block has to fit in the rows shown, which a filter may have made fewer than the file's
    // records; a paste adds no records. With 100 rows shown, 3 rows from row 98 (counted from 0)
    // reach 101 and are refused.
    if (top + height > model_->shownRows()) {
        messages::warning(this, QStringLiteral("The block on the clipboard has %L1 rows; from "
                                               "%2 down, the table shows %L3. Nothing was "
                                               "pasted.")
                                    .arg(height)
                                    .arg(from)
                                    .arg(model_->shownRows() - top));
        return false;
    }
    std::shared_ptr<DataFile> data = openForChange();
    if (!data) {
        return false;
    }
    // Every cell through the field rules, as an edit of it would go; nothing is written while any
    // is refused.
    QStringList refusals;
    std::int64_t refused = 0;
    // Counts every refusal but keeps the text of the first kRefusalsNamed only, so a large bad
    // block does not build a huge message. The block's rows count from 0 here and from 1 in the
    // message.
    const auto refuse = [&](std::int64_t number, std::int64_t row, const QString& why) {
        if (++refused <= std::int64_t(kRefusalsNamed)) {
            refusals << QStringLiteral("Record %1 (row %L2 of the block), %3")
                            .arg(number)
                            .arg(row + 1)
                            .arg(why);
        }
    };
    exchange::BulkPlan plan;
    plan.selected = height;
    const FieldSpec* firstField = nullptr;
    Change change{
        .kind = kind_, .writes = {}, .source = nullptr, .action = "Paste", .cutTo = std::nullopt};
    std::vector<FieldChange> changes;
    for (std::int64_t i = 0; i < height; ++i) {
        const std::int64_t number = model_->recordAtShown(top + i);
        const std::vector<std::uint8_t> shown = model_->recordBytes(number);
        // An unreadable record counts as a refusal and the loop goes on, so that the message can
        // name the others too. A record that storedRecord does not give ends the paste at once.
        if (shown.size() != recordWidth(kind_)) {
            refuse(number, i, QStringLiteral("can not be read."));
            continue;
        }
        const std::optional<std::vector<std::uint8_t>> stored = storedRecord(*data, number);
        if (!stored) {
            return false;
        }
        changes.clear();
        bool rowRefused = false;
        for (int j = 0; j < width; ++j) {
            const Column& column = columns[std::size_t(left + j)];
            const std::string& cell = block[std::size_t(i)][std::size_t(j)];
            if (column.kind == ColumnKind::Field) {
                firstField = firstField ? firstField : column.field;
                changes.push_back({column.field, cell});
                continue;
            }
            // A column that shows no field of its own takes only what it shows (a copy of whole
            // rows pasted back at their record numbers).
            const std::string showsNow = model_->cellText(number, left + j).value_or("");
            // A column without text for this record counts as empty, so an empty cell of the block
            // passes.
            if (cell != showsNow) {
                rowRefused = true;
                refuse(number, i,
                       QStringLiteral("%1: \"%2\" can not be pasted; the column can not be "
                                      "changed (it shows \"%3\").")
                           .arg(fromUtf8(column.caption), fromUtf8(readableExcerpt(cell)),
                                fromUtf8(readableExcerpt(showsNow))));
            }
        }
        // The texts are applied to a copy, because the stored bytes are needed again below to see
        // whether anything changed.
        std::vector<std::uint8_t> record = *stored;
        for (const FieldRefusal& refusal :
             applyFieldTexts(fieldsOf(kind_), shown, changes, record, LongText::Refuse)) {
            rowRefused = true;
            refuse(number, i, fromUtf8(refusal.message()));
        }
        // A record that keeps what it shows, or what it holds, is not written.
        if (rowRefused || record == shown || record == *stored) {
            // A refused row counts neither as changing nor as unchanged.
            plan.unchanged += rowRefused ? 0 : 1;
            continue;
        }
        ++plan.changing;
        // The first 10 changing records are kept for the question; plan.changing goes on counting.
        // Both texts are read from the record's bytes, so the preview shows what the field will
        // hold and not what was pasted, and fields that stay alike are left out.
        if (plan.preview.size() < 10) {
            exchange::PlannedRecord planned{std::int32_t(number), {}};
            for (const FieldChange& c : changes) {
                std::string before = fieldText(*c.field, shown);
                std::string after = fieldText(*c.field, record);
                if (before != after) {
                    planned.fields.push_back({c.field, std::move(before), std::move(after)});
                }
            }
            plan.preview.push_back(std::move(planned));
        }
        // The record is moved away here, so the preview above has to be made first. The bytes
        // shown go along with the new ones.
        change.writes.push_back({std::int32_t(number), std::move(record), shown});
    }
    // One refusal stops the whole paste, also for the rows that passed. With 13 refusals, 10 are
    // named and the last line says 3 more.
    if (refused > 0) {
        if (refused > std::int64_t(kRefusalsNamed)) {
            refusals << QStringLiteral("\u2026 and %L1 more.")
                            .arg(refused - std::int64_t(kRefusalsNamed));
        }
        messages::warning(this, (refused == 1 ? QStringLiteral("1 cell of the block can not be "
                                                               "pasted; nothing was pasted:\n")
                                              : QStringLiteral("%L1 cells of the block can not be "
                                                               "pasted; nothing was pasted:\n")
                                                    .arg(refused)) +
                                    refusals.join(QLatin1Char('\n')));
        return false;
    }
    if (change.writes.empty()) {
        messages::information(this, QStringLiteral("The cells already hold the block's values; "
                                                   "nothing was changed."));
        return false;
    }
    // A single changing record is written without a question. The height asked about is the whole
    // block's, including rows that stay as they are.
    if (change.writes.size() > 1 &&
        !messages::question(this, QStringLiteral("Paste %L1 rows of %L2 columns from %3 on?\n\n")
                                          .arg(height)
                                          .arg(width)
                                          .arg(from) +
                                      changePreview(plan, *firstField))) {
        return false;
    }
    // The numbers are collected before the change, and its writes with it, is moved into
    // commitChange.
    std::vector<std::int64_t> written;
    for (const RecordWrite& w : change.writes) {
        written.push_back(w.number);
    }
    return commitChange(*data, std::move(change), {}, std::move(written));
}

// Gives the chosen cells the other file's values wherever the comparison marks a field as
// differing. The values go as texts through the same field rules as a paste, are gathered in a
// builder and are written as one change; without a comparison nothing happens.
bool BrowserWindow::takeTheirValues() {
    // Holding the pointer here keeps the comparison and its other file alive to the end, even if
    // the window lets go of them while a message or the progress is up.
    const std::shared_ptr<CompareMarks> marks = model_->marks();
    if (!marks) {
        return false;
    }
    selection_.setShape(model_->shownRows(), model_->columnCount());
    if (selection_.empty()) {
        messages::information(this, QStringLiteral("Choose the cells (or, in the No. column, the "
                                                   "rows) that are to take the other "
                                                   "directory's values first."));
        return false;
    }
    std::shared_ptr<DataFile> data = openForChange();
    if (!data) {
        return false;
    }
    const auto& columns = model_->columns();
    const std::span<const FieldSpec> fields = fieldsOf(kind_);
    const std::size_t width = recordWidth(kind_);
    // One range has the same columns in every row.
    const bool oneRange = selection_.ranges().size() == 1;
    // Good for every row only while there is one range. With several, the columns are asked for
    // row by row, or a row would take values in columns chosen only elsewhere.
    const std::vector<int> rangeColumns = selection_.columns();

    ChangeBuilder builder(kind_, "Take their values");
    std::vector<std::int64_t> written;
    exchange::BulkPlan plan;
    plan.selected = selection_.rowCount();
    const FieldSpec* firstField = nullptr;
    std::int64_t onlyTheirs = 0;
    QStringList refusals;
    std::int64_t refused = 0;
    std::vector<std::uint8_t> theirs(width);
    std::vector<FieldChange> changes;
    std::int64_t done = 0;
    ui::ProgressShower progress(this, QStringLiteral("changeprogress"),
                                QStringLiteral("Taking their values"), 500, progressLabel("Read"));
    for (const RowRun& run : selection_.rowRuns()) {
        for (std::int64_t row = run.first; row <= run.last; ++row) {
            // Every row counts as done, also those skipped below, so the progress reaches its
            // total. Cancelling is free of consequences, as the changes so far are only in the
            // builder.
            if (!progress.report(done++, plan.selected)) {
                messages::information(this, QStringLiteral("Cancelled. Nothing was changed."));
                return false;
            }
            const std::int64_t number = model_->recordAtShown(row);
            const exchange::FieldMask differing = marks->fieldsOf(number);
            // The mask has a bit for each differing field; with none set, neither file's record
            // needs reading.
            if (differing == 0) {
                continue;
            }
            // Records count from 0, so in a file of 100 the number 100 exists only in the other
            // one. There is no record here to take its values; it is counted for the message.
            if (number >= marks->comparison.thisRecords) {
                ++onlyTheirs;
                continue;
            }
            changes.clear();
            for (const int c : oneRange ? rangeColumns : selection_.columnsInRow(row)) {
                const Column& column = columns[std::size_t(c)];
                // column.field points into fields, so the difference is the field's place there:
                // the third field has place 2 and the mask 1 << 2 = 4. Columns that are no field
                // are passed over here, where a paste would check them.
                if (column.kind != ColumnKind::Field ||
                    !(differing & (exchange::FieldMask(1) << (column.field - fields.data())))) {
                    continue;
                }
                // An empty list means that their record has not been read for this row yet. It is
                // read once, at the first field wanted, and not at all for rows without one.
                if (changes.empty() &&
                    !marks->other->readAt(recordOffset(kind_, number), theirs.data(), width)) {
                    messages::warning(this, QStringLiteral("Record %1 of %2 can not be read. "
                                                           "Nothing was changed.")
                                                .arg(number)
                                                .arg(fromUtf8(marks->other->path())));
                    return false;
                }
                firstField = firstField ? firstField : column.field;
                changes.push_back({column.field, fieldText(*column.field, theirs)});
            }
            if (changes.empty()) {
                continue;
            }
            const std::vector<std::uint8_t> shown = model_->recordBytes(number);
            if (shown.size() != width) {
                messages::warning(this, QStringLiteral("Record %1 can not be read. Nothing was "
                                                       "changed.")
                                            .arg(number));
                return false;
            }
            const std::optional<std::vector<std::uint8_t>> stored = storedRecord(*data, number);
            if (!stored) {
                return false;
            }
            std::vector<std::uint8_t> record = *stored;
            const std::vector<FieldRefusal> refusedHere =
                applyFieldTexts(fields, shown, changes, record, LongText::Refuse);
            for (const FieldRefusal& refusal : refusedHere) {
                if (++refused <= std::int64_t(kRefusalsNamed)) {
                    refusals << QStringLiteral("Record %1, %2")
                                    .arg(number)
                                    .arg(fromUtf8(refusal.message()));
                }
            }
            // A record with any refusal is left out whole. One that would keep what it shows, or
            // what is stored, needs no write and counts as unchanged.
            if (!refusedHere.empty() || record == shown || record == *stored) {
                plan.unchanged += refusedHere.empty() ? 1 : 0;
                continue;
            }
            ++plan.changing;
            if (plan.preview.size() < 10) {
                exchange::PlannedRecord planned{std::int32_t(number), {}};
                for (const FieldChange& c : changes) {
                    planned.fields.push_back({c.field, fieldText(*c.field, shown), c.text});
                }
                plan.preview.push_back(std::move(planned));
            }
            // The number joins the list only once the builder has taken the record, which keeps
            // the two in step.
            if (Status added = builder.add(std::int32_t(number), record, shown); !added) {
                messages::warning(this, added);
                return false;
            }
            written.push_back(number);
        }
    }
    progress.close();
    const QString leftOut =
        onlyTheirs == 0 ? QString()
                        : QStringLiteral("\n\n%1 only the other file holds %2 left out: Export "
                                         "Differences... and File, Import add them.")
                              .arg(onlyTheirs == 1 ? QStringLiteral("1 record")
                                                   : QStringLiteral("%L1 records").arg(onlyTheirs),
                                   onlyTheirs == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    if (refused > 0) {
        if (refused > std::int64_t(kRefusalsNamed)) {
            refusals << QStringLiteral("\u2026 and %L1 more.")
                            .arg(refused - std::int64_t(kRefusalsNamed));
        }
        messages::warning(this, QStringLiteral("%L1 of the other directory's values can not be "
                                               "stored here; nothing was changed:\n")
                                        .arg(refused) +
                                    refusals.join(QLatin1Char('\n')));
        return false;
    }
    // This is also the end when the rows chosen exist only in the other file; leftOut then tells
    // the user how to add them.
    if (plan.changing == 0) {
        messages::information(this, QStringLiteral("No cell chosen differs from the other "
                                                   "directory's file; nothing was changed.") +
                                        leftOut);
        return false;
    }
    // Each changing record had at least one field to take, so firstField is set by now.
    if (plan.changing > 1 &&
        !messages::question(this, QStringLiteral("Take the values of %1 for %L2 records?\n\n")
                                          .arg(fromUtf8(marks->other->path()))
                                          .arg(plan.changing) +
                                      changePreview(plan, *firstField) + leftOut)) {
        return false;
    }
    Result<Change> change = builder.finish();
    if (!change) {
        messages::warning(this, change.error());
        return false;
    }
    // commitChange reports to this display through the commit options, so it has to live until
    // that call returns.
    ui::ProgressShower writing(this, QStringLiteral("changeprogress"),
                               QStringLiteral("Taking their values"), 500,
                               progressLabel("Written"));
    ui::CommitOptions commit;
    commit.apply.progress = writing.progress();
    return commitChange(*data, std::move(*change), commit, std::move(written));
}

} // namespace velmaro::browser
