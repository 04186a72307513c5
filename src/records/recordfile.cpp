#include "records/recordfile.h"

#include "records/fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmaro {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// pread/pwrite that go on after an interrupted call; they return what the system returned last.
ssize_t readFully(int fd, std::uint8_t* data, std::size_t length, off_t offset, std::size_t& done) {
    done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, data + done, length - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n;
        }
        done += std::size_t(n);
    }
    return 1;
}

ssize_t writeOnce(int fd, const std::uint8_t* data, std::size_t length, off_t offset) {
    return fileIo().pwrite(fd, data, length, offset);
}

} // namespace

RecordFile::~RecordFile() {
    (void)closeAllFiles();
}

Status RecordFile::fail(const char* action, int error) const {
    return Status::failure(std::string("Could not ") + action + " " + path_ + ": " + reason(error));
}

Status RecordFile::closeAllFiles() {
    endOfFile_ = false;
    if (fd_ < 0) {
        return Status::success();
    }
    const int fd = fd_;
    fd_ = -1;
    readOnly_ = false;
    if (::close(fd) != 0) {
        return fail("close", errno);
    }
    return Status::success();
}

Status RecordFile::openRecordFile(const std::string& path, OpenMode mode) {
    if (fd_ >= 0) {
        return Status::failure("Could not open " + path + ": " + path_ + " is still open");
    }
    path_ = path;
    position_ = 1;
    endOfFile_ = false;
    readOnly_ = false;
    int flags = O_RDWR | O_CLOEXEC;
    if (mode == OpenMode::CreateIfMissing) {
        flags |= O_CREAT;
    }
    int fd = fileIo().open(path.c_str(), flags, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int writeError = errno;
        fd = fileIo().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (fd < 0 && errno == ENOENT && mode == OpenMode::CreateIfMissing) {
            errno = writeError;
        }
        readOnly_ = fd >= 0;
    }
    if (fd < 0) {
        return fail("open", errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("open", error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::failure("Could not open " + path + ": it is not a regular file");
    }
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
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
    if (fd_ < 0) {
        return Status::failure("Could not read " + path_ + ": the file is not open");
    }
    std::size_t got = 0;
    if (readFully(fd_, data, length, off_t(offset), got) < 0) {
        return fail("read", errno);
    }
    return got;
}

Status RecordFile::readRecord(RecordKind kind, std::span<std::uint8_t> buffer) {
    const std::size_t width = std::size_t(layoutOf(kind).width);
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
    endOfFile_ = *got < width;
    // The position moves past the record; it saturates where it would no longer fit.
    const std::int64_t next = std::int64_t(position_) + std::int64_t(width);
    position_ =
        std::int32_t(std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
    return Status::success();
}

Result<std::int64_t> RecordFile::size() const {
    struct stat st {};
    if (fd_ < 0) {
        return Status::failure("Could not read " + path_ + ": the file is not open");
    }
    if (::fstat(fd_, &st) != 0) {
        return fail("read the size of", errno);
    }
    return std::int64_t(st.st_size);
}

Status RecordFile::checkStillAtPath() const {
    if (fd_ < 0) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    struct stat open {};
    struct stat atPath {};
    if (::fstat(fd_, &open) != 0) {
        return fail("check", errno);
    }
    if (::stat(path_.c_str(), &atPath) != 0) {
        return Status::failure("Could not write " + path_ +
                               ": the file was removed or renamed by another program since it "
                               "was opened (" +
                               reason(errno) + ")");
    }
    if (open.st_dev != atPath.st_dev || open.st_ino != atPath.st_ino || open.st_nlink == 0) {
        return Status::failure("Could not write " + path_ +
                               ": another program has replaced the file since it was opened");
    }
    return Status::success();
}

Status RecordFile::writeRecord(RecordKind kind, std::span<const std::uint8_t> buffer) {
    const std::size_t width = std::size_t(layoutOf(kind).width);
    if (fd_ < 0) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (buffer.size() != width) {
        return Status::failure("Could not write " + path_ + ": wrong record buffer size");
    }
    if (readOnly_) {
        return Status::failure("Could not write " + path_ +
                               ": the file can only be read (no permission to change it, or a "
                               "read-only medium)");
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
        previous.resize(std::size_t(std::min<std::int64_t>(oldSize - offset, std::int64_t(width))));
        const Result<std::size_t> got = readAt(offset, previous.data(), previous.size());
        if (!got) {
            return got.error();
        }
        previous.resize(*got);
    }

    // Undo: restore what was there and drop what the write added.
    const auto undo = [&](ssize_t written) {
        if (written > 0 && !previous.empty()) {
            (void)writeOnce(fd_, previous.data(), previous.size(), off_t(offset));
        }
        const Result<std::int64_t> nowSize = size();
        if (nowSize && *nowSize > oldSize) {
            (void)fileIo().ftruncate(fd_, off_t(oldSize));
        }
    };

    const ssize_t written = writeOnce(fd_, buffer.data(), width, off_t(offset));
    const int writeError = errno;
    if (written != ssize_t(width)) {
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
        const int flushError = errno;
        undo(written);
        return fail("write (flush to disk)", flushError);
    }
    const std::int64_t next = std::int64_t(position_) + std::int64_t(width);
    position_ =
        std::int32_t(std::min<std::int64_t>(next, std::numeric_limits<std::int32_t>::max()));
    return Status::success();
}

Status RecordFile::writeAt(std::int64_t offset, const std::uint8_t* data, std::size_t length) {
    if (fd_ < 0) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (readOnly_) {
        return Status::failure("Could not write " + path_ +
                               ": the file can only be read (no permission to change it, or a "
                               "read-only medium)");
    }
    const ssize_t written = writeOnce(fd_, data, length, off_t(offset));
    if (written < 0) {
        return fail("write", errno);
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

Status RecordFile::flush() {
    if (fd_ < 0) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (fileIo().fdatasync(fd_) != 0) {
        return fail("write (flush to disk)", errno);
    }
    return Status::success();
}

Status RecordFile::truncate(std::int64_t length) {
    if (fd_ < 0) {
        return Status::failure("Could not write " + path_ + ": the file is not open");
    }
    if (fileIo().ftruncate(fd_, off_t(length)) != 0) {
        return fail("cut back", errno);
    }
    return Status::success();
}

} // namespace velmaro
