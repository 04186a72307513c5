#pragma once

#include "browser/rosterdata.h"
#include "check/checker.h"
#include "exchange/compare.h"

#include <QAbstractTableModel>

#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmaro::browser {

// The table of a data file's records: reads records on demand, a block at a time, and keeps the
// few blocks last shown. The rows shown are every whole record in the file's order, or the record
// numbers a query gave. Never writes the file: an edited cell is handed on (editRequested) to
// whoever owns the window, with the bytes the row was read from.
//
// A view keeps a little memory per row it is given, which for millions of records is more than
// the records on the screen are worth; so the model gives its view a window of the rows shown (a
// few thousand, `windowRows`) starting at `windowStart`, and whoever scrolls the view moves the
// window. Model rows are rows of the window; "shown rows" count from the first row shown.
// What a comparison with another directory's file found, for the cells it marks: which shown
// fields of which records differ, and the other file for the values its tool tips give.
struct CompareMarks {
    exchange::Comparison comparison;
    std::shared_ptr<const exchange::RecordSource> other;

    // The fields of record `number` that differ (none when it is not listed; every field of a
    // record only the other file holds).
    exchange::FieldMask fieldsOf(std::int64_t number) const;
    // The listed records that still differ: a record of both files whose shown values were all
    // made equal since (by a change from the window) stays listed, but no longer counts. Kept up
    // to date as the marks are worked out again.
    std::int64_t stillDiffering = 0;
};

// What the check of the game's data found, for the rows it lists and the cells it marks: the
// records with findings as the check found them (for the choice of rule), and what the check
// learnt of both files, to say what a record's findings are as it stands now.
struct CheckMarks {
    RecordKind kind = RecordKind::Player;
    std::vector<check::RecordsWithFindings::Row> rows; // ascending by record
    check::CheckSummary summary;
    std::shared_ptr<const check::CheckContext> context;
    // The team file, for the nation of a B team's parent (null: not known).
    std::shared_ptr<const exchange::RecordSource> teams;

    // The findings of record `number` whose bytes are `record`, as it stands now.
    std::vector<check::Finding> findingsOf(std::int64_t number,
                                           std::span<const std::uint8_t> record) const;
};

class RosterModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The text the field rules give a cell (check boxes "1"/"0", team flags "0"/"1"/"2").
    static constexpr int TextRole = Qt::UserRole + 1;
    // The record number of a row.
    static constexpr int RecordRole = Qt::UserRole + 2;

    RosterModel(RecordKind kind, QObject* parent = nullptr);
    ~RosterModel() override;

    // Opens the data file at `path` (the file system's bytes) and shows every whole record. A file
    // that can not be opened shows no rows; the status says why.
    Status open(const std::string& path);

    RecordKind kind() const { return kind_; }
    const std::vector<Column>& columns() const { return columns_; }
    const ReadOnlyFile& file() const { return file_; }

    // Whole records in the file when it was last counted.
    std::int64_t totalRecords() const { return total_; }

    // The rows to show: every record (nothing) or the given record numbers in order. The window
    // goes back to the first row.
    void setRows(std::shared_ptr<const RowNumbers> rows);
    bool showsEveryRecord() const { return !rows_; }
    // The record numbers shown, in order (null: every whole record in the file's order).
    const std::shared_ptr<const RowNumbers>& rows() const { return rows_; }

    // How many rows are shown, and the record of a shown row (-1 outside).
    std::int64_t shownRows() const;
    std::int64_t recordAtShown(std::int64_t shownRow) const;

    // The record of a model row (a row of the window), or -1.
    std::int64_t recordAt(int row) const { return recordAtShown(windowStart_ + row); }

    // The window: the shown row of model row 0, and how many rows it holds at most.
    std::int64_t windowStart() const { return windowStart_; }
    int windowRows() const { return windowRows_; }
    void setWindowRows(int rows);
    // Moves the window (kept inside the rows shown); its rows' data change, their count does not.
    void setWindowStart(std::int64_t start);

    // Marks the cells that a comparison found different (null: none), with the other file's
    // value in their tool tip.
    void setMarks(std::shared_ptr<CompareMarks> marks);
    const std::shared_ptr<CompareMarks>& marks() const { return marks_; }

    // Shows what a check found (null: nothing): a Finding column after the others, the cells at
    // fault marked, and what is wrong in their tool tips, worked out afresh from each record as
    // the file holds it now (so that an edit shows at once whether it mended the record).
    void setChecks(std::shared_ptr<const CheckMarks> checks);
    const std::shared_ptr<const CheckMarks>& checks() const { return checks_; }
    // The Finding column (-1 while no check shows).
    int findingColumn() const { return checks_ ? int(columns_.size()) - 1 : -1; }
    // The findings of record `number` as the file holds it now (none without a check, or when the
    // record can not be read).
    std::vector<check::Finding> findingsOf(std::int64_t number) const;

    // The players' team column: teams by long name (null: not known yet, the cells stay empty).
    void setTeams(std::shared_ptr<const TeamIndex> teams);

    // Forgets what was read and counts the whole records again: the next paint reads afresh.
    // Gives true when the file's record count changed.
    bool reread();
    // Reads the given records again alone, after they were written in place: only their cells
    // whose shown value changed are painted again, and a compared record's marks follow its new
    // values. Rereads everything (as above) when the file's record count changed, or for more
    // records than a few screens show (a compared record's marks follow then too).
    void rereadRecords(std::span<const std::int64_t> numbers);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // A cell of a column that shows one field can be edited: its text (EditRole) goes to
    // editRequested. Check boxes are not edited in place; isFlagCell tells them apart.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool isEditableCell(const QModelIndex& index) const;
    bool isFlagCell(const QModelIndex& index) const;
    // The text of a cell of record `number` as TextRole gives it (nothing when the record can not
    // be read, or the teams are not known yet).
    std::optional<std::string> cellText(std::int64_t number, int column) const;
    // The bytes of record `number` as the table last read them (empty when it can not be read).
    std::vector<std::uint8_t> recordBytes(std::int64_t number) const;

    // Blocks read from the file since the model was made (for the benchmarks).
    std::int64_t blockReads() const { return blockReads_; }

signals:
    // The user gave cell `column` of record `number` the text `text`; `shown` is the record as
    // the row was read (what the row showed when the edit began).
    void editRequested(qint64 number, int column, const QString& text, const QByteArray& shown);

private:
    // The bytes of record `number`, or null when it can not be read.
    const std::uint8_t* record(std::int64_t number) const;
    // Keeps the window inside the rows shown.
    std::int64_t clampedStart(std::int64_t start) const;
    // Works out again which fields of listed record `number` differ from the other file's.
    void recheckMarks(std::int64_t number);
    // The findings of record `number` as last read, worked out once for the paints that follow.
    const std::vector<check::Finding>* cachedFindings(std::int64_t number) const;
    QVariant checkData(const Column& column, std::int64_t number, int role) const;

    RecordKind kind_;
    std::size_t width_;
    std::vector<Column> columns_;
    ReadOnlyFile file_;
    std::int64_t total_ = 0;
    std::shared_ptr<const RowNumbers> rows_;
    std::int64_t windowStart_ = 0;
    int windowRows_ = 4096;
    mutable std::unique_ptr<TeamLookup> teams_;
    std::shared_ptr<CompareMarks> marks_;
    std::shared_ptr<const CheckMarks> checks_;
    // The findings of the records painted lately, forgotten as their bytes are read again.
    mutable std::unordered_map<std::int64_t, std::vector<check::Finding>> findings_;

    // A few blocks of records, the least recently used dropped first.
    struct Block {
        std::int64_t first = 0;
        std::size_t count = 0;
        std::vector<std::uint8_t> bytes;
    };
    mutable std::list<Block> blocks_;
    mutable std::unordered_map<std::int64_t, std::list<Block>::iterator> blockOf_;
    mutable std::int64_t blockReads_ = 0;
};

} // namespace velmaro::browser
