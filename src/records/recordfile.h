#pragma once

#include "platform/platform.h"
#include "records/layout.h"
#include "records/result.h"
#include "records/status.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmaro {

class RecordFile;
namespace settings {
Status writeDirectory(RecordFile& file, const std::string& settingsPath,
                      std::string_view directory);
}

enum class OpenMode {
    ExistingOnly,    // a missing file is reported as not found; nothing is created
    CreateIfMissing, // a missing file is created empty
    // For reading only (every write is refused), sharing the file with every other program; a
    // missing file is reported as not found.
    ReadOnly,
};

// What to tell the user about the file at `path` that another program holds open so that this
// one can not change it (`writing`) or read it (platform::Error::inUse): which program, when the
// system can tell, and what to do. A sentence's part, for after "Could not write PATH: ".
std::string inUseReason(const std::string& path, bool writing);

// An open file of records (a data file inside its DataFile, or the settings file), read one whole
// record at a time at one-based signed 32-bit positions. One object holds at most one file:
// opening needs it closed first.
//
// Every failure comes back as a Status whose message names the file, the action and the system's
// reason. Writes are positioned, complete and flushed to the disk before they count as done; a
// write that fails leaves the file as it was.
class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Closes the open file, if any. The status reports a failing close.
    Status closeAllFiles();

    // Opens the file at `path` for reading and writing (OpenMode::ReadOnly: for reading only); a
    // file that can not be opened for writing (no permission, read-only medium, another program
    // that lets no other one change it) is opened for reading only, and every write to it is
    // refused, saying why. The current position becomes 1.
    Status openRecordFile(const std::string& path, OpenMode mode = OpenMode::ExistingOnly);

    // The next read or write starts at `position` (1 or more; beyond the end is allowed).
    Status seekPosition(std::int32_t position);

    // Reads one record of `kind` at the current position into `buffer`, which is first filled
    // with zero bytes, and moves the position past it. Bytes beyond the end of the file stay zero
    // and set the end-of-file condition. `buffer` must be exactly one record wide.
    Status readRecord(RecordKind kind, std::span<std::uint8_t> buffer);

    // True when the most recent readRecord found fewer bytes than a whole record.
    bool atEndOfFile() const { return endOfFile_; }

    // One-based position of record `number`, or nothing when the number is negative or the
    // position does not fit a signed 32-bit value.
    static std::optional<std::int32_t> recordPosition(RecordKind kind, std::int32_t number) {
        return velmaro::recordPosition(kind, number);
    }

    bool isOpen() const { return fd_ != platform::noFile; }
    bool isReadOnly() const { return readOnly_; }
    // Why every write is refused, for after "Could not write PATH: " (the file can only be read,
    // or is in use by another program); empty when the file is open for writing.
    const std::string& whyReadOnly() const { return whyReadOnly_; }
    const std::string& path() const { return path_; }

    // The current size of the open file.
    Result<std::int64_t> size() const;

    // Fails unless the open file is still the file at its path (not deleted, renamed or replaced
    // by another program since it was opened).
    Status checkStillAtPath() const;

    // Reads up to `length` bytes at byte `offset` without touching the current position or the
    // end-of-file condition; gives the bytes read, less than `length` only at the end of the file.
    Result<std::size_t> readAt(std::int64_t offset, std::uint8_t* data, std::size_t length) const;

private:
    // Nothing outside the core writes a file through this class. A data file changes through the
    // write route alone (RawWrites, records/writeroute.h, for writeChange and recovery), the
    // settings file through settings::writeDirectory; tests reach the raw steps to make the
    // damage that those must meet.
    friend class RawWrites;
    friend Status settings::writeDirectory(RecordFile& file, const std::string& settingsPath,
                                           std::string_view directory);
    friend struct RecordFileTestAccess;

    // Writes `buffer` (one record of `kind`) at the current position in one positioned write and
    // flushes it to the disk; writing past the end lengthens the file, with zero bytes in any gap.
    // A failed or short write, or a failed flush, restores the bytes it touched and cuts the file
    // back to its old length.
    Status writeRecord(RecordKind kind, std::span<const std::uint8_t> buffer);

    // The raw steps of a change. writeAt writes all of `length` bytes at byte `offset` or fails (a
    // short write is a failure that says how much was written); flush makes what was written
    // durable (fdatasync); truncate cuts the file to `length` bytes.
    Status writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t length);
    Status flush();
    Status truncate(std::int64_t length);

    Status fail(const char* action, platform::Error error) const;

    platform::FileHandle fd_ = platform::noFile;
    bool readOnly_ = false;
    std::string whyReadOnly_;
    std::string path_;
    platform::FileId id_;
    std::int32_t position_ = 1;
    bool endOfFile_ = false;
};

} // namespace velmaro
