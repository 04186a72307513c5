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

} // namespace velmaro::platform
