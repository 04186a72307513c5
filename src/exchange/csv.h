#pragma once

#include "records/status.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// CSV as RFC 4180 has it (fields separated by commas, records by CRLF, a field in double quotes
// when it holds a comma, a quote or a line break, a quote inside doubled), and JSON strings.
namespace velmaro::exchange {

// Appends `field` to `out`, quoted when it needs to be (when it holds the separator, a quote or
// a line break).
void appendCsvField(std::string& out, std::string_view field, char separator = ',');

// Appends `text` as a spreadsheet formula that gives the text itself: ="007" (a quote inside
// doubled), which Excel and LibreOffice show as the text and save back as it is, where the plain
// text would become the number 7. The cell is then quoted for CSV as appendCsvField does.
void appendFormulaText(std::string& out, std::string_view text, char separator = ',');
// The text of a cell written as appendFormulaText writes it (="007" gives 007), or nothing.
std::optional<std::string> textOfFormula(std::string_view cell);

// Appends `text` (UTF-8) to `out` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// The cells of many CSV records kept end to end: the cells' text in `text` (with what separates
// them where a record is kept as it was read), and where each cell begins and ends there.
struct CsvCells {
    struct Span {
        std::size_t begin;
        std::size_t end;
    };
    std::string text;
    std::vector<Span> spans;
    void clear() {
        text.clear();
        spans.clear();
    }
};

// How the bytes of a CSV file stand for its text.
enum class CsvEncoding {
    Utf8,
    Utf16LE, // with its byte-order mark, as Excel's "Unicode Text" writes it
    Utf16BE,
    Windows1252, // the game's own 8-bit characters (see records/charset.h), as Excel writes CSV
};
// "UTF-8", "UTF-16 LE", "UTF-16 BE", "Windows-1252".
const char* encodingName(CsvEncoding encoding);

// What a reader is told about its input; what it is not told, it finds out.
struct CsvOptions {
    // The encoding: without one, a byte-order mark decides (UTF-8, UTF-16 LE or BE), else the
    // bytes: text that is valid UTF-8 is UTF-8, any other Windows-1252. Decided once for the
    // whole file, at its first byte beyond ASCII (until then both read alike), from the bytes
    // that follow it (64 KiB or more). With Utf16LE, a byte-order mark of UTF-16 BE still
    // decides (as "utf-16" asks for either).
    std::optional<CsvEncoding> encoding;
    // The separator of the cells (',', ';' or '\t'): without one, a first line "sep=X" (as Excel
    // writes it) gives it, else the header row: the one of the three with which a cell of the
    // first line is `record`, a comma when none or several are.
    char separator = 0;
};

// How the reader read its input, once the first record has been read.
struct CsvFormat {
    CsvEncoding encoding = CsvEncoding::Utf8;
    bool byteOrderMark = false;
    bool encodingGiven = false; // by CsvOptions
    bool beyondAscii = false;   // the input holds a character beyond ASCII
    char separator = ',';
    enum class SeparatorFrom {
        Default,
        Given,
        SepLine,
        Header
    } separatorFrom = SeparatorFrom::Default;

    // Whether it is anything but plain UTF-8 (or ASCII) with commas.
    bool unusual() const;
    // One line for the user: `read as Windows-1252 (it is not UTF-8), cells separated by ";"
    // (from its "sep=;" line)`.
    std::string describe() const;
};

// ";" or "tab" for messages.
std::string separatorName(char separator);

// Reads CSV records one at a time from a stream, whatever its size. Accepts CRLF and LF line
// ends and a last record without a line end; reads UTF-8, UTF-16 and Windows-1252 and gives the
// cells in UTF-8 (see CsvOptions), with commas, semicolons or tabs between them.
class CsvReader {
public:
    // `name` is how messages name the input ("players.csv").
    CsvReader(std::FILE* stream, std::string name, CsvOptions options = {});

    // Reads the next record into `cells`. Gives false at the end of the input or on a failure;
    // status() tells which. An empty line gives one empty cell.
    bool next(std::vector<std::string>& cells);
    // The same, appending the record's cells to `cells` (nothing when it gives false).
    bool next(CsvCells& cells);

    // The line on which the record last read began (1 for the first).
    std::int64_t line() const { return recordLine_; }
    // Bytes of the input read so far (about: in the input's own encoding).
    std::int64_t bytesRead() const;
    const Status& status() const { return status_; }
    // How the input is read (final once the first record has been read).
    const CsvFormat& format() const { return format_; }

private:
    int peek() { return at_ < filled_ ? std::uint8_t(buffer_[at_]) : refill(); }
    int get() {
        const int c = peek();
        if (c != EOF) {
            ++at_;
            ++consumed_;
            lineNumber_ += c == '\n' ? 1 : 0;
        }
        return c;
    }
    int refill();
    // The next bytes of the input into `buffer_` as UTF-8; how many.
    std::size_t fill();
    std::size_t decodeWindows1252(std::size_t from, std::size_t count);
    std::size_t decodeUtf16(std::size_t count);
    // Looks at the first bytes of the input: byte-order mark, "sep=" line, the header's separator.
    void start();
    void decideEncoding(std::size_t firstBeyondAscii);
    template <class Cells> bool read(Cells& cells);
    bool readPlainLine(CsvCells& cells);

    std::FILE* stream_;
    std::string name_;
    CsvOptions options_;
    CsvFormat format_;
    bool decided_ = false;
    std::vector<char> buffer_;
    std::vector<char> raw_;
    std::size_t rawKept_ = 0; // bytes of a UTF-16 unit or pair carried over to the next read
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::int64_t consumed_ = 0;
    std::int64_t rawRead_ = 0;
    std::int64_t lineNumber_ = 1;
    std::int64_t recordLine_ = 0;
    bool started_ = false;
    bool ended_ = false;
    char separator_ = ',';
    Status status_ = Status::success();
};

} // namespace velmaro::exchange
