// velmaro-cli history: the changes of both data files, newest first.

#include "cli/command.h"
#include "records/numbers.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace velmaro::cli {

namespace {

// Merges the save histories of the data files into one list, newest first, with restore points
// drawn as lines between the changes. runHistory checks the arguments, takes entries and restore
// points from each history's journal, sorts both lists by time and then walks them together,
// handing each entry to printEntry. If there is no entry, historyFolderProblem tells an unusable
// folder from a history that is merely empty. Journal warnings go to standard error, so the list
// on standard output stays free of them.
constexpr const char* kHistoryHelp = R"(Usage: velmaro-cli [--dir DIR] history [--limit N]

Lists the changes made to players.db1 and tmdata.db1 of the data directory, by
the editor or by this tool, newest first (at most N of them): id, time, file,
what was done, and for every record the fields that changed, old -> new.
The history is kept in {HISTORY},
never in the game's directory.
)";

constexpr std::string_view kValued[] = {"--limit"};

// The notes begin with a space because printEntry appends them directly to the record count; a
// complete change adds nothing.
const char* stateNote(EntryState state) {
    switch (state) {
    case EntryState::Pending:
        return " [unfinished]";
    case EntryState::Complete:
        return "";
    case EntryState::RolledBack:
        return " [not made: put back]";
    case EntryState::LeftAsFound:
        return " [unfinished, left as found]";
    }
    // The switch has no default, so a compiler can warn about a state without a case; this line
    // covers a value outside the enumerators.
    return "";
}

// Why the folder of the save history `folder` can not be used, or nothing when it can (a folder
// not made yet is made by the first change): a file where it, or a folder above it, should be; a
// folder that can not be read; a drive or share that is not there.
std::optional<std::string> historyFolderProblem(const std::string& folder) {
    // The folder, else the nearest one above it that is there.
    for (std::string at = folder;;) {
        if (const std::optional<platform::FileInfo> info = platform::pathInfo(at)) {
            // The first path that exists settles the answer, and the walk upwards ends here either
            // way.
            if (info->type != platform::FileType::Directory) {
                return at + " is a file, not a folder";
            }
            if (!platform::canListDirectory(at)) {
                return at + " can not be read: " + platform::reason(platform::lastError());
            }
            return std::nullopt;
        }
        // Only "not found" lets the walk go on. The error has to be read before another platform
        // call can replace it.
        if (!platform::lastError().notFound()) {
            return at + " can not be reached: " + platform::reason(platform::lastError());
        }
        const std::string root = platform::pathRoot(at, platform::pathStyle());
        const std::size_t up = platform::lastSeparator(at);
        // At the root, or with no separator left, there is nothing further up to try.
        if (up == std::string::npos || at.size() <= root.size()) {
            return "the drive " + (root.empty() ? at : root) + " is not there";
        }
        // Each step shortens the path, so the loop ends. With the root "/", "/a/b" becomes "/a";
        // there the separator is inside the root, so the next step is "/" and not an empty string.
        at = up < root.size() ? root : at.substr(0, up);
    }
}

void printEntry(const HistoryEntry& entry) {
    std::string text = std::to_string(entry.id) + "  " + localTime(entry.timeMs) + "  " +
                       entry.dataPath + "  " + entry.action + "  " +
                       std::to_string(entry.recordCount) + " record" +
                       (entry.recordCount == 1 ? "" : "s") + stateNote(entry.state) + "\n";
    // Records count from 0, so a file that held 10 whole records before the change had numbers 0
    // to 9, and record 10 is marked as added.
    const std::int64_t wholeBefore = wholeRecords(entry.kind, entry.sizeBefore);
    for (const HistoryRecord& record : entry.records) {
        text += "    record " + decimal(std::uint64_t(record.number));
        text += record.number >= wholeBefore ? " (added):" : ":";
        const auto differences = fieldDifferences(entry.kind, record);
        bool first = true;
        for (const velmaro::FieldDifference& field : differences) {
            text += first ? " " : ", ";
            first = false;
            text += field.name + " " + shownValue(*field.field, field.before) + " -> " +
                    shownValue(*field.field, field.after);
        }
        // A record can be part of a change without a difference in the listed fields; this keeps
        // its line from ending at the colon.
        if (differences.empty()) {
            text += " no shown field changed";
        }
        text += "\n";
    }
    // An entry as listed holds only the first of a large change's records.
    if (entry.recordCount > entry.records.size()) {
        // The test above keeps the difference positive: 250 records with 100 held here give 150
        // more.
        text += "    ... and " + decimal(std::uint64_t(entry.recordCount - entry.records.size())) +
                " records more.\n";
    }
    std::fputs(text.c_str(), stdout);
}

int runHistory(const Arguments& a, const std::optional<std::string>& dir) {
    if (!a.words.empty()) {
        return usage("history takes no arguments other than --limit N.", "history");
    }
    std::size_t limit = 0;
    if (const auto text = a.option("--limit")) {
        // Digits only, because stoul would also take a sign or leading blanks. Nine of them at
        // most, so the value fits even a 32-bit unsigned long and stoul can not throw.
        if (text->empty() || text->size() > 9 ||
            text->find_first_not_of("0123456789") != std::string::npos) {
            return usage("--limit needs a whole number (0 for all).", "history");
        }
        limit = std::size_t(std::stoul(*text));
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::vector<HistoryOfFile>> histories = historiesIn(*directory);
    if (!histories) {
        return refuse(histories.error().message());
    }
    std::vector<HistoryEntry> entries;
    // The restore points set together in both histories are one line.
    struct PointLine {
        std::string name;
        std::int64_t timeMs = 0;
        std::uint64_t token = 0;
        // Grows by one part, joined with a comma, for each further history that holds the same
        // point.
        std::string where;
        std::map<std::string, std::uint64_t> afterId; // by the data file's path
    };
    std::vector<PointLine> points;
    for (const HistoryOfFile& history : *histories) {
        // Each history is asked with the full limit, since all of the newest N changes may belong
        // to one file. The merged list is cut again after sorting.
        Result<std::vector<HistoryEntry>> some = history.journal->entries(limit);
        if (!some) {
            return refuse(some.error().message());
        }
        Result<std::vector<RestorePoint>> marks = history.journal->restorePoints();
        if (!marks) {
            return refuse(marks.error().message());
        }
        for (const RestorePoint& point : *marks) {
            const std::string where =
                std::string(dataFileName(history.kind)) +
                (point.afterId == 0 ? " before its first change"
                                    : " after #" + std::to_string(point.afterId));
            // Both token and name must agree; points that merely share a name stay separate lines.
            const auto same = std::find_if(points.begin(), points.end(), [&](const PointLine& p) {
                return p.token == point.token && p.name == point.name;
            });
            if (same != points.end()) {
                same->where += ", " + where;
                // Change ids are counted per data file, so each file's position is kept under its
                // own path. The time shown stays that of the history read first.
                same->afterId[history.journal->dataPath()] = point.afterId;
            } else {
                points.push_back({point.name,
                                  point.timeMs,
                                  point.token,
                                  where,
                                  {{history.journal->dataPath(), point.afterId}}});
            }
        }
        // Taken after both reads, so that a warning either of them leaves in the journal is
        // printed too.
        for (const std::string& warning : history.journal->takeWarnings()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        std::move(some->begin(), some->end(), std::back_inserter(entries));
    }
    // A stable sort keeps changes with equal times in the order they were gathered, which
    // preserves the journal's own order within a file.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const HistoryEntry& x, const HistoryEntry& y) { return x.timeMs > y.timeMs; });
    // Cutting is right only after the sort; before it, the newest changes of the second file could
    // be lost.
    if (limit && entries.size() > limit) {
        entries.resize(limit);
    }
    if (entries.empty()) {
        // No history was found: perhaps because its folder can not be used.
        const std::string& historyPath = histories->front().journal->historyPath();
        const std::string folder = historyPath.substr(0, platform::lastSeparator(historyPath));
        if (const std::optional<std::string> problem = historyFolderProblem(folder)) {
            return refuse("No change can be listed: the save history is kept in " + folder +
                          ", and " + *problem + ".");
        }
        // The run goes on after this message: restore points can exist without any change and are
        // still printed below.
        std::printf("No changes of %s or %s are in the history.\n",
                    ((*directory) + dataFileName(RecordKind::Player)).c_str(),
                    dataFileName(RecordKind::Team));
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const PointLine& x, const PointLine& y) { return x.timeMs > y.timeMs; });
    // Runs on across all entries, so a point is printed once at most. The points must already be
    // sorted by time.
    std::size_t nextPoint = 0;
    const auto printPoint = [&](const PointLine& point) {
        std::printf("---- restore point \"%s\"  %s  (%s)\n", point.name.c_str(),
                    localTime(point.timeMs).c_str(), point.where.c_str());
    };
    for (const HistoryEntry& entry : entries) {
        // A restore point comes before (above) the changes it follows: by their ids in its own
        // files, by the time in others.
        const auto follows = [&](const PointLine& point) {
            const auto at = point.afterId.find(entry.dataPath);
            // A point set after #12 is printed above entry 12 of that file (12 <= 12) but below
            // entry 13. Ids decide within a file, so a clock that was set back does not misplace
            // the point there.
            return at != point.afterId.end() ? entry.id <= at->second
                                             : entry.timeMs <= point.timeMs;
        };
        for (; nextPoint < points.size() && follows(points[nextPoint]); ++nextPoint) {
            printPoint(points[nextPoint]);
        }
        printEntry(entry);
    }
    // Older than every change listed: shown unless the limit cut the list.
    if (limit == 0 || entries.size() < limit) {
        for (; nextPoint < points.size(); ++nextPoint) {
            printPoint(points[nextPoint]);
        }
    }
    return kDone;
}

} // namespace

// The empty list stands where import passes its flags: history has only the valued option.
const Command kHistoryCommand{"history", kHistoryHelp, kValued, {}, runHistory};

} // namespace velmaro::cli
