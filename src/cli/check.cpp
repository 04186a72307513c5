// velmaro-cli check: the consistency check of both data files, and its mechanical fixes.

#include "check/checker.h"
#include "check/fixes.h"
#include "check/rules.h"
#include "cli/command.h"
#include "exchange/bulkchange.h"
#include "exchange/compare.h"
#include "exchange/csv.h"
#include "records/numbers.h"

#include <cstdio>

namespace velmaro::cli {

namespace {

using check::Finding;
using check::Rule;
using check::RuleSet;

// The raw string is shown as it stands, so its line breaks and columns are part of the output. The
// three rules named after --fix must be those whose row in the table is marked fixable, and the
// exit statuses must match what runCheck and runFix return.
constexpr const char* kCheckHelp =
    R"(Usage: velmaro-cli [--dir DIR] check [players|teams] [--format text|csv|json] [--rule NAME] [--season YEAR]
       velmaro-cli [--dir DIR] check [players|teams] --list-rules [--format text|csv|json]
       velmaro-cli [--dir DIR] check --fix age-from-dob|seating-above-capacity|b-team-essential [--season YEAR] [--dry-run]

Checks the game's data for what the game is likely to stumble over (errors) and
for data that is odd (warnings): clubs that name no team, two players or teams
with one id, a team's long name held twice, ages that do not fit the date of
birth, dates not in the game's form, skills off the scale of 1 to 20, B teams
without a parent or in another country than their parent, seating above
capacity, likely typos in division names and more (--list-rules lists every
rule). Both files of
the directory are read once (the team file first: the players' clubs are looked
up in it); players or teams checks the rules of that file only.

Each finding names the file, the record, the field at fault and its value, and
says in one sentence what is wrong and what the game expects, with the rule's
name and its severity. The findings of each file come record by record; those
of the rules that compare records with each other (one id or name in two
records, the age for the season of the whole file, B teams' parents, divisions)
follow those of the rules that look at a record alone. A summary goes to
standard error.
  --format F   text (the default), csv or json. The CSV (RFC 4180, UTF-8,
               CR LF) has the columns record, file, field (the column name of
               export), value, rule, severity and sentence, so that it filters
               and sorts like an export; the JSON is an array of objects with
               the same keys (record a number).
  --rule NAME  run only this rule; may be given again and again (--list-rules
               names them).
  --season Y   the game's season year for the age rule (age-from-dob). Without
               it, the most common birth year + age of the player file.
  --list-rules list the rules: name, file, severity, fields, what each looks
               for; nothing is read.

--fix RULE sets the field at fault of every record that RULE finds as the game
expects, as one change of the history (one undo takes it back), or writes
nothing when a value can not be stored: age-from-dob (the age from the date of
birth, for the season), seating-above-capacity (the seating cut to the
capacity), b-team-essential (Essential cleared on 'B' teams). The other rules'
findings are fixed by hand.
  --dry-run    say how many records would change and show the first ten with
               their old and new values; nothing is written.

Exit status: 0 nothing found (with --fix: fixed, or nothing to fix), 1 findings
(with --fix: refused, nothing written), 2 wrong usage, 3 a file could not be
read or written.
)";

// The status 3 of the help. It stands for failed writes too, since failed() returns it for both.
constexpr int kCouldNotRead = 3;

// Options that are followed by a value, read with a.option(); those in kFlags stand alone and are
// read with a.flag(). A new option has to go into the list that fits how it is read.
constexpr std::string_view kValued[] = {"--format", "--rule", "--season", "--fix"};
constexpr std::string_view kFlags[] = {"--list-rules", "--dry-run"};

// A new format needs a branch in prepare and in listRules, its name in runCheck, and whatever
// opening and closing text begin and end must write for it.
enum class Format { Text, Csv, Json };

// Messages go to standard error, so that standard output carries nothing but results. Returning
// the status lets a caller report and leave in one statement.
int failed(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kCouldNotRead;
}

// Joins the cells with commas and ends the line with CR LF; quoting a cell that needs it is left
// to appendCsvField. The cells are views, so temporaries passed in the call, such as a finding's
// sentence, last just long enough.
void appendCsvLine(std::string& out, std::initializer_list<std::string_view> cells) {
    bool first = true;
    for (const std::string_view cell : cells) {
        if (!first) {
            out += ',';
        }
        first = false;
        exchange::appendCsvField(out, cell);
    }
    out += "\r\n";
}

// The findings as text, CSV lines or JSON objects, made on the check's threads and written to
// standard output in order.
class PrintFindings : public check::FindingSink {
public:
    explicit PrintFindings(Format format) : format_(format) {}

    // Runs on the check's threads, so it works on its own batch and on format_, which does not
    // change, and leaves started_ to deliver. Each finding must have its rule and field set, as
    // both are used without a test for null.
    void prepare(check::FindingBatch& batch) override {
        const std::string_view file = dataFileName(batch.kind);
        std::string& out = batch.text;
        // 256 bytes a finding is an estimate that saves reallocations; longer findings still fit,
        // as the string grows.
        out.reserve(out.size() + batch.findings.size() * 256);
        for (const Finding& f : batch.findings) {
            const std::string record = decimal(std::uint64_t(f.record));
            const std::string_view severity = check::severityName(f.rule->severity);
            switch (format_) {
            case Format::Text:
                // A line gives file, record, field and value, then the sentence, and ends with
                // severity and rule in brackets, such as [warning ability-above-potential].
                out.append(file).append(", record ").append(record).append(", ");
                out.append(f.field->name).append(" ").append(shownValue(*f.field, f.value));
                out.append(": ");
                f.appendSentence(out);
                out.append(" [").append(severity).append(" ").append(f.rule->name);
                out.append("]\n");
                break;
            case Format::Csv:
                appendCsvLine(out, {record, file, f.field->name, f.value, f.rule->name, severity,
                                    f.sentence()});
                break;
            case Format::Json:
                // Each object brings the comma and line break that part it from the one before,
                // because a batch made on a thread can not know whether it comes first. The record
                // is written without quotes, as a JSON number.
                out.append(",\n{\"record\":").append(record).append(",\"file\":");
                exchange::appendJsonString(out, file);
                out.append(",\"field\":");
                exchange::appendJsonString(out, f.field->name);
                out.append(",\"value\":");
                exchange::appendJsonString(out, f.value);
                out.append(",\"rule\":");
                exchange::appendJsonString(out, f.rule->name);
                out.append(",\"severity\":");
                exchange::appendJsonString(out, severity);
                out.append(",\"sentence\":");
                exchange::appendJsonString(out, f.sentence());
                out.append("}");
                break;
            }
        }
        // Only the text is written: the findings can go now.
        batch.findings = {};
    }

    // Batches must arrive here one after another in the order of the output, since started_
    // carries over from one to the next.
    Status deliver(check::FindingBatch& batch) override {
        std::string_view text = batch.text;
        if (format_ == Format::Json && !text.empty() && !started_) {
            // Takes off the two characters ",\n" that prepare puts before each object. This
            // happens once, for the first batch that has text.
            text.remove_prefix(2); // the first object has no comma before it
        }
        // An empty batch must not count as a start: the next one would then keep its leading
        // comma, and the array would open with ",".
        started_ = started_ || !text.empty();
        return write(text);
    }

    // Has to be called once before the check delivers, as end() has to be called after it;
    // together they make the JSON batches one array and give the CSV its header even when nothing
    // is found.
    Status begin() {
        if (format_ == Format::Csv) {
            std::string header;
            appendCsvLine(header,
                          {"record", "file", "field", "value", "rule", "severity", "sentence"});
            return write(header);
        }
        return format_ == Format::Json ? write("[\n") : Status::success();
    }
    Status end() {
        // Without findings the output is "[\n]\n", still a valid empty array. After objects, a
        // line break comes first because the last object ends without one.
        return format_ == Format::Json ? write(started_ ? "\n]\n" : "]\n") : Status::success();
    }

private:
    Status write(std::string_view text) {
        // Empty text is a success without a call to the system, so batches without findings and
        // formats without a frame cost nothing.
        return text.empty() ? Status::success()
                            : writeAll(platform::standardOutput(), text, "standard output");
    }

    Format format_;
    bool started_ = false;
};

// Collects the whole list in one string and writes it with a single call. It needs the table
// alone, so it works without a data directory.
int listRules(const RuleSet& chosen, Format format) {
    std::string out;
    if (format == Format::Csv) {
        appendCsvLine(out, {"rule", "file", "severity", "fields", "fix", "description"});
    } else if (format == Format::Json) {
        out += "[";
    }
    bool first = true;
    for (const Rule& rule : check::rules()) {
        if (!chosen.has(rule.id)) {
            continue;
        }
        std::string fields;
        for (const std::string_view field : rule.fields) {
            // The fields become one cell, parted by spaces, as in "age dob"; the JSON branch below
            // keeps them as an array instead.
            fields += (fields.empty() ? "" : " ") + std::string(field);
        }
        const std::string file = dataFileName(rule.kind);
        const std::string_view severity = check::severityName(rule.severity);
        switch (format) {
        case Format::Text:
            out += std::string(rule.name) + "  (" + file + ", " + std::string(severity) +
                   (rule.fixable ? ", --fix" : "") + "; reads " + fields + ")\n    " +
                   std::string(rule.description) + "\n";
            break;
        case Format::Csv:
            appendCsvLine(out, {rule.name, file, severity, fields, rule.fixable ? "yes" : "no",
                                rule.description});
            break;
        case Format::Json:
            // Here the line break comes with each object, so `first` decides on the comma alone
            // and the opening "[" has no break of its own. An empty choice thus ends as "[]".
            out += first ? "\n{\"rule\":" : ",\n{\"rule\":";
            exchange::appendJsonString(out, rule.name);
            out += ",\"file\":";
            exchange::appendJsonString(out, file);
            out += ",\"severity\":";
            exchange::appendJsonString(out, severity);
            out += ",\"fields\":[";
            for (std::size_t i = 0; i < rule.fields.size(); ++i) {
                out += i ? "," : "";
                exchange::appendJsonString(out, rule.fields[i]);
            }
            out +=
                std::string("],\"fix\":") + (rule.fixable ? "true" : "false") + ",\"description\":";
            exchange::appendJsonString(out, rule.description);
            out += "}";
            break;
        }
        // Reached just for rules that were listed, since those left out skip it with continue;
        // otherwise the first object could get a comma.
        first = false;
    }
    if (format == Format::Json) {
        out += first ? "]\n" : "\n]\n";
    }
    const Status written = writeAll(platform::standardOutput(), out, "standard output");
    return written ? kDone : failed(written.message());
}

// Puts in commas from the right, so that an insertion does not move the places still to come:
// 1234567 becomes 1234,567 at 7 and 1,234,567 at 4, and 1 ends the loop. Numbers of up to three
// digits stay as they are. `n` must not be negative, as the cast would turn it into a huge number.
std::string thousands(std::int64_t n) {
    std::string digits = decimal(std::uint64_t(n));
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, ",");
    }
    return digits;
}

// Only 1 takes the singular: "1 error", but "0 errors" and "1,200 errors".
std::string countOf(std::int64_t n, const char* one, const char* many) {
    return thousands(n) + " " + (n == 1 ? one : many);
}

// Goes to standard error, so that CSV or JSON sent to a file or another program holds no summary
// line.
void printSummary(const check::CheckSummary& summary, const RuleSet& rules) {
    std::string files;
    if (summary.checkedPlayers) {
        files += "players.db1 (" + countOf(summary.players, "player", "players") + ")";
    }
    if (summary.checkedTeams) {
        files += std::string(files.empty() ? "" : " and ") + "tmdata.db1 (" +
                 countOf(summary.teams, "team", "teams") + ")";
    }
    std::string line = "Checked " + files;
    // The season matters to the age rule alone, so it is left out when that rule did not run.
    // Otherwise the line says whether the year was given, was worked out from the file, or could
    // not be found.
    if (rules.has(check::RuleId::AgeFromDob)) {
        line += summary.season ? "; season " + std::to_string(*summary.season) +
                                     (summary.seasonGiven ? " (--season)"
                                                          : " (the most common birth year + age)")
                               : "; no season (no player has a date of birth in the game's form)";
    }
    line += ": ";
    line += summary.findings() == 0 ? "nothing found."
                                    : countOf(summary.errors, "error", "errors") + " and " +
                                          countOf(summary.warnings, "warning", "warnings") + ".";
    std::fprintf(stderr, "%s\n", line.c_str());
    for (const Rule& rule : check::rules()) {
        // The counts are indexed by RuleId, like the table, and rules that found nothing get no
        // line.
        if (const std::int64_t n = summary.counts[std::size_t(rule.id)]; n != 0) {
            // The names are string views, which need not end in a NUL; the copies give %s the
            // ending it reads up to.
            std::fprintf(stderr, "  %s (%s): %s\n", std::string(rule.name).c_str(),
                         std::string(check::severityName(rule.severity)).c_str(),
                         thousands(n).c_str());
        }
    }
    for (const std::string& notice : summary.notices) {
        std::fprintf(stderr, "%s\n", notice.c_str());
    }
}

// The data files that the rules need, opened (recovery first); a missing one is a failure.
struct Files {
    // A pointer stays null when the chosen rules do not need that file; callers test it or know
    // from the rule which one is set.
    std::unique_ptr<DataFile> players;
    std::unique_ptr<DataFile> teams;
};

// The result is the exit status of a failure, so an empty optional means that all went well. A
// failure stops at once, and a file opened before it stays in `files` and is closed with it.
std::optional<int> openFiles(const std::string& directory, const RuleSet& rules, Files& files,
                             Use use) {
    const bool needPlayers = rules.anyOf(RecordKind::Player);
    // ClubWithoutTeam counts as a player rule but looks each club up among the teams' long names,
    // so it needs both files.
    const bool needTeams =
        rules.anyOf(RecordKind::Team) || rules.has(check::RuleId::ClubWithoutTeam);
    // The order also decides which failure is told: when neither file can be opened, the message
    // is about the team file.
    for (const RecordKind kind : {RecordKind::Team, RecordKind::Player}) {
        if (!(kind == RecordKind::Team ? needTeams : needPlayers)) {
            continue;
        }
        Result<std::unique_ptr<DataFile>> data = openDataFile(directory, kind, use);
        if (!data) {
            std::string message = data.error().message();
            // The hint is for a user who asked for player rules and may wonder why the team file
            // is needed. With a team rule in the set, leaving out the club rule would not help.
            if (kind == RecordKind::Team && !rules.anyOf(RecordKind::Team)) {
                message += " (the rule club-without-team looks the players' clubs up in it; "
                           "--rule can leave it out)";
            }
            return failed(message);
        }
        (kind == RecordKind::Team ? files.teams : files.players) = std::move(*data);
    }
    return std::nullopt;
}

// As with openFiles, a value returned is an exit status. Without --season the option stays unset,
// and the check works the year out itself.
std::optional<int> readSeason(const Arguments& a, check::CheckOptions& options) {
    if (const auto season = a.option("--season")) {
        const auto year = recordNumberArgument(*season, RecordKind::Player);
        // Covers text that is no number as well as years out of range: 0 and 10000 are refused, 1
        // and 9999 are taken.
        if (!year || *year < 1 || *year > 9999) {
            return usage("--season needs a year from 1 to 9999, not \"" + readableText(*season) +
                             "\".",
                         "check");
        }
        options.season = *year;
    }
    return std::nullopt;
}

// Settles the arguments before a file is opened, then runs the one rule, plans the change and
// applies it. Nothing is written before the plan is known to have no refused record.
int runFix(const Arguments& a, const std::string& ruleName, const std::optional<std::string>& dir) {
    const Rule* rule = check::findRule(ruleName);
    if (!rule) {
        return usage("there is no rule named \"" + readableText(ruleName) +
                         "\" (velmaro-cli check --list-rules lists them).",
                     "check");
    }
    if (!rule->fixable) {
        return usage(std::string(rule->name) +
                         " has no fix that needs no judgement; its findings are fixed by hand "
                         "(the fixes: age-from-dob, seating-above-capacity, b-team-essential).",
                     "check");
    }
    // Options that mean something to a plain check are refused rather than ignored, so that nobody
    // believes they limited the fix.
    if (a.option("--rule") || a.flag("--list-rules") || a.option("--format") || !a.words.empty()) {
        return usage("--fix takes only RULE, --season and --dry-run.", "check");
    }
    check::CheckOptions options;
    if (const std::optional<int> wrong = readSeason(a, options)) {
        return *wrong;
    }
    // With one rule in the set, openFiles opens one file: none of the fixable rules is the club
    // rule, which would need both.
    options.rules = RuleSet::none().add(rule->id);
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return failed(directory.error().message());
    }
    Files files;
    // A dry run asks for reading alone, as it never gets to the step that writes.
    if (const std::optional<int> failure = openFiles(
            *directory, options.rules, files, a.flag("--dry-run") ? Use::Read : Use::Change)) {
        return *failure;
    }
    DataFile& data = rule->kind == RecordKind::Player ? *files.players : *files.teams;
    const exchange::RecordFileSource source(data.reader());
    // The check itself finds what the fix needs (the season); its findings are not printed.
    class Nothing : public check::FindingSink {
        Status deliver(check::FindingBatch&) override { return Status::success(); }
    } nothing;
    // The file that is not needed is passed as null. What counts here is the context in the
    // outcome, which planFix takes further down.
    const Result<check::CheckOutcome> checked =
        check::checkFiles(rule->kind == RecordKind::Player ? &source : nullptr,
                          rule->kind == RecordKind::Team ? &source : nullptr, options, nothing);
    if (!checked) {
        return failed(checked.error().message());
    }
    // The year is missing when --season was not given and no date of birth could supply it.
    // Without it there is no age to compute, so this stops before planning.
    if (rule->id == check::RuleId::AgeFromDob && !checked->context->season()) {
        return refuse("The age can not be set from the date of birth: no player of " + data.path() +
                      " has a date of birth in the game's form, so the season is not known; give "
                      "it with --season YEAR.");
    }
    const bool dryRun = a.flag("--dry-run");
    exchange::BulkOptions bulk;
    // A dry run uses just the counts and the preview, so the plan is made without the change
    // itself.
    bulk.buildChange = !dryRun;
    const Result<exchange::BulkPlan> planned =
        check::planFix(*rule, source, *checked->context, bulk);
    if (!planned) {
        // A refusal and a failed read leave with different statuses, so a script can tell a rule
        // that can not be applied from a file that can not be used.
        return planned.error().kind() == FailureKind::Refused ? refuse(planned.error().message())
                                                              : failed(planned.error().message());
    }
    const exchange::BulkPlan& plan = *planned;
    const std::string& path = data.path();
    // One record that can not be stored stops the whole fix: with 200 that could change and 1
    // refused, none is written. The test comes before the dry run's, so a dry run gives the same
    // status as the real one would.
    if (plan.refused != 0) {
        for (const exchange::BulkRefusal& refusal : plan.refusals) {
            std::fprintf(stderr, "%s\n", refusal.message(path).c_str());
        }
        std::fprintf(stderr,
                     "%s of %s would get a value that can not be stored (fix them by hand "
                     "first); nothing %s written.\n",
                     countOf(plan.refused, "record", "records").c_str(), path.c_str(),
                     dryRun ? "would be" : "was");
        return kRefused;
    }
    if (dryRun) {
        printPlanPreview(plan);
        std::printf("Dry run: %s of %s would change (%s); nothing was written.\n",
                    countOf(plan.changing, "record", "records").c_str(), path.c_str(),
                    std::string(rule->name).c_str());
        return kDone;
    }
    // Leaves before applyBulkChange, so that a run with nothing to do adds no empty step to the
    // history.
    if (plan.changing == 0) {
        std::printf("No record of %s needs the fix %s; nothing was written.\n", path.c_str(),
                    std::string(rule->name).c_str());
        return kDone;
    }
    const Status applied = exchange::applyBulkChange(data, plan);
    // Printed before the result is looked at, so warnings are not lost when the change fails.
    for (const std::string& warning : data.takeWarnings()) {
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    if (!applied) {
        // A file that can only be read is a file that could not be written, as the help says.
        return applied.kind() == FailureKind::Io || applied.kind() == FailureKind::HalfWritten ||
                       data.reader().isReadOnly()
                   ? failed(applied.message())
                   : refuseChange(applied);
    }
    // Comes last, once the change has been applied, since it tells the user that undo can take it
    // back.
    std::printf("Fixed %s of %s (%s) as one change of the history; velmaro-cli undo takes it "
                "back.\n",
                countOf(plan.changing, "record", "records").c_str(), path.c_str(),
                std::string(rule->name).c_str());
    return kDone;
}

// Narrows the rules by file and then by name, answers --list-rules from that choice, and otherwise
// opens the files, streams the findings and sums them up. The arguments are settled before a file
// is touched.
int runCheck(const Arguments& a, const std::optional<std::string>& dir) {
    // Comes first because a fix has its own limits on words and options, which runFix tests
    // itself.
    if (const auto fix = a.option("--fix")) {
        return runFix(a, *fix, dir);
    }
    if (a.flag("--dry-run")) {
        return usage("--dry-run goes with --fix.", "check");
    }
    if (a.words.size() > 1) {
        return usage("check takes players, teams or neither, and nothing else.", "check");
    }
    RuleSet chosen = RuleSet::all();
    std::optional<RecordKind> only;
    if (a.words.size() == 1) {
        only = kindArgument(a, 0, "check");
        if (!only) {
            return kUsage;
        }
        chosen = chosen.onlyOf(*only);
    }
    Format format = Format::Text;
    const std::string formatName = a.option("--format").value_or("text");
    if (formatName == "csv") {
        format = Format::Csv;
    } else if (formatName == "json") {
        format = Format::Json;
    } else if (formatName != "text") {
        return usage("the format \"" + readableText(formatName) + "\" is not text, csv or json.",
                     "check");
    }
    // a.option() gives a single value, but --rule may be repeated, so the list of options is
    // searched directly.
    if (std::any_of(a.options.begin(), a.options.end(),
                    [](const auto& option) { return option.first == "--rule"; })) {
        RuleSet named = RuleSet::none();
        for (const auto& [option, value] : a.options) {
            if (option != "--rule") {
                continue;
            }
            const Rule* rule = check::findRule(value);
            if (!rule) {
                return usage("there is no rule named \"" + readableText(value) +
                                 "\" (velmaro-cli check --list-rules lists them).",
                             "check");
            }
            // A rule of the other file is an error, not an empty choice: "check teams --rule
            // age-from-dob" is refused instead of reporting that nothing was found.
            if (only && rule->kind != *only) {
                return usage(std::string(rule->name) + " checks " + dataFileName(rule->kind) +
                                 ", not " + dataFileName(*only) + ".",
                             "check");
            }
            // Naming a rule twice sets the same bit again and changes nothing.
            named.add(rule->id);
        }
        // The named rules replace the choice made so far; the test of the kind above has already
        // kept them within the chosen file.
        chosen = named;
    }
    // Placed after the filters, so that "check teams --list-rules" lists the team rules alone, and
    // before the directory is looked up, so that it works without one.
    if (a.flag("--list-rules")) {
        return listRules(chosen, format);
    }
    check::CheckOptions options;
    options.rules = chosen;
    if (const std::optional<int> wrong = readSeason(a, options)) {
        return *wrong;
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return failed(directory.error().message());
    }
    Files files;
    if (const std::optional<int> failure = openFiles(*directory, chosen, files, Use::Read)) {
        return *failure;
    }
    // checkFiles gets pointers to these, so they must live until it returns. An empty one is
    // passed as null. With the club rule, `teams` is set even if no team rule was chosen.
    std::optional<exchange::RecordFileSource> players;
    std::optional<exchange::RecordFileSource> teams;
    if (files.players) {
        players.emplace(files.players->reader());
    }
    if (files.teams) {
        teams.emplace(files.teams->reader());
    }
    PrintFindings print(format);
    // Begins after the files were opened, so a file that can not be opened leaves standard output
    // empty, without a lone header or bracket.
    if (Status begun = print.begin(); !begun) {
        return failed(begun.message());
    }
    const Result<check::CheckOutcome> checked =
        check::checkFiles(players ? &*players : nullptr, teams ? &*teams : nullptr, options, print);
    if (!checked) {
        return failed(checked.error().message());
    }
    // Closes the output before the summary is printed, and a failed write here counts as a failure
    // although the check itself went through.
    if (Status ended = print.end(); !ended) {
        return failed(ended.message());
    }
    printSummary(checked->summary, chosen);
    // Findings share the status of a refusal, which the help gives as 1, so a script can test the
    // data by the exit status alone. Warnings count as well as errors.
    return checked->summary.findings() == 0 ? kDone : kRefused;
}

} // namespace

// Ties the help, the two option lists and the entry point together; runFix is not named here, as
// it is reached through runCheck.
const Command kCheckCommand{"check", kCheckHelp, kValued, kFlags, runCheck};

} // namespace velmaro::cli
