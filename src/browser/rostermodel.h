#pragma once

#include "browser/rosterdata.h"

#include <QAbstractTableModel>

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace velmaro::browser {

// The table of a data file's records: reads records on demand, a block at a time, and keeps the
// few blocks last shown. The rows are every whole record in the file's order, or the record
// numbers a query gave. Never writes the file.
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

    // The rows to show: every record (nothing) or the given record numbers in order.
    void setRows(std::shared_ptr<const std::vector<std::uint32_t>> rows);
    bool showsEveryRecord() const { return !rows_; }
    std::int64_t recordAt(int row) const;
    // The record numbers shown, in order.
    std::vector<std::uint32_t> shownNumbers() const;

    // The players' team column: teams by long name (null: not known yet, the cells stay empty).
    void setTeams(std::shared_ptr<const TeamIndex> teams);

    // Forgets what was read and counts the whole records again: the next paint reads afresh.
    // Gives true when the file's record count changed.
    bool reread();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Blocks read from the file since the model was made (for the benchmarks).
    std::int64_t blockReads() const { return blockReads_; }

private:
    // The bytes of record `number`, or null when it can not be read.
    const std::uint8_t* record(std::int64_t number) const;

    RecordKind kind_;
    std::size_t width_;
    std::vector<Column> columns_;
    ReadOnlyFile file_;
    std::int64_t total_ = 0;
    std::shared_ptr<const std::vector<std::uint32_t>> rows_;
    mutable std::unique_ptr<TeamLookup> teams_;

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
