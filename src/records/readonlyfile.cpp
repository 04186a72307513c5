/*
 * Holds one read-only handle to a regular file and reads from it at given offsets. A successful
 * open provides the handle that the size and read calls need, and close or the destructor releases
 * it. Opening again drops the earlier file first, even if the new open then fails.
 */
#include "records/readonlyfile.h"

#include "platform/fileio.h"
#include "records/recordfile.h"

#include <optional>

namespace velmaro {

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

Status ReadOnlyFile::open(const std::string& path) {
    close();
    path_ = path;
    fd_ = platform::fileIo().open(path.c_str(), platform::OpenRead, 0);
    if (fd_ == platform::noFile) {
        const platform::Error error = platform::lastError();
        return Status::failure(FailureKind::Io, "Could not open " + path + ": " +
                                                    (error.inUse() ? inUseReason(path, false)
                                                                   : platform::reason(error)));
    }
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd_);
    if (!info || info->type != platform::FileType::Regular) {
        // Taken before close, which could replace the last error. A file that is found but is not
        // regular has no system error to report, so the message names that reason itself.
        const platform::Error error = platform::lastError();
        close();
        return Status::failure(FailureKind::Io, "Could not open " + path + ": " +
                                                    (info ? std::string("it is not a regular file")
                                                          : platform::reason(error)));
    }
    return Status::success();
}

void ReadOnlyFile::close() {
    if (fd_ != platform::noFile) {
        platform::closeFile(fd_);
        // Makes a repeated close do nothing, as when the destructor follows an explicit one.
        fd_ = platform::noFile;
    }
}

// Looks at the path, not at the open handle, so it describes whatever file is there now.
ReadOnlyFile::Identity ReadOnlyFile::identityAt(const std::string& path) {
    const std::optional<platform::FileInfo> info = platform::pathInfo(path);
    if (!info) {
        return {};
    }
    return {info->id, info->size, info->modifiedNs};
}

// Gives 0 both for an empty file and for a failed query; knownSize tells them apart.
std::int64_t ReadOnlyFile::size() const {
    return knownSize().value_or(0);
}

std::optional<std::int64_t> ReadOnlyFile::knownSize() const {
    if (fd_ == platform::noFile) {
        platform::setLastError(platform::Error::badHandle());
        return std::nullopt;
    }
    const std::optional<platform::FileInfo> info = platform::fileInfo(fd_);
    return info ? std::optional<std::int64_t>(info->size) : std::nullopt;
}

std::int64_t ReadOnlyFile::readAt(std::int64_t offset, std::uint8_t* data,
                                  std::size_t length) const {
    if (fd_ == platform::noFile) {
        platform::setLastError(platform::Error::badHandle());
        return -1;
    }
    return platform::fileIo().readFull(fd_, data, length, offset);
}

} // namespace velmaro
