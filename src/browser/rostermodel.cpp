/*
 * Serves a table of records read straight from a data file, presenting a movable window of rows
 * instead of the whole file. A row of the window becomes a shown row, then a record number
 * (through a query's row numbers if set, else the same number), and the record's bytes come from a
 * small cache of blocks kept most recently used first. Cell text is made from those bytes when
 * asked for, while check findings and comparison marks add colours and tooltips. Caches are keyed
 * by record number, so scrolling or a new query leaves them valid, but a change in the file needs
 * a reread. An edit goes out as a signal and is not written here; the cell changes once its record
 * has been reread.
 */
#include "browser/rostermodel.h"

#include "records/fieldrules.h"

#include <QColor>

#include <algorithm>
#include <cstring>

namespace velmaro::browser {

namespace {

// Records per block, and blocks kept: a few screens' worth of rows.
constexpr std::int64_t kBlockRecords = 32;
// With 32 records a block this holds up to 2048 records. It is also the number of changed records
// above which rereadRecords gives up on single cells and rereads everything.
constexpr std::size_t kBlocksKept = 64;
// The records whose findings are kept for the paints that follow: a few screens' worth.
constexpr std::size_t kFindingsKept = 4096;

// The cells at fault: an error redder than a warning, both apart from a comparison's yellow.
const QColor kErrorCell(255, 196, 186);
const QColor kWarningCell(255, 234, 170);

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

RosterModel::RosterModel(RecordKind kind, QObject* parent)
    : QAbstractTableModel(parent), kind_(kind), width_(recordWidth(kind)),
      columns_(columnsOf(kind)) {}

RosterModel::~RosterModel() = default;

// Drops what came from the previous file, the query's row numbers included, inside one model
// reset. A file that fails to open leaves a table of no rows. Teams, marks and checks stay as they
// were set.
Status RosterModel::open(const std::string& path) {
    beginResetModel();
    blocks_.clear();
    blockOf_.clear();
    rows_.reset();
    findings_.clear();
    windowStart_ = 0;
    Status status = file_.open(path);
    total_ = status ? wholeRecords(kind_, file_.size()) : 0;
    endResetModel();
    return status;
}

// Forgets cached bytes, findings and team answers so that the next paint reads the file again.
// Returns whether the number of records changed. A query's rows are kept as they are: a record
// that has gone from the file then shows empty cells, as record() gives null for it.
bool RosterModel::reread() {
    const std::int64_t before = total_;
    blocks_.clear();
    blockOf_.clear();
    findings_.clear();
    if (teams_) {
        teams_->forget();
    }
    total_ = wholeRecords(kind_, file_.size());
    if (total_ != before && !rows_) {
        beginResetModel();
        // A file that shrank can leave the window past its end: from 1000 records to 500, with a
        // window of 50 rows, a start of 900 becomes 450.
        windowStart_ = clampedStart(windowStart_);
        endResetModel();
    } else if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
    return total_ != before;
}

// Refreshes the given records in place after a change, comparing their cached bytes with the new
// ones so that only affected cells are repainted. Falls back to reread() when the list is long or
// the file's record count has changed; the marks are still checked for the listed records then.
void RosterModel::rereadRecords(std::span<const std::int64_t> numbers) {
    if (numbers.size() > kBlocksKept || wholeRecords(kind_, file_.size()) != total_) {
        (void)reread();
        if (marks_) {
            for (const std::int64_t number : numbers) {
                recheckMarks(number);
            }
        }
        return;
    }
    // A player's two team columns are derived from the club text, so they are repainted when the
    // club's bytes change.
    const FieldSpec* club =
        kind_ == RecordKind::Player ? &fieldNamed(playerFields(), "club") : nullptr;
    const auto differ = [](const FieldSpec& field, const std::uint8_t* a, const std::uint8_t* b) {
        return std::memcmp(a + field.offset, b + field.offset, field.width) != 0;
    };
    // One past the last shown row of the window, in the numbering of all shown rows rather than of
    // the view.
    const std::int64_t end = std::min<std::int64_t>(windowStart_ + rowCount(), shownRows());
    std::vector<std::uint8_t> before(width_);
    for (const std::int64_t number : numbers) {
        // The record's bytes are read again into its block, if one holds it; a block that can not
        // be read again is forgotten, and the row painted whole.
        bool whole = true;
        // Blocks are keyed by their first record: record 70 is in the block at 64, six records in.
        if (auto found = blockOf_.find(number / kBlockRecords * kBlockRecords);
            found != blockOf_.end()) {
            Block& block = *found->second;
            const std::int64_t at = number - block.first;
            std::uint8_t* bytes = block.bytes.data() + std::size_t(at) * width_;
            // A record beyond the block's count was not in the file when the block was read. It
            // keeps `whole` true, so the block is dropped and the next request reads it anew.
            if (at < std::int64_t(block.count)) {
                // The old bytes must be saved before the read overwrites them, as the cell
                // comparison below needs both.
                std::memcpy(before.data(), bytes, width_);
                whole = file_.readAt(recordOffset(kind_, number), bytes, width_) !=
                        std::int64_t(width_);
            }
            if (whole) {
                // The list node goes first: erasing the map entry first would lose the iterator
                // that leads to it.
                blocks_.erase(found->second);
                blockOf_.erase(found);
            }
        }
        // This has to follow the refresh of the block, because recheckMarks takes the record's
        // bytes from the cache.
        if (marks_) {
            recheckMarks(number);
        }
        findings_.erase(number);
        // The record's row in the window: in the file's order the row is the number; a query's
        // rows are searched (the window holds a few thousand numbers, each record once).
        std::int64_t shown = -1;
        if (!rows_) {
            shown = number >= windowStart_ && number < end ? number : -1;
        } else {
            const auto first = rows_->begin() + windowStart_;
            const auto last = rows_->begin() + end;
            const auto found = std::find(first, last, number);
            shown = found != last ? found - rows_->begin() : -1;
        }
        if (shown < 0) {
            continue;
        }
        // Only the cells whose value changed: one signal a cell, as a view repaints a cell's place
        // alone but all of itself for a range.
        const int row = int(shown - windowStart_);
        // The block has just been refreshed, so this normally costs no further read. When `whole`
        // is true `before` may hold nothing of this record, and the tests below stop before
        // comparing it.
        const std::uint8_t* now = whole ? nullptr : record(number);
        for (int column = 0; column < columnCount(); ++column) {
            const Column& c = columns_[std::size_t(column)];
            const bool changed =
                whole || !now ||
                (c.kind == ColumnKind::Field && differ(*c.field, before.data(), now)) ||
                c.kind == ColumnKind::Finding ||
                ((c.kind == ColumnKind::TeamNumber || c.kind == ColumnKind::TeamName) && club &&
                 differ(*club, before.data(), now));
            if (changed) {
                emit dataChanged(index(row, column), index(row, column));
            }
        }
    }
}

// A null pointer returns the table to the file's order. The window goes back to the top, since the
// old position means nothing in a new order.
void RosterModel::setRows(std::shared_ptr<const RowNumbers> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    windowStart_ = 0;
    endResetModel();
}

std::int64_t RosterModel::shownRows() const {
    return rows_ ? std::int64_t(rows_->size()) : total_;
}

// Turns a position among all shown rows into a record number, or -1 outside them. With query rows
// 7, 2, 9, shown row 1 is record 2; with no query it is record 1.
std::int64_t RosterModel::recordAtShown(std::int64_t shownRow) const {
    if (shownRow < 0 || shownRow >= shownRows()) {
        return -1;
    }
    return rows_ ? std::int64_t((*rows_)[std::size_t(shownRow)]) : shownRow;
}

// Keeps the last window full: with 100 rows shown and a window of 30, the start goes no higher
// than 70. The inner maximum gives 0 when there are fewer rows than the window holds, as clamp
// needs an upper bound not below the lower.
std::int64_t RosterModel::clampedStart(std::int64_t start) const {
    return std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(0, shownRows() - windowRows_));
}

// The row count may change, hence a full reset. The start is clamped after the new height is
// stored: growing from 30 to 50 rows at start 70 of 100 moves the start to 50.
void RosterModel::setWindowRows(int rows) {
    rows = std::max(rows, 1);
    if (rows == windowRows_) {
        return;
    }
    beginResetModel();
    windowRows_ = rows;
    windowStart_ = clampedStart(windowStart_);
    endResetModel();
}

// Scrolls by changing which records the same rows stand for. A clamped start leaves the row count
// unchanged, so a repaint is enough and the view keeps its rows.
void RosterModel::setWindowStart(std::int64_t start) {
    start = clampedStart(start);
    if (start == windowStart_) {
        return;
    }
    windowStart_ = start;
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

// A new lookup begins with no remembered answers. With a null index the team columns have no text.
void RosterModel::setTeams(std::shared_ptr<const TeamIndex> teams) {
    teams_ = teams ? std::make_unique<TeamLookup>(std::move(teams)) : nullptr;
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

// The table is flat, so a valid parent has no rows. Otherwise this is the window's height, or
// fewer when less is shown: a window of 30 over 12 matches has 12 rows.
int RosterModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    return int(std::min<std::int64_t>(windowRows_, shownRows() - windowStart_));
}

int RosterModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

// Gives the bytes of a record from its cached block, reading the block if needed, or null when the
// file does not hold the whole record. The number must not be negative. The pointer leads into the
// cache: it lasts until the block is evicted or forgotten, so callers that keep the bytes must
// copy them.
const std::uint8_t* RosterModel::record(std::int64_t number) const {
    const std::int64_t first = number / kBlockRecords * kBlockRecords;
    auto found = blockOf_.find(first);
    if (found != blockOf_.end()) {
        // Splicing moves the node to the front without invalidating the iterators held in
        // blockOf_.
        blocks_.splice(blocks_.begin(), blocks_, found->second);
    } else {
        Block block;
        block.first = first;
        block.bytes.resize(std::size_t(kBlockRecords) * width_);
        const std::int64_t got =
            file_.readAt(recordOffset(kind_, first), block.bytes.data(), block.bytes.size());
        ++blockReads_;
        // A read near the end of the file may stop short, and a record cut off there is not
        // counted: ten and a half records give 10. A failed read gives 0, and that empty block is
        // cached too, until it is evicted or reread.
        block.count = got > 0 ? std::size_t(got) / width_ : 0;
        if (blocks_.size() >= kBlocksKept) {
            // The key is read from the last block, so the map entry must go before the block does.
            blockOf_.erase(blocks_.back().first);
            blocks_.pop_back();
        }
        blocks_.push_front(std::move(block));
        blockOf_[first] = blocks_.begin();
    }
    const Block& block = blocks_.front();
    const std::int64_t at = number - block.first;
    if (at >= std::int64_t(block.count)) {
        return nullptr; // past the end of the file as it is now
    }
    return block.bytes.data() + std::size_t(at) * width_;
}

// Answers in a fixed order: the record number and alignment need no file bytes, then come
// findings, then comparison marks, and last the cell's own value. While checks are set they take
// over a field's background and tooltip, and the marks do not show.
QVariant RosterModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const std::int64_t number = recordAt(index.row());
    const Column& column = columns_[std::size_t(index.column())];
    if (role == RecordRole) {
        return qint64(number);
    }
    if (role == Qt::TextAlignmentRole) {
        return column.isText() || column.kind == ColumnKind::Finding
                   ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (checks_ && (column.kind == ColumnKind::Finding ||
                    ((role == Qt::BackgroundRole || role == Qt::ToolTipRole) &&
                     column.kind == ColumnKind::Field))) {
        return checkData(column, number, role);
    }
    if ((role == Qt::BackgroundRole || role == Qt::ToolTipRole) && marks_ &&
        column.kind == ColumnKind::Field) {
        // The field's place in its kind's field table is its bit in the mask: the third field has
        // index 2 and bit value 4. This requires column.field to point into that table.
        const auto field = std::size_t(column.field - fieldsOf(kind_).data());
        if (!(marks_->fieldsOf(number) & (exchange::FieldMask(1) << field))) {
            return {};
        }
        if (role == Qt::BackgroundRole) {
            return QColor(255, 226, 140);
        }
        // Zeroed beforehand, so that a read that stops short still leaves a full record for
        // fieldText. When nothing is read there is no tooltip.
        std::vector<std::uint8_t> other(width_, 0);
        if (!marks_->other->readAt(recordOffset(kind_, number), other.data(), other.size())) {
            return {};
        }
        return QStringLiteral("In %1: \"%2\"")
            .arg(QString::fromStdString(marks_->other->path()),
                 QString::fromStdString(readableText(fieldText(*column.field, other))));
    }
    if (role != Qt::DisplayRole && role != TextRole && role != Qt::CheckStateRole &&
        role != Qt::EditRole) {
        return {};
    }
    // A column that is not a flag answers nothing here, so no check box is drawn in it. Values
    // other than 0 and 1 show as partially checked.
    if (role == Qt::CheckStateRole) {
        const std::uint8_t* bytes = column.isFlag() ? record(number) : nullptr;
        if (!bytes) {
            return {};
        }
        const auto value = numberValue(*column.field, std::span(bytes, width_));
        return value == 0 ? Qt::Unchecked : value == 1 ? Qt::Checked : Qt::PartiallyChecked;
    }
    // Only the display role is left blank; TextRole and the edit role still get the flag's text.
    if (role == Qt::DisplayRole && column.isFlag()) {
        return {}; // the check box shows it
    }
    const std::optional<std::string> text = cellText(number, index.column());
    return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

// Works by record number, so it also serves records outside the window. Nothing means there is no
// value to give, such as an unreadable record or a missing team index; an empty string from a team
// column means that no team bears the club's name.
std::optional<std::string> RosterModel::cellText(std::int64_t number, int column) const {
    if (column < 0 || column >= columnCount() || number < 0) {
        return std::nullopt;
    }
    const Column& c = columns_[std::size_t(column)];
    if (c.kind == ColumnKind::RecordNumber) {
        return std::to_string(number);
    }
    if (c.kind == ColumnKind::Finding) {
        // The Finding column is added only while checks are set, which cachedFindings depends on.
        const std::vector<check::Finding>* found = cachedFindings(number);
        if (!found) {
            return std::nullopt;
        }
        std::string text;
        for (const check::Finding& finding : *found) {
            if (!text.empty()) {
                text += ' ';
            }
            finding.appendSentence(text);
        }
        return found->empty() ? std::string("No finding now.") : text;
    }
    const std::uint8_t* bytes = record(number);
    if (!bytes) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> raw(bytes, width_);
    if (c.kind == ColumnKind::Field) {
        return fieldText(*c.field, raw);
    }
    // The team whose long name is the club.
    if (!teams_) {
        return std::nullopt;
    }
    const std::string_view club = fieldBytes(fieldNamed(playerFields(), "club"), raw);
    const auto team = teams_->find(club);
    if (!team) {
        return std::string();
    }
    // The match is exact, so the club's own bytes are the team's name and need no read from the
    // teams file.
    return c.kind == ColumnKind::TeamNumber ? std::to_string(*team) : utf8FromRecordText(club);
}

// Finds the record by binary search, so the comparison's list must be in ascending record number.
// A record not listed has no marked field.
exchange::FieldMask CompareMarks::fieldsOf(std::int64_t number) const {
    const auto& records = comparison.records;
    const auto at = std::lower_bound(
        records.begin(), records.end(), number,
        [](const exchange::DifferingRecord& r, std::int64_t n) { return r.number < n; });
    if (at == records.end() || at->number != number) {
        return 0;
    }
    // A record only the other file holds is new in every field, also where its value is zero or
    // empty like the missing record's.
    if (number >= comparison.thisRecords) {
        const std::size_t count = velmaro::fieldsOf(comparison.kind).size();
        // Sets one bit per field: 10 fields give 1023. Shifting a 64-bit mask by 64 is undefined,
        // so a full table takes all ones instead.
        return count >= 64 ? ~exchange::FieldMask(0) : (exchange::FieldMask(1) << count) - 1;
    }
    return at->fields;
}

// Compares a listed record with the other file again after an edit. An entry that has become equal
// stays in the list with an empty mask, so a later edit can mark it again. The caller must have
// checked that marks_ is set.
void RosterModel::recheckMarks(std::int64_t number) {
    auto& records = marks_->comparison.records;
    const auto at = std::lower_bound(
        records.begin(), records.end(), number,
        [](const exchange::DifferingRecord& r, std::int64_t n) { return r.number < n; });
    if (at == records.end() || at->number != number) {
        return;
    }
    const std::uint8_t* mine = record(number);
    std::vector<std::uint8_t> other(width_, 0);
    if (!mine || !marks_->other->readAt(recordOffset(kind_, number), other.data(), width_)) {
        return; // the marks stay as the comparison found them
    }
    const exchange::FieldMask fields = exchange::differingFields(kind_, mine, other.data());
    // The count moves only when a record crosses between equal and different: a mask going from 6
    // to 0 takes one off, 0 to 2 adds one, and 6 to 2 changes nothing. Records beyond this file's
    // original count are left out of it.
    if (number < marks_->comparison.thisRecords && (at->fields == 0) != (fields == 0)) {
        marks_->stillDiffering += fields == 0 ? -1 : 1;
    }
    at->fields = fields;
}

std::vector<check::Finding> CheckMarks::findingsOf(std::int64_t number,
                                                   std::span<const std::uint8_t> record) const {
    if (!context) {
        return {};
    }
    return context->checkRecord(kind, std::int32_t(number), record, teams.get());
}

// Rebuilding the columns from the kind keeps a second call from adding another Finding column, and
// a null argument takes it away. The column count may change, which calls for a reset, and
// findings made by the previous checks are dropped.
void RosterModel::setChecks(std::shared_ptr<const CheckMarks> checks) {
    beginResetModel();
    checks_ = std::move(checks);
    findings_.clear();
    columns_ = columnsOf(kind_);
    if (checks_) {
        columns_.push_back({ColumnKind::Finding, nullptr, "Finding"});
    }
    windowStart_ = clampedStart(windowStart_);
    endResetModel();
}

std::vector<check::Finding> RosterModel::findingsOf(std::int64_t number) const {
    const std::vector<check::Finding>* found = checks_ ? cachedFindings(number) : nullptr;
    return found ? *found : std::vector<check::Finding>();
}

// Checks a record on first request and remembers the answer, an empty one included. Null means
// that the record could not be read. checks_ must be set, and the pointer is good only until the
// cache is cleared or the record's entry erased.
const std::vector<check::Finding>* RosterModel::cachedFindings(std::int64_t number) const {
    if (const auto found = findings_.find(number); found != findings_.end()) {
        return &found->second;
    }
    const std::uint8_t* bytes = record(number);
    if (!bytes) {
        return nullptr;
    }
    // A full cache is emptied outright, before the new entry goes in, so the returned pointer is
    // not affected.
    if (findings_.size() >= kFindingsKept) {
        findings_.clear();
    }
    return &findings_.emplace(number, checks_->findingsOf(number, std::span(bytes, width_)))
                .first->second;
}

// Serves the Finding column in full, and for a field's cell the background or tooltip. The tooltip
// in the Finding column has a line for each finding with its severity and rule, while the cell
// text joins the bare sentences.
QVariant RosterModel::checkData(const Column& column, std::int64_t number, int role) const {
    const std::vector<check::Finding>* found = cachedFindings(number);
    if (!found) {
        return {};
    }
    if (column.kind == ColumnKind::Finding) {
        if (role == Qt::ToolTipRole) {
            QStringList lines;
            for (const check::Finding& finding : *found) {
                lines << QStringLiteral("%1 (%2): %3")
                             .arg(
                                 fromUtf8(std::string(check::severityName(finding.rule->severity))),
                                 fromUtf8(std::string(finding.rule->name)),
                                 fromUtf8(finding.sentence()));
            }
            return lines.join(QLatin1Char('\n'));
        }
        if (role == Qt::DisplayRole || role == TextRole || role == Qt::EditRole) {
            const std::optional<std::string> text = cellText(number, findingColumn());
            return text ? QVariant(fromUtf8(*text)) : QVariant();
        }
        return {};
    }
    QStringList sentences;
    bool error = false;
    for (const check::Finding& finding : *found) {
        // Matched by pointer, so a finding belongs to the column that has the very same field
        // description. With a warning and an error on one field, the cell takes the error colour
        // and its tooltip has both sentences.
        if (finding.field == column.field) {
            sentences << fromUtf8(finding.sentence());
            error = error || finding.rule->severity == check::Severity::Error;
        }
    }
    if (sentences.isEmpty()) {
        return {};
    }
    if (role == Qt::BackgroundRole) {
        return error ? kErrorCell : kWarningCell;
    }
    return sentences.join(QLatin1Char('\n'));
}

// The marks are shared and not copied: recheckMarks changes their masks and count in place, and
// other holders of the pointer see it. The columns stay the same, so a repaint is enough.
void RosterModel::setMarks(std::shared_ptr<CompareMarks> marks) {
    marks_ = std::move(marks);
    if (rowCount() > 0) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
}

// Only fields of the record can be edited; its number, the derived team columns and the findings
// can not.
bool RosterModel::isEditableCell(const QModelIndex& index) const {
    if (!index.isValid() || index.column() >= columnCount()) {
        return false;
    }
    return columns_[std::size_t(index.column())].kind == ColumnKind::Field;
}

bool RosterModel::isFlagCell(const QModelIndex& index) const {
    return isEditableCell(index) && columns_[std::size_t(index.column())].isFlag();
}

Qt::ItemFlags RosterModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Flag cells get no text editor through this flag, though setData accepts a value for them
    // too.
    if (isEditableCell(index) && !isFlagCell(index)) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

// Turns an edit into a request that carries the record's bytes as shown along with the new text.
// The bytes are copied, so a receiver may reread the file during the signal without disturbing
// them.
bool RosterModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !isEditableCell(index) || index.row() >= rowCount()) {
        return false;
    }
    const std::int64_t number = recordAt(index.row());
    const std::vector<std::uint8_t> shown = recordBytes(number);
    if (shown.empty()) {
        return false;
    }
    emit editRequested(
        number, index.column(), value.toString(),
        QByteArray(reinterpret_cast<const char*>(shown.data()), qsizetype(shown.size())));
    // The cell shows what the file holds; the owner rereads it once the edit is written.
    return false;
}

// An owned copy that outlives the cached block; empty for a negative number or a record that can
// not be read.
std::vector<std::uint8_t> RosterModel::recordBytes(std::int64_t number) const {
    const std::uint8_t* bytes = number >= 0 ? record(number) : nullptr;
    return bytes ? std::vector<std::uint8_t>(bytes, bytes + width_) : std::vector<std::uint8_t>();
}

QVariant RosterModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) {
        return {};
    }
    return QString::fromStdString(columns_[std::size_t(section)].caption);
}

} // namespace velmaro::browser
