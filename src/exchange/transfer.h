#pragma once

#include "exchange/compare.h"
#include "exchange/csv.h"
#include "records/fieldrules.h"
#include "records/layout.h"
#include "records/progress.h"
#include "records/recordfile.h"
#include "records/result.h"
#include "records/status.h"
#include "records/writeroute.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Export of a data file's records as CSV or JSON and the import of a CSV back into it, with the
// field rules of the screens. Plain C++ so that the command-line tool and the windows share it.
namespace velmaro::exchange {

// Told how far a long operation has got (`done` out of `total`, in records for an export and in
// bytes of the CSV for an import; `total` is 0 when it is not known); returns false to cancel.
using Progress = velmaro::ProgressCallback;

// Where exported text goes.
class Output {
public:
    virtual ~Output() = default;
    virtual Status write(std::string_view text) = 0;
};

enum class Format { Csv, Json };

struct ExportOptions {
    Format format = Format::Csv;
    // A UTF-8 byte-order mark in front of a CSV, so that Excel reads it as UTF-8 (UTF-16 always
    // has one, Windows-1252 never).
    bool byteOrderMark = false;
    // For a CSV: what separates its cells (',', ';' or '\t'), the encoding of its text (every
    // character of the game's files is one of Windows-1252), and whether a text cell that a
    // spreadsheet would take for a number, a date or a formula ("007", "12/03/1975", "=x") is
    // written as ="007", which spreadsheets show and save back as the text (see keepsText).
    char separator = ',';
    CsvEncoding encoding = CsvEncoding::Utf8;
    bool keepText = false;
};

// Whether a spreadsheet could read the text (UTF-8) of a cell as anything but that text: it holds
// a digit (a number, a date, a time, "007" whose zeros would go), begins with = + - or @ (a
// formula or a sign), or is TRUE or FALSE in any letter case.
bool spreadsheetMayChange(std::string_view text);

struct ExportOutcome {
    std::int64_t records = 0; // records written out
    bool cancelled = false;
};

// Writes every whole record of the open data file: CSV with a header row (`record`, then one
// column per shown field, named by its control) or a JSON array of objects with the same keys.
// Reads the file in blocks, so its memory does not grow with the file.
Result<ExportOutcome> exportRecords(const RecordFile& file, RecordKind kind,
                                    const ExportOptions& options, Output& output,
                                    const Progress& progress = {});

// Exports into the file `path`. A regular file (or a new one) is written whole under another name
// beside it, then put in its place, so that a failed or cancelled export leaves no half file behind
// and an older file at `path` as it was. A symbolic link is followed: the file it names gets the
// export, the link stays. A pipe or a character device (/dev/null) is written into directly.
// Refuses to write over any of the files `keep` (the game's data files), and into anything else
// (a directory, a socket, a block device).
Result<ExportOutcome> exportToFile(const RecordFile& file, RecordKind kind,
                                   const ExportOptions& options, const std::string& path,
                                   std::span<const std::string> keep,
                                   const Progress& progress = {});

// Writes into the file `path` what `produce` gives, as exportToFile writes an export: a regular
// (or new) file whole under another name beside it, flushed to the disk, then put in its place;
// a symbolic link followed; a pipe or a character device written into directly; any file of
// `keep` and anything else refused. `produce` sets `cancelled` when it stopped on request: the
// file is left as it was then, and `cancelled` (when given) tells the caller.
Status writeToFile(const std::string& path, std::span<const std::string> keep,
                   const std::function<Status(Output&, bool& cancelled)>& produce,
                   bool* cancelled = nullptr);

// Writes the CSV of a comparison (exchange/compare.h) in the import's format: the header
// `record` and the columns that differ in any listed record (in the export's order), then one
// row per listed record with the other file's values (from `otherBytes` when the comparison kept
// them, else read from `other`). Every cell holds the other file's value,
// also where that record does not differ: there it is the value this file shows, which the
// import leaves as it is (it converts only a cell whose text differs from what the record
// shows). `progress` hears of the rows written out of the rows listed; false cancels (a failure
// of kind Cancelled).
//
// A differing value that the field rules would refuse (a greyed check box, a control character
// in a name, four-byte digits that no number splits into) is written as it is shown; `outcome`
// (when given) counts the rows that hold one and describes the first few, so that a caller can
// say before the import that it will refuse them.
struct DifferenceCsvOutcome {
    std::int64_t rows = 0;
    std::int64_t refusedRows = 0;
    // `record 3, column eec: "2" is not 1 (ticked) or 0 (clear).`, at most five.
    std::vector<std::string> firstRefusals;
};
Status writeDifferenceCsv(const exchange::Comparison& comparison,
                          const exchange::RecordSource& other, Output& output,
                          const Progress& progress = {}, DifferenceCsvOutcome* outcome = nullptr);

// Appends the CSV header line of the export (`record`, then the field names), and one record's
// CSV line, exactly as the export writes them (CRLF at the end).
void appendCsvHeader(std::string& out, RecordKind kind, char separator = ',');
void appendCsvRecord(std::string& out, RecordKind kind, std::int64_t number,
                     std::span<const std::uint8_t> record);

// Appends one record as a JSON object with the export's keys (numbers as numbers).
void appendJsonRecord(std::string& out, RecordKind kind, std::int64_t number,
                      std::span<const std::uint8_t> record);

// A cell (or a whole row, or the header) that can not be imported.
struct CellRefusal {
    std::int64_t line = 0;     // line of the CSV on which the row begins
    std::string record;        // the row's record number as written, or "" when none applies
    std::string column;        // the column's name, or "" when the refusal concerns the row
    std::string value;         // the cell, readable; "" when no value applies
    std::string reason;        // e.g. "is not a whole number from 0 to 255."
    bool cell = false;         // the refusal is of the value in `column`
    bool misread = false;      // the cell looks like UTF-8 text read as Windows-1252...
    std::string original = {}; // ...and this text is what it was, readable ("Sekulás")

    // `players.csv, line 7, record 5, column caps: "256" is not a whole number from 0 to 255.`
    std::string message(std::string_view source) const;
};

// One field of a record that an import changes.
struct FieldDifference {
    const FieldSpec* field = nullptr;
    std::string before;
    std::string after;
};

struct RecordDifference {
    std::int32_t number = 0;
    bool added = false; // a record after the file's last whole record
    std::vector<FieldDifference> fields;
};

// What an import would do: the change (the records that differ, in ascending order, each
// expecting the bytes it was compared with), or the refusals that stop it.
struct ImportPlan {
    Change change;
    // The first refusals of each kind (the same reason in the same column), in the order found:
    // a file refused on every row is told in a few lines, not one a row.
    std::vector<CellRefusal> refusals;
    std::int64_t problems = 0;  // every refusal, also those not kept in `refusals`
    std::int64_t misread = 0;   // of them, cells that look like UTF-8 read as Windows-1252
    std::int64_t rows = 0;      // rows read
    std::int64_t unchanged = 0; // rows equal to their record
    std::int64_t added = 0;     // records of the change after the file's last whole record
    bool cancelled = false;
    CsvFormat format; // how the CSV was read

    static constexpr std::int64_t kShownOfAKind = 3;
    // Counts `refusal`, and keeps it while fewer than kShownOfAKind of its kind are kept.
    void refuse(CellRefusal refusal);
    // Refusals of each kind (see kindOf), in the order their kinds were first found.
    std::vector<std::pair<std::string, std::int64_t>> kinds;
    // The kind of a refusal: its column and its reason up to the first value it quotes or counts.
    static std::string kindOf(const CellRefusal& refusal);
};

// The lines that tell the user why an import was refused: the kept refusals, each kind's after
// one another and followed by "players.csv, column caps: and 1,440 more rows refused for the
// same reason." when there were more, and for misread cells a last line that says how to save
// the file so that it is read right.
std::vector<std::string> refusalLines(const ImportPlan& plan, std::string_view source);

struct ImportOptions {
    // Cells that look like UTF-8 text read as Windows-1252 ("SekulÃ¡s") are imported as they are
    // instead of refused.
    bool acceptMisread = false;
};

// Reads the CSV and compares each row with its record. A cell is converted by the screens' save
// rules only when its text differs from what the field shows; a row equal to its record writes
// nothing. Rows for records after the last whole record add records, without a gap. Every refusal
// is collected, not only the first. `changed` (optional) hears of each record that would change.
// Fails only when the data file can not be read.
//
// A text cell written the way spreadsheets keep a text as it is (="007", as an export with
// keepText writes it) stands for the text inside. A text cell whose new text looks like UTF-8
// text read as Windows-1252 is refused (see misreadUtf8Original), unless `options` accept it.
Result<ImportPlan> planImport(const RecordFile& file, RecordKind kind, CsvReader& csv,
                              std::int64_t csvSize = 0, const Progress& progress = {},
                              const std::function<void(const RecordDifference&)>& changed = {},
                              const ImportOptions& options = {});

} // namespace velmaro::exchange
