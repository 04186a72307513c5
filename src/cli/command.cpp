/*
 * Carries a command of the tool from its raw arguments to an exit status, and supplies the steps
 * that commands have in common. runCommand parses the arguments, answers a usage error or a
 * request for help itself, and otherwise calls the command's own function. That function can then
 * turn words into kinds and record numbers, settle the data directory and open a data file there.
 * Failures travel back as Status, Result or an empty optional, and become an exit status through
 * usage or refuse. Messages go to standard error, while help and printed differences go to
 * standard output.
 */
#include "cli/command.h"

#include "records/numbers.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstdio>

namespace velmaro::cli {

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

int help(const char* text) {
    std::fputs(text, stdout);
    return kDone;
}

// Fills `out` as it goes, so after an error it holds what came before the bad argument. A repeated
// option is stored each time, and Arguments::option gives the last value.
std::optional<std::string> parse(const std::vector<std::string>& args,
                                 std::span<const std::string_view> valued,
                                 std::span<const std::string_view> flags, Arguments& out) {
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" counts as a word, being shorter than two characters. After "--" everything is
        // a word, which is how a name that starts with a dash can be passed.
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
        // Only the first '=' splits: "--output=a=b" gives the name "--output" and the value "a=b".
        // Without one, find gives npos and substr takes the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
            if (equals != std::string::npos) {
                out.options.emplace_back(name, arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, so "--output --help" stores
                // "--help" as the value. Advancing i keeps the loop from reading it again.
                out.options.emplace_back(name, args[++i]);
            } else {
                return "the option " + name + " needs a value.";
            }
        } else if (equals == std::string::npos &&
                   std::find(flags.begin(), flags.end(), name) != flags.end()) {
            // A flag is stored with an empty value, its presence being all that Arguments::flag
            // asks for. One written with '=' does not get here and is reported as unknown.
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

bool fileExists(const std::string& path) {
    return platform::pathInfo(path).has_value();
}

Result<std::unique_ptr<DataFile>> openDataFile(const std::string& directory, RecordKind kind) {
    const std::string path = directory + dataFileName(kind);
    // lastError belongs to the pathInfo call just before it, so nothing may come between them. A
    // failure other than "not found" goes on to DataFile::open, whose result is what the caller
    // gets.
    if (!platform::pathInfo(path) && platform::lastError().notFound()) {
        return Status::failure(std::string(dataFileName(kind)) + " was not found in " + directory +
                               ".");
    }
    RecoveryOutcome recovered;
    Result<std::unique_ptr<DataFile>> data = DataFile::open(path, kind, {}, &recovered);
    // What recovery reports is printed before the result is looked at, so the user sees it even
    // when the open failed.
    for (const std::string& warning : recovered.warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    if (!recovered.message.empty()) {
        std::fprintf(stderr, "%s\n", recovered.message.c_str());
    }
    return data;
}

// A plain std::string argument selects the other overload, which joins the file name directly and
// adds no separator; only an optional goes through dataDirectory.
Result<std::unique_ptr<DataFile>> openDataFile(const std::optional<std::string>& dirOption,
                                               RecordKind kind) {
    const Result<std::string> directory = dataDirectory(dirOption);
    if (!directory) {
        return directory.error();
    }
    return openDataFile(*directory, kind);
}

Status writeWithHistory(DataFile& data, const Change& change) {
    const Status status = data.apply(change);
    // Warnings are taken and printed whether or not the change was applied; they do not alter the
    // status returned.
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

// With 10 whole records, 0 to 9 can be read. Number 10 is accepted only with `allowNext`, and sets
// `added`; 11 is refused either way, as it would leave a gap.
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
    // Zeroed to the full record width first, so that whatever the read does not fill, as for a
    // record past the end, stays zero.
    bytes.assign(recordWidth(kind), 0);
    const Result<std::size_t> got =
        file.readAt(recordOffset(kind, number), bytes.data(), bytes.size());
    return got ? Status::success() : got.error();
}

Result<std::vector<HistoryOfFile>> historiesIn(const std::string& directory) {
    std::vector<HistoryOfFile> histories;
    // Players come first in the result, then teams. The first journal that fails ends the call
    // with its error, and the ones already gathered are released.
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
