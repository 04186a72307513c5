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

// Writes one data file as CSV or JSON to standard output or to a named file. runExport settles the
// options in layers, from the platform's defaults through --encoding to an explicit --separator,
// and turns down what JSON can not use before it opens any data. The records then go from a
// DataFile opened for reading to exportRecords or exportToFile, depending on --output.
constexpr const char* kExportHelp =
    R"HELP(Usage: velmaro-cli [--dir DIR] export players|teams [--format csv|json] [--output FILE] [--separator ,|;|tab] [--encoding utf-8|utf-16|cp1252] [--bom] [--keep-text] [--plain]

Writes every whole record of players.db1 or tmdata.db1, to standard output or
to FILE. A regular or new FILE is written whole under another name first, then
put in FILE's place; a symbolic link is followed to the file it names; a pipe
or a character device ({NULL}) is written into directly.

CSV (the default): RFC 4180, lines ending in CR LF, a header row. The first
column is `record` (the record number), then one column per field that a
screen shows, named by its control (firstname, caps, Ability, goaltick, ...).
Values are what the screen shows: texts up to the first NUL byte, numbers in
decimal, check boxes 1 ticked, 0 clear, 2 greyed.{CSVDEFAULTS}
  --separator S   , or ; or tab between the cells (Excel opens a CSV by a
                  double click with the list separator of Windows' regional
                  settings: ; in Germany, France and many other countries)
  --encoding E    utf-8 (the default), utf-16 (with its byte-order mark, tabs
                  between the cells unless --separator says otherwise: what
                  Excel calls Unicode Text) or cp1252 (Windows-1252, which holds
                  every character of the game's files, and which Excel reads by
                  a double click on Western systems)
  --bom           put a UTF-8 byte-order mark in front, so that Excel reads the
                  characters beyond ASCII correctly when the file is opened by a
                  double click (LibreOffice Calc reads the file either way)
  --keep-text     write a text that a spreadsheet would take for a number, a
                  date or a formula (a name "007", a date of birth "12/03/1975")
                  as ="007": Excel and LibreOffice show it as the text and save
                  it back as it is, leading zeros and all; import reads ="007"
                  as 007
  --plain         none of the spreadsheet's ways: UTF-8 without a byte-order
                  mark, commas, texts as they are (for scripts)

JSON: an array of objects with the same keys; texts are strings, every other
value is a number.
)HELP";

// Every option that runExport asks for must stand in one of these two lists, since parse gives an
// error for an option it does not know.
constexpr std::string_view kValued[] = {"--format", "--output", "--separator", "--encoding"};
constexpr std::string_view kFlags[] = {"--bom", "--keep-text", "--plain"};

int runExport(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 1) {
        return usage("export needs players or teams, and nothing else.", "export");
    }
    const auto kind = kindArgument(a, 0, "export");
    if (!kind) {
        return kUsage;
    }
    ExportOptions options;
    // The comparison is exact, so "--format CSV" is a usage error, while encodingNamed takes
    // "UTF-8" in any letter case.
    const std::string format = a.option("--format").value_or("csv");
    if (format == "json") {
        options.format = Format::Json;
    } else if (format != "csv") {
        return usage("the format \"" + format + "\" is neither csv nor json.", "export");
    }
    // The Windows build writes for Excel unless told otherwise (see csvDefaults).
    const bool plain = a.flag("--plain");
    // --plain only switches off the Windows defaults. A flag given beside it still counts:
    // "--plain --bom" on Windows makes forExcel false, yet the byte-order mark is written.
    const bool forExcel = platform::conventions().windows && !plain;
    options.byteOrderMark = a.flag("--bom") || forExcel;
    options.keepText = a.flag("--keep-text") || forExcel;
    if (const std::optional<std::string> encoding = a.option("--encoding")) {
        const std::optional<exchange::CsvEncoding> named = encodingNamed(*encoding);
        if (!named) {
            return usage("the encoding \"" + readableExcerpt(*encoding) +
                             "\" is none of utf-8, utf-16 and cp1252.",
                         "export");
        }
        options.encoding = *named;
    }
    // The encoding must be settled by now, because UTF-16 takes a tab even where Windows has a
    // list separator of its own. An explicit --separator comes later and replaces either: with
    // "--encoding utf-16 --separator ," the tab set here becomes a comma.
    if (options.encoding == exchange::CsvEncoding::Utf16LE) {
        options.separator = '\t';
    } else if (forExcel) {
        options.separator = platform::listSeparator();
    }
    if (const std::optional<std::string> separator = a.option("--separator")) {
        options.separator = separatorNamed(*separator);
        // separatorNamed gives 0 for a name it does not know, which is why the character itself
        // serves as the test.
        if (!options.separator) {
            return usage("the separator \"" + readableExcerpt(*separator) +
                             "\" is none of , ; and tab.",
                         "export");
        }
    }
    // Asks what the user typed, not what `options` holds: on Windows forExcel sets byteOrderMark
    // and keepText for JSON too, so testing those fields would refuse a bare "--format json".
    // --plain is not among the options tested and may stand beside JSON.
    if (options.format == Format::Json && (a.flag("--bom") || a.flag("--keep-text") ||
                                           a.option("--separator") || a.option("--encoding"))) {
        return usage("--bom, --keep-text, --separator and --encoding are for CSV only; JSON is "
                     "UTF-8 as it is.",
                     "export");
    }
    const auto output = a.option("--output");
    if (output && output->empty()) {
        return usage("--output needs a file name.", "export");
    }

    // Everything above depends on the arguments alone, so a usage error is given before any data
    // file is opened.
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, *kind, Use::Read);
    if (!data) {
        return refuse(data.error().message());
    }
    // A reference obtained from the DataFile, so `data` must stay alive until the export has
    // ended.
    RecordFile& file = (*data)->reader();
    if (!output) {
        FdOutput out(platform::standardOutput(), "standard output");
        // A progress line beside the records would mix with them on a terminal.
        TerminalProgress progress("Exporting " + std::string(dataFileName(*kind)), "records", false,
                                  !platform::standardOutputIsTerminal());
        const Result<ExportOutcome> done =
            exportRecords(file, *kind, options, out, progress.callback());
        // Wiped before a refusal is printed, so that the message starts on a clean line.
        progress.finish();
        // What has already gone to standard output can not be taken back; after a failure, the
        // message and kRefused tell the caller that the output is not complete.
        return done ? kDone : refuse(done.error().message());
    }

    // Both data files are named, whichever kind is exported, so that exportToFile knows the two
    // paths beside the output's name.
    const std::string dataFiles[] = {*directory + dataFileName(RecordKind::Player),
                                     *directory + dataFileName(RecordKind::Team)};
    // `allowed` keeps its default of true here, as the records go to the named output and not to
    // standard output.
    TerminalProgress progress("Exporting to " + *output, "records");
    const Result<ExportOutcome> done =
        exportToFile(file, *kind, options, *output, dataFiles, progress.callback());
    progress.finish();
    if (!done) {
        return refuse(done.error().message());
    }
    return kDone;
}

} // namespace

const Command kExportCommand{"export", kExportHelp, kValued, kFlags, runExport};

} // namespace velmaro::cli
