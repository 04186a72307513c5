// velmaro-cli diff: the records of two data files that differ, as a CSV that import applies.

#include "cli/command.h"
#include "exchange/compare.h"
#include "exchange/transfer.h"
#include "records/numbers.h"

#include <cstdio>

namespace velmaro::cli {

using exchange::writeDifferenceCsv;
using exchange::writeToFile;

namespace {

// Compares one data file with its namesake in another directory and writes the records that
// differ, with the other file's values, as CSV. runDiff checks the arguments, opens both files and
// has exchange::compareFiles collect the differences. The result goes to writeDifferenceCsv,
// either straight to standard output or through writeToFile. printSummary comes last, after a
// successful write, because it also reports the refused rows that the writing step counted.
constexpr const char* kDiffHelp =
    R"(Usage: velmaro-cli [--dir DIR] diff OTHER_DIR players|teams [--output FILE]

Compares players.db1 or tmdata.db1 of the data directory with the file of the
same name in OTHER_DIR, record by record and field by field as the screens show
them, and writes a CSV (to standard output or to FILE, which is written as
export writes it) that import turns this file's shown values into the other's:
the header `record` and the columns that differ in at least one record, in the
export's order, then one row per record that differs, with OTHER_DIR's values.
Every cell holds OTHER_DIR's value; in a column where that record does not
differ it is the value this file shows already, which import leaves as it is,
bytes and all (import converts only a cell that differs from what the record
shows). So `velmaro-cli import players diff.csv` makes the change, as one change
of the history that one undo takes back.

Records that only OTHER_DIR's file holds are rows too (import adds them after
the last record). Records that only this file holds can not be removed by an
import: they are counted on standard error, not written. Records whose bytes
differ only where no column shows them (after a name's end, flag bytes that
show alike) are counted, not written; a difference in the files' headers is
mentioned. A value that the editor could not store either (a greyed check box,
a control character in a name) is written as shown, and import refuses it as it
would anywhere: diff names the first such rows on standard error. OTHER_DIR's
file is only read.

The summary ("N records differ ...") goes to standard error, so that standard
output holds the CSV alone.
)";

constexpr std::string_view kValued[] = {"--output"};

// Only 1 takes the singular: 0 gives "0 records", 1 gives "1 record". The cast to unsigned needs a
// count that is not negative; -1 would print as a huge number.
std::string recordsText(std::int64_t n) {
    return decimal(std::uint64_t(n)) + " record" + (n == 1 ? "" : "s");
}

// What the comparison found, for standard error: how many records differ and where, and the rows
// of the CSV that an import would refuse.
void printSummary(const exchange::Comparison& comparison,
                  const exchange::DifferenceCsvOutcome& rows, const std::string& thisPath,
                  const std::string& otherPath) {
    // The headline adds the records that differ in both files to those only in the other: 3 and 2
    // give "5 records differ", 1 and 0 give "1 record differs". The verb takes its "s" exactly
    // when the noun has none.
    std::string summary = recordsText(comparison.differingInBoth() + comparison.onlyInOther()) +
                          " differ" +
                          (comparison.differingInBoth() + comparison.onlyInOther() == 1 ? "s" : "");
    if (comparison.onlyInOther()) {
        summary += "; " + decimal(std::uint64_t(comparison.onlyInOther())) + " of them only in " +
                   otherPath + " (rows that import adds)";
    }
    // These records are outside the headline number, so the clause carries a count of its own, as
    // does the one for unshown bytes. A clause whose count is zero is left out.
    if (comparison.onlyInThis()) {
        summary += "; " + recordsText(comparison.onlyInThis()) + " only in " + thisPath +
                   " (not in the CSV: an import can not remove records)";
    }
    if (comparison.differOnlyInUnshownBytes) {
        summary += "; " + recordsText(comparison.differOnlyInUnshownBytes) +
                   (comparison.differOnlyInUnshownBytes == 1 ? " differs" : " differ") +
                   " only in bytes no column shows (not in the CSV)";
    }
    if (comparison.headersDiffer) {
        summary += "; the files' headers (the bytes before the first record) differ, which no "
                   "column shows";
    }
    std::fprintf(stderr, "%s.\n", summary.c_str());
    // The number comes from refusedRows and the lines from firstRefusals, so the list may be
    // shorter than the count. Each line brings its own leading line break, which lets the list
    // follow the colon directly.
    if (rows.refusedRows != 0) {
        std::string refusals;
        for (const std::string& refusal : rows.firstRefusals) {
            refusals += "\n  " + refusal;
        }
        const bool one = rows.refusedRows == 1;
        std::fprintf(stderr,
                     "%s row%s of the CSV hold%s a value that the editor can not store; import "
                     "will refuse the CSV until %s changed:%s\n",
                     decimal(std::uint64_t(rows.refusedRows)).c_str(), one ? "" : "s",
                     one ? "s" : "", one ? "it is" : "they are", refusals.c_str());
    }
}

int runDiff(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 2) {
        return usage("diff needs the other directory, and players or teams.", "diff");
    }
    // kindArgument has already printed the usage error, so only the status is returned here.
    const auto kind = kindArgument(a, 1, "diff");
    if (!kind) {
        return kUsage;
    }
    const auto output = a.option("--output");
    // An absent option means standard output, while --output "" arrives as an empty string and is
    // turned down.
    if (output && output->empty()) {
        return usage("--output needs a file name.", "diff");
    }
    std::string otherDirectory = a.words[0];
    // Has to come before the separator test below, since back() on an empty string is undefined.
    if (otherDirectory.empty()) {
        return usage("the other directory's name is empty.", "diff");
    }
    if (const std::optional<std::string> trap = quoteInPath(otherDirectory, "OTHER_DIR")) {
        return usage(*trap, "diff");
    }
    // The path is made by plain concatenation, so the directory must end in a separator: with / as
    // separator, "backup" becomes "backup/" and then "backup/players.db1", while "backup/" stays
    // as it is.
    if (!platform::isPathSeparator(otherDirectory.back())) {
        otherDirectory.push_back(platform::pathSeparator());
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    const std::string otherPath = otherDirectory + dataFileName(*kind);
    // Only a missing file gets this message; any other failure falls through to
    // ReadOnlySource::open below. lastError() is asked straight after pathInfo, before another
    // call can replace the error.
    if (!platform::pathInfo(otherPath) && platform::lastError().notFound()) {
        return refuse(std::string(dataFileName(*kind)) + " was not found in " + otherDirectory +
                      ".");
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, *kind, Use::Read);
    if (!data) {
        return refuse(data.error().message());
    }
    Result<std::unique_ptr<exchange::ReadOnlySource>> other =
        exchange::ReadOnlySource::open(otherPath);
    if (!other) {
        return refuse(other.error().message());
    }
    // Built on the reader obtained from `data`, which stays open until the function returns.
    const exchange::RecordFileSource mine((*data)->reader());
    // The other file's bytes of up to 256 MiB of differing records are kept, so that writing
    // their values needs no second read of the file.
    TerminalProgress progress("Comparing with " + otherPath, "records");
    const Result<exchange::Comparison> compared =
        exchange::compareFiles(mine, **other, *kind, progress.callback(), std::size_t(256) << 20);
    // Wiped before the result is looked at, so that neither an error message nor the CSV lands on
    // the progress line.
    progress.finish();
    if (!compared) {
        return refuse(compared.error().message());
    }
    const exchange::Comparison& comparison = *compared;
    // Declared outside the branches because both fill them, and the summary needs `rows`
    // afterwards.
    Status written = Status::success();
    exchange::DifferenceCsvOutcome rows;
    if (!output) {
        FdOutput out(platform::standardOutput(), "standard output");
        written = writeDifferenceCsv(comparison, **other, out, {}, &rows);
    } else {
        // Players and teams in both directories: four paths, although only two files are compared.
        // Both directory strings already end in a separator where one is needed, so the names are
        // simply appended.
        const std::string dataFiles[] = {*directory + dataFileName(RecordKind::Player),
                                         *directory + dataFileName(RecordKind::Team),
                                         otherDirectory + dataFileName(RecordKind::Player),
                                         otherDirectory + dataFileName(RecordKind::Team)};
        written = writeToFile(*output, dataFiles, [&](Output& out, bool&) {
            // Starts the counts afresh on every call of the function, so that a repeated write
            // would not report refused rows twice.
            rows = {};
            return writeDifferenceCsv(comparison, **other, out, {}, &rows);
        });
    }
    if (!written) {
        return refuse(written.message());
    }
    // Files that differ still end with kDone, unlike the Unix diff, where status 1 means a
    // difference; here 1 is kRefused.
    printSummary(comparison, rows, (*data)->path(), otherPath);
    return kDone;
}

} // namespace

// The extern declaration in command.h gives this const object external linkage; without it the
// object would be visible in this file alone. The empty braces are the flags, as diff has none.
const Command kDiffCommand{"diff", kDiffHelp, kValued, {}, runDiff};

} // namespace velmaro::cli
