#pragma once

// Small helpers for tests that work on real files in a temporary directory.

#include "records/layout.h"
#include "support/files.h"

#include <cstdint>
#include <span>
#include <string>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace fixtures {

using testsupport::readFile;
using testsupport::writeFile;

// Bytes that differ from their neighbours and from zero, the same for the same seed.
inline std::string patternBytes(std::int64_t size, std::uint32_t seed) {
    std::string bytes(std::size_t(size < 0 ? 0 : size), '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = char(1 + (x >> 24) % 255);
    }
    return bytes;
}

inline std::string asBytes(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// `length` bytes of `bytes` from `offset` on; fewer (or none) where `bytes` ends.
inline std::string mid(const std::string& bytes, std::int64_t offset, std::int64_t length) {
    if (offset < 0 || std::size_t(offset) >= bytes.size() || length <= 0) {
        return {};
    }
    return bytes.substr(std::size_t(offset), std::size_t(length));
}

// `bytes` cut or filled with NUL bytes to `size`.
inline std::string sized(std::string bytes, std::int64_t size) {
    bytes.resize(std::size_t(size), '\0');
    return bytes;
}

inline std::int64_t headerOf(velmaro::RecordKind kind) {
    return velmaro::headerBytes(kind);
}
inline std::int64_t widthOf(velmaro::RecordKind kind) {
    return std::int64_t(velmaro::recordWidth(kind));
}

#ifndef _WIN32
// Sets the file size limit of this process (and of the programs it starts) for as long as it
// lives; a write beyond it then fails with EFBIG instead of ending the process. (Windows has no
// such limit.)
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};
#endif

} // namespace fixtures
