#include "platform/fileio.h"

namespace velmaro::platform {

// The system's FileIo is the backend's (platform_posix.cpp); here only the choice of the one in
// use.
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

std::int64_t FileIo::readFull(FileHandle file, void* data, std::size_t length,
                              std::int64_t offset) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length) {
        const std::int64_t n =
            pread(file, bytes + done, length - done, offset + std::int64_t(done));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += std::size_t(n);
    }
    return std::int64_t(done);
}

} // namespace velmaro::platform
