/*
 * Holds the cells chosen in a table as a list of rectangles, and turns cell texts into
 * tab-separated blocks and back. The shape has to be set before anything can be chosen, as an
 * empty table takes no ranges. Each new range sets an anchor and a span, which later extensions
 * reuse to rebuild the last range. Ranges may overlap, so the queries for rows and columns merge
 * them before answering. Block reading undoes the quoting that block writing applies.
 */
#include "browser/sheet.h"

#include <algorithm>

namespace velmaro::browser {

// Cuts the ranges to the new shape: with 6 rows left, a range over rows 4 to 9 becomes 4 to 5, and
// one starting at row 6 goes. No range outlives an empty shape, which extendTo and widenLast rely
// on when they call rangeOf.
void SheetSelection::setShape(std::int64_t rows, int columns) {
    rows_ = std::max<std::int64_t>(rows, 0);
    columns_ = std::max(columns, 0);
    if (rows_ == 0 || columns_ == 0) {
        clear();
        return;
    }
    // Ranges keep what of them is still in the table.
    std::erase_if(ranges_,
                  [&](const CellRange& r) { return r.top >= rows_ || r.left >= columns_; });
    for (CellRange& r : ranges_) {
        r.bottom = std::min(r.bottom, rows_ - 1);
        r.right = std::min(r.right, columns_ - 1);
    }
    if (ranges_.empty() || anchor_.row >= rows_ || anchor_.column >= columns_) {
        anchor_ = {};
    }
}

// The corners may come in any order and are clamped into the table. Needs at least one row and one
// column, since std::clamp is undefined when its upper bound is below its lower.
CellRange SheetSelection::rangeOf(Cell from, Cell to, Span span) const {
    const auto row = [&](std::int64_t r) { return std::clamp<std::int64_t>(r, 0, rows_ - 1); };
    const auto column = [&](int c) { return std::clamp(c, 0, columns_ - 1); };
    CellRange range{std::min(row(from.row), row(to.row)), std::max(row(from.row), row(to.row)),
                    std::min(column(from.column), column(to.column)),
                    std::max(column(from.column), column(to.column))};
    if (span == Span::Rows) {
        range.left = 0;
        range.right = columns_ - 1;
    } else if (span == Span::Columns) {
        range.top = 0;
        range.bottom = rows_ - 1;
    }
    return range;
}

void SheetSelection::choose(Cell cell, Span span) {
    ranges_.clear();
    add(cell, span);
}

// Ignores a negative cell; after choose has cleared the ranges, that leaves nothing chosen.
void SheetSelection::add(Cell cell, Span span) {
    if (rows_ == 0 || columns_ == 0 || cell.row < 0 || cell.column < 0) {
        return;
    }
    anchor_ = cell;
    span_ = span;
    ranges_.push_back(rangeOf(cell, cell, span));
}

// Rebuilds the last range from the fixed anchor instead of growing it, so it can shrink or flip:
// from anchor row 5, extending to 8 gives 5 to 8, and then to 3 gives 3 to 5. Earlier ranges stay
// as they are.
void SheetSelection::extendTo(Cell cell) {
    if (ranges_.empty() || anchor_.row < 0) {
        choose(cell);
        return;
    }
    ranges_.back() = rangeOf(anchor_, cell, span_);
}

void SheetSelection::widenLast(Span span) {
    if (ranges_.empty()) {
        return;
    }
    // Remembered so that a later extendTo goes on in whole rows or columns too.
    span_ = span;
    const CellRange last = ranges_.back();
    ranges_.back() = rangeOf({last.top, last.left}, {last.bottom, last.right}, span);
}

void SheetSelection::chooseAll() {
    ranges_.clear();
    if (rows_ > 0 && columns_ > 0) {
        ranges_.push_back({0, rows_ - 1, 0, columns_ - 1});
        anchor_ = {0, 0};
        span_ = Span::Cells;
    }
}

void SheetSelection::clear() {
    ranges_.clear();
    anchor_ = {};
    span_ = Span::Cells;
}

bool SheetSelection::contains(Cell cell) const {
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [&](const CellRange& r) { return r.contains(cell); });
}

// The rows touched by the ranges, as ascending runs that neither overlap nor adjoin: 3 to 5, 0 to
// 2 and 8 to 9 give 0 to 5 and 8 to 9.
std::vector<RowRun> SheetSelection::rowRuns() const {
    std::vector<RowRun> runs;
    runs.reserve(ranges_.size());
    for (const CellRange& r : ranges_) {
        runs.push_back({r.top, r.bottom});
    }
    std::sort(runs.begin(), runs.end(),
              [](const RowRun& a, const RowRun& b) { return a.first < b.first; });
    std::vector<RowRun> merged;
    for (const RowRun& run : runs) {
        if (!merged.empty() && run.first <= merged.back().last + 1) {
            // A run may lie wholly inside the one before, so the later end wins.
            merged.back().last = std::max(merged.back().last, run.last);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

std::int64_t SheetSelection::rowCount() const {
    std::int64_t count = 0;
    for (const RowRun& run : rowRuns()) {
        count += run.last - run.first + 1;
    }
    return count;
}

namespace {

// Flags each column first, so that the result is ascending and free of duplicates however the
// ranges overlap. Without a row, every range counts.
std::vector<int> columnsOf(const std::vector<CellRange>& ranges, int columns,
                           const std::optional<std::int64_t>& row) {
    std::vector<bool> chosen(std::size_t(std::max(columns, 0)), false);
    for (const CellRange& r : ranges) {
        if (row && (*row < r.top || *row > r.bottom)) {
            continue;
        }
        for (int c = r.left; c <= r.right && c < columns; ++c) {
            chosen[std::size_t(c)] = true;
        }
    }
    std::vector<int> result;
    for (std::size_t c = 0; c < chosen.size(); ++c) {
        if (chosen[c]) {
            result.push_back(int(c));
        }
    }
    return result;
}

} // namespace

std::vector<int> SheetSelection::columns() const {
    return columnsOf(ranges_, columns_, std::nullopt);
}

std::vector<int> SheetSelection::columnsInRow(std::int64_t row) const {
    return columnsOf(ranges_, columns_, row);
}

// Clips each range to the given rows but does not merge them: a cell in two ranges is in two
// parts.
std::vector<CellRange> SheetSelection::within(std::int64_t first, std::int64_t last) const {
    std::vector<CellRange> parts;
    for (const CellRange& r : ranges_) {
        if (r.bottom < first || r.top > last) {
            continue;
        }
        parts.push_back({std::max(r.top, first), std::min(r.bottom, last), r.left, r.right});
    }
    return parts;
}

// Quotes only where reading back would otherwise go wrong. A quote further in needs none: a"b goes
// out unchanged, while "x becomes """x".
void appendBlockCell(std::string& out, std::string_view text) {
    const bool quoted = text.find_first_of("\t\r\n") != std::string_view::npos ||
                        (!text.empty() && text.front() == '"');
    if (!quoted) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

namespace {

bool endsCell(std::string_view text, std::size_t at) {
    return at == text.size() || text[at] == '\t' || text[at] == '\n' || text[at] == '\r';
}

// The quoted cell that begins at `at` (a quote) and the place after its closing quote, when that
// ends the cell.
std::optional<std::pair<std::string, std::size_t>> quotedCell(std::string_view text,
                                                              std::size_t at) {
    std::string cell;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != '"') {
            cell += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
            cell += '"';
            ++i;
        } else {
            // Text after the closing quote, as in "a"b, means the cell was not quoted after all;
            // the caller then reads it as plain text, quotes included.
            if (!endsCell(text, i + 1)) {
                return std::nullopt;
            }
            return std::pair{std::move(cell), i + 1};
        }
    }
    return std::nullopt; // never closed
}

} // namespace

// Rows may differ in length; raggedRow, if given, gets the first whose length differs from the
// first row's, counted from 1. For a, tab, b, line end, c it is 2.
CellRows readCellBlock(std::string_view text, std::optional<std::size_t>* raggedRow) {
    CellRows rows;
    if (raggedRow) {
        raggedRow->reset();
    }
    if (text.empty()) {
        return rows;
    }
    std::vector<std::string> row;
    std::size_t at = 0;
    for (;;) {
        std::string cell;
        std::optional<std::pair<std::string, std::size_t>> quoted;
        if (at < text.size() && text[at] == '"') {
            quoted = quotedCell(text, at);
        }
        if (quoted) {
            cell = std::move(quoted->first);
            at = quoted->second;
        } else {
            // After a trailing tab `at` equals the text's size, which yields one last empty cell.
            const std::size_t end = std::min(text.find_first_of("\t\r\n", at), text.size());
            cell = std::string(text.substr(at, end - at));
            at = end;
        }
        row.push_back(std::move(cell));
        if (at < text.size() && text[at] == '\t') {
            ++at;
            continue;
        }
        // The end of a row: CR LF, LF, CR or the end of the text.
        if (at < text.size()) {
            at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        }
        if (raggedRow && !*raggedRow && !rows.empty() && row.size() != rows.front().size()) {
            *raggedRow = rows.size() + 1;
        }
        rows.push_back(std::move(row));
        row.clear();
        // One final line end adds no row, but a second one adds a row with a single empty cell.
        if (at >= text.size()) {
            return rows; // a line end after the last row ends the block
        }
    }
}

} // namespace velmaro::browser
