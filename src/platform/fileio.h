#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

// Every call by which the program opens, reads or changes the data files and the save history
// goes through the FileIo in use, so that tests can put a layer underneath that fails, records or
// simulates a power cut, and fails reads (a failing disk) as well as writes.
namespace velmaro::platform {

class FileIo {
public:
    virtual ~FileIo() = default;

    // As the system calls of the same names, on this layer's handles and 64-bit offsets (open
    // takes OpenFlags and gives noFile on a failure); a failure returns -1 and leaves its error
    // for lastError() (an override that fails on purpose sets it with setLastError).
    virtual FileHandle open(const char* path, unsigned flags, Permissions permissions);
    // Reads up to `length` bytes at `offset` in one call of the system, as platform::readAt: the
    // bytes read, 0 at the end of the file, -1 on a failure.
    virtual std::int64_t pread(FileHandle file, void* data, std::size_t length,
                               std::int64_t offset);
    virtual std::int64_t pwrite(FileHandle file, const void* data, std::size_t length,
                                std::int64_t offset);
    virtual int fdatasync(FileHandle file);
    virtual int ftruncate(FileHandle file, std::int64_t length);
    // Puts the file at `from` in the place of the one at `to` in one step.
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    // Makes the entries of a directory (a created, renamed or removed file) durable: opens the
    // directory and fsyncs it.
    virtual int syncDirectory(const char* path);

    // Reads `length` bytes at `offset` through pread, call after call, fewer only at the end of
    // the file: the bytes read, or -1 on a failure (whatever was read before it).
    std::int64_t readFull(FileHandle file, void* data, std::size_t length, std::int64_t offset);
};

// The FileIo in use: the system's unless a test has set another.
FileIo& fileIo();

// Puts `io` in place of the system's (null: the system's again). For tests; not thread-safe.
void setFileIo(FileIo* io);

} // namespace velmaro::platform
