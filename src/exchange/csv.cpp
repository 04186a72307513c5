#include "exchange/csv.h"

#include "platform/platform.h"

namespace velmaro::exchange {

void appendCsvField(std::string& out, std::string_view field) {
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

CsvReader::CsvReader(std::FILE* stream, std::string name)
    : stream_(stream), name_(std::move(name)), buffer_(std::size_t(1) << 16) {}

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

bool CsvReader::next(std::vector<std::string>& cells) {
    // The cells' strings are kept from the last record and filled again, so that reading a
    // record makes no new strings.
    std::size_t count = 0;
    auto nextCell = [&]() -> std::string& {
        if (count == cells.size()) {
            cells.emplace_back();
        }
        std::string& cell = cells[count++];
        cell.clear();
        return cell;
    };
    auto finish = [&](bool ok) {
        cells.resize(count);
        return ok;
    };
    if (!status_) {
        cells.clear();
        return false;
    }
    if (!started_) {
        started_ = true;
        // A byte-order mark, as spreadsheet programs write one.
        if (peek() == 0xEF) {
            get();
            if (get() != 0xBB || get() != 0xBF) {
                status_ = Status::failure(name_ + ": line 1: the file is not UTF-8 text.");
                return false;
            }
        }
    }
    if (peek() == EOF) {
        cells.clear();
        return false;
    }
    recordLine_ = lineNumber_;
    std::string* cellPointer = &nextCell();
    for (;;) {
        std::string& cell = *cellPointer;
        int c = get();
        if (c == '"' && cell.empty()) {
            // A quoted field: everything up to the closing quote, doubled quotes as one.
            for (;;) {
                c = get();
                if (c == EOF) {
                    if (status_) {
                        status_ = Status::failure(
                            name_ + ": line " + std::to_string(recordLine_) +
                            ": a quoted field is not closed before the end of the file.");
                    }
                    return false;
                }
                if (c == '"') {
                    if (peek() == '"') {
                        get();
                        cell.push_back('"');
                        continue;
                    }
                    break;
                }
                cell.push_back(char(c));
            }
            c = get();
            if (c != ',' && c != '\n' && !(c == '\r' && peek() == '\n') && c != EOF) {
                status_ = Status::failure(name_ + ": line " + std::to_string(lineNumber_) +
                                          ": a quoted field is followed by other characters "
                                          "before the next comma.");
                return false;
            }
        }
        if (c == ',') {
            cellPointer = &nextCell();
            continue;
        }
        if (c == '\r' && peek() == '\n') {
            c = get();
        }
        if (c == '\n' || c == EOF) {
            return finish(status_.ok());
        }
        if (c == '"') {
            status_ = Status::failure(name_ + ": line " + std::to_string(lineNumber_) +
                                      ": a quote inside a field that does not begin with one.");
            return false;
        }
        cell.push_back(char(c));
        // The rest of an unquoted run at once: up to the next comma, quote or line end.
        const std::size_t from = at_;
        std::size_t to = from;
        while (to < filled_) {
            const char next = buffer_[to];
            if (next == ',' || next == '\n' || next == '\r' || next == '"') {
                break;
            }
            ++to;
        }
        cell.append(buffer_.data() + from, to - from);
        consumed_ += std::int64_t(to - from);
        at_ = to;
    }
}

} // namespace velmaro::exchange
