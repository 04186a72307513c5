// The platform layer on Windows: the environment, the user's places and the rules of absolute
// paths (see platform_windows.cpp).

#include "platform/platform_windows.h"

namespace velmaro::platform {

using namespace windows;

// ---------------------------------------------------------------------------------------------
// The user's places

std::optional<std::string> environment(const char* name) {
    const std::wstring key = wide(name);
    // Without a buffer the call returns the size needed, terminating null included, so a variable
    // set to nothing gives 1 and comes back as an empty string; 0 means there is no value to
    // return.
    const DWORD length = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (length == 0) {
        return std::nullopt;
    }
    std::wstring value(length, L'\0');
    const DWORD written = GetEnvironmentVariableW(key.c_str(), value.data(), length);
    // On success the second call counts without the null: for "C:\x" length is 5 and written is 4,
    // and this cuts the null off.
    value.resize(written);
    return narrow(value);
}

std::string homeDirectory() {
    if (auto profile = environment("USERPROFILE"); profile && !profile->empty()) {
        return *profile;
    }
    return {};
}

std::string userDataDirectory() {
    // An empty or relative value is passed over like an unset one.
    if (auto local = environment("LOCALAPPDATA"); local && isAbsolutePath(*local)) {
        return *local;
    }
    const std::string home = homeDirectory();
    // An empty home stays empty; joined, it would no longer tell callers that no place was found.
    return home.empty() ? home : joinPath(home, "AppData\\Local");
}

std::string userConfigDirectory() {
    if (auto roaming = environment("APPDATA"); roaming && isAbsolutePath(*roaming)) {
        return *roaming;
    }
    const std::string home = homeDirectory();
    return home.empty() ? home : joinPath(home, "AppData\\Roaming");
}

std::vector<std::string> settingsDirectories() {
    std::vector<std::string> directories{"C:\\"};
    if (const std::string config = userConfigDirectory(); !config.empty()) {
        directories.push_back(joinPath(config, "velmaro-editor") + "\\");
    }
    return directories;
}

bool isAbsolutePath(const std::string& path) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // The separator is required because "C:x" depends on the current directory of drive C.
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && isPathSeparator(path[2])) {
        return true;
    }
    // Accepts "\\server\share" and also "\\?\C:\x", but neither "\x", which lacks a drive, nor
    // three separators in a row.
    return path.size() >= 3 && isPathSeparator(path[0]) && isPathSeparator(path[1]) &&
           !isPathSeparator(path[2]);
}

char pathSeparator() {
    return '\\';
}

bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

} // namespace velmaro::platform
