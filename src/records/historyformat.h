#pragma once

// The save history's file format, and the reading and writing of its frames. Internal to the
// records layer: shared by the history's own parts (records/journal.cpp, recovery.cpp and
// undo.cpp); nothing outside src/records includes it.
//
// The history file is a sequence of frames:
//   header  u32 magic "VMHJ", u8 type, u8 state, u8 state's complement, a zero byte,
//           u64 payload length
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
constexpr std::uint32_t formatVersion = 1;
// Larger payloads are not believed (a damaged length).
constexpr std::uint64_t largestPayload = std::uint64_t(1) << 40;

enum FrameType : std::uint8_t { FileFrame = 1, ChangeFrame = 2, MarkFrame = 3 };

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
// wrong. With `framingOnly`, only the header and trailer are read (the payload stays empty).
std::optional<Frame> frameEndingAt(platform::FileHandle fd, std::int64_t end,
                                   bool framingOnly = false);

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
    std::size_t recordBytes() const { return 4 + 2 * width; }
};

// Reads what the sound change frame `f` says of its change; nothing when that is not sound.
std::optional<StoredChange> readChange(platform::FileHandle fd, const Frame& f,
                                       const std::string& dataPath);

using RecordView = ChangeObserver::Record;
using RecordTurn = std::function<Status(std::span<const RecordView>)>;

// Hands the stored records of `c` to `each` a piece at a time, first to last or last to first.
Status forEachStored(platform::FileHandle fd, const StoredChange& c, bool backwards,
                     const RecordTurn& each);

// The entry of `c` with the first `most` of its records. All their numbers are listed, except of
// a large entry (more than wholePayload bytes), which is read only as far as the records kept.
Result<HistoryEntry> loadEntry(platform::FileHandle fd, const StoredChange& c, std::size_t most);

// The old and the new bytes of record `number` of a change whose records are in ascending order
// (every large one), found by halving; nothing when it is not one of them.
std::optional<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>
findStoredRecord(platform::FileHandle fd, const StoredChange& c, std::int32_t number);

struct Mark {
    std::uint64_t id = 0;
    EntryState state = EntryState::Pending;
};

std::optional<Mark> parseMark(const std::vector<std::uint8_t>& payload);
std::vector<std::uint8_t> markPayload(std::uint64_t id, EntryState state);
std::vector<std::uint8_t> filePayload(const std::string& dataPath);
std::optional<std::string> parseFile(const std::vector<std::uint8_t>& payload);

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

// Each record number of an entry once, in ascending order, with the bytes it held before the
// change (its first write's "before") and after it (its last write's "after", with the bytes past
// the file's length after the change as zeros, which is how they read).
struct NetRecord {
    std::int32_t number;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
};

// Hands the net records of `c` to `each`, a piece at a time. A change whose records are in
// ascending order, each once (every large one), is read a piece at a time; any other is read
// whole and netted in memory: then `reset` is called first, and `each` hears again from the
// start.
Status forEachNet(platform::FileHandle fd, const StoredChange& c,
                  const std::function<void()>& reset, const RecordTurn& each);

// Appends a frame at `at`; with `sync`, flushes it. On a failure the file is cut back to `at`.
Status appendFrame(platform::FileHandle fd, std::int64_t at, const std::vector<std::uint8_t>& bytes,
                   bool sync, const std::string& path);

} // namespace velmaro::historyformat
