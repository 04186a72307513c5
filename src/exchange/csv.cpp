/*
 * Writes single CSV fields and JSON strings, and reads CSV records from a stream through one
 * buffer. Both forms of next end in the same parser, read, which hands cells to a small sink
 * class: one refills a vector of strings, the other appends to a shared text with spans. Most
 * lines skip that parser, since readPlainLine copies a whole unquoted line at once. Both routes
 * move the same position, line and byte counters, so they can alternate from record to record. A
 * failure stays in status_, and after it no more records are given.
 */
#include "exchange/csv.h"

#include "platform/platform.h"

#include <cstring>

namespace velmaro::exchange {

void appendCsvField(std::string& out, std::string_view field) {
    // Only these four characters force quotes; an empty field or one with spaces goes out as it
    // is. The text a"b becomes "a""b".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out.push_back('"');
    for (char c : field) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        const auto byte = std::uint8_t(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 15]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// The stream stays the caller's: it is not closed here and must outlive the reader.
CsvReader::CsvReader(std::FILE* stream, std::string name)
    : stream_(stream), name_(std::move(name)), buffer_(std::size_t(1) << 16) {}

// Call only when the buffer is used up, as peek does, since the new bytes overwrite it from the
// start. The byte is returned but not consumed, and as unsigned, so that 0xFF is not taken for
// EOF.
int CsvReader::refill() {
    if (!stream_ || std::feof(stream_) || std::ferror(stream_)) {
        return EOF;
    }
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    at_ = 0;
    if (filled_ == 0) {
        if (std::ferror(stream_)) {
            status_ =
                Status::failure("Could not read " + name_ + ": " +
                                platform::reason(platform::lastErrorOr(platform::Error::io())));
        }
        return EOF;
    }
    return std::uint8_t(buffer_[at_]);
}

namespace {

// Where the reader puts a record's cells: strings kept from the last record...
class StringCells {
public:
    explicit StringCells(std::vector<std::string>& cells) : cells_(cells) {}
    void start() {
        count_ = 0;
        nextCell();
    }
    // cell_ is taken again after emplace_back, which may move the strings. Clearing a string drops
    // the last record's text.
    void nextCell() {
        if (count_ == cells_.size()) {
            cells_.emplace_back();
        }
        cell_ = &cells_[count_++];
        cell_->clear();
    }
    bool cellEmpty() const { return cell_->empty(); }
    void push(char c) { cell_->push_back(c); }
    void append(const char* text, std::size_t length) { cell_->append(text, length); }
    // Drops strings left from a longer record: after one of five cells, a record of three leaves
    // three.
    void finish() { cells_.resize(count_); }
    void none() { cells_.clear(); }
    void fail() {}

private:
    std::vector<std::string>& cells_;
    std::string* cell_ = nullptr;
    std::size_t count_ = 0;
};

// ...or the text of the cells of many records end to end.
class FlatCells {
public:
    // Cells are kept as offsets and not as pointers, because the text may move while it grows. The
    // record a,b read this way adds "ab" with the spans 0-1 and 1-2.
    explicit FlatCells(CsvCells& cells) : cells_(cells) {}
    void start() {
        textStart_ = cells_.text.size();
        spansStart_ = cells_.spans.size();
        cellStart_ = textStart_;
    }
    void nextCell() {
        cells_.spans.push_back({cellStart_, cells_.text.size()});
        cellStart_ = cells_.text.size();
    }
    bool cellEmpty() const { return cells_.text.size() == cellStart_; }
    void push(char c) { cells_.text.push_back(c); }
    void append(const char* text, std::size_t length) { cells_.text.append(text, length); }
    void finish() { cells_.spans.push_back({cellStart_, cells_.text.size()}); }
    void none() {}
    // Goes back to the sizes noted by start, so the records already in `cells` stay and the broken
    // one leaves nothing.
    void fail() {
        cells_.text.resize(textStart_);
        cells_.spans.resize(spansStart_);
    }

private:
    CsvCells& cells_;
    std::size_t textStart_ = 0;
    std::size_t spansStart_ = 0;
    std::size_t cellStart_ = 0;
};

} // namespace

bool CsvReader::next(std::vector<std::string>& cells) {
    // The cells' strings are kept from the last record and filled again, so that reading a
    // record makes no new strings.
    StringCells sink(cells);
    return read(sink);
}

bool CsvReader::next(CsvCells& cells) {
    // The first record must go through read, which skips the byte-order mark. readPlainLine does
    // not look at status_ itself, so it is checked here.
    if (started_ && status_ && readPlainLine(cells)) {
        return true;
    }
    FlatCells sink(cells);
    return read(sink);
}

// A whole line in the buffer without a quote (as most are) is kept as it is, its cells found
// between its commas; false, with nothing read, for any other.
bool CsvReader::readPlainLine(CsvCells& cells) {
    const char* begin = buffer_.data() + at_;
    const std::size_t available = filled_ - at_;
    const void* lineEnd = std::memchr(begin, '\n', available);
    // The line runs past the buffer or has no line end; read can refill in the middle of a record,
    // this method can not.
    if (!lineEnd) {
        return false;
    }
    const std::size_t length = std::size_t(static_cast<const char*>(lineEnd) - begin);
    // With a quote present, the line end found may belong to a quoted field, so the record may not
    // end there.
    if (std::memchr(begin, '"', length)) {
        return false;
    }
    // For "a,b\r\n" the length is 4 and the text 3 bytes: the spans are 0-1 and 2-3, the comma
    // stays in the text unused, and at_ moves on by 5.
    const std::size_t textLength = length > 0 && begin[length - 1] == '\r' ? length - 1 : length;
    std::size_t from = cells.text.size();
    cells.text.append(begin, textLength);
    // Taken after the append, which may have moved the text.
    const char* text = cells.text.data();
    const std::size_t end = cells.text.size();
    for (std::size_t i = from; i < end; ++i) {
        if (text[i] == ',') {
            cells.spans.push_back({from, i});
            from = i + 1;
        }
    }
    cells.spans.push_back({from, end});
    recordLine_ = lineNumber_;
    ++lineNumber_;
    at_ += length + 1;
    consumed_ += std::int64_t(length + 1);
    return true;
}

template <class Cells> bool CsvReader::read(Cells& cells) {
    if (!status_) {
        cells.none();
        return false;
    }
    if (!started_) {
        started_ = true;
        // A byte-order mark, as spreadsheet programs write one.
        if (peek() == 0xEF) {
            get();
            // One byte of look-ahead can not show the whole mark, so 0xEF commits to it: any other
            // character that begins with that byte is refused.
            if (get() != 0xBB || get() != 0xBF) {
                status_ = Status::failure(name_ + ": line 1: the file is not UTF-8 text.");
                cells.none();
                return false;
            }
        }
    }
    // Checked before a record is started, so a line end at the very end of the input does not give
    // one more, empty record.
    if (peek() == EOF) {
        cells.none();
        return false;
    }
    recordLine_ = lineNumber_;
    cells.start();
    for (;;) {
        int c = get();
        // A quote opens a quoted field only as the cell's first character; later in a cell it is
        // refused further down.
        if (c == '"' && cells.cellEmpty()) {
            // A quoted field: everything up to the closing quote, doubled quotes as one.
            for (;;) {
                c = get();
                if (c == EOF) {
                    // A read failure that refill has recorded keeps its own message. Otherwise the
                    // message gives the line where the record began, since lineNumber_ has moved
                    // on with each line break inside the quotes.
                    if (status_) {
                        status_ = Status::failure(
                            name_ + ": line " + std::to_string(recordLine_) +
                            ": a quoted field is not closed before the end of the file.");
                    }
                    cells.fail();
                    return false;
                }
                if (c == '"') {
                    // A doubled quote split between two buffers still works: peek refills when the
                    // first quote was the last byte.
                    if (peek() == '"') {
                        get();
                        cells.push('"');
                        continue;
                    }
                    break;
                }
                cells.push(char(c));
            }
            c = get();
            // Only a comma, a line end or the end of input may follow the closing quote; the
            // checks below then handle that character as they do after an unquoted cell.
            if (c != ',' && c != '\n' && !(c == '\r' && peek() == '\n') && c != EOF) {
                status_ = Status::failure(name_ + ": line " + std::to_string(lineNumber_) +
                                          ": a quoted field is followed by other characters "
                                          "before the next comma.");
                cells.fail();
                return false;
            }
        }
        if (c == ',') {
            cells.nextCell();
            continue;
        }
        // Only a CR directly before LF is part of the line end. A lone CR is pushed as text.
        if (c == '\r' && peek() == '\n') {
            c = get();
        }
        if (c == '\n' || c == EOF) {
            // EOF may also mean a failed read, and a record cut short by one must not pass for a
            // whole one.
            if (!status_) {
                cells.fail();
                return false;
            }
            cells.finish();
            return true;
        }
        if (c == '"') {
            status_ = Status::failure(name_ + ": line " + std::to_string(lineNumber_) +
                                      ": a quote inside a field that does not begin with one.");
            cells.fail();
            return false;
        }
        cells.push(char(c));
        // The rest of an unquoted run at once: up to the next comma, quote or line end.
        const std::size_t from = at_;
        // Scans only what is in the buffer; a run that reaches its end goes on through get, which
        // refills. The bytes skip get, so consumed_ is raised by hand, and lineNumber_ needs no
        // change because the run holds no line break.
        std::size_t to = from;
        while (to < filled_) {
            const char next = buffer_[to];
            if (next == ',' || next == '\n' || next == '\r' || next == '"') {
                break;
            }
            ++to;
        }
        cells.append(buffer_.data() + from, to - from);
        consumed_ += std::int64_t(to - from);
        at_ = to;
    }
}

} // namespace velmaro::exchange
