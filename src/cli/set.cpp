// velmaro-cli set: fields of one record, or of every record that meets conditions.

#include "cli/command.h"
#include "exchange/bulkchange.h"
#include "exchange/compare.h"
#include "records/numbers.h"

#include <cstdio>

namespace velmaro::cli {

namespace {

constexpr const char* kSetHelp =
    R"(Usage: velmaro-cli [--dir DIR] set players|teams N FIELD=VALUE ...
       velmaro-cli [--dir DIR] set players|teams --where CONDITION FIELD=VALUE ... [--dry-run]

Changes fields of record N as the screen's Save Changes would, in one write.
FIELD is a column name of export (caps, firstname, goaltick, ...). Every value
is checked first; if one can not be stored (a text longer than its field is
refused, not cut) nothing is written and each problem is reported. N may be the
first record after the last whole record (the record is added then), not a
record further on.

With --where instead of N, changes every whole record that meets all the
conditions (--where may be given again and again), as one change of the
history: all records or none, undone by one undo. A CONDITION is
COLUMN OP VALUE, OP one of = != < <= > >= ~ (contains): a number column
compares as a number (a check box as 0, 1 or 2), a text column by its shown
text without regard to letter case ("club=Demo Town", "potential>=150",
"lastname~son"). For a number field (not a check box), VALUE may be +N or -N:
N is added to or taken from each record's value ("potential=+5"). Records that
already hold the new values are left alone. If any record's new value can not
be stored (a skill of 255 + 10), nothing is written and the refused records are
reported.
A change that gives records a new Playerid or teamid is refused when records
would then share an id, unless --allow-duplicate-ids is given; the message says
how many would.
  --dry-run   say how many records would change, show the first few with their
              old and new values and any refused values, and write nothing.
  --allow-duplicate-ids
              change the ids even when records would then share one.
)";

constexpr std::string_view kValued[] = {"--where"};
constexpr std::string_view kFlags[] = {"--dry-run", "--allow-duplicate-ids"};

// Both forms are declared here because runSet, which picks one of them, stands before their
// definitions.
int setWhereCommand(RecordKind kind, const Arguments& a, const std::optional<std::string>& dir);
int setOneRecord(RecordKind kind, std::int32_t number,
                 const std::vector<std::pair<std::string, std::string>>& assignments,
                 const std::optional<std::string>& dir);

// The presence of --where decides how the words are read: with it they are the kind and then the
// assignments, without it the kind, a record number and then the assignments.
int runSet(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.option("--where")) {
        if (a.words.size() < 2) {
            return usage("set --where needs players or teams, and FIELD=VALUE.", "set");
        }
        const auto kind = kindArgument(a, 0, "set");
        if (!kind) {
            return kUsage;
        }
        return setWhereCommand(*kind, a, dir);
    }
    // The command's table accepts these flags for both forms, so the form for one record has to
    // turn them down itself; otherwise set N with --dry-run would go on and write.
    for (const char* flag : {"--dry-run", "--allow-duplicate-ids"}) {
        if (a.flag(flag)) {
            return usage(std::string(flag) + " goes with set --where; set N changes one record.",
                         "set");
        }
    }
    if (a.words.size() < 3) {
        return usage("set needs players or teams, a record number and FIELD=VALUE.", "set");
    }
    const auto kind = kindArgument(a, 0, "set");
    if (!kind) {
        return kUsage;
    }
    std::vector<std::pair<std::string, std::string>> assignments;
    for (std::size_t i = 2; i < a.words.size(); ++i) {
        // The first equals sign divides the word, so a value may hold more of them: "lastname=a=b"
        // gives the name lastname and the value "a=b". "lastname=" gives an empty value, which
        // goes on to the field's own check.
        const std::size_t equals = a.words[i].find('=');
        if (equals == std::string::npos) {
            return usage("\"" + a.words[i] + "\" is not FIELD=VALUE.", "set");
        }
        assignments.emplace_back(a.words[i].substr(0, equals), a.words[i].substr(equals + 1));
    }
    const auto number = recordNumberArgument(a.words[1], *kind);
    // A number that can not be used is refused with a message of its own, not answered with the
    // usage text as a malformed word is.
    if (!number) {
        return refuse(notARecordNumber(a.words[1], *kind));
    }
    return setOneRecord(*kind, *number, assignments, dir);
}

// set KIND N FIELD=VALUE...: the fields of one record, checked as a screen's save checks them.
int setOneRecord(RecordKind kind, std::int32_t number,
                 const std::vector<std::pair<std::string, std::string>>& assignments,
                 const std::optional<std::string>& dir) {
    Result<std::unique_ptr<DataFile>> data = openDataFile(dir, kind);
    if (!data) {
        return refuse(data.error().message());
    }
    RecordFile& file = (*data)->reader();
    const std::string where = file.path() + ", record " + decimal(std::uint64_t(number));

    // Problems are gathered instead of ending at the first one, so that one run reports bad names,
    // repeated fields and refused values together.
    std::vector<std::string> problems;
    std::vector<FieldChange> changes;
    for (const auto& [name, value] : assignments) {
        const FieldSpec* field = findField(kind, name);
        if (!field) {
            problems.push_back(where + ": " + noFieldMessage(kind, name));
            continue;
        }
        // Fields are compared by their FieldSpec and not by the typed name, so two names that
        // findField leads to the same field also count as a repeat.
        for (const FieldChange& earlier : changes) {
            if (earlier.field == field) {
                problems.push_back(where + ", field " + name + ": it is given more than once.");
            }
        }
        changes.push_back({field, value});
    }
    std::vector<std::uint8_t> stored;
    bool added = false;
    // Passing true lets the number be the one just after the last whole record; added then tells
    // that the record is new. The show command passes false in the same place.
    if (Status status = readRecordBytes(file, kind, number, true, stored, added); !status) {
        problems.push_back(status.message());
    }
    // The new record starts as a copy of the stored one, so bytes of fields that were not named
    // stay as they are. stored itself is kept unchanged for the comparison, the write and the
    // report below.
    std::vector<std::uint8_t> record = stored;
    // Without the record's bytes there is nothing to apply the values to, so only the problems
    // found so far are reported.
    if (!stored.empty()) {
        for (const FieldRefusal& refusal :
             applyFieldTexts(fieldsOf(kind), stored, changes, record, LongText::Refuse)) {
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
    // A new record is written even when its bytes equal those in stored, because the file does not
    // hold it yet. For an existing record equal bytes mean there is nothing to do, and no entry is
    // made in the history.
    if (!added && record == stored) {
        std::printf("Record %d already holds these values; nothing was written.\n", number);
        return kDone;
    }
    Change change;
    change.kind = kind;
    change.action = "Set";
    // The write carries the new bytes and also the bytes read above, the state that this change
    // starts from.
    change.writes.push_back(RecordWrite{number, record, stored});
    if (Status status = writeWithHistory(**data, change); !status) {
        return refuseChange(status);
    }
    RecordDifference difference{number, added, {}};
    // The report is worked out from the texts before and after over all fields of the kind, not
    // from the assignments, so a field given its old value is not listed.
    for (const FieldSpec& field : fieldsOf(kind)) {
        const std::string before = fieldText(field, stored);
        const std::string after = fieldText(field, record);
        if (before != after) {
            difference.fields.push_back({&field, before, after});
        }
    }
    printDifference(difference);
    return kDone;
}

// Gives "0 records", "1 record", "2 records": only exactly one goes without the s.
std::string recordsText(std::int64_t n) {
    return std::to_string(n) + " record" + (n == 1 ? "" : "s");
}

// Reads the --where conditions and the FIELD=VALUE words of set --where. Nothing when they are
// all good; else the exit status, the problems printed.
std::optional<int> readBulkArguments(RecordKind kind, const Arguments& a,
                                     exchange::Selection& selection,
                                     std::vector<exchange::Assignment>& assignments) {
    std::vector<std::string> problems;
    // The options are walked through one by one because --where may be repeated; each one adds a
    // condition to the selection.
    for (const auto& [name, value] : a.options) {
        if (name != "--where") {
            continue;
        }
        Result<exchange::Condition> condition = exchange::parseCondition(kind, value);
        if (!condition) {
            problems.push_back(condition.error().message());
            continue;
        }
        selection.conditions.push_back(std::move(*condition));
    }
    // The assignments start at word 1, right after the kind, as this form has no record number;
    // the other form starts at word 2.
    for (std::size_t i = 1; i < a.words.size(); ++i) {
        // A word without an equals sign is a usage error and ends the reading at once, while a bad
        // condition or value is gathered with the others and ends in kRefused.
        if (a.words[i].find('=') == std::string::npos) {
            return usage("\"" + a.words[i] + "\" is not FIELD=VALUE.", "set");
        }
        Result<exchange::Assignment> assignment = exchange::parseAssignment(kind, a.words[i], true);
        if (!assignment) {
            problems.push_back(assignment.error().message());
            continue;
        }
        // The new assignment is compared with the earlier ones before it joins them, so it does
        // not meet itself. It is added even when it repeats a field; the recorded problem stops
        // the command anyway.
        for (const exchange::Assignment& earlier : assignments) {
            if (earlier.field == assignment->field) {
                problems.push_back("The field " + std::string(earlier.field->name) +
                                   " is given more than once.");
            }
        }
        assignments.push_back(std::move(*assignment));
    }
    if (!problems.empty()) {
        for (const std::string& problem : problems) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        }
        std::fprintf(stderr, "Nothing was written.\n");
        return kRefused;
    }
    return std::nullopt;
}

// The records whose value can not be stored, the first of them named.
int refuseBulkPlan(const exchange::BulkPlan& plan, const std::string& path, bool dryRun) {
    for (const exchange::BulkRefusal& refusal : plan.refusals) {
        std::fprintf(stderr, "%s\n", refusal.message(path).c_str());
    }
    // The plan counts the refused records in refused but may list fewer in refusals. With 250
    // refused and 20 listed, this line speaks of 230 more.
    if (plan.refused > std::int64_t(plan.refusals.size())) {
        std::fprintf(stderr, "... %lld more records with a value that can not be stored.\n",
                     static_cast<long long>(plan.refused) -
                         static_cast<long long>(plan.refusals.size()));
    }
    std::fprintf(stderr,
                 "%s of %s would get a value that can not be stored; nothing %s "
                 "written.\n",
                 recordsText(plan.refused).c_str(), path.c_str(), dryRun ? "would be" : "was");
    return kRefused;
}

// --dry-run: the first records that would change, with their values before and after.
int printBulkPreview(const exchange::BulkPlan& plan) {
    printPlanPreview(plan);
    std::printf("Dry run: %s would change, %lld unchanged; nothing was written.\n",
                recordsText(plan.changing).c_str(), static_cast<long long>(plan.unchanged));
    return kDone;
}

// Runs in the order read, plan, check, write: planBulkChange goes over the records and counts
// them, the checks below may end the command, and only then does applyBulkChange write the plan.
int setWhereCommand(RecordKind kind, const Arguments& a, const std::optional<std::string>& dir) {
    exchange::Selection selection;
    std::vector<exchange::Assignment> assignments;
    if (const std::optional<int> refused = readBulkArguments(kind, a, selection, assignments)) {
        return *refused;
    }
    // A dry run opens the file for reading only and follows the same path through the refusals, so
    // that it reports the same obstacles as the real run.
    const bool dryRun = a.flag("--dry-run");
    Result<std::unique_ptr<DataFile>> data =
        openDataFile(dir, kind, dryRun ? Use::Read : Use::Change);
    if (!data) {
        return refuse(data.error().message());
    }
    const std::string& path = (*data)->path();
    const exchange::RecordFileSource source((*data)->reader());
    exchange::BulkOptions options;
    // A dry run only needs the counts and the preview, so the plan is told not to build the change
    // that applyBulkChange would write.
    options.buildChange = !dryRun;
    TerminalProgress progress("Checking " + path, "records");
    options.progress = progress.callback();
    const Result<exchange::BulkPlan> planned =
        exchange::planBulkChange(source, kind, selection, assignments, options);
    // The progress display is ended before the result is looked at, so that neither an error nor a
    // report is printed into it.
    progress.finish();
    if (!planned) {
        return refuse(planned.error().message() + " Nothing was written.");
    }
    const exchange::BulkPlan& plan = *planned;
    // A single refused record stops the whole change, since the command promises all records or
    // none. This comes before the dry run's return, so a dry run with refused values ends in
    // kRefused too.
    if (plan.refused != 0) {
        return refuseBulkPlan(plan, path, dryRun);
    }
    if (plan.sharedIds > 0) {
        // The id field is looked up among the assignments to name it in the message. The message
        // reads id->name, so it relies on sharedIds being above zero only when an assignment sets
        // a record id.
        const FieldSpec* id = nullptr;
        for (const exchange::Assignment& assignment : assignments) {
            if (isRecordId(*assignment.field)) {
                id = assignment.field;
            }
        }
        const std::string shared = recordsText(plan.sharedIds) + " of " + path +
                                   " would then share their " + std::string(id->name) +
                                   " with another record";
        // Without the flag the sentence ends the command; with it the same sentence is printed to
        // stderr as a notice and the work goes on, in a dry run as well.
        if (!a.flag("--allow-duplicate-ids")) {
            std::fprintf(stderr,
                         "%s; nothing %s written. Give --allow-duplicate-ids to change "
                         "them all the same.\n",
                         shared.c_str(), dryRun ? "would be" : "was");
            return kRefused;
        }
        std::fprintf(stderr, "%s.\n", shared.c_str());
    }
    if (dryRun) {
        return printBulkPreview(plan);
    }
    // Tested before changing, because a selection without records changes none either and would
    // otherwise be reported as already holding the values. A dry run has returned by now and shows
    // the counts instead.
    if (plan.selected == 0) {
        std::printf("No record of %s meets the conditions; nothing was written.\n", path.c_str());
        return kDone;
    }
    if (plan.changing == 0) {
        std::printf("The %s that meet the conditions already hold these values; nothing was "
                    "written.\n",
                    recordsText(plan.selected).c_str());
        return kDone;
    }
    // The lambda runs the write inside the if, so that the progress display is finished and the
    // file's warnings are printed whether the write succeeded or not, before its status is judged.
    if (Status status =
            [&] {
                // The progress object of the check is started again for the writing, under a new
                // title.
                progress.restart("Writing " + path, "records");
                DataFile::ApplyOptions writing;
                writing.progress = progress.callback();
                const Status applied = exchange::applyBulkChange(**data, plan, writing);
                progress.finish();
                for (const std::string& warning : (*data)->takeWarnings()) {
                    std::fprintf(stderr, "%s\n", warning.c_str());
                }
                return applied;
            }();
        !status) {
        return refuseChange(status);
    }
    std::printf("Set in %s: %s changed, %lld unchanged, as one change of the history.\n",
                path.c_str(), recordsText(plan.changing).c_str(),
                static_cast<long long>(plan.unchanged));
    return kDone;
}

} // namespace

const Command kSetCommand{"set", kSetHelp, kValued, kFlags, runSet};

} // namespace velmaro::cli
