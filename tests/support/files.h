#pragma once

// Files of the doctest programs' temporary directories, read and written whole through the
// platform layer, and the look of their bytes (held in std::string).

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace testsupport {

// The bytes of the file at `path`; empty when it can not be read.
inline std::string readFile(const std::string& path) {
    using namespace velmaro;
    const platform::FileHandle file = platform::openFile(path, platform::OpenRead);
    if (file == platform::noFile) {
        return {};
    }
    std::string bytes;
    char buffer[1 << 16];
    std::int64_t n;
    while ((n = platform::read(file, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, std::size_t(n));
    }
    platform::closeFile(file);
    return bytes;
}

// Writes `bytes` as the whole file at `path`: false when that failed.
inline bool writeFile(const std::string& path, std::string_view bytes) {
    using namespace velmaro;
    const platform::FileHandle file = platform::openFile(
        path, platform::OpenWrite | platform::OpenCreate | platform::OpenTruncate);
    const bool written =
        file != platform::noFile && platform::writeAll(file, bytes.data(), bytes.size());
    return file != platform::noFile && platform::closeFile(file) == 0 && written;
}

// Makes the directory `path` and every missing one above it: false when that failed.
inline bool makeDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(std::u8string(path.begin(), path.end())), error);
    return !error;
}

inline bool exists(const std::string& path) {
    return velmaro::platform::linkInfo(path).has_value();
}

// The names of the files (not the directories) in `directory`, hidden ones too, sorted.
inline std::vector<std::string> filesIn(const std::string& directory) {
    using namespace velmaro;
    std::vector<std::string> names;
    platform::listDirectory(directory, names);
    std::erase_if(names, [&](const std::string& name) {
        const auto info = platform::linkInfo(platform::joinPath(directory, name));
        return !info || info->type == platform::FileType::Directory;
    });
    std::sort(names.begin(), names.end());
    return names;
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace testsupport
