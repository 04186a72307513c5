// velmaro-cli log: every change of the history that wrote one record, newest first.

#include "cli/command.h"
#include "exchange/csv.h"
#include "records/numbers.h"
#include "records/timeline.h"

#include <cstdio>

namespace velmaro::cli {

namespace {

// Lists the changes of the save history that wrote one record, newest first, as text or as a JSON
// array. runLog opens the data file for reading, gets the record's timeline and turns each change
// into field differences, which --field filters and --limit counts. The output is gathered in one
// string and printed at the end. Notes about outside changes and dropped history appear only in
// the text form, and warnings go to standard error, so the JSON stays parseable.
constexpr const char* kLogHelp =
    R"(Usage: velmaro-cli [--dir DIR] log players|teams N [--limit K] [--field NAME]
       velmaro-cli [--dir DIR] log players|teams N [--format text|json]

Lists, newest first, every change of the save history that wrote record N:
its id, time and what was done ("Save", "Import", "Undo of #12: Save", ...),
and each field whose shown value it changed, old -> new. --field NAME lists
only the changes of that field (who set this player's Ability to 255?);
--limit K only the K newest changes.

Where the record was changed outside the history (by another program), the
list says between which changes; where the history no longer holds older
changes (they were dropped or cleared), it says from which change on it holds
them. `show players N --at ID` shows the whole record at such a moment.
)";

constexpr std::string_view kValued[] = {"--limit", "--format", "--field"};

// Values of fields that are not text go out bare, as JSON numbers, so their text must already be a
// valid number; text is quoted and escaped.
void appendJsonValue(std::string& out, const FieldSpec& field, const std::string& text) {
    if (field.kind != FieldKind::Text) {
        out += text;
    } else {
        exchange::appendJsonString(out, text);
    }
}

int runLog(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 2) {
        return usage("log needs players or teams and a record number.", "log");
    }
    const auto kind = kindArgument(a, 0, "log");
    if (!kind) {
        return kUsage;
    }
    const std::string format = a.option("--format").value_or("text");
    if (format != "text" && format != "json") {
        return usage("the format \"" + format + "\" is neither text nor json.", "log");
    }
    std::size_t limit = 0;
    if (const auto text = a.option("--limit")) {
        // Rejects signs and blanks, which stoul would accept, and caps the length at nine digits
        // so that the conversion can not overflow. 0 means no limit.
        if (text->empty() || text->size() > 9 ||
            text->find_first_not_of("0123456789") != std::string::npos) {
            return usage("--limit needs a whole number (0 for all).", "log");
        }
        limit = std::size_t(std::stoul(*text));
    }
    // Null means all fields. The filter below compares this pointer with the one in each
    // difference, so both must come from the same field table.
    const FieldSpec* only = nullptr;
    if (const auto name = a.option("--field")) {
        only = findField(*kind, *name);
        if (!only) {
            return usage(noFieldMessage(*kind, *name), "log");
        }
    }
    const auto number = recordNumberArgument(a.words[1], *kind);
    if (!number) {
        // A malformed number counts as a refused value, with another exit status than wrong usage.
        return refuse("\"" + readableText(a.words[1]) + "\" is not a record number.");
    }
    Result<std::unique_ptr<DataFile>> data = openDataFile(dir, *kind, Use::Read);
    if (!data) {
        return refuse(data.error().message());
    }
    // With --field, the changes of other fields are read past: the limit counts the listed ones.
    Result<RecordTimeline> timeline =
        recordTimeline((*data)->reader(), *kind, *number, historyOptions(), only ? 0 : limit);
    if (!timeline) {
        return refuse(timeline.error().message());
    }
    for (const std::string& warning : timeline->warnings) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    const std::string path = (*data)->path();
    std::string out = format == "json" ? "[" : "";
    std::size_t listed = 0;
    // Set when the limit ended the loop while a further change was waiting to be listed.
    bool cut = false;
    for (const RecordChange& change : timeline->changes) {
        std::vector<FieldDifference> fields = fieldDifferences(*kind, change.record);
        if (only) {
            std::erase_if(fields, [&](const FieldDifference& f) { return f.field != only; });
            // Changes without the wanted field are skipped before the limit is tested, so they do
            // not use it up.
            if (fields.empty()) {
                continue;
            }
        }
        // Tested only once another change is ready: with a limit of 2, a third match sets cut,
        // while exactly two matches leave it false and the list counts as whole.
        if (limit != 0 && listed == limit) {
            cut = true;
            break;
        }
        if (format == "json") {
            // The separator goes before each object, so no comma is left after the last one.
            out += listed == 0 ? "\n" : ",\n";
            out += "{\"id\":" + std::to_string(change.id) + ",\"time\":";
            exchange::appendJsonString(out, localTime(change.timeMs));
            out += ",\"action\":";
            exchange::appendJsonString(out, change.action);
            out += ",\"records\":" + std::to_string(change.recordCount) + ",\"fields\":[";
            for (std::size_t i = 0; i < fields.size(); ++i) {
                out += i == 0 ? "{\"field\":" : ",{\"field\":";
                exchange::appendJsonString(out, fields[i].name);
                out += ",\"before\":";
                appendJsonValue(out, *fields[i].field, fields[i].before);
                out += ",\"after\":";
                appendJsonValue(out, *fields[i].field, fields[i].after);
                out += "}";
            }
            out += "]}";
        } else {
            // The trailing three blanks and the one before the first field indent the second line
            // by four.
            out += "#" + std::to_string(change.id) + "  " + localTime(change.timeMs) + "  " +
                   change.action + "  (" + decimal(change.recordCount) +
                   (change.recordCount == 1 ? " record)" : " records)") + "\n   ";
            for (std::size_t i = 0; i < fields.size(); ++i) {
                out += (i == 0 ? " " : ", ") + fields[i].name + " " +
                       shownValue(*fields[i].field, fields[i].before) + " -> " +
                       shownValue(*fields[i].field, fields[i].after);
            }
            out += fields.empty() ? " no shown field changed\n" : "\n";
        }
        ++listed;
    }
    if (format == "json") {
        // An empty list gives "[]" on one line; otherwise the bracket closes on a line of its own.
        out += listed == 0 ? "]\n" : "\n]\n";
    } else {
        const std::string record = "record " + decimal(std::uint64_t(*number)) + " of " + path;
        // Names the field when --field was given, since the record may well have changes in other
        // fields.
        if (listed == 0) {
            out += "No change in the save history wrote " + record +
                   (only ? " (" + std::string(only->name) + ")" : std::string()) + ".\n";
        }
        for (const ChangedOutside& gap : timeline->outside) {
            // A gap with no later change has 0 in before and reads "since change #12"; with 15
            // there it reads "between changes #12 and #15".
            out += "The history can not tell what " + record + " held " +
                   (gap.before == 0 ? "since change #" + std::to_string(gap.after)
                                    : "between changes #" + std::to_string(gap.after) + " and #" +
                                          std::to_string(gap.before)) +
                   ": it was changed outside the save history.\n";
        }
        // Said only when the list reached the oldest change held: neither the loop nor the
        // timeline stopped early. A keptFrom of 1 means that nothing older is gone.
        if (!cut && !timeline->more && timeline->keptFrom > 1) {
            out += "The save history keeps the changes of " + path + " from #" +
                   std::to_string(timeline->keptFrom) +
                   " on; older ones were dropped or cleared.\n";
        }
    }
    std::fputs(out.c_str(), stdout);
    return kDone;
}

} // namespace

const Command kLogCommand{"log", kLogHelp, kValued, {}, runLog};

} // namespace velmaro::cli
