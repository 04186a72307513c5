#pragma once

#include "platform/platform.h"
#include "records/layout.h"
#include "records/progress.h"
#include "records/readonlyfile.h"
#include "records/recordblocks.h"
#include "records/recordfile.h"
#include "records/records.h"
#include "records/result.h"
#include "records/status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Comparison of two data files of the same kind (this directory's and another directory's),
// field by field as the screens show them. Plain C++: the command-line tool runs it, and a window
// may run it on a worker thread with progress and cancel.
namespace velmaro::exchange {

// Where records are read from: the open data file of this directory, or a file that is only read.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual const std::string& path() const = 0;
    virtual Result<std::int64_t> size() const = 0;
    // Up to `length` bytes at `offset`; fewer only at the end of the file.
    virtual Result<std::size_t> readAt(std::int64_t offset, std::uint8_t* data,
                                       std::size_t length) const = 0;
};

// An open record file (a DataFile's reader()) as a source; the file must outlive it.
class RecordFileSource : public RecordSource {
public:
    explicit RecordFileSource(const RecordFile& file) : file_(file) {}
    const std::string& path() const override { return file_.path(); }
    Result<std::int64_t> size() const override { return file_.size(); }
    Result<std::size_t> readAt(std::int64_t offset, std::uint8_t* data,
                               std::size_t length) const override {
        return file_.readAt(offset, data, length);
    }

private:
    const RecordFile& file_;
};

// A file opened for reading only (records/readonlyfile.h) as a source.
class ReadOnlySource : public RecordSource {
public:
    // Fails when the file can not be opened or is not a regular file.
    static Result<std::unique_ptr<ReadOnlySource>> open(const std::string& path);

    const std::string& path() const override { return file_.path(); }
    Result<std::int64_t> size() const override;
    Result<std::size_t> readAt(std::int64_t offset, std::uint8_t* data,
                               std::size_t length) const override;

private:
    ReadOnlySource() = default;
    ReadOnlyFile file_;
};

// The shown fields (fieldsOf(kind), by index) that differ, one bit each: bit i is field i.
using FieldMask = std::uint64_t;

// One record whose shown values differ. A record that only the other file holds (its number is
// at least thisRecords) is compared with a record of zero bytes, which is what this file gives
// past its end; it is listed even when no field differs from that, since an import must add it.
struct DifferingRecord {
    FieldMask fields = 0;
    std::int32_t number = 0;
};

struct Comparison {
    RecordKind kind = RecordKind::Player;
    std::int64_t thisRecords = 0;  // whole records of this file
    std::int64_t otherRecords = 0; // whole records of the other file
    // In ascending order of number: the records of both files whose shown values differ, then
    // the records that only the other file holds. 16 bytes each, however many fields differ.
    std::vector<DifferingRecord> records;
    // Records of both files whose bytes differ but whose shown values are all equal (bytes past a
    // name's end, flag bytes that show alike, bytes of no field): not listed.
    std::int64_t differOnlyInUnshownBytes = 0;
    // The union of every listed record's fields.
    FieldMask fields = 0;
    bool headersDiffer = false; // the bytes before the first record differ (never shown)
    bool cancelled = false;     // the progress callback asked to stop; `records` is incomplete
    // The other file's bytes of every listed record, one record after another in the list's
    // order, when compareFiles was asked to keep them and they fit; else empty (read them with a
    // RecordReader).
    std::vector<std::uint8_t> otherBytes;

    // Records of both files whose shown values differ (the listed ones below thisRecords).
    std::int64_t differingInBoth() const;
    // Records that only this file holds: thisRecords - otherRecords when positive. They are never
    // listed (no CSV row can remove a record).
    std::int64_t onlyInThis() const {
        return thisRecords > otherRecords ? thisRecords - otherRecords : 0;
    }
    // Records that only the other file holds (listed after the others).
    std::int64_t onlyInOther() const {
        return otherRecords > thisRecords ? otherRecords - thisRecords : 0;
    }
};

// Told how many records have been compared out of how many (the larger file's whole records);
// returns false to cancel. Called about every 1 MiB of records, on the thread that compares.
using CompareProgress = velmaro::ProgressCallback;

// Reads both files once, block by block (about 1 MiB of records at a time, whatever their size),
// and lists the records whose shown values differ. Only the whole records of each file count.
// With `keepOtherBytes` above 0, the other file's bytes of the listed records are kept in
// `otherBytes` while they take at most that many bytes (a caller that writes their values then
// needs no second read); beyond it none are kept. Fails when a file can not be read.
Result<Comparison> compareFiles(const RecordSource& thisFile, const RecordSource& otherFile,
                                RecordKind kind, const CompareProgress& progress = {},
                                std::size_t keepOtherBytes = 0);

// The mask of the shown fields whose values differ between two records of `kind` (each one whole
// record). Fields whose bytes differ but show the same value (a text's bytes after its end, a
// flag byte of 3 and one of 7) do not count.
FieldMask differingFields(RecordKind kind, const std::uint8_t* a, const std::uint8_t* b);

// One shown field and the text it shows for a record.
struct ShownValue {
    const FieldSpec* field = nullptr;
    std::string text;
};

// The texts that the fields of `mask` show for `record` (one whole record of `kind`), in the
// fields' order: what a window shows of a listed record, reading the record of either file with
// a RecordReader.
std::vector<ShownValue> shownValues(RecordKind kind, FieldMask mask, const std::uint8_t* record);

// Whether `field` shows the same value for the two records.
bool sameShownValue(const FieldSpec& field, const std::uint8_t* a, const std::uint8_t* b);

// Reads records of a source in ascending (or nearly ascending) order through a block of about
// 1 MiB (records/recordblocks.h), for a caller that shows or writes the values of the listed
// records. Bytes past the end of the file are zero; a record stays valid until the next call.
class RecordReader : public RecordBlocks {
public:
    RecordReader(const RecordSource& source, RecordKind kind)
        : RecordBlocks(
              [&source](std::int64_t offset, std::uint8_t* data, std::size_t length) {
                  return source.readAt(offset, data, length);
              },
              kind) {}
};

} // namespace velmaro::exchange
