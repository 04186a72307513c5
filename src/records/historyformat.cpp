/*
 * Keeps a save history as a file of frames, each with a header, a payload and a trailer that
 * repeats the length, so that frames can be followed from either end. A built frame is written at
 * the end of the file; reading takes it apart again by its trailer. The end of the file is judged
 * from its last frames where they are in order, otherwise by a scan from the start that steps over
 * damage. A change frame is first read as a description of where its records lie, and the records
 * are then read in pieces. Read errors are gathered per thread in the innermost ReadFailures.
 */
#include "records/historyformat.h"

#include "records/fieldrules.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace velmaro {

using platform::FileHandle;
using platform::fileIo;
using platform::reason;

namespace historyformat {

// The second byte is the complement of the first, so that a half-written pair can be told from a
// whole one: state 1 is kept as 01 FE, and takeState reads 01 00 as Pending. The two zero bytes
// that a new frame carries do not match either, so it starts out as Pending.
std::array<std::uint8_t, 2> stateBytes(EntryState state) {
    const auto value = std::uint8_t(state);
    return {value, std::uint8_t(~value)};
}

// Overwrites the two state bytes of the frame at `start` in place. The frame's checksum stays
// right, because it counts these bytes as zero. Nothing is synced here, and the answer is true
// only if both bytes were written.
bool writeState(FileHandle fd, std::int64_t start, EntryState state) {
    const std::array<std::uint8_t, 2> bytes = stateBytes(state);
    return fileIo().pwrite(fd, bytes.data(), bytes.size(), start + std::int64_t(stateOffset)) ==
           std::int64_t(bytes.size());
}

namespace {

// What a frame's state bytes say, and the header as its checksum counts it (state bytes zero).
EntryState takeState(std::uint8_t* header) {
    // The bytes are zeroed in the caller's buffer, not in the file. This has to happen before the
    // checksum of that buffer is worked out, since frame took it with both bytes at zero.
    const std::uint8_t value = header[stateOffset];
    const std::uint8_t check = header[stateOffset + 1];
    header[stateOffset] = 0;
    header[stateOffset + 1] = 0;
    if (std::uint8_t(~value) != check || value > std::uint8_t(EntryState::LeftAsFound)) {
        return EntryState::Pending;
    }
    return EntryState(value);
}

} // namespace

// The 16 bytes after the payload are the checksum, the end magic and the length once more; with
// them frameEndingAt finds the start of a frame when it knows only the end. The three zero bytes
// after the type are the two state bytes and the format byte.
std::vector<std::uint8_t> frame(FrameType type, const std::vector<std::uint8_t>& payload) {
    Writer w;
    w.u32(frameMagic);
    w.u8(type);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.u64(payload.size());
    w.raw(payload.data(), payload.size());
    // Taken before the trailer is added, so it covers the header and the payload only. Readers
    // must sum the same range.
    const std::uint32_t crc = crc32(w.bytes.data(), w.bytes.size());
    w.u32(crc);
    w.u32(endMagic);
    w.u64(payload.size());
    // `bytes` is a member of a local object, which a plain return would copy; the move hands the
    // buffer over.
    return std::move(w.bytes);
}

namespace {
// The head of a chain of the ReadFailures objects alive on this thread, linked by outer_. Each
// thread has its own, so readers on different threads do not see each other's errors.
thread_local ReadFailures* innermostFailures = nullptr;
} // namespace

// Puts itself in front of the enclosing object and keeps a pointer to it. The objects must
// therefore be destroyed on the same thread in the reverse order of their making, as local
// variables are.
ReadFailures::ReadFailures() : outer_(innermostFailures) {
    innermostFailures = this;
}

ReadFailures::~ReadFailures() {
    innermostFailures = outer_;
    // A failure noted in an inner scope is passed on to the enclosing one, unless that has an
    // earlier one of its own. Without this an outer caller would take an unreadable history for a
    // short or damaged one.
    if (first_ && outer_ && !outer_->first_) {
        outer_->first_ = first_;
    }
}

Status ReadFailures::failure(const std::string& path) const {
    // Without a noted failure the message falls back on the general input/output error.
    return Status::failure(FailureKind::Io, "Could not read the save history " + path + ": " +
                                                reason(first_.value_or(platform::Error::io())));
}

Status ReadFailures::refusal(const std::string& path) const {
    return Status::failure(FailureKind::Io,
                           failure(path).message() +
                               ". Nothing was changed, neither in the history nor in its data "
                               "file.");
}

// Keeps the first error only, since later ones often just follow from it. With no ReadFailures
// alive on the thread the error is dropped. A code of 0 is replaced by the general input/output
// error, so that what is kept names a failure.
void ReadFailures::note(platform::Error error) {
    if (innermostFailures && !innermostFailures->first_) {
        innermostFailures->first_ = error.code != 0 ? error : platform::Error::io();
    }
}

bool readExactly(FileHandle fd, std::int64_t offset, std::uint8_t* data, std::size_t length) {
    const std::int64_t got = fileIo().readFull(fd, data, length, offset);
    // Only a negative count is an error of the system and is noted. A short read, at the end of
    // the file, gives false without a note: callers take it as damage, not as a failing disk.
    if (got < 0) {
        ReadFailures::note(platform::lastError());
    }
    return got == std::int64_t(length);
}

// The size, or -1 when it can not be asked for. The callers here need no test of their own for -1:
// frameStartingAt finds no room for a frame in it, and readTail and walkFrames stop at sizes of
// zero or less.
std::int64_t fileSize(FileHandle fd) {
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd);
    if (!info) {
        ReadFailures::note(platform::lastError());
    }
    return info ? info->size : -1;
}

namespace {

// The large frames whose checksum this program has found sound: reading the same history again
// (its list shown again, Ctrl+Z on a screen, an undo) need not read gigabytes again. A frame
// counts as checked only in the same file, unchanged since (the time of its last change and its
// size are the same), at the same place with the same checksum; any write to the history, ours or
// another program's, has it checked again.
struct CheckedFrame {
    platform::FileId file;
    std::int64_t modifiedNs = 0;
    std::int64_t size = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint32_t crc = 0;
    // Compares all the fields, so a field added to the key is compared as well.
    bool operator==(const CheckedFrame&) const = default;
};
// Guards checkedFrames, which all threads share. The file is asked for its details before the lock
// is taken, so that a slow disk does not hold up other readers.
std::mutex checkedMutex;
std::vector<CheckedFrame> checkedFrames;

std::optional<CheckedFrame> checkedKey(FileHandle fd, const Frame& f) {
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd);
    if (!info) {
        // Without the file's details there is no key: alreadyChecked then says no, and
        // rememberChecked keeps nothing. The frame is simply read again.
        return std::nullopt;
    }
    return CheckedFrame{info->id, info->modifiedNs, info->size, f.start, f.end, f.crc};
}

bool alreadyChecked(FileHandle fd, const Frame& f) {
    const std::optional<CheckedFrame> key = checkedKey(fd, f);
    const std::lock_guard<std::mutex> lock(checkedMutex);
    return key &&
           std::find(checkedFrames.begin(), checkedFrames.end(), *key) != checkedFrames.end();
}

void rememberChecked(FileHandle fd, const Frame& f) {
    if (const std::optional<CheckedFrame> key = checkedKey(fd, f)) {
        const std::lock_guard<std::mutex> lock(checkedMutex);
        // At most 64 keys are kept, and the oldest goes first. Losing a key costs another reading
        // of that frame, nothing more.
        if (checkedFrames.size() >= 64) {
            checkedFrames.erase(checkedFrames.begin());
        }
        checkedFrames.push_back(*key);
    }
}

} // namespace

std::optional<Frame> frameEndingAt(FileHandle fd, std::int64_t end, bool framingOnly,
                                   std::uint64_t framingAbove) {
    // No frame is shorter than its header and trailer. The test also keeps the offset of the
    // trailer from going below zero.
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
    // The length comes from the file and is not to be trusted yet: it is held against the largest
    // payload before it is cast to a signed number, then against the room before `end`. With `end`
    // at 182 and 32 bytes of header and trailer, a length of 150 just fits and 151 is refused.
    if (magic != endMagic || length > largestPayload ||
        std::int64_t(length) > end - std::int64_t(headerSize + trailerSize)) {
        return std::nullopt;
    }
    // For a payload longer than `framingAbove` only the framing is checked. Such a frame comes
    // back without a payload, and its checksum is the one written in the trailer, not one that was
    // compared.
    framingOnly = framingOnly || length > framingAbove;
    Frame f;
    f.crc = crc;
    f.end = end;
    f.start = end - std::int64_t(headerSize + trailerSize + length);
    // The payload of a large frame is summed piece by piece and not kept, so `payload` stays empty
    // and readChange goes to the file for it. For a smaller one the header and the payload are
    // read together.
    f.large = !framingOnly && length > wholePayload;
    std::vector<std::uint8_t> bytes(framingOnly || f.large ? headerSize : headerSize + length);
    if (!readExactly(fd, f.start, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    // Before the checksum, which counts the state bytes as zero.
    f.state = takeState(bytes.data());
    Reader h{bytes.data(), headerSize};
    if (h.u32() != frameMagic) {
        return std::nullopt;
    }
    f.type = FrameType(h.u8());
    // Steps over the state bytes, which takeState has read already; the format byte comes next.
    h.at += 2;
    const std::uint8_t format = h.u8();
    // The header's length must agree with the trailer's, or the two belong to different frames.
    // Types above the known ones pass, so that frames of a newer version can be stepped over; an
    // unknown format does not, and only a change frame may have another format than WholeRecords.
    if (h.u64() != length || f.type < FileFrame || format > ChangedBytes ||
        (format != WholeRecords && f.type != ChangeFrame)) {
        return std::nullopt;
    }
    f.format = EntryFormat(format);
    // Only a change frame has a state; for the other types whatever the bytes say is ignored.
    if (f.type != ChangeFrame) {
        f.state = EntryState::Pending;
    }
    // The header has been read and tested by now, so f holds all that the key and the caller need;
    // only the summing of the payload is saved.
    if (f.large && alreadyChecked(fd, f)) {
        return f;
    }
    if (f.large) {
        // The sum starts with the header and is carried on through the pieces: crc32 takes the
        // value so far as its third argument and gives the same as one call over all the bytes.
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
        // Reached only when the sum agreed, so a damaged frame is read and refused again each
        // time.
        rememberChecked(fd, f);
    } else if (!framingOnly) {
        if (crc32(bytes.data(), bytes.size()) != crc) {
            return std::nullopt;
        }
        f.payload.assign(bytes.begin() + headerSize, bytes.end());
    }
    return f;
}

// Reads the header only to learn the length, then has frameEndingAt do the checking from the end
// that follows from it. With a start of 100 and a payload of 50 bytes the end is 100 + 32 + 50 =
// 182, from which frameEndingAt comes back to 100. `size` is the length of the file, and the frame
// must lie within it.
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

// Record numbers are stored as their 32 bits: 0xFFFFFFFF comes back as -1.
std::int32_t i32(std::uint32_t v) {
    return std::int32_t(v);
}

// Describes a change without reading its records: the payload holds a fixed head, the action's
// text, the record count, for ChangedBytes a second head, then the records and, for ChangedBytes,
// their index. Nothing is given when the parts do not add up to the payload's length. It also
// serves a frame whose framing alone was read, as the bytes then come from the file.
std::optional<StoredChange> readChange(FileHandle fd, const Frame& f, const std::string& dataPath) {
    const std::int64_t payloadAt = f.start + std::int64_t(headerSize);
    const std::uint64_t length = std::uint64_t(f.end - f.start) - headerSize - trailerSize;
    const bool inMemory = f.payload.size() == length && length > 0;
    // Hides the function of the same name, so that the reads below come from the payload when the
    // frame has it in memory and from the file otherwise. Both take offsets in the file.
    const auto readExactly = [&](FileHandle, std::int64_t offset, std::uint8_t* data,
                                 std::size_t n) {
        if (!inMemory) {
            return historyformat::readExactly(fd, offset, data, n);
        }
        const std::uint64_t from = std::uint64_t(offset - payloadAt);
        // Written as a subtraction after the test of `from`, so that no sum can wrap round.
        if (offset < payloadAt || from > length || n > length - from) {
            return false;
        }
        std::memcpy(data, f.payload.data() + from, n);
        return true;
    };
    // Id, time, kind, undone id, size before, size after and the length of the text: 45 bytes.
    // With the 4 bytes of the count a payload has at least 49.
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
    // Tested before the cast, since the kind later picks a record width and an element of the
    // table in fieldSpans.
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
    c.format = f.format;
    std::uint64_t headLength = fixed + text.size();
    if (c.format == ChangedBytes) {
        std::array<std::uint8_t, changedBytesHead> more{};
        if (length < headLength + more.size() ||
            !readExactly(fd, payloadAt + std::int64_t(headLength), more.data(), more.size())) {
            return std::nullopt;
        }
        Reader m{more.data(), more.size()};
        const std::uint8_t flags = m.u8();
        c.ascending = (flags & 1) != 0;
        c.recordsLength = m.u64();
        c.indexStep = m.u32();
        headLength += more.size();
        // The records and the index must fill the rest of the payload exactly. A step of zero is
        // refused before the index points are counted. 13 bytes are the length of a coded record
        // without runs, so a count of 10 needs at least 130 bytes; this keeps a wrong count from
        // sizing buffers later.
        if (c.indexStep == 0 || c.recordsLength > length - headLength ||
            (length - headLength - c.recordsLength) != c.indexPoints() * indexPointBytes ||
            c.recordsLength < std::uint64_t(c.count) * 13) {
            return std::nullopt;
        }
    } else {
        // Whole records have one fixed length, so their number gives the length of them all, and
        // it must match what is left.
        c.recordsLength = std::uint64_t(c.count) * c.recordBytes();
        if (c.recordsLength != length - headLength) {
            return std::nullopt;
        }
    }
    // From here on the place is an offset in the file, not in the payload; the readers of records
    // go by it and do not need the frame any more.
    c.recordsAt = payloadAt + std::int64_t(headLength);
    e.recordCount = c.count;
    e.checksum = f.crc;
    return c;
}

namespace {

// For each byte of a record of `kind`: the first and the last byte (one past it) of the field
// that shows it, or of the byte alone when no field does.
struct FieldSpans {
    std::vector<std::uint16_t> from;
    std::vector<std::uint16_t> to;
};

const FieldSpans& fieldSpans(RecordKind kind) {
    // Built once, on the first call, and only read after that. The kind's value is the index, so
    // the array must have an element for each kind.
    static const std::array<FieldSpans, 3> spans = [] {
        std::array<FieldSpans, 3> all;
        for (const RecordKind k : {RecordKind::Player, RecordKind::Team, RecordKind::Settings}) {
            FieldSpans& s = all[std::size_t(k)];
            const std::size_t width = recordWidth(k);
            s.from.resize(width);
            s.to.resize(width);
            std::vector<bool> taken(width, false);
            const std::span<const FieldSpec> fields =
                k == RecordKind::Settings ? std::span<const FieldSpec>() : fieldsOf(k);
            for (const FieldSpec& field : fields) {
                for (std::size_t i = field.offset;
                     i < std::size_t(field.offset) + field.width && i < width; ++i) {
                    // Where fields overlap, the first in the list keeps the byte. A field at
                    // offset 4 with a width of 2 gives bytes 4 and 5 both the span from 4 to 6, so
                    // a change in either one stores the whole field.
                    if (!taken[i]) {
                        taken[i] = true;
                        s.from[i] = field.offset;
                        s.to[i] = std::uint16_t(
                            std::min<std::size_t>(width, std::size_t(field.offset) + field.width));
                    }
                }
            }
            for (std::size_t i = 0; i < width; ++i) {
                if (!taken[i]) {
                    s.from[i] = std::uint16_t(i);
                    s.to[i] = std::uint16_t(i + 1);
                }
            }
        }
        return all;
    }();
    return spans[std::size_t(kind)];
}

void putU32(std::uint8_t* at, std::uint32_t v) {
    // The lowest byte goes first, whatever the machine's own order: 0x01020304 is written as 04 03
    // 02 01. getU32 reads it back the same way.
    for (int i = 0; i < 4; ++i) {
        at[i] = std::uint8_t(v >> (8 * i));
    }
}

void putU16(std::uint8_t* at, std::size_t v) {
    at[0] = std::uint8_t(v);
    at[1] = std::uint8_t(v >> 8);
}

std::uint32_t getU32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

std::size_t getU16(const std::uint8_t* at) {
    return std::size_t(at[0]) | std::size_t(at[1]) << 8;
}

// The first byte at or after `i` where the records differ, or `width`.
std::size_t nextDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t i,
                           std::size_t width) {
    // Equal stretches are passed eight bytes at a time; memcpy because the records need not be
    // aligned. The loop below then finds the exact byte in the block that differs, or goes through
    // the last bytes that make no full block.
    while (i + 8 <= width) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            break;
        }
        i += 8;
    }
    while (i < width && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Runs that fewer than this many bytes part are kept as one (two bytes twice cost what a run's
// offset and length cost).
constexpr std::size_t joinedGap = 3;
// The head of a record kept as runs: its number, the checksums of the old and the new record, and
// the count of runs. Each run then has a head of its own, two bytes of offset and two of length.
constexpr std::size_t deltaHead = 4 + 4 + 4 + 1;
constexpr std::size_t runHead = 4;

} // namespace

std::size_t codeRecord(RecordKind kind, std::int32_t number, const std::uint8_t* before,
                       const std::uint8_t* after, bool whole, std::uint8_t* out) {
    // Writes the record as its changed runs where that is shorter, otherwise whole, and gives the
    // length written. `out` must have room for largestCodedRecord bytes. The number must leave
    // wholeRecordBit clear, because that bit tells the two forms apart on reading.
    const std::size_t width = recordWidth(kind);
    const std::size_t wholeLength = largestCodedRecord(width);
    const auto wholeForm = [&] {
        putU32(out, std::uint32_t(number) | wholeRecordBit);
        std::memcpy(out + 4, before, width);
        std::memcpy(out + 4 + width, after, width);
        return wholeLength;
    };
    if (whole) {
        return wholeForm();
    }
    const FieldSpans& spans = fieldSpans(kind);
    // The count of runs is stored in one byte, hence 255; a record with more of them is kept
    // whole.
    std::array<std::pair<std::uint16_t, std::uint16_t>, 255> runs;
    std::size_t count = 0;
    std::size_t length = deltaHead;
    // Each turn makes one run, widened to whole fields. The inner loop joins a following
    // difference whose field starts less than 3 bytes after the run: with a run that ends at 10, a
    // field at 12 is joined and one at 13 starts a run of its own. So the runs come out ascending
    // and apart, as readCodedRecord demands.
    for (std::size_t i = nextDifference(before, after, 0, width); i < width;) {
        const std::size_t from = spans.from[i];
        std::size_t to = spans.to[i];
        // Taken on while the next difference lies within the gap that joins runs.
        for (std::size_t next = nextDifference(before, after, to, width);
             next < width && spans.from[next] < to + joinedGap;
             next = nextDifference(before, after, to, width)) {
            to = std::max<std::size_t>(to, spans.to[next]);
        }
        if (count == runs.size()) {
            return wholeForm();
        }
        runs[count++] = {std::uint16_t(from), std::uint16_t(to)};
        length += runHead + 2 * (to - from);
        // The run form is kept only while it is shorter. For a width of 100 the whole form takes 4
        // + 200 = 204 bytes, and a single run of two bytes takes 13 + 4 + 4 = 21. As nothing is
        // written before this is settled, `out` is not overrun.
        if (length >= wholeLength) {
            return wholeForm();
        }
        i = nextDifference(before, after, to, width);
    }
    putU32(out, std::uint32_t(number));
    // The checksums cover the whole records, not just the runs, so that a reader can tell whether
    // the bytes left out are still those of the data file (see workOut).
    putU32(out + 4, crc32(before, width));
    putU32(out + 8, crc32(after, width));
    out[12] = std::uint8_t(count);
    std::uint8_t* at = out + deltaHead;
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t from = runs[r].first;
        const std::size_t n = runs[r].second - from;
        putU16(at, from);
        putU16(at + 2, n);
        // The old bytes of the run, then the new ones; putRuns picks one of the two halves.
        std::memcpy(at + runHead, before + from, n);
        std::memcpy(at + runHead + n, after + from, n);
        at += runHead + 2 * n;
    }
    return std::size_t(at - out);
}

std::size_t readCodedRecord(const std::uint8_t* at, std::size_t available, std::size_t width,
                            CodedRecord& record) {
    // Gives the length of the record at `at`, or 0 if it is cut short or its runs are unsound. The
    // pointers put into `record` lead into the caller's bytes and last only as long as these.
    if (available < 4) {
        return 0;
    }
    const std::uint32_t head = getU32(at);
    record.number = std::int32_t(head & ~wholeRecordBit);
    record.whole = (head & wholeRecordBit) != 0;
    // A whole record has no runs and no checksums; crcBefore and crcAfter are left as they were
    // and mean nothing here.
    if (record.whole) {
        if (available < largestCodedRecord(width)) {
            return 0;
        }
        record.before = at + 4;
        record.after = at + 4 + width;
        record.runCount = 0;
        return largestCodedRecord(width);
    }
    if (available < deltaHead) {
        return 0;
    }
    record.crcBefore = getU32(at + 4);
    record.crcAfter = getU32(at + 8);
    record.runCount = at[12];
    record.runs = at + deltaHead;
    std::size_t length = deltaHead;
    std::size_t reached = 0;
    // `length` never passes `available`, so the subtractions below can not wrap. Each run must
    // have at least one byte, start no earlier than the one before it ended, and stay within the
    // width; putRuns copies without a test and relies on this.
    for (std::size_t r = 0; r < record.runCount; ++r) {
        if (available - length < runHead) {
            return 0;
        }
        const std::size_t from = getU16(at + length);
        const std::size_t n = getU16(at + length + 2);
        if (n == 0 || from < reached || from + n > width || available - length - runHead < 2 * n) {
            return 0;
        }
        reached = from + n;
        length += runHead + 2 * n;
    }
    return length;
}

// Lays the old or the new bytes of the runs over `bytes`, which must have the full width of the
// record. The record has to come from a successful readCodedRecord. The bytes between the runs
// stay as they are.
void putRuns(const CodedRecord& record, std::uint8_t* bytes, bool newBytes) {
    const std::uint8_t* at = record.runs;
    for (std::size_t r = 0; r < record.runCount; ++r) {
        const std::size_t from = getU16(at);
        const std::size_t n = getU16(at + 2);
        std::memcpy(bytes + from, at + runHead + (newBytes ? n : 0), n);
        at += runHead + 2 * n;
    }
}

namespace {

// Reads the index of a ChangedBytes entry (or gives the one it holds already).
Result<std::vector<std::pair<std::int32_t, std::uint64_t>>> readIndex(FileHandle fd,
                                                                      const StoredChange& c) {
    // An index that is held already is given without a read. findStoredRecord depends on this: it
    // describes a part of the entry, behind which no index of its own lies in the file.
    if (!c.index.empty() || c.count == 0) {
        return c.index;
    }
    const std::uint64_t points = c.indexPoints();
    std::vector<std::uint8_t> bytes(std::size_t(points * indexPointBytes));
    if (!readExactly(fd, c.recordsAt + std::int64_t(c.recordsLength), bytes.data(), bytes.size())) {
        return Status::failure(FailureKind::Io,
                               "Could not read the save history: " + reason(platform::lastError()));
    }
    std::vector<std::pair<std::int32_t, std::uint64_t>> index;
    index.reserve(std::size_t(points));
    Reader r{bytes.data(), bytes.size()};
    for (std::uint64_t i = 0; i < points; ++i) {
        const std::int32_t number = i32(r.u32());
        const std::uint64_t at = r.u64();
        // The offsets must rise and stay within the records. The lengths of the pieces are
        // differences between neighbouring points, which would wrap round if an offset went back.
        if (at >= c.recordsLength || (!index.empty() && at <= index.back().second)) {
            return Status::failure("The change #" + std::to_string(c.entry.id) +
                                   " in the save history has a damaged index.");
        }
        index.emplace_back(number, at);
    }
    return index;
}

Status unsoundRecords(const StoredChange& c) {
    return Status::failure("The change #" + std::to_string(c.entry.id) +
                           " in the save history can not be read: its records are damaged.");
}

// Works the record kept as its runs out from `base` (zeros without one) into `bytes`: its old
// bytes, then its new ones. Whether it is stale (see forEachStored).
Result<bool> workOut(const CodedRecord& r, const RecordBase& base, std::size_t width,
                     std::uint8_t* bytes) {
    std::uint8_t* before = bytes;
    std::uint8_t* after = bytes + width;
    if (base) {
        const Result<std::span<const std::uint8_t>> now = base(r.number);
        if (!now) {
            return now.error();
        }
        // The span given by `base` must hold at least `width` bytes.
        std::memcpy(before, now->data(), width);
    } else {
        std::memset(before, 0, width);
    }
    // Both sides start from the same bytes and differ only in the runs. With a record that now
    // reads 1 2 3 and a run at offset 1 from 5 to 6, the old side becomes 1 5 3 and the new one 1
    // 6 3.
    std::memcpy(after, before, width);
    putRuns(r, before, false);
    putRuns(r, after, true);
    // A checksum that does not match means that bytes outside the runs have changed in the data
    // file since, so the record worked out is not the one that was saved. Without a base that can
    // not be known, and the record counts as stale.
    return !base || crc32(before, width) != r.crcBefore || crc32(after, width) != r.crcAfter;
}

// Works the records of a piece of a ChangedBytes entry out and hands them on: `bytes` holds
// `count` coded records (all of them whole, or with a base). Backwards, they are handed from the
// last.
class CodedPiece {
public:
    // Only references are kept: the change and the base must outlive this object.
    CodedPiece(const StoredChange& c, const RecordBase& base) : c_(c), base_(base) {}

    Status hand(const std::uint8_t* bytes, std::size_t length, std::size_t count, bool backwards,
                const RecordTurn& each) {
        const std::size_t width = c_.width;
        // The records are taken apart in one pass and worked out in a second. The first counts
        // those kept as runs, so that worked_ gets its full size before views point into it;
        // growing it later could move the bytes under them.
        coded_.resize(count);
        std::size_t at = 0;
        std::size_t worked = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = readCodedRecord(bytes + at, length - at, width, coded_[k]);
            if (n == 0) {
                return unsoundRecords(c_);
            }
            worked += coded_[k].whole ? 0 : 1;
            at += n;
        }
        // The count and the length come from different places, the index step and the offsets; if
        // they disagree, the index or the records are damaged.
        if (at != length) {
            return unsoundRecords(c_);
        }
        worked_.resize(2 * worked * width);
        views_.clear();
        views_.reserve(count);
        std::size_t w = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t k = backwards ? count - 1 - j : j;
            const CodedRecord& r = coded_[k];
            if (r.whole) {
                views_.push_back({r.number, r.before, r.after, false});
                continue;
            }
            std::uint8_t* before = worked_.data() + 2 * w * width;
            ++w;
            const Result<bool> stale = workOut(r, base_, width, before);
            if (!stale) {
                return stale.error();
            }
            views_.push_back({r.number, before, before + width, *stale});
        }
        // The views lead into `bytes` and worked_, which the next piece overwrites. `each` must
        // copy what it wants to keep.
        return each(views_);
    }

private:
    const StoredChange& c_;
    const RecordBase& base_;
    std::vector<CodedRecord> coded_;
    std::vector<std::uint8_t> worked_;
    std::vector<RecordView> views_;
};

Status forEachCoded(FileHandle fd, const StoredChange& c, bool backwards, const RecordTurn& each,
                    const RecordBase& base) {
    Result<std::vector<std::pair<std::int32_t, std::uint64_t>>> index = readIndex(fd, c);
    if (!index) {
        return index.error();
    }
    // The pieces are runs of index points of about pieceBytes, read whole, whose records worked
    // out take about as much.
    const std::size_t points = index->size();
    // The point after the last one is the end of the records, so that the last piece needs no case
    // of its own.
    const auto pointAt = [&](std::size_t p) {
        return p < points ? (*index)[p].second : c.recordsLength;
    };
    // The last point may stand for fewer records than the step: with 250 records and a step of 100
    // the points begin at records 0, 100 and 200, and the end is 250, not 300.
    const auto recordsFrom = [&](std::size_t p) {
        return std::min<std::size_t>(std::size_t(c.count), p * c.indexStep);
    };
    std::vector<std::size_t> starts; // the first point of each piece
    for (std::size_t p = 0; p < points;) {
        starts.push_back(p);
        // A piece has at least one index point, even if that alone is longer than pieceBytes;
        // otherwise the outer loop would not move on. More points are taken on while both the
        // coded length and twice the width for each record stay within the limit.
        std::size_t q = p + 1;
        while (q < points && pointAt(q + 1) - pointAt(p) <= pieceBytes &&
               (q + 1 - p) * c.indexStep * 2 * c.width <= pieceBytes) {
            ++q;
        }
        p = q;
    }
    CodedPiece piece(c, base);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Records can only be found from an index point onwards, since their lengths differ.
        // Backwards, the pieces are therefore read from the last to the first, and CodedPiece
        // turns the order round within each.
        const std::size_t s = backwards ? starts.size() - 1 - i : i;
        const std::size_t first = starts[s];
        const std::size_t last = s + 1 < starts.size() ? starts[s + 1] : points;
        const std::uint64_t from = pointAt(first);
        const std::uint64_t to = pointAt(last);
        bytes.resize(std::size_t(to - from));
        if (!readExactly(fd, c.recordsAt + std::int64_t(from), bytes.data(), bytes.size())) {
            return Status::failure(FailureKind::Io, "Could not read the save history: " +
                                                        reason(platform::lastError()));
        }
        const std::size_t count = recordsFrom(last) - recordsFrom(first);
        if (Status status = piece.hand(bytes.data(), bytes.size(), count, backwards, each);
            !status) {
            return status;
        }
    }
    return Status::success();
}

} // namespace

CodedReader::CodedReader(FileHandle fd, const StoredChange& c, RecordBase base)
    : fd_(fd), c_(c), base_(std::move(base)), worked_(2 * c.width) {}

Result<bool> CodedReader::next(RecordView& record) {
    // Gives true with a record, false after the last one, and an error for a failed read or
    // damaged records. The pointers in `record` lead into buffers that the next call may move or
    // overwrite, so they are good until then only.
    if (handed_ == c_.count) {
        return false;
    }
    const std::size_t width = c_.width;
    // At least one whole record is in the buffer, unless the entry ends before.
    if (buffer_.size() - at_ < largestCodedRecord(width) && readTo_ < c_.recordsLength) {
        // What is left of the last record is moved to the front and the next bytes go behind it,
        // so that a record cut by the end of a piece is read in one stretch. There is one read for
        // each call, which is enough as long as pieceBytes is no smaller than the largest coded
        // record.
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(at_));
        at_ = 0;
        const std::size_t n =
            std::size_t(std::min<std::uint64_t>(c_.recordsLength - readTo_, pieceBytes));
        const std::size_t kept = buffer_.size();
        buffer_.resize(kept + n);
        if (!readExactly(fd_, c_.recordsAt + std::int64_t(readTo_), buffer_.data() + kept, n)) {
            return Status::failure(FailureKind::Io, "Could not read the save history: " +
                                                        reason(platform::lastError()));
        }
        readTo_ += n;
    }
    CodedRecord coded;
    const std::size_t n = readCodedRecord(buffer_.data() + at_, buffer_.size() - at_, width, coded);
    if (n == 0) {
        return unsoundRecords(c_);
    }
    at_ += n;
    ++handed_;
    if (coded.whole) {
        record = {coded.number, coded.before, coded.after, false};
        return true;
    }
    const Result<bool> stale = workOut(coded, base_, width, worked_.data());
    if (!stale) {
        return stale.error();
    }
    record = {coded.number, worked_.data(), worked_.data() + width, *stale};
    return true;
}

Status forEachStored(FileHandle fd, const StoredChange& c, bool backwards, const RecordTurn& each,
                     const RecordBase& base) {
    if (c.format == ChangedBytes) {
        return forEachCoded(fd, c, backwards, each, base);
    }
    const std::size_t recordBytes = c.recordBytes();
    // At least one record for each piece, or an entry with very wide records would never advance.
    const std::size_t perPiece = std::max<std::size_t>(1, pieceBytes / recordBytes);
    std::vector<std::uint8_t> piece;
    std::vector<RecordView> views;
    for (std::size_t done = 0; done < c.count;) {
        const std::size_t n = std::min<std::size_t>(perPiece, c.count - done);
        // Backwards, the pieces are counted from the end: 10 records at 4 a piece start at 6, 2
        // and 0, and the last of them has 2 records. Within a piece the views are put in reverse
        // order too.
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
        // A failure from `each` ends the reading and is handed back as it is. loadEntry uses this
        // to stop early.
        if (Status status = each(views); !status) {
            return status;
        }
        done += n;
    }
    return Status::success();
}

Result<HistoryEntry> loadEntry(FileHandle fd, const StoredChange& c, std::size_t most,
                               const RecordBase& base) {
    HistoryEntry e = c.entry;
    // Of a large entry only the records kept are read (and so only their numbers are listed).
    const bool large = c.payloadLength > wholePayload;
    StoredChange read = c;
    if (large && c.format == WholeRecords) {
        // Whole records have a fixed length, so a smaller count simply reads less. For
        // ChangedBytes the count must keep matching the index and the length, and the reading is
        // stopped through `enough` instead.
        read.count = std::uint32_t(std::min<std::size_t>(most, c.count));
    }
    e.records.reserve(std::min<std::size_t>(most, read.count));
    e.numbers.reserve(large ? std::min<std::size_t>(most, read.count) : read.count);
    // The data file is read for the records kept only.
    std::size_t asked = 0;
    const std::vector<std::uint8_t> zeros(c.width);
    // A piece is worked out in full before its records are handed on, so `base` would be asked for
    // records that are then dropped. Reading forwards, the ones kept are among the first `most`
    // asked for; the rest get zeros of the right width. An empty base stays empty, so that workOut
    // still sees that there is none.
    const RecordBase kept = !base ? base : [&](std::int32_t number) {
        return asked++ < most ? base(number)
                              : Result<std::span<const std::uint8_t>>(std::span(zeros));
    };
    const Status enough = Status::failure(FailureKind::Cancelled, "enough");
    const Status status = forEachStored(
        fd, read, false,
        [&](std::span<const RecordView> records) {
            for (const RecordView& r : records) {
                if (large && e.records.size() >= most) {
                    return enough;
                }
                // For an entry that is not large, the numbers of all its records are listed,
                // although the bytes of only the first `most` are kept.
                e.numbers.push_back(r.number);
                if (e.records.size() < most) {
                    e.records.push_back({r.number,
                                         std::vector<std::uint8_t>(r.before, r.before + c.width),
                                         std::vector<std::uint8_t>(r.after, r.after + c.width)});
                }
            }
            return Status::success();
        },
        kept);
    // The stop that was asked for comes back as a failure and is no error here. It is told from a
    // real one by its message, and only where enough records were kept.
    if (!status && !(large && e.records.size() >= most && status.message() == enough.message())) {
        return status;
    }
    return e;
}

std::optional<FoundRecord> findStoredRecord(FileHandle fd, const StoredChange& c,
                                            std::int32_t number, const RecordBase& base) {
    // Both ways of searching need the records in ascending order of their numbers; the caller has
    // to see to that. No answer can mean that the record is not there or that it could not be
    // read.
    if (c.format == ChangedBytes) {
        // The last index point at or before the number, and the records from there to the next.
        const auto index = readIndex(fd, c);
        if (!index || index->empty()) {
            return std::nullopt;
        }
        const auto after =
            std::upper_bound(index->begin(), index->end(), number,
                             [](std::int32_t n, const auto& point) { return n < point.first; });
        // The number lies before the first point, so the entry does not have it.
        if (after == index->begin()) {
            return std::nullopt;
        }
        // With points at numbers 0, 500 and 1000 a search for 700 finds 1000 as the first one
        // above it, and the point before that, 500, is where the record must lie.
        const std::size_t p = std::size_t(after - index->begin()) - 1;
        // A copy that describes just the records of this point, as if they were an entry of their
        // own: the place, the length and the count are cut down, the last for a final point that
        // has fewer than indexStep records.
        StoredChange part = c;
        part.recordsAt = c.recordsAt + std::int64_t((*index)[p].second);
        const std::uint64_t to = p + 1 < index->size() ? (*index)[p + 1].second : c.recordsLength;
        part.recordsLength = to - (*index)[p].second;
        part.count = std::uint32_t(
            std::min<std::uint64_t>(c.indexStep, std::uint64_t(c.count) - p * c.indexStep));
        // One point at offset 0, because recordsAt has moved already. It must not be empty, or
        // readIndex would take the bytes behind this part for an index.
        part.index = {{(*index)[p].first, 0}};
        const std::vector<std::uint8_t> zeros(c.width);
        std::optional<FoundRecord> found;
        (void)forEachStored(
            fd, part, false,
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
            // Only the record looked for is read from the data file.
            base ? RecordBase([&](std::int32_t n) {
                return n == number ? base(n)
                                   : Result<std::span<const std::uint8_t>>(std::span(zeros));
            })
                 : base);
        return found;
    }
    const std::size_t recordBytes = c.recordBytes();
    std::size_t low = 0;
    std::size_t high = c.count;
    std::vector<std::uint8_t> record(recordBytes);
    // Halves the range with one read a step, so a million records take about 20. The records from
    // `low` up to but not including `high` are those that may still match.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (!readExactly(fd, c.recordsAt + std::int64_t(middle * recordBytes), record.data(),
                         record.size())) {
            return std::nullopt;
        }
        Reader r{record.data(), 4};
        const std::int32_t found = std::int32_t(r.u32());
        if (found == number) {
            return FoundRecord{
                std::vector<std::uint8_t>(record.begin() + 4,
                                          record.begin() + 4 + std::ptrdiff_t(c.width)),
                std::vector<std::uint8_t>(record.begin() + 4 + std::ptrdiff_t(c.width),
                                          record.end()),
                false};
        }
        if (found < number) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return std::nullopt;
}

std::optional<Mark> parseMark(const std::vector<std::uint8_t>& payload) {
    Reader r{payload.data(), payload.size()};
    Mark m;
    m.id = r.u64();
    const std::uint8_t state = r.u8();
    // The reads are judged together at the end. The payload must be used up exactly, and the state
    // must be a known one before it is cast.
    if (!r.ok || r.at != payload.size() || state > std::uint8_t(EntryState::LeftAsFound)) {
        return std::nullopt;
    }
    m.state = EntryState(state);
    return m;
}

std::vector<std::uint8_t> markPayload(std::uint64_t id, EntryState state) {
    Writer w;
    // The id goes first, as in a change, so that frameId can read it from either type.
    w.u64(id);
    w.u8(std::uint8_t(state));
    return std::move(w.bytes);
}

std::vector<std::uint8_t> restorePayload(const RestorePoint& point) {
    Writer w;
    // Must stay in the order in which parseRestore reads. afterId comes first because frameId
    // reads the first eight bytes of a payload, and readTail compares them with the id of the
    // change that follows.
    w.u64(point.afterId);
    w.u64(std::uint64_t(point.timeMs));
    w.u64(point.token);
    w.text(point.name);
    return std::move(w.bytes);
}

std::optional<RestorePoint> parseRestore(const std::vector<std::uint8_t>& payload) {
    Reader r{payload.data(), payload.size()};
    RestorePoint point;
    point.afterId = r.u64();
    point.timeMs = std::int64_t(r.u64());
    point.token = r.u64();
    point.name = r.text();
    if (!r.ok || r.at != payload.size()) {
        return std::nullopt;
    }
    return point;
}

std::vector<std::uint8_t> filePayload(const std::string& dataPath, std::uint32_t version) {
    Writer w;
    w.u32(version);
    w.text(dataPath);
    return std::move(w.bytes);
}

std::optional<FileHead> parseFile(const std::vector<std::uint8_t>& payload) {
    Reader r{payload.data(), payload.size()};
    FileHead head;
    head.version = r.u32();
    // The version is judged before anything else is read, since an unknown one may lay out the
    // rest differently. Unlike the other payloads, this one may have more bytes after the path.
    if (head.version != formatVersion && head.version != changedBytesVersion &&
        head.version != wholeRecordsVersion) {
        return std::nullopt;
    }
    head.dataPath = r.text();
    if (!r.ok) {
        return std::nullopt;
    }
    return head;
}

std::optional<std::uint64_t> frameId(FileHandle fd, const Frame& framing) {
    // The id is read from the file, not from the payload, so this also works for a frame whose
    // framing alone was read. Of a restore point it gives the afterId.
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

namespace {

// The next place at or after `from` where a sound frame starts, or -1.
std::int64_t nextSoundFrame(FileHandle fd, std::int64_t from, std::int64_t size) {
    constexpr std::size_t chunk = 1 << 16;
    std::vector<std::uint8_t> buffer(chunk + 3);
    for (std::int64_t at = from; at + std::int64_t(headerSize + trailerSize) <= size;) {
        // At least a header and a trailer are left here, so `n` is well above 3 and each turn
        // moves on.
        const std::size_t n = std::size_t(std::min<std::int64_t>(size - at, std::int64_t(chunk)));
        if (!readExactly(fd, at, buffer.data(), n)) {
            return -1;
        }
        for (std::size_t i = 0; i + 4 <= n; ++i) {
            Reader r{buffer.data() + i, 4};
            // The magic can turn up by chance within a payload, so a place counts only if a whole
            // frame with a matching checksum starts there.
            if (r.u32() == frameMagic && frameStartingAt(fd, at + std::int64_t(i), size)) {
                return at + std::int64_t(i);
            }
        }
        // Steps back 3 bytes, so that a magic across the border of two pieces is found: one that
        // starts at byte 65534 of a piece of 65536 is at byte 1 of the next, which starts at
        // 65533.
        at += std::int64_t(n > 3 ? n - 3 : n);
    }
    return -1;
}

} // namespace

Scan scanForward(FileHandle fd, const std::string& historyPath) {
    Scan scan;
    const std::int64_t size = fileSize(fd);
    const auto first = frameStartingAt(fd, 0, size);
    // Without a sound file frame at the very start nothing in the file is taken, and the scan
    // stays empty.
    if (!first || first->type != FileFrame) {
        return scan;
    }
    scan.frames.push_back({0, first->end, FileFrame});
    scan.validEnd = first->end;
    std::int64_t at = first->end;
    while (at < size) {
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
        // Moved on before the frame is judged, so that the frames skipped below by `continue` are
        // left behind.
        at = f->end;
        const std::optional<std::uint64_t> changeId =
            f->type == ChangeFrame ? frameId(fd, *f) : std::nullopt;
        const std::uint64_t id = changeId.value_or(0);
        if (changeId) {
            // The ids must rise through the file. A frame with an older id is sound in itself but
            // repeated, and taking it would undo or list the same change twice.
            if (id <= scan.lastId) {
                scan.warnings.push_back("An entry of the save history " + historyPath +
                                        " that repeats an older change (#" + std::to_string(id) +
                                        ", bytes " + std::to_string(f->start) +
                                        " and on) was skipped.");
                continue;
            }
            scan.lastId = id;
            scan.frames.push_back({f->start, f->end, ChangeFrame, f->state});
            scan.validEnd = f->end;
            // The frame is moved from here, so its place and state are put into the scan first.
            // validEnd follows the last frame taken, not the last one read.
            scan.lastChange = std::move(*f);
            scan.lastChangeMarked = false;
        } else if (f->type == MarkFrame) {
            // A mark follows its change right away, or the file frame of a history that was
            // cleared; anywhere else it is a copy.
            const auto mark = parseMark(f->payload);
            // There is at least the file frame. The reference must not be used after the push_back
            // below, which may move the elements.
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
            // A mark after the file frame carries the last id of the changes that were cleared.
            // Keeping it lets the ids go on from there.
            scan.lastId = std::max(scan.lastId, mark->id);
            scan.frames.push_back({f->start, f->end, MarkFrame, EntryState::Pending});
            scan.validEnd = f->end;
        } else if (f->type != FileFrame) {
            // A restore point, or a frame of a newer version: sound, and nothing to act on.
            scan.frames.push_back({f->start, f->end, f->type, EntryState::Pending});
            scan.validEnd = f->end;
        }
    }
    return scan;
}

Tail readTail(FileHandle fd, const std::string& historyPath) {
    Tail tail;
    const std::int64_t size = fileSize(fd);
    if (size <= 0) {
        return tail;
    }
    // The quick way: if the last frames are sound and in order, the end of the file is known
    // without reading all of it. Whatever does not fit leads to the full scan below.
    std::optional<Frame> last = frameEndingAt(fd, size);
    // Restore points (and frames of a newer version) at the end say nothing of the changes: the
    // frames before them do.
    for (int steps = 0; last && last->type > MarkFrame && steps < 256; ++steps) {
        last = frameEndingAt(fd, last->start);
    }
    if (last && last->type > MarkFrame) {
        last.reset();
    }
    if (last) {
        if (last->type == FileFrame && last->start == 0) {
            tail.validEnd = size;
            return tail;
        }
        // The last frame follows in order: a change comes after the file frame or after frames
        // with lower ids; a mark comes right after its change, or after the file frame (a history
        // that was cleared).
        const auto id = frameId(fd, *last);
        // The frame before is checked by its framing only, which is enough for its type and id and
        // saves reading its payload, which may be very large.
        const auto framingBefore = [&](const Frame& f) {
            return f.start > 0 ? frameEndingAt(fd, f.start, true) : std::nullopt;
        };
        // True if `before` may stand ahead of a change with the id `after`: it is the file frame
        // at the start of the file, or its id is lower. With 7 before 8 the order holds; with 8
        // before 8 the later one is a copy.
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
            // A mark after a change must have that change's id, and the change must itself be in
            // order. `id` is set here, so two ids that could not be read do not pass as equal.
            inOrder = before->type == FileFrame
                          ? before->start == 0
                          : before->type == ChangeFrame && frameId(fd, *before) == id &&
                                follows(framingBefore(*before), *id);
        }
        // A change that has its mark is settled, so nothing is given as pending.
        if (inOrder && last->type == MarkFrame) {
            tail.validEnd = size;
            tail.lastId = *id;
            return tail;
        }
        if (inOrder && last->type == ChangeFrame) {
            tail.validEnd = size;
            tail.lastId = *id;
            // A change at the end that is still Pending and has no mark is handed to the caller,
            // with its payload unless it is large.
            if (last->state == EntryState::Pending) {
                tail.pending = std::move(*last);
            }
            return tail;
        }
    }
    Scan scan = scanForward(fd, historyPath);
    tail.validEnd = scan.validEnd;
    // Bytes after the last frame taken, such as a frame cut off while it was written.
    tail.damaged = scan.validEnd < size;
    tail.lastId = scan.lastId;
    tail.warnings = std::move(scan.warnings);
    // The same rule as on the quick way: only the last change can be pending, and only without a
    // mark.
    if (scan.lastChange && !scan.lastChangeMarked &&
        scan.lastChange->state == EntryState::Pending) {
        tail.pending = std::move(scan.lastChange);
    }
    return tail;
}

Status walkFrames(FileHandle fd, const std::string& historyPath, std::vector<std::string>& warnings,
                  std::uint64_t framingAbove, const std::function<bool(const Frame&)>& each) {
    // Gathers the read errors of all the calls below. Those give nothing for a frame both when it
    // is damaged and when the disk fails, and this tells the two apart.
    ReadFailures failures;
    const std::int64_t size = fileSize(fd);
    if (size <= 0) {
        return failures ? failures.failure(historyPath) : Status::success();
    }
    Tail tail = readTail(fd, historyPath);
    std::move(tail.warnings.begin(), tail.warnings.end(), std::back_inserter(warnings));
    std::int64_t end = tail.validEnd;
    std::optional<Scan> scan;
    std::size_t spanIndex = 0;
    while (end > 0 && !failures) {
        std::optional<Frame> f;
        if (!scan) {
            f = frameEndingAt(fd, end, framingAbove == 0, framingAbove);
            // The chain of frames is broken here by damage, not by a failing read. The scan finds
            // the sound frames on the far side, and from then on the walk goes by its list.
            if (!f && !failures) {
                scan = scanForward(fd, historyPath);
                std::move(scan->warnings.begin(), scan->warnings.end(),
                          std::back_inserter(warnings));
                // The frames from `end` on were handed out already. With frames that end at 100,
                // 200 and 300 and `end` at 250, the index is 2, and the next one taken is the one
                // that ends at 200.
                spanIndex =
                    std::size_t(std::partition_point(scan->frames.begin(), scan->frames.end(),
                                                     [&](const Span& s) { return s.end <= end; }) -
                                scan->frames.begin());
            }
        }
        if (scan) {
            if (spanIndex == 0) {
                break;
            }
            f = frameEndingAt(fd, scan->frames[--spanIndex].end, framingAbove == 0, framingAbove);
        }
        // The file frame ends the walk and is not handed to `each`.
        if (!f || f->type == FileFrame) {
            break;
        }
        end = f->start;
        if (!each(*f)) {
            break;
        }
    }
    // Frames may have been handed out before the failure, so the caller must not take what it has
    // gathered as complete.
    if (failures) {
        return failures.failure(historyPath);
    }
    return Status::success();
}

namespace {

// The entries that the history reads whole to net their records when they are not in ascending
// order; larger ones are written only in ascending order (WriteSource).
constexpr std::uint64_t largestUnorderedPayload = std::uint64_t(256) << 20;

} // namespace

Status forEachNet(FileHandle fd, const StoredChange& c, const std::function<void()>& reset,
                  const RecordTurn& each, const RecordBase& base) {
    const RecordKind kind = c.entry.kind;
    const std::int64_t sizeAfter = c.entry.sizeAfter;
    const std::size_t width = c.width;
    // One below the smallest number, in 64 bits, so that even a first record numbered INT32_MIN
    // counts as ascending.
    std::int64_t last = std::int64_t(INT32_MIN) - 1;
    bool ordered = true;
    std::vector<std::uint8_t> cut(width);
    std::vector<RecordView> views;
    const Status streamed = forEachStored(
        fd, c, false,
        [&](std::span<const RecordView> records) {
            views.clear();
            // The whole piece is tested before any of it is handed on. An equal number counts as
            // out of order too, since each record must be handed on once.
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
                    // Only the bytes within the new length are kept, the rest are zeros: with a
                    // length of 25 and a record of 10 bytes at offset 20, 5 bytes are copied and 5
                    // stay zero. A record wholly past the end is all zeros.
                    std::copy(r.after, r.after + (sizeAfter - offset), cut.begin());
                }
                views.push_back({r.number, r.before, cut.data(), r.stale});
                // Handed on at once with the views before it, because the next record that is cut
                // would overwrite `cut`.
                if (Status status = each(views); !status) {
                    return status;
                }
                views.clear();
            }
            return views.empty() ? Status::success() : each(views);
        },
        base);
    // In order, the stream's own result stands, with any failure to read or from `each`. Otherwise
    // the failure was only the stop made above.
    if (ordered) {
        return streamed;
    }
    if (c.payloadLength > largestUnorderedPayload) {
        return Status::failure("The change #" + std::to_string(c.entry.id) +
                               " in the save history has its records out of order.");
    }
    // Earlier pieces may have gone to `each` before the disorder showed, so the caller has to drop
    // them before all is handed on anew.
    reset();
    std::map<std::int32_t, NetRecord> net;
    const Status read = forEachStored(fd, c, false, [&](std::span<const RecordView> records) {
        for (const RecordView& r : records) {
            // Records out of order are kept whole (only an ascending entry keeps runs alone).
            if (r.stale) {
                return unsoundRecords(c);
            }
            // The first record of a number gives the old bytes and the last one the new: 7 going
            // from A to B and later from B to C nets to A to C. The map also puts the numbers in
            // ascending order.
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
        // The pointers stay good, since the map no longer changes. All the records go to `each` in
        // one call.
        views.push_back({number, record.before.data(), record.after.data()});
    }
    return each(views);
}

Status appendFrame(FileHandle fd, std::int64_t at, const std::vector<std::uint8_t>& bytes,
                   bool sync, const std::string& path) {
    const std::int64_t n = fileIo().pwrite(fd, bytes.data(), bytes.size(), at);
    // Asked for at once, before another call can replace it; it has a meaning only if the write
    // failed.
    platform::Error error = platform::lastError();
    if (n == std::int64_t(bytes.size()) && (!sync || fileIo().fdatasync(fd) == 0)) {
        return Status::success();
    }
    // The write was complete, so it was the sync that failed, and its error is the one to tell. A
    // write that came up short without an error is reported as a full disk.
    if (n == std::int64_t(bytes.size())) {
        error = platform::lastError();
    } else if (n >= 0) {
        error = platform::Error::noSpace();
    }
    (void)fileIo().ftruncate(fd, at);
    return Status::failure("Could not write the save history " + path + ": " + reason(error));
}

} // namespace historyformat

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMARO_CRC_FOLDING 1

// Lets these functions alone use the instructions, while the rest of the program is built for any
// x86-64 processor. They must not be called unless canFold says yes.
#define VELMARO_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

VELMARO_FOLDING_TARGET inline __m128i load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// a * k (both halves) + next
VELMARO_FOLDING_TARGET inline __m128i fold(__m128i a, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

// The CRC of whole 16-byte blocks (at least four) by carry-less multiplication, folding four
// 128-bit lanes at a time: the method of Intel's paper "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", with its constants for the reflected CRC-32
// polynomial. `crc` and the answer are the running value before the final inversion.
VELMARO_FOLDING_TARGET std::uint32_t crc32Folding(const std::uint8_t* data, std::size_t length,
                                                  std::uint32_t crc) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    // The running value goes into the first four bytes, which is how the sum of earlier data is
    // carried on.
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    length -= 64;
    for (; length >= 64; data += 64, length -= 64) {
        x1 = fold(x1, k1k2, load(data));
        x2 = fold(x2, k1k2, load(data + 16));
        x3 = fold(x3, k1k2, load(data + 32));
        x4 = fold(x4, k1k2, load(data + 48));
    }
    // The four lanes become one. Each stands 16 bytes before the next, so the constants change to
    // those that the loop for single blocks uses.
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    for (; length >= 16; data += 16, length -= 16) {
        x1 = fold(x1, k3k4, load(data));
    }
    // 128 bits to 64, to 32, then Barrett's reduction.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
    __m128i x2r = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    x2r = _mm_clmulepi64_si128(_mm_and_si128(x2r, low32), poly, 0x00);
    return std::uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2r), 1));
}

bool canFold() {
    static const bool can = [] {
        // Needed before the processor is asked, as this may run before the program's own start-up
        // has done it.
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return can;
}
#endif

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
                // Table k gives the effect of a byte that is followed by k more bytes, made from
                // the table before it by one further step with a zero byte.
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
            }
        }
        return t;
    }();
    // Inverted here and again at the end. The two cancel between calls, so a result can be passed
    // in as `crc` to go on with the next bytes; with no bytes the value comes back unchanged.
    crc = ~crc;
#ifdef VELMARO_CRC_FOLDING
    if (length >= 64 && canFold()) {
        // Folding takes whole blocks of 16 only: of 100 bytes it does 96, and the loops below do
        // the last 4.
        const std::size_t blocks = length & ~std::size_t(15);
        crc = crc32Folding(data, blocks, crc);
        data += blocks;
        length -= blocks;
    }
#endif
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint32_t low =
            crc ^ (std::uint32_t(data[i]) | std::uint32_t(data[i + 1]) << 8 |
                   std::uint32_t(data[i + 2]) << 16 | std::uint32_t(data[i + 3]) << 24);
        // The first of the eight bytes has seven after it and so uses table 7; the last has none
        // and uses table 0.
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
    // The highest bit stands for x^0 and each lower one for the next power. `b` is multiplied by x
    // each turn and added where `a` has the bit set. `a` must not be zero, since the loop ends
    // only at its lowest set bit; crc32Combine passes powers of x, which are never zero here.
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
    // Each turn squares `power`, and the set bits of n pick the factors: a second part of 3 bytes
    // gives n = 24, which is x^8 times x^16.
    for (std::uint64_t n = secondLength * 8; n != 0; n >>= 1) {
        if (n & 1) {
            factor = multiplyModulo(power, factor);
        }
        power = multiplyModulo(power, power);
    }
    // Gives the checksum of both parts in a row from their two checksums, without their bytes: the
    // first is moved on past the length of the second, then the second is added. With an empty
    // second part the factor is x^0 and the first comes back unchanged.
    return multiplyModulo(factor, first) ^ second;
}

} // namespace velmaro
