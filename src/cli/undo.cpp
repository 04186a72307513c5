// velmaro-cli undo: a change of the history, by writing back the bytes before it.

#include "cli/command.h"

#include <array>
#include <cstdio>

namespace velmaro::cli {

namespace {

constexpr const char* kUndoHelp = R"(Usage: velmaro-cli [--dir DIR] undo [ID] [--force]

Undoes change ID of the history (see history), or the newest change of either
data file when no ID is given, by writing back, in every record it changed,
the bytes it held before it. Each file has its own ids: when both files have a change ID, give
players:ID or teams:ID. The undo is itself a change of the history, which can
be undone in turn.

Refused (nothing is written, exit status 1) when a record has been changed
since; --force undoes the change all the same (bytes it did not write stay as
they are).
)";

constexpr std::string_view kFlags[] = {"--force"};

// A change id as given: N, or players:N / teams:N when both files have a change with that id.
struct ChangeId {
    // Empty when only a number was given; then both files are searched for the id.
    std::optional<RecordKind> kind;
    std::uint64_t id = 0;
};

// Takes the text by value because the part before the colon is cut off in place. "players:12"
// gives the kind and 12, "12" gives only the id, and "players:" gives nothing, as no digits are
// left.
std::optional<ChangeId> readChangeId(std::string text) {
    ChangeId read;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        read.kind = kindNamed(text.substr(0, colon));
        if (!read.kind) {
            return std::nullopt;
        }
        text = text.substr(colon + 1);
    }
    // Only digits, and at most 18 of them, get past this, so stoull below neither fails to find a
    // number nor overflows 64 bits.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    read.id = std::stoull(text);
    return read;
}

// The change to undo: the newest complete one of the open files, or the one with the id (which
// only one of them may have). Refused, with the reason, when there is none or the id is in both.
struct ChosenChange {
    HistoryEntry entry;
    // The position in histories, which is also the position in files: the two run side by side.
    std::size_t file = 0;
};

Result<ChosenChange> chooseChange(std::vector<HistoryOfFile>& histories,
                                  const std::array<std::unique_ptr<DataFile>, 2>& files,
                                  const std::optional<std::uint64_t>& id,
                                  const std::string& directory) {
    std::optional<ChosenChange> chosen;
    std::vector<std::string> holders;
    // Each open file offers at most one candidate, and the loop keeps the later one. An id is
    // looked up in both files even after a hit, since holders must show whether it is in the other
    // one too.
    for (std::size_t i = 0; i < histories.size(); ++i) {
        HistoryOfFile& history = histories[i];
        // An empty slot is a file that runUndo left out, because it does not exist or is not of
        // the kind that was asked for.
        if (!files[i]) {
            continue;
        }
        std::optional<HistoryEntry> found;
        // A lookup by id that fails just leaves found empty, as the id may belong to the other
        // file. Without an id, a failure to get the newest change ends the choice: a guess from
        // one file alone could undo the wrong change.
        if (id) {
            if (Result<HistoryEntry> one = history.journal->entry(*id)) {
                found = std::move(*one);
            }
        } else {
            Result<std::optional<HistoryEntry>> newest = history.journal->newestComplete();
            if (!newest) {
                return newest.error();
            }
            found = std::move(*newest);
        }
        // Warnings are printed before the test of found, so they are shown also for a file that
        // has no candidate.
        for (const std::string& warning : history.journal->takeWarnings()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        if (!found) {
            continue;
        }
        if (id) {
            holders.push_back(history.path);
        }
        // Without an id the change with the later time wins. The comparison is strict, so with
        // equal times the file that comes first in histories keeps its place.
        if (!chosen || found->timeMs > chosen->entry.timeMs) {
            chosen = ChosenChange{std::move(*found), i};
        }
    }
    const std::string bothFiles =
        directory + dataFileName(RecordKind::Player) + " or " + dataFileName(RecordKind::Team);
    if (!chosen) {
        return Status::failure(FailureKind::Refused,
                               id ? "No change #" + std::to_string(*id) + " of " + bothFiles +
                                        " is in the history."
                                  : "The history holds no change of " + bothFiles + " to undo.");
    }
    // holders is filled only when an id was given, so reading *id here is valid. Two holders mean
    // the id alone does not say which change is meant, and nothing is picked by time in that case.
    if (holders.size() > 1) {
        return Status::failure(FailureKind::Refused, "Both " + holders[0] + " and " + holders[1] +
                                                         " have a change #" + std::to_string(*id) +
                                                         ": give players:" + std::to_string(*id) +
                                                         " or teams:" + std::to_string(*id) + ".");
    }
    return std::move(*chosen);
}

int runUndo(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() > 1) {
        return usage("undo takes at most one change id.", "undo");
    }
    std::optional<ChangeId> given;
    if (!a.words.empty()) {
        given = readChangeId(a.words[0]);
        if (!given) {
            return usage("\"" + a.words[0] + "\" is not a change id (N, players:N or teams:N).",
                         "undo");
        }
    }
    const bool force = a.flag("--force");
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    // The list must not be longer than two, because the array files below has a slot for only two.
    Result<std::vector<HistoryOfFile>> histories = historiesIn(*directory);
    if (!histories) {
        return refuse(histories.error().message());
    }

    // Each file is opened first, so that a change cut off by a crash is put back (or marked
    // finished) before the change to undo is chosen.
    std::array<std::unique_ptr<DataFile>, 2> files;
    for (std::size_t i = 0; i < histories->size(); ++i) {
        const HistoryOfFile& history = (*histories)[i];
        // A skipped file leaves its slot empty instead of moving the next one up, which keeps the
        // positions in files and histories the same. This is also where a kind such as "players:"
        // takes effect.
        if ((given && given->kind && history.kind != *given->kind) || !fileExists(history.path)) {
            continue;
        }
        Result<std::unique_ptr<DataFile>> opened = openDataFile(*directory, history.kind);
        if (!opened) {
            return refuse(opened.error().message());
        }
        files[i] = std::move(*opened);
    }
    // Only the id is passed on: the kind has already done its work by leaving the other file
    // closed.
    const Result<ChosenChange> chosen =
        chooseChange(*histories, files,
                     given ? std::optional<std::uint64_t>(given->id) : std::nullopt, *directory);
    if (!chosen) {
        return refuse(chosen.error().message());
    }
    const HistoryEntry& entry = chosen->entry;
    // chooseChange picks only from slots that hold an open file, so the pointer is set here.
    DataFile& file = *files[chosen->file];
    // The id goes together with the checksum of the entry chosen above, and force comes straight
    // from --force.
    const Result<std::uint64_t> undone = file.undo(entry.id, entry.checksum, force);
    if (!undone) {
        std::fprintf(stderr, "%s\n", undone.error().message().c_str());
        const std::vector<ChangeConflict>& conflicts = file.conflicts();
        // The records are listed only for a conflict that names some; other failures have only
        // their message. Conflicts in records 3, 17 and 40 are printed as "records 3, 17, 40", a
        // single one as "record 3".
        if (undone.error().kind() == FailureKind::Conflict && !conflicts.empty()) {
            std::string numbers;
            for (const ChangeConflict& conflict : conflicts) {
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(conflict.number);
            }
            std::fprintf(stderr,
                         "Changed since change #%llu: record%s %s. Nothing was undone; "
                         "--force undoes it all the same.\n",
                         static_cast<unsigned long long>(entry.id),
                         conflicts.size() == 1 ? "" : "s", numbers.c_str());
        }
        return kRefused;
    }
    // The value of undone is the id of the undo itself, which can be given to undo in turn.
    std::printf("Undid change #%llu of %s (%s); the undo is change #%llu.\n",
                static_cast<unsigned long long>(entry.id), file.path().c_str(),
                entry.action.c_str(), static_cast<unsigned long long>(*undone));
    return kDone;
}

} // namespace

const Command kUndoCommand{"undo", kUndoHelp, {}, kFlags, runUndo};

} // namespace velmaro::cli
