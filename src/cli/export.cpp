// velmaro-cli export: every whole record of a data file as CSV or JSON.

#include "cli/command.h"
#include "exchange/transfer.h"
#include "records/layout.h"

namespace velmaro::cli {

using exchange::ExportOptions;
using exchange::ExportOutcome;
using exchange::exportRecords;
using exchange::exportToFile;
using exchange::Format;

namespace {

constexpr const char* kExportHelp =
    R"(Usage: velmaro-cli [--dir DIR] export players|teams [--format csv|json] [--output FILE] [--bom]

Writes every whole record of players.db1 or tmdata.db1, to standard output or
to FILE. A regular or new FILE is written whole under another name first, then
put in FILE's place; a symbolic link is followed to the file it names; a pipe
or a character device ({NULL}) is written into directly.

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

constexpr std::string_view kValued[] = {"--format", "--output"};
constexpr std::string_view kFlags[] = {"--bom"};

int runExport(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 1) {
        return usage("export needs players or teams, and nothing else.", "export");
    }
    const auto kind = kindArgument(a, 0, "export");
    if (!kind) {
        return kUsage;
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

} // namespace

const Command kExportCommand{"export", kExportHelp, kValued, kFlags, runExport};

} // namespace velmaro::cli
