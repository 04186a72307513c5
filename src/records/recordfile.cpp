/*
 * Keeps one open file and a one-based current position, and turns system failures into a Status
 * that names the path. Opening falls back to reading only when writing is refused, and the reason
 * kept then is given to later refused writes. readRecord and writeRecord work at the current
 * position and move it only on success, while readAt and writeAt take a byte offset and leave it
 * alone. writeRecord undoes its own failed write; writeAt, flush and truncate undo nothing, so
 * their caller must see to the order of the steps and to recovery.
 */
#include "records/recordfile.h"

#include "platform/fileio.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace velmaro {

using platform::fileIo;
using platform::noFile;

namespace {

// Hands back a short count as it is; writeRecord and writeAt both compare it with the length they
// asked for.
std::int64_t writeOnce(platform::FileHandle fd, const std::uint8_t* data, std::size_t length,
                       std::int64_t offset) {
    return fileIo().pwrite(fd, data, length, offset);
}

const char* const kOnlyReadable =
    "the file can only be read (no permission to change it, or a read-only medium)";

} // namespace

// Joins the names as in a sentence: two programs give "A and B", three give "A, B and C".
std::string inUseReason(const std::string& path, bool writing) {
    const std::vector<std::string> programs = platform::programsUsing(path);
    std::string holders;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        holders += (i == 0 ? "" : i + 1 == programs.size() ? " and " : ", ") + programs[i];
    }
    if (holders.empty()) {
        holders = "perhaps the game, or a spreadsheet; the system does not say which";
    }
    return "it is in use by another program (" + holders + "), which lets no other program " +
           (writing ? "change" : "read") + " it; close it there, then try again";
}

RecordFile::~RecordFile() {
    (void)closeAllFiles();
}

// Takes the error as a value, so that a caller can save it before a cleanup step that may set a
// new one, and report it afterwards.
Status RecordFile::fail(const char* action, platform::Error error) const {
    return Status::failure(std::string("Could not ") + action + " " + path_ + ": " +
                           platform::reason(error));
}

// Closing with no file open succeeds. path_ is kept, since the message of a failing close names
// it.
Status RecordFile::closeAllFiles() {
    endOfFile_ = false;
    if (fd_ == noFile) {
        return Status::success();
    }
    const platform::FileHandle fd = fd_;
    // The handle is forgotten before the close, so a failing close is reported once and the
    // destructor does not try the same handle again.
    fd_ = noFile;
    readOnly_ = false;
    whyReadOnly_.clear();
    if (platform::closeFile(fd) != 0) {
        return fail("close", platform::lastError());
    }
    return Status::success();
}

// Tries the wanted access first, then reading only when writing is refused or another program
// holds the file. fd_ stays noFile until the checks have passed, so a failed open leaves nothing
// open, although path_ already holds the new path, which fail() needs.
Status RecordFile::openRecordFile(const std::string& path, OpenMode mode) {
    if (fd_ != noFile) {
        return Status::failure("Could not open " + path + ": " + path_ + " is still open");
    }
    path_ = path;
    position_ = 1;
    endOfFile_ = false;
    readOnly_ = mode == OpenMode::ReadOnly;
    whyReadOnly_ = readOnly_ ? "it was opened for reading only" : "";
    unsigned flags = readOnly_ ? platform::OpenRead : platform::OpenReadWrite;
    if (mode == OpenMode::CreateIfMissing) {
        flags |= platform::OpenCreate;
    }
    platform::FileHandle fd = fileIo().open(path.c_str(), flags, 0666);
    if (fd == noFile && !readOnly_ &&
        (platform::lastError().writeRefused() || platform::lastError().inUse())) {
        // The second open may replace the last error, but this first one decides which reason
        // later writes are given.
        const platform::Error writeError = platform::lastError();
        fd = fileIo().open(path.c_str(), platform::OpenRead, 0);
        // When a missing file could not be created, the second open, which never creates, only
        // says that it is not found. The refusal to create it is the useful reason, so that error
        // is put back for the report below.
        if (fd == noFile && platform::lastError().notFound() && mode == OpenMode::CreateIfMissing) {
            platform::setLastError(writeError);
        }
        readOnly_ = fd != noFile;
        whyReadOnly_ = !readOnly_           ? ""
                       : writeError.inUse() ? inUseReason(path, true)
                                            : kOnlyReadable;
    }
    if (fd == noFile) {
        readOnly_ = false;
        whyReadOnly_.clear();
        // Reached when even reading is blocked, hence the wording for reading.
        if (platform::lastError().inUse()) {
            return Status::failure("Could not open " + path + ": " + inUseReason(path, false));
        }
        return fail("open", platform::lastError());
    }
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd);
    if (!info) {
        // Taken before closeFile, which may set an error of its own.
        const platform::Error error = platform::lastError();
        platform::closeFile(fd);
        return fail("open", error);
    }
    // Asked of the open handle rather than the path, so the answer is about the very file that was
    // opened.
    if (info->type != platform::FileType::Regular) {
        platform::closeFile(fd);
        return Status::failure("Could not open " + path + ": it is not a regular file");
    }
    fd_ = fd;
    id_ = info->id;
    return Status::success();
}

Status RecordFile::seekPosition(std::int32_t position) {
    if (position < 1) {
        return Status::failure("Could not seek in " + path_ + ": position " +
                               std::to_string(position) + " is before the start of the file");
    }
    position_ = position;
    return Status::success();
}

Result<std::size_t> RecordFile::readAt(std::int64_t offset, std::uint8_t* data,
                                       std::size_t length) const {
    if (fd_ == noFile) {
        return Status::failure("Could not read " + path_ + ": the file is not open");
    }
    const std::int64_t got = fileIo().readFull(fd_, data, length, offset);
    if (got < 0) {
        return fail("read", platform::lastError());
    }
    return std::size_t(got);
}

Status RecordFile::readRecord(RecordKind kind, std::span<std::uint8_t> buffer) {
    const std::size_t width = std::size_t(layoutOf(kind).width);
    // Cleared before the width check, so even a buffer of the wrong size comes back as zeros and
    // not with old bytes.
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    endOfFile_ = false;
    if (buffer.size() != width) {
        return Status::failure("Could not read " + path_ + ": wrong record buffer size");
    }
    const Result<std::size_t> got = readAt(position_ - 1, buffer.data(), width);
    if (!got) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        return got.error();
    }
    // In a file of 300 bytes, a 215-byte record at position 216 finds 300 - 215 = 85 bytes: the
    // flag is set, the other 130 bytes stay zero, and the call still succeeds.
    endOfFile_ = *got < width;
    // The position moves past the record; it saturates where it would no longer fit.
    const std::int64_t next = std::int64_t(position_) + std::int64_t(width);
    // From 2147483600, a step of 215 would pass the largest value, so the position stops at
    // 2147483647 instead of wrapping to a negative number.
    position_ =
        std::int32_t(std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
    return Status::success();
}

// Asks the system on each call instead of keeping a number, so changes made by other programs are
// seen too.
Result<std::int64_t> RecordFile::size() const {
    if (fd_ == noFile) {
        return Status::failure("Could not read " + path_ + ": the file is not open");
    }
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd_);
    if (!info) {
        return fail("read the size of", platform::lastError());
    }
    return info->size;
}

Status RecordFile::checkStillAtPath() const {
    if (fd_ == noFile) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    const std::optional<platform::FileInfo> open = platform::fileInfo(fd_);
    if (!open) {
        return fail("check", platform::lastError());
    }
    const std::optional<platform::FileInfo> atPath = platform::pathInfo(path_);
    if (!atPath) {
        return Status::failure("Could not write " + path_ +
                               ": the file was removed or renamed by another program since it "
                               "was opened (" +
                               platform::reason(platform::lastError()) + ")");
    }
    // An open handle can outlive the name of its file, and writes through it would then miss the
    // file now at the path. The link count of 0 catches a deleted file even where the ids agree.
    if (open->id != atPath->id || open->links == 0) {
        return Status::failure("Could not write " + path_ +
                               ": another program has replaced the file since it was opened");
    }
    return Status::success();
}

// The order matters: the old size and bytes are taken before the write, and the position moves
// only after the flush. After a failure the position is unchanged, so the same record can be tried
// again without a new seek.
Status RecordFile::writeRecord(RecordKind kind, std::span<const std::uint8_t> buffer) {
    const std::size_t width = std::size_t(layoutOf(kind).width);
    if (fd_ == noFile) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (buffer.size() != width) {
        return Status::failure("Could not write " + path_ + ": wrong record buffer size");
    }
    if (readOnly_) {
        return Status::failure("Could not write " + path_ + ": " + whyReadOnly_);
    }
    const std::int64_t offset = std::int64_t(position_) - 1;
    const Result<std::int64_t> sized = size();
    if (!sized) {
        return sized.error();
    }
    const std::int64_t oldSize = *sized;

    // Keep the bytes the write will cover, to put them back if the write fails half way.
    std::vector<std::uint8_t> previous;
    if (offset < oldSize) {
        // Only the part inside the old file can be saved. With an old size of 1000, a 215-byte
        // record at offset 900 saves 100 bytes; the undo writes those back and cuts off the 115
        // added ones.
        previous.resize(std::size_t(std::min<std::int64_t>(oldSize - offset, std::int64_t(width))));
        const Result<std::size_t> got = readAt(offset, previous.data(), previous.size());
        if (!got) {
            return got.error();
        }
        // The file may have become shorter since its size was taken, so only bytes really read are
        // kept for the undo.
        previous.resize(*got);
    }

    // Undo: restore what was there and drop what the write added.
    const auto undo = [&](std::int64_t written) {
        // previous is empty for a record that starts at or past the old end; cutting the file back
        // is then the whole undo.
        if (written > 0 && !previous.empty()) {
            (void)writeOnce(fd_, previous.data(), previous.size(), offset);
        }
        const Result<std::int64_t> nowSize = size();
        if (nowSize && *nowSize > oldSize) {
            (void)fileIo().ftruncate(fd_, oldSize);
        }
    };

    const std::int64_t written = writeOnce(fd_, buffer.data(), width, offset);
    // Saved before undo(), whose own calls may set a new last error.
    const platform::Error writeError = platform::lastError();
    if (written != std::int64_t(width)) {
        undo(written);
        if (written < 0) {
            return fail("write", writeError);
        }
        return Status::failure(
            "Could not write " + path_ + ": only " + std::to_string(written) + " of " +
            std::to_string(width) +
            " bytes could be written (the disk is full, or the file has reached the largest size "
            "allowed)");
    }
    if (fileIo().fdatasync(fd_) != 0) {
        // The record may not be on the disk: the save counts as failed, so it must not stay in
        // the file either.
        const platform::Error flushError = platform::lastError();
        undo(written);
        return fail("write (flush to disk)", flushError);
    }
    const std::int64_t next = std::int64_t(position_) + std::int64_t(width);
    position_ =
        std::int32_t(std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
    return Status::success();
}

// After a short write the first bytes stay in the file, and putting the old ones back is left to
// the caller. The current position is neither used nor moved.
Status RecordFile::writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t length) {
    if (fd_ == noFile) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (readOnly_) {
        return Status::failure("Could not write " + path_ + ": " + whyReadOnly_);
    }
    const std::int64_t written = writeOnce(fd_, data, length, offset);
    // Tested before the comparison below, which converts the count to an unsigned type and would
    // turn -1 into a huge number.
    if (written < 0) {
        return fail("write", platform::lastError());
    }
    if (std::size_t(written) != length) {
        return Status::failure(
            "Could not write " + path_ + ": only " + std::to_string(written) + " of " +
            std::to_string(length) +
            " bytes could be written (the disk is full, or the file has reached the largest size "
            "allowed)");
    }
    return Status::success();
}

// writeAt does not wait for the disk, so a caller that needs one change durable before the next
// must call this between them.
Status RecordFile::flush() {
    if (fd_ == noFile) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (fileIo().fdatasync(fd_) != 0) {
        return fail("write (flush to disk)", platform::lastError());
    }
    return Status::success();
}

// Does not flush: a cut that must be durable needs flush() after it.
Status RecordFile::truncate(std::int64_t length) {
    if (fd_ == noFile) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (fileIo().ftruncate(fd_, length) != 0) {
        return fail("cut back", platform::lastError());
    }
    return Status::success();
}

} // namespace velmaro
