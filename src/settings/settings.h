#pragma once

#include "records/recordfile.h"
#include "records/result.h"
#include "records/status.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::settings {

// The settings file holds one 50-byte record: the data directory as the file system's bytes of
// the path, followed by NUL bytes.
inline constexpr const char* kFileName = "re2vada.ini";
inline constexpr std::size_t kDirectoryBytes = 50;

// A directory longer than the settings file keeps is kept whole in a file of this editor's own,
// in the same directory as the settings file: the path's bytes, nothing else. The settings file
// stays as it is for every program that reads it.
inline constexpr const char* kFullPathFileName = "re2vada-fullpath";

// Where the settings file is: the first of platform::settingsDirectories() where re2vada.ini can
// be read and written, else the last of them. On Linux re2vada.ini in the user's settings
// directory ($XDG_CONFIG_HOME or ~/.config). On Windows C:\re2vada.ini, which the game's other
// tools share, where the user may write there, else %APPDATA%\velmaro-editor\re2vada.ini.
// With `create`, a missing file is tried by creating it (empty), and the directory of the last
// place is created when it is missing (a failure to do so shows up as one to create the settings
// file); without it, only a file that is there counts, and nothing is created. `userDirectory`,
// when it is given, takes the place of the last of platform::settingsDirectories() (the user's
// own; for a program whose tests move the user's directories).
std::string settingsFilePath(bool create, const std::string& userDirectory = {});

// Where the settings file is among `directories` (tried in order, as settingsFilePath tries
// platform::settingsDirectories()), and whether that is a later place than the first because the
// first could not be read and written (on Windows: C:\re2vada.ini, which the game's other tools
// would read, could not be used, so the user is told once where the settings are).
struct SettingsPlace {
    std::string path;
    bool fallback = false;
};
SettingsPlace findSettingsFile(const std::vector<std::string>& directories, bool create);
// findSettingsFile over platform::settingsDirectories(), the last replaced by `userDirectory`
// when that is given.
SettingsPlace settingsPlace(bool create, const std::string& userDirectory = {});

// Where the whole directory is kept for a settings file at `settingsPath`.
std::string fullPathFilePath(const std::string& settingsPath);

// Reads the data directory: closes all files, opens the settings file (a missing one is created
// with 0 bytes), reads its record and closes all files again. The directory is the bytes before
// the first NUL of the first 50 (all 50 when none is NUL); an empty or new file gives "".
// When the settings file holds 50 bytes without a NUL and the file of the whole directory holds a
// longer path that begins with exactly those 50 bytes, the whole path is the directory; otherwise
// (no such file, a file that can not be read, another beginning) the settings file wins.
Result<std::string> readDirectory(RecordFile& file, const std::string& settingsPath);

// Writes the data directory into the first 50 bytes of the settings file (a longer one keeps its
// first 50 bytes). Needs every file closed; leaves the settings file open, as the next step of
// opening an editor closes all files. A directory longer than 50 bytes is also written whole
// into the file beside the settings file (replaced in one step); a shorter one removes that file.
// A failure there is reported after the settings file has been written.
Status writeDirectory(RecordFile& file, const std::string& settingsPath,
                      std::string_view directory);

// The data path of an edit mode: the whole directory text immediately followed by "players.db1"
// ("player") or "tmdata.db1" ("team"), no separator put between them; nothing for another mode.
std::optional<std::string> dataPathFor(std::string_view directory, std::string_view editMode);

// The file name of an edit mode's data file, or "" for another mode.
std::string_view dataFileName(std::string_view editMode);

// The editor's own settings file (never the game's): velmaro-editor/velmaro-editor.ini in
// `configDirectory` (empty: the user's settings directory, platform::userConfigDirectory: on Linux
// ~/.config, on Windows %APPDATA%). The editor writes it in Qt's INI format.
std::string editorSettingsPath(const std::string& configDirectory = {});

// How many changes each data file's history keeps, as the user set it with "Keep the last" in the
// editor's Change History: the `limit` of the `[history]` group of the editor's settings file
// (`settingsFile`; empty: editorSettingsPath()), a whole number from 1 up. `fallback` when it is
// not set, not such a number, or the file can not be read. The one place where the editor and
// velmaro-cli alike read it.
std::size_t historyLimit(std::size_t fallback, const std::string& settingsFile = {});

} // namespace velmaro::settings
