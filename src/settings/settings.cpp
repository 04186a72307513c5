#include "settings/settings.h"

#include "platform/platform.h"
#include "records/records.h"

namespace velmaro::settings {

namespace {

// The longest whole directory that is looked at; a longer file is not one this editor wrote.
constexpr std::size_t kLongestPath = 64 * 1024;

Status failed(const char* action, const std::string& path, platform::Error error) {
    return Status::failure(std::string("Could not ") + action + " " + path + ": " +
                           platform::reason(error));
}

// The whole directory kept beside the settings file, or nothing when there is no such file or it
// can not be read.
std::optional<std::string> readFullPath(const std::string& path) {
    const platform::FileHandle fd = platform::openFile(path, platform::OpenRead);
    if (fd == platform::noFile) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    bool good = true;
    while (true) {
        const std::int64_t n = platform::read(fd, buffer, sizeof buffer);
        if (n < 0 || bytes.size() + std::size_t(n) > kLongestPath) {
            good = false;
            break;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, std::size_t(n));
    }
    platform::closeFile(fd);
    if (!good) {
        return std::nullopt;
    }
    return bytes;
}

// Replaces the file at `path` by one holding `bytes`: written to a new file beside it, flushed,
// then renamed over it, so that a reader finds the old path or the new one, never a part.
Status writeFullPath(const std::string& path, std::string_view bytes) {
    std::string temporary = path + ".XXXXXX";
    const platform::FileHandle fd = platform::createUniqueFile(temporary);
    if (fd == platform::noFile) {
        return failed("write", path, platform::lastError());
    }
    const platform::Error none;
    platform::Error error;
    if (!platform::writeAll(fd, bytes.data(), bytes.size())) {
        error = platform::lastError();
    }
    if (error == none && platform::flushData(fd) != 0) {
        error = platform::lastError();
    }
    if (platform::closeFile(fd) != 0 && error == none) {
        error = platform::lastError();
    }
    if (error == none && platform::replaceFile(temporary, path) != 0) {
        error = platform::lastError();
    }
    if (error != none) {
        platform::removeFile(temporary);
        return failed("write", path, error);
    }
    return Status::success();
}

// True when the file at `path` can be opened for reading and writing; with `create`, a missing one
// is created for it.
bool readableAndWritable(const std::string& path, bool create) {
    const unsigned flags = platform::OpenReadWrite | (create ? platform::OpenCreate : 0u);
    const platform::FileHandle fd = platform::openFile(path, flags);
    if (fd == platform::noFile) {
        return false;
    }
    platform::closeFile(fd);
    return true;
}

// Creates `directory` and the directories above it that are missing; failures are left to the
// first file made in it.
void makeDirectories(const std::string& directory) {
    if (directory.empty() || platform::pathInfo(directory)) {
        return;
    }
    std::string parent = directory;
    while (!parent.empty() && platform::isPathSeparator(parent.back())) {
        parent.pop_back();
    }
    const std::size_t slash = platform::lastSeparator(parent);
    if (slash != std::string::npos && slash > 0) {
        makeDirectories(parent.substr(0, slash + 1));
    }
    (void)platform::makeDirectory(parent, 0700);
}

} // namespace

SettingsPlace findSettingsFile(const std::vector<std::string>& directories, bool create) {
    for (std::size_t i = 0; i + 1 < directories.size(); ++i) {
        const std::string path = platform::joinPath(directories[i], kFileName);
        if (readableAndWritable(path, create)) {
            return {path, i != 0};
        }
    }
    if (directories.empty()) {
        return {kFileName, false};
    }
    if (create) {
        makeDirectories(directories.back());
    }
    return {platform::joinPath(directories.back(), kFileName), directories.size() > 1};
}

SettingsPlace settingsPlace(bool create, const std::string& userDirectory) {
    std::vector<std::string> directories = platform::settingsDirectories();
    if (!userDirectory.empty()) {
        directories.back() = userDirectory;
    }
    return findSettingsFile(directories, create);
}

std::string settingsFilePath(bool create, const std::string& userDirectory) {
    return settingsPlace(create, userDirectory).path;
}

std::string fullPathFilePath(const std::string& settingsPath) {
    const std::size_t slash = platform::lastSeparator(settingsPath);
    const std::string directory =
        slash == std::string::npos ? std::string() : settingsPath.substr(0, slash + 1);
    return directory + kFullPathFileName;
}

Result<std::string> readDirectory(RecordFile& file, const std::string& settingsPath) {
    if (Status status = file.closeAllFiles(); !status) {
        return status;
    }
    if (Status status = file.openRecordFile(settingsPath, OpenMode::CreateIfMissing); !status) {
        return status;
    }
    SettingsRecord::Raw raw{};
    Status status = Status::success();
    if (const auto position = RecordFile::recordPosition(RecordKind::Settings, 0)) {
        status = file.seekPosition(*position);
        if (status) {
            status = file.readRecord(RecordKind::Settings, raw);
        }
    }
    Status closed = file.closeAllFiles();
    if (!status) {
        return status;
    }
    if (!closed) {
        return closed;
    }
    std::string directory = textOf(SettingsRecord::fromBytes(raw).directory);
    if (directory.size() == kDirectoryBytes) {
        // The settings file holds a cut path, or one of exactly 50 bytes: the whole one kept
        // beside it counts while it begins with the same 50 bytes.
        const auto whole = readFullPath(fullPathFilePath(settingsPath));
        if (whole && whole->size() > kDirectoryBytes &&
            whole->compare(0, kDirectoryBytes, directory) == 0 &&
            whole->find('\0') == std::string::npos) {
            directory = *whole;
        }
    }
    return directory;
}

Status writeDirectory(RecordFile& file, const std::string& settingsPath,
                      std::string_view directory) {
    if (Status status = file.openRecordFile(settingsPath, OpenMode::CreateIfMissing); !status) {
        return status;
    }
    SettingsRecord record{};
    setText(record.directory, directory);
    if (Status status = file.seekPosition(1); !status) {
        return status;
    }
    if (Status status = file.writeRecord(RecordKind::Settings, record.toBytes()); !status) {
        return status;
    }
    const std::string fullPath = fullPathFilePath(settingsPath);
    if (directory.size() > kDirectoryBytes) {
        return writeFullPath(fullPath, directory);
    }
    // A shorter directory is whole in the settings file; a path kept from before must not come
    // back should the settings file ever hold its first 50 bytes again.
    if (platform::removeFile(fullPath) != 0 && !platform::lastError().notFound()) {
        return failed("remove", fullPath, platform::lastError());
    }
    return Status::success();
}

std::string_view dataFileName(std::string_view editMode) {
    if (editMode == "player") {
        return "players.db1";
    }
    if (editMode == "team") {
        return "tmdata.db1";
    }
    return {};
}

std::optional<std::string> dataPathFor(std::string_view directory, std::string_view editMode) {
    const std::string_view name = dataFileName(editMode);
    if (name.empty()) {
        return std::nullopt;
    }
    return std::string(directory) + std::string(name);
}

std::string editorSettingsPath(const std::string& configDirectory) {
    const std::string base =
        configDirectory.empty() ? platform::userConfigDirectory() : configDirectory;
    return platform::joinPath(platform::joinPath(base, "velmaro-editor"), "velmaro-editor.ini");
}

std::size_t historyLimit(std::size_t fallback, const std::string& settingsFile) {
    const platform::FileHandle fd = platform::openFile(
        settingsFile.empty() ? editorSettingsPath() : settingsFile, platform::OpenRead);
    if (fd == platform::noFile) {
        return fallback;
    }
    std::string text;
    char buffer[4096];
    std::int64_t n = 0;
    while (text.size() < kLongestPath && (n = platform::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, std::size_t(n));
    }
    platform::closeFile(fd);
    if (n < 0) {
        return fallback;
    }
    // Groups in [brackets], then KEY=VALUE lines; lines end in LF or CR LF.
    std::string group;
    std::size_t limit = fallback;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        const auto trim = [](std::string_view& part) {
            while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) {
                part.remove_prefix(1);
            }
            while (!part.empty() &&
                   (part.back() == ' ' || part.back() == '\t' || part.back() == '\r')) {
                part.remove_suffix(1);
            }
        };
        trim(line);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            group = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (group != "history" || equals == std::string_view::npos) {
            continue;
        }
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        trim(key);
        trim(value);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (key != "limit" || value.empty() || value.size() > 9 ||
            value.find_first_not_of("0123456789") != std::string_view::npos) {
            continue;
        }
        const std::size_t number = std::stoul(std::string(value));
        if (number >= 1) {
            limit = number;
        }
    }
    return limit;
}

} // namespace velmaro::settings
