#pragma once

#include "records/status.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// CSV as RFC 4180 has it (fields separated by commas, records by CRLF, a field in double quotes
// when it holds a comma, a quote or a line break, a quote inside doubled), and JSON strings.
namespace velmaro::exchange {

// Appends `field` to `out`, quoted when it needs to be.
void appendCsvField(std::string& out, std::string_view field);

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

// Reads CSV records one at a time from a stream, whatever its size. Accepts CRLF and LF line
// ends, a last record without a line end, and skips a UTF-8 byte-order mark at the start.
class CsvReader {
public:
    // `name` is how messages name the input ("players.csv").
    CsvReader(std::FILE* stream, std::string name);

    // Reads the next record into `cells`. Gives false at the end of the input or on a failure;
    // status() tells which. An empty line gives one empty cell.
    bool next(std::vector<std::string>& cells);
    // The same, appending the record's cells to `cells` (nothing when it gives false).
    bool next(CsvCells& cells);

    // The line on which the record last read began (1 for the first).
    std::int64_t line() const { return recordLine_; }
    // Bytes read so far.
    std::int64_t bytesRead() const { return consumed_; }
    const Status& status() const { return status_; }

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
    template <class Cells> bool read(Cells& cells);
    bool readPlainLine(CsvCells& cells);

    std::FILE* stream_;
    std::string name_;
    std::vector<char> buffer_;
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::int64_t consumed_ = 0;
    std::int64_t lineNumber_ = 1;
    std::int64_t recordLine_ = 0;
    bool started_ = false;
    Status status_ = Status::success();
};

} // namespace velmaro::exchange
