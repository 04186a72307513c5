#pragma once

#include <cstddef>
#include <sys/types.h>

// Every call by which the records layer changes a file on the disk (the data files and the save
// history) goes through the FileIo in use, so that tests can put a layer underneath that fails,
// records or simulates a power cut. Reads do not go through it.
namespace velmaro {

class FileIo {
public:
    virtual ~FileIo() = default;

    // As the system calls of the same names; a failure returns -1 with errno set.
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t pwrite(int fd, const void* data, std::size_t length, off_t offset);
    virtual int fdatasync(int fd);
    virtual int ftruncate(int fd, off_t length);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    // Makes the entries of a directory (a created, renamed or removed file) durable: opens the
    // directory and fsyncs it.
    virtual int syncDirectory(const char* path);
};

// The FileIo in use: the system's unless a test has set another.
FileIo& fileIo();

// Puts `io` in place of the system's (null: the system's again). For tests; not thread-safe.
void setFileIo(FileIo* io);

} // namespace velmaro
