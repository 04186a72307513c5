#pragma once

// What the parts of the Windows backend of the platform layer share (platform_windows*.cpp): the
// conversions between this layer's UTF-8 and the system's UTF-16, handles, offsets and names of
// its own beside a file. Included by those files alone.

#include "platform/platform.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace velmaro::platform::windows {

inline HANDLE handleOf(FileHandle file) {
    return reinterpret_cast<HANDLE>(file);
}

inline FileHandle fileOf(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? noFile : reinterpret_cast<FileHandle>(handle);
}

// UTF-16 for the system. A text that is not UTF-8 is taken in the ANSI code page: the settings
// file of the game's other tools holds its path in it.
std::wstring wide(const std::string& text);
// UTF-8 of the system's UTF-16.
std::string narrow(const wchar_t* text, std::size_t length);
std::string narrow(const std::wstring& text);

// Sets the error of a call that reports through errno (the C library's) as a Windows code.
void setErrorFromErrno();

// The OVERLAPPED of a positioned read or write at `offset` (64 bits).
OVERLAPPED at(std::int64_t offset);

// The full path of `path` as Windows spells it (GetFullPathNameW): '/' become '\\', "." and ".."
// go.
std::wstring fullPath(const std::wstring& path);

// A path as the system's calls take it (see systemPathForm): `name` as it is when it is shorter
// than 248 characters, else its full path with "\\?\" in front.
std::wstring extendedPath(const std::wstring& name);
// A path of this layer for the system's calls: extendedPath of its UTF-16.
inline std::wstring systemPath(const std::string& path) {
    return extendedPath(wide(path));
}

// A name beside `path` that no file has yet, for a file about to be removed or replaced.
std::string asideName(const std::string& path);

} // namespace velmaro::platform::windows
