#include "records/journal.h"

#include "platform/fileio.h"
#include "records/fieldrules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// The history file is a sequence of frames:
//   header  u32 magic "VMHJ", u8 type, three zero bytes, u64 payload length
//   payload
//   trailer u32 CRC-32 of header and payload, u32 magic "JEND", u64 payload length
// The trailer repeats the length so that the file can be read from its end. Numbers are little
// endian. The first frame names the data file; then come changes and the marks that finish them.
namespace velmaro {

using platform::FileHandle;
using platform::fileIo;
using platform::noFile;
using platform::reason;

namespace {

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

std::vector<std::uint8_t> frame(FrameType type, const std::vector<std::uint8_t>& payload) {
    Writer w;
    w.u32(frameMagic);
    w.u8(type);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u64(payload.size());
    w.raw(payload.data(), payload.size());
    const std::uint32_t crc = crc32(w.bytes.data(), w.bytes.size());
    w.u32(crc);
    w.u32(endMagic);
    w.u64(payload.size());
    return std::move(w.bytes);
}

bool readExactly(FileHandle fd, std::int64_t offset, std::uint8_t* data, std::size_t length) {
    return platform::readFull(fd, data, length, offset) == std::int64_t(length);
}

std::int64_t fileSize(FileHandle fd) {
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd);
    return info ? info->size : -1;
}

// A frame found in the file.
struct Frame {
    std::int64_t start = 0;
    std::int64_t end = 0;
    FrameType type = FileFrame;
    std::vector<std::uint8_t> payload; // filled when read whole (and not large)
    std::uint32_t crc = 0;             // the trailer's checksum
    // Too long to be held in memory: checked a piece at a time, its payload left in the file.
    bool large = false;
};

// Payloads longer than this (a change of many records) are checked and read a piece at a time.
constexpr std::uint64_t wholePayload = std::uint64_t(16) << 20;
// Pieces in which large entries are read.
constexpr std::size_t pieceBytes = std::size_t(4) << 20;

// The frame that ends at `end`, read whole and checked; nothing when its framing or checksum is
// wrong. With `framingOnly`, only the header and trailer are read (the payload stays empty).
std::optional<Frame> frameEndingAt(FileHandle fd, std::int64_t end, bool framingOnly = false) {
    if (end < std::int64_t(headerSize + trailerSize)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, trailerSize> trailer{};
    if (!readExactly(fd, end - std::int64_t(trailerSize), trailer.data(), trailerSize)) {
        return std::nullopt;
    }
    Reader t{trailer.data(), trailer.size()};
    const std::uint32_t crc = t.u32();
    const std::uint32_t magic = t.u32();
    const std::uint64_t length = t.u64();
    if (magic != endMagic || length > largestPayload ||
        std::int64_t(length) > end - std::int64_t(headerSize + trailerSize)) {
        return std::nullopt;
    }
    Frame f;
    f.crc = crc;
    f.end = end;
    f.start = end - std::int64_t(headerSize + trailerSize + length);
    f.large = !framingOnly && length > wholePayload;
    std::vector<std::uint8_t> bytes(framingOnly || f.large ? headerSize : headerSize + length);
    if (!readExactly(fd, f.start, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    Reader h{bytes.data(), headerSize};
    if (h.u32() != frameMagic) {
        return std::nullopt;
    }
    f.type = FrameType(h.u8());
    h.at += 3;
    if (h.u64() != length || f.type < FileFrame || f.type > MarkFrame) {
        return std::nullopt;
    }
    if (f.large) {
        std::uint32_t sum = crc32(bytes.data(), bytes.size());
        std::vector<std::uint8_t> piece(pieceBytes);
        for (std::uint64_t at = 0; at < length;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(length - at, pieceBytes));
            if (!readExactly(fd, f.start + std::int64_t(headerSize + at), piece.data(), n)) {
                return std::nullopt;
            }
            sum = crc32(piece.data(), n, sum);
            at += n;
        }
        if (sum != crc) {
            return std::nullopt;
        }
    } else if (!framingOnly) {
        if (crc32(bytes.data(), bytes.size()) != crc) {
            return std::nullopt;
        }
        f.payload.assign(bytes.begin() + headerSize, bytes.end());
    }
    return f;
}

// The frame that starts at `start`, read whole and checked.
std::optional<Frame> frameStartingAt(FileHandle fd, std::int64_t start, std::int64_t size) {
    if (size - start < std::int64_t(headerSize + trailerSize)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, headerSize> header{};
    if (!readExactly(fd, start, header.data(), headerSize)) {
        return std::nullopt;
    }
    Reader h{header.data(), header.size()};
    if (h.u32() != frameMagic) {
        return std::nullopt;
    }
    h.u8();
    h.at += 3;
    const std::uint64_t length = h.u64();
    if (length > largestPayload ||
        std::int64_t(length) > size - start - std::int64_t(headerSize + trailerSize)) {
        return std::nullopt;
    }
    return frameEndingAt(fd, start + std::int64_t(headerSize + trailerSize + length));
}

std::int32_t i32(std::uint32_t v) {
    return std::int32_t(v);
}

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
std::optional<StoredChange> readChange(FileHandle fd, const Frame& f, const std::string& dataPath) {
    const std::int64_t payloadAt = f.start + std::int64_t(headerSize);
    const std::uint64_t length = std::uint64_t(f.end - f.start) - headerSize - trailerSize;
    constexpr std::size_t fixed = 8 + 8 + 1 + 8 + 8 + 8 + 4;
    if (length < fixed + 4) {
        return std::nullopt;
    }
    std::array<std::uint8_t, fixed> head{};
    if (!readExactly(fd, payloadAt, head.data(), head.size())) {
        return std::nullopt;
    }
    Reader r{head.data(), head.size()};
    StoredChange c;
    HistoryEntry& e = c.entry;
    e.dataPath = dataPath;
    e.id = r.u64();
    e.timeMs = std::int64_t(r.u64());
    const std::uint8_t kind = r.u8();
    if (kind > std::uint8_t(RecordKind::Settings)) {
        return std::nullopt;
    }
    e.kind = RecordKind(kind);
    e.undoneId = r.u64();
    e.sizeBefore = std::int64_t(r.u64());
    e.sizeAfter = std::int64_t(r.u64());
    const std::uint32_t textLength = r.u32();
    if (std::uint64_t(textLength) > length - fixed - 4) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> text(textLength + 4);
    if (!readExactly(fd, payloadAt + std::int64_t(fixed), text.data(), text.size())) {
        return std::nullopt;
    }
    e.action.assign(reinterpret_cast<const char*>(text.data()), textLength);
    Reader countReader{text.data() + textLength, 4};
    c.count = countReader.u32();
    c.width = recordWidth(e.kind);
    c.payloadLength = length;
    c.crc = f.crc;
    c.recordsAt = payloadAt + std::int64_t(fixed + text.size());
    if (std::uint64_t(c.count) * c.recordBytes() != length - fixed - text.size()) {
        return std::nullopt;
    }
    e.recordCount = c.count;
    e.checksum = f.crc;
    return c;
}

using RecordView = ChangeObserver::Record;
using RecordTurn = std::function<Status(std::span<const RecordView>)>;

// Hands the stored records of `c` to `each` a piece at a time, first to last or last to first.
Status forEachStored(FileHandle fd, const StoredChange& c, bool backwards, const RecordTurn& each) {
    const std::size_t recordBytes = c.recordBytes();
    const std::size_t perPiece = std::max<std::size_t>(1, pieceBytes / recordBytes);
    std::vector<std::uint8_t> piece;
    std::vector<RecordView> views;
    for (std::size_t done = 0; done < c.count;) {
        const std::size_t n = std::min<std::size_t>(perPiece, c.count - done);
        const std::size_t first = backwards ? c.count - done - n : done;
        piece.resize(n * recordBytes);
        if (!readExactly(fd, c.recordsAt + std::int64_t(first * recordBytes), piece.data(),
                         piece.size())) {
            return Status::failure(FailureKind::Io, "Could not read the save history: " +
                                                        reason(platform::lastError()));
        }
        views.clear();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = backwards ? n - 1 - k : k;
            const std::uint8_t* at = piece.data() + i * recordBytes;
            Reader r{at, 4};
            views.push_back({i32(r.u32()), at + 4, at + 4 + c.width});
        }
        if (Status status = each(views); !status) {
            return status;
        }
        done += n;
    }
    return Status::success();
}

// The entry of `c` with the first `most` of its records (all their numbers are listed).
Result<HistoryEntry> loadEntry(FileHandle fd, const StoredChange& c, std::size_t most) {
    HistoryEntry e = c.entry;
    e.records.reserve(std::min<std::size_t>(most, c.count));
    e.numbers.reserve(c.count);
    const Status read = forEachStored(fd, c, false, [&](std::span<const RecordView> records) {
        for (const RecordView& r : records) {
            e.numbers.push_back(r.number);
            if (e.records.size() < most) {
                e.records.push_back({r.number,
                                     std::vector<std::uint8_t>(r.before, r.before + c.width),
                                     std::vector<std::uint8_t>(r.after, r.after + c.width)});
            }
        }
        return Status::success();
    });
    if (!read) {
        return read;
    }
    return e;
}

struct Mark {
    std::uint64_t id = 0;
    EntryState state = EntryState::Pending;
};

std::optional<Mark> parseMark(const std::vector<std::uint8_t>& payload) {
    Reader r{payload.data(), payload.size()};
    Mark m;
    m.id = r.u64();
    const std::uint8_t state = r.u8();
    if (!r.ok || r.at != payload.size() || state > std::uint8_t(EntryState::LeftAsFound)) {
        return std::nullopt;
    }
    m.state = EntryState(state);
    return m;
}

std::vector<std::uint8_t> markPayload(std::uint64_t id, EntryState state) {
    Writer w;
    w.u64(id);
    w.u8(std::uint8_t(state));
    return std::move(w.bytes);
}

std::vector<std::uint8_t> filePayload(const std::string& dataPath) {
    Writer w;
    w.u32(formatVersion);
    w.text(dataPath);
    return std::move(w.bytes);
}

std::optional<std::string> parseFile(const std::vector<std::uint8_t>& payload) {
    Reader r{payload.data(), payload.size()};
    if (r.u32() != formatVersion) {
        return std::nullopt;
    }
    std::string path = r.text();
    if (!r.ok) {
        return std::nullopt;
    }
    return path;
}

// The id that a change or mark frame begins with; nothing for a file frame or when it can not be
// read.
std::optional<std::uint64_t> frameId(FileHandle fd, const Frame& framing) {
    if (framing.type == FileFrame || framing.end - framing.start < std::int64_t(headerSize + 8)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 8> bytes{};
    if (!readExactly(fd, framing.start + std::int64_t(headerSize), bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    Reader r{bytes.data(), bytes.size()};
    return r.u64();
}

// The next place at or after `from` where a sound frame starts, or -1.
std::int64_t nextSoundFrame(FileHandle fd, std::int64_t from, std::int64_t size) {
    constexpr std::size_t chunk = 1 << 16;
    std::vector<std::uint8_t> buffer(chunk + 3);
    for (std::int64_t at = from; at + std::int64_t(headerSize + trailerSize) <= size;) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(size - at, std::int64_t(chunk)));
        if (!readExactly(fd, at, buffer.data(), n)) {
            return -1;
        }
        for (std::size_t i = 0; i + 4 <= n; ++i) {
            Reader r{buffer.data() + i, 4};
            if (r.u32() == frameMagic && frameStartingAt(fd, at + std::int64_t(i), size)) {
                return at + std::int64_t(i);
            }
        }
        at += std::int64_t(n > 3 ? n - 3 : n);
    }
    return -1;
}

// A frame that reading from the start accepted.
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
    FrameType type = FileFrame;
};

// What reading a history from its start found.
struct Scan {
    std::vector<Span> frames;        // the frames accepted, in the order of the file
    std::int64_t validEnd = 0;       // the end of the last frame accepted
    std::uint64_t lastId = 0;        // the highest id of a change or mark
    std::optional<Frame> lastChange; // the newest change, read whole
    bool lastChangeMarked = false;   // a mark follows it
    bool lastChangeFollowed = false; // any bytes at all follow it
    std::vector<std::string> warnings;
};

// Reads the history from its start, frame by frame. A damaged part in the middle is skipped up to
// the next sound frame, so that it hides nothing after it. A change whose id is not above every
// id before it is an old frame copied to a wrong place and is skipped too.
Scan scanForward(FileHandle fd, const std::string& historyPath) {
    Scan scan;
    const std::int64_t size = fileSize(fd);
    const auto first = frameStartingAt(fd, 0, size);
    if (!first || first->type != FileFrame) {
        return scan;
    }
    scan.frames.push_back({0, first->end, FileFrame});
    scan.validEnd = first->end;
    std::int64_t at = first->end;
    while (at < size) {
        if (scan.lastChange && !scan.lastChangeMarked) {
            scan.lastChangeFollowed = true;
        }
        auto f = frameStartingAt(fd, at, size);
        if (!f) {
            const std::int64_t next = nextSoundFrame(fd, at + 1, size);
            if (next < 0) {
                break;
            }
            scan.warnings.push_back("A damaged part of the save history " + historyPath +
                                    " (bytes " + std::to_string(at) + " to " +
                                    std::to_string(next - 1) + ") was skipped.");
            at = next;
            continue;
        }
        at = f->end;
        const std::optional<std::uint64_t> changeId =
            f->type == ChangeFrame ? frameId(fd, *f) : std::nullopt;
        const std::uint64_t id = changeId.value_or(0);
        if (changeId) {
            if (id <= scan.lastId) {
                scan.warnings.push_back("An entry of the save history " + historyPath +
                                        " that repeats an older change (#" + std::to_string(id) +
                                        ", bytes " + std::to_string(f->start) +
                                        " and on) was skipped.");
                continue;
            }
            scan.lastId = id;
            scan.frames.push_back({f->start, f->end, ChangeFrame});
            scan.validEnd = f->end;
            scan.lastChange = std::move(*f);
            scan.lastChangeMarked = false;
            scan.lastChangeFollowed = false;
        } else if (f->type == MarkFrame) {
            // A mark follows its change right away, or the file frame of a history that was
            // cleared; anywhere else it is a copy.
            const auto mark = parseMark(f->payload);
            const Span& previous = scan.frames.back();
            const bool ownChange = previous.type == ChangeFrame && scan.lastChange &&
                                   previous.end == f->start && mark && mark->id == scan.lastId;
            const bool cleared = previous.type == FileFrame && mark && mark->id > scan.lastId;
            if (!ownChange && !cleared) {
                scan.warnings.push_back("A mark of the save history " + historyPath +
                                        " out of its place (bytes " + std::to_string(f->start) +
                                        " and on) was skipped.");
                continue;
            }
            scan.lastChangeMarked = ownChange;
            scan.lastId = std::max(scan.lastId, mark->id);
            scan.frames.push_back({f->start, f->end, MarkFrame});
            scan.validEnd = f->end;
        }
    }
    return scan;
}

// What the end of a history holds.
struct Tail {
    std::int64_t validEnd = 0; // the end of the last sound frame
    bool damaged = false;      // bytes after validEnd are not a sound frame
    std::uint64_t lastId = 0;  // the highest id given so far
    // The newest change when nothing at all follows it: it may not be finished (recovery decides).
    std::optional<Frame> pending;
    // The newest change when it has no mark but the damaged bytes after validEnd follow it: they
    // were written after it finished, so it is complete, and needs its mark once they are cut off.
    std::uint64_t unmarkedComplete = 0;
    std::vector<std::string> warnings; // damaged parts before validEnd that were skipped
};

// Reads the end of the history. A change is finished once anything follows it in the file: the
// history is only written further after its data was flushed (or put back). When the last frame
// is sound and follows the one before it in order, only those two are read; otherwise the whole
// file is read from its start.
Tail readTail(FileHandle fd, const std::string& historyPath) {
    Tail tail;
    const std::int64_t size = fileSize(fd);
    if (size <= 0) {
        return tail;
    }
    if (auto last = frameEndingAt(fd, size)) {
        if (last->type == FileFrame && last->start == 0) {
            tail.validEnd = size;
            return tail;
        }
        // The last frame follows in order: a change comes after the file frame or after frames
        // with lower ids; a mark comes right after its change, or after the file frame (a history
        // that was cleared).
        const auto id = frameId(fd, *last);
        const auto framingBefore = [&](const Frame& f) {
            return f.start > 0 ? frameEndingAt(fd, f.start, true) : std::nullopt;
        };
        const auto follows = [&](const std::optional<Frame>& before, std::uint64_t after) {
            if (!before) {
                return false;
            }
            if (before->type == FileFrame) {
                return before->start == 0;
            }
            const auto beforeId = frameId(fd, *before);
            return beforeId && *beforeId < after;
        };
        const auto before = framingBefore(*last);
        bool inOrder = false;
        if (id && last->type == ChangeFrame) {
            inOrder = follows(before, *id);
        } else if (id && last->type == MarkFrame && parseMark(last->payload) && before) {
            inOrder = before->type == FileFrame
                          ? before->start == 0
                          : before->type == ChangeFrame && frameId(fd, *before) == id &&
                                follows(framingBefore(*before), *id);
        }
        if (inOrder && last->type == MarkFrame) {
            tail.validEnd = size;
            tail.lastId = *id;
            return tail;
        }
        if (inOrder && last->type == ChangeFrame) {
            tail.validEnd = size;
            tail.lastId = *id;
            tail.pending = std::move(*last);
            return tail;
        }
    }
    Scan scan = scanForward(fd, historyPath);
    tail.validEnd = scan.validEnd;
    tail.damaged = scan.validEnd < size;
    tail.lastId = scan.lastId;
    tail.warnings = std::move(scan.warnings);
    if (scan.lastChange && !scan.lastChangeMarked) {
        if (scan.lastChangeFollowed || tail.damaged) {
            tail.unmarkedComplete = frameId(fd, *scan.lastChange).value_or(0);
        } else {
            tail.pending = std::move(scan.lastChange);
        }
    }
    return tail;
}

std::string hashName(const std::string& key) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h = (h ^ c) * 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    return name;
}

// The path that a history file's first frame names; nothing when it can not be read.
std::optional<std::string> storedDataPath(const std::string& historyPath) {
    const FileHandle fd = platform::openFile(historyPath, platform::OpenRead);
    if (fd == noFile) {
        return std::nullopt;
    }
    std::optional<std::string> path;
    if (auto f = frameStartingAt(fd, 0, fileSize(fd)); f && f->type == FileFrame) {
        path = parseFile(f->payload);
    }
    platform::closeFile(fd);
    return path;
}

// A path of the file system's own for a UTF-8 path, and back (std::string would be taken in the
// ANSI code page on Windows).
std::filesystem::path fsPath(const std::string& path) {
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
    for (std::filesystem::path p = path; !p.empty() && !std::filesystem::exists(p, error);
         p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (platform::makeDirectory(utf8Path(*it), 0700) != 0 &&
            !platform::lastError().alreadyExists()) {
            return Status::failure("Could not create the history folder " + utf8Path(*it) + ": " +
                                   reason(platform::lastError()));
        }
        (void)fileIo().syncDirectory(utf8Path(it->parent_path()).c_str());
    }
    return Status::success();
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string recordNumbers(const std::vector<std::int32_t>& numbers) {
    std::string list = numbers.size() == 1 ? "record " : "records ";
    const std::size_t shown = std::min<std::size_t>(numbers.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        list += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ");
        list += std::to_string(numbers[i]);
    }
    if (shown < numbers.size()) {
        list += " and " + std::to_string(numbers.size() - shown) + " more";
    }
    return list;
}

// Each record number of an entry once, in ascending order, with the bytes it held before the
// change (its first write's "before") and after it (its last write's "after", with the bytes past
// the file's length after the change as zeros, which is how they read).
struct NetRecord {
    std::int32_t number;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
};

// The entries that the history reads whole to net their records when they are not in ascending
// order; larger ones are written only in ascending order (WriteSource).
constexpr std::uint64_t largestUnorderedPayload = std::uint64_t(256) << 20;

// Hands the net records of `c` to `each`, a piece at a time. A change whose records are in
// ascending order, each once (every large one), is read a piece at a time; any other is read
// whole and netted in memory: then `reset` is called first, and `each` hears again from the
// start.
Status forEachNet(FileHandle fd, const StoredChange& c, const std::function<void()>& reset,
                  const RecordTurn& each) {
    const RecordKind kind = c.entry.kind;
    const std::int64_t sizeAfter = c.entry.sizeAfter;
    const std::size_t width = c.width;
    std::int64_t last = std::int64_t(INT32_MIN) - 1;
    bool ordered = true;
    std::vector<std::uint8_t> cut(width);
    std::vector<RecordView> views;
    const Status streamed = forEachStored(fd, c, false, [&](std::span<const RecordView> records) {
        views.clear();
        for (const RecordView& r : records) {
            if (r.number <= last) {
                ordered = false;
                return Status::failure(FailureKind::Other, "out of order");
            }
            last = r.number;
        }
        for (const RecordView& r : records) {
            const std::int64_t offset = recordOffset(kind, r.number);
            if (offset + std::int64_t(width) <= sizeAfter) {
                views.push_back(r);
                continue;
            }
            // Past the file's new length: one record of a piece at most, so `cut` serves all.
            std::fill(cut.begin(), cut.end(), std::uint8_t(0));
            if (offset < sizeAfter) {
                std::copy(r.after, r.after + (sizeAfter - offset), cut.begin());
            }
            views.push_back({r.number, r.before, cut.data()});
            if (Status status = each(views); !status) {
                return status;
            }
            views.clear();
        }
        return views.empty() ? Status::success() : each(views);
    });
    if (ordered) {
        return streamed;
    }
    if (c.payloadLength > largestUnorderedPayload) {
        return Status::failure("The change #" + std::to_string(c.entry.id) +
                               " in the save history has its records out of order.");
    }
    reset();
    std::map<std::int32_t, NetRecord> net;
    const Status read = forEachStored(fd, c, false, [&](std::span<const RecordView> records) {
        for (const RecordView& r : records) {
            auto [it, fresh] = net.try_emplace(r.number, NetRecord{r.number, {}, {}});
            if (fresh) {
                it->second.before.assign(r.before, r.before + width);
            }
            it->second.after.assign(r.after, r.after + width);
        }
        return Status::success();
    });
    if (!read) {
        return read;
    }
    views.clear();
    for (auto& [number, record] : net) {
        const std::int64_t offset = recordOffset(kind, number);
        for (std::size_t i = 0; i < width; ++i) {
            if (offset + std::int64_t(i) >= sizeAfter) {
                record.after[i] = 0;
            }
        }
        views.push_back({number, record.before.data(), record.after.data()});
    }
    return each(views);
}

// An open, locked history file.
class OpenHistory {
public:
    ~OpenHistory() { close(); }
    FileHandle fd = noFile;
    void close() {
        if (fd != noFile) {
            platform::unlockFile(fd);
            platform::closeFile(fd);
            fd = noFile;
        }
    }
    FileHandle release() {
        const FileHandle f = fd;
        fd = noFile;
        return f;
    }
};

// Opens and locks the history at `path`: exclusively for writing (creating it, with its first
// frame, when `create`), else shared. Gives noFile when it does not exist.
Result<FileHandle> openHistory(const std::string& path, const std::string& dataPath, bool write,
                               bool create) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned flags = write ? platform::OpenReadWrite : platform::OpenRead;
        if (create) {
            flags |= platform::OpenCreate;
        }
        const FileHandle fd = write ? fileIo().open(path.c_str(), flags, 0600)
                                    : platform::openFile(path, flags, 0600);
        if (fd == noFile) {
            if (platform::lastError().notFound() && !create) {
                return noFile;
            }
            return Status::failure("Could not open the save history " + path + ": " +
                                   reason(platform::lastError()));
        }
        OpenHistory guard;
        guard.fd = fd;
        if (!platform::lockFile(fd, write ? platform::Lock::Exclusive : platform::Lock::Shared)) {
            return Status::failure("Could not lock the save history " + path + ": " +
                                   reason(platform::lastError()));
        }
        // Another program may have trimmed or cleared the history while this one waited.
        const std::optional<platform::FileInfo> open = platform::fileInfo(fd);
        if (!open) {
            return Status::failure("Could not read the save history " + path + ": " +
                                   reason(platform::lastError()));
        }
        const std::optional<platform::FileInfo> atPath = platform::pathInfo(path);
        if (!atPath || atPath->id != open->id) {
            continue;
        }
        if (write && open->size == 0) {
            const std::vector<std::uint8_t> first = frame(FileFrame, filePayload(dataPath));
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

void closeHistory(FileHandle fd) {
    OpenHistory guard;
    guard.fd = fd;
}

// Appends a frame at `at`; with `sync`, flushes it. On a failure the file is cut back to `at`.
Status appendFrame(FileHandle fd, std::int64_t at, const std::vector<std::uint8_t>& bytes,
                   bool sync, const std::string& path) {
    const std::int64_t n = fileIo().pwrite(fd, bytes.data(), bytes.size(), at);
    platform::Error error = platform::lastError();
    if (n == std::int64_t(bytes.size()) && (!sync || fileIo().fdatasync(fd) == 0)) {
        return Status::success();
    }
    if (n == std::int64_t(bytes.size())) {
        error = platform::lastError();
    } else if (n >= 0) {
        error = platform::Error::noSpace();
    }
    (void)fileIo().ftruncate(fd, at);
    return Status::failure("Could not write the save history " + path + ": " + reason(error));
}

// Cuts a damaged end off; gives the warning.
std::string dropDamagedEnd(FileHandle fd, const Tail& tail, const std::string& path) {
    const std::int64_t size = fileSize(fd);
    (void)fileIo().ftruncate(fd, tail.validEnd);
    return "The end of the save history " + path + " was damaged or cut off (" +
           std::to_string(size - tail.validEnd) +
           " bytes, probably a change that was being written when the program or the computer "
           "stopped); it was ignored.";
}

// What a data file holds of a change's records.
struct Holding {
    bool allNew = true; // every record holds its new bytes, and the file has its new length
    bool allOld = true; // every record holds its old bytes, and the file has its old length
    bool mixed = true;  // every byte is an old or a new one, and the length lies between
};

// What the file holds of the change `c`; `numbers` (when given) gets the change's record numbers
// once each, in ascending order.
Result<Holding> whatFileHolds(const RecordFile& file, FileHandle fd, const StoredChange& c,
                              std::vector<std::int32_t>* numbers = nullptr) {
    const Result<std::int64_t> sized = file.size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t size = *sized;
    const HistoryEntry& entry = c.entry;
    const std::size_t width = c.width;
    Holding holding;
    const auto start = [&]() {
        holding.allNew = size == entry.sizeAfter;
        holding.allOld = size == entry.sizeBefore;
        holding.mixed = size >= std::min(entry.sizeBefore, entry.sizeAfter) &&
                        size <= std::max(entry.sizeBefore, entry.sizeAfter);
        if (numbers) {
            numbers->clear();
        }
    };
    start();
    // The stored records, read a block at a time (the records are in ascending order).
    const std::size_t blockRecords = std::max<std::size_t>(1, (std::size_t(1) << 20) / width);
    std::vector<std::uint8_t> block(blockRecords * width);
    std::int64_t blockFirst = std::int64_t(INT32_MIN) - 1;
    std::int64_t blockEnd = blockFirst;
    Status status = forEachNet(fd, c, start, [&](std::span<const RecordView> records) -> Status {
        for (const RecordView& r : records) {
            if (numbers) {
                numbers->push_back(r.number);
            }
            if (r.number < blockFirst || r.number >= blockEnd) {
                std::fill(block.begin(), block.end(), std::uint8_t(0));
                const Result<std::size_t> got =
                    file.readAt(recordOffset(entry.kind, r.number), block.data(), block.size());
                if (!got) {
                    blockFirst = blockEnd = std::int64_t(INT32_MIN) - 1;
                    return got.error();
                }
                blockFirst = r.number;
                blockEnd = r.number + std::int64_t(blockRecords);
            }
            const std::uint8_t* stored = block.data() + std::size_t(r.number - blockFirst) * width;
            holding.allNew = holding.allNew && std::memcmp(stored, r.after, width) == 0;
            holding.allOld = holding.allOld && std::memcmp(stored, r.before, width) == 0;
            for (std::size_t i = 0; i < width && holding.mixed; ++i) {
                holding.mixed = stored[i] == r.before[i] || stored[i] == r.after[i];
            }
        }
        return Status::success();
    });
    if (!status) {
        return status;
    }
    return holding;
}

// Makes a writable history's end sound: cuts off a damaged end, and marks complete the change
// that the cut bytes had followed. Gives the warnings.
std::vector<std::string> repairEnd(FileHandle fd, const Tail& tail, const std::string& path) {
    std::vector<std::string> warnings = tail.warnings;
    if (tail.damaged) {
        warnings.push_back(dropDamagedEnd(fd, tail, path));
    }
    if (tail.unmarkedComplete != 0) {
        if (Status status = appendFrame(
                fd, fileSize(fd),
                frame(MarkFrame, markPayload(tail.unmarkedComplete, EntryState::Complete)), true,
                path);
            !status) {
            warnings.push_back(status.message());
        }
    }
    return warnings;
}

// The history at `path` read from its end: entries newest first, at most `limit` (0: all); with
// `onlyId`, just that entry; with `onlyComplete`, only complete entries.
// An entry keeps at most this many of its records with their bytes (see HistoryEntry::records).
constexpr std::size_t listedRecords = 1000;

std::vector<HistoryEntry> readEntries(FileHandle fd, const std::string& dataPath, std::size_t limit,
                                      std::uint64_t onlyId, const std::string& historyPath,
                                      std::vector<std::string>& warnings, bool onlyComplete = false,
                                      std::size_t recordLimit = listedRecords,
                                      StoredChange* found = nullptr) {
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
                return Span{framing->start, framing->end, framing->type};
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
    std::map<std::uint64_t, EntryState> marks;
    // A change is finished once anything follows it.
    bool newestChange = !tail.damaged;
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
                wanted = mark != marks.end() ? mark->second == EntryState::Complete : !newestChange;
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
        const std::optional<StoredChange> stored = readChange(fd, *f, dataPath);
        Result<HistoryEntry> entry = stored ? loadEntry(fd, *stored, recordLimit)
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
        entry->state = mark != marks.end() ? mark->second
                       : newestChange      ? EntryState::Pending
                                           : EntryState::Complete;
        entry->checksum = f->crc;
        newestChange = false;
        list.push_back(std::move(*entry));
        if (onlyId != 0 || (limit != 0 && list.size() >= limit)) {
            break;
        }
    }
    return list;
}

} // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    // Eight tables, so that eight bytes are taken a step ("slicing by eight"): the history's
    // entries of large changes run to gigabytes.
    static const std::array<std::array<std::uint32_t, 256>, 8> tables = [] {
        std::array<std::array<std::uint32_t, 256>, 8> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[0][i] = c;
        }
        for (std::size_t k = 1; k < 8; ++k) {
            for (std::uint32_t i = 0; i < 256; ++i) {
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
            }
        }
        return t;
    }();
    crc = ~crc;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint32_t low =
            crc ^ (std::uint32_t(data[i]) | std::uint32_t(data[i + 1]) << 8 |
                   std::uint32_t(data[i + 2]) << 16 | std::uint32_t(data[i + 3]) << 24);
        crc = tables[7][low & 0xFF] ^ tables[6][(low >> 8) & 0xFF] ^ tables[5][(low >> 16) & 0xFF] ^
              tables[4][low >> 24] ^ tables[3][data[i + 4]] ^ tables[2][data[i + 5]] ^
              tables[1][data[i + 6]] ^ tables[0][data[i + 7]];
    }
    for (; i < length; ++i) {
        crc = tables[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

namespace {

// The product of two polynomials modulo the CRC-32 polynomial (reflected).
std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t m = std::uint32_t(1) << 31;
    std::uint32_t p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0) {
                break;
            }
        }
        m >>= 1;
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return p;
}

} // namespace

std::uint32_t crc32Combine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // x to the power of 8 * secondLength, by squaring.
    std::uint32_t power = std::uint32_t(1) << 30;  // x^1
    std::uint32_t factor = std::uint32_t(1) << 31; // x^0
    for (std::uint64_t n = secondLength * 8; n != 0; n >>= 1) {
        if (n & 1) {
            factor = multiplyModulo(power, factor);
        }
        power = multiplyModulo(power, power);
    }
    return multiplyModulo(factor, first) ^ second;
}

std::string defaultHistoryDirectory() {
    return platform::joinPath(platform::userDataDirectory(), "velmaro-editor");
}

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

Journal::~Journal() {
    if (fd_ != noFile) {
        closeHistory(fd_);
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
        const auto stored = storedDataPath(historyPath);
        if (!stored || *stored == key) {
            break;
        }
    }
    return std::unique_ptr<Journal>(new Journal(key, historyPath, chosen));
}

Status Journal::begin(const RecordFile& file, const Change& change, std::int64_t sizeBefore) {
    const std::uint64_t undoing = std::exchange(undoing_, 0);
    if (fd_ != noFile) {
        return Status::failure("Could not keep the change of " + dataPath_ +
                               " in the save history: another change is still under way");
    }
    if (Status made = makeDirectories(options_.directory); !made) {
        return made;
    }
    const Result<FileHandle> opened = openHistory(historyPath_, dataPath_, true, true);
    if (!opened) {
        return opened.error();
    }
    OpenHistory guard;
    guard.fd = *opened;
    const Tail tail = readTail(guard.fd, historyPath_);
    if (tail.damaged && tail.validEnd == 0) {
        warnings_.push_back(dropDamagedEnd(guard.fd, tail, historyPath_));
        guard.close();
        undoing_ = undoing;
        return begin(file, change, sizeBefore);
    }
    for (std::string& warning : repairEnd(guard.fd, tail, historyPath_)) {
        warnings_.push_back(std::move(warning));
    }
    if (tail.pending) {
        // Its mark may have been lost (a full disk, a power cut): when the file holds all of it,
        // it is finished, and this change's entry after it says so.
        const auto stored = readChange(guard.fd, *tail.pending, dataPath_);
        const Result<Holding> holding = stored ? whatFileHolds(file, guard.fd, *stored)
                                               : Result<Holding>(Holding{false, false, false});
        if (!holding || !holding->allNew) {
            return Status::failure(FailureKind::Refused,
                                   "The last change of " + dataPath_ +
                                       " was not finished; open the file again so that it can be "
                                       "put back before anything else is changed.");
        }
    }
    const std::uint64_t id = tail.lastId + 1;
    const std::size_t width = recordWidth(change.kind);

    // A change's entry can be large (an import of every record): refuse before writing any of it
    // when its disk has no room for it.
    const std::uint64_t needed = headerSize + 64 + change.action.size() +
                                 std::uint64_t(change.size()) * (4 + 2 * width) + trailerSize;
    std::error_code spaceError;
    const std::filesystem::space_info space =
        std::filesystem::space(fsPath(historyPath_).parent_path(), spaceError);
    if (!spaceError && space.available < needed) {
        return Status::failure(FailureKind::Io,
                               "Not enough room on the disk of the save history " + historyPath_ +
                                   " for this change: it needs " +
                                   std::to_string((needed + 1048575) / 1048576) + " MiB, and " +
                                   std::to_string(space.available / 1048576) + " MiB are free.");
    }
    // The header and the fixed part of the payload; the payload's length, the number of records
    // and the file's length after the change are filled in by seal.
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
    head_ = std::move(w.bytes);
    // After the end was put right (a mark may have been added), the entry goes at the end.
    entryStart_ = fileSize(guard.fd);
    if (firstId_ == 0) {
        const std::int64_t size = entryStart_;
        if (auto first = frameStartingAt(guard.fd, 0, size)) {
            std::array<std::uint8_t, headerSize + 8> bytes{};
            if (readExactly(guard.fd, first->end, bytes.data(), bytes.size())) {
                Reader r{bytes.data() + headerSize, 8};
                firstId_ = r.u64();
            }
        }
    }
    pending_.clear();
    pending_.reserve(pieceBytes);
    pending_.insert(pending_.end(), head_.begin(), head_.end());
    added_ = 0;
    entryWritten_ = 0;
    recordsCrc_ = 0;
    sealed_ = false;
    fd_ = guard.release();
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
    const std::size_t recordBytes = 4 + 2 * width;
    for (const Record& r : records) {
        if (pending_.size() + recordBytes > pieceBytes) {
            const std::size_t n = pending_.size();
            if (Status status =
                    writePending(fd_, pending_, entryStart_ + std::int64_t(entryWritten_),
                                 entryStart_, historyPath_);
                !status) {
                return status;
            }
            entryWritten_ += n;
        }
        const std::size_t from = pending_.size();
        pending_.resize(from + recordBytes);
        std::uint8_t* at = pending_.data() + from;
        for (int i = 0; i < 4; ++i) {
            at[i] = std::uint8_t(std::uint32_t(r.number) >> (8 * i));
        }
        std::memcpy(at + 4, r.before, width);
        std::memcpy(at + 4 + width, r.after, width);
        recordsCrc_ = crc32(at, recordBytes, recordsCrc_);
        ++added_;
    }
    return Status::success();
}

Status Journal::seal(std::int64_t sizeAfter) {
    if (fd_ == noFile || sealed_) {
        return Status::failure("Could not keep the change of " + dataPath_ +
                               " in the save history: no change is under way");
    }
    const std::size_t recordBytes = 4 + 2 * recordWidth(kind_);
    const std::uint64_t recordsLength = added_ * recordBytes;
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
    put(5, 0, 3);
    put(8, payloadLength, 8);
    put(headerSize + 8 + 8 + 1 + 8 + 8, std::uint64_t(sizeAfter), 8);
    put(head_.size() - 4, added_, 4);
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
    c.count = std::uint32_t(added_);
    c.width = recordWidth(kind_);
    c.recordsAt = entryStart_ + std::int64_t(head_.size());
    const Status status = forEachStored(fd_, c, backwards, each);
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
    OpenHistory guard;
    guard.fd = fd;
    const std::int64_t end = fileSize(fd);
    // Not flushed: when this mark is lost, recovery finds the new bytes and marks it again.
    if (Status status =
            appendFrame(fd, end, frame(MarkFrame, markPayload(begunId_, EntryState::Complete)),
                        false, historyPath_);
        !status) {
        warnings_.push_back("The change of " + dataPath_ +
                            " is saved; the history could not mark it finished (" +
                            status.message() + "). It counts as finished all the same.");
    }
    file_ = nullptr;

    // Drop the oldest changes once there are an eighth more than the limit.
    const std::size_t limit = options_.limit;
    if (firstId_ == 0 || begunId_ < firstId_ || begunId_ - firstId_ + 1 <= limit + limit / 8) {
        return;
    }
    std::int64_t cut = fileSize(fd);
    std::size_t kept = 0;
    while (kept < limit) {
        const auto f = frameEndingAt(fd, cut, true);
        if (!f || f->type == FileFrame) {
            return;
        }
        cut = f->start;
        kept += f->type == ChangeFrame ? 1 : 0;
    }
    const std::string temporary = historyPath_ + ".new";
    const FileHandle out = fileIo().open(
        temporary.c_str(), platform::OpenReadWrite | platform::OpenCreate | platform::OpenTruncate,
        0600);
    if (out == noFile) {
        warnings_.push_back("Could not trim the save history " + historyPath_ + ": " +
                            reason(platform::lastError()));
        return;
    }
    bool ok = true;
    const std::vector<std::uint8_t> first = frame(FileFrame, filePayload(dataPath_));
    ok = fileIo().pwrite(out, first.data(), first.size(), 0) == std::int64_t(first.size());
    std::int64_t to = std::int64_t(first.size());
    std::vector<std::uint8_t> buffer(1 << 20);
    const std::int64_t size = fileSize(fd);
    for (std::int64_t from = cut; ok && from < size;) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(size - from, 1 << 20));
        ok = readExactly(fd, from, buffer.data(), n) &&
             fileIo().pwrite(out, buffer.data(), n, to) == std::int64_t(n);
        from += std::int64_t(n);
        to += std::int64_t(n);
    }
    ok = ok && fileIo().fdatasync(out) == 0;
    platform::closeFile(out);
    ok = ok && fileIo().rename(temporary.c_str(), historyPath_.c_str()) == 0;
    if (!ok) {
        warnings_.push_back("Could not trim the save history " + historyPath_ + ": " +
                            reason(platform::lastError()));
        (void)fileIo().unlink(temporary.c_str());
        return;
    }
    (void)fileIo().syncDirectory(options_.directory.c_str());
    firstId_ = begunId_ - kept + 1;
}

void Journal::abandoned() {
    if (fd_ == noFile) {
        return;
    }
    const FileHandle fd = std::exchange(fd_, noFile);
    OpenHistory guard;
    guard.fd = fd;
    pending_ = {};
    if (!sealed_) {
        // Stopped before the data file was touched: the unfinished entry goes.
        (void)fileIo().ftruncate(fd, entryStart_);
        file_ = nullptr;
        return;
    }
    // The route has put back what it wrote, unless that failed too: then the entry stays
    // unfinished, and recovery at the next open puts the records back.
    bool putBack = true;
    if (file_ && file_->checkStillAtPath()) {
        const Result<std::int64_t> size = file_->size();
        putBack = size && *size == sizeBefore_;
        const RecordKind kind = kind_;
        const std::size_t width = recordWidth(kind);
        // A record written twice held its first write's old bytes.
        std::vector<bool> seen(std::size_t(largestRecordNumber(kind)) + 1, false);
        std::vector<std::uint8_t> stored(width);
        StoredChange c;
        c.entry.kind = kind;
        c.count = std::uint32_t(added_);
        c.width = width;
        c.recordsAt = entryStart_ + std::int64_t(head_.size());
        const Status read = forEachStored(fd, c, false, [&](std::span<const Record> records) {
            for (const Record& r : records) {
                if (!putBack) {
                    break;
                }
                if (r.number < 0 || std::size_t(r.number) >= seen.size() ||
                    seen[std::size_t(r.number)]) {
                    continue;
                }
                seen[std::size_t(r.number)] = true;
                std::fill(stored.begin(), stored.end(), std::uint8_t(0));
                const Result<std::size_t> got =
                    file_->readAt(recordOffset(kind, r.number), stored.data(), stored.size());
                putBack = got && std::memcmp(stored.data(), r.before, width) == 0;
            }
            return Status::success();
        });
        putBack = putBack && read.ok();
    }
    if (putBack) {
        (void)appendFrame(fd, fileSize(fd),
                          frame(MarkFrame, markPayload(begunId_, EntryState::RolledBack)), false,
                          historyPath_);
    }
    file_ = nullptr;
}

Result<std::vector<HistoryEntry>> Journal::entries(std::size_t limit) const {
    const Result<FileHandle> opened = openHistory(historyPath_, dataPath_, false, false);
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
    const Result<FileHandle> opened = openHistory(historyPath_, dataPath_, false, false);
    if (!opened) {
        return opened.error();
    }
    if (*opened != noFile && id != 0) {
        OpenHistory guard;
        guard.fd = *opened;
        auto found = readEntries(guard.fd, dataPath_, 1, id, historyPath_, warnings_);
        if (!found.empty()) {
            return std::move(found.front());
        }
    }
    return Status::failure("Change #" + std::to_string(id) + " is not in the save history of " +
                           dataPath_ + ".");
}

Result<std::optional<HistoryEntry>> Journal::newestComplete() const {
    const Result<FileHandle> opened = openHistory(historyPath_, dataPath_, false, false);
    if (!opened) {
        return opened.error();
    }
    std::optional<HistoryEntry> newest;
    if (*opened != noFile) {
        OpenHistory guard;
        guard.fd = *opened;
        auto found = readEntries(guard.fd, dataPath_, 1, 0, historyPath_, warnings_, true);
        if (!found.empty()) {
            newest = std::move(found.front());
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
    const std::uint64_t lastId = readTail(guard.fd, historyPath_).lastId;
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
        std::vector<std::uint8_t> bytes = frame(FileFrame, filePayload(dataPath_));
        const std::vector<std::uint8_t> mark =
            frame(MarkFrame, markPayload(lastId, EntryState::Complete));
        bytes.insert(bytes.end(), mark.begin(), mark.end());
        const std::string temporary = historyPath_ + ".new";
        const FileHandle out = fileIo().open(
            temporary.c_str(),
            platform::OpenReadWrite | platform::OpenCreate | platform::OpenTruncate, 0600);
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

void Journal::setLimit(std::size_t limit) {
    options_.limit = std::max<std::size_t>(limit, 1);
}

std::vector<std::string> Journal::takeWarnings() {
    return std::exchange(warnings_, {});
}

Result<RecoveryOutcome> recover(RecordFile& file, RecordKind kind, const HistoryOptions& options) {
    RecoveryOutcome outcome;
    const Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(file.path(), options);
    if (!journal) {
        return journal.error();
    }
    const std::string& historyPath = (*journal)->historyPath();
    const std::string& path = file.path();
    if (file.isReadOnly()) {
        // Look only; nothing could be put back anyway.
        const Result<FileHandle> opened =
            openHistory(historyPath, (*journal)->dataPath(), false, false);
        if (!opened) {
            return opened.error();
        }
        if (*opened != noFile) {
            OpenHistory guard;
            guard.fd = *opened;
            const Tail tail = readTail(guard.fd, historyPath);
            const auto stored = tail.pending
                                    ? readChange(guard.fd, *tail.pending, (*journal)->dataPath())
                                    : std::nullopt;
            // A change whose new bytes are all in the file is finished, though its mark is lost.
            const Result<Holding> holding =
                stored ? whatFileHolds(file, guard.fd, *stored) : Result<Holding>(Holding{});
            if (tail.pending && (!holding || !holding->allNew)) {
                return Status::failure("The last change of " + path +
                                       " was not finished, and it can not be put back: the file "
                                       "can only be read.");
            }
        }
        return outcome;
    }
    const Result<FileHandle> opened = openHistory(historyPath, (*journal)->dataPath(), true, false);
    if (!opened) {
        return opened.error();
    }
    if (*opened == noFile) {
        return outcome;
    }
    OpenHistory guard;
    guard.fd = *opened;
    const Tail tail = readTail(guard.fd, historyPath);
    outcome.warnings = repairEnd(guard.fd, tail, historyPath);
    if (!tail.pending) {
        return outcome;
    }
    const auto stored = readChange(guard.fd, *tail.pending, (*journal)->dataPath());
    const HistoryEntry* entry = stored ? &stored->entry : nullptr;
    if (!entry || entry->kind != kind) {
        return Status::failure("The last change in the save history " + historyPath +
                               " can not be read, so it was not put back into " + path + ".");
    }
    const Result<Holding> holding = whatFileHolds(file, guard.fd, *stored, &outcome.records);
    if (!holding) {
        return holding.error();
    }
    const std::string what = " (" + entry->action + ", " + recordNumbers(outcome.records) + ")";
    const bool allNew = holding->allNew;
    const bool allOld = holding->allOld;
    const bool mixed = holding->mixed;
    const std::size_t width = recordWidth(kind);
    const auto mark = [&](EntryState state) {
        return appendFrame(guard.fd, fileSize(guard.fd),
                           frame(MarkFrame, markPayload(entry->id, state)), true, historyPath);
    };
    if (allNew) {
        // The change is in the file; a mark that can not be written now changes nothing of that.
        if (Status status = mark(EntryState::Complete); !status) {
            outcome.warnings.push_back("The last change of " + path + what +
                                       " is saved; the history could not mark it finished (" +
                                       status.message() + ").");
        }
        return outcome;
    }
    if (!mixed && !allOld) {
        if (Status status = mark(EntryState::LeftAsFound); !status) {
            return status;
        }
        outcome.message = "The last change of " + path + what +
                          " was not finished when the program stopped, and the file has been "
                          "changed by another program since; it was left as it is. Please check "
                          "those records.";
        return outcome;
    }
    if (!allOld) {
        if (Status status = file.checkStillAtPath(); !status) {
            return status;
        }
        const auto failed = [&](const Status& status) {
            return Status::failure(status.message() + ". The last change of " + path + what +
                                   " was not finished and could not be put back.");
        };
        // Writing the old bytes again is harmless, so a netting that starts over needs no reset.
        const Status written = forEachNet(
            guard.fd, *stored, [] {},
            [&](std::span<const RecordView> records) {
                for (const RecordView& r : records) {
                    const std::int64_t offset = recordOffset(kind, r.number);
                    if (offset >= entry->sizeBefore) {
                        continue;
                    }
                    const std::size_t inside = std::size_t(
                        std::min<std::int64_t>(entry->sizeBefore - offset, std::int64_t(width)));
                    if (Status status = RawWrites::writeAt(file, offset, r.before, inside);
                        !status) {
                        return status;
                    }
                }
                return Status::success();
            });
        if (!written) {
            return failed(written);
        }
        const Result<std::int64_t> now = file.size();
        if (!now || *now != entry->sizeBefore) {
            if (Status status = RawWrites::truncate(file, entry->sizeBefore); !status) {
                return failed(status);
            }
        }
        if (Status status = RawWrites::flush(file); !status) {
            return failed(status);
        }
        outcome.putBack = true;
    }
    if (Status status = mark(EntryState::RolledBack); !status) {
        return status;
    }
    outcome.message = "The last change of " + path + what +
                      " was not finished when the program stopped; " +
                      (outcome.putBack ? "it was undone, and the file is as it was before it."
                                       : "it had not reached the file, which is as it was before "
                                         "it.");
    return outcome;
}

namespace {

// What an undo of undos is called: "Undo of #12: Save", never "Undo of #13: Undo of #12: ...".
std::string undoAction(std::uint64_t id, const std::string& undone) {
    std::string_view base = undone;
    constexpr std::string_view prefix = "Undo of #";
    while (base.starts_with(prefix)) {
        const std::size_t colon = base.find(": ");
        if (colon == std::string_view::npos) {
            break;
        }
        base.remove_prefix(colon + 2);
    }
    return std::string(prefix) + std::to_string(id) + ": " + std::string(base);
}

// Why an undo of `e` found its records changed: they already hold what the undo would write (and
// which change undid it; `alreadyUndone` is set), or the fields that differ from what the change
// left.
// `recordOf` gives a record's old bytes and the bytes the change left.
struct UndoneRecord {
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after;
};
std::string
undoConflictMessage(bool& alreadyUndone, const Journal& history, const HistoryEntry& e,
                    const std::function<std::optional<UndoneRecord>(std::int32_t)>& recordOf,
                    const std::vector<ChangeConflict>& conflicts, bool conflictsHoldNew,
                    const std::string& path) {
    const std::string change = "Change #" + std::to_string(e.id);
    alreadyUndone = conflictsHoldNew;
    if (alreadyUndone) {
        std::uint64_t by = 0;
        if (const auto all = history.entries(); all) {
            for (const HistoryEntry& later : *all) {
                if (later.undoneId == e.id && later.state == EntryState::Complete) {
                    by = later.id;
                    break;
                }
            }
        }
        return change + " of " + path + " was already undone" +
               (by != 0 ? " by change #" + std::to_string(by) : std::string()) +
               ": its records hold what they held before it. Nothing was undone.";
    }
    std::vector<std::int32_t> numbers;
    std::string what;
    for (const ChangeConflict& conflict : conflicts) {
        numbers.push_back(conflict.number);
        const auto r = numbers.size() <= 10 ? recordOf(conflict.number) : std::nullopt;
        if (!r) {
            continue;
        }
        std::string fields;
        for (const FieldSpec& field : fieldsOf(e.kind)) {
            const std::string left = fieldText(field, r->after);
            const std::string now = fieldText(field, conflict.stored);
            if (left != now) {
                fields += (fields.empty() ? "" : "; ") + std::string(field.caption) + ": \"" +
                          readableText(left) + "\" is now \"" + readableText(now) + "\"";
            }
        }
        what += "\n" +
                (conflicts.size() > 1 ? "Record " + std::to_string(conflict.number) + ": "
                                      : std::string()) +
                (fields.empty() ? std::string("bytes that no box shows") : fields);
    }
    return "Another program has changed " + recordNumbers(numbers) + " of " + path + " since " +
           "change #" + std::to_string(e.id) + " was made:" + what;
}

} // namespace

namespace {

// A record number as stored (little endian).
struct Cursor32 {
    const std::uint8_t* at;
    std::int32_t value() const {
        return i32(std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
                   std::uint32_t(at[3]) << 24);
    }
};

// The records of a stored change as an undo writes them: each record's old bytes, expected to
// hold what the change left (unless forced). Read from the history a piece at a time.
class UndoSource final : public WriteSource {
public:
    UndoSource(FileHandle fd, StoredChange stored, bool force)
        : fd_(fd), stored_(std::move(stored)), force_(force) {}
    std::size_t size() const override { return stored_.count; }
    bool hasExpected() const override { return !force_; }

    class Reader final : public Cursor {
    public:
        explicit Reader(const UndoSource& source) : source_(source) {}
        Result<bool> next(std::int32_t& number, const std::uint8_t*& bytes,
                          const std::uint8_t*& expected) override {
            const StoredChange& c = source_.stored_;
            const std::size_t recordBytes = c.recordBytes();
            if (at_ == c.count) {
                return false;
            }
            if (at_ >= first_ + inPiece_) {
                const std::size_t n = std::min<std::size_t>(
                    std::max<std::size_t>(1, pieceBytes / recordBytes), c.count - at_);
                piece_.resize(n * recordBytes);
                if (!readExactly(source_.fd_, c.recordsAt + std::int64_t(at_ * recordBytes),
                                 piece_.data(), piece_.size())) {
                    return Status::failure(
                        FailureKind::Io,
                        "Could not read change #" + std::to_string(c.entry.id) +
                            " from the save history: " + reason(platform::lastError()));
                }
                first_ = at_;
                inPiece_ = n;
            }
            std::uint8_t* record = piece_.data() + (at_ - first_) * recordBytes;
            number = Cursor32{record}.value();
            bytes = record + 4;
            std::uint8_t* after = record + 4 + c.width;
            // Past the file's length after the change, the record reads as zeros.
            const std::int64_t offset = recordOffset(c.entry.kind, number);
            for (std::size_t i = 0; i < c.width; ++i) {
                if (offset + std::int64_t(i) >= c.entry.sizeAfter) {
                    after[i] = 0;
                }
            }
            expected = source_.force_ ? nullptr : after;
            ++at_;
            return true;
        }

    private:
        const UndoSource& source_;
        std::vector<std::uint8_t> piece_;
        std::size_t at_ = 0;
        std::size_t first_ = 0;
        std::size_t inPiece_ = 0;
    };

    Result<std::unique_ptr<Cursor>> cursor() const override {
        return std::unique_ptr<Cursor>(new Reader(*this));
    }

    // The record `number` of the change, found by halving (the records are in ascending order).
    std::optional<UndoneRecord> find(std::int32_t number) const {
        const StoredChange& c = stored_;
        const std::size_t recordBytes = c.recordBytes();
        std::size_t low = 0;
        std::size_t high = c.count;
        std::vector<std::uint8_t> record(recordBytes);
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (!readExactly(fd_, c.recordsAt + std::int64_t(middle * recordBytes), record.data(),
                             record.size())) {
                return std::nullopt;
            }
            const std::int32_t found = Cursor32{record.data()}.value();
            if (found == number) {
                return UndoneRecord{
                    std::vector<std::uint8_t>(record.begin() + 4, record.begin() + 4 + c.width),
                    std::vector<std::uint8_t>(record.begin() + 4 + c.width, record.end())};
            }
            if (found < number) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return std::nullopt;
    }

private:
    FileHandle fd_;
    StoredChange stored_;
    bool force_;
};

} // namespace

Result<std::uint64_t> undo(RecordFile& file, RecordKind kind, std::uint64_t id, bool force,
                           std::vector<ChangeConflict>* conflicts, const HistoryOptions& options,
                           std::uint32_t listedChecksum) {
    Result<std::unique_ptr<Journal>> journal = Journal::forDataFile(file.path(), options);
    if (!journal) {
        return journal.error();
    }
    Journal& history = **journal;
    const Result<FileHandle> opened =
        openHistory(history.historyPath_, history.dataPath_, false, false);
    if (!opened) {
        return opened.error();
    }
    OpenHistory guard;
    guard.fd = *opened;
    std::optional<HistoryEntry> found;
    StoredChange stored;
    if (guard.fd != noFile && id != 0) {
        auto list = readEntries(guard.fd, history.dataPath_, 1, id, history.historyPath_,
                                history.warnings_, false, 0, &stored);
        if (!list.empty()) {
            found = std::move(list.front());
        }
    }
    if (listedChecksum != 0 && (!found || found->checksum != listedChecksum)) {
        return Status::failure(FailureKind::OutOfDate,
                               "The save history of " + file.path() +
                                   " has changed since the list was shown: change #" +
                                   std::to_string(id) +
                                   " is no longer the change listed there. Nothing was undone.");
    }
    if (!found) {
        return Status::failure("Change #" + std::to_string(id) + " is not in the save history of " +
                               history.dataPath_ + ".");
    }
    const HistoryEntry& e = *found;
    if (e.kind != kind) {
        return Status::failure("Change #" + std::to_string(id) + " is not a change of " +
                               file.path() + ".");
    }
    if (e.state != EntryState::Complete) {
        return Status::failure("Change #" + std::to_string(id) + " of " + file.path() +
                               " can not be undone: it was never made.");
    }
    // The entry is read from this handle while the undo's own entry is written through another,
    // which needs the lock.
    platform::unlockFile(guard.fd);
    Change change;
    change.kind = kind;
    change.action = undoAction(id, e.action);
    // A small entry is read whole; a large one a piece at a time while the undo is written.
    std::shared_ptr<const UndoSource> source;
    std::map<std::int32_t, UndoneRecord> whole;
    if (stored.payloadLength <= options.wholeUndoBytes) {
        const Status read = forEachNet(
            guard.fd, stored, [&] { whole.clear(); },
            [&](std::span<const RecordView> records) {
                for (const RecordView& r : records) {
                    whole[r.number] = {std::vector<std::uint8_t>(r.before, r.before + stored.width),
                                       std::vector<std::uint8_t>(r.after, r.after + stored.width)};
                }
                return Status::success();
            });
        if (!read) {
            return read;
        }
        change.writes.reserve(whole.size());
        for (const auto& [number, r] : whole) {
            RecordWrite write;
            write.number = number;
            write.bytes = r.before;
            if (!force) {
                write.expected = r.after;
            }
            change.writes.push_back(std::move(write));
        }
    } else {
        source = std::make_shared<UndoSource>(guard.fd, stored, force);
        change.source = source;
    }
    if (e.sizeBefore < e.sizeAfter) {
        const Result<std::int64_t> size = file.size();
        if (!size) {
            return size.error();
        }
        if (*size > e.sizeAfter) {
            return Status::failure("Change #" + std::to_string(id) + " of " + file.path() +
                                   " can not be undone: it added records at the end, and the "
                                   "file has grown since. Undo the later changes first.");
        }
        change.cutTo = e.sizeBefore;
    }
    history.undoing_ = id;
    std::vector<ChangeConflict> foundConflicts;
    bool conflictsHoldNew = false;
    WriteOptions write;
    write.observer = &history;
    write.conflicts = &foundConflicts;
    write.conflictsHoldNew = &conflictsHoldNew;
    if (Status status = writeChange(file, change, write); !status) {
        if (foundConflicts.empty()) {
            return status;
        }
        const auto recordOf = [&](std::int32_t number) -> std::optional<UndoneRecord> {
            if (source) {
                return source->find(number);
            }
            const auto at = whole.find(number);
            return at == whole.end() ? std::nullopt : std::optional<UndoneRecord>(at->second);
        };
        bool alreadyUndone = false;
        const std::string message = undoConflictMessage(
            alreadyUndone, history, e, recordOf, foundConflicts, conflictsHoldNew, file.path());
        if (conflicts && !alreadyUndone) {
            *conflicts = std::move(foundConflicts);
        }
        return Status::failure(alreadyUndone ? FailureKind::Refused : FailureKind::Conflict,
                               message);
    }
    return history.lastBegunId();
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
        const Result<FileHandle> opened = openHistory(historyPath, *dataPath, false, false);
        if (!opened || *opened == noFile) {
            continue;
        }
        OpenHistory guard;
        guard.fd = *opened;
        std::vector<std::string> found;
        auto list = readEntries(guard.fd, *dataPath, limit, 0, historyPath, found);
        if (warnings) {
            std::move(found.begin(), found.end(), std::back_inserter(*warnings));
        }
        std::move(list.begin(), list.end(), std::back_inserter(all));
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
    if (record.before.size() != width || record.after.size() != width) {
        return list;
    }
    for (const FieldSpec& field : fieldsOf(kind)) {
        std::string before = fieldText(field, record.before);
        std::string after = fieldText(field, record.after);
        if (before != after) {
            list.push_back({&field, std::string(field.name), std::string(field.caption),
                            std::move(before), std::move(after)});
        }
    }
    return list;
}

} // namespace velmaro
