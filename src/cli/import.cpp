// velmaro-cli import: a CSV file into a data file, as one change of the history.

#include "cli/command.h"
#include "exchange/csv.h"
#include "exchange/transfer.h"
#include "records/layout.h"
#include "records/numbers.h"

#include <cstdio>
#include <functional>

namespace velmaro::cli {

using exchange::CellRefusal;
using exchange::CsvReader;
using exchange::ImportPlan;
using exchange::planImport;

namespace {

// Turns a CSV stream into one planned change of a data file and writes it through the history.
// planImport yields the refusals, the change and the counts; runImport then acts on that plan in a
// fixed order: refusals end the command, a dry run reports, an empty change is reported as no
// difference, and what remains goes to writeWithHistory. Because the write comes last and takes
// the plan as one change, no row is stored while another is still unchecked.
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

constexpr std::string_view kFlags[] = {"--dry-run"};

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

    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    // A dash stands for standard input, so a file really named - needs a path such as ./- instead.
    std::FILE* stream = csvPath == "-" ? stdin : platform::openStream(csvPath, "rb");
    if (!stream) {
        return refuse("Could not open " + csvPath + ": " + platform::reason(platform::lastError()));
    }
    const std::string csvName = csvPath == "-" ? "standard input" : csvPath;
    // Closes the CSV file on each way out of runImport, and leaves stdin open because this
    // function did not open it. It is declared before csv, so the reader is destroyed first, while
    // its stream is still open.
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
    // Stays empty for a real import; in a dry run planImport receives printDifference to list the
    // changes with.
    std::function<void(const RecordDifference&)> listChange;
    if (dryRun) {
        listChange = printDifference;
    }
    const Result<ImportPlan> planned = planImport(file, *kind, csv, 0, {}, listChange);
    if (!planned) {
        return refuse(planned.error().message() + " Nothing was written.");
    }
    const ImportPlan& plan = *planned;
    // One refusal is enough to drop the whole plan, even when other rows could be stored. This
    // holds for a dry run too, which then ends with kRefused and not kDone.
    if (!plan.refusals.empty()) {
        for (const CellRefusal& refusal : plan.refusals) {
            std::fprintf(stderr, "%s\n", refusal.message(csvName).c_str());
        }
        std::fprintf(stderr, "%zu problem%s found; nothing was written to %s.\n",
                     plan.refusals.size(), plan.refusals.size() == 1 ? "" : "s",
                     file.path().c_str());
        return kRefused;
    }
    const std::size_t changed = plan.change.size();
    const std::int64_t added = plan.added;
    // Added records are part of the changed count: 3 writes of which 1 is new, with 7 equal rows,
    // give "3 records changed (1 added), 7 unchanged".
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
    // Returns here so that an empty change does not reach writeWithHistory.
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

} // namespace

const Command kImportCommand{"import", kImportHelp, {}, kFlags, runImport};

} // namespace velmaro::cli
