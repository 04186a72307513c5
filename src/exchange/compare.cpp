/*
 * Compares two files of fixed-width records and reports which records differ and in which shown
 * fields. compareFiles takes both sizes once, compares the headers, then walks both files side by
 * side in blocks that readBlock fills. Records whose bytes differ go through differingFields and
 * sameShownValue, which judge by the value a user would see, so a difference in unshown bytes is
 * only counted. Listed records carry a field mask, which shownValues later turns into texts for
 * one record. ReadOnlySource supplies sizes and bytes from a file on disk.
 */
#include "exchange/compare.h"

#include "records/fieldrules.h"
#include "records/numbers.h"

#include <algorithm>
#include <cstring>

namespace velmaro::exchange {

namespace {

// About 1 MiB of whole records per read.
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// The division rounds down, so a block never exceeds kBlockBytes. The result must not be zero,
// because compareFiles steps through the files by it.
std::size_t blockRecords(RecordKind kind) {
    return kBlockBytes / recordWidth(kind);
}

// The bytes of a text before its first NUL (every byte of the field when it has none).
std::size_t textLength(const std::uint8_t* bytes, std::size_t width) {
    const void* nul = std::memchr(bytes, 0, width);
    return nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - bytes) : width;
}

// Every byte from 2 to 255 is the same third state: 2 and 7 count as equal, 1 and 2 do not.
std::uint8_t flagState(std::uint8_t byte) {
    return byte < 2 ? byte : 2;
}

// Reads whole blocks of records; the last block of a file may be shorter, and what lies past the
// file's whole records is zero.
Status readBlock(const RecordSource& source, RecordKind kind, std::int64_t first, std::size_t count,
                 std::int64_t whole, std::vector<std::uint8_t>& block) {
    const std::size_t width = recordWidth(kind);
    // A block can start beyond this file's end when the other file is longer, hence the floor of
    // zero. With 10 whole records, first 8 and count 4, two records are read and two are zeroed.
    const std::int64_t available = std::max<std::int64_t>(0, whole - first);
    const std::size_t wanted = std::min<std::size_t>(count, std::size_t(available));
    if (wanted != 0) {
        const Result<std::size_t> got =
            source.readAt(recordOffset(kind, first), block.data(), wanted * width);
        if (!got) {
            return got.error();
        }
        // A short read must fail here: the buffer is reused, so the unread part would still hold
        // records of the previous block.
        if (*got < wanted * width) {
            // The file became shorter since its size was taken.
            return Status::failure(FailureKind::Io, "Could not read " + source.path() +
                                                        ": it became shorter while it was read.");
        }
    }
    std::fill(block.begin() + std::ptrdiff_t(wanted * width),
              block.begin() + std::ptrdiff_t(count * width), std::uint8_t(0));
    return Status::success();
}

} // namespace

Result<std::unique_ptr<ReadOnlySource>> ReadOnlySource::open(const std::string& path) {
    std::unique_ptr<ReadOnlySource> source(new ReadOnlySource);
    if (Status status = source->file_.open(path); !status) {
        return status;
    }
    return source;
}

Result<std::int64_t> ReadOnlySource::size() const {
    const std::optional<std::int64_t> size = file_.knownSize();
    if (!size) {
        return Status::failure(FailureKind::Io, "Could not read " + path() + ": " +
                                                    platform::reason(platform::lastError()));
    }
    return *size;
}

// Fewer bytes than asked for is a success here, with the count returned. readBlock turns that into
// a failure, while the header comparison accepts it.
Result<std::size_t> ReadOnlySource::readAt(std::int64_t offset, std::uint8_t* data,
                                           std::size_t length) const {
    const std::int64_t got = file_.readAt(offset, data, length);
    if (got < 0) {
        return Status::failure(FailureKind::Io, "Could not read " + path() + ": " +
                                                    platform::reason(platform::lastError()));
    }
    return std::size_t(got);
}

// Works because compareFiles lists no record beyond the other file's end, so every listed number
// below thisRecords is in both files. With thisRecords 100 and listed numbers 3, 40, 100 and 101,
// the result is 2.
std::int64_t Comparison::differingInBoth() const {
    // The listed records are in ascending order: those of both files come first.
    const auto end = std::lower_bound(
        records.begin(), records.end(), thisRecords,
        [](const DifferingRecord& record, std::int64_t n) { return record.number < n; });
    return end - records.begin();
}

// Both pointers are to the start of a whole record, since the field's offset is added here. Equal
// bytes settle the question at once; the cases below only decide whether differing bytes still
// show the same value.
bool sameShownValue(const FieldSpec& field, const std::uint8_t* a, const std::uint8_t* b) {
    const std::uint8_t* x = a + field.offset;
    const std::uint8_t* y = b + field.offset;
    if (std::memcmp(x, y, field.width) == 0) {
        return true;
    }
    switch (field.kind) {
    case FieldKind::Text: {
        // Every byte is one character of its own, so equal texts are equal bytes up to the NUL.
        const std::size_t length = textLength(x, field.width);
        return length == textLength(y, field.width) && std::memcmp(x, y, length) == 0;
    }
    case FieldKind::ByteNumber:
        return false;
    case FieldKind::FourByte:
        // Compared as composed numbers, so different byte patterns that give the same number count
        // as equal.
        return composeFourBytes(FourBytes{x[0], x[1], x[2], x[3]}) ==
               composeFourBytes(FourBytes{y[0], y[1], y[2], y[3]});
    case FieldKind::PositionFlag:
        // Only the byte 2 counts as set, so 0, 1 and 3 are all equal here, unlike for a FlagByte,
        // where 3 equals 2.
        return (x[0] == 2) == (y[0] == 2);
    case FieldKind::FlagByte:
        return flagState(x[0]) == flagState(y[0]);
    }
    return false;
}

// Bit i stands for the i-th field of fieldsOf(kind): if fields 0 and 3 differ, the mask is 9. The
// kind may have no more fields than the mask has bits.
FieldMask differingFields(RecordKind kind, const std::uint8_t* a, const std::uint8_t* b) {
    const std::span<const FieldSpec> fields = fieldsOf(kind);
    FieldMask mask = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!sameShownValue(fields[i], a, b)) {
            mask |= FieldMask(1) << i;
        }
    }
    return mask;
}

// Reads the mask in the same bit order as differingFields, so the kind must be the one the mask
// was made for. Values come back in field order.
std::vector<ShownValue> shownValues(RecordKind kind, FieldMask mask, const std::uint8_t* record) {
    const std::span<const FieldSpec> fields = fieldsOf(kind);
    const std::span<const std::uint8_t> bytes(record, recordWidth(kind));
    std::vector<ShownValue> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (mask & (FieldMask(1) << i)) {
            values.push_back({&fields[i], fieldText(fields[i], bytes)});
        }
    }
    return values;
}

Result<Comparison> compareFiles(const RecordSource& thisFile, const RecordSource& otherFile,
                                RecordKind kind, const CompareProgress& progress,
                                std::size_t keepOtherBytes) {
    // One entry per record is reserved below, so the entry's size sets the cost: a million records
    // reserve 16 million bytes.
    static_assert(sizeof(DifferingRecord) == 16);
    Comparison result;
    result.kind = kind;
    if (fieldsOf(kind).size() > 64) {
        return Status::failure("A record of this kind has more fields than a comparison holds.");
    }
    const Result<std::int64_t> thisSize = thisFile.size();
    if (!thisSize) {
        return thisSize.error();
    }
    const Result<std::int64_t> otherSize = otherFile.size();
    if (!otherSize) {
        return otherSize.error();
    }
    result.thisRecords = wholeRecords(kind, *thisSize);
    result.otherRecords = wholeRecords(kind, *otherSize);

    // The headers: never shown, but a caller may say that they differ.
    {
        const std::size_t header = std::size_t(headerBytes(kind));
        std::vector<std::uint8_t> a(header), b(header);
        const Result<std::size_t> gotA = thisFile.readAt(0, a.data(), header);
        if (!gotA) {
            return gotA.error();
        }
        const Result<std::size_t> gotB = otherFile.readAt(0, b.data(), header);
        if (!gotB) {
            return gotB.error();
        }
        // Both buffers start zeroed, so a short header that lacks only zero bytes would look
        // equal; comparing the lengths read catches that.
        result.headersDiffer = *gotA != *gotB || a != b;
    }

    const std::size_t width = recordWidth(kind);
    const std::size_t capacity = blockRecords(kind);
    const std::int64_t total = std::max(result.thisRecords, result.otherRecords);
    // Room for every record at once: a list that grows by copying itself would hold its old and
    // its new room together when most records differ. The system gives a large room memory only
    // where the list is written.
    result.records.reserve(std::size_t(total));
    std::vector<std::uint8_t> mine(capacity * width);
    std::vector<std::uint8_t> theirs(capacity * width);
    const std::vector<std::uint8_t> zeros(width, 0);
    bool keeping = keepOtherBytes != 0;
    for (std::int64_t first = 0; first < total; first += std::int64_t(capacity)) {
        // Asked before each block is read. A cancelled result keeps the differences found so far,
        // so its lists and counts cover only the records before first.
        if (progress && !progress(first, total)) {
            result.cancelled = true;
            return result;
        }
        const std::size_t count = std::size_t(std::min<std::int64_t>(capacity, total - first));
        if (Status status = readBlock(thisFile, kind, first, count, result.thisRecords, mine);
            !status) {
            return status;
        }
        if (Status status = readBlock(otherFile, kind, first, count, result.otherRecords, theirs);
            !status) {
            return status;
        }
        const std::size_t bytes = count * width;
        // The shortcut needs both files to hold the entire block. Otherwise all-zero records that
        // only the other file has would match the zero filling and be left out of the list.
        if (first + std::int64_t(count) <= std::min(result.thisRecords, result.otherRecords) &&
            std::memcmp(mine.data(), theirs.data(), bytes) == 0) {
            continue; // the common case: a block without a difference
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t number = first + std::int64_t(i);
            if (number >= result.otherRecords) {
                break; // records only this file holds are counted, not listed
            }
            const std::uint8_t* a = mine.data() + i * width;
            const std::uint8_t* b = theirs.data() + i * width;
            const bool onlyOther = number >= result.thisRecords;
            if (!onlyOther && std::memcmp(a, b, width) == 0) {
                continue;
            }
            // A record only the other file holds is measured against an all-zero one. If it shows
            // nothing different its mask is 0, yet it is still listed.
            const FieldMask mask = differingFields(kind, onlyOther ? zeros.data() : a, b);
            if (mask == 0 && !onlyOther) {
                ++result.differOnlyInUnshownBytes;
                continue;
            }
            result.records.push_back({mask, std::int32_t(number)});
            result.fields |= mask;
            // Kept bytes run parallel to the list: the record at index i starts at i * width. That
            // holds only if no record is skipped, so going over the limit drops them all. With a
            // limit of 100 and a width of 40, the third record does so.
            if (keeping && result.otherBytes.size() + width <= keepOtherBytes) {
                result.otherBytes.insert(result.otherBytes.end(), b, b + width);
            } else if (keeping) {
                keeping = false; // too many: none are kept
                result.otherBytes.clear();
                result.otherBytes.shrink_to_fit();
            }
        }
    }
    // The answer is ignored, as nothing is left to cancel. For two files without whole records
    // this is the only call, with 0 of 0.
    if (progress) {
        progress(total, total);
    }
    return result;
}

} // namespace velmaro::exchange
