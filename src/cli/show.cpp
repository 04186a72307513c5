// velmaro-cli show: one record, every field a screen shows.

#include "cli/command.h"
#include "exchange/transfer.h"
#include "records/numbers.h"
#include "records/timeline.h"

#include <algorithm>
#include <cstdio>

namespace velmaro::cli {

using exchange::appendJsonRecord;

namespace {

constexpr const char* kShowHelp =
    R"(Usage: velmaro-cli [--dir DIR] show players|teams N [--format text|json]
       velmaro-cli [--dir DIR] show players|teams N [--at ID] [--before ID]

Shows record N (a whole record of the file): every field the screen shows, one
per line as `name value` (text), or as one JSON object with the export's keys.

--at ID shows the record as it stood right after change ID of the file's save
history (see history and log), --before ID as it stood right before it: worked
out from the record as it is now, back through the changes since. When the
history can not tell (the change is older than the changes it keeps, Clear
History left a gap, or the record was changed outside the history since), it
says so and shows nothing (exit status 1).
)";

constexpr std::string_view kValued[] = {"--format", "--at", "--before"};

int runShow(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 2) {
        return usage("show needs players or teams and a record number.", "show");
    }
    const auto kind = kindArgument(a, 0, "show");
    if (!kind) {
        return kUsage;
    }
    // The format is settled before the file is opened, so a wrong one costs no reading; without
    // the option it is text.
    const std::string format = a.option("--format").value_or("text");
    if (format != "text" && format != "json") {
        return usage("the format \"" + format + "\" is neither text nor json.", "show");
    }
    const auto number = recordNumberArgument(a.words[1], *kind);
    if (!number) {
        return refuse(notARecordNumber(a.words[1], *kind));
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(dir, *kind, Use::Read);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    std::vector<std::uint8_t> record;
    const std::optional<std::string> at = a.option("--at");
    const std::optional<std::string> before = a.option("--before");
    // The two options name different moments of one change, so only one can be answered.
    if (at && before) {
        return usage("give --at or --before, not both.", "show");
    }
    if (at || before) {
        const std::string& text = at ? *at : *before;
        // The tests run from left to right and each guards the next. Only digits reach stoull, so
        // it finds a number, and at most 18 of them, so even 999999999999999999 fits in 64 bits
        // and it does not throw. "007" is read as 7, while "0" is refused.
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos || std::stoull(text) == 0) {
            return usage("--at and --before need the id of a change (see history).", "show");
        }
        // text holds the id from whichever option was given; before.has_value() tells recordAt
        // which side of the change is wanted.
        Result<RecordMoment> moment = recordAt(file, *kind, *number, std::stoull(text),
                                               before.has_value(), historyOptions());
        if (!moment) {
            return refuse(moment.error().message());
        }
        for (const std::string& warning : moment->warnings) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        // The file may have been shorter at that moment than it is now, so a record of today may
        // not have existed. The message works out the count of whole records from the size the
        // file had then.
        if (!moment->inFile) {
            return refuse("Record " + decimal(std::uint64_t(*number)) + " was not in " +
                          file.path() + " " + (before ? "before" : "after") + " change #" +
                          text + " (the file then held " +
                          decimal(std::uint64_t(wholeRecords(*kind, moment->fileSize))) +
                          " records).");
        }
        // The bytes of the past moment take the place of those in the file, so the output below is
        // the same code for both.
        record = std::move(moment->bytes);
    } else {
        bool added = false;
        // Passing false allows no record beyond the last whole one, unlike set, which may add one;
        // so added is not looked at here.
        if (Status status = readRecordBytes(file, *kind, *number, false, record, added);
            !status) {
            return refuse(status.message());
        }
    }
    std::string out;
    if (format == "json") {
        appendJsonRecord(out, *kind, *number, record);
        out.push_back('\n');
    } else {
        out = "record         " + decimal(std::uint64_t(*number)) + "\n";
        for (const FieldSpec& field : fieldsOf(*kind)) {
            std::string name(field.name);
            // Pads the name to 15 characters, with at least one space after it: "caps" gets 11
            // spaces, while a name of 16 characters grows to 17 and pushes its value to the right.
            // The record line above is spaced to the same 15.
            name.resize(std::max<std::size_t>(name.size() + 1, 15), ' ');
            out += name + fieldText(field, record) + "\n";
        }
    }
    // The text is printed with fputs and not as a format, so a percent sign in a field comes out
    // as it is.
    std::fputs(out.c_str(), stdout);
    return kDone;
}

} // namespace

const Command kShowCommand{"show", kShowHelp, kValued, {}, runShow};

} // namespace velmaro::cli
