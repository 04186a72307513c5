// velmaro-cli mark: a restore point at the end of both data files' histories.

#include "cli/command.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace velmaro::cli {

namespace {

// The help is one raw string, so its line breaks and quotes are printed as they stand here;
// kMarkCommand below hands it on with runMark.
constexpr const char* kMarkHelp = R"(Usage: velmaro-cli [--dir DIR] mark NAME

Sets a restore point named NAME ("before season 2", "morning") at the end of
the save histories of players.db1 and tmdata.db1: the moment after their last
changes. history lists it between the changes; undo --to NAME takes both files
back to it (the newest restore point of that name). A restore point is a mark
in the history, not a copy of the files: it lasts until the history drops the
change it follows (Keep the last), and the change that drops it says so.
)";

// What a restore point's name may be: 1 to 100 bytes of text without control characters.
std::optional<std::string> badName(const std::string& name) {
    if (name.empty()) {
        return "a restore point needs a name.";
    }
    // size() counts bytes, not letters: 50 characters of two bytes each are just accepted, 51 are
    // refused.
    if (name.size() > 100) {
        return "a restore point's name may be at most 100 bytes long.";
    }
    // The bytes are read as unsigned char because a signed char would make those from 0x80 up
    // negative, so less than 0x20, and accented letters would be refused as control characters.
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            return "a restore point's name may hold no control characters.";
        }
    }
    return std::nullopt;
}

int runMark(const Arguments& a, const std::optional<std::string>& dir) {
    if (a.words.size() != 1) {
        return usage("mark needs one name (in quotes when it has spaces).", "mark");
    }
    const std::string& name = a.words[0];
    if (const auto bad = badName(name)) {
        return usage(*bad, "mark");
    }
    const Result<std::string> directory = dataDirectory(dir);
    if (!directory) {
        return refuse(directory.error().message());
    }
    // One point is filled in before the loop, so both files get the same name, time and token.
    RestorePoint point;
    point.name = name;
    point.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // The cast binds before the shift and the shift before the |, so the second draw fills the
    // upper 32 bits and the first the lower ones. Without the cast a 32-bit value would be shifted
    // by its full width, which C++ leaves undefined.
    point.token = std::random_device{}() | std::uint64_t(std::random_device{}()) << 32;
    std::vector<std::string> set;
    bool any = false;
    // The files are marked one after the other, with no step back: when the second one fails, the
    // first keeps its mark and the message below says so.
    for (const RecordKind kind : {RecordKind::Player, RecordKind::Team}) {
        const std::string path = *directory + dataFileName(kind);
        // A missing file is passed over; only when both are missing is the command refused, after
        // the loop.
        if (!fileExists(path)) {
            continue;
        }
        any = true;
        // Opened first, so that a change cut off by a crash is put back before the mark.
        Result<std::unique_ptr<DataFile>> data = openDataFile(*directory, kind);
        if (!data) {
            return refuse(data.error().message());
        }
        Result<std::unique_ptr<Journal>> journal = (*data)->history();
        if (!journal) {
            return refuse(journal.error().message());
        }
        if (Status status = (*journal)->setRestorePoint(point); !status) {
            if (!set.empty()) {
                std::fprintf(stderr, "The restore point \"%s\" was set for %s only.\n",
                             name.c_str(), set.front().c_str());
            }
            return refuse(status.message());
        }
        for (const std::string& warning : (*journal)->takeWarnings()) {
            std::fprintf(stderr, "%s\n", warning.c_str());
        }
        // afterId is read here, after setRestorePoint and before the next turn uses the same point
        // again; 0 stands for a history without a change before the mark.
        set.push_back(std::string(dataFileName(kind)) +
                      (point.afterId == 0 ? " before its first change"
                                          : " after change #" + std::to_string(point.afterId)));
    }
    if (!any) {
        return refuse("Neither " + *directory + dataFileName(RecordKind::Player) + " nor " +
                      dataFileName(RecordKind::Team) + " was found.");
    }
    // Here set holds one or two texts: at least one file existed, and each that did either added
    // its text or ended the command.
    std::printf("Restore point \"%s\" set: %s.\n", name.c_str(),
                set.size() == 1 ? set[0].c_str() : (set[0] + ", " + set[1]).c_str());
    return kDone;
}

} // namespace

const Command kMarkCommand{"mark", kMarkHelp, {}, {}, runMark};

} // namespace velmaro::cli
