/*
 * Turns data file records into CSV or JSON text, and turns CSV rows back into a plan of record
 * writes. An export reads blocks of whole records, renders each record into one text buffer and
 * hands that buffer to the output once per block. An import compares every cell with the text of
 * the stored field, collects rows it can not accept as refusals, and leaves the writing itself to
 * its caller. Both directions go through the same field table, so a column name means the same
 * field on the way out and on the way in.
 */
#include "cli/transfer.h"

#include "records/records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

namespace velmaro::cli {

namespace {

// About 1 MiB of whole records per read.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// The division rounds down, so a block ends on a record boundary: records of 100 bytes would give
// 10485 per block, with 76 bytes of the MiB left unused.
std::size_t blockRecords(RecordKind kind) {
    return kBlockBytes / recordWidth(kind);
}

// Decides whether appendJsonRecord writes a value bare or as a JSON string. Flag kinds count as
// numbers here, so their fieldText has to be a valid JSON number.
bool isNumberField(const FieldSpec& field) {
    return field.kind != FieldKind::Text;
}

void appendCsvHeader(std::string& out, RecordKind kind) {
    out += "record";
    for (const FieldSpec& field : fieldsOf(kind)) {
        out.push_back(',');
        appendCsvField(out, field.name);
    }
    out += "\r\n";
}

// The UTF-8 text of every record byte, as the field rules give it.
struct CharTable {
    // Entry 0 stays empty: a zero byte ends a text field, so it is not looked up.
    std::array<std::string, 256> utf8;
    // 1 for the bytes that make CSV quote a field: comma, quote, CR, LF.
    std::array<std::uint8_t, 256> quoted{};
    CharTable() {
        for (int b = 1; b < 256; ++b) {
            utf8[std::size_t(b)] = utf8FromRecordText(std::string(1, char(b)));
        }
        for (const char c : {',', '"', '\r', '\n'}) {
            quoted[std::uint8_t(c)] = 1;
        }
    }
};

// Built on the first call and then shared, which spares the export a conversion and a string for
// every character of every row.
const CharTable& charTable() {
    static const CharTable table;
    return table;
}

void appendDecimal(std::string& out, std::uint64_t value) {
    // Twenty digits hold the largest 64-bit value. The digits arrive lowest first, so 305 is
    // stored as 5, 0, 3 and then appended from the back; the do-while makes a 0 come out as one
    // digit.
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n != 0) {
        out.push_back(digits[--n]);
    }
}

// Appends what fieldText gives for the field (the export's hot path: no string per field).
void appendCsvFieldText(std::string& out, const FieldSpec& field,
                        std::span<const std::uint8_t> record) {
    const std::uint8_t* bytes = record.data() + field.offset;
    switch (field.kind) {
    case FieldKind::Text: {
        const CharTable& table = charTable();
        std::size_t length = 0;
        bool quote = false;
        // The width is tested before the byte, because a text that fills its field has no closing
        // zero and the next byte belongs to another field.
        while (length < field.width && bytes[length] != 0) {
            quote = quote || table.quoted[bytes[length]];
            ++length;
        }
        // A field with a comma, quote, CR or LF takes the slower way through appendCsvField, which
        // does the quoting; the loop below copies without any escaping.
        if (quote) {
            appendCsvField(out, utf8FromRecordText(std::string_view(
                                    reinterpret_cast<const char*>(bytes), length)));
            return;
        }
        for (std::size_t i = 0; i < length; ++i) {
            if (bytes[i] < 0x80) {
                out.push_back(char(bytes[i]));
            } else {
                out += table.utf8[bytes[i]];
            }
        }
        return;
    }
    case FieldKind::ByteNumber:
        appendDecimal(out, bytes[0]);
        return;
    case FieldKind::FourByte:
        appendDecimal(out, composeFourBytes(FourBytes{bytes[0], bytes[1], bytes[2], bytes[3]}));
        return;
    case FieldKind::PositionFlag:
    case FieldKind::FlagByte:
        out += fieldText(field, record);
        return;
    }
}

// The number comes first and the fields follow in the order of fieldsOf, the same order
// appendCsvHeader uses; the two must stay in step or values land under the wrong names.
void appendCsvRecord(std::string& out, RecordKind kind, std::int64_t number,
                     std::span<const std::uint8_t> record) {
    appendDecimal(out, std::uint64_t(number));
    for (const FieldSpec& field : fieldsOf(kind)) {
        out.push_back(',');
        appendCsvFieldText(out, field, record);
    }
    out += "\r\n";
}

// Reads records through a block of about 1 MiB, so that rows in ascending order read the file in
// large pieces. Bytes past the end of the file are zero, as a record read leaves them.
class RecordCache {
public:
    // Keeps a reference to the file, which must outlive the cache. The members are initialised in
    // the order they are declared, so width_ and capacity_ have to stand before buffer_, whose
    // size is computed from them.
    RecordCache(const RecordFile& file, RecordKind kind)
        : file_(file), kind_(kind), width_(recordWidth(kind)), capacity_(blockRecords(kind)),
          buffer_(capacity_ * width_) {}

    // The span points into buffer_ and holds good until a later call loads another block. With a
    // capacity of 1000 and first_ at 5000, records 5000 to 5999 come from memory, while 4999 or
    // 6000 starts a new block at exactly that number.
    Result<std::span<const std::uint8_t>> record(std::int64_t number) {
        if (number < first_ || number >= first_ + std::int64_t(capacity_)) {
            // The buffer is cleared before each load, because a read that stops at the end of the
            // file would otherwise leave bytes of the previous block behind it.
            std::fill(buffer_.begin(), buffer_.end(), std::uint8_t(0));
            const Result<std::size_t> got =
                file_.readAt(recordOffset(kind_, number), buffer_.data(), buffer_.size());
            if (!got) {
                first_ = -1;
                return got.error();
            }
            first_ = number;
        }
        return std::span<const std::uint8_t>(buffer_.data() + (number - first_) * width_, width_);
    }

private:
    const RecordFile& file_;
    RecordKind kind_;
    std::size_t width_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buffer_;
    // Starts so far below zero that no record number falls inside the first window, which makes
    // the first call read the file.
    std::int64_t first_ = -1 - std::int64_t(std::size_t(1) << 30);
};

// The record number a cell names: plain decimal digits, at most the largest numbered record.
std::optional<std::int32_t> recordNumberOf(std::string_view text, RecordKind kind,
                                           std::string& reason) {
    // Ten digits can not overflow the conversion below: 9999999999 passes here and is then refused
    // by the comparison with the largest record number. Leading zeros are accepted within that
    // length, so "0005" names record 5.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        reason = "is not a record number (0 or more, digits only).";
        return std::nullopt;
    }
    const std::int64_t value = std::stoll(std::string(text));
    if (value > largestRecordNumber(kind)) {
        reason = "has no place in the file: the largest record number is " +
                 decimal(std::uint64_t(largestRecordNumber(kind))) + ".";
        return std::nullopt;
    }
    return std::int32_t(value);
}

} // namespace

std::string CellRefusal::message(std::string_view source) const {
    if (line == 0 && record.empty() && column.empty()) {
        return reason; // the CSV itself could not be read; the reason names it
    }
    std::string out(source);
    if (line > 0) {
        out += ", line " + std::to_string(line);
    }
    if (!record.empty()) {
        out += ", record " + readableText(record);
    }
    if (!column.empty()) {
        out += ", column " + readableText(column);
    }
    out += ": ";
    if (cell) {
        out += "\"" + value + "\" ";
    }
    out += reason;
    return out;
}

// Appends one object with no separator or line end after it, since the callers differ there: the
// export puts commas between objects, and show adds a newline.
void appendJsonRecord(std::string& out, RecordKind kind, std::int64_t number,
                      std::span<const std::uint8_t> record) {
    out += "{\"record\":";
    out += decimal(std::uint64_t(number));
    for (const FieldSpec& field : fieldsOf(kind)) {
        out.push_back(',');
        appendJsonString(out, field.name);
        out.push_back(':');
        if (isNumberField(field)) {
            out += fieldText(field, record);
        } else {
            appendJsonString(out, fieldText(field, record));
        }
    }
    out.push_back('}');
}

Result<ExportOutcome> exportRecords(const RecordFile& file, RecordKind kind,
                                    const ExportOptions& options, Output& output,
                                    const Progress& progress) {
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    // The count is fixed here, so records that are appended to the file while the export runs are
    // not part of it.
    const std::int64_t total = wholeRecords(kind, *sized);
    const std::size_t width = recordWidth(kind);
    const std::size_t perBlock = blockRecords(kind);
    std::vector<std::uint8_t> block(perBlock * width);
    std::string text;
    text.reserve(kBlockBytes * 2);

    ExportOutcome outcome;
    if (options.format == Format::Csv) {
        if (options.byteOrderMark) {
            // The mark has to be the first bytes of the output, ahead of the header.
            text += "\xEF\xBB\xBF";
        }
        appendCsvHeader(text, kind);
    } else {
        text += "[";
    }
    for (std::int64_t first = 0; first < total;) {
        // The last block may be smaller: 2500 records in blocks of 1000 are read as 1000, 1000 and
        // 500.
        const std::size_t count = std::size_t(std::min<std::int64_t>(perBlock, total - first));
        const Result<std::size_t> got =
            file.readAt(recordOffset(kind, first), block.data(), count * width);
        if (!got) {
            return got.error();
        }
        // The file may have become shorter since its size was taken: what was read is exported.
        const std::size_t records = *got / width;
        for (std::size_t i = 0; i < records; ++i) {
            const std::span<const std::uint8_t> record(block.data() + i * width, width);
            if (options.format == Format::Csv) {
                appendCsvRecord(text, kind, first + std::int64_t(i), record);
            } else {
                // The comma is written before every record but number 0, so that the last object
                // has none after it.
                text += first + std::int64_t(i) == 0 ? "\n" : ",\n";
                appendJsonRecord(text, kind, first + std::int64_t(i), record);
            }
        }
        if (Status status = output.write(text); !status) {
            return status;
        }
        text.clear();
        first += std::int64_t(records);
        outcome.records = first;
        // A short read ends the loop. Without this, a read that gives no whole record would leave
        // first where it is and repeat forever.
        if (records < count) {
            break;
        }
        // A cancelled export returns with the earlier blocks already written and a JSON array
        // still open, so the caller has to look at cancelled before it keeps the output.
        if (progress && !progress(first, total)) {
            outcome.cancelled = true;
            return outcome;
        }
    }
    if (options.format == Format::Json) {
        // Without records the bracket closes on the same line and the output is "[]".
        text += outcome.records == 0 ? "]\n" : "\n]\n";
    }
    // Carries the JSON ending, or the CSV header when there was no record and the loop did not
    // write it.
    if (Status status = output.write(text); !status) {
        return status;
    }
    return outcome;
}

// Plans without writing. Trouble with the data file comes back as an error, trouble with the CSV
// as refusals inside a successful result, so a caller must look at both, and at cancelled.
Result<ImportPlan> planImport(const RecordFile& file, RecordKind kind, CsvReader& csv,
                              std::int64_t csvSize, const Progress& progress,
                              const std::function<void(const RecordDifference&)>& changed) {
    ImportPlan plan;
    plan.change.kind = kind;
    plan.change.action = "Import";
    const std::span<const FieldSpec> fields = fieldsOf(kind);

    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t whole = wholeRecords(kind, *sized);

    // The header: which field each column holds.
    std::vector<std::string> cells;
    if (!csv.next(cells)) {
        if (csv.status()) {
            plan.refusals.push_back({1, {}, {}, {}, "the file is empty: there is no header row."});
        } else {
            plan.refusals.push_back({0, {}, {}, {}, csv.status().message()});
        }
        return plan;
    }
    const std::vector<std::string> header = cells;
    std::vector<const FieldSpec*> columns(header.size(), nullptr);
    std::optional<std::size_t> recordColumn;
    // A bad header does not stop the reading: the rows are still checked, so that the user gets
    // their refusals in the same run, but none of them becomes a write.
    bool columnsValid = true;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        // Looks just at the names before this one, so in "record,age,age" the first age is
        // accepted and the second refused.
        const bool seen = std::find(header.begin(), header.begin() + std::ptrdiff_t(i), name) !=
                          header.begin() + std::ptrdiff_t(i);
        if (seen) {
            plan.refusals.push_back(
                {csv.line(), {}, name, {}, "the header row names this column more than once."});
            columnsValid = false;
            continue;
        }
        // The entry in columns stays null for the record column, which keeps the cell comparison
        // below from treating it as a field.
        if (name == "record") {
            recordColumn = i;
        } else if (const FieldSpec* field = findField(kind, name)) {
            columns[i] = field;
        } else {
            plan.refusals.push_back(
                {csv.line(),
                 {},
                 name,
                 {},
                 std::string("no field of ") + dataFileName(kind) + " has this name."});
            columnsValid = false;
        }
    }
    if (!recordColumn) {
        plan.refusals.push_back(
            {csv.line(), {}, {}, {}, "the header row has no column named \"record\"."});
        return plan;
    }

    RecordCache cache(file, kind);
    // One bit for each possible record number, 64 to a word, to notice a second row for the same
    // record.
    std::vector<std::uint64_t> seen((std::size_t(largestRecordNumber(kind)) >> 6) + 1, 0);
    std::map<std::int32_t, std::int64_t> addedLines; // records after the last whole one
    std::vector<FieldChange> changes;
    std::vector<std::uint8_t> result(recordWidth(kind));
    std::int64_t nextReport = 0;

    while (csv.next(cells)) {
        const std::int64_t line = csv.line();
        // A blank line arrives as one empty cell. Under a header with a single column the same
        // cell is a real row and is checked as one.
        if (cells.size() == 1 && cells[0].empty() && header.size() > 1) {
            continue; // an empty line
        }
        ++plan.rows;
        // The first row reports at once, later ones after about another MiB of CSV has been read.
        if (progress && csv.bytesRead() >= nextReport) {
            nextReport = csv.bytesRead() + std::int64_t(kBlockBytes);
            if (!progress(csv.bytesRead(), csvSize)) {
                plan.cancelled = true;
                return plan;
            }
        }
        // The two branches differ in type, so this binds to a copy that lives until the end of the
        // iteration; a row too short to reach the record column gives an empty text.
        const std::string& recordText = cells.size() > *recordColumn ? cells[*recordColumn] : "";
        if (cells.size() != header.size()) {
            plan.refusals.push_back({line,
                                     recordText,
                                     {},
                                     {},
                                     "the row has " + std::to_string(cells.size()) +
                                         " cells, the header row " + std::to_string(header.size()) +
                                         "."});
            continue;
        }
        std::string why;
        const auto number = recordNumberOf(recordText, kind, why);
        if (!number) {
            plan.refusals.push_back({line, {}, "record", readableText(recordText), why, true});
            continue;
        }
        // Record 130 is bit 2 of word 2. The bit is set before the fields are checked, so a second
        // row is refused even when the first one was refused for its values.
        std::uint64_t& word = seen[std::size_t(*number) >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (std::size_t(*number) & 63);
        if (word & bit) {
            plan.refusals.push_back(
                {line, recordText, {}, {}, "an earlier row of this file is for the same record."});
            continue;
        }
        word |= bit;

        const Result<std::span<const std::uint8_t>> stored = cache.record(*number);
        if (!stored) {
            return stored.error();
        }
        const bool added = *number >= whole;
        changes.clear();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // Comparing texts keeps untouched fields out of the change. A cell can be moved away
            // here because nothing below reads it and the next row fills the vector again.
            if (columns[i] && cells[i] != fieldText(*columns[i], *stored)) {
                changes.push_back({columns[i], std::move(cells[i])});
            }
        }
        // A row for a new record goes on even when it equals the empty record, because the record
        // still has to be added.
        if (changes.empty() && !added) {
            ++plan.unchanged;
            continue;
        }
        // The result starts as the stored bytes, so whatever the changed cells do not cover is
        // kept.
        std::copy(stored->begin(), stored->end(), result.begin());
        const std::vector<FieldRefusal> refused = applyFieldTexts(fields, *stored, changes, result);
        for (const FieldRefusal& refusal : refused) {
            plan.refusals.push_back({line, recordText, std::string(refusal.field->name),
                                     refusal.value, refusal.reason, true});
        }
        if (!refused.empty() || !columnsValid) {
            continue;
        }
        if (!added && std::equal(result.begin(), result.end(), stored->begin())) {
            ++plan.unchanged; // "05" for a 5: the same bytes
            continue;
        }
        if (added) {
            addedLines[*number] = line;
        }
        // Called while rows are still being read, so a caller may have been given differences of a
        // plan that is refused in the end.
        if (changed) {
            RecordDifference difference{*number, added, {}};
            for (const FieldSpec& field : fields) {
                std::string before = fieldText(field, *stored);
                std::string after = fieldText(field, result);
                if (before != after) {
                    difference.fields.push_back({&field, std::move(before), std::move(after)});
                }
            }
            changed(difference);
        }
        plan.change.writes.push_back(
            {*number, result, std::vector<std::uint8_t>(stored->begin(), stored->end())});
    }
    if (!csv.status()) {
        plan.refusals.push_back({0, {}, {}, {}, csv.status().message()});
        return plan;
    }

    // Records after the last whole one: each must be the next, so that no gap is left.
    std::int64_t next = whole;
    // The map gives the numbers in ascending order. With 100 whole records, rows for 100, 101 and
    // 103 leave next at 102, and 103 is refused whatever order the rows had in the CSV.
    for (const auto& [number, line] : addedLines) {
        if (number != next) {
            plan.refusals.push_back(
                {line,
                 decimal(std::uint64_t(number)),
                 {},
                 {},
                 std::string(dataFileName(kind)) + " holds " + decimal(std::uint64_t(whole)) +
                     " whole records; adding record " + decimal(std::uint64_t(number)) +
                     " would leave a gap (the next record that can be added is " +
                     decimal(std::uint64_t(next)) + ")."});
            continue;
        }
        ++next;
    }
    std::sort(plan.change.writes.begin(), plan.change.writes.end(),
              [](const RecordWrite& a, const RecordWrite& b) { return a.number < b.number; });
    // One refusal withholds every write collected so far, so that an import does not go through in
    // part.
    if (!plan.refusals.empty()) {
        plan.change.writes.clear();
    }
    return plan;
}

} // namespace velmaro::cli
