#pragma once

#include "exchange/bulkchange.h"
#include "exchange/transfer.h"
#include "platform/platform.h"
#include "records/datafile.h"
#include "records/fieldrules.h"
#include "records/journal.h"
#include "records/layout.h"
#include "records/progress.h"
#include "records/result.h"
#include "records/status.h"
#include "records/writeroute.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What every command of velmaro-cli shares: the exit statuses and messages, the parsing of a
// command's arguments (its options once, for every command), the kinds and record numbers of
// the arguments, the data directory and its files, and the table of commands that run()
// dispatches to. Each command lives in a file of its own (export.cpp, import.cpp, ...).
namespace velmaro::cli {

using exchange::Output;
using exchange::RecordDifference;

enum ExitStatus { kDone = 0, kRefused = 1, kUsage = 2 };

// The tool's own options, given before or after the command.
struct GlobalOptions {
    std::optional<std::string> dir; // --dir DIR
    bool quiet = false;             // --quiet: no progress line
};
void setGlobalOptions(const GlobalOptions& options);
const GlobalOptions& globalOptions();

// `start` and the nearest of `candidates` to `name` (`unknown command "exprot"; did you mean
// "export"?`), or `start` and a full stop when none is near.
std::string withHint(std::string start, std::string_view name,
                     std::span<const std::string_view> candidates);

// On Windows, where no path can hold a double quote: what to tell the user about a path argument
// (`what`: "--dir", "OTHER_DIR") that holds one. cmd reads `--dir "C:\Games\V 2\"` with the
// backslash before the closing quote as a quote inside the name, and the rest of the line with it.
// Nothing when the path is fine (always elsewhere).
std::optional<std::string> quoteInPath(const std::string& path, std::string_view what);

// Prints the usage error and the hint to the command's help; gives kUsage.
int usage(const std::string& message, std::string_view command = {});
// Prints the message on standard error; gives kRefused.
int refuse(const std::string& message);
// Prints why a change failed, with what to do when another program came in between; kRefused.
int refuseChange(const Status& status);
// Prints the help text, with this system's places in the place of {HISTORY}, {SETTINGS}, {NULL}
// and {DIR}, and {WINDOWSHELP} the Windows build's own lines (nothing elsewhere); gives kDone.
int help(const char* text);
std::string helpText(const char* text);

// A one-line progress on standard error for a long command: shown only when standard error is a
// terminal, --quiet was not given and the command has run for about a second; brought up to date
// a few times a second (percentage, how far, time left) and wiped when it ends or is destroyed.
class TerminalProgress {
public:
    // `what`: "Importing players.csv"; `unit`: "records" or "KiB" (of the `done` and `total` it
    // is told, which it shows as they are, or bytes shown in KiB with `bytes`).
    // With `allowed` false it shows nothing (standard output is on the same terminal).
    TerminalProgress(std::string what, std::string unit, bool bytes = false, bool allowed = true);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Told how far the command has got; always true (the tool can not be cancelled but by a
    // signal).
    bool report(std::int64_t done, std::int64_t total);
    // report() as a progress function.
    ProgressCallback callback();
    // A new step of the same command ("Writing players.db1"): the time is counted anew.
    void restart(std::string what, std::string unit, bool bytes = false);
    // Wipes the line (when one was shown).
    void finish();

private:
    bool enabled_ = false;
    bool shown_ = false;
    std::string what_;
    std::string unit_;
    bool bytes_ = false;
    std::int64_t startNs_ = 0;
    std::int64_t lastDrawNs_ = 0;
    std::size_t width_ = 0;
};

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
                                 std::span<const std::string_view> valued,
                                 std::span<const std::string_view> flags, Arguments& out);

// One command: its name, its help text, its options, and what it does with its parsed
// arguments and the --dir of the tool (nothing when not given).
struct Command {
    std::string_view name;
    const char* help;
    std::span<const std::string_view> valued; // options that take a value
    std::span<const std::string_view> flags;  // options that do not
    int (*run)(const Arguments& arguments, const std::optional<std::string>& dir);
};

// Parses `args` for `command` (a usage error for an unknown option, its help for --help) and
// runs it.
int runCommand(const Command& command, const std::vector<std::string>& args,
               const std::optional<std::string>& dir);

// The commands, each defined in its own file.
extern const Command kExportCommand;
extern const Command kImportCommand;
extern const Command kShowCommand;
extern const Command kSetCommand;
extern const Command kFindCommand;
extern const Command kDiffCommand;
extern const Command kHistoryCommand;
extern const Command kUndoCommand;
extern const Command kLogCommand;
extern const Command kMarkCommand;
extern const Command kCheckCommand;

std::optional<RecordKind> kindNamed(std::string_view name);
// The kind that word `index` names (players or teams); otherwise the usage error of `command`
// is printed and nothing is given (the command then ends with kUsage).
std::optional<RecordKind> kindArgument(const Arguments& arguments, std::size_t index,
                                       std::string_view command);

// The record number in a command's argument: decimal digits only.
std::optional<std::int32_t> recordNumberArgument(const std::string& text, RecordKind kind);
// Why recordNumberArgument gave nothing for `text`: no number, or one beyond the file's last place.
std::string notARecordNumber(const std::string& text, RecordKind kind);

// Where the data files are: DIR of --dir (a separator is put after it when it has none), or the
// directory the editor remembers, to which the file name is joined as the editor joins it.
Result<std::string> dataDirectory(const std::optional<std::string>& dirOption);

bool fileExists(const std::string& path);

// Where the histories are and how many changes each keeps: the number the user set in the
// editor's Change History ("Keep the last"), read from the editor's settings.
HistoryOptions historyOptions();

// What a command does with a data file: only reads it, or changes it.
enum class Use { Read, Change };

// Opens the data file of `kind` in `directory`; a missing file is reported, never created. An
// unfinished change that the history holds (a crash, a kill during an import) is put back first.
// For Use::Read it is opened for reading only, so that a file that another program holds open
// (the game, a spreadsheet) can be read while it lets no other program change it.
Result<std::unique_ptr<DataFile>> openDataFile(const std::string& directory, RecordKind kind,
                                               Use use = Use::Change);
// The same in the directory of --dir, or the one the editor remembers (see dataDirectory).
Result<std::unique_ptr<DataFile>> openDataFile(const std::optional<std::string>& dirOption,
                                               RecordKind kind, Use use = Use::Change);

// Writes a change, kept in the save history first so that it can be undone and, when cut off, is
// put back at the next open; `progress` hears of the records written.
Status writeWithHistory(DataFile& data, const Change& change,
                        const ProgressCallback& progress = {});

// The encoding an --encoding option names: utf-8, utf-16 (UTF-16 LE, or as its byte-order mark
// says), cp1252 (or windows-1252), in any letter case; nothing for any other.
std::optional<exchange::CsvEncoding> encodingNamed(const std::string& name);

// The separator a --separator option names: ',', ';' or '\t' (for "tab", "\t" or a tab), or 0.
char separatorNamed(const std::string& name);

Status writeAll(platform::FileHandle fd, std::string_view text, const std::string& name);

// Writes to an open file or standard output, naming it in a failure's message.
class FdOutput : public Output {
public:
    FdOutput(platform::FileHandle fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    Status write(std::string_view text) override { return writeAll(fd_, text, name_); }

private:
    platform::FileHandle fd_;
    std::string name_;
};

// A text value in quotes, with invisible characters named.
std::string quotedText(std::string_view text);
// A moment of the history (milliseconds since 1970) in local time: "2027-01-04 06:18:31".
std::string localTime(std::int64_t timeMs);
// A field's value as messages show it: a text quoted, a number as it is.
std::string shownValue(const FieldSpec& field, const std::string& text);

// Prints one record's changed fields: `record 5: caps 3 -> 4, lastname "A" -> "B"`.
void printDifference(const RecordDifference& difference);

// Prints the first records that a change of many records would change, with their values before
// and after (printDifference), and "... and N records more." for the rest.
void printPlanPreview(const exchange::BulkPlan& plan);

// Reads record `number`, which must be whole unless `allowNext` and it is the next one.
Status readRecordBytes(const RecordFile& file, RecordKind kind, std::int32_t number, bool allowNext,
                       std::vector<std::uint8_t>& bytes, bool& added);

// The data files of the directory, where they exist, with their histories.
// The data files of the directory, where they exist, with their histories.
struct HistoryOfFile {
    RecordKind kind;
    std::string path;
    std::unique_ptr<Journal> journal;
};

Result<std::vector<HistoryOfFile>> historiesIn(const std::string& directory);

} // namespace velmaro::cli
