#include "cli/command.h"

#include "records/numbers.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "settings/settings.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>

namespace velmaro::cli {

namespace {

GlobalOptions tool;

std::string replaced(std::string text, std::string_view token, std::string_view by) {
    for (std::size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += by.size()) {
        text.replace(at, token.size(), by);
    }
    return text;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void setGlobalOptions(const GlobalOptions& options) {
    tool = options;
}

const GlobalOptions& globalOptions() {
    return tool;
}

std::string withHint(std::string start, std::string_view name,
                     std::span<const std::string_view> candidates) {
    const std::vector<std::string_view> near = nearestNames(name, candidates);
    return std::move(start) + (near.empty() ? std::string(".") : didYouMean(near));
}

std::optional<std::string> quoteInPath(const std::string& path, std::string_view what) {
    const std::size_t quote = path.find('"');
    if (!platform::conventions().windows || quote == std::string::npos) {
        return std::nullopt;
    }
    // What was meant ends before the quote; cmd took the backslash in front of it for an escape.
    std::string meant = path.substr(0, quote);
    while (!meant.empty() && meant.back() == '\\') {
        meant.pop_back();
    }
    const std::string option(what);
    return option + " \"" + readableExcerpt(path) +
           "\" holds a double quote, which no Windows path can hold: in cmd, a backslash just "
           "before the closing quote (\"...\\\") keeps the quote in the name, and the rest of the "
           "line with it. Write the directory without its last backslash (" +
           option + " \"" + meant + "\") or end it with two (" + option + " \"" + meant +
           "\\\\\").";
}

std::string helpText(const char* text) {
    const platform::Conventions& system = platform::conventions();
    std::string out = text;
    out = replaced(std::move(out), "{HISTORY}", system.historyDirectory);
    out = replaced(std::move(out), "{SETTINGS}", system.settingsFile);
    out = replaced(std::move(out), "{NULL}", system.nullDevice);
    out = replaced(std::move(out), "{DIR}", system.exampleDirectory);
    out = replaced(
        std::move(out), "{CSVDEFAULTS}",
        system.windows
            ? "\n\nThis Windows build writes a CSV for Excel unless --plain is given: with\n"
              "the byte-order mark of --bom (without it Excel reads the names' accented\n"
              "letters wrongly when the file is opened by a double click), the list\n"
              "separator of Windows' regional settings between the cells (so that a\n"
              "double click puts every field in a column of its own), and --keep-text\n"
              "(so that Excel keeps names like \"007\" and the dates as they are)."
            : "");
    out = replaced(
        std::move(out), "{WINDOWSHELP}",
        system.windows
            ? "  /?, -?     the same as --help\n"
              "In cmd, end a quoted directory without a backslash: --dir \"C:\\Games\\V2\"\n"
              "(a backslash before the closing quote makes it part of the name).\n"
            : "");
    return out;
}

TerminalProgress::TerminalProgress(std::string what, std::string unit, bool bytes, bool allowed)
    : enabled_(allowed && !tool.quiet && platform::standardErrorIsTerminal()) {
    restart(std::move(what), std::move(unit), bytes);
}

TerminalProgress::~TerminalProgress() {
    finish();
}

void TerminalProgress::restart(std::string what, std::string unit, bool bytes) {
    finish();
    what_ = std::move(what);
    unit_ = std::move(unit);
    bytes_ = bytes;
    startNs_ = nowNs();
    lastDrawNs_ = 0;
}

bool TerminalProgress::report(std::int64_t done, std::int64_t total) {
    if (!enabled_) {
        return true;
    }
    constexpr std::int64_t kSecond = 1'000'000'000;
    const std::int64_t now = nowNs();
    const std::int64_t elapsed = now - startNs_;
    if (elapsed < kSecond || now - lastDrawNs_ < kSecond / 5) {
        return true;
    }
    lastDrawNs_ = now;
    const std::int64_t shownDone = bytes_ ? done / 1024 : done;
    const std::int64_t shownTotal = bytes_ ? (total + 1023) / 1024 : total;
    std::string line = what_ + ": ";
    if (total > 0) {
        const std::int64_t percent = std::min<std::int64_t>(100, done * 100 / total);
        line += std::to_string(percent) + " % (" + groupedDecimal(std::uint64_t(shownDone)) +
                " of " + groupedDecimal(std::uint64_t(shownTotal)) + " " + unit_ + ")";
        if (done > 0 && done < total) {
            const double left = double(elapsed) * double(total - done) / double(done) / 1e9;
            const auto seconds = std::int64_t(left + 0.5);
            line += seconds >= 120 ? ", " + std::to_string((seconds + 30) / 60) + " min left"
                                   : ", " + std::to_string(seconds) + " s left";
        }
    } else {
        line += groupedDecimal(std::uint64_t(shownDone)) + " " + unit_;
    }
    // The line is written over the last one; a shorter one is padded so that nothing is left.
    const std::size_t length = line.size();
    if (length < width_) {
        line.append(width_ - length, ' ');
    }
    width_ = std::max(width_, length);
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
    return true;
}

ProgressCallback TerminalProgress::callback() {
    if (!enabled_) {
        return {};
    }
    return [this](std::int64_t done, std::int64_t total) { return report(done, total); };
}

void TerminalProgress::finish() {
    if (shown_) {
        std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
        std::fflush(stderr);
    }
    shown_ = false;
    width_ = 0;
}

// The hint names the command only when there is one: "Try 'velmaro-cli diff --help'." or, for an
// empty command, "Try 'velmaro-cli --help'.". The view is copied into a string because %s needs a
// terminating NUL, which a string_view does not promise.
int usage(const std::string& message, std::string_view command) {
    std::fprintf(stderr, "velmaro-cli: %s\nTry 'velmaro-cli %s%s--help'.\n", message.c_str(),
                 std::string(command).c_str(), command.empty() ? "" : " ");
    return kUsage;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kRefused;
}

int refuseChange(const Status& status) {
    if (status.kind() == FailureKind::Conflict) {
        return refuse(status.message() +
                      " Nothing was written: run the command again to change the records as "
                      "they are now.");
    }
    return refuse(status.message());
}

int help(const char* text) {
    std::fputs(helpText(text).c_str(), stdout);
    return kDone;
}

std::optional<std::string> parse(const std::vector<std::string>& args,
                                 std::span<const std::string_view> valued,
                                 std::span<const std::string_view> flags, Arguments& out) {
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            out.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
            if (equals != std::string::npos) {
                out.options.emplace_back(name, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                out.options.emplace_back(name, args[++i]);
            } else {
                return "the option " + name + " needs a value.";
            }
        } else if (equals == std::string::npos &&
                   std::find(flags.begin(), flags.end(), name) != flags.end()) {
            out.options.emplace_back(name, "");
        } else {
            std::vector<std::string_view> known(valued.begin(), valued.end());
            known.insert(known.end(), flags.begin(), flags.end());
            known.insert(known.end(), {"--help", "--dir", "--quiet"});
            return withHint("unknown option " + readableExcerpt(arg), name, known);
        }
    }
    return std::nullopt;
}

std::optional<RecordKind> kindNamed(std::string_view name) {
    if (name == "players") {
        return RecordKind::Player;
    }
    if (name == "teams") {
        return RecordKind::Team;
    }
    return std::nullopt;
}

// The caller must have checked that word `index` exists, since it is read without a bounds check.
std::optional<RecordKind> kindArgument(const Arguments& arguments, std::size_t index,
                                       std::string_view command) {
    const std::optional<RecordKind> kind = kindNamed(arguments.words[index]);
    if (!kind) {
        usage("\"" + arguments.words[index] + "\" is neither players nor teams.", command);
    }
    return kind;
}

std::optional<std::int32_t> recordNumberArgument(const std::string& text, RecordKind kind) {
    // Ten digits at most keep std::stoll from overflowing: the largest, 9999999999, fits a long
    // long. The digit test also shuts out signs and spaces, which stoll would accept.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long long value = std::stoll(text);
    // Compared while still a long long, before the narrowing to 32 bits could change the value.
    if (value > largestRecordNumber(kind)) {
        return std::nullopt;
    }
    return std::int32_t(value);
}

std::string notARecordNumber(const std::string& text, RecordKind kind) {
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        return "\"" + text + "\" has no place in " + dataFileName(kind) +
               ": the largest record number is " +
               decimal(std::uint64_t(largestRecordNumber(kind))) + ".";
    }
    return "\"" + readableText(text) + "\" is not a record number.";
}

namespace {

std::string settingsFilePath() {
    return settings::settingsFilePath(false);
}

} // namespace

Result<std::string> dataDirectory(const std::optional<std::string>& dirOption) {
    if (dirOption) {
        std::string directory = *dirOption;
        if (!platform::isPathSeparator(directory.back())) {
            directory.push_back(platform::pathSeparator());
        }
        return directory;
    }
    const std::string settingsPath = settingsFilePath();
    if (!platform::pathInfo(settingsPath)) {
        return Status::failure("No data directory is remembered (" + settingsPath +
                               " does not exist): give one with --dir DIR.");
    }
    RecordFile file;
    // Failing to read the settings and finding no directory in them are kept apart: the first
    // passes on its own error, the second tells the user how to give a directory.
    const Result<std::string> directory = settings::readDirectory(file, settingsPath);
    if (!directory) {
        return directory.error();
    }
    if (directory->empty()) {
        return Status::failure("No data directory is remembered in " + settingsPath +
                               ": give one with --dir DIR, or choose one in the editor with "
                               "File, Set Path.");
    }
    return *directory;
}

HistoryOptions historyOptions() {
    HistoryOptions options;
    options.limit = settings::historyLimit(options.limit);
    return options;
}

bool fileExists(const std::string& path) {
    return platform::pathInfo(path).has_value();
}

Result<std::unique_ptr<DataFile>> openDataFile(const std::string& directory, RecordKind kind,
                                               Use use) {
    const std::string path = directory + dataFileName(kind);
    if (!platform::pathInfo(path) && platform::lastError().notFound()) {
        return Status::failure(std::string(dataFileName(kind)) + " was not found in " + directory +
                               ".");
    }
    RecoveryOutcome recovered;
    DataFile::Options options;
    options.history = historyOptions();
    if (use == Use::Read) {
        options.mode = OpenMode::ReadOnly;
    }
    Result<std::unique_ptr<DataFile>> data = DataFile::open(path, kind, options, &recovered);
    for (const std::string& warning : recovered.warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    if (!recovered.message.empty()) {
        std::fprintf(stderr, "%s\n", recovered.message.c_str());
    }
    return data;
}

Result<std::unique_ptr<DataFile>> openDataFile(const std::optional<std::string>& dirOption,
                                               RecordKind kind, Use use) {
    const Result<std::string> directory = dataDirectory(dirOption);
    if (!directory) {
        return directory.error();
    }
    return openDataFile(*directory, kind, use);
}

std::optional<exchange::CsvEncoding> encodingNamed(const std::string& name) {
    const std::string lowered = lowerAsciiText(name);
    if (lowered == "utf-8" || lowered == "utf8") {
        return exchange::CsvEncoding::Utf8;
    }
    if (lowered == "utf-16" || lowered == "utf16") {
        return exchange::CsvEncoding::Utf16LE;
    }
    if (lowered == "cp1252" || lowered == "windows-1252") {
        return exchange::CsvEncoding::Windows1252;
    }
    return std::nullopt;
}

char separatorNamed(const std::string& name) {
    if (name == "," || name == ";") {
        return name[0];
    }
    if (name == "\t" || name == "\\t" || lowerAsciiText(name) == "tab") {
        return '\t';
    }
    return 0;
}

Status writeWithHistory(DataFile& data, const Change& change, const ProgressCallback& progress) {
    DataFile::ApplyOptions options;
    options.progress = progress;
    const Status status = data.apply(change, options);
    for (const std::string& warning : data.takeWarnings()) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    return status;
}

Status writeAll(platform::FileHandle fd, std::string_view text, const std::string& name) {
    if (!platform::writeAll(fd, text.data(), text.size())) {
        return Status::failure("Could not write " + name + ": " +
                               platform::reason(platform::lastError()));
    }
    return Status::success();
}

std::string quotedText(std::string_view text) {
    return "\"" + readableText(text) + "\"";
}

std::string localTime(std::int64_t timeMs) {
    const std::time_t seconds = std::time_t(timeMs / 1000);
    std::tm parts{};
    char text[32] = "?";
    if (platform::localTime(seconds, parts)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

std::string shownValue(const FieldSpec& field, const std::string& text) {
    return field.kind == FieldKind::Text ? quotedText(text) : text;
}

void printDifference(const RecordDifference& difference) {
    std::string line = "record " + decimal(std::uint64_t(difference.number));
    line += difference.added ? " (added):" : ":";
    bool first = true;
    for (const exchange::FieldDifference& field : difference.fields) {
        line += first ? " " : ", ";
        first = false;
        line += std::string(field.field->name) + " " + shownValue(*field.field, field.before) +
                " -> " + shownValue(*field.field, field.after);
    }
    line.push_back('\n');
    std::fputs(line.c_str(), stdout);
}

void printPlanPreview(const exchange::BulkPlan& plan) {
    for (const exchange::PlannedRecord& record : plan.preview) {
        RecordDifference difference{record.number, false, {}};
        for (const exchange::ValueChange& field : record.fields) {
            difference.fields.push_back({field.field, field.before, field.after});
        }
        printDifference(difference);
    }
    if (const std::int64_t more = plan.changing - std::int64_t(plan.preview.size()); more > 0) {
        std::printf("... and %s record%s more.\n", decimal(std::uint64_t(more)).c_str(),
                    more == 1 ? "" : "s");
    }
}

Status readRecordBytes(const RecordFile& file, RecordKind kind, std::int32_t number, bool allowNext,
                       std::vector<std::uint8_t>& bytes, bool& added) {
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t whole = wholeRecords(kind, *sized);
    added = number >= whole;
    if (number > whole || (number == whole && !allowNext)) {
        const std::string holds = whole == 0   ? " holds no whole record"
                                  : whole == 1 ? " holds 1 whole record (0)"
                                               : " holds " + decimal(std::uint64_t(whole)) +
                                                     " whole records (0 to " +
                                                     decimal(std::uint64_t(whole - 1)) + ")";
        return Status::failure(file.path() + holds + "; record " + decimal(std::uint64_t(number)) +
                               (allowNext ? " would leave a gap (the next that can be added is " +
                                                decimal(std::uint64_t(whole)) + ")."
                                          : " is not one of them."));
    }
    bytes.assign(recordWidth(kind), 0);
    const Result<std::size_t> got =
        file.readAt(recordOffset(kind, number), bytes.data(), bytes.size());
    return got ? Status::success() : got.error();
}

Result<std::vector<HistoryOfFile>> historiesIn(const std::string& directory) {
    std::vector<HistoryOfFile> histories;
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string path = directory + dataFileName(kind);
        Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(path, historyOptions());
        if (!journal) {
            return journal.error();
        }
        histories.push_back({kind, path, std::move(*journal)});
    }
    return histories;
}

int runCommand(const Command& command, const std::vector<std::string>& args,
               const std::optional<std::string>& dir) {
    Arguments a;
    // A parse error wins over help, so "--help" beside an unknown option still ends as a usage
    // error. Help in turn comes before run, so a command need not have its words complete to
    // explain itself.
    if (auto error = parse(args, command.valued, command.flags, a)) {
        return usage(*error, command.name);
    }
    if (a.help) {
        return help(command.help);
    }
    return command.run(a, dir);
}

} // namespace velmaro::cli
