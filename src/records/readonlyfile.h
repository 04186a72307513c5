#pragma once

#include "platform/platform.h"
#include "records/status.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmaro {

// A file opened for reading only: it is never written, and no recovery runs on it (the browser's
// table and queries, the other directory of a comparison; changes go through the data file's
// session). Reads are positioned, so one file serves a window and a worker thread at the same
// time.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Fails when the file can not be opened or is not a regular file.
    Status open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ != platform::noFile; }
    const std::string& path() const { return path_; }

    // What tells one state of the file from another: the file at the path, its size and the time
    // of its last change.
    struct Identity {
        platform::FileId file;
        std::int64_t size = -1;
        std::int64_t modifiedNs = 0;
        bool operator==(const Identity&) const = default;
    };
    // The identity of the file now at the path (size -1 when there is none).
    static Identity identityAt(const std::string& path);

    // The current size of the open file (0 when it can not be known).
    std::int64_t size() const;
    // The same, or nothing when it can not be known (the reason is left for
    // platform::lastError()).
    std::optional<std::int64_t> knownSize() const;

    // Reads up to `length` bytes at `offset`; gives the bytes read (fewer only at the end of the
    // file), or -1 on a failure.
    std::int64_t readAt(std::int64_t offset, std::uint8_t* data, std::size_t length) const;

private:
    platform::FileHandle fd_ = platform::noFile;
    std::string path_;
};

} // namespace velmaro
