#pragma once

// Opening and locking a data file's history, listing its entries, and putting its end right:
// what the Journal (records/journal.cpp), recovery (recovery.cpp) and undo (undo.cpp) share
// beyond the history's format. Internal to the records layer; nothing outside src/records
// includes it.

#include "platform/fileio.h"
#include "records/historyformat.h"
#include "records/journal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmaro::historyfile {

// In journal.cpp.

// An open, locked history file.
class OpenHistory {
public:
    ~OpenHistory() { close(); }
    platform::FileHandle fd = platform::noFile;
    void close() {
        if (fd != platform::noFile) {
            platform::unlockFile(fd);
            platform::closeFile(fd);
            fd = platform::noFile;
        }
    }
    platform::FileHandle release() {
        const platform::FileHandle f = fd;
        fd = platform::noFile;
        return f;
    }
};

// Opens and locks the history at `path`: exclusively for writing (creating it, with its first
// frame saying format `version`, when `create`), else shared. Gives noFile when it does not exist.
// Without `wait`, a lock held by a change under way fails at once (FailureKind::Busy).
Result<platform::FileHandle> openHistory(const std::string& path, const std::string& dataPath,
                                         bool write, bool create, bool wait = true,
                                         std::uint32_t version = historyformat::formatVersion);

// An entry keeps at most this many of its records with their bytes (see HistoryEntry::records).
constexpr std::size_t listedRecords = 1000;

// The history at `path` read from its end: entries newest first, at most `limit` (0: all); with
// `onlyId`, just that entry; with `onlyComplete`, only complete entries.
// Fails, listing nothing, when a read of the history fails.
Result<std::vector<HistoryEntry>>
readEntries(platform::FileHandle fd, const std::string& dataPath, std::size_t limit,
            std::uint64_t onlyId, const std::string& historyPath,
            std::vector<std::string>& warnings, bool onlyComplete = false,
            std::size_t recordLimit = listedRecords, historyformat::StoredChange* found = nullptr);

// In recovery.cpp.

// Cuts a damaged end off; gives the warning.
std::string dropDamagedEnd(platform::FileHandle fd, const historyformat::Tail& tail,
                           const std::string& path);

// What a data file holds of a change's records.
struct Holding {
    bool allNew = true; // every record holds its new bytes, and the file has its new length
    bool allOld = true; // every record holds its old bytes, and the file has its old length
    bool mixed = true;  // every byte is an old or a new one, and the length lies between
};

// What the file holds of the change `c`; `numbers` (when given) gets the change's record numbers
// once each, in ascending order.
Result<Holding> whatFileHolds(const RecordFile& file, platform::FileHandle fd,
                              const historyformat::StoredChange& c,
                              std::vector<std::int32_t>* numbers = nullptr);

// The history's last change when it has no mark (one that can be lost: a full disk, a power
// cut): all its new bytes are in the file (it is finished), or not, or its entry can not be read.
enum class PendingChange { None, InFile, NotInFile, Unreadable };
PendingChange pendingChange(const RecordFile& file, platform::FileHandle fd,
                            const historyformat::Tail& tail, const std::string& dataPath);

// A history whose first frame is not sound is either one whose first frame was cut off as it was
// being written (nothing is lost by starting it again), or another file in its place (an export
// written there by another program, say): that is refused and left alone.
Status soundStart(platform::FileHandle fd, const historyformat::Tail& tail, const std::string& path,
                  const std::string& dataPath);

// The end of a history about to be written: read (refused, changing nothing, when a read fails)
// and checked to begin as a history does (soundStart).
Result<historyformat::Tail> soundTail(platform::FileHandle fd, const std::string& path,
                                      const std::string& dataPath);

// Makes a writable history's end sound: cuts off a damaged end. Gives the warnings.
std::vector<std::string> repairEnd(platform::FileHandle fd, const historyformat::Tail& tail,
                                   const std::string& path);

// Says what became of the change `id` whose entry starts at `start`: sets the entry's state,
// appends its mark and flushes both. Only once the data file holds what `state` says, flushed.
Status finishEntry(platform::FileHandle fd, std::int64_t start, std::uint64_t id, EntryState state,
                   const std::string& path);

// "record 12", "records 3, 5 and 9": the first ten numbers, and how many more there are.
std::string recordNumbers(const std::vector<std::int32_t>& numbers);

} // namespace velmaro::historyfile
