// recordTimeline() and recordAt() of records/timeline.h: one walk back through a data file's
// history, reading of each entry only what tells whether it wrote the record.

#include "records/timeline.h"

#include "platform/fileio.h"
#include "records/historyfile.h"
#include "records/historyformat.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace velmaro {

using platform::FileHandle;
using platform::noFile;

using namespace historyformat;
using namespace historyfile;

namespace {

// Entries up to this size are read whole, in one read each, and searched in memory; of larger
// ones (changes of many records) only the index and one block of records are read.
constexpr std::uint64_t walkedWhole = std::uint64_t(64) << 10;

// A change of the file as the walk back meets it.
struct MetChange {
    const Frame& frame;
    const StoredChange& stored;
    EntryState state;
};

// Walks the history open at `fd` from its end: each change, newest first, with its state (as
// Journal::entries says it); stops when `each` gives false. A damaged part is skipped as the
// list skips it (its changes are then missing from the walk).
Status walkBack(FileHandle fd, const std::string& dataPath, const std::string& historyPath,
                std::vector<std::string>& warnings,
                const std::function<bool(const MetChange&)>& each) {
    std::map<std::uint64_t, EntryState> marks;
    bool newestChange = true;
    std::uint64_t olderThan = UINT64_MAX;
    return walkFrames(fd, historyPath, warnings, walkedWhole, [&](const Frame& f) {
        if (f.type == MarkFrame) {
            if (const auto mark = parseMark(f.payload)) {
                marks.try_emplace(mark->id, mark->state);
            }
            return true;
        }
        if (f.type != ChangeFrame) {
            return true;
        }
        const std::optional<StoredChange> stored = readChange(fd, f, dataPath);
        if (!stored || stored->entry.id >= olderThan) {
            warnings.push_back("An entry of the save history " + historyPath +
                               " could not be read and was skipped.");
            return true;
        }
        olderThan = stored->entry.id;
        const auto mark = marks.find(stored->entry.id);
        const EntryState state = f.state != EntryState::Pending ? f.state
                                 : mark != marks.end()          ? mark->second
                                 : newestChange                 ? EntryState::Pending
                                                                : EntryState::Complete;
        newestChange = false;
        return each(MetChange{f, *stored, state});
    });
}

// Whether the change read whole (`f`'s payload) names record `number` among its records.
bool namesRecord(const Frame& f, const StoredChange& c, std::int32_t number) {
    const std::size_t from = std::size_t(c.recordsAt - f.start) - headerSize;
    const std::uint8_t* records = f.payload.data() + from;
    const std::size_t length = std::size_t(std::min<std::uint64_t>(
        c.recordsLength, f.payload.size() > from ? f.payload.size() - from : 0));
    if (c.format == WholeRecords) {
        for (std::size_t i = 0; (i + 1) * c.recordBytes() <= length; ++i) {
            Reader r{records + i * c.recordBytes(), 4};
            if (i32(r.u32()) == number) {
                return true;
            }
        }
        return false;
    }
    CodedRecord coded;
    for (std::size_t at = 0, k = 0; k < c.count && at < length; ++k) {
        const std::size_t n = readCodedRecord(records + at, length - at, c.width, coded);
        if (n == 0) {
            return true; // unsound: let the careful reading below say so
        }
        if (coded.number == number) {
            return true;
        }
        at += n;
    }
    return false;
}

// Record `number` of the change: its first old bytes and its last new bytes (with zeros past the
// file's length after it), worked out from `base` where the entry keeps only its runs; nothing
// when the change did not write it. Stale: not proven whole (see forEachStored).
Result<std::optional<FoundRecord>> recordOfChange(FileHandle fd, const MetChange& met,
                                                  std::int32_t number, const RecordBase& base,
                                                  const std::string& historyPath) {
    const StoredChange& c = met.stored;
    const bool inMemory = !met.frame.payload.empty();
    if (inMemory && !namesRecord(met.frame, c, number)) {
        return std::optional<FoundRecord>();
    }
    std::optional<FoundRecord> found;
    if ((c.format == ChangedBytes && c.ascending) || !inMemory) {
        ReadFailures failures;
        found = findStoredRecord(fd, c, number, base);
        if (failures) {
            return failures.failure(historyPath);
        }
    } else {
        const Status read = forEachNet(
            fd, c, [&] { found.reset(); },
            [&](std::span<const RecordView> records) {
                for (const RecordView& r : records) {
                    if (r.number == number) {
                        found = FoundRecord{std::vector<std::uint8_t>(r.before, r.before + c.width),
                                            std::vector<std::uint8_t>(r.after, r.after + c.width),
                                            r.stale};
                    }
                }
                return Status::success();
            },
            base);
        if (!read) {
            return read;
        }
    }
    if (found) {
        const std::int64_t offset = recordOffset(c.entry.kind, number);
        for (std::size_t i = 0; i < c.width; ++i) {
            if (offset + std::int64_t(i) >= c.entry.sizeAfter) {
                found->after[i] = 0;
            }
        }
    }
    return found;
}

// One walk back through the record's changes, newest first, from the record as the file holds
// it now: `step` hears of each change that was made and wrote the record (false: stop).
struct Walk {
    RecordKind kind;
    std::int32_t number;
    RecordTimeline timeline;
    std::vector<std::uint8_t> known; // the record's whole bytes right before the last step
    bool isKnown = true;
    std::uint64_t newer = 0;         // the id of the last step (0: none yet)
    std::int64_t sizeBeforeLast = 0; // the file's length before the oldest change walked
    std::uint64_t oldestWalked = 0;  // the oldest change walked (0: none)
    bool contiguous = true;          // every id from lastId down to oldestWalked was met
};

Status walkRecord(const RecordFile& file, RecordKind kind, std::int32_t number,
                  const HistoryOptions& options, Walk& walk,
                  const std::function<bool(const MetChange&)>& before,
                  const std::function<bool(const RecordChange&)>& step) {
    walk.kind = kind;
    walk.number = number;
    const std::size_t width = recordWidth(kind);
    walk.known.assign(width, 0);
    const Result<std::int64_t> size = file.size();
    if (!size) {
        return size.error();
    }
    walk.sizeBeforeLast = *size;
    if (const Result<std::size_t> got =
            file.readAt(recordOffset(kind, number), walk.known.data(), width);
        !got) {
        return got.error();
    }
    const Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(file.path(), options);
    if (!journal) {
        return journal.error();
    }
    const Result<FileHandle> opened = openHistory((*journal)->historyPath(), (*journal)->dataPath(),
                                                  false, false, options.waitForChanges);
    if (!opened) {
        return opened.error();
    }
    if (*opened == noFile) {
        return Status::success();
    }
    OpenHistory guard;
    guard.fd = *opened;
    {
        ReadFailures failures;
        const Tail tail = readTail(guard.fd, (*journal)->historyPath());
        if (failures) {
            return failures.failure((*journal)->historyPath());
        }
        walk.timeline.lastId = tail.lastId;
    }
    Status failed = Status::success();
    const Status walked =
        walkBack(guard.fd, (*journal)->dataPath(), (*journal)->historyPath(),
                 walk.timeline.warnings, [&](const MetChange& met) {
                     const HistoryEntry& e = met.stored.entry;
                     const std::uint64_t expected =
                         walk.oldestWalked == 0 ? walk.timeline.lastId : walk.oldestWalked - 1;
                     if (e.id != expected) {
                         walk.contiguous = false;
                     }
                     if (walk.contiguous) {
                         walk.timeline.keptFrom = e.id;
                     }
                     walk.oldestWalked = e.id;
                     if (!before(met)) {
                         return false;
                     }
                     if (met.state == EntryState::RolledBack) {
                         return true; // nothing of it is in the file
                     }
                     if (met.state == EntryState::Complete) {
                         walk.sizeBeforeLast = e.sizeBefore;
                     }
                     const RecordBase base = [&](std::int32_t) {
                         return Result<std::span<const std::uint8_t>>(std::span(walk.known));
                     };
                     Result<std::optional<FoundRecord>> found =
                         recordOfChange(guard.fd, met, number, walk.isKnown ? base : RecordBase(),
                                        (*journal)->historyPath());
                     if (!found) {
                         failed = found.error();
                         return false;
                     }
                     if (!*found) {
                         return true;
                     }
                     if (met.state != EntryState::Complete) {
                         // Not finished, and left as another program had changed the file: what the
                         // record held after it is not known.
                         walk.timeline.outside.push_back({e.id, walk.newer});
                         walk.isKnown = false;
                         walk.newer = e.id;
                         return true;
                     }
                     FoundRecord& r = **found;
                     const bool exact = !r.stale;
                     if (!(walk.isKnown && exact && r.after == walk.known)) {
                         walk.timeline.outside.push_back({e.id, walk.newer});
                     }
                     RecordChange change;
                     change.id = e.id;
                     change.timeMs = e.timeMs;
                     change.action = e.action;
                     change.undoneId = e.undoneId;
                     change.recordCount = e.recordCount;
                     change.sizeBefore = e.sizeBefore;
                     change.sizeAfter = e.sizeAfter;
                     change.whole = exact;
                     walk.isKnown = exact;
                     if (exact) {
                         walk.known = r.before;
                     }
                     change.record = {number, std::move(r.before), std::move(r.after)};
                     walk.newer = e.id;
                     return step(change);
                 });
    return failed ? walked : failed;
}

} // namespace

Result<RecordTimeline> recordTimeline(const RecordFile& file, RecordKind kind, std::int32_t number,
                                      const HistoryOptions& options, std::size_t limit) {
    Walk walk;
    const Status status = walkRecord(
        file, kind, number, options, walk, [](const MetChange&) { return true; },
        [&](const RecordChange& change) {
            walk.timeline.changes.push_back(change);
            if (limit != 0 && walk.timeline.changes.size() >= limit) {
                walk.timeline.more = true;
                return false;
            }
            return true;
        });
    if (!status) {
        return status;
    }
    return std::move(walk.timeline);
}

Result<RecordMoment> recordAt(const RecordFile& file, RecordKind kind, std::int32_t number,
                              std::uint64_t id, bool before, const HistoryOptions& options) {
    const std::uint64_t moment = before ? id - 1 : id;
    Walk walk;
    bool metId = false;
    bool pastMoment = false;
    std::int64_t sizeAt = 0;
    std::vector<std::uint8_t> bytes;
    bool knownAt = true;
    const auto reachMoment = [&] {
        if (!pastMoment) {
            pastMoment = true;
            sizeAt = walk.sizeBeforeLast;
            bytes = walk.known;
            knownAt = walk.isKnown;
        }
    };
    const Status status = walkRecord(
        file, kind, number, options, walk,
        [&](const MetChange& met) {
            metId = metId || met.stored.entry.id == id;
            if (met.stored.entry.id <= moment) {
                // The moment is reached: the record then held what is known before the newer
                // changes; the first older change of the record tells whether that holds.
                reachMoment();
            }
            return true;
        },
        [&](const RecordChange& change) { return change.id > moment; });
    if (!status) {
        return status;
    }
    const std::string path = file.path();
    const std::string change = "change #" + std::to_string(id);
    const std::string cannot = "The history can not tell what record " + std::to_string(number) +
                               " of " + path + " held " + (before ? "before " : "after ") + change +
                               ": ";
    if (!metId && id <= walk.timeline.lastId) {
        return Status::failure(
            FailureKind::Refused,
            cannot + change + " is no longer in its save history (" +
                (walk.timeline.keptFrom == 0
                     ? std::string("it keeps no changes now: it was cleared")
                     : "it keeps #" + std::to_string(walk.timeline.keptFrom) +
                           " and later; the older ones were dropped or cleared") +
                ").");
    }
    if (!metId) {
        return Status::failure(FailureKind::Refused, "Change #" + std::to_string(id) +
                                                         " is not in the save history of " + path +
                                                         ".");
    }
    if (moment + 1 < walk.timeline.keptFrom) {
        return Status::failure(FailureKind::Refused,
                               cannot + "changes between then and now are missing from its save "
                                        "history (dropped, cleared or damaged).");
    }
    reachMoment();
    for (const ChangedOutside& gap : walk.timeline.outside) {
        if (gap.after <= moment && (gap.before == 0 || gap.before > moment)) {
            return Status::failure(
                FailureKind::Refused,
                cannot + "it was changed outside the save history (by another program) " +
                    (gap.before == 0 ? "since change #" + std::to_string(gap.after)
                                     : "between changes #" + std::to_string(gap.after) + " and #" +
                                           std::to_string(gap.before)) +
                    ".");
        }
    }
    if (!knownAt) {
        return Status::failure(FailureKind::Refused,
                               cannot + "a later change of it can not be followed back (the "
                                        "record was changed outside the save history since).");
    }
    RecordMoment at;
    at.fileSize = sizeAt;
    at.inFile = recordOffset(kind, number) + std::int64_t(recordWidth(kind)) <= sizeAt;
    const std::int64_t offset = recordOffset(kind, number);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (offset + std::int64_t(i) >= sizeAt) {
            bytes[i] = 0;
        }
    }
    at.bytes = std::move(bytes);
    at.warnings = std::move(walk.timeline.warnings);
    return at;
}

} // namespace velmaro
