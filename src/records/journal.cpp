#include "records/journal.h"

#include "platform/fileio.h"
#include "records/fieldrules.h"
#include "records/historyfile.h"
#include "records/historyformat.h"
#include "records/readonlyfile.h"
#include "records/recordblocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>

namespace velmaro {

using platform::FileHandle;
using platform::fileIo;
using platform::noFile;
using platform::reason;

using namespace historyformat;
using namespace historyfile;

namespace {

// The result is the stem of a history's file name, so any change to this arithmetic would leave
// existing histories unfound. Two keys may share a value; forDataFile sorts that out by comparing
// the stored paths.
std::string hashName(const std::string& key) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h = (h ^ c) * 1099511628211ull;
    }
    // The format pads to 16 hexadecimal digits, so 32 bytes hold the name and its closing zero.
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    return name;
}

// How a history is opened: never through a symbolic link (a link in its place would lead its
// writes into whatever the link names, a game file too), never waiting for a pipe.
constexpr unsigned historyOpen = platform::OpenNoFollow | platform::OpenNoWait;

// The path that a history file's first frame names; nothing when it can not be read (a failed
// read is noted in the thread's ReadFailures).
std::optional<std::string> storedDataPath(const std::string& historyPath) {
    const FileHandle fd = fileIo().open(historyPath.c_str(), platform::OpenRead | historyOpen, 0);
    if (fd == noFile) {
        return std::nullopt;
    }
    std::optional<std::string> path;
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd);
    if (info && info->type == platform::FileType::Regular) {
        if (auto f = frameStartingAt(fd, 0, info->size); f && f->type == FileFrame) {
            if (const std::optional<FileHead> head = parseFile(f->payload)) {
                path = head->dataPath;
            }
        }
    }
    platform::closeFile(fd);
    return path;
}

// A path of the file system's own for a UTF-8 path, and back (std::string would be taken in the
// ANSI code page on Windows).
std::filesystem::path fsPath(const std::string& path) {
    // Going through u8string makes the library read the bytes as UTF-8 on every platform.
    return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Status makeDirectories(const std::string& directory) {
    std::error_code error;
    std::filesystem::path path = fsPath(directory);
    // Create each missing level and make its entry durable in its parent.
    std::vector<std::filesystem::path> missing;
    // Walks up from the deepest level to the first that exists. With only /a present, /a/b/c
    // collects /a/b/c and then /a/b.
    for (std::filesystem::path p = path; !p.empty() && !std::filesystem::exists(p, error);
         p = p.parent_path()) {
        missing.push_back(p);
        // A root is its own parent, so without this stop the walk would never end on a root that
        // does not exist.
        if (p == p.parent_path()) {
            break;
        }
    }
    // In reverse, parents are made before their children.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another program may have made the folder since the check above, so one that already
        // exists is no failure. Mode 0700 keeps the folder to its owner.
        if (platform::makeDirectory(utf8Path(*it), 0700) != 0 &&
            !platform::lastError().alreadyExists()) {
            return Status::failure("Could not create the history folder " + utf8Path(*it) + ": " +
                                   reason(platform::lastError()));
        }
        (void)fileIo().syncDirectory(utf8Path(it->parent_path()).c_str());
    }
    return Status::success();
}

// "a", "a and b", "a, b and c".
std::string joinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// Changes of this program that hold a history now.
std::atomic<int> underWay{0};

// Wall-clock time rather than a steady clock, because allEntries orders changes from different
// histories and different runs by it.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void closeHistory(FileHandle fd) {
    OpenHistory guard;
    guard.fd = fd;
}

// Writes the history open at `fd` anew beside it (".new"): a file frame of format `version`, then
// its frames from `from` on as they are; flushes it and puts it in the history's place (a trim,
// or a history of an older format made one of this format). Gives the system's reason when any
// of it failed (the history is then as it was).
Status writeAnew(FileHandle fd, std::int64_t from, const std::string& historyPath,
                 const std::string& dataPath, const std::string& directory, std::uint32_t version) {
    const std::string temporary = historyPath + ".new";
    const FileHandle out = fileIo().open(temporary.c_str(),
                                         platform::OpenReadWrite | platform::OpenCreate |
                                             platform::OpenTruncate | historyOpen,
                                         0600);
    if (out == noFile) {
        return Status::failure(reason(platform::lastError()));
    }
    bool ok = true;
    const std::vector<std::uint8_t> first = frame(FileFrame, filePayload(dataPath, version));
    ok = fileIo().pwrite(out, first.data(), first.size(), 0) == std::int64_t(first.size());
    std::int64_t to = std::int64_t(first.size());
    std::vector<std::uint8_t> buffer(std::size_t(4) << 20);
    const std::int64_t size = fileSize(fd);
    for (std::int64_t at = from; ok && at < size;) {
        const std::size_t n =
            std::size_t(std::min<std::int64_t>(size - at, std::int64_t(buffer.size())));
        ok = readExactly(fd, at, buffer.data(), n) &&
             fileIo().pwrite(out, buffer.data(), n, to) == std::int64_t(n);
        at += std::int64_t(n);
        to += std::int64_t(n);
    }
    ok = ok && fileIo().fdatasync(out) == 0;
    platform::closeFile(out);
    ok = ok && fileIo().rename(temporary.c_str(), historyPath.c_str()) == 0;
    if (!ok) {
        const platform::Error error = platform::lastError();
        (void)fileIo().unlink(temporary.c_str());
        return Status::failure(reason(error));
    }
    (void)fileIo().syncDirectory(directory.c_str());
    return Status::success();
}

} // namespace

namespace historyfile {

namespace {

// A trim writes the shortened history whole beside it (".new"), flushes it, and puts it in the
// history's place. Where the system can not replace a file that is open elsewhere in one step
// (Windows without POSIX renames, Wine), the old history is moved aside first: a program stopped
// between the two steps leaves the new one complete and the history's name free. It is put in
// its place before the history is opened.
void finishInterruptedTrim(const std::string& path, const std::string& dataPath) {
    // Three conditions guard the rename: the history's own name is free, the new file is there,
    // and its first frame names this data file. While a history still stands at its name, a
    // leftover ".new" is not put over it.
    const std::string trimmed = path + ".new";
    if (platform::pathInfo(path) || !platform::pathInfo(trimmed) ||
        storedDataPath(trimmed) != dataPath) {
        return;
    }
    (void)fileIo().rename(trimmed.c_str(), path.c_str());
}

} // namespace

Result<FileHandle> openHistory(const std::string& path, const std::string& dataPath, bool write,
                               bool create, bool wait, std::uint32_t version) {
    finishInterruptedTrim(path, dataPath);
    const auto notHistory = [&](const std::string& what) {
        return Status::failure(FailureKind::Refused,
                               "The save history " + path + " " + what +
                                   ", so it was not opened and nothing was changed. Move it "
                                   "away; the next change then starts a new history.");
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned flags = (write ? platform::OpenReadWrite : platform::OpenRead) | historyOpen;
        if (create) {
            flags |= platform::OpenCreate;
        }
        const FileHandle fd = fileIo().open(path.c_str(), flags, 0600);
        if (fd == noFile) {
            const platform::Error error = platform::lastError();
            if (error.notFound() && !create) {
                return noFile;
            }
            if (error == platform::Error::tooManyLinks()) {
                return notHistory("is a symbolic link");
            }
            return Status::failure("Could not open the save history " + path + ": " +
                                   reason(error));
        }
        OpenHistory guard;
        guard.fd = fd;
        if (const std::optional<platform::FileInfo> kind = platform::fileInfo(fd);
            kind && kind->type != platform::FileType::Regular) {
            return notHistory("is not a regular file");
        }
        if (const std::optional<bool> owned = platform::ownedByUser(fd); !owned) {
            return Status::failure("Could not open the save history " + path + ": " +
                                   reason(platform::lastError()));
        } else if (!*owned) {
            return notHistory("belongs to another user");
        }
        if (!platform::lockFile(fd, write ? platform::Lock::Exclusive : platform::Lock::Shared,
                                wait)) {
            if (!wait && platform::lastError() == platform::Error::busy()) {
                return Status::failure(FailureKind::Busy, "The save history " + path +
                                                              " is being written by a change "
                                                              "under way.");
            }
            return Status::failure("Could not lock the save history " + path + ": " +
                                   reason(platform::lastError()));
        }
        // Another program may have trimmed or cleared the history while this one waited.
        const std::optional<platform::FileInfo> open = platform::fileInfo(fd);
        if (!open) {
            return Status::failure("Could not read the save history " + path + ": " +
                                   reason(platform::lastError()));
        }
        const std::optional<platform::FileInfo> atPath = platform::linkInfo(path);
        if (!atPath || atPath->id != open->id) {
            continue;
        }
        // What a trim stopped before its end left beside the history (it trims under this lock).
        if (write) {
            if (const std::string trimmed = path + ".new"; platform::linkInfo(trimmed)) {
                (void)fileIo().unlink(trimmed.c_str());
            }
        }
        if (write && open->size == 0) {
            const std::vector<std::uint8_t> first =
                frame(FileFrame, filePayload(dataPath, version));
            const std::int64_t n = fileIo().pwrite(fd, first.data(), first.size(), 0);
            // The system's reason for whichever step failed; a short write means a full disk.
            platform::Error error = n < 0 ? platform::lastError() : platform::Error::noSpace();
            bool failed = n != std::int64_t(first.size());
            if (!failed && fileIo().fdatasync(fd) != 0) {
                error = platform::lastError();
                failed = true;
            }
            if (!failed &&
                fileIo().syncDirectory(utf8Path(fsPath(path).parent_path()).c_str()) != 0) {
                error = platform::lastError();
                failed = true;
            }
            if (failed) {
                (void)fileIo().ftruncate(fd, 0);
                return Status::failure("Could not write the save history " + path + ": " +
                                       reason(error));
            }
        }
        return guard.release();
    }
    return Status::failure("Could not open the save history " + path +
                           ": other programs keep replacing it");
}

Result<std::vector<HistoryEntry>> readEntries(FileHandle fd, const std::string& dataPath,
                                              std::size_t limit, std::uint64_t onlyId,
                                              const std::string& historyPath,
                                              std::vector<std::string>& warnings, bool onlyComplete,
                                              std::size_t recordLimit, StoredChange* found) {
    // What could not be read is no damaged entry to skip: the list is refused instead.
    ReadFailures failures;
    std::vector<HistoryEntry> list;
    const std::int64_t size = fileSize(fd);
    if (size <= 0) {
        return list;
    }
    Tail tail = readTail(fd, historyPath);
    std::move(tail.warnings.begin(), tail.warnings.end(), std::back_inserter(warnings));
    if (tail.damaged) {
        warnings.push_back("The end of the save history " + historyPath +
                           " is damaged or cut off (" + std::to_string(size - tail.validEnd) +
                           " bytes); it was ignored.");
    }
    std::int64_t end = tail.validEnd;
    // The frames are walked back by their trailers; past a damaged one, by what a reading from
    // the start accepted.
    std::optional<Scan> scan;
    std::size_t spanIndex = 0;
    const auto previousFrame = [&]() -> std::optional<Span> {
        if (!scan) {
            if (const auto framing = frameEndingAt(fd, end, true)) {
                return Span{framing->start, framing->end, framing->type, framing->state};
            }
            scan = scanForward(fd, historyPath);
            std::move(scan->warnings.begin(), scan->warnings.end(), std::back_inserter(warnings));
            spanIndex =
                std::size_t(std::partition_point(scan->frames.begin(), scan->frames.end(),
                                                 [&](const Span& s) { return s.end <= end; }) -
                            scan->frames.begin());
        }
        if (spanIndex == 0) {
            return std::nullopt;
        }
        return scan->frames[--spanIndex];
    };
    // The records listed of an entry that keeps only their runs are worked out from the data file
    // as it is now (zeros where it can not be read): the runs hold every field they change whole.
    ReadOnlyFile data;
    std::vector<std::uint8_t> record;
    const auto listedBase = [&](RecordKind kind) -> RecordBase {
        if (recordLimit == 0) {
            return {};
        }
        if (!data.isOpen()) {
            (void)data.open(dataPath);
        }
        return [&, kind](std::int32_t number) {
            record.assign(recordWidth(kind), 0);
            if (data.isOpen()) {
                (void)data.readAt(recordOffset(kind, number), record.data(), record.size());
            }
            return Result<std::span<const std::uint8_t>>(std::span(record));
        };
    };
    std::map<std::uint64_t, EntryState> marks;
    // A change is finished by its state or its mark; one without either is the newest change
    // under way, or was finished by a program that kept no state (a later change then followed it
    // only once the file held all of it).
    bool newestChange = true;
    std::uint64_t olderThan = UINT64_MAX;
    while (end > 0) {
        const auto framing = previousFrame();
        if (!framing || framing->type == FileFrame) {
            break;
        }
        const std::int64_t start = framing->start;
        // Changes are read only as far as their id until one is to be listed.
        if (framing->type == ChangeFrame) {
            const auto id = frameId(fd, Frame{framing->start, framing->end, ChangeFrame, {}, 0});
            if (id && *id >= olderThan) {
                warnings.push_back("An entry of the save history " + historyPath +
                                   " that repeats a newer change (#" + std::to_string(*id) +
                                   ", bytes " + std::to_string(start) + " and on) was skipped.");
                end = start;
                continue;
            }
            bool wanted = true;
            if (id && onlyId != 0) {
                wanted = *id == onlyId;
            } else if (id && onlyComplete) {
                const auto mark = marks.find(*id);
                wanted = framing->state != EntryState::Pending
                             ? framing->state == EntryState::Complete
                         : mark != marks.end() ? mark->second == EntryState::Complete
                                               : !newestChange;
            }
            if (!wanted) {
                olderThan = *id;
                newestChange = false;
                end = start;
                if (onlyId != 0 && *id < onlyId) {
                    break;
                }
                continue;
            }
        }
        const auto f = frameEndingAt(fd, framing->end);
        end = start;
        if (!f) {
            warnings.push_back("A damaged entry of the save history " + historyPath + " (bytes " +
                               std::to_string(start) + " and on) was skipped.");
            continue;
        }
        if (f->type == MarkFrame) {
            if (const auto mark = parseMark(f->payload)) {
                marks.try_emplace(mark->id, mark->state);
            }
            continue;
        }
        if (f->type != ChangeFrame) {
            continue; // a restore point, or a frame of a newer version
        }
        const std::optional<StoredChange> stored = readChange(fd, *f, dataPath);
        Result<HistoryEntry> entry =
            stored ? loadEntry(fd, *stored, recordLimit, listedBase(stored->entry.kind))
                   : Result<HistoryEntry>(Status::failure("unsound"));
        if (!entry) {
            warnings.push_back("An entry of the save history " + historyPath +
                               " could not be read and was skipped.");
            continue;
        }
        if (found) {
            *found = *stored;
        }
        olderThan = entry->id;
        const auto mark = marks.find(entry->id);
        entry->state = f->state != EntryState::Pending ? f->state
                       : mark != marks.end()           ? mark->second
                       : newestChange                  ? EntryState::Pending
                                                       : EntryState::Complete;
        entry->checksum = f->crc;
        newestChange = false;
        list.push_back(std::move(*entry));
        if (onlyId != 0 || (limit != 0 && list.size() >= limit)) {
            break;
        }
    }
    if (failures) {
        return failures.refusal(historyPath);
    }
    return list;
}

} // namespace historyfile

std::string defaultHistoryDirectory() {
    return platform::joinPath(platform::userDataDirectory(), "velmaro-editor");
}

bool isHistoryPlace(const std::string& path, const std::string& directory) {
    const std::optional<std::string> folder =
        platform::canonicalPath(directory.empty() ? defaultHistoryDirectory() : directory);
    std::filesystem::path parent = fsPath(path).parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    if (folder && platform::canonicalPath(utf8Path(parent)) == folder) {
        return true;
    }
    const FileHandle fd = platform::openFile(path, platform::OpenRead | platform::OpenNoWait);
    if (fd == noFile) {
        return false;
    }
    std::array<std::uint8_t, headerSize> start{};
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd);
    const bool history =
        info && info->type == platform::FileType::Regular &&
        platform::readFull(fd, start.data(), start.size(), 0) == std::int64_t(start.size()) && [&] {
            Reader r{start.data(), start.size()};
            return r.u32() == frameMagic && r.u8() == FileFrame;
        }();
    platform::closeFile(fd);
    return history;
}

// Different spellings of one existing file, such as a relative path or one through a link, resolve
// to the same key and so share a history. A path that can not be resolved is made absolute and
// tidied as text only, so "x/../b" becomes "b" in the current folder.
std::string historyKey(const std::string& dataPath) {
    if (std::optional<std::string> resolved = platform::canonicalPath(dataPath)) {
        return *resolved;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(fsPath(dataPath), error);
    return utf8Path((error ? fsPath(dataPath) : absolute).lexically_normal());
}

Journal::Journal(std::string dataPath, std::string historyPath, HistoryOptions options)
    : dataPath_(std::move(dataPath)), historyPath_(std::move(historyPath)),
      options_(std::move(options)) {}

std::unique_ptr<Journal> Journal::fresh() const {
    return std::unique_ptr<Journal>(new Journal(dataPath_, historyPath_, options_));
}

Journal::~Journal() {
    (void)settle();
    if (fd_ != noFile) {
        closeHistory(fd_);
        --underWay;
    }
}

Result<std::unique_ptr<Journal>> Journal::forDataFile(const std::string& dataPath,
                                                      const HistoryOptions& options) {
    HistoryOptions chosen = options;
    if (chosen.directory.empty()) {
        chosen.directory = defaultHistoryDirectory();
    }
    if (!platform::isAbsolutePath(chosen.directory)) {
        return Status::failure("Could not find a place for the save history of " + dataPath +
                               ": no home directory");
    }
    chosen.limit = std::max<std::size_t>(chosen.limit, 1);
    const std::string key = historyKey(dataPath);
    const std::string base = platform::joinPath(chosen.directory, hashName(key));
    // Two paths with the same hash take the next free name.
    std::string historyPath;
    for (int n = 0;; ++n) {
        historyPath = base + (n == 0 ? "" : "-" + std::to_string(n)) + ".history";
        if (!platform::pathInfo(historyPath)) {
            break;
        }
        ReadFailures failures;
        const auto stored = storedDataPath(historyPath);
        if (failures) {
            return failures.refusal(historyPath);
        }
        if (!stored || *stored == key) {
            break;
        }
    }
    return std::unique_ptr<Journal>(new Journal(key, historyPath, chosen));
}

namespace {

// A change's entry can be large (an import of every record): refused before any of it is written
// when the history's disk has no room for it.
Status roomFor(const std::string& historyPath, const Change& change) {
    // The fixed fields of the payload take 8+8+1+8+8+8+4+4 = 49 bytes, so 64 covers them with a
    // little over. A record counts its 4-byte number and its old and new bytes.
    const std::uint64_t needed = headerSize + 64 + change.action.size() +
                                 std::uint64_t(change.size()) * (4 + 2 * recordWidth(change.kind)) +
                                 trailerSize;
    std::error_code spaceError;
    const std::filesystem::space_info space =
        std::filesystem::space(fsPath(historyPath).parent_path(), spaceError);
    // When the system can not tell the free space, the change goes ahead, and a full disk shows up
    // as a failed write instead.
    if (!spaceError && space.available < needed) {
        // Needed space is rounded up and free space down, so the two figures do not hide a
        // shortage: 1048577 bytes needed show as 2 MiB, while 2097151 free show as 1 MiB.
        return Status::failure(FailureKind::Io,
                               "Not enough room on the disk of the save history " + historyPath +
                                   " for this change: it needs " +
                                   std::to_string((needed + 1048575) / 1048576) + " MiB, and " +
                                   std::to_string(space.available / 1048576) + " MiB are free.");
    }
    return Status::success();
}

// The frame header and the fixed part of a change's entry; the payload's length, the number of
// records and the file's length after the change are filled in by seal.
std::vector<std::uint8_t> entryHead(std::uint64_t id, const Change& change, std::uint64_t undoing,
                                    std::int64_t sizeBefore, bool wholeFormat) {
    Writer w;
    w.bytes.resize(headerSize);
    w.u64(id);
    w.u64(std::uint64_t(nowMs()));
    w.u8(std::uint8_t(change.kind));
    w.u64(undoing);
    w.u64(std::uint64_t(sizeBefore));
    w.u64(std::uint64_t(sizeBefore)); // the length after, see seal
    w.text(change.action);
    w.u32(0); // the number of records, see seal
    if (!wholeFormat) {
        w.u8(0);  // the flags, see seal
        w.u64(0); // the records' bytes, see seal
        w.u32(indexStep);
    }
    return std::move(w.bytes);
}

// Whether the numbers of the change's records rise from one to the next (a change of many
// records always holds them so).
bool risingNumbers(const Change& change) {
    for (std::size_t i = 1; i < change.writes.size(); ++i) {
        if (change.writes[i].number <= change.writes[i - 1].number) {
            return false;
        }
    }
    return true;
}

} // namespace

Status Journal::begin(const RecordFile& file, const Change& change, std::int64_t sizeBefore) {
    const std::uint64_t undoing = std::exchange(undoing_, 0);
    if (fd_ != noFile) {
        return Status::failure("Could not keep the change of " + dataPath_ +
                               " in the save history: another change is still under way");
    }
    if (Status made = makeDirectories(options_.directory); !made) {
        return made;
    }
    const Result<FileHandle> opened =
        openHistory(historyPath_, dataPath_, true, true, true,
                    options_.wholeRecords ? wholeRecordsVersion : formatVersion);
    if (!opened) {
        return opened.error();
    }
    OpenHistory guard;
    guard.fd = *opened;
    ReadFailures failures;
    const Result<Tail> sound = soundTail(guard.fd, historyPath_, dataPath_);
    if (!sound) {
        return sound.error();
    }
    const Tail& tail = *sound;
    if (tail.damaged && tail.validEnd == 0) {
        warnings_.push_back(dropDamagedEnd(guard.fd, tail, historyPath_));
        guard.close();
        undoing_ = undoing;
        return begin(file, change, sizeBefore);
    }
    for (std::string& warning : repairEnd(guard.fd, tail, historyPath_)) {
        warnings_.push_back(std::move(warning));
    }
    // A last change that is not finished is recovery's to put back or make whole first: nothing
    // may follow it until its state says what became of it.
    if (tail.pending) {
        return Status::failure(FailureKind::Unfinished,
                               "The last change of " + dataPath_ +
                                   " was not finished; open the file again so that it can be "
                                   "put back before anything else is changed.");
    }
    (void)file;
    // The history says its format once, in its first frame: one of the older format is written
    // anew in this one before its first new change. Should that fail (a full disk), the change is
    // kept as the older format keeps it.
    wholeFormat_ = options_.wholeRecords;
    const std::optional<Frame> first = frameStartingAt(guard.fd, 0, fileSize(guard.fd));
    const std::optional<FileHead> format = first ? parseFile(first->payload) : std::nullopt;
    if (failures) {
        return failures.refusal(historyPath_);
    }
    if (!format) {
        return Status::failure(FailureKind::Refused,
                               "The save history " + historyPath_ +
                                   " is of a format that this version of the editor does not "
                                   "know (a newer version may have written it), so it was left "
                                   "as it is and nothing was changed.");
    }
    if (format->version == wholeRecordsVersion && !wholeFormat_) {
        if (Status status = writeAnew(guard.fd, first->end, historyPath_, dataPath_,
                                      options_.directory, formatVersion);
            status) {
            guard.close();
            undoing_ = undoing;
            return begin(file, change, sizeBefore);
        } else {
            warnings_.push_back("The save history " + historyPath_ +
                                " could not be written anew in the current format (" +
                                status.message() +
                                "); the change is kept in it as older versions kept changes.");
            wholeFormat_ = true;
        }
    }
    const std::uint64_t id = tail.lastId + 1;
    if (Status status = roomFor(historyPath_, change); !status) {
        return status;
    }
    allWhole_ = wholeFormat_ || !risingNumbers(change);
    head_ = entryHead(id, change, undoing, sizeBefore, wholeFormat_);
    // After the end was put right (a mark may have been added), the entry goes at the end.
    entryStart_ = fileSize(guard.fd);
    if (firstId_ == 0) {
        const std::int64_t size = entryStart_;
        if (auto first = frameStartingAt(guard.fd, 0, size)) {
            // The first change or mark; restore points before it (set in a history without
            // changes) are stepped over by their lengths.
            std::array<std::uint8_t, headerSize + 8> bytes{};
            for (std::int64_t at = first->end, steps = 0;
                 steps < 256 && readExactly(guard.fd, at, bytes.data(), bytes.size()); ++steps) {
                Reader r{bytes.data(), bytes.size()};
                r.u32();
                const std::uint8_t type = r.u8();
                r.at = 8;
                const std::uint64_t length = r.u64();
                if (type == ChangeFrame || type == MarkFrame) {
                    firstId_ = r.u64();
                    break;
                }
                if (length > largestPayload) {
                    break;
                }
                at += std::int64_t(headerSize + trailerSize + length);
            }
        }
    }
    if (failures) {
        return failures.refusal(historyPath_);
    }
    pending_.clear();
    pending_.reserve(pieceBytes);
    pending_.insert(pending_.end(), head_.begin(), head_.end());
    added_ = 0;
    recordsLength_ = 0;
    index_.clear();
    entryWritten_ = 0;
    recordsCrc_ = 0;
    recordsFrom_ = head_.size();
    sealed_ = false;
    fd_ = guard.release();
    ++underWay;
    begunId_ = id;
    file_ = &file;
    sizeBefore_ = sizeBefore;
    kind_ = change.kind;
    return Status::success();
}

namespace {

// Writes what `pending` holds at `at` and empties it; on a failure the file is cut back to
// `cutTo`.
Status writePending(FileHandle fd, std::vector<std::uint8_t>& pending, std::int64_t at,
                    std::int64_t cutTo, const std::string& path) {
    // A short write sets no error of its own and is reported as a full disk. On failure `pending`
    // keeps its bytes while the file loses everything from `cutTo` on, which for a change means
    // the whole entry and not just this piece.
    const std::int64_t n = fileIo().pwrite(fd, pending.data(), pending.size(), at);
    if (n == std::int64_t(pending.size())) {
        pending.clear();
        return Status::success();
    }
    const platform::Error error = n < 0 ? platform::lastError() : platform::Error::noSpace();
    (void)fileIo().ftruncate(fd, cutTo);
    return Status::failure("Could not write the save history " + path + ": " + reason(error));
}

} // namespace

Status Journal::add(std::span<const Record> records) {
    if (fd_ == noFile || sealed_) {
        return Status::failure("Could not keep the change of " + dataPath_ +
                               " in the save history: no change is under way");
    }
    const std::size_t width = recordWidth(kind_);
    const std::size_t largest = largestCodedRecord(width);
    for (const Record& r : records) {
        if (pending_.size() + largest > pieceBytes) {
            if (Status status = handOver(); !status) {
                return status;
            }
        }
        if (!wholeFormat_ && added_ % indexStep == 0) {
            index_.emplace_back(r.number, recordsLength_);
        }
        const std::size_t from = pending_.size();
        pending_.resize(from + largest);
        std::uint8_t* at = pending_.data() + from;
        std::size_t n = largest;
        if (wholeFormat_) {
            for (int i = 0; i < 4; ++i) {
                at[i] = std::uint8_t(std::uint32_t(r.number) >> (8 * i));
            }
            std::memcpy(at + 4, r.before, width);
            std::memcpy(at + 4 + width, r.after, width);
        } else {
            n = codeRecord(kind_, r.number, r.before, r.after, allWhole_, at);
            pending_.resize(from + n);
        }
        recordsLength_ += n;
        ++added_;
    }
    return Status::success();
}

// Waits for the piece before, so at most one is being written and two buffers are enough.
Status Journal::handOver() {
    if (Status status = settle(); !status) {
        return status;
    }
    // The offset has to be taken before entryWritten_ grows by this piece, or the piece would land
    // one length too far on.
    const std::int64_t at = entryStart_ + std::int64_t(entryWritten_);
    entryWritten_ += pending_.size();
    // The buffers change places, so the records are not copied and the memory of the finished
    // piece serves the next one.
    std::swap(pending_, spare_);
    pending_.clear();
    pending_.reserve(pieceBytes);
    // For the first piece this is the head's length, later 0. The thread gets its own copy because
    // the member is reset here.
    const std::size_t from = std::exchange(recordsFrom_, 0);
    // Noted now because writePending empties the buffer, and settle needs the length to join the
    // checksums.
    inFlightLength_ = spare_.size() - from;
    // The piece's checksum is taken and the system copies it into its cache on another thread,
    // while the next piece is made.
    const auto write = [this, at, from] {
        // The checksum must come first, as a successful write clears the buffer. Until settle has
        // returned, no other code may touch spare_ or inFlightCrc_.
        inFlightCrc_ = crc32(spare_.data() + from, spare_.size() - from);
        return writePending(fd_, spare_, at, entryStart_, historyPath_);
    };
    try {
        inFlight_ = std::async(std::launch::async, write);
    } catch (const std::system_error&) {
        // No thread could be started, so the piece is written here. There is no future for settle
        // to wait on, which is why its checksum is joined at once.
        const Status status = write();
        recordsCrc_ = crc32Combine(recordsCrc_, inFlightCrc_, inFlightLength_);
        return status;
    }
    return Status::success();
}

Status Journal::settle() {
    // get() leaves the future without a result, so a second call ends here and does not add the
    // same checksum twice.
    if (!inFlight_.valid()) {
        return Status::success();
    }
    Status status = inFlight_.get();
    // Joins the checksum of the earlier pieces with that of this one by its length, without
    // reading bytes again. That holds only if pieces are settled in file order, which handOver
    // ensures by settling before it starts another.
    recordsCrc_ = crc32Combine(recordsCrc_, inFlightCrc_, inFlightLength_);
    return status;
}

Status Journal::seal(std::int64_t sizeAfter) {
    if (fd_ == noFile || sealed_) {
        return Status::failure("Could not keep the change of " + dataPath_ +
                               " in the save history: no change is under way");
    }
    if (Status status = settle(); !status) {
        return status;
    }
    spare_ = {};
    // A ChangedBytes entry's index follows its records.
    if (!wholeFormat_) {
        Writer points{std::move(pending_)};
        for (const auto& [number, at] : index_) {
            points.u32(std::uint32_t(number));
            points.u64(at);
        }
        pending_ = std::move(points.bytes);
    }
    recordsCrc_ =
        crc32(pending_.data() + recordsFrom_, pending_.size() - recordsFrom_, recordsCrc_);
    const std::uint64_t recordsLength =
        recordsLength_ + (wholeFormat_ ? 0 : index_.size() * indexPointBytes);
    const std::uint64_t payloadLength = head_.size() - headerSize + recordsLength;
    if (added_ > UINT32_MAX || payloadLength > largestPayload) {
        return Status::failure("Could not keep the change of " + dataPath_ +
                               " in the save history: it has too many records");
    }
    // The header and the fixed part as they are now known.
    const auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            head_[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
        }
    };
    put(0, frameMagic, 4);
    put(4, ChangeFrame, 1);
    put(5, 0, 2);
    put(formatOffset, wholeFormat_ ? WholeRecords : ChangedBytes, 1);
    put(8, payloadLength, 8);
    put(headerSize + 8 + 8 + 1 + 8 + 8, std::uint64_t(sizeAfter), 8);
    if (wholeFormat_) {
        put(head_.size() - 4, added_, 4);
    } else {
        const std::size_t more = head_.size() - changedBytesHead;
        put(more - 4, added_, 4);
        put(more, allWhole_ ? 0 : 1, 1);
        put(more + 1, recordsLength_, 8);
    }
    const std::uint32_t crc =
        crc32Combine(crc32(head_.data(), head_.size()), recordsCrc_, recordsLength);
    Writer trailer{std::move(pending_)};
    trailer.u32(crc);
    trailer.u32(endMagic);
    trailer.u64(payloadLength);
    pending_ = std::move(trailer.bytes);
    const std::size_t n = pending_.size();
    if (Status status = writePending(fd_, pending_, entryStart_ + std::int64_t(entryWritten_),
                                     entryStart_, historyPath_);
        !status) {
        return status;
    }
    entryWritten_ += n;
    pending_ = {};
    // The fixed part goes last: until then, the entry's checksum does not hold, and a crash leaves
    // only a damaged end, which is ignored.
    std::vector<std::uint8_t> head = head_;
    if (Status status = writePending(fd_, head, entryStart_, entryStart_, historyPath_); !status) {
        return status;
    }
    if (fileIo().fdatasync(fd_) != 0) {
        const platform::Error error = platform::lastError();
        (void)fileIo().ftruncate(fd_, entryStart_);
        return Status::failure("Could not write the save history " + historyPath_ + ": " +
                               reason(error));
    }
    sealed_ = true;
    return Status::success();
}

Status Journal::replay(bool backwards, const std::function<Status(std::span<const Record>)>& each) {
    if (fd_ == noFile || !sealed_) {
        return Status::failure("Could not read the change of " + dataPath_ +
                               " back from the save history: it is not kept there");
    }
    StoredChange c;
    c.entry.kind = kind_;
    c.entry.id = begunId_;
    c.count = std::uint32_t(added_);
    c.width = recordWidth(kind_);
    c.recordsAt = entryStart_ + std::int64_t(head_.size());
    c.format = wholeFormat_ ? WholeRecords : ChangedBytes;
    c.ascending = !allWhole_;
    c.recordsLength = recordsLength_;
    c.indexStep = indexStep;
    c.index = index_;
    // Records kept as their runs are worked out from the data file as it is now.
    RecordBlocks blocks(*file_, kind_);
    const RecordBase base = [&](std::int32_t number) { return blocks.record(number); };
    const Status status = forEachStored(fd_, c, backwards, each, base);
    if (!status && status.kind() == FailureKind::Io) {
        return Status::failure(FailureKind::Io, "Could not read the change of " + dataPath_ +
                                                    " back from the save history " + historyPath_ +
                                                    ": " + status.message());
    }
    return status;
}

void Journal::completed() {
    if (fd_ == noFile) {
        return;
    }
    const FileHandle fd = std::exchange(fd_, noFile);
    --underWay;
    OpenHistory guard;
    guard.fd = fd;
    // The data file is flushed: the entry's state and its mark say so, flushed before the change
    // counts as made. When neither can be written, the next open finds the change whole in the
    // file, makes sure of it on the disk and marks it then.
    if (Status status = finishEntry(fd, entryStart_, begunId_, EntryState::Complete, historyPath_);
        !status) {
        warnings_.push_back(
            "The change of " + dataPath_ + " is saved; the history could not mark it finished (" +
            status.message() + "). It counts as finished once the file is opened again.");
    }
    file_ = nullptr;

    // Drop the oldest changes once there are an eighth more than the limit.
    const std::size_t limit = options_.limit;
    if (firstId_ == 0 || begunId_ < firstId_ || begunId_ - firstId_ + 1 <= limit + limit / 8) {
        return;
    }
    ReadFailures failures;
    std::int64_t cut = fileSize(fd);
    std::size_t kept = 0;
    while (kept < limit) {
        const auto f = frameEndingAt(fd, cut, true);
        if (failures) {
            warnings_.push_back("Could not trim the save history " + historyPath_ + ": " +
                                reason(*failures.first()));
            return;
        }
        if (!f || f->type == FileFrame) {
            return;
        }
        cut = f->start;
        kept += f->type == ChangeFrame ? 1 : 0;
    }
    // The restore points among the changes dropped go with them (each follows a dropped change).
    std::vector<std::string> droppedPoints;
    for (std::int64_t at = cut; at > 0;) {
        const auto f = frameEndingAt(fd, at, true);
        if (!f || f->type == FileFrame) {
            break;
        }
        if (f->type == RestoreFrame) {
            if (const auto whole = frameEndingAt(fd, f->end)) {
                if (const auto point = parseRestore(whole->payload)) {
                    droppedPoints.insert(droppedPoints.begin(), "\"" + point->name + "\"");
                }
            }
        }
        at = f->start;
    }
    if (Status status = writeAnew(fd, cut, historyPath_, dataPath_, options_.directory,
                                  options_.wholeRecords ? wholeRecordsVersion : formatVersion);
        !status) {
        warnings_.push_back("Could not trim the save history " + historyPath_ + ": " +
                            status.message());
        return;
    }
    const std::uint64_t dropped = firstId_;
    firstId_ = begunId_ - kept + 1;
    // Said once, when it happens.
    warnings_.push_back(
        "The save history of " + dataPath_ + " keeps the last " + std::to_string(limit) +
        " changes (\"Keep the last\" in the editor's " + "Change History): " +
        (firstId_ - dropped == 1 ? "change #" + std::to_string(dropped) + " was"
                                 : "changes #" + std::to_string(dropped) + " to #" +
                                       std::to_string(firstId_ - 1) + " were") +
        " dropped from it and can no longer be undone." +
        (droppedPoints.empty() ? std::string()
                               : std::string(droppedPoints.size() == 1 ? " The restore point "
                                                                       : " The restore points ") +
                                     joinedNames(droppedPoints) + " went" + " with them."));
}

void Journal::abandoned(bool putBack) {
    (void)settle();
    spare_ = {};
    if (fd_ == noFile) {
        return;
    }
    const FileHandle fd = std::exchange(fd_, noFile);
    --underWay;
    OpenHistory guard;
    guard.fd = fd;
    pending_ = {};
    if (!sealed_) {
        // Stopped before the data file was touched: the unfinished entry goes.
        (void)fileIo().ftruncate(fd, entryStart_);
        file_ = nullptr;
        return;
    }
    // The route has put back what it wrote and flushed it, unless that failed too: then the entry
    // stays unfinished, and recovery at the next open puts the records back. (A record that
    // another program changed while the change was written is not one the route wrote, and it
    // keeps that program's bytes.)
    if (putBack) {
        (void)finishEntry(fd, entryStart_, begunId_, EntryState::RolledBack, historyPath_);
    }
    file_ = nullptr;
}

Result<std::vector<HistoryEntry>> Journal::entries(std::size_t limit) const {
    const Result<FileHandle> opened =
        openHistory(historyPath_, dataPath_, false, false, options_.waitForChanges);
    if (!opened) {
        return opened.error();
    }
    if (*opened == noFile) {
        return std::vector<HistoryEntry>{};
    }
    OpenHistory guard;
    guard.fd = *opened;
    return readEntries(guard.fd, dataPath_, limit, 0, historyPath_, warnings_);
}

Result<HistoryEntry> Journal::entry(std::uint64_t id) const {
    const Result<FileHandle> opened =
        openHistory(historyPath_, dataPath_, false, false, options_.waitForChanges);
    if (!opened) {
        return opened.error();
    }
    if (*opened != noFile && id != 0) {
        OpenHistory guard;
        guard.fd = *opened;
        auto found = readEntries(guard.fd, dataPath_, 1, id, historyPath_, warnings_);
        if (!found) {
            return found.error();
        }
        if (!found->empty()) {
            return std::move(found->front());
        }
    }
    return Status::failure("Change #" + std::to_string(id) + " is not in the save history of " +
                           dataPath_ + ".");
}

bool Journal::touches(const HistoryEntry& e, std::int32_t number) const {
    if (e.numbers.size() >= e.recordCount) {
        return std::find(e.numbers.begin(), e.numbers.end(), number) != e.numbers.end();
    }
    const Result<FileHandle> opened =
        openHistory(historyPath_, dataPath_, false, false, options_.waitForChanges);
    if (!opened || *opened == noFile) {
        return false;
    }
    OpenHistory guard;
    guard.fd = *opened;
    historyformat::StoredChange stored;
    const auto found =
        readEntries(guard.fd, dataPath_, 1, e.id, historyPath_, warnings_, false, 0, &stored);
    return found && !found->empty() && found->front().checksum == e.checksum &&
           historyformat::findStoredRecord(guard.fd, stored, number).has_value();
}

Result<std::optional<HistoryEntry>> Journal::newestComplete() const {
    const Result<FileHandle> opened =
        openHistory(historyPath_, dataPath_, false, false, options_.waitForChanges);
    if (!opened) {
        return opened.error();
    }
    std::optional<HistoryEntry> newest;
    if (*opened != noFile) {
        OpenHistory guard;
        guard.fd = *opened;
        auto found = readEntries(guard.fd, dataPath_, 1, 0, historyPath_, warnings_, true);
        if (!found) {
            return found.error();
        }
        if (!found->empty()) {
            newest = std::move(found->front());
        }
    }
    return newest;
}

Status Journal::clear() {
    if (fd_ != noFile) {
        return Status::failure("Could not clear the save history of " + dataPath_ +
                               ": a change is under way");
    }
    const Result<FileHandle> opened = openHistory(historyPath_, dataPath_, true, false);
    if (!opened) {
        return opened.error();
    }
    if (*opened == noFile) {
        return Status::success();
    }
    OpenHistory guard;
    guard.fd = *opened;
    const Result<Tail> tail = soundTail(guard.fd, historyPath_, dataPath_);
    if (!tail) {
        return tail.error();
    }
    const std::uint64_t lastId = tail->lastId;
    const auto failed = [&](platform::Error error) {
        return Status::failure("Could not clear the save history " + historyPath_ + ": " +
                               reason(error));
    };
    if (lastId == 0) {
        if (fileIo().unlink(historyPath_.c_str()) != 0) {
            return failed(platform::lastError());
        }
    } else {
        // The cleared history keeps the last id given, so that no later change takes the id of
        // one that a list on the screen may still show.
        std::vector<std::uint8_t> bytes =
            frame(FileFrame, filePayload(dataPath_, options_.wholeRecords ? wholeRecordsVersion
                                                                          : formatVersion));
        const std::vector<std::uint8_t> mark =
            frame(MarkFrame, markPayload(lastId, EntryState::Complete));
        bytes.insert(bytes.end(), mark.begin(), mark.end());
        const std::string temporary = historyPath_ + ".new";
        const FileHandle out = fileIo().open(temporary.c_str(),
                                             platform::OpenReadWrite | platform::OpenCreate |
                                                 platform::OpenTruncate | historyOpen,
                                             0600);
        if (out == noFile) {
            return failed(platform::lastError());
        }
        bool ok = fileIo().pwrite(out, bytes.data(), bytes.size(), 0) == std::int64_t(bytes.size());
        const platform::Error none;
        platform::Error error = ok ? none : platform::lastErrorOr(platform::Error::noSpace());
        ok = ok && fileIo().fdatasync(out) == 0;
        error = ok || error != none ? error : platform::lastError();
        platform::closeFile(out);
        ok = ok && fileIo().rename(temporary.c_str(), historyPath_.c_str()) == 0;
        if (!ok) {
            error = error != none ? error : platform::lastError();
            (void)fileIo().unlink(temporary.c_str());
            return failed(error);
        }
    }
    (void)fileIo().syncDirectory(options_.directory.c_str());
    firstId_ = 0;
    return Status::success();
}

Status Journal::setRestorePoint(RestorePoint& point) {
    if (fd_ != noFile) {
        return Status::failure("Could not set a restore point in the save history of " + dataPath_ +
                               ": a change is under way");
    }
    if (Status made = makeDirectories(options_.directory); !made) {
        return made;
    }
    const Result<FileHandle> opened =
        openHistory(historyPath_, dataPath_, true, true, true,
                    options_.wholeRecords ? wholeRecordsVersion : formatVersion);
    if (!opened) {
        return opened.error();
    }
    OpenHistory guard;
    guard.fd = *opened;
    ReadFailures failures;
    const Result<Tail> sound = soundTail(guard.fd, historyPath_, dataPath_);
    if (!sound) {
        return sound.error();
    }
    if (sound->pending) {
        return Status::failure(FailureKind::Unfinished,
                               "The last change of " + dataPath_ +
                                   " was not finished; open the file again so that it can be "
                                   "put back before a restore point is set.");
    }
    for (std::string& warning : repairEnd(guard.fd, *sound, historyPath_)) {
        warnings_.push_back(std::move(warning));
    }
    // A restore point is a frame that readers of version 2 and older do not know: the history
    // says version 3 first.
    const std::optional<Frame> first = frameStartingAt(guard.fd, 0, fileSize(guard.fd));
    const std::optional<FileHead> format = first ? parseFile(first->payload) : std::nullopt;
    if (failures) {
        return failures.refusal(historyPath_);
    }
    if (!format) {
        return Status::failure(FailureKind::Refused,
                               "The save history " + historyPath_ +
                                   " is of a format that this version of the editor does not "
                                   "know (a newer version may have written it), so it was left "
                                   "as it is and nothing was changed.");
    }
    if (format->version < formatVersion) {
        if (Status status = writeAnew(guard.fd, first->end, historyPath_, dataPath_,
                                      options_.directory, formatVersion);
            !status) {
            return Status::failure("Could not set a restore point in the save history " +
                                   historyPath_ + ": " + status.message());
        }
        guard.close();
        return setRestorePoint(point);
    }
    point.afterId = sound->lastId;
    return appendFrame(guard.fd, fileSize(guard.fd), frame(RestoreFrame, restorePayload(point)),
                       true, historyPath_);
}

Result<std::vector<RestorePoint>> Journal::restorePoints() const {
    const Result<FileHandle> opened =
        openHistory(historyPath_, dataPath_, false, false, options_.waitForChanges);
    if (!opened) {
        return opened.error();
    }
    std::vector<RestorePoint> points;
    if (*opened == noFile) {
        return points;
    }
    OpenHistory guard;
    guard.fd = *opened;
    const Status walked = walkFrames(guard.fd, historyPath_, warnings_, 0, [&](const Frame& f) {
        if (f.type == RestoreFrame) {
            if (const auto whole = frameEndingAt(guard.fd, f.end)) {
                if (auto point = parseRestore(whole->payload)) {
                    points.push_back(std::move(*point));
                }
            }
        }
        return true;
    });
    if (!walked) {
        return walked;
    }
    return points;
}

// Takes effect at the next trim in completed. The least value is 1, as in forDataFile.
void Journal::setLimit(std::size_t limit) {
    options_.limit = std::max<std::size_t>(limit, 1);
}

int Journal::changesUnderWay() {
    return underWay.load();
}

std::vector<std::string> Journal::takeWarnings() {
    return std::exchange(warnings_, {});
}

Result<std::vector<HistoryEntry>> allEntries(std::size_t limit, const HistoryOptions& options,
                                             std::vector<std::string>* warnings) {
    const std::string directory =
        options.directory.empty() ? defaultHistoryDirectory() : options.directory;
    std::vector<HistoryEntry> all;
    std::vector<std::string> names;
    if (!platform::listDirectory(directory, names)) {
        if (platform::lastError().notFound()) {
            return all;
        }
        return Status::failure("Could not read the save history folder " + directory + ": " +
                               reason(platform::lastError()));
    }
    std::erase_if(names, [](const std::string& name) {
        return !(name.size() > 8 && name.ends_with(".history"));
    });
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string historyPath = platform::joinPath(directory, name);
        const auto dataPath = storedDataPath(historyPath);
        if (!dataPath) {
            continue;
        }
        const Result<FileHandle> opened =
            openHistory(historyPath, *dataPath, false, false, options.waitForChanges);
        if (!opened && opened.error().kind() == FailureKind::Busy) {
            return opened.error();
        }
        if (!opened || *opened == noFile) {
            continue;
        }
        OpenHistory guard;
        guard.fd = *opened;
        std::vector<std::string> found;
        auto list = readEntries(guard.fd, *dataPath, limit, 0, historyPath, found);
        if (!list) {
            found.push_back(list.error().message());
        }
        if (warnings) {
            std::move(found.begin(), found.end(), std::back_inserter(*warnings));
        }
        if (list) {
            std::move(list->begin(), list->end(), std::back_inserter(all));
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        return a.timeMs != b.timeMs ? a.timeMs > b.timeMs : a.id > b.id;
    });
    if (limit != 0 && all.size() > limit) {
        all.resize(limit);
    }
    return all;
}

std::vector<FieldDifference> fieldDifferences(RecordKind kind, const HistoryRecord& record) {
    std::vector<FieldDifference> list;
    const std::size_t width = recordWidth(kind);
    // Fields are read at places within a full record, so bytes of another width, such as a record
    // that was not loaded, give no differences.
    if (record.before.size() != width || record.after.size() != width) {
        return list;
    }
    for (const FieldSpec& field : fieldsOf(kind)) {
        std::string before = fieldText(field, record.before);
        std::string after = fieldText(field, record.after);
        // Compared as text, so bytes that differ without changing what a field shows are not
        // listed.
        if (before != after) {
            // The list keeps a pointer to the field's description, so what fieldsOf returns must
            // refer to storage that outlives the list.
            list.push_back({&field, std::string(field.name), std::string(field.caption),
                            std::move(before), std::move(after)});
        }
    }
    return list;
}

} // namespace velmaro
