#pragma once

// Another program (the game, a hex editor) that writes into a data file while a change of it is
// under way: a layer under the program's file calls (platform/fileio.h) that, at the flush of the
// change's entry into the save history (after the change was planned and its records read, before
// the data file is written), writes bytes of its own into the data file through a handle of its
// own. Plain C++, for the doctest programs and the QtTest ones.

#include "platform/fileio.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class OtherWriter : public velmaro::platform::FileIo {
public:
    using FileHandle = velmaro::platform::FileHandle;

    std::string dataPath;
    std::int64_t offset = 0;
    std::string bytes;
    bool wrote = false; // the bytes were written (once)

    FileHandle open(const char* path, unsigned flags,
                    velmaro::platform::Permissions permissions) override {
        const FileHandle fd = FileIo::open(path, flags, permissions);
        if (fd != velmaro::platform::noFile && std::string(path).ends_with(".history")) {
            histories_.push_back(fd);
        }
        return fd;
    }
    int fdatasync(FileHandle fd) override {
        using namespace velmaro::platform;
        // A new history's first flush holds only the frame that names the data file.
        const auto info = fileInfo(fd);
        if (!wrote && info && info->size > 256 &&
            std::find(histories_.begin(), histories_.end(), fd) != histories_.end()) {
            wrote = true;
            const FileHandle other = openFile(dataPath, OpenWrite);
            if (other == noFile || FileIo::pwrite(other, bytes.data(), bytes.size(), offset) !=
                                       std::int64_t(bytes.size())) {
                wrote = false;
            }
            if (other != noFile) {
                closeFile(other);
            }
        }
        return FileIo::fdatasync(fd);
    }

private:
    std::vector<FileHandle> histories_;
};

// Puts `io` under the program's file calls while it lives.
struct FileIoInUse {
    explicit FileIoInUse(velmaro::platform::FileIo* io) { velmaro::platform::setFileIo(io); }
    ~FileIoInUse() { velmaro::platform::setFileIo(nullptr); }
    FileIoInUse(const FileIoInUse&) = delete;
    FileIoInUse& operator=(const FileIoInUse&) = delete;
};

} // namespace testsupport
