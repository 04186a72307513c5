#pragma once

#include "records/recordfile.h"
#include "records/status.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmaro::settings {

// The settings file holds one 50-byte record: the data directory as the file system's bytes of
// the path, followed by NUL bytes.
inline constexpr const char* kFileName = "re2vada.ini";
inline constexpr std::size_t kDirectoryBytes = 50;

// Reads the data directory: closes all files, opens the settings file (a missing one is created
// with 0 bytes), reads its record and closes all files again. The directory is the bytes before
// the first NUL of the first 50 (all 50 when none is NUL); an empty or new file gives "".
Status readDirectory(RecordFile& file, const std::string& settingsPath, std::string& directory);

// Writes the data directory into the first 50 bytes of the settings file (a longer one keeps its
// first 50 bytes). Needs every file closed; leaves the settings file open, as the next step of
// opening an editor closes all files.
Status writeDirectory(RecordFile& file, const std::string& settingsPath, std::string_view directory);

// The data path of an edit mode: the whole directory text immediately followed by "players.db1"
// ("player") or "tmdata.db1" ("team"), no separator put between them; nothing for another mode.
std::optional<std::string> dataPathFor(std::string_view directory, std::string_view editMode);

// The file name of an edit mode's data file, or "" for another mode.
std::string_view dataFileName(std::string_view editMode);

} // namespace velmaro::settings
