#pragma once

// The save history's file format, and the reading and writing of its frames. Internal to the
// records layer: shared by the history's own parts (records/journal.cpp, recovery.cpp and
// undo.cpp); nothing outside src/records includes it.
//
// The history file is a sequence of frames:
//   header  u32 magic "VMHJ", u8 type, u8 state, u8 state's complement, u8 a change's entry
//           format (EntryFormat; zero in other frames), u64 payload length
//   payload
//   trailer u32 CRC-32 of header and payload, u32 magic "JEND", u64 payload length
// The trailer repeats the length so that the file can be read from its end. Numbers are little
// endian. The first frame names the data file; then come changes and the marks that finish them.
//
// A change's state bytes are its finishing mark in the entry itself: written as zeros, they are
// set in place (one write of two bytes, flushed) once the data file holds the change flushed to
// the disk, or holds the old bytes again, flushed. Unlike a mark that follows the entry, they go
// with the entry wherever it goes: a history cut right after an entry (a lost end, an older copy)
// still says that its change finished. The checksum counts them as zeros. A state byte whose
// complement does not match (the older format's zeros, or a torn or damaged pair) says nothing.

#include "platform/fileio.h"
#include "records/journal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmaro::historyformat {

constexpr std::uint32_t frameMagic = 0x4A484D56; // "VMHJ"
constexpr std::uint32_t endMagic = 0x444E454A;   // "JEND"
constexpr std::size_t headerSize = 16;
constexpr std::size_t trailerSize = 16;
// The version the file frame says: 2 and on for histories whose changes may keep only the bytes
// that change (ChangedBytes entries), 1 for older ones, which hold whole records only and are still
// read (a version-1 history is written anew as version 2 before its first new change).
// 3 for histories that may also hold restore points (RestoreFrame), which a reader of version 2
// would take for damage; a history of version 1 or 2 is written anew as version 3 before a restore
// point is put into it. Version 2 histories are read as they are (they differ only in that).
constexpr std::uint32_t formatVersion = 3;
constexpr std::uint32_t changedBytesVersion = 2;
constexpr std::uint32_t wholeRecordsVersion = 1;
// Larger payloads are not believed (a damaged length).
constexpr std::uint64_t largestPayload = std::uint64_t(1) << 40;

// Frames of a type above RestoreFrame (a newer version's) are sound frames like any other when
// their checksum holds: every reader skips them, none takes them for damage.
enum FrameType : std::uint8_t { FileFrame = 1, ChangeFrame = 2, MarkFrame = 3, RestoreFrame = 4 };

// How a change frame keeps its records (the header's eighth byte).
enum EntryFormat : std::uint8_t {
    // u32 number, the whole old bytes, the whole new bytes, for each record (version 1 and on).
    WholeRecords = 0,
    // Each record coded alone (codeRecord): the runs of bytes that change, with a CRC-32 of the
    // whole old and of the whole new record, or both whole where that is no longer; and after the
    // records an index of every indexStep-th record's number and place (version 2 and on).
    ChangedBytes = 1,
};
// Where the format byte is, from a frame's start.
constexpr std::size_t formatOffset = 7;

// Little-endian writing and reading.
struct Writer {
    std::vector<std::uint8_t> bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(std::uint8_t(v >> (8 * i)));
        }
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            bytes.push_back(std::uint8_t(v >> (8 * i)));
        }
    }
    void raw(const std::uint8_t* data, std::size_t length) {
        bytes.insert(bytes.end(), data, data + length);
    }
    void text(const std::string& s) {
        u32(std::uint32_t(s.size()));
        raw(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    }
};

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool ok = true;
    bool need(std::size_t n) {
        if (!ok || size - at < n) {
            ok = false;
        }
        return ok;
    }
    std::uint8_t u8() { return need(1) ? data[at++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        if (need(4)) {
            for (int i = 0; i < 4; ++i) {
                v |= std::uint32_t(data[at++]) << (8 * i);
            }
        }
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        if (need(8)) {
            for (int i = 0; i < 8; ++i) {
                v |= std::uint64_t(data[at++]) << (8 * i);
            }
        }
        return v;
    }
    std::vector<std::uint8_t> raw(std::size_t n) {
        if (!need(n)) {
            return {};
        }
        std::vector<std::uint8_t> v(data + at, data + at + n);
        at += n;
        return v;
    }
    std::string text() {
        const std::uint32_t n = u32();
        if (!need(n)) {
            return {};
        }
        std::string s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return s;
    }
};

std::vector<std::uint8_t> frame(FrameType type, const std::vector<std::uint8_t>& payload);

// Reads `length` bytes at `offset`: false when the file is shorter or the read fails. A failure of
// the system (not a short file) is noted in the ReadFailures of the thread.
bool readExactly(platform::FileHandle fd, std::int64_t offset, std::uint8_t* data,
                 std::size_t length);
// The history's length, or -1 (noted as a read failure) when the system can not say it.
std::int64_t fileSize(platform::FileHandle fd);

// A read that fails is no sign of damage: the bytes may be perfectly sound on a disk that failed
// to give them once. The readers of this file say "no sound frame here" either way, so whoever
// acts on what they found (cuts a damaged end off, marks or puts back a change, gives the next
// id) keeps a ReadFailures while it reads, and asks it before it acts: after a failed read it
// changes nothing and says why. One per thread at a time may be kept; an inner one hands what it
// noted to the outer when it goes.
class ReadFailures {
public:
    ReadFailures();
    ~ReadFailures();
    ReadFailures(const ReadFailures&) = delete;
    ReadFailures& operator=(const ReadFailures&) = delete;

    // The first failure noted since this began (nothing: every read worked).
    const std::optional<platform::Error>& first() const { return first_; }
    explicit operator bool() const { return first_.has_value(); }
    // "Could not read the save history PATH: REASON" (FailureKind::Io).
    Status failure(const std::string& path) const;
    // The same, and that nothing was changed: for whoever read before it wrote anything.
    Status refusal(const std::string& path) const;

    // Notes a failure in the thread's innermost ReadFailures, if any.
    static void note(platform::Error error);

private:
    std::optional<platform::Error> first_;
    ReadFailures* outer_ = nullptr;
};

// A frame found in the file.
struct Frame {
    std::int64_t start = 0;
    std::int64_t end = 0;
    FrameType type = FileFrame;
    std::vector<std::uint8_t> payload; // filled when read whole (and not large)
    std::uint32_t crc = 0;             // the trailer's checksum
    // Too long to be held in memory: checked a piece at a time, its payload left in the file.
    bool large = false;
    // A change's state as its entry says it (Pending when its state bytes say nothing).
    EntryState state = EntryState::Pending;
    EntryFormat format = WholeRecords;
};

// Where a frame's state bytes are, from its start.
constexpr std::size_t stateOffset = 5;
// The state bytes that say `state`.
std::array<std::uint8_t, 2> stateBytes(EntryState state);
// Sets the state of the change whose entry starts at `start`; false (the system's reason left for
// lastError()) when the write failed. Not flushed.
bool writeState(platform::FileHandle fd, std::int64_t start, EntryState state);

// Payloads longer than this (a change of many records) are checked and read a piece at a time.
constexpr std::uint64_t wholePayload = std::uint64_t(16) << 20;
// Pieces in which large entries are read.
constexpr std::size_t pieceBytes = std::size_t(4) << 20;

// The frame that ends at `end`, read whole and checked; nothing when its framing or checksum is
// wrong. With `framingOnly`, only the header and trailer are read (the payload stays empty), and
// so for a payload longer than `framingAbove` (a walk through many entries reads the small ones
// whole, in one read each, and of the large ones only what it needs).
std::optional<Frame> frameEndingAt(platform::FileHandle fd, std::int64_t end,
                                   bool framingOnly = false,
                                   std::uint64_t framingAbove = UINT64_MAX);

// The frame that starts at `start`, read whole and checked.
std::optional<Frame> frameStartingAt(platform::FileHandle fd, std::int64_t start,
                                     std::int64_t size);

std::int32_t i32(std::uint32_t v);

// A change's entry as the history holds it: what it says of the change, with its records left in
// the file (an entry can hold every record of the largest file).
struct StoredChange {
    HistoryEntry entry;         // without its records
    std::uint32_t count = 0;    // records
    std::int64_t recordsAt = 0; // where the first record begins in the history file
    std::size_t width = 0;      // a record's width
    std::uint64_t payloadLength = 0;
    std::uint32_t crc = 0;
    EntryFormat format = WholeRecords;
    // Of a ChangedBytes entry: whether its numbers rise from record to record (each once), the
    // bytes of its records, and its index (every indexStep-th record's number and place, from
    // recordsAt), which follows the records.
    bool ascending = true;
    std::uint64_t recordsLength = 0;
    std::uint32_t indexStep = 0;
    // Of a change being written (Journal::replay): its index as made so far (else read from the
    // file when needed).
    std::vector<std::pair<std::int32_t, std::uint64_t>> index;
    // A WholeRecords entry's record, in bytes.
    std::size_t recordBytes() const { return 4 + 2 * width; }
    std::uint64_t indexPoints() const {
        return indexStep == 0 ? 0 : (std::uint64_t(count) + indexStep - 1) / indexStep;
    }
};

// One record of a ChangedBytes entry, coded:
//   u32 the record number, with the top bit set when its bytes follow whole:
//     set:   the whole old bytes, the whole new bytes (4 + 2 x width, as a WholeRecords record);
//     clear: u32 CRC-32 of the whole old record, u32 CRC-32 of the whole new record, u8 the
//            number of runs, then each run: u16 offset, u16 length, the old bytes, the new bytes.
// Runs lie in ascending order and do not overlap; the bytes outside them are the same in the old
// and the new record. A run takes in the whole of each field (records.h) one of whose bytes
// changes, so that every changed field's old and new text can be read from the entry alone, and
// runs that fewer than three bytes part are one run. A record takes the whole form when that is
// no longer than its runs (every byte changed costs what it cost in a WholeRecords entry).
constexpr std::uint32_t wholeRecordBit = 0x80000000u;
// After a ChangedBytes entry's count: u8 flags (1: the numbers rise), u64 the records' bytes,
// u32 indexStep. An index point: u32 a number, u64 its record's place from the first record.
constexpr std::size_t changedBytesHead = 1 + 8 + 4;
constexpr std::size_t indexPointBytes = 4 + 8;
// Records between two points of a ChangedBytes entry's index.
constexpr std::uint32_t indexStep = 1024;
// The most bytes one coded record takes.
constexpr std::size_t largestCodedRecord(std::size_t width) {
    return 4 + 2 * width;
}

// Codes the record `number` changing from `before` to `after` at `out` (room for
// largestCodedRecord); with `whole`, in the whole form. Gives the bytes written.
std::size_t codeRecord(RecordKind kind, std::int32_t number, const std::uint8_t* before,
                       const std::uint8_t* after, bool whole, std::uint8_t* out);

// What a coded record says.
struct CodedRecord {
    std::int32_t number = 0;
    bool whole = false;
    const std::uint8_t* before = nullptr; // the whole form's bytes
    const std::uint8_t* after = nullptr;
    std::uint32_t crcBefore = 0;
    std::uint32_t crcAfter = 0;
    std::size_t runCount = 0;
    const std::uint8_t* runs = nullptr;
};
// Reads the coded record at `at` (`available` bytes there); its length, or 0 when it is not
// sound (a run out of the record's bounds or out of order, or fewer bytes than it says).
std::size_t readCodedRecord(const std::uint8_t* at, std::size_t available, std::size_t width,
                            CodedRecord& record);
// Puts the record's old (or with `newBytes`, new) bytes of its runs into `bytes` (one record).
void putRuns(const CodedRecord& record, std::uint8_t* bytes, bool newBytes);

// The bytes of the data file that records are worked out from where an entry keeps only the runs
// that change: the record `number` as the file holds it now (zeros past its end), valid until the
// next call.
using RecordBase = std::function<Result<std::span<const std::uint8_t>>(std::int32_t number)>;

// Reads what the sound change frame `f` says of its change (from its payload when that was read,
// else from the file); nothing when that is not sound.
std::optional<StoredChange> readChange(platform::FileHandle fd, const Frame& f,
                                       const std::string& dataPath);

using RecordView = ChangeObserver::Record;
using RecordTurn = std::function<Status(std::span<const RecordView>)>;

// Hands the stored records of `c` to `each` a piece at a time, first to last or last to first.
// A record that the entry keeps as its runs is worked out from `base` (the data file): its old
// bytes are the base's with the runs' old bytes put in, its new bytes the same with their new
// ones; when either is not the record the entry's checksums name (the file's other bytes of it
// changed since), the record is `stale`. Without a base such a record is worked out from zeros,
// and is stale.
Status forEachStored(platform::FileHandle fd, const StoredChange& c, bool backwards,
                     const RecordTurn& each, const RecordBase& base = {});

// The records of a ChangedBytes entry `c`, one at a time from the first, worked out from `base`
// as forEachStored does.
class CodedReader {
public:
    CodedReader(platform::FileHandle fd, const StoredChange& c, RecordBase base);
    // The next record (valid until the next call); false after the last.
    Result<bool> next(RecordView& record);

private:
    platform::FileHandle fd_;
    const StoredChange& c_;
    RecordBase base_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0;               // the next record in buffer_
    std::uint64_t readTo_ = 0;         // the records' bytes read into buffer_ so far
    std::size_t handed_ = 0;           // records given
    std::vector<std::uint8_t> worked_; // the record's old and new bytes
};

// The entry of `c` with the first `most` of its records (worked out from `base` where the entry
// keeps their runs only: see forEachStored). All their numbers are listed, except of a large
// entry (more than wholePayload bytes), which is read only as far as the records kept.
Result<HistoryEntry> loadEntry(platform::FileHandle fd, const StoredChange& c, std::size_t most,
                               const RecordBase& base = {});

// The old and the new bytes of record `number` of a change whose records are in ascending order
// (every large one), found by halving (a ChangedBytes entry: through its index), and whether they
// are stale (see forEachStored; worked out from `base`, else from zeros); nothing when it is not
// one of them.
struct FoundRecord {
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
    bool stale = false;
};
std::optional<FoundRecord> findStoredRecord(platform::FileHandle fd, const StoredChange& c,
                                            std::int32_t number, const RecordBase& base = {});

struct Mark {
    std::uint64_t id = 0;
    EntryState state = EntryState::Pending;
};

std::optional<Mark> parseMark(const std::vector<std::uint8_t>& payload);

// A restore point's frame: u64 the id of the file's last change when it was set (0: none), u64
// the time (milliseconds since 1970, UTC), u64 a token that the restore points set together in
// both files' histories share, and the name as a text.
std::vector<std::uint8_t> restorePayload(const RestorePoint& point);
std::optional<RestorePoint> parseRestore(const std::vector<std::uint8_t>& payload);
std::vector<std::uint8_t> markPayload(std::uint64_t id, EntryState state);
// The file frame's payload: the format version and the data file's path.
std::vector<std::uint8_t> filePayload(const std::string& dataPath,
                                      std::uint32_t version = formatVersion);
struct FileHead {
    std::uint32_t version = formatVersion;
    std::string dataPath;
};
// Nothing when it is not a file frame's payload of a version this program reads.
std::optional<FileHead> parseFile(const std::vector<std::uint8_t>& payload);

// The id that a change or mark frame begins with; nothing for a file frame or when it can not be
// read.
std::optional<std::uint64_t> frameId(platform::FileHandle fd, const Frame& framing);

// A frame that reading from the start accepted.
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    FrameType type = FileFrame;
    EntryState state = EntryState::Pending; // a change's, as its entry says it
};

// What reading a history from its start found.
struct Scan {
    std::vector<Span> frames;        // the frames accepted, in the order of the file
    std::int64_t validEnd = 0;       // the end of the last frame accepted
    std::uint64_t lastId = 0;        // the highest id of a change or mark
    std::optional<Frame> lastChange; // the newest change, read whole
    bool lastChangeMarked = false;   // a mark follows it
    std::vector<std::string> warnings;
};

// Reads the history from its start, frame by frame. A damaged part in the middle is skipped up to
// the next sound frame, so that it hides nothing after it. A change whose id is not above every
// id before it is an old frame copied to a wrong place and is skipped too.
Scan scanForward(platform::FileHandle fd, const std::string& historyPath);

// What the end of a history holds.
struct Tail {
    std::int64_t validEnd = 0; // the end of the last sound frame
    bool damaged = false;      // bytes after validEnd are not a sound frame
    std::uint64_t lastId = 0;  // the highest id given so far
    // The newest change when it is not finished: neither its entry's state nor a mark after it
    // says what became of it (recovery decides, from what the data file holds). Damaged bytes
    // after it (a mark cut off as it was written) do not finish it.
    std::optional<Frame> pending;
    std::vector<std::string> warnings; // damaged parts before validEnd that were skipped
};

// Reads the end of the history. A change is finished only by its state or its mark, which are
// written once the data file was flushed (or put back and flushed). When the last frame is sound
// and follows the one before it in order, only those two are read; otherwise the whole file is
// read from its start.
Tail readTail(platform::FileHandle fd, const std::string& historyPath);

// Walks the history's frames back from its sound end, newest first (past a damaged part, by what a
// reading from the start accepted), each read whole when its payload is no longer than
// `framingAbove`, else only its framing; stops at the file frame or when `each` gives false.
// Warnings about damaged parts go into `warnings`. Fails when a read fails.
Status walkFrames(platform::FileHandle fd, const std::string& historyPath,
                  std::vector<std::string>& warnings, std::uint64_t framingAbove,
                  const std::function<bool(const Frame&)>& each);

// Each record number of an entry once, in ascending order, with the bytes it held before the
// change (its first write's "before") and after it (its last write's "after", with the bytes past
// the file's length after the change as zeros, which is how they read).
struct NetRecord {
    std::int32_t number;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
};

// Hands the net records of `c` to `each`, a piece at a time (worked out from `base` where the
// entry keeps their runs only: see forEachStored). A change whose records are in ascending order,
// each once (every large one), is read a piece at a time; any other is read whole and netted in
// memory: then `reset` is called first, and `each` hears again from the start.
Status forEachNet(platform::FileHandle fd, const StoredChange& c,
                  const std::function<void()>& reset, const RecordTurn& each,
                  const RecordBase& base = {});

// Appends a frame at `at`; with `sync`, flushes it. On a failure the file is cut back to `at`.
Status appendFrame(platform::FileHandle fd, std::int64_t at, const std::vector<std::uint8_t>& bytes,
                   bool sync, const std::string& path);

} // namespace velmaro::historyformat
