#include "exchange/transfer.h"

#include "platform/platform.h"
#include "records/journal.h"
#include "records/numbers.h"
#include "records/recordblocks.h"
#include "records/records.h"
#include "records/spill.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace velmaro::exchange {

namespace {

// About 1 MiB of whole records per read.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

std::size_t blockRecords(RecordKind kind) {
    return kBlockBytes / recordWidth(kind);
}

bool isNumberField(const FieldSpec& field) {
    return field.kind != FieldKind::Text;
}

// Writes records as CSV lines into a buffer through a cursor: the export's hot path, with no
// string made per field. Gives for every field exactly what fieldText gives (tests compare the
// two over random records), quoted as appendCsvField quotes.
class CsvLineWriter {
public:
    // `separator` between the cells; the text in UTF-8, or with `eightBit` in the record's own
    // bytes (Windows-1252); with `keepText`, texts that a spreadsheet would change as ="...".
    explicit CsvLineWriter(RecordKind kind, char separator = ',', bool eightBit = false,
                           bool keepText = false)
        : fields_(fieldsOf(kind)), separator_(separator), keepText_(keepText) {
        for (int b = 1; b < 256; ++b) {
            const std::string text =
                eightBit ? std::string(1, char(b)) : utf8FromRecordText(std::string(1, char(b)));
            utf8_[std::size_t(b)].length = std::uint8_t(text.size());
            std::memcpy(utf8_[std::size_t(b)].bytes, text.data(), text.size());
        }
        for (int b = 0; b < 256; ++b) {
            const std::string text = decimal(std::uint64_t(b));
            digits_[std::size_t(b)].length = std::uint8_t(text.size());
            std::memcpy(digits_[std::size_t(b)].bytes, text.data(), text.size());
        }
        for (const char c : {separator, '"', '\r', '\n'}) {
            quoted_[std::uint8_t(c)] = 1;
        }
        // The longest line: every text byte three UTF-8 bytes, each doubled by quoting, twice
        // over for a text kept as ="...".
        for (const FieldSpec& field : fields_) {
            maxLine_ += field.kind == FieldKind::Text ? 12 * std::size_t(field.width) + 12 : 12;
        }
        maxLine_ += 16;
    }

    // The most bytes one line can take.
    std::size_t maxLine() const { return maxLine_; }

    // Writes record `number`'s line at `out` (room for maxLine() bytes) and gives its end.
    char* write(char* out, std::int64_t number, const std::uint8_t* record) const {
        out = writeNumber(out, std::uint64_t(number));
        for (const FieldSpec& field : fields_) {
            *out++ = separator_;
            out = writeField(out, field, record, true);
        }
        *out++ = '\r';
        *out++ = '\n';
        return out;
    }

    // Whether `cell` is the text the field shows for `record` (fieldText(field, record) ==
    // cell), using `scratch` (room for maxLine() bytes).
    bool shows(std::string_view cell, const FieldSpec& field, const std::uint8_t* record,
               char* scratch) const {
        const char* end = writeField(scratch, field, record, false);
        if (cell.size() != std::size_t(end - scratch)) {
            return false;
        }
        // Most cells are a few bytes: a plain loop beats a call of memcmp.
        for (std::size_t i = 0; i < cell.size(); ++i) {
            if (cell[i] != scratch[i]) {
                return false;
            }
        }
        return true;
    }

private:
    struct Piece {
        std::uint8_t length = 0;
        char bytes[4] = {};
    };

    static char* put(char* out, const Piece& piece) {
        std::memcpy(out, piece.bytes, 4);
        return out + piece.length;
    }

    char* writeField(char* out, const FieldSpec& field, const std::uint8_t* record,
                     bool csv) const {
        const std::uint8_t* bytes = record + field.offset;
        switch (field.kind) {
        case FieldKind::Text:
            return writeText(out, bytes, field.width, csv);
        case FieldKind::ByteNumber:
            return put(out, digits_[bytes[0]]);
        case FieldKind::FourByte:
            return writeNumber(out,
                               composeFourBytes(FourBytes{bytes[0], bytes[1], bytes[2], bytes[3]}));
        case FieldKind::PositionFlag:
            *out++ = bytes[0] == 2 ? '1' : '0';
            return out;
        case FieldKind::FlagByte:
            *out++ = bytes[0] == 0 ? '0' : bytes[0] == 1 ? '1' : '2';
            return out;
        }
        return out;
    }

    static char* writeNumber(char* out, std::uint64_t value) {
        char digits[20];
        std::size_t n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n != 0) {
            *out++ = digits[--n];
        }
        return out;
    }

    char* writeText(char* out, const std::uint8_t* bytes, std::size_t width, bool csv) const {
        if (csv && keepText_ && mayChange(bytes, width)) {
            std::string text;
            for (std::size_t i = 0; i < width && bytes[i] != 0; ++i) {
                text.append(utf8_[bytes[i]].bytes, utf8_[bytes[i]].length);
            }
            std::string cell;
            appendFormulaText(cell, text, separator_);
            std::memcpy(out, cell.data(), cell.size());
            return out + cell.size();
        }
        char* const start = out;
        std::size_t i = 0;
        for (; i < width && bytes[i] != 0; ++i) {
            const std::uint8_t b = bytes[i];
            if (b < 0x80) {
                if (csv && quoted_[b]) {
                    break;
                }
                *out++ = char(b);
            } else {
                out = put(out, utf8_[b]);
            }
        }
        if (i == width || bytes[i] == 0) {
            return out;
        }
        // A comma, quote or line break: the field again, quoted.
        out = start;
        *out++ = '"';
        for (i = 0; i < width && bytes[i] != 0; ++i) {
            const std::uint8_t b = bytes[i];
            if (b == '"') {
                *out++ = '"';
            }
            out = put(out, utf8_[b]);
        }
        *out++ = '"';
        return out;
    }

    // spreadsheetMayChange of a record text (its bytes are ASCII where that looks).
    static bool mayChange(const std::uint8_t* bytes, std::size_t width) {
        std::size_t length = 0;
        while (length < width && bytes[length] != 0) {
            ++length;
        }
        return spreadsheetMayChange(std::string_view(reinterpret_cast<const char*>(bytes), length));
    }

    std::span<const FieldSpec> fields_;
    char separator_ = ',';
    bool keepText_ = false;
    std::array<Piece, 256> utf8_{};
    std::array<Piece, 256> digits_{};
    std::array<std::uint8_t, 256> quoted_{};
    std::size_t maxLine_ = 0;
};

// The record number a cell names: plain decimal digits, at most the largest numbered record.
std::optional<std::int32_t> recordNumberOf(std::string_view text, RecordKind kind,
                                           std::string& reason) {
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

bool spreadsheetMayChange(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    if (std::string_view("=+-@").find(text.front()) != std::string_view::npos ||
        std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    const std::string lowered = lowerAsciiText(text);
    return lowered == "true" || lowered == "false";
}

std::string CellRefusal::message(std::string_view source) const {
    if (line == 0 && record.empty() && column.empty()) {
        return reason; // the CSV itself could not be read; the reason names it
    }
    std::string out(source);
    if (line > 0) {
        out += ", line " + std::to_string(line);
    }
    if (!record.empty()) {
        out += ", record " + readableExcerpt(record);
    }
    if (!column.empty()) {
        out += ", column " + readableExcerpt(column);
    }
    out += ": ";
    if (cell) {
        out += "\"" + value + "\" ";
    }
    out += reason;
    return out;
}

std::string ImportPlan::kindOf(const CellRefusal& refusal) {
    const std::size_t end = refusal.reason.find_first_of("\"(0123456789");
    const std::string reason = refusal.reason.substr(0, end);
    // A header's columns are of one kind whatever their names; a row's cells by their column.
    const bool header = refusal.record.empty() && !refusal.cell;
    return (header ? std::string("header") : "column " + refusal.column) + "\n" + reason;
}

void ImportPlan::refuse(CellRefusal refusal) {
    ++problems;
    misread += refusal.misread ? 1 : 0;
    const std::string kind = kindOf(refusal);
    auto known = std::find_if(kinds.begin(), kinds.end(),
                              [&](const auto& entry) { return entry.first == kind; });
    if (known == kinds.end()) {
        // More kinds than this are no longer told apart: a file of garbage is not listed whole.
        if (kinds.size() == 64) {
            return;
        }
        kinds.emplace_back(kind, 0);
        known = kinds.end() - 1;
    }
    if (known->second++ < kShownOfAKind) {
        refusals.push_back(std::move(refusal));
    }
}

std::vector<std::string> refusalLines(const ImportPlan& plan, std::string_view source) {
    std::vector<std::string> lines;
    for (const auto& [kind, count] : plan.kinds) {
        const CellRefusal* last = nullptr;
        for (const CellRefusal& refusal : plan.refusals) {
            if (ImportPlan::kindOf(refusal) == kind) {
                lines.push_back(refusal.message(source));
                last = &refusal;
            }
        }
        const std::int64_t more = count - ImportPlan::kShownOfAKind;
        if (last && more > 0) {
            const bool header = last->record.empty() && !last->cell;
            std::string line(source);
            if (!header && !last->column.empty()) {
                line += ", column " + readableExcerpt(last->column);
            }
            line += ": and " + groupedDecimal(std::uint64_t(more)) + " more " +
                    (header      ? "columns"
                     : more == 1 ? "row"
                                 : "rows") +
                    " refused for the same reason.";
            lines.push_back(std::move(line));
        }
    }
    const std::int64_t told =
        std::accumulate(plan.kinds.begin(), plan.kinds.end(), std::int64_t(0),
                        [](std::int64_t sum, const auto& entry) { return sum + entry.second; });
    if (plan.problems > told) {
        lines.push_back(std::string(source) + ": and " +
                        groupedDecimal(std::uint64_t(plan.problems - told)) +
                        (plan.problems - told == 1 ? " more problem of another kind."
                                                   : " more problems of other kinds."));
    }
    if (plan.misread > 0) {
        lines.push_back(
            "The cells above that show letters like \"Ã¡\" for \"á\" were saved by a program "
            "that read the editor's UTF-8 file as Windows-1252. Open the export again so that it "
            "is read as UTF-8 (in Excel: Data, From Text/CSV, File Origin \"65001: Unicode "
            "(UTF-8)\"; in LibreOffice: Character set \"Unicode (UTF-8)\") and save it as \"CSV "
            "UTF-8\", or import it with --force to take such cells as they are.");
    }
    return lines;
}

void appendCsvHeader(std::string& out, RecordKind kind, char separator) {
    out += "record";
    for (const FieldSpec& field : fieldsOf(kind)) {
        out.push_back(separator);
        appendCsvField(out, field.name, separator);
    }
    out += "\r\n";
}

void appendCsvRecord(std::string& out, RecordKind kind, std::int64_t number,
                     std::span<const std::uint8_t> record) {
    static const CsvLineWriter players(RecordKind::Player);
    static const CsvLineWriter teams(RecordKind::Team);
    const CsvLineWriter& lines = kind == RecordKind::Player ? players : teams;
    const std::size_t at = out.size();
    out.resize(at + lines.maxLine());
    const char* end = lines.write(out.data() + at, number, record.data());
    out.resize(std::size_t(end - out.data()));
}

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

namespace {

// Writes the UTF-8 text it is given on to another output as UTF-16. Each piece must hold whole
// characters (the export writes whole lines).
class Utf16Output : public Output {
public:
    Utf16Output(Output& output, bool littleEndian) : output_(output), little_(littleEndian) {}
    Status write(std::string_view text) override {
        wide_.clear();
        for (const char16_t unit : platform::utf16(std::string(text))) {
            const char low = char(unit & 0xFF);
            const char high = char(unit >> 8);
            wide_.push_back(little_ ? low : high);
            wide_.push_back(little_ ? high : low);
        }
        return output_.write(wide_);
    }

private:
    Output& output_;
    bool little_;
    std::string wide_;
};

} // namespace

Result<ExportOutcome> exportRecords(const RecordFile& file, RecordKind kind,
                                    const ExportOptions& options, Output& output,
                                    const Progress& progress) {
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t total = wholeRecords(kind, *sized);
    const std::size_t width = recordWidth(kind);
    const std::size_t perBlock = blockRecords(kind);
    std::vector<std::uint8_t> block(perBlock * width);
    std::string text;
    const bool eightBit = options.encoding == CsvEncoding::Windows1252;
    const CsvLineWriter lines(kind, options.separator, eightBit, options.keepText);
    if (options.format == Format::Csv) {
        text.resize(perBlock * lines.maxLine() + 4096);
    }

    // UTF-16 is written as UTF-8 is made, each piece of text turned into UTF-16 on its way out.
    const bool utf16 = options.format == Format::Csv && (options.encoding == CsvEncoding::Utf16LE ||
                                                         options.encoding == CsvEncoding::Utf16BE);
    Utf16Output wide(output, options.encoding == CsvEncoding::Utf16LE);
    Output& out = utf16 ? static_cast<Output&>(wide) : output;

    ExportOutcome outcome;
    std::string start;
    if (options.format == Format::Csv) {
        if (utf16) {
            start += "\xEF\xBB\xBF"; // U+FEFF, the byte-order mark of UTF-16 once turned
        } else if (options.byteOrderMark && !eightBit) {
            start += "\xEF\xBB\xBF";
        }
        appendCsvHeader(start, kind, options.separator);
    } else {
        start += "[";
    }
    if (Status status = out.write(start); !status) {
        return status;
    }
    for (std::int64_t first = 0; first < total;) {
        const std::size_t count = std::size_t(std::min<std::int64_t>(perBlock, total - first));
        const Result<std::size_t> got =
            file.readAt(recordOffset(kind, first), block.data(), count * width);
        if (!got) {
            return got.error();
        }
        // The file may have become shorter since its size was taken: what was read is exported.
        const std::size_t records = *got / width;
        std::size_t used = 0;
        if (options.format == Format::Csv) {
            char* const begin = text.data();
            char* out = begin;
            for (std::size_t i = 0; i < records; ++i) {
                out = lines.write(out, first + std::int64_t(i), block.data() + i * width);
            }
            used = std::size_t(out - begin);
        } else {
            text.clear();
            for (std::size_t i = 0; i < records; ++i) {
                const std::span<const std::uint8_t> record(block.data() + i * width, width);
                text += first + std::int64_t(i) == 0 ? "\n" : ",\n";
                appendJsonRecord(text, kind, first + std::int64_t(i), record);
            }
            used = text.size();
        }
        if (Status status = out.write(std::string_view(text.data(), used)); !status) {
            return status;
        }
        first += std::int64_t(records);
        outcome.records = first;
        if (records < count) {
            break;
        }
        if (progress && !progress(first, total)) {
            outcome.cancelled = true;
            return outcome;
        }
    }
    text.clear();
    if (options.format == Format::Json) {
        text += outcome.records == 0 ? "]\n" : "\n]\n";
    }
    if (Status status = out.write(text); !status) {
        return status;
    }
    return outcome;
}

namespace {

class FdOutput : public Output {
public:
    FdOutput(platform::FileHandle fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    Status write(std::string_view text) override {
        if (!platform::writeAll(fd_, text.data(), text.size())) {
            return Status::failure("Could not write " + name_ + ": " +
                                   platform::reason(platform::lastError()));
        }
        return Status::success();
    }

private:
    platform::FileHandle fd_;
    std::string name_;
};

bool sameFile(const std::string& a, const std::string& b) {
    const std::optional<platform::FileInfo> first = platform::pathInfo(a);
    const std::optional<platform::FileInfo> second = first ? platform::pathInfo(b) : std::nullopt;
    return first && second && first->id == second->id;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = platform::lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where an export into `path` goes: the path at the end of its symbolic links (a link stays a
// link; the file it names gets the export), and what is there now.
struct ExportTarget {
    std::string path;
    bool exists = false;
    platform::FileType type = platform::FileType::Regular; // when it exists
};

Result<ExportTarget> exportTarget(const std::string& path) {
    ExportTarget target{path};
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int links = 0;; ++links) {
        const std::optional<platform::FileInfo> info = platform::linkInfo(target.path);
        if (!info) {
            if (platform::lastError().notFound()) {
                return target; // a new file (also where a dangling link points)
            }
            return Status::failure("Could not write " + path + ": " +
                                   platform::reason(platform::lastError()));
        }
        if (info->type != platform::FileType::Symlink) {
            target.exists = true;
            target.type = info->type;
            return target;
        }
        if (links == 40) {
            return Status::failure("Could not write " + path + ": " +
                                   platform::reason(platform::Error::tooManyLinks()));
        }
        std::optional<std::string> read = platform::readLink(target.path);
        if (!read) {
            return Status::failure("Could not write " + path + ": " +
                                   platform::reason(platform::lastError()));
        }
        std::string link = std::move(*read);
        const std::size_t slash = platform::lastSeparator(target.path);
        if (!link.empty() && !platform::isAbsolutePath(link) && slash != std::string::npos) {
            link = target.path.substr(0, slash + 1) + link; // relative to the link's directory
        }
        target.path = std::move(link);
    }
}

} // namespace

Status writeToFile(const std::string& path, std::span<const std::string> keep,
                   const std::function<Status(Output&, bool& cancelled)>& produce,
                   bool* cancelled) {
    bool stopped = false;
    if (cancelled) {
        *cancelled = false;
    }
    // A slip of the keyboard or the mouse must not cost the user the game's files.
    for (const std::string& kept : keep) {
        if (sameFile(path, kept)) {
            return Status::failure("Refusing to export into " + path + ": it is the data file " +
                                   baseName(kept) + ".");
        }
    }
    const Result<ExportTarget> target = exportTarget(path);
    if (!target) {
        return target.error();
    }
    // Nor over a save history, which keeps the only way back from every change.
    if (isHistoryPlace(path) || isHistoryPlace(target->path)) {
        return Status::failure("Refusing to export into " + path +
                               ": it is a save history of the editor, or in their folder.");
    }
    // Nor over a file named as a data file, which may be another directory's game.
    const std::string name = baseName(target->path);
    if (name == dataFileName(RecordKind::Player) || name == dataFileName(RecordKind::Team)) {
        return Status::failure("Refusing to export into " + path +
                               ": it is named as the data file " + name + ".");
    }
    using platform::FileType;
    if (target->exists && target->type != FileType::Regular) {
        // A pipe or a device (/dev/null, a terminal) is written into as it is; renaming a file
        // over it would put a plain file in its place.
        if (target->type != FileType::Fifo && target->type != FileType::CharDevice) {
            return Status::failure("Refusing to export into " + path + ": it is " +
                                   (target->type == FileType::Directory
                                        ? "a directory."
                                        : "neither a file nor a pipe or a character device."));
        }
        // A pipe that no program reads is refused at once instead of waiting for a reader.
        const platform::FileHandle fd =
            platform::openFile(target->path, platform::OpenWrite | platform::OpenNoWait);
        if (fd == platform::noFile) {
            return Status::failure(
                "Could not open " + path + ": " + platform::reason(platform::lastError()) +
                (target->type == FileType::Fifo ? " (no program reads from the pipe)" : ""));
        }
        FdOutput out(fd, path);
        Status done = produce(out, stopped);
        if (platform::closeFile(fd) != 0 && done) {
            return Status::failure("Could not write " + path + ": " +
                                   platform::reason(platform::lastError()));
        }
        if (cancelled) {
            *cancelled = stopped;
        }
        return done;
    }
    // A regular file (or a new one) is written whole beside it, flushed to the disk, then renamed
    // into its place: a failure, a cancel or a crash leaves the older file as it was.
    std::string temporary = target->path + ".XXXXXX";
    const platform::FileHandle fd = platform::createUniqueFile(temporary);
    if (fd == platform::noFile) {
        return Status::failure("Could not create a file beside " + path + ": " +
                               platform::reason(platform::lastError()));
    }
    platform::setPermissions(fd, 0644);
    FdOutput out(fd, path);
    Status finished = produce(out, stopped);
    if (finished && !stopped && platform::flushData(fd) != 0) {
        finished = Status::failure("Could not write " + path + ": " +
                                   platform::reason(platform::lastError()));
    }
    if (platform::closeFile(fd) != 0 && finished) {
        finished = Status::failure("Could not write " + path + ": " +
                                   platform::reason(platform::lastError()));
    }
    if (finished && stopped) {
        platform::removeFile(temporary);
        if (cancelled) {
            *cancelled = true;
        }
        return finished;
    }
    if (finished && platform::replaceFile(temporary, target->path) != 0) {
        finished = Status::failure("Could not write " + path + ": " +
                                   platform::reason(platform::lastError()));
    }
    if (!finished) {
        platform::removeFile(temporary);
    }
    return finished;
}

Result<ExportOutcome> exportToFile(const RecordFile& file, RecordKind kind,
                                   const ExportOptions& options, const std::string& path,
                                   std::span<const std::string> keep, const Progress& progress) {
    ExportOutcome outcome;
    const Status written = writeToFile(path, keep, [&](Output& out, bool& cancelled) -> Status {
        Result<ExportOutcome> done = exportRecords(file, kind, options, out, progress);
        if (!done) {
            return done.error();
        }
        outcome = *done;
        cancelled = outcome.cancelled;
        return Status::success();
    });
    if (!written) {
        return written;
    }
    return outcome;
}

namespace {

// Whether the field rules may refuse the value that `field` shows for `record`: only a value the
// editor could not have stored can be refused (every shown text fits its field, every byte is a
// number from 0 to 255).
bool mayBeRefused(const FieldSpec& field, std::span<const std::uint8_t> record,
                  const std::string& text) {
    const std::uint8_t* bytes = record.data() + field.offset;
    switch (field.kind) {
    case FieldKind::FlagByte:
        return bytes[0] > 1;
    case FieldKind::FourByte:
        return !splitFourBytes(
            std::int64_t(composeFourBytes(FourBytes{bytes[0], bytes[1], bytes[2], bytes[3]})));
    case FieldKind::Text:
        return !recordTextFromUtf8(text);
    case FieldKind::ByteNumber:
    case FieldKind::PositionFlag:
        break;
    }
    return false;
}

} // namespace

Status writeDifferenceCsv(const exchange::Comparison& comparison,
                          const exchange::RecordSource& other, Output& output,
                          const Progress& progress, DifferenceCsvOutcome* outcome) {
    const std::span<const FieldSpec> fields = fieldsOf(comparison.kind);
    std::vector<const FieldSpec*> columns;
    std::string text = "record";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (comparison.fields & (exchange::FieldMask(1) << i)) {
            columns.push_back(&fields[i]);
            text.push_back(',');
            appendCsvField(text, fields[i].name);
        }
    }
    text += "\r\n";
    exchange::RecordReader reader(other, comparison.kind);
    const std::int64_t total = std::int64_t(comparison.records.size());
    const std::size_t width = recordWidth(comparison.kind);
    const bool kept = comparison.otherBytes.size() == comparison.records.size() * width;
    std::int64_t done = 0;
    for (const exchange::DifferingRecord& listed : comparison.records) {
        const Result<std::span<const std::uint8_t>> record =
            kept ? Result<std::span<const std::uint8_t>>(std::span<const std::uint8_t>(
                       comparison.otherBytes.data() + std::size_t(done) * width, width))
                 : reader.record(listed.number);
        if (!record) {
            return record.error();
        }
        text += decimal(std::uint64_t(listed.number));
        bool refused = false;
        for (const FieldSpec* field : columns) {
            text.push_back(',');
            const std::string value = fieldText(*field, *record);
            appendCsvField(text, value);
            const std::size_t index = std::size_t(field - fields.data());
            if (outcome && (listed.fields & (exchange::FieldMask(1) << index)) &&
                mayBeRefused(*field, *record, value)) {
                // The import's own check, against a record that shows something else.
                const std::vector<std::uint8_t> zeros(record->size(), 0);
                std::vector<std::uint8_t> scratch = zeros;
                const FieldChange change{field, value};
                const std::vector<FieldRefusal> why =
                    applyFieldTexts(std::span<const FieldSpec>(field, 1), zeros, {&change, 1},
                                    scratch, LongText::Refuse);
                if (!why.empty()) {
                    if (!refused && outcome->firstRefusals.size() < 5) {
                        outcome->firstRefusals.push_back(
                            "record " + decimal(std::uint64_t(listed.number)) + ", column " +
                            std::string(field->name) + ": \"" + why[0].value + "\" " +
                            why[0].reason);
                    }
                    refused = true;
                }
            }
        }
        text += "\r\n";
        ++done;
        if (outcome) {
            ++outcome->rows;
            outcome->refusedRows += refused ? 1 : 0;
        }
        if (text.size() >= kBlockBytes) {
            if (Status status = output.write(text); !status) {
                return status;
            }
            text.clear();
            if (progress && !progress(done, total)) {
                return Status::failure(FailureKind::Cancelled, "Cancelled.");
            }
        }
    }
    return output.write(text);
}

namespace {

// Which field each column of an import's header holds, and which column holds the record
// numbers.
struct ImportHeader {
    std::vector<const FieldSpec*> columns; // null for the record column and unknown ones
    std::size_t recordColumn = 0;
    bool valid = true; // every column is known, and named once
};

bool isRecordColumn(std::string_view name) {
    return lowerAsciiText(name) == "record";
}

// "; did you mean "Ability"?" after a reason, or the reason's full stop.
std::string endOfHint(const std::vector<std::string_view>& near) {
    return near.empty() ? std::string(".") : didYouMean(near);
}

// Reads the header row. Every column that is repeated or names no field is refused; nothing when
// there is no header row or no record column (refused too).
std::optional<ImportHeader> readHeader(CsvReader& csv, RecordKind kind, ImportPlan& plan) {
    std::vector<std::string> header;
    if (!csv.next(header)) {
        if (csv.status()) {
            plan.refuse({1, {}, {}, {}, "the file is empty: there is no header row."});
        } else {
            plan.refuse({0, {}, {}, {}, csv.status().message()});
        }
        return std::nullopt;
    }
    ImportHeader result;
    result.columns.assign(header.size(), nullptr);
    std::optional<std::size_t> recordColumn;
    // A damaged file may have a header of many thousands of cells: each is looked up once, in
    // lower case (names are matched without regard to it).
    std::vector<std::string> lowered(header.size());
    std::int64_t unknown = 0;
    std::unordered_set<std::string_view> names;
    names.reserve(header.size());
    // A UTF-8 byte-order mark that a program took for Windows-1252 letters and saved again.
    if (!header.empty() && header[0].starts_with("\xC3\xAF\xC2\xBB\xC2\xBF")) {
        header[0].erase(0, 6);
    }
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        lowered[i] = lowerAsciiText(name);
        if (!names.insert(lowered[i]).second) {
            plan.refuse(
                {csv.line(), {}, name, {}, "the header row names this column more than once."});
            result.valid = false;
            continue;
        }
        if (isRecordColumn(name)) {
            recordColumn = i;
        } else if (const FieldSpec* field = findField(kind, name)) {
            result.columns[i] = field;
        } else {
            // Only the columns that will be named get a hint.
            std::vector<std::string_view> near;
            if (++unknown <= ImportPlan::kShownOfAKind) {
                std::vector<std::string_view> candidates{"record"};
                for (const FieldSpec& known : fieldsOf(kind)) {
                    candidates.push_back(known.name);
                }
                near = nearestNames(name, candidates);
            }
            plan.refuse({csv.line(),
                         {},
                         name,
                         {},
                         std::string("no field of ") + dataFileName(kind) + " has this name" +
                             endOfHint(near)});
            result.valid = false;
        }
    }
    if (!recordColumn) {
        plan.refuse({csv.line(),
                     {},
                     {},
                     {},
                     "the header row has no column named \"record\" (with its cells separated "
                     "by " +
                         separatorName(csv.format().separator) +
                         "; the first row must name the columns, as an export writes it)."});
        return std::nullopt;
    }
    result.recordColumn = *recordColumn;
    return result;
}

// Records after the last whole one (`added`: number and line): each must be the next, so that no
// gap is left.
void refuseGaps(const std::map<std::int32_t, std::int64_t>& added, RecordKind kind,
                std::int64_t whole, ImportPlan& plan) {
    std::int64_t next = whole;
    for (const auto& [number, line] : added) {
        if (number != next) {
            plan.refuse({line,
                         decimal(std::uint64_t(number)),
                         {},
                         {},
                         std::string(dataFileName(kind)) + " holds " +
                             decimal(std::uint64_t(whole)) + " whole records; adding record " +
                             decimal(std::uint64_t(number)) +
                             " would leave a gap (the next record that can be added is " +
                             decimal(std::uint64_t(next)) + ")."});
            continue;
        }
        ++next;
    }
}

// Reads the records of an import's rows and finds the cells that differ from what the records'
// fields show. One on each thread that compares.
class CellComparer {
public:
    CellComparer(const RecordFile& file, RecordKind kind,
                 const std::vector<const FieldSpec*>& columns)
        : columns_(columns), stored_(file, kind), texts_(kind), scratch_(texts_.maxLine()) {}

    // Record `number` as stored (valid until the next call).
    Result<std::span<const std::uint8_t>> stored(std::int32_t number) {
        return stored_.record(number);
    }

    // Calls `differs` with the index of each cell that is not what its field shows for the
    // record `stored` (the record column and unknown columns are never compared).
    template <class Differs>
    void compare(std::span<const std::string_view> cells, const std::uint8_t* stored,
                 Differs&& differs) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (columns_[i] && !texts_.shows(cells[i], *columns_[i], stored, scratch_.data())) {
                differs(i);
            }
        }
    }

private:
    const std::vector<const FieldSpec*>& columns_;
    RecordBlocks stored_;
    const CsvLineWriter texts_;
    std::vector<char> scratch_;
};

// A row compared with its record before it reached the planner: the record's bytes as they were
// read, and the cells that differ.
struct ComparedRow {
    std::span<const std::uint8_t> stored;
    std::span<const std::uint32_t> differing;
};

// Plans the rows of an import one at a time: each row is checked and compared with its record,
// and the new bytes of a record that changes are kept for the change.
class RowPlanner {
public:
    RowPlanner(const RecordFile& file, RecordKind kind, const ImportHeader& header,
               std::int64_t whole, ImportPlan& plan,
               const std::function<void(const RecordDifference&)>& changed,
               const ImportOptions& options)
        : options_(options), kind_(kind), fields_(fieldsOf(kind)), columns_(header.columns),
          recordColumn_(header.recordColumn), columnsValid_(header.valid), whole_(whole),
          plan_(plan), changed_(changed), builder_(kind, plan.change.action),
          comparer_(file, kind, header.columns),
          seen_((std::size_t(largestRecordNumber(kind)) >> 6) + 1, 0), result_(recordWidth(kind)) {}

    // Plans one row of `cells` (read from `line`; when `compared`, already compared with its
    // record). Fails only when the data file can not be read or the change can not be kept.
    Status take(std::span<const std::string_view> cells, std::int64_t line,
                const ComparedRow* compared = nullptr) {
        const std::optional<std::int32_t> number = recordOf(cells, line);
        if (!number) {
            return Status::success();
        }
        const Result<std::span<const std::uint8_t>> stored =
            compared ? Result<std::span<const std::uint8_t>>(compared->stored)
                     : comparer_.stored(*number);
        if (!stored) {
            return stored.error();
        }
        const bool added = *number >= whole_;
        changes_.clear();
        const auto differs = [&](std::size_t i) {
            changes_.push_back({columns_[i], std::string(cells[i])});
        };
        if (compared) {
            for (const std::uint32_t i : compared->differing) {
                differs(i);
            }
        } else {
            comparer_.compare(cells, stored->data(), differs);
        }
        const bool misread = takeTexts(cells, line, *stored);
        if (changes_.empty() && !added && !misread) {
            ++plan_.unchanged;
            return Status::success();
        }
        std::copy(stored->begin(), stored->end(), result_.begin());
        const std::vector<FieldRefusal> refused =
            applyFieldTexts(fields_, *stored, changes_, result_, LongText::Refuse);
        for (const FieldRefusal& refusal : refused) {
            plan_.refuse({line, std::string(cells[recordColumn_]), std::string(refusal.field->name),
                          refusal.value, refusal.reason, true});
        }
        if (!refused.empty() || !columnsValid_) {
            return Status::success();
        }
        if (!added && std::equal(result_.begin(), result_.end(), stored->begin())) {
            ++plan_.unchanged; // "05" for a 5: the same bytes
            return Status::success();
        }
        if (added) {
            addedLines_[*number] = line;
        }
        if (changed_) {
            tell(*number, added, *stored);
        }
        // Once anything is refused, nothing will be written: the records are no longer kept.
        if (plan_.refusals.empty()) {
            return builder_.add(*number, result_, *stored);
        }
        return Status::success();
    }

    // How many records the change may come to.
    void expect(std::size_t records) { builder_.expect(records); }

    // After the last row: records added after the file's end must leave no gap; the change, when
    // nothing was refused.
    Status finish() {
        refuseGaps(addedLines_, kind_, whole_, plan_);
        if (!plan_.refusals.empty()) {
            return Status::success();
        }
        plan_.added = std::int64_t(addedLines_.size());
        Result<Change> change = builder_.finish();
        if (!change) {
            return change.error();
        }
        plan_.change = std::move(*change);
        return Status::success();
    }

private:
    // The text cells of `changes_` as a spreadsheet means them: ="007" is the text 007 (and no
    // change when the record shows it); a text that looks like UTF-8 read as Windows-1252 is
    // refused (and taken out of the changes) unless the options accept it. Whether one was.
    bool takeTexts(std::span<const std::string_view> cells, std::int64_t line,
                   std::span<const std::uint8_t> stored) {
        bool misread = false;
        for (auto change = changes_.begin(); change != changes_.end();) {
            if (change->field->kind != FieldKind::Text) {
                ++change;
                continue;
            }
            if (std::optional<std::string> inner = textOfFormula(change->text)) {
                change->text = std::move(*inner);
                if (change->text == fieldText(*change->field, stored)) {
                    change = changes_.erase(change);
                    continue;
                }
            }
            const std::optional<std::string> original =
                options_.acceptMisread ? std::nullopt : misreadUtf8Original(change->text);
            if (!original) {
                ++change;
                continue;
            }
            const std::string shown = fieldText(*change->field, stored);
            CellRefusal refusal{line,
                                std::string(cells[recordColumn_]),
                                std::string(change->field->name),
                                readableExcerpt(change->text),
                                *original == shown
                                    ? "is \"" + readableExcerpt(*original) +
                                          "\" (what the record holds) with its UTF-8 bytes read "
                                          "as Windows-1252."
                                    : "looks like \"" + readableExcerpt(*original) +
                                          "\" with its UTF-8 bytes read as Windows-1252.",
                                true};
            refusal.misread = true;
            refusal.original = readableExcerpt(*original);
            plan_.refuse(std::move(refusal));
            misread = true;
            change = changes_.erase(change);
        }
        return misread;
    }

    // The record that a row is for; none (and the row refused) when the row has the wrong number
    // of cells, no valid record number, or a record an earlier row was for.
    std::optional<std::int32_t> recordOf(std::span<const std::string_view> cells,
                                         std::int64_t line) {
        const std::string_view recordText =
            cells.size() > recordColumn_ ? cells[recordColumn_] : std::string_view();
        if (cells.size() != columns_.size()) {
            plan_.refuse({line,
                          std::string(recordText),
                          {},
                          {},
                          "the row has " + std::to_string(cells.size()) +
                              " cells, the header row " + std::to_string(columns_.size()) + "."});
            return std::nullopt;
        }
        std::string why;
        const auto number = recordNumberOf(recordText, kind_, why);
        if (!number) {
            plan_.refuse({line, {}, "record", readableExcerpt(recordText), why, true});
            return std::nullopt;
        }
        std::uint64_t& word = seen_[std::size_t(*number) >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (std::size_t(*number) & 63);
        if (word & bit) {
            plan_.refuse({line,
                          std::string(recordText),
                          {},
                          {},
                          "an earlier row of this file is for the same record."});
            return std::nullopt;
        }
        word |= bit;
        return number;
    }

    // Tells `changed_` what a record that changes shows before and after.
    void tell(std::int32_t number, bool added, std::span<const std::uint8_t> stored) {
        RecordDifference difference{number, added, {}};
        for (const FieldSpec& field : fields_) {
            std::string before = fieldText(field, stored);
            std::string after = fieldText(field, result_);
            if (before != after) {
                difference.fields.push_back({&field, std::move(before), std::move(after)});
            }
        }
        changed_(difference);
    }

    ImportOptions options_;
    RecordKind kind_;
    std::span<const FieldSpec> fields_;
    const std::vector<const FieldSpec*>& columns_;
    std::size_t recordColumn_;
    bool columnsValid_;
    std::int64_t whole_;
    ImportPlan& plan_;
    const std::function<void(const RecordDifference&)>& changed_;
    ChangeBuilder builder_;
    CellComparer comparer_;
    std::vector<std::uint64_t> seen_;                 // a bit for each record a row was for
    std::map<std::int32_t, std::int64_t> addedLines_; // records after the last whole one
    std::vector<FieldChange> changes_;
    std::vector<std::uint8_t> result_;
};

// Reads the rows of an import on a thread of its own, a batch at a time, so that reading the
// CSV and planning its rows run side by side. A batch keeps its cells' text end to end.
class RowFeed {
public:
    struct Batch {
        CsvCells cells;                      // every cell of the batch, one after the other
        std::vector<std::string_view> views; // each cell's text in `cells`
        std::vector<std::size_t> rowEnds;    // where each row's cells end in `views`
        std::vector<std::int64_t> lines;     // the line on which each row begins
        std::int64_t bytesRead = 0;          // of the CSV, after the batch's last row

        // Rows compared with their records on the reading thread, when the planner was behind:
        // whether each row was (none when the batch was not), its record's bytes and the cells
        // that differ.
        std::vector<std::uint8_t> compared;
        std::vector<std::uint8_t> storedBytes;
        std::vector<std::uint32_t> differing;
        std::vector<std::size_t> differingEnds;

        std::size_t rows() const { return rowEnds.size(); }
        // Row `i`'s cells.
        std::span<const std::string_view> row(std::size_t i) const {
            const std::size_t first = i == 0 ? 0 : rowEnds[i - 1];
            return {views.data() + first, rowEnds[i] - first};
        }
        // Row `i` as compared, when it was.
        std::optional<ComparedRow> comparedRow(std::size_t i) const {
            if (compared.empty() || !compared[i]) {
                return std::nullopt;
            }
            const std::size_t width = storedBytes.size() / rows();
            const std::size_t first = i == 0 ? 0 : differingEnds[i - 1];
            return ComparedRow{{storedBytes.data() + i * width, width},
                               {differing.data() + first, differingEnds[i] - first}};
        }
    };

    RowFeed(CsvReader& csv, const RecordFile& file, RecordKind kind, const ImportHeader& header)
        : csv_(csv), kind_(kind), header_(header), comparer_(file, kind, header.columns) {
        for (Batch& batch : batches_) {
            free_.push_back(&batch);
        }
        thread_ = std::thread([this] { read(); });
    }
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;
    ~RowFeed() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The next batch of rows, null after the last; then the reader's status tells whether the
    // CSV was read to its end. Give each batch back before asking for the next.
    const Batch* next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !full_.empty() || finished_; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (full_.empty()) {
            return nullptr;
        }
        Batch* batch = full_.front();
        full_.pop_front();
        return batch;
    }

    void giveBack(const Batch* batch) {
        {
            const std::lock_guard lock(mutex_);
            free_.push_back(const_cast<Batch*>(batch));
        }
        changed_.notify_all();
    }

private:
    static constexpr std::size_t kRows = 1024;
    static constexpr std::size_t kBytes = std::size_t(256) << 10;

    // Fills `batch` with up to kRows rows; false when the CSV ended (or could not be read).
    bool fill(Batch& batch) {
        batch.cells.clear();
        batch.rowEnds.clear();
        batch.lines.clear();
        bool more = true;
        // A few hundred KiB of text at most, however long the rows.
        while (batch.rowEnds.size() < kRows && batch.cells.text.size() < kBytes &&
               (more = csv_.next(batch.cells))) {
            batch.rowEnds.push_back(batch.cells.spans.size());
            batch.lines.push_back(csv_.line());
        }
        batch.bytesRead = csv_.bytesRead();
        // The text is whole now: the views into it are made here, off the planning thread.
        batch.views.clear();
        for (const CsvCells::Span span : batch.cells.spans) {
            batch.views.emplace_back(batch.cells.text.data() + span.begin, span.end - span.begin);
        }
        return more;
    }

    // Compares the batch's rows with their records, as the planner would. A row that can not be
    // (the wrong number of cells, no valid record number, a record that can not be read) is
    // left to the planner, which refuses it or says why.
    void compareRows(Batch& batch) {
        const std::size_t rows = batch.rows();
        const std::size_t width = recordWidth(kind_);
        batch.compared.assign(rows, 0);
        batch.storedBytes.resize(rows * width);
        batch.differing.clear();
        batch.differingEnds.assign(rows, 0);
        std::string why;
        for (std::size_t i = 0; i < rows; ++i) {
            const std::span<const std::string_view> cells = batch.row(i);
            const auto number = cells.size() == header_.columns.size()
                                    ? recordNumberOf(cells[header_.recordColumn], kind_, why)
                                    : std::nullopt;
            if (number) {
                if (const auto stored = comparer_.stored(*number)) {
                    std::copy(stored->begin(), stored->end(),
                              batch.storedBytes.begin() + std::ptrdiff_t(i * width));
                    comparer_.compare(cells, stored->data(), [&](std::size_t cell) {
                        batch.differing.push_back(std::uint32_t(cell));
                    });
                    batch.compared[i] = 1;
                }
            }
            batch.differingEnds[i] = batch.differing.size();
        }
    }

    void read() {
        try {
            for (bool more = true; more;) {
                Batch* batch = nullptr;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [this] { return !free_.empty() || stopping_; });
                    if (stopping_) {
                        break;
                    }
                    batch = free_.front();
                    free_.pop_front();
                }
                more = fill(*batch);
                batch->compared.clear();
                bool behind = false;
                {
                    const std::lock_guard lock(mutex_);
                    behind = !full_.empty();
                }
                // While the planner has rows waiting, this thread takes some of its work.
                if (behind) {
                    compareRows(*batch);
                }
                {
                    const std::lock_guard lock(mutex_);
                    full_.push_back(batch);
                }
                changed_.notify_all();
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    CsvReader& csv_;
    RecordKind kind_;
    const ImportHeader& header_;
    CellComparer comparer_;
    std::array<Batch, 4> batches_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch*> free_;
    std::deque<Batch*> full_;
    bool stopping_ = false;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace

Result<ImportPlan> planImport(const RecordFile& file, RecordKind kind, CsvReader& csv,
                              std::int64_t csvSize, const Progress& progress,
                              const std::function<void(const RecordDifference&)>& changed,
                              const ImportOptions& options) {
    ImportPlan plan;
    plan.change.kind = kind;
    plan.change.action = "Import";
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::optional<ImportHeader> header = readHeader(csv, kind, plan);
    plan.format = csv.format();
    if (!header) {
        return plan;
    }
    plan.format = csv.format();
    RowPlanner rows(file, kind, *header, wholeRecords(kind, *sized), plan, changed, options);
    // Mostly a record of the file for each row, and a row takes at least two bytes.
    const std::int64_t whole = wholeRecords(kind, *sized);
    rows.expect(std::size_t(csvSize > 0 ? std::min(whole, csvSize / 2) : whole));
    std::int64_t nextReport = 0;
    {
        RowFeed feed(csv, file, kind, *header);
        while (const RowFeed::Batch* batch = feed.next()) {
            if (progress && batch->bytesRead >= nextReport) {
                nextReport = batch->bytesRead + std::int64_t(kBlockBytes);
                if (!progress(batch->bytesRead, csvSize)) {
                    plan.cancelled = true;
                    return plan;
                }
            }
            for (std::size_t i = 0; i < batch->rows(); ++i) {
                const std::span<const std::string_view> cells = batch->row(i);
                if (std::all_of(cells.begin(), cells.end(),
                                [](std::string_view cell) { return cell.empty(); }) &&
                    (header->columns.size() > 1 || cells.size() == 1)) {
                    continue; // an empty line, or a row of empty cells that spreadsheets write
                }
                ++plan.rows;
                const std::optional<ComparedRow> compared = batch->comparedRow(i);
                if (Status status =
                        rows.take(cells, batch->lines[i], compared ? &*compared : nullptr);
                    !status) {
                    return status;
                }
            }
            feed.giveBack(batch);
        }
    }
    if (!csv.status()) {
        plan.refuse({0, {}, {}, {}, csv.status().message()});
        return plan;
    }
    if (Status status = rows.finish(); !status) {
        return status;
    }
    return plan;
}

} // namespace velmaro::exchange
