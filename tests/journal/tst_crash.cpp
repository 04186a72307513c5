// Power cuts at every step of a change. A recording layer under the write route and the history
// (platform/fileio.h) notes each creation, write, cut, flush, rename and directory flush of a real
// change. Then, for every point of that sequence, the files are put into the state a power cut
// there could leave on the disk:
//   kept  - everything written so far reached the disk (as when only the program is killed);
//   lost  - only what was flushed reached the disk (files created or renamed count only once
//           their directory was flushed);
//   torn  - either of those, with the last write cut off at some byte.
// Recovery runs as at the next open. The data file must then hold exactly the old or exactly the
// new content, the history must say which, and the next change must be kept as usual.

#include "journal/journalfixtures.h"

#include "platform/fileio.h"
#include "records/journal.h"
#include "records/recordfile.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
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

struct Op {
    enum Kind { Create, Write, Truncate, Sync, Rename, Unlink, DirSync } kind;
    int inode = -1;
    std::string path; // Create, Rename (from), Unlink, DirSync
    std::string to;   // Rename
    std::int64_t offset = 0;
    ByteList bytes;
};

struct Disk {
    std::map<std::string, ByteList> files;
};

// Notes every call that changes a file under `root`, and makes it.
class RecordingIo : public FileIo {
public:
    explicit RecordingIo(std::string root) : root_(std::move(root)) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(root_)) {
            if (f.is_regular_file()) {
                const int id = int(initial_.size());
                initial_.push_back(readAll(f.path()));
                paths_[f.path()] = id;
            }
        }
        initialPaths_ = paths_;
    }

    FileHandle open(const char* path, unsigned flags, platform::Permissions mode) override {
        const bool existed = paths_.count(path) != 0;
        const FileHandle fd = FileIo::open(path, flags, mode);
        if (fd == platform::noFile || !std::string(path).starts_with(root_)) {
            return fd;
        }
        if (!existed) {
            paths_[path] = int(initial_.size() + created_++);
            ops.push_back({Op::Create, paths_[path], path, {}, 0, {}});
        }
        fds_[fd] = paths_[path];
        if (flags & platform::OpenTruncate) {
            ops.push_back({Op::Truncate, paths_[path], {}, {}, 0, {}});
        }
        return fd;
    }
    std::int64_t pwrite(FileHandle fd, const void* data, std::size_t length,
                        std::int64_t offset) override {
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
    int rename(const char* from, const char* to) override {
        const int result = FileIo::rename(from, to);
        if (result == 0) {
            paths_[to] = paths_[from];
            paths_.erase(from);
            ops.push_back({Op::Rename, -1, from, to, 0, {}});
        }
        return result;
    }
    int unlink(const char* path) override {
        const int result = FileIo::unlink(path);
        if (result == 0) {
            paths_.erase(path);
            ops.push_back({Op::Unlink, -1, path, {}, 0, {}});
        }
        return result;
    }
    int syncDirectory(const char* path) override {
        ops.push_back({Op::DirSync, -1, path, {}, 0, {}});
        return FileIo::syncDirectory(path);
    }

    // What a power cut after the first `count` operations leaves; with `tear`, the last of them
    // (a write) reached the disk only up to that many bytes.
    Disk crashState(std::size_t count, bool lost, std::optional<std::size_t> tear) const {
        struct Inode {
            ByteList cached, durable;
        };
        std::vector<Inode> inodes;
        for (const ByteList& bytes : initial_) {
            inodes.push_back({bytes, bytes});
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
                break;
            case Op::Truncate:
                apply(inodes[op.inode].cached, op, 0);
                break;
            case Op::Sync:
                inodes[op.inode].durable = inodes[op.inode].cached;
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
        Disk disk;
        for (const auto& [path, inode] : lost ? durableDir : cachedDir) {
            disk.files[path] = lost ? inodes[inode].durable : inodes[inode].cached;
        }
        return disk;
    }

    std::vector<Op> ops;

private:
    std::string root_;
    std::vector<ByteList> initial_;
    std::size_t created_ = 0;
    std::map<std::string, int> paths_;
    std::map<std::string, int> initialPaths_;
    std::map<FileHandle, int> fds_;
};

// For the checks after each simulated crash: their own durability is not under test.
class NoFlushIo : public FileIo {
public:
    int fdatasync(FileHandle) override { return 0; }
    int syncDirectory(const char*) override { return 0; }
};

struct FileIoScope {
    explicit FileIoScope(FileIo* io) { platform::setFileIo(io); }
    ~FileIoScope() { platform::setFileIo(nullptr); }
};

} // namespace

class TestCrash : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::string root_;
    HistoryOptions options_;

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
        write.observer = history->get();
        return writeChange(file, c, write);
    }

private slots:
    void everyCrashPoint_data() {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("first save of a player record") << "first";
        QTest::newRow("hidden preset: two team records") << "preset";
        QTest::newRow("import: overwrites and appends") << "import";
        QTest::newRow("undo of an append") << "undo";
        QTest::newRow("a change that trims the history") << "trim";
    }
    void everyCrashPoint() {
        QFETCH(QString, scenario);
        dir_ = std::make_unique<QTemporaryDir>();
        root_ = dir_->path().toStdString();
        std::filesystem::create_directories(root_ + "/game");
        options_ = HistoryOptions{root_ + "/share/velmaro-editor", 10000};
        const RecordKind kind = scenario == "preset" ? RecordKind::Team : RecordKind::Player;
        const std::string path =
            root_ + (kind == RecordKind::Team ? "/game/tmdata.db1" : "/game/players.db1");
        writeAll(path, dataFile(kind, 6, 10, scenario == "import" ? 50 : 0));

        // What came before the change under test, written normally.
        std::uint64_t undoId = 0;
        if (scenario == "preset" || scenario == "trim") {
            options_.limit = scenario == "trim" ? 2 : 10000;
            for (std::uint32_t i = 0; i < 3; ++i) {
                QVERIFY(saveThroughHistory(path, change(kind, {int(i)}, 100 * (i + 1))).ok());
            }
        }
        if (scenario == "undo") {
            QVERIFY(saveThroughHistory(path, change(kind, {2, 6, 7}, 300)).ok());
            undoId = 1;
        }
        const ByteList before = readAll(path);

        // The change, recorded.
        RecordingIo recorder(root_);
        {
            FileIoScope scope(&recorder);
            if (scenario == "undo") {
                RecordFile file;
                QVERIFY(file.openRecordFile(path).ok());
                QVERIFY(undo(file, kind, undoId, false, nullptr, options_).has_value());
            } else {
                const std::vector<std::int32_t> numbers =
                    scenario == "import"   ? std::vector<std::int32_t>{0, 3, 6, 7}
                    : scenario == "preset" ? std::vector<std::int32_t>{4, 5}
                                           : std::vector<std::int32_t>{3};
                QVERIFY(saveThroughHistory(path, change(kind, numbers, 5000)).ok());
            }
        }
        const ByteList after = readAll(path);
        QVERIFY(after != before);
        const auto newest = Journal::forDataFile(path, options_).value()->entries(1);
        QVERIFY(newest.has_value() && newest->size() == 1);
        const std::uint64_t changeId = newest->front().id;
        if (scenario == "trim") {
            QVERIFY(std::any_of(recorder.ops.begin(), recorder.ops.end(),
                                [](const Op& op) { return op.kind == Op::Rename; }));
        }

        // Every crash point.
        NoFlushIo quick;
        FileIoScope scope(&quick);
        std::set<std::string> everyPath;
        for (const auto& f : std::filesystem::recursive_directory_iterator(root_)) {
            everyPath.insert(f.path());
        }
        for (const Op& op : recorder.ops) {
            everyPath.insert(op.path);
            everyPath.insert(op.to);
        }
        int cases = 0;
        int endedOld = 0;
        int endedNew = 0;
        for (std::size_t count = 0; count <= recorder.ops.size(); ++count) {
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
                    const QString where =
                        QString("crash after %1 of %2 steps (%3%4)")
                            .arg(count)
                            .arg(recorder.ops.size())
                            .arg(lost ? "unflushed writes lost" : "all kept")
                            .arg(tear ? QString(", last write torn at byte %1").arg(*tear)
                                      : QString());
                    const Disk disk = recorder.crashState(count, lost, tear);
                    for (const std::string& p : everyPath) {
                        if (std::filesystem::is_regular_file(p)) {
                            std::filesystem::remove(p);
                        }
                    }
                    for (const auto& [p, bytes] : disk.files) {
                        writeAll(p, bytes);
                    }
                    ++cases;

                    RecordFile file;
                    QVERIFY(file.openRecordFile(path).ok());
                    const auto outcome = recover(file, kind, options_);
                    QVERIFY2(outcome.has_value(), qPrintable(where));
                    QVERIFY(file.closeAllFiles().ok());
                    const ByteList now = readAll(path);
                    QVERIFY2(now == before || now == after, qPrintable(where));
                    (now == after ? endedNew : endedOld) += 1;

                    const auto history = Journal::forDataFile(path, options_).value();
                    const auto list = history->entries();
                    QVERIFY2(list.has_value(), qPrintable(where));
                    const auto entry = std::find_if(list->begin(), list->end(), [&](const auto& e) {
                        return e.id == changeId;
                    });
                    if (now == after) {
                        QVERIFY2(entry != list->end() && entry->state == EntryState::Complete,
                                 qPrintable(where));
                    } else {
                        QVERIFY2(entry == list->end() || entry->state == EntryState::RolledBack,
                                 qPrintable(where));
                        QVERIFY2(!outcome->putBack || !outcome->message.empty(), qPrintable(where));
                    }
                    // The history goes on: the next change is kept and listed first.
                    QVERIFY2(saveThroughHistory(path, change(kind, {1}, 9000)).ok(),
                             qPrintable(where));
                    const auto next = history->entries(1);
                    QVERIFY2(next.has_value() && next->size() == 1 &&
                                 next->front().state == EntryState::Complete &&
                                 next->front().records.front().number == 1,
                             qPrintable(where));
                }
            }
        }
        QVERIFY(endedOld > 0 && endedNew > 0);
        qInfo("%s: %zu steps, %d crash states, %d ended old, %d new", qPrintable(scenario),
              recorder.ops.size(), cases, endedOld, endedNew);
    }
};

QTEST_APPLESS_MAIN(TestCrash)
#include "tst_crash.moc"
