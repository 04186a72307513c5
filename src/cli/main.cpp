// velmaro-cli: export, import, show, set and find records of the game's data files from the
// command line, with the same field rules and the same write route as the editor's screens.

#include "cli/csv.h"
#include "cli/transfer.h"
#include "platform/platform.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "records/journal.h"
#include "records/layout.h"
#include "records/numbers.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "records/scanner.h"
#include "records/writeroute.h"
#include "settings/settings.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmaro::cli {
namespace {

enum ExitStatus { kDone = 0, kRefused = 1, kUsage = 2 };

constexpr const char* kToolHelp = R"(Usage: velmaro-cli [--dir DIR] COMMAND ...

Reads and changes the player file players.db1 and the team file tmdata.db1 of
Velmaro 2 with the same rules as the editor's screens.

Commands:
  export players|teams [--format csv|json] [--output FILE] [--bom]
  import players|teams FILE [--dry-run]
  show   players|teams N [--format text|json]
  set    players|teams N FIELD=VALUE ...
  find   players|teams TEXT
  find   players|teams --number N
  history [--limit N]
  undo [ID] [--force]

Options:
  --dir DIR   the directory holding players.db1 and tmdata.db1; without it, the
              directory the editor remembers (~/.config/re2vada.ini)
  --help      this text; COMMAND --help tells more about a command

Exit status: 0 done, 1 refused (a bad value, a missing or unreadable file, a
failure to read or write; one message per problem on standard error), 2 wrong
usage.
)";

constexpr const char* kExportHelp =
    R"(Usage: velmaro-cli [--dir DIR] export players|teams [--format csv|json] [--output FILE] [--bom]

Writes every whole record of players.db1 or tmdata.db1, to standard output or
to FILE. A regular or new FILE is written whole under another name first, then
put in FILE's place; a symbolic link is followed to the file it names; a pipe
or a character device (/dev/null) is written into directly.

CSV (the default): RFC 4180, UTF-8, lines ending in CR LF, a header row. The
first column is `record` (the record number), then one column per field that a
screen shows, named by its control (firstname, caps, Ability, goaltick, ...).
Values are what the screen shows: texts up to the first NUL byte, numbers in
decimal, check boxes 1 ticked, 0 clear, 2 greyed.
  --bom   put a UTF-8 byte-order mark in front, so that Excel reads the
          characters beyond ASCII correctly when the file is opened by a
          double click (LibreOffice Calc reads the file either way).

JSON: an array of objects with the same keys; texts are strings, every other
value is a number.
)";

constexpr const char* kImportHelp =
    R"(Usage: velmaro-cli [--dir DIR] import players|teams FILE [--dry-run]

Reads a CSV file (FILE, or - for standard input) with a `record` column and any
of the field columns that export writes, and changes the records whose values
differ, as Save Changes on a screen would change them. A byte-order mark at the
start is skipped.

Every row is checked first. If any cell can not be stored (a skill of 256,
letters in a number, a character the game's files can not hold, a text longer
than its field), a column is unknown, or a record number is missing, invalid,
repeated or would leave a gap, nothing is written and every problem is
reported: line, record, column, value and reason. A row equal to what its record
shows writes nothing. A row for the first record after the last whole record
adds that record (and the next row may add the one after it); a record further
on is refused.

All changed records are written as one change: all of them or none.
  --dry-run   list what would change and write nothing.
)";

constexpr const char* kShowHelp =
    R"(Usage: velmaro-cli [--dir DIR] show players|teams N [--format text|json]

Shows record N (a whole record of the file): every field the screen shows, one
per line as `name value` (text), or as one JSON object with the export's keys.
)";

constexpr const char* kSetHelp =
    R"(Usage: velmaro-cli [--dir DIR] set players|teams N FIELD=VALUE ...

Changes fields of record N as the screen's Save Changes would, in one write.
FIELD is a column name of export (caps, firstname, goaltick, ...). Every value
is checked first; if one can not be stored (a text longer than its field is
refused, not cut) nothing is written and each problem is reported. N may be the
first record after the last whole record (the record is added then), not a
record further on.
)";

constexpr const char* kFindHelp = R"(Usage: velmaro-cli [--dir DIR] find players|teams TEXT
       velmaro-cli [--dir DIR] find players|teams --number N

Prints, one per line, every record number that the screen's search finds when
it is used again and again from record 0 to the end of the file.

TEXT: a record is found when one of the fields the text search compares begins
with TEXT, letters compared without regard to case (players: club, first name,
last name, nationality; teams: long and short name). The stored bytes after a
name take part, so a text longer than the name never finds it; an empty TEXT
finds every record. Use -- before a TEXT that begins with a dash.

--number N: the record numbered N (05 finds 5), also the first number after the
last whole record, as the screen's number search finds it; a number with a
fraction or below 0 finds nothing; a text that is no number is refused.

Finding nothing is no failure: nothing is printed and the exit status is 0.
)";

constexpr const char* kHistoryHelp = R"(Usage: velmaro-cli [--dir DIR] history [--limit N]

Lists the changes made to players.db1 and tmdata.db1 of the data directory, by
the editor or by this tool, newest first (at most N of them): id, time, file,
what was done, and for every record the fields that changed, old -> new.
The history is kept in $XDG_DATA_HOME/velmaro-editor (else
~/.local/share/velmaro-editor), never in the game's directory.
)";

constexpr const char* kUndoHelp = R"(Usage: velmaro-cli [--dir DIR] undo [ID] [--force]

Undoes change ID of the history (see history), or the newest change of either
data file when no ID is given, by writing back the bytes every record held
before it. Each file has its own ids: when both files have a change ID, give
players:ID or teams:ID. The undo is itself a change of the history, which can
be undone in turn.

Refused (nothing is written, exit status 1) when a record has been changed
since; --force undoes the change all the same.
)";

int usage(const std::string& message, std::string_view command = {}) {
    std::fprintf(stderr, "velmaro-cli: %s\nTry 'velmaro-cli %s%s--help'.\n", message.c_str(),
                 std::string(command).c_str(), command.empty() ? "" : " ");
    return kUsage;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kRefused;
}

int help(const char* text) {
    std::fputs(text, stdout);
    return kDone;
}

// Arguments after the command: options with their values, and the other words in order.
struct Arguments {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> options;
    bool help = false;

    std::optional<std::string> option(std::string_view name) const {
        std::optional<std::string> value;
        for (const auto& [key, v] : options) {
            if (key == name) {
                value = v;
            }
        }
        return value;
    }
    bool flag(std::string_view name) const { return option(name).has_value(); }
};

// Splits `args`; `valued` lists the options that take a value, `flags` those that do not.
// Gives an error message for an unknown option or a missing value.
std::optional<std::string> parse(const std::vector<std::string>& args,
                                 std::initializer_list<std::string_view> valued,
                                 std::initializer_list<std::string_view> flags, Arguments& out) {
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
            return "unknown option " + arg + ".";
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

// The record number in a command's argument: decimal digits only.
std::optional<std::int32_t> recordNumberArgument(const std::string& text, RecordKind kind) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long long value = std::stoll(text);
    if (value > largestRecordNumber(kind)) {
        return std::nullopt;
    }
    return std::int32_t(value);
}

std::string settingsFilePath() {
    return settings::settingsFilePath(false);
}

// Where the data files are: DIR of --dir (a separator is put after it when it has none), or the
// directory the editor remembers, to which the file name is joined as the editor joins it.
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

bool fileExists(const std::string& path) {
    return platform::pathInfo(path).has_value();
}

// Opens the data file of `kind` in `directory`; a missing file is reported, never created. An
// unfinished change that the history holds (a crash, a kill during an import) is put back first.
Result<std::unique_ptr<DataFile>> openDataFile(const std::string& directory, RecordKind kind) {
    const std::string path = directory + dataFileName(kind);
    if (!platform::pathInfo(path) && platform::lastError().notFound()) {
        return Status::failure(std::string(dataFileName(kind)) + " was not found in " + directory +
                               ".");
    }
    RecoveryOutcome recovered;
    Result<std::unique_ptr<DataFile>> data = DataFile::open(path, kind, {}, &recovered);
    for (const std::string& warning : recovered.warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    if (!recovered.message.empty()) {
        std::fprintf(stderr, "%s\n", recovered.message.c_str());
    }
    return data;
}

// Writes a change, kept in the save history first so that it can be undone and, when cut off, is
// put back at the next open.
Status writeWithHistory(DataFile& data, const Change& change) {
    const Status status = data.apply(change);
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

class FdOutput : public Output {
public:
    FdOutput(platform::FileHandle fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    Status write(std::string_view text) override { return writeAll(fd_, text, name_); }

private:
    platform::FileHandle fd_;
    std::string name_;
};

std::string quotedText(std::string_view text) {
    return "\"" + readableText(text) + "\"";
}

std::string shownValue(const FieldSpec& field, const std::string& text) {
    return field.kind == FieldKind::Text ? quotedText(text) : text;
}

// --- export -----------------------------------------------------------------------------------

int exportCommand(const std::vector<std::string>& args, const std::optional<std::string>& dir) {
    Arguments a;
    if (auto error = parse(args, {"--format", "--output"}, {"--bom"}, a)) {
        return usage(*error, "export");
    }
    if (a.help) {
        return help(kExportHelp);
    }
    if (a.words.size() != 1) {
        return usage("export needs players or teams, and nothing else.", "export");
    }
    const auto kind = kindNamed(a.words[0]);
    if (!kind) {
        return usage("\"" + a.words[0] + "\" is neither players nor teams.", "export");
    }
    ExportOptions options;
    const std::string format = a.option("--format").value_or("csv");
    if (format == "json") {
        options.format = Format::Json;
    } else if (format != "csv") {
        return usage("the format \"" + format + "\" is neither csv nor json.", "export");
    }
    options.byteOrderMark = a.flag("--bom");
    if (options.byteOrderMark && options.format == Format::Json) {
        return usage("--bom is for CSV only; JSON is written without one.", "export");
    }
    const auto output = a.option("--output");
    if (output && output->empty()) {
        return usage("--output needs a file name.", "export");
    }

    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, *kind);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    if (!output) {
        FdOutput out(platform::standardOutput(), "standard output");
        const Result<ExportOutcome> done = exportRecords(file, *kind, options, out);
        return done ? kDone : refuse(done.error().message());
    }

    const std::string dataFiles[] = {*directory + dataFileName(RecordKind::Player),
                                     *directory + dataFileName(RecordKind::Team)};
    const Result<ExportOutcome> done = exportToFile(file, *kind, options, *output, dataFiles);
    if (!done) {
        return refuse(done.error().message());
    }
    return kDone;
}

// --- import -----------------------------------------------------------------------------------

void printDifference(const RecordDifference& difference) {
    std::string line = "record " + decimal(std::uint64_t(difference.number));
    line += difference.added ? " (added):" : ":";
    bool first = true;
    for (const FieldDifference& field : difference.fields) {
        line += first ? " " : ", ";
        first = false;
        line += std::string(field.field->name) + " " + shownValue(*field.field, field.before) +
                " -> " + shownValue(*field.field, field.after);
    }
    line.push_back('\n');
    std::fputs(line.c_str(), stdout);
}

int importCommand(const std::vector<std::string>& args, const std::optional<std::string>& dir) {
    Arguments a;
    if (auto error = parse(args, {}, {"--dry-run"}, a)) {
        return usage(*error, "import");
    }
    if (a.help) {
        return help(kImportHelp);
    }
    if (a.words.size() != 2) {
        return usage("import needs players or teams and a CSV file.", "import");
    }
    const auto kind = kindNamed(a.words[0]);
    if (!kind) {
        return usage("\"" + a.words[0] + "\" is neither players nor teams.", "import");
    }
    const std::string& csvPath = a.words[1];
    const bool dryRun = a.flag("--dry-run");

    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    std::FILE* stream = csvPath == "-" ? stdin : platform::openStream(csvPath, "rb");
    if (!stream) {
        return refuse("Could not open " + csvPath + ": " + platform::reason(platform::lastError()));
    }
    const std::string csvName = csvPath == "-" ? "standard input" : csvPath;
    struct Closer {
        std::FILE* stream;
        ~Closer() {
            if (stream != stdin) {
                std::fclose(stream);
            }
        }
    } closer{stream};

    Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, *kind);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    CsvReader csv(stream, csvName);
    std::function<void(const RecordDifference&)> listChange;
    if (dryRun) {
        listChange = printDifference;
    }
    const Result<ImportPlan> planned = planImport(file, *kind, csv, 0, {}, listChange);
    if (!planned) {
        return refuse(planned.error().message() + " Nothing was written.");
    }
    const ImportPlan& plan = *planned;
    if (!plan.refusals.empty()) {
        for (const CellRefusal& refusal : plan.refusals) {
            std::fprintf(stderr, "%s\n", refusal.message(csvName).c_str());
        }
        std::fprintf(stderr, "%zu problem%s found; nothing was written to %s.\n",
                     plan.refusals.size(), plan.refusals.size() == 1 ? "" : "s",
                     file.path().c_str());
        return kRefused;
    }
    const std::size_t changed = plan.change.writes.size();
    const std::int64_t whole = wholeRecords(*kind, file.size().has_value() ? *file.size() : 0);
    std::size_t added = 0;
    for (const RecordWrite& write : plan.change.writes) {
        added += write.number >= whole ? 1 : 0;
    }
    const std::string counts = std::to_string(changed) + " record" + (changed == 1 ? "" : "s") +
                               " changed" +
                               (added ? " (" + std::to_string(added) + " added)" : "") + ", " +
                               std::to_string(plan.unchanged) + " unchanged";
    if (dryRun) {
        std::printf("Dry run: %s would change, %s; nothing was written.\n",
                    (std::to_string(changed) + " record" + (changed == 1 ? "" : "s")).c_str(),
                    (std::to_string(plan.unchanged) + " unchanged").c_str());
        return kDone;
    }
    if (changed == 0) {
        std::printf("No record differs from %s (%lld rows); nothing was written.\n",
                    csvName.c_str(), static_cast<long long>(plan.rows));
        return kDone;
    }
    if (Status status = writeWithHistory(**data, plan.change); !status) {
        return refuse(status.message());
    }
    std::printf("Imported into %s: %s.\n", file.path().c_str(), counts.c_str());
    return kDone;
}

// --- show and set -----------------------------------------------------------------------------

// Reads record `number`, which must be whole unless `allowNext` and it is the next one.
Status readRecordBytes(const RecordFile& file, RecordKind kind, std::int32_t number, bool allowNext,
                       std::vector<std::uint8_t>& bytes, bool& added) {
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t whole = wholeRecords(kind, *sized);
    added = number >= whole;
    if (number > whole || (number == whole && !allowNext)) {
        return Status::failure(file.path() + " holds " + decimal(std::uint64_t(whole)) +
                               " whole records (0 to " +
                               (whole ? decimal(std::uint64_t(whole - 1)) : std::string("none")) +
                               "); record " + decimal(std::uint64_t(number)) +
                               (allowNext ? " would leave a gap (the next that can be added is " +
                                                decimal(std::uint64_t(whole)) + ")."
                                          : " is not one of them."));
    }
    bytes.assign(recordWidth(kind), 0);
    const Result<std::size_t> got =
        file.readAt(recordOffset(kind, number), bytes.data(), bytes.size());
    return got ? Status::success() : got.error();
}

int showCommand(const std::vector<std::string>& args, const std::optional<std::string>& dir) {
    Arguments a;
    if (auto error = parse(args, {"--format"}, {}, a)) {
        return usage(*error, "show");
    }
    if (a.help) {
        return help(kShowHelp);
    }
    if (a.words.size() != 2) {
        return usage("show needs players or teams and a record number.", "show");
    }
    const auto kind = kindNamed(a.words[0]);
    if (!kind) {
        return usage("\"" + a.words[0] + "\" is neither players nor teams.", "show");
    }
    const std::string format = a.option("--format").value_or("text");
    if (format != "text" && format != "json") {
        return usage("the format \"" + format + "\" is neither text nor json.", "show");
    }
    const auto number = recordNumberArgument(a.words[1], *kind);
    if (!number) {
        return refuse("\"" + readableText(a.words[1]) + "\" is not a record number.");
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, *kind);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    std::vector<std::uint8_t> record;
    bool added = false;
    if (Status status = readRecordBytes(file, *kind, *number, false, record, added); !status) {
        return refuse(status.message());
    }
    std::string out;
    if (format == "json") {
        appendJsonRecord(out, *kind, *number, record);
        out.push_back('\n');
    } else {
        out = "record         " + decimal(std::uint64_t(*number)) + "\n";
        for (const FieldSpec& field : fieldsOf(*kind)) {
            std::string name(field.name);
            name.resize(std::max<std::size_t>(name.size() + 1, 15), ' ');
            out += name + fieldText(field, record) + "\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return kDone;
}

int setCommand(const std::vector<std::string>& args, const std::optional<std::string>& dir) {
    Arguments a;
    if (auto error = parse(args, {}, {}, a)) {
        return usage(*error, "set");
    }
    if (a.help) {
        return help(kSetHelp);
    }
    if (a.words.size() < 3) {
        return usage("set needs players or teams, a record number and FIELD=VALUE.", "set");
    }
    const auto kind = kindNamed(a.words[0]);
    if (!kind) {
        return usage("\"" + a.words[0] + "\" is neither players nor teams.", "set");
    }
    std::vector<std::pair<std::string, std::string>> assignments;
    for (std::size_t i = 2; i < a.words.size(); ++i) {
        const std::size_t equals = a.words[i].find('=');
        if (equals == std::string::npos) {
            return usage("\"" + a.words[i] + "\" is not FIELD=VALUE.", "set");
        }
        assignments.emplace_back(a.words[i].substr(0, equals), a.words[i].substr(equals + 1));
    }
    const auto number = recordNumberArgument(a.words[1], *kind);
    if (!number) {
        return refuse("\"" + readableText(a.words[1]) + "\" is not a record number.");
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, *kind);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    const std::string where = file.path() + ", record " + decimal(std::uint64_t(*number));

    std::vector<std::string> problems;
    std::vector<FieldChange> changes;
    for (const auto& [name, value] : assignments) {
        const FieldSpec* field = findField(*kind, name);
        if (!field) {
            problems.push_back(where + ": there is no field named " + quotedText(name) + ".");
            continue;
        }
        for (const FieldChange& earlier : changes) {
            if (earlier.field == field) {
                problems.push_back(where + ", field " + name + ": it is given more than once.");
            }
        }
        changes.push_back({field, value});
    }
    std::vector<std::uint8_t> stored;
    bool added = false;
    if (Status status = readRecordBytes(file, *kind, *number, true, stored, added); !status) {
        problems.push_back(status.message());
    }
    std::vector<std::uint8_t> record = stored;
    if (!stored.empty()) {
        for (const FieldRefusal& refusal :
             applyFieldTexts(fieldsOf(*kind), stored, changes, record, LongText::Refuse)) {
            problems.push_back(where + ", field " + std::string(refusal.field->name) + ": \"" +
                               refusal.value + "\" " + refusal.reason);
        }
    }
    if (!problems.empty()) {
        for (const std::string& problem : problems) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        }
        std::fprintf(stderr, "Nothing was written.\n");
        return kRefused;
    }
    if (!added && record == stored) {
        std::printf("Record %d already holds these values; nothing was written.\n", *number);
        return kDone;
    }
    Change change;
    change.kind = *kind;
    change.action = "Set";
    change.writes.push_back(RecordWrite{*number, record, stored});
    if (Status status = writeWithHistory(**data, change); !status) {
        return refuse(status.message());
    }
    RecordDifference difference{*number, added, {}};
    for (const FieldSpec& field : fieldsOf(*kind)) {
        const std::string before = fieldText(field, stored);
        const std::string after = fieldText(field, record);
        if (before != after) {
            difference.fields.push_back({&field, before, after});
        }
    }
    printDifference(difference);
    return kDone;
}

// --- find -------------------------------------------------------------------------------------

int findCommand(const std::vector<std::string>& args, const std::optional<std::string>& dir) {
    Arguments a;
    if (auto error = parse(args, {"--number"}, {}, a)) {
        return usage(*error, "find");
    }
    if (a.help) {
        return help(kFindHelp);
    }
    const auto numberText = a.option("--number");
    if (a.words.empty() || a.words.size() != (numberText ? 1u : 2u)) {
        return usage("find needs players or teams, and either TEXT or --number N.", "find");
    }
    const auto kind = kindNamed(a.words[0]);
    if (!kind) {
        return usage("\"" + a.words[0] + "\" is neither players nor teams.", "find");
    }
    std::optional<SearchNumber> target;
    if (numberText) {
        target = readSearchNumber(numberText->empty() ? "0" : *numberText);
        if (!target->isNumber) {
            return refuse(quotedText(*numberText) + " is not a record number. Nothing was "
                                                    "searched.");
        }
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, *kind);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    if (target) {
        const Result<std::int64_t> sized = file.size();
        if (!sized) {
            return refuse(sized.error().message());
        }
        const ScanOutcome outcome = numberSearchOutcome(*kind, *sized, target->wholeValue);
        if (outcome.matched) {
            std::printf("%d\n", outcome.number);
        }
        return kDone;
    }

    // The text search again and again, each going on one record after the one it found: one
    // pass over the file.
    const auto searchBytes = recordTextFromUtf8(a.words[1]);
    const std::span<const FieldSpec> searchFields =
        *kind == RecordKind::Player ? playerSearchFields() : teamSearchFields();
    // A text with a character the files can not hold matches no record.
    const TextPrefixTest test(searchBytes ? searchFields : std::span<const FieldSpec>(),
                              searchBytes.value_or(std::string()));
    // Every record may match: the numbers are written straight into one buffer.
    std::vector<char> out(std::size_t(1) << 16);
    std::size_t used = 0;
    const Result<ScanOutcome> outcome =
        scanAllRecords(file, *kind, 0, test, [&out, &used](std::int32_t number) {
            if (used + 16 > out.size()) {
                std::fwrite(out.data(), 1, used, stdout);
                used = 0;
            }
            char* end = std::to_chars(out.data() + used, out.data() + out.size(), number).ptr;
            *end++ = '\n';
            used = std::size_t(end - out.data());
        });
    std::fwrite(out.data(), 1, used, stdout);
    if (!outcome) {
        return refuse(outcome.error().message());
    }
    return std::fflush(stdout) == 0 ? kDone : refuse("Could not write standard output.");
}

// --- history and undo -------------------------------------------------------------------------

std::string localTime(std::int64_t timeMs) {
    const std::time_t seconds = std::time_t(timeMs / 1000);
    std::tm parts{};
    char text[32] = "?";
    if (platform::localTime(seconds, parts)) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

const char* stateNote(EntryState state) {
    switch (state) {
    case EntryState::Pending:
        return " [unfinished]";
    case EntryState::Complete:
        return "";
    case EntryState::RolledBack:
        return " [not made: put back]";
    case EntryState::LeftAsFound:
        return " [unfinished, left as found]";
    }
    return "";
}

void printEntry(const HistoryEntry& entry) {
    std::string text = std::to_string(entry.id) + "  " + localTime(entry.timeMs) + "  " +
                       entry.dataPath + "  " + entry.action + "  " +
                       std::to_string(entry.records.size()) + " record" +
                       (entry.records.size() == 1 ? "" : "s") + stateNote(entry.state) + "\n";
    const std::int64_t wholeBefore = wholeRecords(entry.kind, entry.sizeBefore);
    for (const HistoryRecord& record : entry.records) {
        text += "    record " + decimal(std::uint64_t(record.number));
        text += record.number >= wholeBefore ? " (added):" : ":";
        const auto differences = fieldDifferences(entry.kind, record);
        bool first = true;
        for (const velmaro::FieldDifference& field : differences) {
            text += first ? " " : ", ";
            first = false;
            text += field.name + " " + shownValue(*field.field, field.before) + " -> " +
                    shownValue(*field.field, field.after);
        }
        if (differences.empty()) {
            text += " no shown field changed";
        }
        text += "\n";
    }
    std::fputs(text.c_str(), stdout);
}

// The data files of the directory, where they exist, with their histories.
struct HistoryOfFile {
    RecordKind kind;
    std::string path;
    std::unique_ptr<Journal> journal;
};

Result<std::vector<HistoryOfFile>> historiesIn(const std::string& directory) {
    std::vector<HistoryOfFile> histories;
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string path = directory + dataFileName(kind);
        Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(path);
        if (!journal) {
            return journal.error();
        }
        histories.push_back({kind, path, std::move(*journal)});
    }
    return histories;
}

int historyCommand(const std::vector<std::string>& args, const std::optional<std::string>& dir) {
    Arguments a;
    if (auto error = parse(args, {"--limit"}, {}, a)) {
        return usage(*error, "history");
    }
    if (a.help) {
        return help(kHistoryHelp);
    }
    if (!a.words.empty()) {
        return usage("history takes no arguments other than --limit N.", "history");
    }
    std::size_t limit = 0;
    if (const auto text = a.option("--limit")) {
        if (text->empty() || text->size() > 9 ||
            text->find_first_not_of("0123456789") != std::string::npos) {
            return usage("--limit needs a whole number (0 for all).", "history");
        }
        limit = std::size_t(std::stoul(*text));
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::vector<HistoryOfFile>> histories = historiesIn(*directory);
    if (!histories) {
        return refuse(histories.error().message());
    }
    std::vector<HistoryEntry> entries;
    for (const HistoryOfFile& history : *histories) {
        Result<std::vector<HistoryEntry>> some = history.journal->entries(limit);
        if (!some) {
            return refuse(some.error().message());
        }
        for (const std::string& warning : history.journal->takeWarnings()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        std::move(some->begin(), some->end(), std::back_inserter(entries));
    }
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const HistoryEntry& x, const HistoryEntry& y) { return x.timeMs > y.timeMs; });
    if (limit && entries.size() > limit) {
        entries.resize(limit);
    }
    if (entries.empty()) {
        std::printf("No changes of %s or %s are in the history.\n",
                    ((*directory) + dataFileName(RecordKind::Player)).c_str(),
                    dataFileName(RecordKind::Team));
    }
    for (const HistoryEntry& entry : entries) {
        printEntry(entry);
    }
    return kDone;
}

int undoCommand(const std::vector<std::string>& args, const std::optional<std::string>& dir) {
    Arguments a;
    if (auto error = parse(args, {}, {"--force"}, a)) {
        return usage(*error, "undo");
    }
    if (a.help) {
        return help(kUndoHelp);
    }
    if (a.words.size() > 1) {
        return usage("undo takes at most one change id.", "undo");
    }
    // ID, or players:ID / teams:ID when both files have a change with that id.
    std::optional<RecordKind> onlyKind;
    std::optional<std::uint64_t> id;
    if (!a.words.empty()) {
        std::string text = a.words[0];
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            onlyKind = kindNamed(text.substr(0, colon));
            if (!onlyKind) {
                return usage("\"" + text + "\" is not a change id (N, players:N or teams:N).",
                             "undo");
            }
            text = text.substr(colon + 1);
        }
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            return usage("\"" + a.words[0] + "\" is not a change id (N, players:N or teams:N).",
                         "undo");
        }
        id = std::stoull(text);
    }
    const bool force = a.flag("--force");
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::vector<HistoryOfFile>> histories = historiesIn(*directory);
    if (!histories) {
        return refuse(histories.error().message());
    }

    // Each file is opened first, so that a change cut off by a crash is put back (or marked
    // finished) before the change to undo is chosen.
    std::array<std::unique_ptr<DataFile>, 2> files;
    for (std::size_t i = 0; i < histories->size(); ++i) {
        const HistoryOfFile& history = (*histories)[i];
        if ((onlyKind && history.kind != *onlyKind) || !fileExists(history.path)) {
            continue;
        }
        Result<std::unique_ptr<DataFile>> opened = openDataFile(*directory, history.kind);
        if (!opened) {
            return refuse(opened.error().message());
        }
        files[i] = std::move(*opened);
    }
    // The change to undo: the newest complete one of either file, or the one with the id.
    std::optional<HistoryEntry> chosen;
    std::size_t chosenFile = 0;
    std::vector<std::string> holders;
    for (std::size_t i = 0; i < histories->size(); ++i) {
        const HistoryOfFile& history = (*histories)[i];
        if (!files[i]) {
            continue;
        }
        Result<std::optional<HistoryEntry>> found =
            id ? [&]() -> Result<std::optional<HistoryEntry>> {
            Result<HistoryEntry> one = history.journal->entry(*id);
            if (!one) {
                return std::optional<HistoryEntry>{};
            }
            return std::optional<HistoryEntry>(std::move(*one));
        }()
            : history.journal->newestComplete();
        if (!found) {
            return refuse(found.error().message());
        }
        for (const std::string& warning : history.journal->takeWarnings()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        if (!*found) {
            continue;
        }
        if (id) {
            holders.push_back(history.path);
        }
        if (!chosen || (*found)->timeMs > chosen->timeMs) {
            chosen = std::move(**found);
            chosenFile = i;
        }
    }
    if (!chosen) {
        return refuse(id ? "No change #" + std::to_string(*id) + " of " + *directory +
                               dataFileName(RecordKind::Player) + " or " +
                               dataFileName(RecordKind::Team) + " is in the history."
                         : "The history holds no change of " + *directory +
                               dataFileName(RecordKind::Player) + " or " +
                               dataFileName(RecordKind::Team) + " to undo.");
    }
    if (holders.size() > 1) {
        return refuse("Both " + holders[0] + " and " + holders[1] + " have a change #" +
                      std::to_string(*id) + ": give players:" + std::to_string(*id) +
                      " or teams:" + std::to_string(*id) + ".");
    }
    DataFile& file = *files[chosenFile];
    const Result<std::uint64_t> undone = file.undo(chosen->id, chosen->checksum, force);
    if (!undone) {
        std::fprintf(stderr, "%s\n", undone.error().message().c_str());
        const std::vector<ChangeConflict>& conflicts = file.conflicts();
        if (undone.error().kind() == FailureKind::Conflict && !conflicts.empty()) {
            std::string numbers;
            for (const ChangeConflict& conflict : conflicts) {
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(conflict.number);
            }
            std::fprintf(stderr,
                         "Changed since change #%llu: record%s %s. Nothing was undone; "
                         "--force undoes it all the same.\n",
                         static_cast<unsigned long long>(chosen->id),
                         conflicts.size() == 1 ? "" : "s", numbers.c_str());
        }
        return kRefused;
    }
    std::printf("Undid change #%llu of %s (%s); the undo is change #%llu.\n",
                static_cast<unsigned long long>(chosen->id), file.path().c_str(),
                chosen->action.c_str(), static_cast<unsigned long long>(*undone));
    return kDone;
}

} // namespace

int run(int argc, char** argv) {
    std::optional<std::string> dir;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return help(kToolHelp);
        }
        if (arg == "--dir") {
            if (i + 1 >= argc) {
                return usage("the option --dir needs a directory.");
            }
            dir = argv[++i];
        } else if (arg.starts_with("--dir=")) {
            dir = std::string(arg.substr(6));
        } else if (arg.starts_with("-")) {
            return usage("unknown option " + std::string(arg) + ".");
        } else {
            break;
        }
        if (dir->empty()) {
            return usage("the option --dir needs a directory.");
        }
    }
    if (i >= argc) {
        return usage("a command is missing.");
    }
    const std::string command = argv[i];
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    using Command = int (*)(const std::vector<std::string>&, const std::optional<std::string>&);
    static constexpr std::pair<std::string_view, Command> kCommands[] = {
        {"export", exportCommand}, {"import", importCommand}, {"show", showCommand},
        {"set", setCommand},       {"find", findCommand},     {"history", historyCommand},
        {"undo", undoCommand},
    };
    for (const auto& [name, run] : kCommands) {
        if (command == name) {
            return run(args, dir);
        }
    }
    if (command == "help") {
        return help(kToolHelp);
    }
    return usage("unknown command \"" + command + "\".");
}

} // namespace velmaro::cli

int main(int argc, char** argv) {
    // The arguments in UTF-8 and binary standard streams, whatever the system's code page.
    return velmaro::platform::runMain(argc, argv, velmaro::cli::run);
}
