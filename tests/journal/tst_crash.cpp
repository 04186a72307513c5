// Power cuts at every step of a change. A recording layer under the write route and the history
// (platform/fileio.h) notes each creation, write, cut, flush, rename and directory flush of a real
// change. Then, for every point of that sequence, the files are put into the state a power cut
// there could leave on the disk:
//   kept   - everything written so far reached the disk (as when only the program is killed);
//   lost   - only what was flushed reached the disk (files created or renamed count only once
//            their directory was flushed);
//   torn   - either of those, with the last write cut off at some byte;
//   prefix - what was flushed, and of the data file's writes since its last flush only the first
//            few (the disk wrote them in order and then lost power).
// Recovery runs as at the next open. The data file must then hold exactly the old or exactly the
// new content, the history must say which, and the next change must be kept as usual. Where the
// data file's last writes were not yet flushed and only the program stopped, recovery itself is
// recorded too and cut by a power cut at every one of its own steps: what the history says after
// it must hold for what reached the disk.

#include "journal/journalfixtures.h"

#include "platform/fileio.h"
#include "records/datafile.h"
#include "records/journal.h"
#include "records/recordfile.h"
#include "support/tempdir.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

using namespace velmaro;
using namespace journaltest;
using platform::FileHandle;
using platform::FileIo;

namespace {

// One noted call. Create, Write, Truncate and Sync act on a file's content or first name and carry
// its number in inode; Rename, Unlink and DirSync act on names alone and leave inode at -1.
struct Op {
    enum Kind { Create, Write, Truncate, Sync, Rename, Unlink, DirSync } kind;
    // Index into the table that crashState builds: the files present at the start come first, then
    // the created ones in order of creation.
    int inode = -1;
    std::string path; // Create, Rename (from), Unlink, DirSync
    std::string to;   // Rename
    // For a Write the position of its first byte, for a Truncate the new length of the file.
    std::int64_t offset = 0;
    ByteList bytes;
};

// The files found after a power cut, by path. A path missing from the map must not exist on the
// disk at all.
struct Disk {
    std::map<std::string, ByteList> files;
};

// One spelling of a path for the same file: on Windows '/' and '\\' both separate names, and the
// directory listings give '\\'.
std::string spelled(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

// Notes every call that changes a file under `root`, and makes it.
class RecordingIo : public FileIo {
public:
    // `durable` (when given) says what of the files under `root` is on the disk, where that is
    // less than what they hold (their last writes not yet flushed).
    explicit RecordingIo(std::string root, const std::map<std::string, ByteList>& durable = {})
        : root_(spelled(std::move(root))) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(root_)) {
            if (f.is_regular_file()) {
                const int id = int(initial_.size());
                const std::string path = f.path().string();
                initial_.push_back(readAll(path));
                const auto onDisk = durable.find(path);
                initialDurable_.push_back(onDisk != durable.end() ? onDisk->second
                                                                  : initial_.back());
                paths_[path] = id;
            }
        }
        initialPaths_ = paths_;
    }

    FileHandle open(const char* given, unsigned flags, platform::Permissions mode) override {
        const std::string path = spelled(given);
        // Asked before the open, because afterwards a new file could not be told from an old one.
        // Whether a Create is noted depends on the known names, not on the flags.
        const bool existed = paths_.count(path) != 0;
        const FileHandle fd = FileIo::open(given, flags, mode);
        // A failed open changes nothing to replay, and a file outside the root gets no entry in
        // fds_, so later calls on its handle pass through without a note.
        if (fd == platform::noFile || !path.starts_with(root_)) {
            return fd;
        }
        if (!existed) {
            // Numbers go on after the starting files: with two files at the start, the first one
            // created gets 2 and the next 3. A number is not given out again, even when its file
            // is renamed over or removed.
            paths_[path] = int(initial_.size() + created_++);
            ops.push_back({Op::Create, paths_[path], path, {}, 0, {}});
        }
        // The system may hand out a closed handle's value again, so the newest open decides which
        // file a handle stands for.
        fds_[fd] = paths_[path];
        if (flags & platform::OpenTruncate) {
            ops.push_back({Op::Truncate, paths_[path], {}, {}, 0, {}});
        }
        return fd;
    }
    std::int64_t pwrite(FileHandle fd, const void* data, std::size_t length,
                        std::int64_t offset) override {
        // The write is made first, so that a short write is noted with only the bytes it really
        // took and a failed one is not noted.
        const std::int64_t n = FileIo::pwrite(fd, data, length, offset);
        if (n > 0 && fds_.count(fd)) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            ops.push_back({Op::Write, fds_[fd], {}, {}, offset, ByteList(p, p + n)});
        }
        return n;
    }
    int fdatasync(FileHandle fd) override {
        if (fds_.count(fd)) {
            ops.push_back({Op::Sync, fds_[fd], {}, {}, 0, {}});
        }
        return FileIo::fdatasync(fd);
    }
    int ftruncate(FileHandle fd, std::int64_t length) override {
        if (fds_.count(fd)) {
            ops.push_back({Op::Truncate, fds_[fd], {}, {}, length, {}});
        }
        return FileIo::ftruncate(fd, length);
    }
    int rename(const char* givenFrom, const char* givenTo) override {
        const int result = FileIo::rename(givenFrom, givenTo);
        const std::string from = spelled(givenFrom);
        const std::string to = spelled(givenTo);
        if (result == 0) {
            // The number moves with the file. A file replaced under the target name loses its name
            // here but keeps its number, so crashState can still show its old content where the
            // directory was not flushed.
            paths_[to] = paths_[from];
            paths_.erase(from);
            ops.push_back({Op::Rename, -1, from, to, 0, {}});
        }
        return result;
    }
    int unlink(const char* given) override {
        const int result = FileIo::unlink(given);
        const std::string path = spelled(given);
        if (result == 0) {
            paths_.erase(path);
            ops.push_back({Op::Unlink, -1, path, {}, 0, {}});
        }
        return result;
    }
    int syncDirectory(const char* path) override {
        ops.push_back({Op::DirSync, -1, spelled(path), {}, 0, {}});
        return FileIo::syncDirectory(path);
    }

    // What a power cut after the first `count` operations leaves; with `tear`, the last of them
    // (a write) reached the disk only up to that many bytes. With `prefix` (and `lost`), the first
    // `prefix` writes and cuts of the file at `prefixPath` since its last flush reached the disk
    // too, in order.
    Disk crashState(std::size_t count, bool lost, std::optional<std::size_t> tear,
                    std::optional<std::size_t> prefix = std::nullopt,
                    const std::string& prefixPath = {}) const {
        struct Inode {
            ByteList cached, durable;
            std::vector<std::size_t> unflushed; // writes and cuts since the last flush
        };
        std::vector<Inode> inodes;
        for (std::size_t i = 0; i < initial_.size(); ++i) {
            inodes.push_back({initial_[i], initialDurable_[i], {}});
        }
        inodes.resize(initial_.size() + created_);
        std::map<std::string, int> cachedDir = initialPaths_;
        std::map<std::string, int> durableDir = initialPaths_;
        const auto apply = [](ByteList& content, const Op& op, std::size_t length) {
            if (op.kind == Op::Truncate) {
                content.resize(std::size_t(op.offset));
                return;
            }
            const std::size_t end = std::size_t(op.offset) + length;
            if (content.size() < end) {
                content.resize(end);
            }
            std::copy_n(op.bytes.begin(), length, content.begin() + op.offset);
        };
        for (std::size_t i = 0; i < count; ++i) {
            const Op& op = ops[i];
            const bool torn = tear && i + 1 == count;
            switch (op.kind) {
            case Op::Create:
                cachedDir[op.path] = op.inode;
                break;
            case Op::Write:
                apply(inodes[op.inode].cached, op, torn ? *tear : op.bytes.size());
                if (torn && lost) {
                    apply(inodes[op.inode].durable, op, *tear);
                }
                inodes[op.inode].unflushed.push_back(i);
                break;
            case Op::Truncate:
                apply(inodes[op.inode].cached, op, 0);
                inodes[op.inode].unflushed.push_back(i);
                break;
            case Op::Sync:
                inodes[op.inode].durable = inodes[op.inode].cached;
                inodes[op.inode].unflushed.clear();
                break;
            case Op::Rename:
                cachedDir[op.to] = cachedDir[op.path];
                cachedDir.erase(op.path);
                break;
            case Op::Unlink:
                cachedDir.erase(op.path);
                break;
            case Op::DirSync:
                for (auto it = durableDir.begin(); it != durableDir.end();) {
                    it = std::filesystem::path(it->first).parent_path() == op.path
                             ? durableDir.erase(it)
                             : std::next(it);
                }
                for (const auto& [path, inode] : cachedDir) {
                    if (std::filesystem::path(path).parent_path() == op.path) {
                        durableDir[path] = inode;
                    }
                }
                break;
            }
        }
        if (prefix && lost && cachedDir.count(prefixPath)) {
            Inode& inode = inodes[cachedDir.at(prefixPath)];
            for (std::size_t k = 0; k < std::min(*prefix, inode.unflushed.size()); ++k) {
                const Op& op = ops[inode.unflushed[k]];
                apply(inode.durable, op, op.kind == Op::Write ? op.bytes.size() : 0);
            }
        }
        Disk disk;
        for (const auto& [path, inode] : lost ? durableDir : cachedDir) {
            disk.files[path] = lost ? inodes[inode].durable : inodes[inode].cached;
        }
        return disk;
    }

    // How many writes and cuts of the file at `path` came after its last flush, among the first
    // `count` operations.
    std::size_t unflushedAt(std::size_t count, const std::string& path) const {
        const auto at = paths_.find(spelled(path));
        if (at == paths_.end()) {
            return 0;
        }
        std::size_t unflushed = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (ops[i].inode == at->second) {
                unflushed = ops[i].kind == Op::Sync ? 0 : unflushed + 1;
            }
        }
        return unflushed;
    }

    // In the order of the calls; each prefix of this list is one crash point.
    std::vector<Op> ops;

private:
    std::string root_;
    std::vector<ByteList> initial_;
    std::vector<ByteList> initialDurable_;
    std::size_t created_ = 0;
    // Current name of each file to its number, kept up to date through creations, renames and
    // removals.
    std::map<std::string, int> paths_;
    std::map<std::string, int> initialPaths_;
    std::map<FileHandle, int> fds_;
};

// For the checks after each simulated crash: their own durability is not under test.
class NoFlushIo : public FileIo {
public:
    // Reports success without flushing. The checks read the files back on the running system, so
    // nothing they see depends on a flush.
    int fdatasync(FileHandle) override { return 0; }
    int syncDirectory(const char*) override { return 0; }
};

// Installs a layer for a block and takes it out even when a REQUIRE leaves the block early. The
// end sets nullptr and not the layer before it, so scopes must not be nested, and the layer must
// outlive its scope.
struct FileIoScope {
    explicit FileIoScope(FileIo* io) { platform::setFileIo(io); }
    ~FileIoScope() { platform::setFileIo(nullptr); }
};

} // namespace

// The members are empty until the test fills them for its scenario; options_ must be set before
// the first save, since it says where the history lies and how long it may grow.
struct CrashFixture {
    std::unique_ptr<testsupport::TempDir> dir_;
    std::string root_;
    HistoryOptions options_;

    // Opens the data file and its history anew for each save and returns the first failure. It
    // does not run recovery, so after a simulated crash the caller must have done that already.
    Status saveThroughHistory(const std::string& path, const Change& c) {
        RecordFile file;
        if (Status s = file.openRecordFile(path); !s) {
            return s;
        }
        auto history = Journal::forDataFile(path, options_);
        if (!history) {
            return history.error();
        }
        WriteOptions write;
        // A plain pointer: the history must stay alive until writeChange has returned.
        write.observer = history->get();
        return writeChange(file, c, write);
    }
    CrashFixture() {}
};

TEST_CASE_FIXTURE(CrashFixture, "everyCrashPoint") {
    struct Row {
        std::string name;
        std::string scenario;
        // The history as the editor's first versions kept it (whole records, format 1), and
        // changes of a few bytes of each record (kept as those bytes, not whole).
        bool wholeRecords = false;
        bool fewBytes = false;
    };
    std::vector<Row> rows;

    rows.push_back({"first save of a player record", "first"});
    rows.push_back({"hidden preset: two team records", "preset"});
    rows.push_back({"import: overwrites and appends", "import"});
    rows.push_back({"undo of an append", "undo"});
    rows.push_back({"a change that trims the history", "trim"});
    // (A trim and the preset copy and write frames as the others do, whatever their format.)
    rows.push_back({"first save of a player record (whole records)", "first", true});
    rows.push_back({"import: overwrites and appends (whole records)", "import", true});
    rows.push_back({"undo of an append (whole records)", "undo", true});
    rows.push_back({"save of a few bytes", "first", false, true});
    rows.push_back({"import of a few bytes each, and appends", "import", false, true});
    rows.push_back({"undo of a few bytes each", "undo", false, true});
    rows.push_back({"a history of whole records made anew by a change", "upgrade", false, true});

    for (const Row& row : rows) {
        SUBCASE(row.name.c_str()) {

            const std::string scenario = row.scenario;
            dir_ = std::make_unique<testsupport::TempDir>();
            root_ = dir_->path();
            std::filesystem::create_directories(root_ + "/game");
            options_ = HistoryOptions{root_ + "/share/velmaro-editor", 10000};
            options_.wholeRecords = row.wholeRecords || scenario == "upgrade";
            // A change of a few bytes of each of `numbers` (a record past the end gets them over
            // zeros), else of every byte.
            const auto changeOf = [&](RecordKind k, const std::vector<std::int32_t>& numbers,
                                      std::uint32_t seed) {
                Change c = change(k, numbers, seed);
                if (row.fewBytes) {
                    const ByteList file = readAll(
                        root_ + (k == RecordKind::Team ? "/game/tmdata.db1" : "/game/players.db1"));
                    for (RecordWrite& w : c.writes) {
                        const std::size_t at = std::size_t(recordOffset(k, w.number));
                        ByteList stored(recordWidth(k), 0);
                        for (std::size_t i = 0; i < stored.size() && at + i < file.size(); ++i) {
                            stored[i] = file[at + i];
                        }
                        for (const std::size_t i : {std::size_t(3), std::size_t(40),
                                                    std::size_t(41), stored.size() - 1}) {
                            stored[i] = std::uint8_t(stored[i] + seed + 1);
                        }
                        w.bytes = stored;
                    }
                }
                return c;
            };
            const RecordKind kind = scenario == "preset" ? RecordKind::Team : RecordKind::Player;
            const std::string path =
                root_ + (kind == RecordKind::Team ? "/game/tmdata.db1" : "/game/players.db1");
            writeAll(path, dataFile(kind, 6, 10, scenario == "import" ? 50 : 0));

            // What came before the change under test, written normally.
            std::uint64_t undoId = 0;
            if (scenario == "preset" || scenario == "trim" || scenario == "upgrade") {
                options_.limit = scenario == "trim" ? 2 : 10000;
                for (std::uint32_t i = 0; i < 3; ++i) {
                    REQUIRE(saveThroughHistory(path, changeOf(kind, {int(i)}, 100 * (i + 1))).ok());
                }
            }
            if (scenario == "undo") {
                REQUIRE(saveThroughHistory(path, changeOf(kind, {2, 6, 7}, 300)).ok());
                undoId = 1;
            }
            // What follows is kept as this version keeps changes.
            options_.wholeRecords = row.wholeRecords;
            const ByteList before = readAll(path);

            // The change, recorded.
            RecordingIo recorder(root_);
            {
                FileIoScope scope(&recorder);
                if (scenario == "undo") {
                    RecordFile file;
                    REQUIRE(file.openRecordFile(path).ok());
                    REQUIRE(undo(file, kind, undoId, false, nullptr, options_).has_value());
                } else {
                    const std::vector<std::int32_t> numbers =
                        scenario == "import"   ? std::vector<std::int32_t>{0, 3, 6, 7}
                        : scenario == "preset" ? std::vector<std::int32_t>{4, 5}
                                               : std::vector<std::int32_t>{3};
                    REQUIRE(saveThroughHistory(path, changeOf(kind, numbers, 5000)).ok());
                }
            }
            const ByteList after = readAll(path);
            REQUIRE(after != before);
            const auto newest = Journal::forDataFile(path, options_).value()->entries(1);
            REQUIRE((newest.has_value() && newest->size() == 1));
            const std::uint64_t changeId = newest->front().id;
            if (scenario == "trim" || scenario == "upgrade") {
                REQUIRE(std::any_of(recorder.ops.begin(), recorder.ops.end(),
                                    [](const Op& op) { return op.kind == Op::Rename; }));
            }

            // Every crash point.
            NoFlushIo quick;
            FileIoScope scope(&quick);
            std::set<std::string> everyPath;
            for (const auto& f : std::filesystem::recursive_directory_iterator(root_)) {
                everyPath.insert(f.path().string());
            }
            for (const Op& op : recorder.ops) {
                everyPath.insert(op.path);
                everyPath.insert(op.to);
            }
            int cases = 0;
            int endedOld = 0;
            int endedNew = 0;
            const auto putOnDisk = [&](const Disk& disk) {
                for (const std::string& p : everyPath) {
                    if (std::filesystem::is_regular_file(p)) {
                        std::filesystem::remove(p);
                    }
                }
                for (const auto& [p, bytes] : disk.files) {
                    writeAll(p, bytes);
                }
            };
            // Recovery as at the next open over what a power cut left, then the next change. Every
            // other state is opened as a command that only reads opens its data file (for reading
            // only, and for writing after all when a change must be put back).
            const auto recoversFrom = [&](const Disk& disk, const std::string& where) {
                putOnDisk(disk);
                ++cases;
                std::optional<RecoveryOutcome> outcome;
                if (cases % 2 == 0) {
                    RecoveryOutcome recovered;
                    DataFile::Options reading{options_, true, OpenMode::ReadOnly};
                    const auto opened = DataFile::open(path, kind, reading, &recovered);
                    REQUIRE_MESSAGE(opened.has_value(), where);
                    outcome = recovered;
                } else {
                    RecordFile file;
                    REQUIRE(file.openRecordFile(path).ok());
                    const auto recovered = recover(file, kind, options_);
                    REQUIRE_MESSAGE(recovered.has_value(), where);
                    outcome = *recovered;
                    REQUIRE(file.closeAllFiles().ok());
                }
                const ByteList now = readAll(path);
                REQUIRE_MESSAGE((now == before || now == after), where);
                (now == after ? endedNew : endedOld) += 1;

                const auto history = Journal::forDataFile(path, options_).value();
                const auto list = history->entries();
                REQUIRE_MESSAGE(list.has_value(), where);
                const auto entry = std::find_if(list->begin(), list->end(),
                                                [&](const auto& e) { return e.id == changeId; });
                if (now == after) {
                    REQUIRE_MESSAGE((entry != list->end() && entry->state == EntryState::Complete),
                                    where);
                } else {
                    REQUIRE_MESSAGE(
                        (entry == list->end() || entry->state == EntryState::RolledBack), where);
                    REQUIRE_MESSAGE((!outcome->putBack || !outcome->message.empty()), where);
                }
                // The history goes on: the next change is kept and listed first.
                REQUIRE_MESSAGE(saveThroughHistory(path, change(kind, {1}, 9000)).ok(), where);
                const auto next = history->entries(1);
                REQUIRE_MESSAGE((next.has_value() && next->size() == 1 &&
                                 next->front().state == EntryState::Complete &&
                                 next->front().records.front().number == 1),
                                where);
            };
            int recoveriesCut = 0;
            for (std::size_t count = 0; count <= recorder.ops.size(); ++count) {
                const std::string crash = "crash after " + std::to_string(count) + " of " +
                                          std::to_string(recorder.ops.size()) + " steps";
                std::vector<std::optional<std::size_t>> tears{std::nullopt};
                if (count > 0 && recorder.ops[count - 1].kind == Op::Write) {
                    const std::size_t length = recorder.ops[count - 1].bytes.size();
                    for (std::size_t b = 0; b < length; ++b) {
                        if (b < 16 || b + 16 > length ||
                            b % std::max<std::size_t>(1, length / 40) == 0) {
                            tears.push_back(b);
                        }
                    }
                }
                for (const bool lost : {false, true}) {
                    for (const auto& tear : tears) {
                        recoversFrom(
                            recorder.crashState(count, lost, tear),
                            crash + " (" + (lost ? "unflushed writes lost" : "all kept") +
                                (tear ? ", last write torn at byte " + std::to_string(*tear) : "") +
                                ")");
                    }
                }
                const std::size_t unflushed = recorder.unflushedAt(count, path);
                for (std::size_t kept = 1; kept < unflushed; ++kept) {
                    recoversFrom(recorder.crashState(count, true, std::nullopt, kept, path),
                                 crash + " (the first " + std::to_string(kept) + " of " +
                                     std::to_string(unflushed) +
                                     " unflushed writes of the data file kept)");
                }
                if (unflushed == 0) {
                    continue;
                }
                // The program stopped with the data file's last writes not yet on the disk, and
                // the power failed while recovery ran.
                const Disk cached = recorder.crashState(count, false, std::nullopt);
                const Disk durable = recorder.crashState(count, true, std::nullopt);
                putOnDisk(cached);
                RecordingIo recovering(root_, durable.files);
                {
                    FileIoScope inRecovery(&recovering);
                    RecordFile file;
                    REQUIRE(file.openRecordFile(path).ok());
                    REQUIRE_MESSAGE(recover(file, kind, options_).has_value(), crash);
                }
                for (std::size_t step = 0; step <= recovering.ops.size(); ++step) {
                    recoversFrom(recovering.crashState(step, true, std::nullopt),
                                 crash + ", the program only; then a power cut after " +
                                     std::to_string(step) + " of recovery's " +
                                     std::to_string(recovering.ops.size()) + " steps");
                    ++recoveriesCut;
                }
            }
            REQUIRE(recoveriesCut > 0);
            REQUIRE((endedOld > 0 && endedNew > 0));
            std::printf("%s: %zu steps, %d crash states, %d ended old, %d new\n", scenario.c_str(),
                        recorder.ops.size(), cases, endedOld, endedNew);
        }
    }
}

// A history cut right after any of its frames (a lost end, an older copy of it put back) never
// undoes a change that finished, whatever later changes put back of its records: the data file
// keeps every byte, and the next change is kept as usual.
TEST_CASE_FIXTURE(CrashFixture, "a history cut after any frame undoes no finished change") {
    dir_ = std::make_unique<testsupport::TempDir>();
    root_ = dir_->path();
    std::filesystem::create_directories(root_ + "/game");
    options_ = HistoryOptions{root_ + "/share/velmaro-editor", 10000};
    const RecordKind kind = RecordKind::Player;
    const std::string path = root_ + "/game/players.db1";
    writeAll(path, dataFile(kind, 6, 10));
    const auto write = [&](std::int32_t number, const ByteList& bytes) {
        Change c;
        c.kind = kind;
        c.action = "Save";
        c.writes.push_back({number, bytes, std::nullopt});
        REQUIRE(saveThroughHistory(path, c).ok());
    };
    // Two fields of record 0; two records and two added ones; one of record 0's fields back; the
    // undo of the added records; another record.
    ByteList first = pattern(kind, 10);
    first[10] ^= 1;
    first[20] ^= 1;
    write(0, first);
    REQUIRE(saveThroughHistory(path, change(kind, {4, 5, 6, 7}, 700, "Import")).ok());
    ByteList third = first;
    third[20] ^= 1;
    write(0, third);
    {
        RecordFile file;
        REQUIRE(file.openRecordFile(path).ok());
        REQUIRE(undo(file, kind, 2, false, nullptr, options_).has_value());
    }
    REQUIRE(saveThroughHistory(path, change(kind, {3}, 800)).ok());
    const ByteList data = readAll(path);
    const std::string historyPath = Journal::forDataFile(path, options_).value()->historyPath();
    const ByteList full = readAll(historyPath);

    // Every frame's end, read from the start by the lengths in the headers.
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at + 16 <= full.size();) {
        std::uint64_t length = 0;
        for (int i = 0; i < 8; ++i) {
            length |= std::uint64_t(full[at + 8 + std::size_t(i)]) << (8 * i);
        }
        at += 32 + std::size_t(length);
        ends.push_back(at);
    }
    REQUIRE_EQ(ends.back(), full.size());
    REQUIRE(ends.size() >= 11); // the file, five changes and their marks
    for (const std::size_t end : ends) {
        CAPTURE(end);
        writeAll(historyPath, ByteList(full.begin(), full.begin() + std::ptrdiff_t(end)));
        writeAll(path, data);
        {
            RecordFile file;
            REQUIRE(file.openRecordFile(path).ok());
            const auto outcome = recover(file, kind, options_);
            REQUIRE(outcome.has_value());
            CHECK(!outcome->putBack);
            CHECK_MESSAGE(outcome->message.empty(), outcome->message);
        }
        REQUIRE(readAll(path) == data);
        REQUIRE(saveThroughHistory(path, change(kind, {1}, 9000)).ok());
        const auto next = Journal::forDataFile(path, options_).value()->entries(1);
        REQUIRE(
            (next.has_value() && next->size() == 1 && next->front().state == EntryState::Complete));
    }
}
