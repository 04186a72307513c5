#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What makes the browser's table work as a spreadsheet's does, without Qt: the cells chosen (in
// rows shown, however many), and blocks of cells as text the way spreadsheets put them on the
// clipboard and take them from it (cells separated by tabs, rows by line ends, quoted when a cell
// holds either).
namespace velmaro::browser {

// A cell of the table: a shown row (counted from the first row shown) and a column.
struct Cell {
    std::int64_t row = -1;
    int column = -1;
    bool operator==(const Cell&) const = default;
};

// A rectangle of cells: shown rows top to bottom and columns left to right, both included.
struct CellRange {
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    int left = 0;
    int right = 0;

    bool contains(Cell cell) const {
        return cell.row >= top && cell.row <= bottom && cell.column >= left && cell.column <= right;
    }
    std::int64_t rows() const { return bottom - top + 1; }
    int columns() const { return right - left + 1; }
    bool operator==(const CellRange&) const = default;
};

// Shown rows first to last, both included.
struct RowRun {
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool operator==(const RowRun&) const = default;
};

// The cells chosen, as the ranges a user made of them (a click, a Shift+click or drag, Ctrl+click,
// Ctrl+A): a few ranges whatever their size, so that every row of the largest file is chosen at
// the cost of one. The anchor is where the last range began; Shift extends that range to a cell.
// A range begun in the record number's column (or by Shift+Space) takes whole rows, one begun by
// Ctrl+Space whole columns, and extending it keeps it so.
class SheetSelection {
public:
    // How the table is made: how many rows it shows and how many columns it has. Ranges are kept
    // within them.
    void setShape(std::int64_t rows, int columns);
    std::int64_t shownRows() const { return rows_; }
    int columnCount() const { return columns_; }

    enum class Span { Cells, Rows, Columns };
    // Only `cell` (its rows or columns with `span`), and it is the anchor.
    void choose(Cell cell, Span span = Span::Cells);
    // A range of its own beside those chosen (Ctrl+click), and the anchor.
    void add(Cell cell, Span span = Span::Cells);
    // The last range from the anchor to `cell` (Shift+click, Shift and a key, a drag); only
    // `cell` when there is no anchor (none chosen, or the anchor's row is no longer shown).
    void extendTo(Cell cell);
    // The last range takes its whole rows or columns (Shift+Space, Ctrl+Space), and so does its
    // extension.
    void widenLast(Span span);
    // Every cell of the table.
    void chooseAll();
    void clear();

    const std::vector<CellRange>& ranges() const { return ranges_; }
    bool empty() const { return ranges_.empty(); }
    Cell anchor() const { return anchor_; }
    bool contains(Cell cell) const;
    // The rows that hold a chosen cell, in ascending runs, and how many they are.
    std::vector<RowRun> rowRuns() const;
    std::int64_t rowCount() const;
    // The columns that hold a chosen cell, ascending.
    std::vector<int> columns() const;
    // The columns chosen in shown row `row`, ascending.
    std::vector<int> columnsInRow(std::int64_t row) const;
    // The part of the ranges within shown rows first..last (for the rows a view is given).
    std::vector<CellRange> within(std::int64_t first, std::int64_t last) const;

private:
    CellRange rangeOf(Cell from, Cell to, Span span) const;

    std::int64_t rows_ = 0;
    int columns_ = 0;
    std::vector<CellRange> ranges_;
    Cell anchor_;
    Span span_ = Span::Cells;
};

// A block of cells as text, rows of cells (UTF-8).
using CellRows = std::vector<std::vector<std::string>>;

// Appends `text` as one cell of a block: as it is, or in double quotes (with its quotes doubled)
// when it holds a tab, a line end or begins with a quote, as spreadsheets write such a cell.
void appendBlockCell(std::string& out, std::string_view text);

// Reads a block of cells as spreadsheets put it on the clipboard: cells separated by tabs, rows
// by CR LF, LF or CR, the line end after the last row dropped. A cell that begins with a double
// quote and whose closing quote ends the cell is quoted (doubled quotes in it are one); any other
// cell is taken as it stands. Nothing when `text` is empty; a line end alone is one empty cell (a
// spreadsheet's copy of an empty cell). `raggedRow` is told the first row (from 1) whose number of
// cells is not the first row's, if any.
CellRows readCellBlock(std::string_view text, std::optional<std::size_t>* raggedRow = nullptr);

} // namespace velmaro::browser
