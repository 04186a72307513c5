/*
 * Quotes text for CSV cells and JSON strings, and reads CSV records from a C stream in any of four
 * encodings. The reader works on UTF-8 text in buffer_: start(), run by the first next(), settles
 * the byte-order mark, encoding and separator, and refill() later loads the next stretch over the
 * old one through fill(). The parser, read(), hands cells to one of two sinks, while
 * readPlainLine() is a shortcut past it for whole unquoted lines. They share the position at_, the
 * end filled_, the counters and status_, so code that skips bytes must move position and counters
 * together. next() returns false at the end of the input and also after a failure recorded in
 * status_.
 */
#include "exchange/csv.h"

#include "platform/platform.h"

#include "records/fieldrules.h"

#include <array>
#include <cstring>

namespace velmaro::exchange {

// A field that holds neither the separator, a quote nor a line-end character goes out as it is.
// Any other is wrapped in quotes with its own quotes doubled: a"b becomes "a""b", which read()
// turns back into a"b.
void appendCsvField(std::string& out, std::string_view field, char separator) {
    // find_first_of takes this as a C string, so the zero ends the set. A separator of zero would
    // leave the set empty, and no field would be quoted.
    const char special[] = {separator, '"', '\r', '\n', '\0'};
    if (field.find_first_of(special) == std::string_view::npos) {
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

// Two layers of quoting: the text 005 becomes the formula ="005", and appendCsvField then writes
// it as "=""005""". A quote in the text is doubled for the formula, and both of those are doubled
// again for the CSV.
void appendFormulaText(std::string& out, std::string_view text, char separator) {
    std::string formula = "=\"";
    for (const char c : text) {
        if (c == '"') {
            formula.push_back('"');
        }
        formula.push_back(c);
    }
    formula.push_back('"');
    appendCsvField(out, formula, separator);
}

// Undoes appendFormulaText for a cell whose CSV quoting is already removed: ="005" gives 005. The
// cell ="" gives an empty text, which is not the same as nullopt, the answer for a cell of another
// form.
std::optional<std::string> textOfFormula(std::string_view cell) {
    // The minimum of three characters makes the opening and closing quotes two different ones. The
    // two characters =" would pass both other tests, and cell.size() - 3 would then wrap around.
    if (cell.size() < 3 || !cell.starts_with("=\"") || cell.back() != '"') {
        return std::nullopt;
    }
    const std::string_view inside = cell.substr(2, cell.size() - 3);
    std::string text;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '"') {
            if (i + 1 == inside.size() || inside[i + 1] != '"') {
                return std::nullopt; // a lone quote: some other formula
            }
            ++i;
        }
        text.push_back(inside[i]);
    }
    return text;
}

void appendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        // Compared unsigned below: where char is signed, a byte of 0x80 or more would be negative
        // and be taken for a control character.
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

namespace {

// Bytes read from the input at a time; the buffer of UTF-8 text has room for what they become.
constexpr std::size_t kChunk = std::size_t(1) << 16;
// Bytes after the first byte beyond ASCII that decide whether the input is UTF-8.
constexpr std::size_t kDecidingBytes = std::size_t(1) << 16;

// The UTF-8 bytes of each byte of the game's 8-bit character set.
struct Utf8Piece {
    std::uint8_t length = 0;
    char bytes[4] = {};
};

// Built once, on the first call, with the conversion that record texts use, so a byte read from a
// CSV gives the same character as that byte in a record. A character must fit the four bytes of a
// piece.
const std::array<Utf8Piece, 256>& windows1252Table() {
    static const std::array<Utf8Piece, 256> table = [] {
        std::array<Utf8Piece, 256> pieces{};
        for (int b = 0; b < 256; ++b) {
            const std::string text = utf8FromRecordText(std::string(1, char(b)));
            pieces[std::size_t(b)].length = std::uint8_t(text.size());
            std::memcpy(pieces[std::size_t(b)].bytes, text.data(), text.size());
        }
        return pieces;
    }();
    return table;
}

// Writes one to four bytes and returns the position after them; the caller must have the room. For
// example 0x20AC is written as E2 82 AC.
char* putUtf8(char* out, char32_t ch) {
    if (ch < 0x80) {
        *out++ = char(ch);
    } else if (ch < 0x800) {
        *out++ = char(0xC0 | (ch >> 6));
        *out++ = char(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        *out++ = char(0xE0 | (ch >> 12));
        *out++ = char(0x80 | ((ch >> 6) & 0x3F));
        *out++ = char(0x80 | (ch & 0x3F));
    } else {
        *out++ = char(0xF0 | (ch >> 18));
        *out++ = char(0x80 | ((ch >> 12) & 0x3F));
        *out++ = char(0x80 | ((ch >> 6) & 0x3F));
        *out++ = char(0x80 | (ch & 0x3F));
    }
    return out;
}

// Whether the bytes are UTF-8 text; a character cut off by the end of the bytes counts as one.
bool isUtf8(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        // These bounds hold for the first byte after the lead only; later ones may be anything
        // from 0x80 to 0xBF. Leads C0 and C1 are refused altogether, since they could only begin
        // overlong forms.
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong form
            high = lead == 0xED ? 0x9F : 0xBF; // no surrogate
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            // F0 followed by less than 0x90 would be an overlong form, and F4 followed by more
            // than 0x8F would lie beyond U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= size) {
                return true; // cut off by the end of what was read
            }
            const std::uint8_t next = bytes[i + k];
            // This is what gives 8-bit text away: in Windows-1252 an e with an acute accent is E9,
            // which claims two bytes after it, and a comma (2C) in their place is below 0x80.
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

// Where the first byte beyond ASCII is, or `size`.
std::size_t firstBeyondAscii(const char* text, std::size_t size) {
    // Tests the top bit of eight bytes at once, which works in either byte order. The loop stops
    // at the word that holds a hit, and the one below finds the exact byte or goes through the
    // last few that do not fill a word.
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        if (word & 0x8080808080808080ull) {
            break;
        }
    }
    while (i < size && std::uint8_t(text[i]) < 0x80) {
        ++i;
    }
    return i;
}

// Only the letters of text are made lower case, so start must already be in lower case. Only A to
// Z are folded.
bool startsWithIgnoringCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) {
        return false;
    }
    for (std::size_t i = 0; i < start.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        if (c != start[i]) {
            return false;
        }
    }
    return true;
}

// Whether `line`, cut at `separator` (quotes and blanks around a cell left out), has a cell
// `record`.
bool namesRecord(std::string_view line, char separator) {
    // The test is <= so that an empty cell after a last separator is still looked at; from then
    // becomes size + 1 and the loop ends.
    for (std::size_t from = 0; from <= line.size();) {
        std::size_t to = line.find(separator, from);
        if (to == std::string_view::npos) {
            to = line.size();
        }
        std::string_view cell = line.substr(from, to - from);
        while (!cell.empty() && (cell.front() == ' ' || cell.front() == '"')) {
            cell.remove_prefix(1);
        }
        while (!cell.empty() && (cell.back() == ' ' || cell.back() == '"')) {
            cell.remove_suffix(1);
        }
        // With the length fixed at six, the prefix test is a test for equality: records does not
        // match.
        if (cell.size() == 6 && startsWithIgnoringCase(cell, "record")) {
            return true;
        }
        from = to + 1;
    }
    return false;
}

} // namespace

const char* encodingName(CsvEncoding encoding) {
    switch (encoding) {
    case CsvEncoding::Utf8:
        return "UTF-8";
    case CsvEncoding::Utf16LE:
        return "UTF-16 LE";
    case CsvEncoding::Utf16BE:
        return "UTF-16 BE";
    case CsvEncoding::Windows1252:
        return "Windows-1252";
    }
    return "?";
}

// A tab is named because it would not be visible between quotes.
std::string separatorName(char separator) {
    if (separator == '\t') {
        return "tab";
    }
    return std::string("\"") + separator + "\"";
}

bool CsvFormat::unusual() const {
    return encoding != CsvEncoding::Utf8 || separator != ',';
}

// Gives for example: read as UTF-8 (it holds ASCII alone), cells separated by ";" (from its header
// row). The ASCII remark rests on what has been read so far, so it can change while the input is
// being read.
std::string CsvFormat::describe() const {
    std::string out = std::string("read as ") + encodingName(encoding);
    if (encodingGiven) {
        out += " (as asked)";
    } else if (byteOrderMark) {
        out += " (from its byte-order mark)";
    } else if (encoding == CsvEncoding::Windows1252) {
        out += " (it is not UTF-8)";
    } else if (!beyondAscii) {
        out += " (it holds ASCII alone)";
    }
    out += ", cells separated by " + separatorName(separator);
    switch (separatorFrom) {
    case SeparatorFrom::Given:
        out += " (as asked)";
        break;
    case SeparatorFrom::SepLine:
        out += std::string(" (from its \"sep=") +
               (separator == '\t' ? "\\t" : std::string(1, separator)) + "\" line)";
        break;
    case SeparatorFrom::Header:
        out += " (from its header row)";
        break;
    case SeparatorFrom::Default:
        break;
    }
    return out;
}

// Nothing is read here; the format is known only after the first next(). The name serves for
// messages. buffer_ is larger than raw_ because one input byte can become several bytes of UTF-8.
CsvReader::CsvReader(std::FILE* stream, std::string name, CsvOptions options)
    : stream_(stream), name_(std::move(name)), options_(options), buffer_(8 * kChunk),
      raw_(2 * kChunk + 4) {}

// consumed_ counts bytes of the UTF-8 buffer, which are the input's own bytes only when it is
// UTF-8. For the other encodings the raw count is given instead, which runs ahead of the parser by
// up to what is buffered.
std::int64_t CsvReader::bytesRead() const {
    return format_.encoding == CsvEncoding::Utf8 ? consumed_ : rawRead_;
}

// Overwrites the buffer, so all of it must have been used. Returns the first new byte without
// taking it, as at_ stays at 0. After an end or a failure it keeps returning EOF without touching
// the stream.
int CsvReader::refill() {
    if (ended_ || !status_) {
        return EOF;
    }
    at_ = 0;
    filled_ = fill();
    if (filled_ == 0) {
        ended_ = true;
        return EOF;
    }
    return std::uint8_t(buffer_[at_]);
}

std::size_t CsvReader::fill() {
    if (!stream_ || std::feof(stream_) || std::ferror(stream_)) {
        return 0;
    }
    const bool utf16 =
        format_.encoding == CsvEncoding::Utf16LE || format_.encoding == CsvEncoding::Utf16BE;
    // UTF-8 is read straight into buffer_. The others go to raw_ first, behind the rawKept_ bytes
    // that the last UTF-16 decoding could not yet use.
    const bool direct = !utf16 && format_.encoding != CsvEncoding::Windows1252;
    char* into = direct ? buffer_.data() : raw_.data() + rawKept_;
    const std::size_t got = std::fread(into, 1, kChunk, stream_);
    rawRead_ += std::int64_t(got);
    if (got == 0 && std::ferror(stream_)) {
        status_ = Status::failure("Could not read " + name_ + ": " +
                                  platform::reason(platform::lastErrorOr(platform::Error::io())));
        return 0;
    }
    if (utf16) {
        return decodeUtf16(rawKept_ + got);
    }
    if (!direct) {
        return decodeWindows1252(0, got);
    }
    if (!decided_) {
        // ASCII is the same in UTF-8 and Windows-1252, so the choice between them can wait, chunk
        // after chunk, until a byte beyond it turns up.
        const std::size_t beyond = firstBeyondAscii(buffer_.data(), got);
        if (beyond < got) {
            // decideEncoding works on filled_, which refill() sets only after this returns. It may
            // read further chunks, so the new filled_ is returned and not got.
            filled_ = got;
            decideEncoding(beyond);
            return filled_;
        }
    }
    return got;
}

// Decides, at the first byte beyond ASCII (at `beyond` in the buffer), whether the input is
// UTF-8: from at least kDecidingBytes bytes from there on (more are read when the buffer holds
// fewer). Text already in the buffer is made UTF-8 when it is not.
void CsvReader::decideEncoding(std::size_t beyond) {
    // Set first and never taken back: later chunks are not examined again. The room needed is
    // bounded: fewer than 65,536 bytes before beyond, and at most 131,071 from it on, which at
    // three bytes each become 393,213; together that is below the 524,288 of buffer_.
    decided_ = true;
    format_.beyondAscii = true;
    // At most kDecidingBytes + kChunk bytes from `beyond`: what they become fits the buffer.
    while (filled_ - beyond < kDecidingBytes && stream_ && !std::feof(stream_) &&
           !std::ferror(stream_)) {
        const std::size_t more = std::fread(buffer_.data() + filled_, 1, kChunk, stream_);
        rawRead_ += std::int64_t(more);
        filled_ += more;
        if (more == 0) {
            break;
        }
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer_.data());
    if (isUtf8(bytes + beyond, filled_ - beyond)) {
        format_.encoding = CsvEncoding::Utf8;
        return;
    }
    // From now on fill() reads through raw_ and the table.
    format_.encoding = CsvEncoding::Windows1252;
    // The bytes from `beyond` on go through the 8-bit table.
    const std::size_t tail = filled_ - beyond;
    raw_.resize(std::max(raw_.size(), tail));
    // The tail is copied out first because its converted form is longer and would overwrite bytes
    // not yet read.
    std::memcpy(raw_.data(), buffer_.data() + beyond, tail);
    filled_ = decodeWindows1252(beyond, tail);
    raw_.resize(2 * kChunk + 4);
}

// Converts count bytes of raw_ into buffer_ starting at from, and returns the end of the text
// counted from the start of the buffer, not from from. Runs of ASCII are copied whole; only bytes
// of 0x80 and more use the table.
std::size_t CsvReader::decodeWindows1252(std::size_t from, std::size_t count) {
    const std::array<Utf8Piece, 256>& table = windows1252Table();
    const auto* in = reinterpret_cast<const std::uint8_t*>(raw_.data());
    const std::uint8_t* const end = in + count;
    char* out = buffer_.data() + from;
    while (in < end) {
        const std::size_t ascii =
            firstBeyondAscii(reinterpret_cast<const char*>(in), std::size_t(end - in));
        std::memcpy(out, in, ascii);
        out += ascii;
        in += ascii;
        if (in < end) {
            const Utf8Piece& piece = table[*in++];
            // All four bytes are copied, whatever the length, to keep the copy a fixed size. out
            // moves by the true length, so the next piece overwrites the spare ones; the buffer
            // needs room for them after the last piece.
            std::memcpy(out, piece.bytes, 4);
            out += piece.length;
        }
    }
    return std::size_t(out - buffer_.data());
}

// Decodes the first count bytes of raw_, including those kept from the last read, into the start
// of buffer_ and returns the length written. Units are put together from bytes by the chosen byte
// order, so the machine's own order does not matter.
std::size_t CsvReader::decodeUtf16(std::size_t count) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(raw_.data());
    const bool little = format_.encoding == CsvEncoding::Utf16LE;
    const auto unitAt = [&](std::size_t i) {
        return little ? char16_t(in[i] | (in[i + 1] << 8)) : char16_t((in[i] << 8) | in[i + 1]);
    };
    char* out = buffer_.data();
    std::size_t i = 0;
    const bool atEnd = std::feof(stream_) != 0;
    while (i + 2 <= count) {
        const char16_t unit = unitAt(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 4 > count) {
                if (!atEnd) {
                    break; // its other half comes with the next read
                }
                out = putUtf8(out, 0xFFFD);
                i += 2;
                continue;
            }
            const char16_t low = unitAt(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                out = putUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
                i += 4;
                continue;
            }
            // Only the unpaired half is replaced; the unit after it is decoded on its own in the
            // next turn.
            out = putUtf8(out, 0xFFFD);
            i += 2;
            continue;
        }
        out = putUtf8(out, unit >= 0xDC00 && unit <= 0xDFFF ? char32_t(0xFFFD) : char32_t(unit));
        i += 2;
    }
    // At most three bytes remain: half a surrogate pair, an odd byte, or both. They move to the
    // front so that the next read continues right behind them.
    rawKept_ = count - i;
    std::memmove(raw_.data(), raw_.data() + i, rawKept_);
    if (atEnd && rawKept_ != 0 && out == buffer_.data()) {
        out = putUtf8(out, 0xFFFD); // an odd byte at the end
        rawKept_ = 0;
    }
    return std::size_t(out - buffer_.data());
}

// Must run once, before any parsing. The first chunk goes to raw_ whatever the encoding, since
// that is not known until the mark has been looked at.
void CsvReader::start() {
    started_ = true;
    // The first bytes, for a byte-order mark.
    std::size_t got = stream_ ? std::fread(raw_.data(), 1, kChunk, stream_) : 0;
    rawRead_ = std::int64_t(got);
    if (got == 0 && stream_ && std::ferror(stream_)) {
        status_ = Status::failure("Could not read " + name_ + ": " +
                                  platform::reason(platform::lastErrorOr(platform::Error::io())));
        ended_ = true;
        return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw_.data());
    std::size_t skip = 0;
    const std::optional<CsvEncoding> given = options_.encoding;
    format_.encodingGiven = given.has_value();
    const bool utf8Allowed = !given || *given == CsvEncoding::Utf8;
    // Either UTF-16 choice accepts the mark of either byte order, and the mark then settles the
    // order. With another encoding asked for, the bytes of a UTF-16 mark are left in as text.
    const bool utf16Allowed =
        !given || *given == CsvEncoding::Utf16LE || *given == CsvEncoding::Utf16BE;
    if (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF && utf8Allowed) {
        format_.encoding = CsvEncoding::Utf8;
        format_.byteOrderMark = true;
        skip = 3;
    } else if (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE && utf16Allowed) {
        format_.encoding = CsvEncoding::Utf16LE;
        format_.byteOrderMark = true;
        skip = 2;
    } else if (got >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF && utf16Allowed) {
        format_.encoding = CsvEncoding::Utf16BE;
        format_.byteOrderMark = true;
        skip = 2;
    } else if (given) {
        format_.encoding = *given;
    }
    // A mark or a given encoding is final, so no later byte is tested for UTF-8.
    decided_ = format_.byteOrderMark || given;
    std::memmove(raw_.data(), raw_.data() + skip, got - skip);
    got -= skip;
    consumed_ = std::int64_t(skip);
    at_ = 0;
    switch (format_.encoding) {
    case CsvEncoding::Utf16LE:
    case CsvEncoding::Utf16BE:
        format_.beyondAscii = true;
        filled_ = decodeUtf16(got);
        break;
    case CsvEncoding::Windows1252:
        filled_ = decodeWindows1252(0, got);
        format_.beyondAscii = firstBeyondAscii(raw_.data(), got) < got;
        break;
    case CsvEncoding::Utf8:
        std::memcpy(buffer_.data(), raw_.data(), got);
        filled_ = got;
        if (!decided_) {
            const std::size_t beyond = firstBeyondAscii(buffer_.data(), got);
            if (beyond < got) {
                decideEncoding(beyond);
            }
        } else {
            format_.beyondAscii = firstBeyondAscii(buffer_.data(), got) < got;
        }
        break;
    }
    if (filled_ == 0) {
        ended_ = got == 0 && (!stream_ || std::feof(stream_));
    }

    // A first line "sep=;" names the separator (Excel writes one when asked to).
    const std::string_view text(buffer_.data(), filled_);
    const std::size_t lineEnd = text.find('\n');
    const std::string_view firstLine =
        text.substr(0, lineEnd == std::string_view::npos ? text.size() : lineEnd);
    const std::string_view bare = !firstLine.empty() && firstLine.back() == '\r'
                                      ? firstLine.substr(0, firstLine.size() - 1)
                                      : firstLine;
    // Taken only when its line end is in the first buffer and its fifth character is one of the
    // four listed; otherwise the line is left to be read as a record.
    if (bare.size() == 5 && startsWithIgnoringCase(bare, "sep=") &&
        std::string_view(",;\t|").find(bare[4]) != std::string_view::npos &&
        lineEnd != std::string_view::npos) {
        // A separator asked for by the caller wins, but the line is skipped all the same so that
        // it does not come out as the first record.
        if (!options_.separator) {
            separator_ = bare[4];
            format_.separatorFrom = CsvFormat::SeparatorFrom::SepLine;
        }
        at_ = lineEnd + 1;
        consumed_ += std::int64_t(lineEnd + 1);
        // Counted although skipped, so that messages give line numbers as in the file.
        ++lineNumber_;
    }
    if (options_.separator) {
        separator_ = options_.separator;
        format_.separatorFrom = CsvFormat::SeparatorFrom::Given;
    } else if (format_.separatorFrom == CsvFormat::SeparatorFrom::Default) {
        // The header row names `record`: the separator is the one that makes it a cell.
        const std::string_view rest = text.substr(at_);
        const std::size_t end = rest.find('\n');
        const std::string_view header =
            rest.substr(0, end == std::string_view::npos ? rest.size() : end);
        // The comma is tried first and, when it fits, nothing changes. For record;name it yields
        // one cell of 11 characters, so the semicolon is tried next and fits. If no candidate
        // fits, separator_ stays as it was.
        if (!namesRecord(header, ',')) {
            for (const char candidate : {';', '\t'}) {
                if (namesRecord(header, candidate)) {
                    separator_ = candidate;
                    format_.separatorFrom = CsvFormat::SeparatorFrom::Header;
                    break;
                }
            }
        }
    }
    format_.separator = separator_;
}

namespace {

// Where the reader puts a record's cells: strings kept from the last record...
class StringCells {
public:
    // Fills the caller's vector from its front, reusing the strings already there. nextCell() here
    // opens a cell, so start() calls it for the first one.
    explicit StringCells(std::vector<std::string>& cells) : cells_(cells) {}
    void start() {
        count_ = 0;
        nextCell();
    }
    void nextCell() {
        if (count_ == cells_.size()) {
            cells_.emplace_back();
        }
        // Taken anew for each cell, because emplace_back may have moved the strings.
        cell_ = &cells_[count_++];
        cell_->clear();
    }
    bool cellEmpty() const { return cell_->empty(); }
    void push(char c) { cell_->push_back(c); }
    void append(const char* text, std::size_t length) { cell_->append(text, length); }
    // Drops cells left over from a longer record before this one.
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
    // Appends to what the caller already holds. Spans are offsets into the text, which stay right
    // when it grows and moves. nextCell() here closes a cell, so the last one is closed by
    // finish(). Nothing marks where a record begins; the count of spans before and after a call
    // shows it.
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
    // Removes the half-read record and leaves the earlier ones whole.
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
    if (!started_) {
        start();
    }
    // The cells' strings are kept from the last record and filled again, so that reading a
    // record makes no new strings.
    StringCells sink(cells);
    return read(sink);
}

bool CsvReader::next(CsvCells& cells) {
    if (!started_) {
        start();
    }
    // The shortcut reads nothing when it declines, so read() starts at the same byte. status_ is
    // tested first because start() may have failed.
    if (status_ && readPlainLine(cells)) {
        return true;
    }
    FlatCells sink(cells);
    return read(sink);
}

// A whole line in the buffer without a quote (as most are) is kept as it is, its cells found
// between its separators; false, with nothing read, for any other.
bool CsvReader::readPlainLine(CsvCells& cells) {
    // Looks only at what is buffered and never refills, so a line that runs over the end of the
    // buffer goes to read().
    const char* begin = buffer_.data() + at_;
    const std::size_t available = filled_ - at_;
    const void* lineEnd = std::memchr(begin, '\n', available);
    if (!lineEnd) {
        return false;
    }
    const std::size_t length = std::size_t(static_cast<const char*>(lineEnd) - begin);
    if (std::memchr(begin, '"', length)) {
        return false;
    }
    const std::size_t textLength = length > 0 && begin[length - 1] == '\r' ? length - 1 : length;
    std::size_t from = cells.text.size();
    // The separators are copied along with the cells, so cells are not end to end here as they are
    // from read(); only the spans tell them apart. With empty cells, 5,Ann, gives the spans 0-1,
    // 2-5 and 6-6.
    cells.text.append(begin, textLength);
    const char* text = cells.text.data();
    const std::size_t end = cells.text.size();
    const char separator = separator_;
    for (std::size_t i = from; i < end; ++i) {
        if (text[i] == separator) {
            cells.spans.push_back({from, i});
            from = i + 1;
        }
    }
    cells.spans.push_back({from, end});
    recordLine_ = lineNumber_;
    // The line is taken in one piece, so line number, position and byte count are all moved here,
    // the last two by one more than length for the line end.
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
    // Tested before a record is begun, so a line end at the very end of the file adds no empty
    // record. A blank line elsewhere is a record of one empty cell.
    if (peek() == EOF) {
        cells.none();
        return false;
    }
    recordLine_ = lineNumber_;
    cells.start();
    for (;;) {
        int c = get();
        // A quote opens a quoted field only as the first character of a cell; further on it is
        // refused below.
        if (c == '"' && cells.cellEmpty()) {
            // A quoted field: everything up to the closing quote, doubled quotes as one.
            for (;;) {
                c = get();
                if (c == EOF) {
                    // EOF also follows a failed read, whose message must not be replaced. The
                    // record's first line is named because a quoted field may hold line ends, and
                    // the line reached by now says little about where the quote was opened.
                    if (status_) {
                        status_ = Status::failure(
                            name_ + ": line " + std::to_string(recordLine_) +
                            ": a quoted field is not closed before the end of the file.");
                    }
                    cells.fail();
                    return false;
                }
                if (c == '"') {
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
            // After the closing quote only a separator, a line end or the end of the input may
            // follow. The character read here is then handled by the tests below, as for an
            // unquoted cell.
            if (c != separator_ && c != '\n' && !(c == '\r' && peek() == '\n') && c != EOF) {
                status_ = Status::failure(
                    name_ + ": line " + std::to_string(lineNumber_) +
                    ": a quoted field is followed by other characters before the next " +
                    (separator_ == ',' ? std::string("comma") : separatorName(separator_)) + ".");
                cells.fail();
                return false;
            }
        }
        if (c == separator_) {
            cells.nextCell();
            continue;
        }
        if (c == '\r' && peek() == '\n') {
            c = get();
        }
        if (c == '\n' || c == EOF) {
            // A failed read looks like the end of the input here; without this test a record cut
            // short would be handed out as whole.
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
        // Also reached by a carriage return with no line feed after it, which is kept as part of
        // the cell.
        cells.push(char(c));
        // The rest of an unquoted run at once: up to the next separator, quote or line end.
        const std::size_t from = at_;
        std::size_t to = from;
        const char separator = separator_;
        while (to < filled_) {
            const char next = buffer_[to];
            if (next == separator || next == '\n' || next == '\r' || next == '"') {
                break;
            }
            ++to;
        }
        // The run holds no line end, so only position and byte count move. If it stops at the end
        // of the buffer, the outer loop carries on with the same cell.
        cells.append(buffer_.data() + from, to - from);
        consumed_ += std::int64_t(to - from);
        at_ = to;
    }
}

} // namespace velmaro::exchange
