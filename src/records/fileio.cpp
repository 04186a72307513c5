/*
 * Wraps the system's file calls in virtual methods and keeps one process-wide pointer to the
 * instance in use, at first the system's own. Only open and pwrite retry when a signal interrupts
 * them. A short pwrite is returned as it is, so callers must compare the count with the length
 * they asked for.
 */
#include "records/fileio.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace velmaro {

int FileIo::open(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t FileIo::pwrite(int fd, const void* data, std::size_t length, off_t offset) {
    ssize_t n;
    do {
        n = ::pwrite(fd, data, length, offset);
    } while (n < 0 && errno == EINTR);
    return n;
}

int FileIo::fdatasync(int fd) {
    return ::fdatasync(fd);
}

int FileIo::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}

int FileIo::rename(const char* from, const char* to) {
    return std::rename(from, to);
}

int FileIo::unlink(const char* path) {
    return ::unlink(path);
}

int FileIo::syncDirectory(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int result = ::fsync(fd);
    // close may overwrite errno, so the one fsync left is put back for the caller.
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

namespace {
FileIo systemIo;
FileIo* current = &systemIo;
} // namespace

FileIo& fileIo() {
    return *current;
}

void setFileIo(FileIo* io) {
    current = io ? io : &systemIo;
}

} // namespace velmaro
