#pragma once

#include "platform/platform.h"

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

// A directory of its own under the system's temporary directory, removed with everything in it
// when the object goes: for the doctest programs, which have no Qt (QTemporaryDir).
namespace testsupport {

class TempDir {
public:
    TempDir() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / ("velmaro-test-" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) {
                const std::u8string text = candidate.u8string();
                path_.assign(text.begin(), text.end());
            }
        }
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(
                std::filesystem::path(std::u8string(path_.begin(), path_.end())), error);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool isValid() const { return !path_.empty(); }
    // The directory, UTF-8, without a separator at its end.
    const std::string& path() const { return path_; }
    // `name` in the directory.
    std::string file(const std::string& name) const {
        return velmaro::platform::joinPath(path_, name);
    }

private:
    std::string path_;
};

} // namespace testsupport
