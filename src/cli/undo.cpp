// velmaro-cli undo: a change of the history, by writing back the bytes before it.

#include "cli/command.h"

#include <array>
#include <cstdio>

namespace velmaro::cli {

namespace {

constexpr const char* kUndoHelp = R"(Usage: velmaro-cli [--dir DIR] undo [ID] [--force]

Undoes change ID of the history (see history), or the newest change of either
data file when no ID is given, by writing back the bytes every record held
before it. Each file has its own ids: when both files have a change ID, give
players:ID or teams:ID. The undo is itself a change of the history, which can
be undone in turn.

Refused (nothing is written, exit status 1) when a record has been changed
since; --force undoes the change all the same.
)";

constexpr std::string_view kFlags[] = {"--force"};

int runUndo(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() > 1) {
        return usage("undo takes at most one change id.", "undo");
    }
    // ID, or players:ID / teams:ID when both files have a change with that id.
    std::optional<RecordKind> onlyKind;
    std::optional<std::uint64_t> id;
    if (!a.words.empty()) {
        std::string text = a.words[0];
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            onlyKind = kindNamed(text.substr(0, colon));
            if (!onlyKind) {
                return usage("\"" + text + "\" is not a change id (N, players:N or teams:N).",
                             "undo");
            }
            text = text.substr(colon + 1);
        }
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos) {
            return usage("\"" + a.words[0] + "\" is not a change id (N, players:N or teams:N).",
                         "undo");
        }
        id = std::stoull(text);
    }
    const bool force = a.flag("--force");
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    Result<std::vector<HistoryOfFile>> histories = historiesIn(*directory);
    if (!histories) {
        return refuse(histories.error().message());
    }

    // Each file is opened first, so that a change cut off by a crash is put back (or marked
    // finished) before the change to undo is chosen.
    std::array<std::unique_ptr<DataFile>, 2> files;
    for (std::size_t i = 0; i < histories->size(); ++i) {
        const HistoryOfFile& history = (*histories)[i];
        if ((onlyKind && history.kind != *onlyKind) || !fileExists(history.path)) {
            continue;
        }
        Result<std::unique_ptr<DataFile>> opened = openDataFile(*directory, history.kind);
        if (!opened) {
            return refuse(opened.error().message());
        }
        files[i] = std::move(*opened);
    }
    // The change to undo: the newest complete one of either file, or the one with the id.
    std::optional<HistoryEntry> chosen;
    std::size_t chosenFile = 0;
    std::vector<std::string> holders;
    for (std::size_t i = 0; i < histories->size(); ++i) {
        const HistoryOfFile& history = (*histories)[i];
        if (!files[i]) {
            continue;
        }
        Result<std::optional<HistoryEntry>> found =
            id ? [&]() -> Result<std::optional<HistoryEntry>> {
            Result<HistoryEntry> one = history.journal->entry(*id);
            if (!one) {
                return std::optional<HistoryEntry>{};
            }
            return std::optional<HistoryEntry>(std::move(*one));
        }()
            : history.journal->newestComplete();
        if (!found) {
            return refuse(found.error().message());
        }
        for (const std::string& warning : history.journal->takeWarnings()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        if (!*found) {
            continue;
        }
        if (id) {
            holders.push_back(history.path);
        }
        if (!chosen || (*found)->timeMs > chosen->timeMs) {
            chosen = std::move(**found);
            chosenFile = i;
        }
    }
    if (!chosen) {
        return refuse(id ? "No change #" + std::to_string(*id) + " of " + *directory +
                               dataFileName(RecordKind::Player) + " or " +
                               dataFileName(RecordKind::Team) + " is in the history."
                         : "The history holds no change of " + *directory +
                               dataFileName(RecordKind::Player) + " or " +
                               dataFileName(RecordKind::Team) + " to undo.");
    }
    if (holders.size() > 1) {
        return refuse("Both " + holders[0] + " and " + holders[1] + " have a change #" +
                      std::to_string(*id) + ": give players:" + std::to_string(*id) +
                      " or teams:" + std::to_string(*id) + ".");
    }
    DataFile& file = *files[chosenFile];
    const Result<std::uint64_t> undone = file.undo(chosen->id, chosen->checksum, force);
    if (!undone) {
        std::fprintf(stderr, "%s\n", undone.error().message().c_str());
        const std::vector<ChangeConflict>& conflicts = file.conflicts();
        if (undone.error().kind() == FailureKind::Conflict && !conflicts.empty()) {
            std::string numbers;
            for (const ChangeConflict& conflict : conflicts) {
                numbers += (numbers.empty() ? "" : ", ") + std::to_string(conflict.number);
            }
            std::fprintf(stderr,
                         "Changed since change #%llu: record%s %s. Nothing was undone; "
                         "--force undoes it all the same.\n",
                         static_cast<unsigned long long>(chosen->id),
                         conflicts.size() == 1 ? "" : "s", numbers.c_str());
        }
        return kRefused;
    }
    std::printf("Undid change #%llu of %s (%s); the undo is change #%llu.\n",
                static_cast<unsigned long long>(chosen->id), file.path().c_str(),
                chosen->action.c_str(), static_cast<unsigned long long>(*undone));
    return kDone;
}

} // namespace

const Command kUndoCommand{"undo", kUndoHelp, {}, kFlags, runUndo};

} // namespace velmaro::cli
