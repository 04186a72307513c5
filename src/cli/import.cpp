// velmaro-cli import: a CSV file into a data file, as one change of the history.

#include "cli/command.h"
#include "exchange/csv.h"
#include "exchange/transfer.h"
#include "records/layout.h"
#include "records/numbers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

namespace velmaro::cli {

using exchange::CellRefusal;
using exchange::CsvReader;
using exchange::ImportPlan;
using exchange::planImport;

namespace {

// Checks a CSV file against a data file and, if no problem turns up, writes the differing records
// as one change with history. runImport settles the options first, then opens the CSV, turns JSON
// away, opens the data file and lets planImport read the rows through CsvReader. The resulting
// plan carries either problems to report or the change to write, and writeWithHistory is reached
// only with a plan that has no problems. A dry run goes through the same check but stops after the
// counts.
constexpr const char* kImportHelp =
    R"HELP(Usage: velmaro-cli [--dir DIR] import players|teams FILE [--dry-run] [--encoding utf-8|utf-16|cp1252] [--separator ,|;|tab] [--force]

Reads a CSV file (FILE, or - for standard input) with a `record` column and any
of the field columns that export writes (in any letter case), and changes the
records whose values differ, as Save Changes on a screen would change them.
A JSON file (export --format json) is refused: import reads CSV only.

It reads what spreadsheets write. The encoding: UTF-8 (with or without a
byte-order mark), UTF-16 with a byte-order mark (Excel's "Unicode Text"), and
any other file in the game's own 8-bit characters (Windows-1252, as Excel saves
"CSV (Comma delimited)"): a file that is not valid UTF-8 is read as
Windows-1252, decided once for the whole file. The cells may be separated by
commas, semicolons (Excel with German, French and many other settings) or tabs:
a first line "sep=;" says which, else the header row does. When the file is not
plain UTF-8 with commas, one line on standard error says how it was read.
  --encoding E    read the file as utf-8, utf-16 or cp1252, whatever its bytes
  --separator S   cells separated by , or ; or tab, whatever the header says
A text cell written as ="007" (as export --keep-text writes a text that a
spreadsheet would take for a number or a date) is the text inside.

Every row is checked first. If any cell can not be stored (a skill of 256,
letters in a number, a character the game's files can not hold, a text longer
than its field), a column is unknown, or a record number is missing, invalid,
repeated or would leave a gap, nothing is written and the problems are
reported: line, record, column, value and reason, the first few of each kind
and how many more rows had it. A text cell that looks like UTF-8 text read as
Windows-1252 by another program and saved again ("SekulÃ¡s" for "Sekulás") is
refused too, with both spellings.
  --force     import such cells as they are.

A row equal to what its record shows writes nothing; rows of empty cells are
skipped. A row for the first record after the last whole record adds that
record (and the next row may add the one after it); a record further on is
refused.

All changed records are written as one change: all of them or none.
  --dry-run   list what would change and write nothing.
)HELP";

// These take a value and are read with option(); the flags below stand alone and are read with
// flag().
constexpr std::string_view kValued[] = {"--encoding", "--separator"};
constexpr std::string_view kFlags[] = {"--dry-run", "--force"};

int runImport(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 2) {
        return usage("import needs players or teams and a CSV file.", "import");
    }
    const auto kind = kindArgument(a, 0, "import");
    if (!kind) {
        return kUsage;
    }
    const std::string& csvPath = a.words[1];
    const bool dryRun = a.flag("--dry-run");
    exchange::CsvOptions csvOptions;
    if (const std::optional<std::string> encoding = a.option("--encoding")) {
        csvOptions.encoding = encodingNamed(*encoding);
        // An empty encoding means that none was asked for. An unknown name gives the same empty
        // value, so it must be refused here or it would pass for a missing option.
        if (!csvOptions.encoding) {
            return usage("the encoding \"" + readableExcerpt(*encoding) +
                             "\" is none of utf-8, utf-16 and cp1252.",
                         "import");
        }
    }
    if (const std::optional<std::string> separator = a.option("--separator")) {
        csvOptions.separator = separatorNamed(*separator);
        // As with the encoding, an unknown name must not fall through as "no separator given".
        if (!csvOptions.separator) {
            return usage("the separator \"" + readableExcerpt(*separator) +
                             "\" is none of , ; and tab.",
                         "import");
        }
    }
    exchange::ImportOptions importOptions;
    // --force changes this one setting. Other problems still end up in the plan and stop the
    // import.
    importOptions.acceptMisread = a.flag("--force");

    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    // Binary mode matters: text mode on Windows would translate line ends and damage UTF-16 input.
    std::FILE* stream = csvPath == "-" ? stdin : platform::openStream(csvPath, "rb");
    if (!stream) {
        return refuse("Could not open " + csvPath + ": " + platform::reason(platform::lastError()));
    }
    const std::string csvName = csvPath == "-" ? "standard input" : csvPath;
    struct Closer {
        std::FILE* stream;
        // Closes the stream on every return below, but leaves standard input open. It is declared
        // before the CsvReader and so destroyed after it, which keeps the stream open for as long
        // as the reader exists.
        ~Closer() {
            if (stream != stdin) {
                std::fclose(stream);
            }
        }
    } closer{stream};
    // JSON (what export --format json writes) begins with its array; a CSV begins with its
    // header, "record".
    const int first = std::fgetc(stream);
    if (first != EOF) {
        std::ungetc(first, stream);
    }
    std::string lowered = csvPath;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII names can be.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The first byte catches JSON from standard input or under another name. The ending catches a
    // .json file that starts with something else, such as a blank or a byte-order mark.
    if (first == '[' || first == '{' || lowered.ends_with(".json")) {
        return refuse(csvName +
                      " holds JSON; import reads CSV only (as export writes it by default, or a "
                      "spreadsheet saves it). Nothing was written.");
    }
    const std::optional<platform::FileInfo> csvInfo =
        csvPath == "-" ? std::nullopt : platform::pathInfo(csvPath);
    // Only a regular file has a length known beforehand; for standard input or a pipe the size
    // stays 0.
    const std::int64_t csvSize =
        csvInfo && csvInfo->type == platform::FileType::Regular ? csvInfo->size : 0;

    // A dry run asks for reading only. The file is opened after the JSON test, so a wrong input is
    // refused before the data file is touched.
    Result<std::unique_ptr<DataFile>> data =
        openDataFile(*directory, *kind, dryRun ? Use::Read : Use::Change);
    if (!data) {
        return refuse(data.error().message());
    }
    // Refers into the object held by data, which must stay alive until the last use of file.
    RecordFile& file = (*data)->reader();
    CsvReader csv(stream, csvName, csvOptions);
    // Stays empty in a real import, so that differences are listed only by a dry run.
    std::function<void(const RecordDifference&)> listChange;
    if (dryRun) {
        listChange = printDifference;
    }
    TerminalProgress progress("Checking " + csvName, "KiB", true);
    bool formatTold = false;
    // Tells once how the CSV was read, when that is unusual. The first call sets the flag even if
    // there was nothing to tell, so it must not come before the reader knows the format. The
    // progress line is finished first so that the note gets a line of its own.
    const auto tellFormat = [&] {
        if (!formatTold && csv.format().unusual()) {
            progress.finish();
            std::fprintf(stderr, "%s: %s.\n", csvName.c_str(), csv.format().describe().c_str());
        }
        formatTold = true;
    };
    const ProgressCallback checking = [&](std::int64_t done, std::int64_t total) {
        tellFormat();
        return progress.report(done, total);
    };
    const Result<ImportPlan> planned =
        planImport(file, *kind, csv, csvSize, checking, listChange, importOptions);
    // Ends the progress line before any result or error is printed.
    progress.finish();
    if (!planned) {
        return refuse(planned.error().message() + " Nothing was written.");
    }
    // A short file can be planned without a single progress call; this call makes sure the note
    // still appears, ahead of any problem list.
    tellFormat();
    const ImportPlan& plan = *planned;
    // Tested before the dry run, so a dry run over a faulty file also ends with kRefused.
    if (plan.problems != 0) {
        for (const std::string& line : refusalLines(plan, csvName)) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fprintf(stderr, "%s problem%s found; nothing was written to %s.\n",
                     groupedDecimal(std::uint64_t(plan.problems)).c_str(),
                     plan.problems == 1 ? "" : "s", file.path().c_str());
        return kRefused;
    }
    const std::size_t changed = plan.change.size();
    const std::int64_t added = plan.added;
    // With 5 changed, 2 added and 10 unchanged this reads "5 records changed (2 added), 10
    // unchanged".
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
    // Returns before the write, so an import that changes nothing leaves no empty change in the
    // history.
    if (changed == 0) {
        std::printf("No record differs from %s (%lld row%s); nothing was written.\n",
                    csvName.c_str(), static_cast<long long>(plan.rows), plan.rows == 1 ? "" : "s");
        return kDone;
    }
    progress.restart("Writing " + file.path(), "records");
    // The whole plan goes over in one call, not record by record, which is what makes it a single
    // change. On failure the progress line is ended before the message.
    if (Status status = writeWithHistory(**data, plan.change, progress.callback()); !status) {
        progress.finish();
        return refuseChange(status);
    }
    progress.finish();
    // Reached only after the write succeeded.
    std::printf("Imported into %s: %s.\n", file.path().c_str(), counts.c_str());
    return kDone;
}

} // namespace

const Command kImportCommand{"import", kImportHelp, kValued, kFlags, runImport};

} // namespace velmaro::cli
